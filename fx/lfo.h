#pragma once
// QelFxPCLfo, the LFO: the oscillator tone generator run at control rate,
// free-running at its fixed frequency (id 1028, millihertz) without an
// envelope and without needing a note. Each Process writes one 8.24 value:
// the oscillator's wave at the current position times its amplitude, the
// position moving on by one block's worth of the cycle. Its waveforms and
// parameters are the oscillator's (fx/oscillator.h).

#include <cstdint>

#include "fx/oscillator.h"

class QelFxPCLfo : public QelFxPTgOsc {
 public:
  using QelFxPTgOsc::Init;
  const char* GetClassName() const override { return "QelFxPCLfo"; }

  // The oscillator's defaults, then free-running (1030 = 0) without an
  // envelope (1031 = 0).
  int Init(const QelFxCreateRecord* record) override;
  // Switches to control rate, then formats the oscillator.
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // One value per block into *value (audio thread: no allocation).
  ZvResult Process(int32_t* value, void* aux) override;
  // The oscillator's; a new frequency or pitch offset is heard from the next
  // block (the base would otherwise keep its step until a note on, which an
  // LFO never gets).
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;
};
