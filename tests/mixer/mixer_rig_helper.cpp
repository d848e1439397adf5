/*
 * Builds WAV files in memory and plays them through the mixer core on the offline audio driver, so
 * a test can check output samples frame by frame. The rig's file map feeds the core's loader
 * callback, so a file must be added before the core loads its name. RenderTo pulls blocks out of
 * the device into one growing stereo buffer. While blocks are being made, the core calls back into
 * the rig, which then sends the commands that have fallen due.
 */
#include "tests/mixer/mixer_rig_helper.h"

#include <gtest/gtest.h>

#include <cstring>

#include "audio/zv_device_audio.h"
#include "platform/pf_audio.h"

// Sizes follow from 2 bytes per sample: 3 stereo frames give 12 data bytes, a 56-byte vector and a
// RIFF size of 48, which leaves out the first 8 bytes. Numbers are copied in the host's byte
// order, so the header relies on a little-endian machine.
std::vector<uint8_t> TestWav(int32_t rate, int32_t channels, int32_t frames,
                             const std::function<int16_t(int32_t, int32_t)>& value) {
  const uint32_t data = static_cast<uint32_t>(frames) * channels * 2;
  std::vector<uint8_t> w(44 + data);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&w[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&w[at], &v, 2); };
  std::memcpy(&w[0], "RIFF", 4);
  put32(4, 36 + data);
  std::memcpy(&w[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, static_cast<uint16_t>(channels));
  put32(24, static_cast<uint32_t>(rate));
  put32(28, static_cast<uint32_t>(rate * channels * 2));
  put16(32, static_cast<uint16_t>(channels * 2));
  put16(34, 16);
  std::memcpy(&w[36], "data", 4);
  put32(40, data);
  size_t at = 44;
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < channels; ++c, at += 2)
      put16(at, static_cast<uint16_t>(value(f, c)));
  }
  return w;
}

std::vector<uint8_t> ConstantWav(int32_t frames, int16_t value, int32_t channels, int32_t rate) {
  return TestWav(rate, channels, frames, [value](int32_t, int32_t) { return value; });
}

MixerRig::MixerRig() {
  PfAudio_SetDriver("offline");
  EXPECT_EQ(ctx.Init(&zv), 1);
  EXPECT_EQ(core.Init(), 1);
  core.fileLoader = Load;
  core.fileLoaderUser = this;
  // The pre-render hook runs before every block while a count-in is
  // pending and a capture exists; here it runs the scheduled commands.
  core.captureObject = this;
  core.framesToBoundary = 1;
  core.preRenderHook = BeforeBlock;
}

// The hook and the loader reach the rig through a bare pointer, and the private maps are destroyed
// before core, so the server has to go while they still exist.
MixerRig::~MixerRig() {
  core.DestroyServer();
  PfAudio_SetDriver(nullptr);
}

ZvPtrResult<uint8_t> MixerRig::Load(void* user, const char* name, uint32_t* size) {
  auto* rig = static_cast<MixerRig*>(user);
  auto it = rig->files_.find(name);
  if (it == rig->files_.end() || it->second.empty()) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
  // One zero byte follows the content and is not counted in size: a 5-byte file takes 6 bytes
  // here.
  auto* p = new uint8_t[it->second.size() + 1];
  std::memcpy(p, it->second.data(), it->second.size());
  p[it->second.size()] = 0;
  *size = static_cast<uint32_t>(it->second.size());
  return ZvPtrResult<uint8_t>::Ok(p);
}

void MixerRig::BeforeBlock(QelAppTonmeshCore* core, int32_t, int32_t, int32_t*) {
  auto* rig = static_cast<MixerRig*>(core->captureObject);
  const int64_t now = core->clockFrames.load();
  while (!rig->scheduled_.empty() && rig->scheduled_.begin()->first <= now) {
    auto fn = rig->scheduled_.begin()->second;
    // The entry leaves the map before its function runs, so the function may call At itself; a new
    // entry that is already due runs in this same loop.
    rig->scheduled_.erase(rig->scheduled_.begin());
    fn();
  }
  core->framesToBoundary = 1;
}

void MixerRig::AddFile(const std::string& name, std::vector<uint8_t> bytes) {
  files_[name] = std::move(bytes);
}

ZvResult MixerRig::Put(int32_t track, int32_t cell, const std::string& name) {
  core.decodeAudio = 1;
  return core.SetCellFile(cell, track, name.c_str());
}

ZvResult MixerRig::PutStream(int32_t track, int32_t cell, const std::string& name) {
  core.decodeAudio = 0;
  ZvResult r = core.SetCellFile(cell, track, name.c_str());
  core.decodeAudio = 1;
  return r;
}

int32_t MixerRig::Command(int32_t code, int32_t track, int32_t cell, int32_t cellB) {
  core.commandColumn = cell;
  core.commandRow = track;
  core.swapTrack = track;
  core.swapCellA = cell;
  core.swapCellB = cellB;
  return core.ServerCommand(code, code == TONMESH_CMD_INSTALL_CHAIN ? cell : 0);
}

void MixerRig::At(int64_t frame, std::function<void()> fn) {
  scheduled_.emplace(frame, std::move(fn));
}

void MixerRig::CommandAt(int64_t frame, int32_t code, int32_t track, int32_t cell,
                         int32_t cellB) {
  At(frame, [=] { EXPECT_EQ(Command(code, track, cell, cellB), 0) << "command " << code; });
}

int32_t MixerRig::Play() {
  if (!core.Server() && core.CreateServer() != 0) return -1;
  core.framesToBoundary = 1;  // the server clears it when it starts its output
  return Command(TONMESH_CMD_PLAY);
}

// The target is a total, not an increment, and is met in whole blocks: RenderTo(1500) on a fresh
// rig keeps 2048 frames, and a second RenderTo(1500) pumps nothing.
void MixerRig::RenderTo(int64_t frames) {
  auto* device = ctx.GetAudioDevice();
  auto* d = static_cast<ZvDeviceAudioWin32*>(device);
  std::vector<int16_t> pcm(2 * kBlock);
  while (Rendered() < frames) {
    ASSERT_EQ(d->PumpOutput(pcm.data(), kBlock), kBlock);
    out_.insert(out_.end(), pcm.begin(), pcm.end());
  }
}

int16_t MixerRig::Left(int64_t frame) const { return out_.at(static_cast<size_t>(2 * frame)); }
int16_t MixerRig::Right(int64_t frame) const {
  return out_.at(static_cast<size_t>(2 * frame + 1));
}

int64_t MixerRig::NextChange(int64_t from) const {
  for (int64_t f = from + 1; f < Rendered(); ++f)
    if (Left(f) != Left(from)) return f;
  return -1;
}

void MixerRig::Pump(int64_t blocks) {
  auto* d = static_cast<ZvDeviceAudioWin32*>(ctx.GetAudioDevice());
  // These frames never reach out_, so after a Pump the indexes of Left and Right no longer line up
  // with server frames.
  static int16_t pcm[2 * kBlock];
  for (int64_t i = 0; i < blocks; ++i) ASSERT_EQ(d->PumpOutput(pcm, kBlock), kBlock);
}
