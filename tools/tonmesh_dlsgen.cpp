// tonmesh-dlsgen OUT.dls
//
// Writes a small General MIDI bank of our own: single-period sine, saw and
// square waves (64 frames at 28,160 Hz, exactly 440 Hz at unity note 69, looped
// whole) spread over the 128 melodic programs, and a drum kit of one-shot
// noise and sine sounds on the drum bank, each with explicit volume-envelope
// blocks.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mixer/mix_document.h"
#include "sound/dls.h"
#include "sound/dls_writer.h"
#include "tools/tool_command_line.h"

namespace {

constexpr uint32_t kPeriodFrames = 64;
constexpr uint32_t kPeriodRate = 28160;  // 64 x 440
constexpr uint32_t kNoiseFrames = 22050;  // one second, played once
constexpr uint32_t kNoiseRate = 22050;
constexpr uint32_t kDrumSineFrames = 14080;  // half a second of 440 Hz, played once
constexpr uint32_t kFadeFrames = 128;

enum Wave { kSine = 0, kSaw = 1, kSquare = 2, kNoise = 3, kDrumSine = 4 };

struct Envelope {
  double attackMs, holdMs, decayMs, sustainPercent, releaseMs;
};

DlsWriterWave PeriodWave(Wave kind, const char* name) {
  std::vector<int16_t> v(kPeriodFrames);
  const double pi = 3.14159265358979323846;
  for (uint32_t i = 0; i < kPeriodFrames; ++i) {
    double x = 0.0;
    double phase = double(i) / kPeriodFrames;
    switch (kind) {
      case kSine: x = 0.6 * std::sin(2.0 * pi * phase); break;
      case kSaw: x = 0.4 * (2.0 * phase - 1.0); break;
      default: x = phase < 0.5 ? 0.3 : -0.3; break;
    }
    v[i] = static_cast<int16_t>(std::lround(x * 32767.0));
  }
  DlsWriterWave w;
  w.SetPcm16(v);
  w.sampleRate = kPeriodRate;
  w.hasSample = true;
  w.sample.unityNote = 69;
  w.sample.loopCount = 1;
  w.sample.loopType = WLOOP_TYPE_FORWARD;
  w.sample.loopStart = 0;
  w.sample.loopLength = kPeriodFrames;
  w.name = name;
  return w;
}

// The end of a one-shot wave fades out, so a note that outlives its
// envelope stops without a click.
void FadeOut(std::vector<int16_t>* v) {
  size_t n = v->size();
  for (size_t i = 0; i < kFadeFrames && i < n; ++i) {
    size_t k = n - 1 - i;
    (*v)[k] = static_cast<int16_t>((*v)[k] * int32_t(i) / int32_t(kFadeFrames));
  }
}

DlsWriterWave OneShot(std::vector<int16_t> v, uint32_t rate, uint16_t unity, const char* name) {
  FadeOut(&v);
  DlsWriterWave w;
  w.SetPcm16(v);
  w.sampleRate = rate;
  w.hasSample = true;
  w.sample.unityNote = unity;
  w.name = name;
  return w;
}

// White noise from a fixed linear congruential sequence, so every run writes
// the same bytes.
DlsWriterWave NoiseWave() {
  std::vector<int16_t> v(kNoiseFrames);
  uint32_t x = 20240613u;
  for (uint32_t i = 0; i < kNoiseFrames; ++i) {
    x = x * 1664525u + 1013904223u;
    v[i] = static_cast<int16_t>((static_cast<int32_t>(x >> 16) - 32768) / 3);
  }
  return OneShot(v, kNoiseRate, 60, "Noise");
}

// The drums' sine: 440 Hz at 28,160 Hz, played once.
DlsWriterWave DrumSineWave() {
  std::vector<int16_t> v(kDrumSineFrames);
  const double pi = 3.14159265358979323846;
  for (uint32_t i = 0; i < kDrumSineFrames; ++i)
    v[i] = static_cast<int16_t>(std::lround(0.7 * 32767.0 * std::sin(2.0 * pi * i / kPeriodFrames)));
  return OneShot(v, kPeriodRate, 69, "Drum sine");
}

int32_t TimeScale(double ms) { return DlsSecondsToTimeCents(ms / 1000.0); }

std::vector<DlsConnection> EnvelopeBlocks(const Envelope& e) {
  auto block = [](uint16_t dst, int32_t scale) {
    return DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, dst, scale, CONN_TRN_NONE);
  };
  return {
      block(CONN_DST_EG1_DELAYTIME, DLS_TIME_ZERO),
      block(CONN_DST_EG1_ATTACKTIME, TimeScale(e.attackMs)),
      block(CONN_DST_EG1_HOLDTIME, TimeScale(e.holdMs)),
      block(CONN_DST_EG1_DECAYTIME, TimeScale(e.decayMs)),
      block(CONN_DST_EG1_SUSTAINLEVEL, DlsPercentToDls(e.sustainPercent)),
      block(CONN_DST_EG1_RELEASETIME, TimeScale(e.releaseMs)),
  };
}

// One entry per family of eight General MIDI programs.
struct Family {
  const char* name;
  Wave wave;
  Envelope env;
};

const Family kFamilies[16] = {
    {"Piano", kSine, {4, 0, 1800, 0, 250}},
    {"Chromatic Percussion", kSine, {2, 0, 700, 0, 200}},
    {"Organ", kSquare, {8, 0, 0, 100, 60}},
    {"Guitar", kSaw, {3, 0, 1500, 0, 200}},
    {"Bass", kSaw, {4, 0, 900, 40, 120}},
    {"Strings", kSaw, {120, 0, 0, 100, 400}},
    {"Ensemble", kSaw, {180, 0, 0, 100, 500}},
    {"Brass", kSquare, {30, 0, 300, 80, 150}},
    {"Reed", kSquare, {20, 0, 200, 85, 120}},
    {"Pipe", kSine, {40, 0, 0, 100, 150}},
    {"Synth Lead", kSquare, {5, 0, 200, 90, 100}},
    {"Synth Pad", kSaw, {300, 0, 0, 100, 800}},
    {"Synth Effects", kSine, {150, 50, 1200, 60, 900}},
    {"Ethnic", kSaw, {3, 0, 1200, 0, 200}},
    {"Percussive", kSine, {1, 0, 400, 0, 100}},
    {"Sound Effects", kSquare, {50, 0, 800, 50, 500}},
};

// Drum sounds, all played once: a sine sounding at a fixed note, or the
// noise at a rate factor given in semitones.
struct Drum {
  int key;
  Wave wave;
  int note;  // sine: the note it sounds at; noise: semitones above native rate
  Envelope env;
  int keyGroup;
};

std::vector<Drum> DrumMap() {
  const Envelope kick{1, 0, 250, 0, 50};
  const Envelope tom{1, 0, 400, 0, 80};
  const Envelope snare{1, 0, 180, 0, 60};
  const Envelope hatClosed{1, 0, 60, 0, 30};
  const Envelope hatOpen{1, 0, 600, 0, 120};
  const Envelope cymbal{2, 0, 1800, 0, 400};
  const Envelope shortHit{1, 0, 120, 0, 40};
  std::vector<Drum> d = {
      {35, kDrumSine, 31, kick, 0},       {36, kDrumSine, 33, kick, 0},
      {37, kNoise, 12, shortHit, 0},  {38, kNoise, 0, snare, 0},
      {39, kNoise, 5, shortHit, 0},   {40, kNoise, 2, snare, 0},
      {41, kDrumSine, 41, tom, 0},        {42, kNoise, 19, hatClosed, 1},
      {43, kDrumSine, 43, tom, 0},        {44, kNoise, 17, hatClosed, 1},
      {45, kDrumSine, 45, tom, 0},        {46, kNoise, 19, hatOpen, 1},
      {47, kDrumSine, 48, tom, 0},        {48, kDrumSine, 50, tom, 0},
      {49, kNoise, 14, cymbal, 0},    {50, kDrumSine, 52, tom, 0},
      {51, kNoise, 21, cymbal, 0},    {52, kNoise, 10, cymbal, 0},
      {53, kNoise, 24, hatOpen, 0},   {55, kNoise, 16, cymbal, 0},
      {57, kNoise, 13, cymbal, 0},    {59, kNoise, 22, cymbal, 0},
  };
  // Remaining percussion keys: short sine blips and noise hits in turn.
  for (int k = 54; k <= 81; ++k) {
    bool taken = false;
    for (const Drum& x : d) taken = taken || x.key == k;
    if (taken) continue;
    if (k % 2)
      d.push_back({k, kDrumSine, k + 12, shortHit, 0});
    else
      d.push_back({k, kNoise, (k - 54) / 2, shortHit, 0});
  }
  return d;
}

DlsWriter BuildBank() {
  DlsWriter bank;
  bank.name = "Tonmesh generated General MIDI bank";
  bank.waves.push_back(PeriodWave(kSine, "Sine"));
  bank.waves.push_back(PeriodWave(kSaw, "Saw"));
  bank.waves.push_back(PeriodWave(kSquare, "Square"));
  bank.waves.push_back(NoiseWave());
  bank.waves.push_back(DrumSineWave());

  for (uint32_t p = 0; p < 128; ++p) {
    const Family& f = kFamilies[p / 8];
    DlsWriterInstrument ins;
    ins.bank = 0;
    ins.program = p;
    ins.name = std::string(f.name) + " " + std::to_string(p % 8 + 1);
    DlsWriterRegion r;
    r.tableIndex = f.wave;
    ins.regions.push_back(r);
    ins.connections = EnvelopeBlocks(f.env);
    bank.instruments.push_back(ins);
  }

  DlsWriterInstrument kit;
  kit.bank = DLS_DRUM_BANK_BIT;
  kit.program = 0;
  kit.name = "Standard Kit";
  for (const Drum& d : DrumMap()) {
    DlsWriterRegion r;
    r.keys = {uint16_t(d.key), uint16_t(d.key)};
    r.keyGroup = uint16_t(d.keyGroup);
    r.tableIndex = d.wave;
    r.hasSample = true;
    r.sample = bank.waves[d.wave].sample;
    // The unity note places the sound: key - unity semitones from the wave's
    // native pitch (440 Hz for the sines, the recorded rate for the noise).
    int unity = d.wave == kDrumSine ? 69 + d.key - d.note : d.key - d.note;
    r.sample.unityNote = uint16_t(unity < 0 ? 0 : unity > 127 ? 127 : unity);
    r.connections = EnvelopeBlocks(d.env);
    kit.regions.push_back(r);
  }
  bank.instruments.push_back(kit);
  return bank;
}
}  // namespace

int main(int argc, char** argv) {
  const char* const usage =
      "usage: tonmesh-dlsgen OUT.dls (OUT.dls is replaced when it is there)\n";
  const int checked = TonmeshTool_CheckCommandLine(argc, argv, usage);
  if (checked >= 0) return checked;
  if (argc != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::vector<uint8_t> bytes = BuildBank().Write();
  if (TonmeshMix_WriteFileAtomic(argv[1], bytes.data(), bytes.size()) != ZV_OK) {
    std::fprintf(stderr, "tonmesh-dlsgen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
