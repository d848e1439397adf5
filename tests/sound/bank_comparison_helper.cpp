#include "tests/sound/bank_comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "tests/sound/dls_test_helper.h"

namespace bankcmp {

namespace {

constexpr double kPi = 3.14159265358979323846;

double PowerDb(double power) { return power > 1e-20 ? 10.0 * std::log10(power) : -200.0; }

// Mean power of frames [from, to) (clipped to the recording).
double MeanPower(const Recording& r, int64_t from, int64_t to) {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, int64_t(r.power.size()));
  if (to <= from) return 0.0;
  double sum = 0.0;
  for (int64_t i = from; i < to; ++i) sum += r.power[size_t(i)];
  return sum / double(to - from);
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t p) {
  return uint32_t(b[p]) | uint32_t(b[p + 1]) << 8 | uint32_t(b[p + 2]) << 16 |
         uint32_t(b[p + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t p) { return uint16_t(b[p] | b[p + 1] << 8); }

void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * kPi / double(len);
    const std::complex<double> w(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> z(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * z;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        z *= w;
      }
    }
  }
}

}  // namespace

std::vector<PlannedNote> ProgramPlan(const std::vector<int>& programs, const std::vector<int>& keys,
                                     double hold, double gap) {
  std::vector<PlannedNote> plan;
  double t = 0.25;
  for (int program : programs) {
    for (int key : keys) {
      PlannedNote n;
      n.program = program;
      n.key = key;
      n.on = t;
      n.off = t + hold;
      t += hold + gap;
      n.next = t;
      plan.push_back(n);
    }
  }
  return plan;
}

std::vector<PlannedNote> DrumPlan(int first, int last, double hold, double gap) {
  // One program (the kit's) over the keys, on the drum channel.
  std::vector<int> keys;
  for (int key = first; key <= last; ++key) keys.push_back(key);
  std::vector<PlannedNote> plan = ProgramPlan({0}, keys, hold, gap);
  for (PlannedNote& n : plan) n.channel = 9;
  return plan;
}

std::vector<uint8_t> PlanMidi(const std::vector<PlannedNote>& plan) {
  // (millisecond, order, bytes): at one time a program change comes before
  // the note it selects, and note-offs before note-ons.
  std::vector<std::tuple<int64_t, int, std::vector<uint8_t>>> events;
  int64_t end = 0;
  for (const PlannedNote& n : plan) {
    const int64_t on = std::llround(n.on * 1000.0), off = std::llround(n.off * 1000.0);
    const uint8_t ch = uint8_t(n.channel & 15);
    if (n.channel != 9) events.push_back({on, 1, {uint8_t(0xC0 | ch), uint8_t(n.program)}});
    events.push_back({on, 2, {uint8_t(0x90 | ch), uint8_t(n.key), uint8_t(n.velocity)}});
    events.push_back({off, 0, {uint8_t(0x80 | ch), uint8_t(n.key), 0}});
    end = std::max<int64_t>(end, std::llround(n.next * 1000.0));
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b)
                                            : std::get<1>(a) < std::get<1>(b);
  });
  std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};  // 1 s a beat
  auto delta = [&](int64_t d) {
    uint8_t groups[5];
    int count = 0;
    do {
      groups[count++] = uint8_t(d & 0x7F);
      d >>= 7;
    } while (d);
    while (count--) track.push_back(uint8_t(groups[count] | (count ? 0x80 : 0)));
  };
  int64_t now = 0;
  for (const auto& e : events) {
    delta(std::get<0>(e) - now);
    now = std::get<0>(e);
    const std::vector<uint8_t>& bytes = std::get<2>(e);
    track.insert(track.end(), bytes.begin(), bytes.end());
  }
  delta(end - now);
  track.insert(track.end(), {0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xE8,
                               'M', 'T', 'r', 'k'};
  const uint32_t size = uint32_t(track.size());
  for (int s = 24; s >= 0; s -= 8) file.push_back(uint8_t(size >> s));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

bool ReadRecording(const std::string& path, Recording* out) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return false;
  int channels = 0, bits = 0, tag = 0;
  size_t p = 12;
  while (p + 8 <= b.size()) {
    const std::string id(b.begin() + long(p), b.begin() + long(p) + 4);
    size_t size = Le32(b, p + 4);
    if (id == "fmt " && p + 24 <= b.size()) {
      tag = Le16(b, p + 8);
      channels = Le16(b, p + 10);
      out->rate = int(Le32(b, p + 12));
      bits = Le16(b, p + 22);
      // The extensible format names its own tag at the head of its GUID.
      if (tag == 0xFFFE && p + 34 <= b.size()) tag = Le16(b, p + 32);
    }
    if (id == "data") {
      const bool floats = tag == 3 && bits == 32;
      // What 16 bits resolve: about one step of the last bit (-90 dB).
      out->floorPower = floats ? 1e-12 : 1e-9;
      if (channels < 1 || (bits != 16 && !floats) || out->rate <= 0) return false;
      // A file still growing (or patched late) may name more than it holds.
      size = std::min(size, b.size() - (p + 8));
      const size_t width = size_t(bits / 8);
      const size_t frames = size / (width * size_t(channels));
      out->power.resize(frames);
      out->mono.resize(frames);
      for (size_t f = 0; f < frames; ++f) {
        double power = 0.0, sum = 0.0;
        for (int c = 0; c < channels; ++c) {
          const size_t at = p + 8 + width * (f * channels + size_t(c));
          double s;
          if (floats) {
            const uint32_t u = Le32(b, at);
            float v;
            std::memcpy(&v, &u, sizeof v);
            s = v;
          } else {
            s = int16_t(Le16(b, at)) / 32768.0;
          }
          power += s * s;
          sum += s;
        }
        out->power[f] = float(power / channels);
        out->mono[f] = float(sum / channels);
      }
      return true;
    }
    p += 8 + size + (size & 1);
  }
  return false;
}

double Latency(const Recording& r, double firstOn) {
  const float threshold = 1e-6f;  // -60 dB
  for (size_t i = 0; i < r.power.size(); ++i) {
    if (r.power[i] > threshold) {
      const double late = double(i) / r.rate - firstOn;
      return late > -0.01 && late < 0.5 ? std::max(late, 0.0) : 0.0;
    }
  }
  return 0.0;
}

double Onset(const Recording& r, const PlannedNote& n, double latency) {
  const double rate = r.rate;
  const double planned = n.on + latency;
  const int64_t at = std::llround(planned * rate);
  const int64_t ms = std::max<int64_t>(1, std::llround(0.001 * rate));
  // What still rings from the notes before, over the 20 ms before the
  // earliest start looked at.
  const int64_t from = at - 30 * ms;
  const double before = MeanPower(r, from - 20 * ms, from);
  const double threshold = std::max(10.0 * before, 10.0 * r.floorPower);
  for (int64_t t = from; t < at + 50 * ms; ++t)
    if (MeanPower(r, t, t + ms) > threshold) return double(t) / rate;
  return planned;
}

NoteFigures MeasureNote(const Recording& r, const PlannedNote& n, double latency) {
  NoteFigures f;
  const double rate = r.rate;
  const double onset = Onset(r, n, latency);
  f.levelFromOnsetDb = LevelDb(r, onset, onset + (n.off - n.on));
  const int64_t on = std::llround((n.on + latency) * rate);
  const int64_t off = std::llround((n.off + latency) * rate);
  const int64_t next = std::llround((n.next + latency) * rate);
  // From a little before the planned start: the renderers start notes on
  // their own block boundaries, and a drum hit's first milliseconds are
  // much of its sound.
  f.levelDb = PowerDb(MeanPower(r, on - std::llround(0.03 * rate), off));

  const int64_t window = std::llround(0.05 * rate);
  double loudest = 0.0;
  for (int64_t at = on; at + window <= off; at += window / 2)
    loudest = std::max(loudest, MeanPower(r, at, at + window));
  const double last = MeanPower(r, off - 2 * window, off);
  f.holdDropDb = loudest > 0.0 ? PowerDb(last) - PowerDb(loudest) : 0.0;

  f.releaseRoomMs = (n.next - n.off) * 1000.0;
  const double before = MeanPower(r, off - 2 * window, off);
  // A release falls straight in decibels: where the recording's floor lies
  // less than 40 dB under the note, the time to a smaller fall (at least
  // 20 dB) is scaled up to 40 dB.
  const double fall = std::min(40.0, PowerDb(before) - PowerDb(r.floorPower) - 6.0);
  if (fall < 20.0) return f;
  f.releaseTold = true;
  const double threshold = before * std::pow(10.0, -fall / 10.0);
  const int64_t small = std::llround(0.01 * rate), hop = small / 2;
  for (int64_t at = off; at + small <= next; at += hop) {
    if (MeanPower(r, at, at + small) < threshold) {
      f.releaseMs = (double(at - off) + small / 2.0) * 1000.0 / rate * 40.0 / fall;
      break;
    }
  }
  return f;
}

double LevelDb(const Recording& r, double from, double to) {
  return PowerDb(MeanPower(r, std::llround(from * r.rate), std::llround(to * r.rate)));
}

Partial StrongestPartial(const Recording& r, const PlannedNote& n, double latency, double near) {
  Partial best;
  size_t size = 1;
  while (size * 2 <= size_t(0.75 * r.rate)) size *= 2;
  const int64_t from = std::llround((n.on + latency + 0.35) * r.rate);
  if (from < 0 || size_t(from) + size > r.mono.size()) return best;
  // A Hann window padded to four times its length: bins a quarter as wide.
  const size_t padded = 4 * size;
  std::vector<std::complex<double>> spectrum(padded);
  for (size_t i = 0; i < size; ++i)
    spectrum[i] = r.mono[size_t(from) + i] * (0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(size)));
  Fft(spectrum);

  const double binHz = double(r.rate) / double(padded);
  const size_t low = size_t(std::ceil(30.0 / binHz));
  const size_t high = std::min(padded / 2 - 2, size_t(std::min(8000.0, 0.45 * r.rate) / binHz));
  std::vector<double> power(padded / 2, 0.0), magnitudes;
  double loudest = 0.0;
  size_t peak = 0;
  for (size_t k = low; k <= high; ++k) {
    power[k] = std::norm(spectrum[k]);
    magnitudes.push_back(std::sqrt(power[k]));
    loudest = std::max(loudest, power[k]);
    const bool inside = near <= 0.0 || std::fabs(1200.0 * std::log2(k * binHz / near)) <= 70.0;
    if (inside && (peak == 0 || power[k] > power[peak])) peak = k;
  }
  if (peak == 0 || loudest <= 0.0) return best;
  // The partial's frequency is the power-weighted mean within 50 cents of
  // its strongest bin: a sample of several detuned voices (an ensemble, a
  // chorus) has a cluster there, whose strongest line moves from one render
  // to the next while its centre stays.
  const double ratio = std::exp2(50.0 / 1200.0);
  const size_t first = std::max(low, size_t(std::floor(peak / ratio)));
  const size_t last = std::min(high, size_t(std::ceil(peak * ratio)));
  double sum = 0.0, weighted = 0.0;
  for (size_t k = first; k <= last; ++k) {
    sum += power[k];
    weighted += power[k] * double(k);
  }
  best.hz = weighted / sum * binHz;
  best.relativeDb = 10.0 * std::log10(power[peak] / loudest);
  best.prominenceDb = 20.0 * std::log10(std::sqrt(power[peak]) / std::max(Median(magnitudes), 1e-30));
  return best;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// ---------------------------------------------------------------------------
// The two renderers

const char* const kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

bool HaveOracle() {
  return dlstest::FileExists("/usr/bin/fluidsynth") && dlstest::FileExists(kSoundFont);
}

std::string RenderOurs(const std::string& mid, const std::string& wav) {
  std::string log;
  if (dlstest::RunProgram({dlstest::ToolPath("tonmesh-play"), "--rate", "22050", "--synth-reverb",
                           "off", "--synth-chorus", "off", "--wav", wav, mid},
                          &log) != 0)
    return "tonmesh-play failed: " + log;
  return "";
}

std::string RenderTheirs(const std::string& mid, const std::string& wav) {
  std::string log;
  // Floating-point samples at full gain: the releases' last 40 dB stay
  // clear of the quantisation and dither of a 16-bit file at FluidSynth's
  // default gain of 0.2. A bank it cannot load makes it fall back to the
  // system's default SoundFont: that fallback is turned off.
  if (dlstest::RunProgram({"timeout", "300", "fluidsynth", "-ni", "-q", "-r", "22050", "-g", "1",
                           "-o", "synth.reverb.active=0", "-o", "synth.chorus.active=0", "-o",
                           "audio.file.format=float", "-o",
                           "synth.default-soundfont=/nonexistent.sf2", "-F", wav, kSoundFont, mid},
                          &log) != 0)
    return "fluidsynth failed: " + log;
  return "";
}

Comparison Compare(const std::vector<PlannedNote>& plan, const std::string& stem, bool pitch) {
  Comparison out;
  out.plan = plan;
  const std::string mid = dlstest::TempPath(stem + ".mid");
  const std::string ourWav = dlstest::TempPath(stem + "_ours.wav");
  const std::string theirWav = dlstest::TempPath(stem + "_theirs.wav");
  const std::vector<uint8_t> bytes = PlanMidi(plan);
  FILE* f = std::fopen(mid.c_str(), "wb");
  if (!f) {
    out.error = "cannot write " + mid;
    return out;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  out.error = RenderOurs(mid, ourWav);
  if (out.error.empty()) out.error = RenderTheirs(mid, theirWav);
  Recording ours, theirs;
  if (out.error.empty() && (!ReadRecording(ourWav, &ours) || !ReadRecording(theirWav, &theirs)))
    out.error = "cannot read the renders";
  for (const std::string& name : {mid, ourWav, theirWav}) std::remove(name.c_str());
  if (!out.error.empty()) return out;
  const double ourLatency = Latency(ours, plan.front().on);
  const double theirLatency = Latency(theirs, plan.front().on);
  for (const PlannedNote& n : plan) {
    Measured m;
    m.ours = MeasureNote(ours, n, ourLatency);
    m.theirs = MeasureNote(theirs, n, theirLatency);
    if (pitch) {
      m.theirPartial = StrongestPartial(theirs, n, theirLatency, 0.0);
      m.ourPartial = StrongestPartial(ours, n, ourLatency, m.theirPartial.hz);
    }
    out.notes.push_back(m);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The checks of a program comparison

namespace {

double LevelDifference(const Measured& m) { return m.ours.levelDb - m.theirs.levelDb; }

double Cents(const Measured& m) {
  if (m.theirPartial.hz <= 0.0 || m.ourPartial.hz <= 0.0) return 9999.0;
  return 1200.0 * std::log2(m.ourPartial.hz / m.theirPartial.hz);
}

// A note whose level while held stays within 3 dB of its loudest in the
// SoundFont's render sustains.
bool Sustains(const NoteFigures& f) { return f.holdDropDb > -3.0; }

// Pads whose release the SoundFont shortens with the voice's low-pass
// filter, which their modulation envelope closes after the note-off:
// Fantasia, Warm Pad, Bowed Glass, Metal Pad and Atmosphere. Our
// synthesiser's filter is one per channel, set when a note starts, so these
// releases last longer in our render.
bool FilterShortensTheRelease(int program) {
  return program == 88 || program == 89 || program == 92 || program == 93 || program == 99;
}

std::string Where(const PlannedNote& n) {
  return "program " + std::to_string(n.program) + " key " + std::to_string(n.key);
}

void PrintTable(const Comparison& c, const std::map<int, double>& programs, double median) {
  std::printf("program  level against the median (dB)  per note: level difference, drop while "
              "held ours/SoundFont (dB), release to -40 dB ours/SoundFont (ms), pitch (cents) "
              "(the SoundFont's partial over its spectrum, dB)\n");
  for (const auto& p : programs) {
    std::printf("%3d %+6.1f", p.first, p.second - median);
    for (size_t i = 0; i < c.notes.size(); ++i) {
      if (c.plan[i].program != p.first) continue;
      const Measured& m = c.notes[i];
      std::printf(" | k%d %+5.1f %+5.1f/%+5.1f %5.0f/%5.0f %+6.1f (%2.0f)", c.plan[i].key,
                  LevelDifference(m), m.ours.holdDropDb, m.theirs.holdDropDb, m.ours.releaseMs,
                  m.theirs.releaseMs, Cents(m), m.theirPartial.prominenceDb);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

void ExpectLevels(const std::map<int, double>& programs, double median, int beyond3) {
  int beyond3Seen = 0, beyond6Seen = 0;
  for (const auto& p : programs) {
    const double off = std::fabs(p.second - median);
    beyond3Seen += off > 3.0;
    beyond6Seen += off > 6.0;
    EXPECT_LE(off, 6.0) << "program " << p.first;
  }
  std::printf("programs beyond 3 dB of the median: %d, beyond 6 dB: %d (median %+.1f dB)\n",
              beyond3Seen, beyond6Seen, median);
  EXPECT_LE(beyond3Seen, beyond3);
}

void ExpectPitch(const PlannedNote& n, const Measured& m) {
  // Noises (no partial 40 dB over the spectrum's median) and sounds gone
  // before the measured span have no pitch.
  if (!Sustains(m.theirs) || m.theirs.levelDb < -60.0 || m.theirPartial.prominenceDb < 40.0) return;
  EXPECT_GT(m.ourPartial.relativeDb, -20.0)
      << Where(n) << ": no partial of ours where the SoundFont's strongest lies";
  EXPECT_LE(std::fabs(Cents(m)), 10.0)
      << Where(n) << ": " << m.ourPartial.hz << " Hz against " << m.theirPartial.hz << " Hz";
}

void ExpectSustain(const PlannedNote& n, const Measured& m) {
  if (!Sustains(m.theirs)) return;
  EXPECT_GT(m.ours.holdDropDb, m.theirs.holdDropDb - 3.0) << Where(n);
}

void ExpectRelease(const PlannedNote& n, const Measured& m) {
  if (!m.ours.releaseTold || !m.theirs.releaseTold) return;
  const double room = m.theirs.releaseRoomMs;
  if (m.theirs.releaseMs < 0.0 || m.theirs.releaseMs > 0.7 * room) {
    // Too long for the room the plan leaves to be told exactly: ours must
    // not be much shorter.
    const double least = 0.7 * (m.theirs.releaseMs < 0.0 ? room : m.theirs.releaseMs);
    EXPECT_TRUE(m.ours.releaseMs < 0.0 || m.ours.releaseMs >= least)
        << Where(n) << ": " << m.ours.releaseMs << " ms against " << m.theirs.releaseMs << " ms";
    return;
  }
  if (m.theirs.releaseMs <= 50.0) return;
  const double tolerance = FilterShortensTheRelease(n.program) ? 0.7 : 0.3;
  EXPECT_NEAR(m.ours.releaseMs / m.theirs.releaseMs, 1.0, tolerance)
      << Where(n) << ": " << m.ours.releaseMs << " ms against " << m.theirs.releaseMs << " ms";
}

}  // namespace

void ExpectProgramsAsInTheSoundFont(const Comparison& c, int beyond3) {
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.notes.size(), c.plan.size());
  // Per program the level difference averaged over its notes.
  std::map<int, std::pair<double, int>> sums;
  for (size_t i = 0; i < c.notes.size(); ++i) {
    auto& sum = sums[c.plan[i].program];
    sum.first += LevelDifference(c.notes[i]);
    ++sum.second;
  }
  std::map<int, double> programs;
  std::vector<double> differences;
  for (const auto& s : sums) {
    programs[s.first] = s.second.first / s.second.second;
    differences.push_back(programs[s.first]);
  }
  const double median = Median(differences);
  PrintTable(c, programs, median);
  ExpectLevels(programs, median, beyond3);
  for (size_t i = 0; i < c.notes.size(); ++i) {
    ExpectPitch(c.plan[i], c.notes[i]);
    ExpectSustain(c.plan[i], c.notes[i]);
    ExpectRelease(c.plan[i], c.notes[i]);
  }
}

}  // namespace bankcmp
