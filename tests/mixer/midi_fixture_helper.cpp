/*
 * Builds the tests' MIDI material in memory. The songs are raw track events with variable-length
 * times, wrapped by Smf into a one-track file; the bank is a generated sine wave that LoadBank
 * turns into a playable object. No tempo event is written, so the format's default of 120 beats a
 * minute applies.
 */
#include "tests/mixer/midi_fixture_helper.h"

#include <cmath>

#include "sound/dls_writer.h"

namespace {

// Seven bits go in each byte, lowest group first into the buffer and then out in reverse; all but
// the last written carry the top bit. 480 becomes 83 60. Five bytes are enough for 32 bits.
void Vlq(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t bytes[5];
  int n = 0;
  bytes[n++] = static_cast<uint8_t>(v & 0x7F);
  while ((v >>= 7) != 0) bytes[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n > 0) out->push_back(bytes[--n]);
}

}  // namespace

namespace {

std::vector<uint8_t> Smf(const std::vector<uint8_t>& track) {
  std::vector<uint8_t> smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                              'M', 'T', 'r', 'k'};
  const uint32_t n = static_cast<uint32_t>(track.size());
  smf.insert(smf.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  smf.insert(smf.end(), track.begin(), track.end());
  return smf;
}

}  // namespace

std::vector<uint8_t> LoneNoteSong(int32_t noteMs, int32_t endMs) {
  std::vector<uint8_t> track = {0x00, 0xC0, 0x00, 0x00, 0xB0, 91, 127, 0x00, 0x90, 69, 100};
  // A beat is 500 ms and 480 ticks, so 125 ms is exactly 120 ticks. endMs must not be below
  // noteMs, or the unsigned difference wraps.
  Vlq(&track, static_cast<uint32_t>(noteMs) * 480 / 500);
  track.insert(track.end(), {0x80, 69, 0});
  Vlq(&track, static_cast<uint32_t>(endMs - noteMs) * 480 / 500);
  track.insert(track.end(), {0xFF, 0x2F, 0x00});
  return Smf(track);
}

std::vector<uint8_t> TestSong(int32_t notes, int32_t ms, int32_t key, int32_t keyStep) {
  std::vector<uint8_t> track;
  const uint32_t ticks = static_cast<uint32_t>(ms) * 480 / 500;
  track.insert(track.end(), {0x00, 0xC0, 0x00});
  for (int32_t i = 0; i < notes; ++i) {
    // The result has to stay within 0 to 127: a data byte with its top bit set would read as a
    // status byte.
    const auto k = static_cast<uint8_t>(key + i * keyStep);
    track.push_back(0x00);
    track.insert(track.end(), {0x90, k, 100});
    Vlq(&track, ticks);
    track.insert(track.end(), {0x80, k, 0});
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  return Smf(track);
}

std::vector<uint8_t> SineBankBytes() {
  // 441 Hz at 22050 Hz is 50 samples a period: 44 periods loop seamlessly.
  std::vector<int16_t> v(2200);
  for (size_t i = 0; i < v.size(); ++i) {
    const double phase = 2 * 3.14159265358979 * static_cast<double>(i) / 50;
    v[i] = static_cast<int16_t>(12000 * std::sin(phase));
  }
  DlsWriterWave w;
  w.SetPcm16(v);
  w.sampleRate = 22050;
  w.hasSample = true;
  w.sample.unityNote = 69;
  w.sample.loopCount = 1;
  w.sample.loopStart = 0;
  w.sample.loopLength = 2200;
  DlsWriter bank;
  bank.waves.push_back(w);
  DlsWriterInstrument ins;
  ins.regions.push_back(DlsWriterRegion());
  bank.instruments.push_back(ins);
  return bank.Write();
}

ZvRef<QelMomDls> LoadBank(const std::vector<uint8_t>& bytes) {
  return ZvRef<QelMomDls>::Adopt(QelMomDls::Create(bytes.data(), bytes.size(), nullptr));
}
