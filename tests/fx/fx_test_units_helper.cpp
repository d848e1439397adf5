/*
 * Gives the fx tests units whose output can be worked out by hand, so a graph's routing, parameter
 * delivery and mixing show in plain numbers. RegisterFxTestUnits hands the factory one maker for
 * each type text, and graphs then create the units by name. Parameters a unit does not handle
 * itself go on to QelFxP. Probes also write to one list shared by the whole process, which
 * therefore carries over from one test to the next until cleared.
 */
#include <cstring>
#include <new>

#include "fx/fx_factory.h"
#include "tests/fx/fx_test_units.h"

int TestProbe::Init(const QelFxCreateRecord* record) {
  // The member starts at 0, which would mute the input, so unity is set before the base Init runs.
  gain = ZV_FIXED_ONE;
  return QelFxP::Init(record);
}

ZvResult TestProbe::Process(int32_t* block, void*) {
  ProbeOrder().push_back(tag);
  for (int32_t i = 0; i < format_.samplesPerBlock; ++i)
    block[i] = ZvAddWrap(ZvMul824(block[i], gain), offset);
  return ZV_OK;
}

ZvResult TestProbe::SetParam(int32_t id, intptr_t value) {
  // The call is logged before it is acted on, so ids the base class handles, or refuses, appear in
  // the log too.
  TestParamCall call{id, value, 0, 0, {}};
  if ((id == QEL_FX_PARAM_NOTE_ON || id == QEL_FX_PARAM_NOTE_OFF) && value) {
    auto* rec = reinterpret_cast<const QelFxNoteRecord*>(value);
    call.recordSize = rec->size;
    call.recordNote = rec->note;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(rec);
    // Copies the maximum record length whatever size says, so a sender's note record must have
    // that many readable bytes.
    call.recordBytes.assign(bytes, bytes + QEL_FX_NOTE_RECORD_MAX);
  }
  calls.push_back(call);
  switch (id) {
    case 1024: gain = static_cast<int32_t>(value); return ZV_OK;
    case 1025: offset = static_cast<int32_t>(value); return ZV_OK;
    case 1026: tag = static_cast<int32_t>(value); return ZV_OK;
    default: return QelFxP::SetParam(id, value);
  }
}

intptr_t TestProbe::LastSet(int32_t id) const {
  // Searches from the newest call back. A value of -1 that was really set looks the same as never
  // set.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->id == id) return it->value;
  return -1;
}

ZvResult TestConst::Process(int32_t* out, void*) {
  *out = value;
  return ZV_OK;
}

ZvResult TestConst::SetParam(int32_t id, intptr_t v) {
  if (id == 1024) value = static_cast<int32_t>(v);
  return QelFxP::SetParam(id, v);
}

intptr_t TestConst::GetParam(int32_t id) {
  return id == QEL_FX_PARAM_CONTROL_RATE ? 1 : QelFxP::GetParam(id);
}

ZvResult TestVoice::Process(int32_t* block, void*) {
  if (!sounding) return ZV_OK;
  for (int32_t i = 0; i < format_.samplesPerBlock; ++i) block[i] += key * 1000;
  return ZV_OK;
}

ZvResult TestVoice::SetParam(int32_t id, intptr_t value) {
  // The value is a pointer just for the two note ids; for other ids it is cast but not read.
  auto* rec = reinterpret_cast<const QelFxNoteRecord*>(value);
  if (id == QEL_FX_PARAM_NOTE_ON && rec) {
    key = rec->note;
    sounding = true;
    notesOn.push_back(rec->note);
  } else if (id == QEL_FX_PARAM_NOTE_OFF && rec) {
    // One voice: a note off silences the unit whichever key it names.
    sounding = false;
    notesOff.push_back(rec->note);
  }
  return QelFxP::SetParam(id, value);
}

ZvResult TestFx::Process(int32_t* block, void*) {
  int mix = BeginMix(block);
  if (mix == 0) return ZV_OK;
  // 0x200000 is 2097152, which is 0.125 of the 8.24 one, 16777216.
  for (int32_t i = 0; i < format_.samplesPerBlock; ++i) block[i] += 0x200000;
  if (mix == 2) EndMix(block);
  return ZV_OK;
}

namespace {
template <typename T>
QelFxP* Make() {
  return new (std::nothrow) T();
}
}  // namespace

void RegisterFxTestUnits() {
  QelFxP_RegisterType("test/probe", Make<TestProbe>);
  QelFxP_RegisterType("test/const", Make<TestConst>);
  QelFxP_RegisterType("test/voice", Make<TestVoice>);
  QelFxP_RegisterType("test/fx", Make<TestFx>);
}

std::vector<int32_t>& ProbeOrder() {
  static std::vector<int32_t> order;
  return order;
}

ZvAudioFormat TestFormat(int32_t frames, int32_t channels) {
  ZvAudioFormat f{};
  f.size = 24;
  f.sampleRate = 44100;
  f.channels = channels;
  f.framesPerBlock = frames;
  // Samples count both channels: 256 stereo frames give 512 samples and 2048 bytes.
  f.samplesPerBlock = frames * channels;
  f.bytesPerBlock = frames * channels * 4;
  return f;
}
