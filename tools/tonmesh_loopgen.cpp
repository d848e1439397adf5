// tonmesh-loopgen [--key KEY] KIND TEMPO BARS OUT
//
// Generates one loop of a pack: exactly BARS bars of 4/4 at TEMPO beats per
// minute. KIND is one of
//   drums, fill, bass, bassb, chords  a 44,100 Hz stereo 16-bit WAV file
//                                     (the bar is the mixer's own bar length
//                                     at that rate, so the loop is whole bars
//                                     to the frame; what rings past the end
//                                     wraps round to its start);
//   melody                            a format 0 Standard MIDI File (480
//                                     ticks a beat) with the tempo, a
//                                     program change and the notes.
// The music is in A minor over the bars Am, F, C, G; --key names the major
// key it is moved to (its relative minor then leads: --key D plays Bm, G,
// D, A in D major; the default is C). The drums are the same in every key.
// Everything is computed here, so the same arguments always give the same
// bytes. OUT is written whole or not at all. Exit status 0; 1 when OUT
// cannot be written; 2 for a wrong command line.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/qel_encode.h"
#include "foundation/zv_midi_event_list.h"
#include "foundation/zv_stream.h"
#include "mixer/tonmesh_atomic_stream.h"
#include "mixer/tonmesh_core.h"
#include "sound/midi_file_writer.h"
#include "tools/tool_command_line.h"

namespace {

const char* const kName = "tonmesh-loopgen";
constexpr int32_t kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// Roots of the four bars, as MIDI notes of the bass octave (A1 F1 C2 G1).
constexpr int kBarRoots[4] = {33, 29, 36, 31};
// Their triads above middle C (minor on A, major on F, C and G).
constexpr int kBarChords[4][3] = {{57, 60, 64}, {53, 57, 60}, {60, 64, 67}, {55, 59, 62}};

// Semitones every pitched note is moved by (--key).
int gTranspose = 0;

double NoteHz(int note) { return 440.0 * std::pow(2.0, (note + gTranspose - 69) / 12.0); }

// A stereo loop being drawn: sounds are added at a frame and wrap at the end.
class Loop {
 public:
  Loop(int32_t bars, int32_t tempo) {
    TonmeshTempo t;
    t.tempo = tempo;
    bar_ = ZvBarLengthSamples(kRate, &t);
    frames_ = int64_t{bar_} * bars;
    samples_.assign(static_cast<size_t>(frames_) * 2, 0.0);
  }
  int64_t Frames() const { return frames_; }
  int32_t Bar() const { return bar_; }
  int64_t Beat(double beats) const {
    return static_cast<int64_t>(std::llround(beats * bar_ / 4.0));
  }

  // Adds `length` frames of f(t seconds since the start) at `at`, panned.
  template <typename F>
  void Add(int64_t at, int64_t length, double pan, F f) {
    const double left = std::cos(pan * kPi / 2), right = std::sin(pan * kPi / 2);
    for (int64_t i = 0; i < length; ++i) {
      const double v = f(static_cast<double>(i) / kRate);
      const size_t k = static_cast<size_t>((at + i) % frames_) * 2;
      samples_[k] += v * left;
      samples_[k + 1] += v * right;
    }
  }

  // 16-bit samples, the peak brought to `peak` of full scale.
  std::vector<int16_t> Pcm16(double peak) const {
    double max = 1e-9;
    for (double v : samples_) max = std::max(max, std::fabs(v));
    std::vector<int16_t> out(samples_.size());
    for (size_t i = 0; i < samples_.size(); ++i)
      out[i] = static_cast<int16_t>(std::lround(samples_[i] / max * peak * 32767.0));
    return out;
  }

 private:
  int32_t bar_ = 0;
  int64_t frames_ = 0;
  std::vector<double> samples_;
};

// The same noise every run.
class Noise {
 public:
  explicit Noise(uint32_t seed) : x_(seed) {}
  double Next() {
    x_ = x_ * 1664525u + 1013904223u;
    return static_cast<double>(x_ >> 8) / 8388608.0 - 1.0;
  }

 private:
  uint32_t x_;
};

void Kick(Loop* loop, int64_t at) {
  double phase = 0;
  loop->Add(at, kRate * 35 / 100, 0.5, [&phase](double t) {
    phase += 2 * kPi * (45.0 + 80.0 * std::exp(-t * 35.0)) / kRate;
    return std::sin(phase) * std::exp(-t * 8.0);
  });
}

void Snare(Loop* loop, int64_t at, uint32_t seed, double gain) {
  Noise noise(seed);
  loop->Add(at, kRate / 5, 0.45, [&noise, gain](double t) {
    return gain * (0.45 * noise.Next() * std::exp(-t * 20.0) +
                   0.35 * std::sin(2 * kPi * 185.0 * t) * std::exp(-t * 30.0));
  });
}

void Hat(Loop* loop, int64_t at, uint32_t seed, double gain) {
  Noise noise(seed);
  double last = 0;
  loop->Add(at, kRate / 20, 0.62, [&noise, &last, gain](double t) {
    const double n = noise.Next();
    const double high = n - last;  // a first difference keeps the hiss bright
    last = n;
    return gain * 0.22 * high * std::exp(-t * 70.0);
  });
}

void Drums(Loop* loop, int32_t bars, bool fill) {
  for (int32_t b = 0; b < bars; ++b) {
    const double beat0 = 4.0 * b;
    Kick(loop, loop->Beat(beat0));
    Kick(loop, loop->Beat(beat0 + 2));
    Kick(loop, loop->Beat(beat0 + 2.5));
    for (int e = 0; e < 8; ++e)
      Hat(loop, loop->Beat(beat0 + e / 2.0), 100u + static_cast<uint32_t>(8 * b + e),
          e % 2 ? 0.6 : 1.0);
    const bool last = b == bars - 1;
    if (fill && last) {
      // Sixteenths of snare rising over the last two beats.
      Snare(loop, loop->Beat(beat0 + 1), 7u, 1.0);
      for (int s = 0; s < 8; ++s)
        Snare(loop, loop->Beat(beat0 + 2 + s / 4.0), 20u + static_cast<uint32_t>(s),
              0.4 + 0.08 * s);
    } else {
      Snare(loop, loop->Beat(beat0 + 1), 7u, 1.0);
      Snare(loop, loop->Beat(beat0 + 3), 9u, 1.0);
    }
  }
}

// A plucked saw through a one-pole low-pass, eighth notes on the bar's root.
void Bass(Loop* loop, int32_t bars, bool jumps) {
  for (int32_t b = 0; b < bars; ++b) {
    const int root = kBarRoots[b % 4];
    for (int e = 0; e < 8; ++e) {
      int note = root;
      if (jumps && (e == 3 || e == 7)) note += 12;
      if (jumps && e == 5) note += 7;
      const double hz = NoteHz(note);
      double phase = 0, low = 0;
      loop->Add(loop->Beat(4.0 * b + e / 2.0), loop->Beat(0.5) - 200, 0.5,
                [hz, &phase, &low](double t) {
                  phase += hz / kRate;
                  phase -= std::floor(phase);
                  const double saw = 2 * phase - 1;
                  const double cutoff = 0.04 + 0.25 * std::exp(-t * 12.0);
                  low += cutoff * (saw - low);
                  const double release = t < 0.005 ? t / 0.005 : 1.0;
                  return low * std::exp(-t * 3.0) * release;
                });
    }
  }
}

// A soft pad: each chord note as a sine with a little of its octave, the
// two sides a few cents apart.
void Chords(Loop* loop, int32_t bars) {
  const double length = static_cast<double>(loop->Bar()) / kRate;
  for (int32_t b = 0; b < bars; ++b) {
    for (int n = 0; n < 3; ++n) {
      const double hz = NoteHz(kBarChords[b % 4][n]);
      for (int side = 0; side < 2; ++side) {
        const double f = hz * (side ? 1.003 : 0.997);
        loop->Add(int64_t{loop->Bar()} * b, loop->Bar(), side ? 1.0 : 0.0, [f, length](double t) {
          const double attack = std::min(1.0, t / 0.15);
          const double release = std::min(1.0, (length - t) / 0.1);
          return (std::sin(2 * kPi * f * t) + 0.2 * std::sin(4 * kPi * f * t)) * attack * release;
        });
      }
    }
  }
}

int Fail(const std::string& what, const char* reason) {
  std::fprintf(stderr, "%s: %s: %s\n", kName, what.c_str(), reason);
  return 1;
}

int WriteWav(const Loop& loop, const std::string& out) {
  const std::vector<int16_t> pcm = loop.Pcm16(0.7);
  TonmeshAtomicStream* stream = TonmeshAtomicStream::Create(out.c_str(), 1);
  if (!stream) return Fail(out, "cannot be written");
  QelEncodeSettings s{};
  s.size = sizeof s;
  s.stream = stream;
  s.type = "wav";
  s.input = {16, kRate, 2, 0};
  s.output = s.input;
  int32_t frames = 4096;
  ZvPtrResult<QelEncode> enc = QelEncode_Create(&frames, &s);
  bool ok = static_cast<bool>(enc);
  if (ok) {
    ok = enc.ptr->Write(pcm.data(), static_cast<int64_t>(pcm.size()) * 2) ==
         static_cast<int64_t>(pcm.size()) * 2;
    ok = enc.ptr->Finish() == ZV_OK && ok;
    enc.ptr->Release();
  }
  ok = ok && stream->Close() == 0;
  stream->Release();  // without a Close the old file stays
  if (!ok) return Fail(out, "cannot be written");
  return 0;
}

// A short message at a tick.
void Event(MidiFileWriter* w, int64_t tick, uint8_t status, uint8_t d1, uint8_t d2) {
  QelMomREvent e;
  e.time = tick;
  e.length = (status & 0xF0) == 0xC0 ? 2 : 3;
  e.data = status | (uint32_t{d1} << 8) | (uint32_t{d2} << 16);
  w->WriteEvent(&e);
}

int WriteMidi(int32_t tempo, int32_t bars, const std::string& out) {
  constexpr int32_t kDivision = 480;
  MidiFileMemorySink sink;
  MidiFileWriter w;
  w.Begin(kDivision, 0, &sink, 4, 4, tempo);
  Event(&w, 0, 0xC0, 11, 0);  // vibraphone
  // A figure on the chord of each bar: up the triad, the octave, down again.
  const int steps[8] = {0, 1, 2, 3, 2, 1, 2, 0};
  for (int32_t b = 0; b < bars; ++b) {
    const int* chord = kBarChords[b % 4];
    for (int s = 0; s < 8; ++s) {
      const int i = steps[s];
      const int note = 12 + gTranspose + (i == 3 ? chord[0] + 12 : chord[i]);
      const int64_t on = int64_t{b} * 4 * kDivision + int64_t{s} * kDivision / 2;
      Event(&w, on, 0x90, static_cast<uint8_t>(note), s == 0 ? 127 : 104);
      Event(&w, on + kDivision / 2 - 20, 0x80, static_cast<uint8_t>(note), 0);
    }
  }
  // The piece ends with its last note, just before the bar line, so a cell
  // that plays it again starts it on the next boundary.
  if (w.EndTrack() != ZV_OK || sink.SaveToFile(out.c_str()) != ZV_OK)
    return Fail(out, "cannot be written");
  return 0;
}

bool ReadInt(const char* text, int32_t lo, int32_t hi, int32_t* out) {
  const char* end = text + std::strlen(text);
  auto r = std::from_chars(text, end, *out);
  return r.ec == std::errc() && r.ptr == end && *out >= lo && *out <= hi;
}

const char kUsage[] =
    "usage: tonmesh-loopgen [--key KEY] drums|fill|bass|bassb|chords|melody TEMPO BARS OUT "
    "(OUT is replaced when it is there)\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// A key's distance from C, folded into -6..+5: a note letter A-G, then '#'
// or 'b'. False for anything else.
bool ReadKey(const char* text, int* semitones) {
  static const int kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A-G above C
  if (!text || !*text) return false;
  const char letter = static_cast<char>(text[0] & ~0x20);
  if (letter < 'A' || letter > 'G') return false;
  int n = kLetters[letter - 'A'];
  const char* rest = text + 1;
  if (*rest == '#') {
    ++n;
    ++rest;
  } else if (*rest == 'b') {
    --n;
    ++rest;
  }
  if (*rest) return false;
  n = ((n % 12) + 12) % 12;
  *semitones = n > 5 ? n - 12 : n;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int checked = TonmeshTool_CheckCommandLine(argc, argv, kUsage, {{"--key", true}});
  if (checked >= 0) return checked;
  if (argc >= 3 && std::strcmp(argv[1], "--key") == 0) {
    if (!ReadKey(argv[2], &gTranspose)) return Usage();
    argc -= 2;
    argv += 2;
  }
  int32_t tempo = 0, bars = 0;
  if (argc != 5 || !ReadInt(argv[2], 20, 400, &tempo) || !ReadInt(argv[3], 1, 64, &bars))
    return Usage();
  const std::string kind = argv[1];
  const std::string out = argv[4];
  if (kind == "melody") return WriteMidi(tempo, bars, out);
  Loop loop(bars, tempo);
  if (kind == "drums" || kind == "fill") {
    Drums(&loop, bars, kind == "fill");
  } else if (kind == "bass" || kind == "bassb") {
    Bass(&loop, bars, kind == "bassb");
  } else if (kind == "chords") {
    Chords(&loop, bars);
  } else {
    return Usage();
  }
  return WriteWav(loop, out);
}
