#pragma once
// A device thread paced by the monotonic clock, shared by the backends
// without a sound card: per buffer period it plays one buffer's worth of an
// output stream's queue (handing the PCM to an optional sink) or captures as
// much silence, so everything above runs at the speed it would with a card.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/pf_audio.h"

struct PfPacedDevice {
  // Called on the device thread with each period an output stream played.
  // Set before PfPaced_Open; it must not allocate.
  std::function<void(const uint8_t* pcm, uint32_t bytes)> sink;

  std::unique_ptr<uint8_t[]> scratch;  // one period of the stream's PCM
  uint32_t periodBytes = 0;
  std::chrono::nanoseconds period{0};
  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool started = false;
};

// Sizes the period from the stream's layout and starts the (waiting) thread;
// false when memory or the thread cannot be had.
bool PfPaced_Open(PfAudioStream* stream, PfPacedDevice* device);
// Lets the thread run.
void PfPaced_Start(PfPacedDevice* device);
// Stops and joins the thread; the sink is not called after it returns.
void PfPaced_Close(PfPacedDevice* device);
