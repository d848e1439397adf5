#pragma once
// Shared pieces of the compressor, delay, distortion and equaliser tests:
// making a unit from its type string, formats, generated signals, levels in
// decibels, and an allocation probe for the audio-thread paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fx/fx_factory.h"
#include "fx/fx_units_a.h"

namespace fxa_test {

constexpr double kOneD = 16777216.0;

inline int32_t Fx(double v) { return static_cast<int32_t>(std::lround(v * kOneD)); }
inline double Real(int32_t v) { return v / kOneD; }

inline ZvAudioFormat Format(int32_t rate, int32_t channels, int32_t frames) {
  ZvAudioFormat f{};
  EXPECT_EQ(ZvAudioFormat_Make(rate, channels, frames, &f), ZV_OK);
  return f;
}

// A unit of the given type from the factory, formatted, with an optional
// parameter string applied.
template <typename T>
ZvRef<T> MakeUnit(const char* type, const ZvAudioFormat* format = nullptr,
                  const char* params = nullptr) {
  QelFxRegisterCoreUnits();
  auto made = QelFxP_CreateUnit(type, nullptr);
  EXPECT_TRUE(made.ok()) << type;
  ZvRef<T> unit = ZvRef<T>::Adopt(static_cast<T*>(made.ptr));
  if (unit && format) {
    EXPECT_EQ(unit->SetFormat(format), ZV_OK);
  }
  if (unit && params) unit->SetParamsString(params, -1);
  return unit;
}

// Runs a whole interleaved signal through a unit block by block; the last
// block may be short and is padded with silence.
inline std::vector<int32_t> RunUnit(QelFxP* unit, const std::vector<int32_t>& in,
                                const ZvAudioFormat& f, void* aux = nullptr) {
  std::vector<int32_t> out(in.size());
  std::vector<int32_t> block(static_cast<size_t>(f.samplesPerBlock));
  for (size_t pos = 0; pos < in.size(); pos += block.size()) {
    size_t n = std::min(block.size(), in.size() - pos);
    std::fill(block.begin(), block.end(), 0);
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(pos),
              in.begin() + static_cast<std::ptrdiff_t>(pos + n), block.begin());
    unit->Process(block.data(), aux);
    std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n),
              out.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  return out;
}

// frames x channels samples of a sine; every channel carries the same wave.
inline std::vector<int32_t> Sine(double hz, double amplitude, int32_t rate, int32_t channels,
                                 int32_t frames) {
  std::vector<int32_t> v(static_cast<size_t>(frames) * channels);
  const double pi = 3.14159265358979323846;
  for (int32_t i = 0; i < frames; ++i)
    for (int32_t c = 0; c < channels; ++c)
      v[static_cast<size_t>(i) * channels + c] = Fx(amplitude * std::sin(2 * pi * hz * i / rate));
  return v;
}

// RMS level in dB (1.0 = 0 dB) of one channel over frames [from, to).
inline double RmsDb(const std::vector<int32_t>& v, int32_t channels, int32_t channel,
                    size_t from, size_t to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < to; ++i, ++n) {
    double x = Real(v[i * channels + channel]);
    sum += x * x;
  }
  return 10.0 * std::log10(sum / static_cast<double>(n ? n : 1));
}

inline double Db(double linear) { return 20.0 * std::log10(linear); }

// Counts heap allocations made by this thread while armed, through the
// sanitizer runtime's allocation hook. Available() is false in a build
// without the sanitizers; the counting checks are then skipped.
class AllocProbe {
 public:
  static bool Available();
  AllocProbe();
  ~AllocProbe();
  int64_t Count() const;

 private:
  int64_t start_;
};

}  // namespace fxa_test

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t),
    void (*free_hook)(const volatile void*)) __attribute__((weak));

namespace fxa_test {

namespace detail {
inline thread_local int64_t t_allocations = 0;
inline thread_local int t_armed = 0;
inline void OnMalloc(const volatile void*, size_t) {
  if (t_armed) ++t_allocations;
}
inline void OnFree(const volatile void*) {}
inline bool InstallHooks() {
  if (!__sanitizer_install_malloc_and_free_hooks) return false;
  return __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}
}  // namespace detail

inline bool AllocProbe::Available() {
  static const bool installed = detail::InstallHooks();
  return installed;
}
inline AllocProbe::AllocProbe() : start_(detail::t_allocations) {
  Available();
  ++detail::t_armed;
}
inline AllocProbe::~AllocProbe() { --detail::t_armed; }
inline int64_t AllocProbe::Count() const { return detail::t_allocations - start_; }

}  // namespace fxa_test
