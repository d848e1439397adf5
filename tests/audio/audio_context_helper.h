#pragma once
// An application context for the audio managers' tests: a foundation context
// and one device of a chosen format on the Offline backend, which the test
// pumps block by block.

#include <memory>

#include "audio/zv_device_audio.h"
#include "foundation/zv_context.h"

class TestAudioContext : public QelAudioContext {
 public:
  // channels 0 makes a context without a device.
  explicit TestAudioContext(int32_t channels = 2, int32_t rate = 44100);
  // Deletes the managers' servers, then the device.
  ~TestAudioContext();

  ZvContext* GetZvContext() override { return &zv; }
  ZvDeviceAudio* GetAudioDevice() override;
  // The device, made on first use.
  ZvDeviceAudioWin32* Device();

  ZvContext zv;

 private:
  int32_t channels_;
  int32_t rate_;
  std::unique_ptr<ZvDeviceAudioWin32> device_;
};
