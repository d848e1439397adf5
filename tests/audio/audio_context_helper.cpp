/*
 * Picks the offline driver for a test's audio, makes the device when first asked for, and undoes
 * this in order: servers, device, driver, so that neither global server pointer outlives the
 * device it may use.
 */
#include "tests/audio/audio_context_helper.h"

#include "audio/aim_server.h"
#include "audio/aom_server.h"

TestAudioContext::TestAudioContext(int32_t channels, int32_t rate)
    : channels_(channels), rate_(rate) {
  PfAudio_SetDriver("offline");
}

TestAudioContext::~TestAudioContext() {
  if (aomServer) aomServer->Destroy(1);
  aomServer = nullptr;
  if (aimServer) aimServer->Destroy(1);
  aimServer = nullptr;
  device_.reset();
  PfAudio_SetDriver(nullptr);
}

ZvDeviceAudio* TestAudioContext::GetAudioDevice() { return Device(); }

ZvDeviceAudioWin32* TestAudioContext::Device() {
  if (!device_ && channels_ > 0)
    device_.reset(ZvDeviceAudioWin32::Create(&zv, rate_, channels_, 1024));
  return device_.get();
}
