/*
 * Sets up the glue with an Offline device, fake screens and a settable clock, then gives tests
 * both ends of a recording: numbered input frames going in and the samples of the written WAV file
 * coming back.
 */
#include "tests/mixer/recording_rig_helper.h"

#include <gtest/gtest.h>

#include <cstring>

#include "audio/zv_device_audio.h"

// Runs from -15000 at frame 0 to 15010 at frame 30010, then repeats, so a sample tells its frame
// within that period and fits 16 bits.
int16_t RampValue(int64_t frame) { return static_cast<int16_t>(frame % 30011 - 15000); }

RecordingRig::RecordingRig(int32_t deviceRate, int32_t deviceChannels) {
  g.rig.ctx.audioDevice.reset(
      ZvDeviceAudioWin32::Create(&g.rig.zv, deviceRate, deviceChannels, 1024));
  glue.dialogs = &dialogs;
  glue.recordingScreen = &screen;
  glue.tickMs = [this] { return nowMs; };
  // Content the tests put in cells is read from the disk below the root.
  core.fileLoader = nullptr;
}

// The fakes are declared after g and so die before it; the glue's pointers to them are cleared
// here, after the capture that may use them is gone.
RecordingRig::~RecordingRig() {
  glue.DestroyCapture();
  glue.recordingScreen = nullptr;
  glue.dialogs = nullptr;
  glue.tickMs = nullptr;
}

// With a single entry, selection and default are both 0. Each text must end in ';' or it holds no
// entry.
void RecordingRig::SetRecordFormat(const std::string& format, const std::string& rate) {
  glue.fixed.recordFormats = format;
  glue.fixed.recordRates = rate;
  glue.fixed.recordFormatDefault = glue.fixed.recordRateDefault = 0;
  glue.options.ringtone.formatIndex = glue.options.ringtone.rateIndex = 0;
}

void RecordingRig::SetVoiceFormat(const std::string& format, const std::string& rate) {
  glue.fixed.voiceFormats = format;
  glue.fixed.voiceRates = rate;
  glue.fixed.voiceFormatDefault = glue.fixed.voiceRateDefault = 0;
  glue.options.voice.formatIndex = glue.options.voice.rateIndex = 0;
}

void RecordingRig::FeedRamp(int64_t frames) {
  auto* d = g.rig.ctx.GetAudioDevice();
  const int32_t ch = d->GetChannels();
  std::vector<int16_t> pcm(static_cast<size_t>(frames * ch));
  for (int64_t f = 0; f < frames; ++f)
    for (int32_t c = 0; c < ch; ++c) pcm[static_cast<size_t>(f * ch + c)] = RampValue(fed + f);
  fed += frames;
  // A failure here returns only from this helper; the calling test runs on.
  ASSERT_EQ(d->PumpInput(pcm.data(), frames), frames);
}

void RecordingRig::PumpOutput(int64_t blocks) {
  auto* d = g.rig.ctx.GetAudioDevice();
  std::vector<int16_t> pcm(static_cast<size_t>(1024 * d->GetChannels()));
  for (int64_t i = 0; i < blocks; ++i) ASSERT_EQ(d->PumpOutput(pcm.data(), 1024), 1024);
}

int64_t RecordingRig::DataChunkBytes(const std::string& wav, size_t* at) {
  for (size_t i = 12; i + 8 <= wav.size();) {
    uint32_t len;
    std::memcpy(&len, &wav[i + 4], 4);
    if (std::memcmp(&wav[i], "data", 4) == 0) {
      if (at) *at = i + 8;
      return len;
    }
    // Chunks are padded to even length: a 5-byte one advances 8 + 5 + 1 = 14.
    i += 8 + len + (len & 1);
  }
  return -1;
}

std::vector<int16_t> RecordingRig::WavSamples(const std::string& relative) const {
  const std::string wav = g.root.Read(relative);
  size_t at = 0;
  const int64_t bytes = DataChunkBytes(wav, &at);
  std::vector<int16_t> s;
  // A missing data chunk, or one claiming more bytes than the file holds, gives no samples.
  if (bytes < 0 || at + static_cast<size_t>(bytes) > wav.size()) return s;
  s.resize(static_cast<size_t>(bytes) / 2);
  std::memcpy(s.data(), wav.data() + at, s.size() * 2);
  return s;
}
