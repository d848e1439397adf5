#pragma once
// Small units the fx tests register with the factory, so graphs can be built
// before the real effects and tone generators exist.
//
//   "test/probe"  signal unit: out = in x gain(1024, 8.24, default 1.0)
//                 + offset(1025, 8.24); logs every SetParam and each Process
//                 under its tag (1026).
//   "test/const"  control unit: writes value (1024, 8.24) each block.
//   "test/voice"  note-playing unit: out = in + key x 1000 while a note
//                 sounds (note on 512 sets the key, note off 513 ends it).
//   "test/fx"     effect with the dry/wet stage: effect(x) = x + 0.125.

#include <cstdint>
#include <string>
#include <vector>

#include "fx/qel_fx.h"

struct TestParamCall {
  int32_t id;
  intptr_t value;
  // For ids 512/513: the note record as the unit received it.
  int32_t recordSize = 0;
  int32_t recordNote = 0;
  std::vector<uint8_t> recordBytes;
};

class TestProbe : public QelFxP {
 public:
  const char* GetClassName() const override { return "TestProbe"; }
  using QelFxP::Init;
  int Init(const QelFxCreateRecord* record) override;
  ZvResult Process(int32_t* block, void* aux) override;
  ZvResult SetParam(int32_t id, intptr_t value) override;

  int32_t gain = 0;
  int32_t offset = 0;
  int32_t tag = 0;
  std::vector<TestParamCall> calls;
  // The last value set for an id, or -1 when never set.
  intptr_t LastSet(int32_t id) const;
};

class TestConst : public QelFxP {
 public:
  const char* GetClassName() const override { return "TestConst"; }
  using QelFxP::Init;
  ZvResult Process(int32_t* value, void* aux) override;
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;
  int32_t value = 0;
};

class TestVoice : public QelFxP {
 public:
  const char* GetClassName() const override { return "TestVoice"; }
  using QelFxP::Init;
  ZvResult Process(int32_t* block, void* aux) override;
  ZvResult SetParam(int32_t id, intptr_t value) override;
  int32_t key = 0;
  bool sounding = false;
  std::vector<int32_t> notesOn;
  std::vector<int32_t> notesOff;
};

class TestFx : public QelFxP {
 public:
  const char* GetClassName() const override { return "TestFx"; }
  ZvResult Process(int32_t* block, void* aux) override;
};

// Registers the test units (any number of times).
void RegisterFxTestUnits();

// The order in which probes processed, by tag; tests clear it.
std::vector<int32_t>& ProbeOrder();

// A format of one or two channels at 44.1 kHz.
ZvAudioFormat TestFormat(int32_t frames, int32_t channels = 1);
