/*
 * Makes effect units, drives them with test signals and measures the result. Samples are
 * interleaved 8.24 integers, so 16777216 stands for 1.0. MakeFxB has to give a unit its format
 * before RunFx can use it, since the block size is read from there; Rms and Peak then turn samples
 * into fractions that Db expresses as a level.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fx/fx_factory.h"
#include "fx/fx_units_b.h"
#include "tests/fx/fx_b_signals.h"

ZvRef<QelFxP> MakeFxB(const char* type, int32_t rate, int32_t channels, int32_t frames,
                      const char* params) {
  QelFxRegisterEffectUnitsB();
  ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(QelFxP_CreateUnit(type, nullptr).ptr);
  if (!unit) {
    ADD_FAILURE() << "no unit for " << type;
    return unit;
  }
  ZvAudioFormat f{};
  if (ZvAudioFormat_Make(rate, channels, frames, &f) != ZV_OK ||
      unit->SetFormat(&f) != ZV_OK) {
    ADD_FAILURE() << type << " refused " << rate << " Hz x " << channels;
    return ZvRef<QelFxP>();
  }
  // Applied after the format, so the parameters reach a unit that already knows its rate.
  if (params) unit->SetParamsString(params, -1);
  return unit;
}

int32_t TestNoise::Sample(int32_t amplitude) {
  // 24 random bits spread over -amplitude..amplitude.
  int64_t r = static_cast<int64_t>(Next() >> 8) - 0x800000;
  // The product needs 64 bits. An amplitude of 0x1000000 gives -0x1000000 at the lowest and
  // 0xFFFFFE at the highest.
  return static_cast<int32_t>((r * amplitude) >> 23);
}

std::vector<int32_t> RunFx(QelFxP* unit, const std::vector<int32_t>& input) {
  const size_t n = static_cast<size_t>(unit->Format().samplesPerBlock);
  std::vector<int32_t> out(input.size());
  std::vector<int32_t> block(n);
  for (size_t at = 0; at < input.size(); at += n) {
    size_t take = std::min(n, input.size() - at);
    // Process has overwritten the block, so without this a short last block would end in old
    // output: 4409 samples in blocks of 100 leave 9, followed by 91 zeros.
    std::fill(block.begin(), block.end(), 0);
    std::copy(input.begin() + at, input.begin() + at + take, block.begin());
    unit->Process(block.data(), nullptr);
    std::copy(block.begin(), block.begin() + take, out.begin() + at);
  }
  return out;
}

std::vector<int32_t> Sine(double hz, int32_t rate, int32_t channels, int32_t frames,
                          int32_t amplitude) {
  std::vector<int32_t> v(static_cast<size_t>(frames) * channels);
  const double w = 2.0 * 3.14159265358979323846 * hz / rate;
  for (int32_t i = 0; i < frames; ++i) {
    int32_t s = static_cast<int32_t>(std::lround(amplitude * std::sin(w * i)));
    for (int32_t c = 0; c < channels; ++c) v[static_cast<size_t>(i) * channels + c] = s;
  }
  return v;
}

double Rms(const std::vector<int32_t>& v, size_t begin, size_t end) {
  // An empty range would divide by zero below. Unlike Peak, this does not hold end to the size of
  // v.
  if (end <= begin) return 0.0;
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) {
    double x = v[i] / 16777216.0;
    sum += x * x;
  }
  return std::sqrt(sum / static_cast<double>(end - begin));
}

// Silence gets a finite floor, as the logarithm of zero is minus infinity.
double Db(double ratio) { return ratio > 0.0 ? 20.0 * std::log10(ratio) : -400.0; }

double Peak(const std::vector<int32_t>& v, size_t begin, size_t end) {
  double peak = 0.0;
  // Converting to double before taking the magnitude lets INT32_MIN count as 128.0, where an
  // integer abs would overflow.
  for (size_t i = begin; i < end && i < v.size(); ++i)
    peak = std::max(peak, std::fabs(v[i] / 16777216.0));
  return peak;
}
