// The synthesising tone generators as voice units of a synth piece: a MIDI
// file carries an "<fxms" marker that gives channel 0 a matrix set, and its
// notes play through the set's graphs in place of the synthesiser's voices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/pf_clock.h"
#include "sound/midifile.h"
#include "tests/sound/smf_fixture.h"
#include "tests/sound/synth_test.h"

namespace {

using smf::Bytes;
using synthtest::ChannelOf;
using synthtest::Frequency;

constexpr int32_t kRate = 22050;

Bytes NoteOn(uint8_t note, uint8_t velocity = 100) { return {0x90, note, velocity}; }
Bytes NoteOff(uint8_t note) { return {0x80, note, 0}; }
Bytes Controller(uint8_t number, uint8_t value) { return {0xB0, number, value}; }
Bytes Marker(const std::string& text) {
  Bytes b = {0xFF, 0x06};
  b = smf::operator+(b, smf::Vlq(static_cast<uint32_t>(text.size())));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// A format-0 file at 480 ticks a beat and the default tempo (a beat is
// 0.5 s): the set's marker and dry sends first, then the events.
Bytes Piece(const std::string& set, std::vector<std::pair<uint32_t, Bytes>> events) {
  std::vector<std::pair<uint32_t, Bytes>> all = {
      {0, Marker(set)}, {0, Controller(91, 0)}, {0, Controller(93, 0)}};
  all.insert(all.end(), events.begin(), events.end());
  return smf::File(0, 480, {smf::Track(all)});
}

// Plays a file through a fresh synthesiser and returns its left channel.
struct Played {
  std::unique_ptr<synthtest::Synth> synth;
  std::vector<int32_t> left;
};

Played Play(const Bytes& file, double seconds) {
  Played p;
  p.synth = synthtest::MakeSynth();
  if (!p.synth) return p;
  ZvRef<QelMomMidifile> midi = ZvRef<QelMomMidifile>::Adopt(QelMomMidifile::CreateFromData(
      p.synth->mom.get(), file.data(), static_cast<int32_t>(file.size()), nullptr));
  EXPECT_TRUE(midi);
  if (!midi) return p;
  EXPECT_EQ(midi->Reparse(0, 0), ZV_OK);
  int32_t blocks = static_cast<int32_t>(std::ceil(seconds * kRate / p.synth->Frames()));
  std::vector<int32_t> out = p.synth->Render(blocks);
  p.left = ChannelOf(out, p.synth->Channels(), 0);
  midi.reset();
  return p;
}

std::vector<int32_t> Slice(const std::vector<int32_t>& s, double from, double to) {
  size_t a = std::min(s.size(), size_t(from * kRate));
  size_t b = std::min(s.size(), size_t(to * kRate));
  return std::vector<int32_t>(s.begin() + std::ptrdiff_t(a), s.begin() + std::ptrdiff_t(b));
}

TEST(TgMatrix, OscillatorSetPlaysTheNotesOfAMidiFile) {
  const std::string set = "<fxms l=\"0\" p=\"4\"><fxm><unit t=\"tg/osc\"/></fxm></fxms>";
  // Note 60 from 0.1 s to 1.1 s, then note 67 to 2.1 s.
  Bytes file = Piece(set, {{96, NoteOn(60)}, {960, NoteOff(60)}, {0, NoteOn(67)},
                           {960, NoteOff(67)}});
  Played p = Play(file, 2.6);
  ASSERT_TRUE(p.synth);
  ASSERT_NE(p.synth->Engine()->LineSet(0), nullptr);
  EXPECT_EQ(p.synth->mom->GetInfo(QELMOM_INFO_VOICES_PLAYING), 0);
  double first = Frequency(Slice(p.left, 0.3, 1.0), kRate);
  double second = Frequency(Slice(p.left, 1.3, 2.0), kRate);
  EXPECT_NEAR(first, 261.6, 0.1);
  EXPECT_NEAR(second, 392.0, 0.2);
  RecordProperty("osc_note60_hz", std::to_string(first));
  RecordProperty("osc_note67_hz", std::to_string(second));
  // Released, the notes die away with the envelope's release.
  EXPECT_EQ(synthtest::Peak(Slice(p.left, 2.5, 2.6)), 0);
}

TEST(TgMatrix, DrumSynthSetHitsOnEveryNote) {
  const std::string set =
      "<fxms l=\"0\" p=\"4\"><fxm><unit t=\"tg/dsynth\" p=\"1280=1;\"/></fxm></fxms>";
  Bytes file = Piece(set, {{480, NoteOn(40)}, {240, NoteOff(40)}, {240, NoteOn(45)},
                           {240, NoteOff(45)}, {240, NoteOn(50)}, {240, NoteOff(50)}});
  Played p = Play(file, 2.2);
  ASSERT_TRUE(p.synth);
  // Onsets: the first sound after at least 0.1 s of silence.
  std::vector<double> onsets, ends;
  size_t quiet = size_t(0.1 * kRate);
  size_t zeros = quiet;
  for (size_t i = 0; i < p.left.size(); ++i) {
    if (p.left[i] == 0) {
      if (++zeros == quiet && !onsets.empty()) ends.push_back(double(i - quiet + 1) / kRate);
      continue;
    }
    if (zeros >= quiet) onsets.push_back(double(i) / kRate);
    zeros = 0;
  }
  ASSERT_EQ(onsets.size(), 3u);
  ASSERT_EQ(ends.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(onsets[k], 0.5 * double(k + 1), 0.011);
    // Each hit lasts about 0.215 s, whatever the note off says.
    EXPECT_NEAR(ends[k] - onsets[k], 0.215, 0.011);
  }
  RecordProperty("dsynth_onsets_s", std::to_string(onsets[0]) + "," + std::to_string(onsets[1]) +
                                        "," + std::to_string(onsets[2]));
}

// Zero-crossing rate of a signal in windows: for low-passed noise it
// follows the cutoff.
std::vector<double> CrossingRates(const std::vector<int32_t>& s, size_t window) {
  std::vector<double> rates;
  for (size_t start = 0; start + window <= s.size(); start += window) {
    int crossings = 0;
    for (size_t i = start + 1; i < start + window; ++i)
      crossings += (s[i - 1] < 0) != (s[i] < 0);
    rates.push_back(double(crossings) * kRate / (2.0 * double(window)));
  }
  return rates;
}

// The amplitude of the component of frequency hz in a sequence sampled
// every step seconds.
double Component(const std::vector<double>& r, double step, double hz) {
  double mean = 0;
  for (double x : r) mean += x / double(r.size());
  double re = 0, im = 0;
  for (size_t k = 0; k < r.size(); ++k) {
    double phase = 2.0 * M_PI * hz * step * double(k);
    re += (r[k] - mean) * std::cos(phase);
    im += (r[k] - mean) * std::sin(phase);
  }
  return 2.0 * std::sqrt(re * re + im * im) / double(r.size());
}

TEST(TgMatrix, LfoSweepsAFilterAudibly) {
  // Noise from the oscillator through a low pass at 1000 Hz whose cutoff a
  // 2 Hz LFO moves between 500 and 1500 Hz; without the link it stays. The
  // zero-crossing rate of the output follows the cutoff: its 2 Hz component
  // measures the sweep.
  auto setWith = [](const char* link) {
    return std::string("<fxms l=\"0\" p=\"1\"><fxm>") +
           "<unit t=\"c/lfo\" r=\"c\" p=\"1028=2000;\"/>" + "<unit t=\"tg/osc\" p=\"1280=6;\"/>" +
           "<unit t=\"filter\" " + link + "p=\"1024=1;1025=1000;1026=1000;1031=0;\"/>" +
           "</fxm></fxms>";
  };
  // The noise is seeded from the clock: pinned, the figures repeat.
  PfFakeClock clock(20261212);
  PfClockOverride pin(&clock);
  const double step = 0.025;
  auto rates = [&](const std::string& set) {
    Played p = Play(Piece(set, {{48, NoteOn(60)}}), 3.2);
    return CrossingRates(Slice(p.left, 0.2, 3.2), size_t(kRate * step));
  };
  std::vector<double> swept = rates(setWith("c=\"1#1050,1\" "));
  std::vector<double> still = rates(setWith(""));
  const double sweep = Component(swept, step, 2.0);
  EXPECT_GT(sweep, 200.0);
  EXPECT_LT(Component(still, step, 2.0), sweep / 5);
  for (double other : {1.0, 3.0, 4.0, 5.0}) {
    SCOPED_TRACE(other);
    EXPECT_LT(Component(swept, step, other), sweep / 3);
  }
  RecordProperty("lfo_sweep_2hz_component_hz", std::to_string(sweep));
  RecordProperty("lfo_still_2hz_component_hz", std::to_string(Component(still, step, 2.0)));
}

}  // namespace
