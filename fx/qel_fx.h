#pragma once
// QelFxP, the interface of every effect unit, control source, tone generator
// and effect graph, with the dry/wet rule all effects share, the parameter ids
// common to all units and the parameter-string syntax with its value reader
// and writers.
//
// A unit processes one block of interleaved 8.24 samples (1.0 = 0x1000000)
// in place per Process call; control-rate units instead produce one 8.24
// value per block into the int32_t the block pointer points at.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/zv_base.h"
#include "audio/zv_audio_format.h"
#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"

// Parameter ids every unit understands (a unit answers the getters only where
// its own header says so).
enum QelFxParamId : int32_t {
  QEL_FX_PARAM_DRY = 0,              // 8.24 gain of the untouched input
  QEL_FX_PARAM_WET = 1,              // 8.24 gain of the input the effect works on
  QEL_FX_PARAM_EDITOR_PATH = 2,      // get: text, the editor description path
  QEL_FX_PARAM_MOD_TABLE = 5,        // get: const QelFxModTable*
  QEL_FX_PARAM_CONTROL_RATE = 6,     // 1 when the unit makes one value per block
  QEL_FX_PARAM_TONE_GENERATOR = 7,   // 1 for tone generators
  QEL_FX_PARAM_CREATION_VALUE = 20,  // get: the creation value
  QEL_FX_PARAM_DISPLAY_NAME = 21,    // get: text, e.g. "Amplifier"
  QEL_FX_PARAM_NOTE_ON = 512,        // value: const QelFxNoteRecord*
  QEL_FX_PARAM_NOTE_OFF = 513,       // value: const QelFxNoteRecord*
  QEL_FX_PARAM_NOTE_STOP = 514,
  QEL_FX_PARAM_NOTE_RELEASE = 515,
  QEL_FX_PARAM_ALL_NOTES_OFF = 517,
  QEL_FX_PARAM_STOP_ALL = 518,
  QEL_FX_PARAM_UNIT_FIRST = 1024,    // each unit's own parameters start here
};

constexpr int32_t QEL_FX_CREATE_RECORD_SIZE = 24;

// Handed to the factory and on to a unit's Init. The size word stays as the
// record's version check.
struct QelFxCreateRecord {
  int32_t size = QEL_FX_CREATE_RECORD_SIZE;
  const char* body = nullptr;  // graph text for graph units, else null
  int32_t bodyLength = 0;      // bytes of body
  int32_t probe = 0;           // 1: the factory only checks that the type exists
  // An opaque word (the foundation context) handed on to every unit of a
  // graph. Units never use it as a lock: a unit that needs one owns it.
  uintptr_t creationValue = 0;
  int32_t reserved = 0;
};

// Every note record handed with ids 512 and 513 begins with its size in bytes
// and the note key. A graph copies at most QEL_FX_NOTE_RECORD_MAX bytes of a
// record, so records that units read in full must not be larger.
struct QelFxNoteRecord {
  int32_t size;
  int32_t note;
};
constexpr int32_t QEL_FX_NOTE_RECORD_MAX = 64;

// One modulatable parameter of a unit, for the editors.
struct QelFxModEntry {
  int32_t paramId;
  int32_t modId;       // the modulation input carrying a value for paramId (0: none)
  const char* name;    // display name, may be null
  int32_t valueType;   // 0 whole number, 1 8.24
  // Ranges for the editors: lower, upper, default for most units; default,
  // lower, upper for the chorus, the delay, the reverbs and the filter's dry
  // and wet rows.
  int32_t range[3];
};

struct QelFxModTable {
  int32_t count;
  int32_t entrySize;  // sizeof(QelFxModEntry)
  const QelFxModEntry* entries;
};

struct QelFxObserverRecord;  // fx/observer.h

class QelFxP : public ZvBase {
 public:
  QelFxP() = default;
  ~QelFxP() override;  // frees the dry buffer

  using ZvBase::Init;
  const char* GetClassName() const override { return "QelFxP"; }

  // Resets format, levels (dry 0, wet 1.0) and the creation value (record's,
  // 0 without a record), then runs the base init. Non-zero on success.
  virtual int Init(const QelFxCreateRecord* record);
  // Keeps a copy of the format and makes sure a dry buffer of bytesPerBlock
  // exists. ZV_ERR_ARG for a null format.
  virtual ZvResult SetFormat(const ZvAudioFormat* format);
  // Processes one block in place (or writes one control value). aux is the
  // caller's auxiliary record, handed on unchanged by graphs.
  virtual ZvResult Process(int32_t* block, void* aux);
  // value is an integer or 8.24 number, or for some ids a pointer.
  virtual ZvResult SetParam(int32_t id, intptr_t value);
  // Reads the value text (at most length bytes; length < 0: up to the NUL)
  // with QelFxParams_ParseValue in mode 0 and sets it; ZV_ERR_ARG for an id
  // that takes a record.
  virtual ZvResult SetParamString(int32_t id, const char* text, int32_t length) final;
  // Numbers, or for ids 2, 5 and 21 a pointer owned by the unit (see the
  // typed helpers below).
  virtual intptr_t GetParam(int32_t id);
  virtual intptr_t Command(int32_t id, intptr_t argument);
  // The dry/wet stage: 0 the effect is skipped (the block is the dry signal),
  // 1 run the effect, 2 run the effect and then EndMix.
  virtual int BeginMix(int32_t* block) final;
  virtual ZvResult EndMix(int32_t* block) final;
  // Applies a whole parameter string (length < 0: up to the NUL): as
  // QelFxP_ParseParamString, whose count of pairs left out it returns.
  virtual ZvResult SetParamsString(const char* text, int32_t length);
  virtual ZvResult SetNodeParams(int32_t node, const char* text, int32_t length);
  virtual void ReleaseNote();
  // data is a block or a pointer to one control value; scale is 8.24.
  virtual void Receive(const int32_t* data, int32_t scale);
  virtual ZvResult SetObserver(const QelFxObserverRecord* record);
  // Whether SetParam reads the value of id as a pointer to a record (a
  // note, a node message, a wave). Such ids are never set from parameter
  // text, which is untrusted: SetParamString refuses them.
  virtual bool TakesRecord(int32_t id) const;

  // Typed readers of the pointer-valued ids.
  const char* GetParamText(int32_t id) { return reinterpret_cast<const char*>(GetParam(id)); }
  const QelFxModTable* GetModTable() {
    return reinterpret_cast<const QelFxModTable*>(GetParam(QEL_FX_PARAM_MOD_TABLE));
  }

  const ZvAudioFormat& Format() const { return format_; }
  int32_t DryLevel() const { return dryLevel_; }
  int32_t WetLevel() const { return wetLevel_; }

 protected:
  // Samples a buffer for this format must hold: the larger of samplesPerBlock
  // and bytesPerBlock / 4, never negative.
  static int32_t BufferSamples(const ZvAudioFormat& f);

  ZvAudioFormat format_{};
  int32_t dryLevel_ = 0;
  int32_t wetLevel_ = 0;
  std::unique_ptr<int32_t[]> dryBuffer_;
  int32_t dryBufferSamples_ = 0;
  uintptr_t creationValue_ = 0;
};

// Called once per id=value pair; value points at the value text and
// valueLength bounds it (the text is not cut at the ';').
using QelFxParamSetter = void (*)(void* target, int32_t id, const char* value,
                                  int32_t valueLength);

// The parameter pairs one string may set: a unit's ids run from 0 to a
// little over 1300, and an editor writes each id once, so a string of more
// pairs was made by no editor. Pairs past this many are left out.
constexpr int32_t QEL_FX_MAX_PARAMS = 4096;

// Reads a parameter string ("p=1024=0.5;1026=1") and calls setter once per
// pair in order, for at most QEL_FX_MAX_PARAMS pairs. Reads at most length
// bytes (length < 0: up to the NUL) and stops at a NUL; the work is linear
// in the text. A pair whose id is not a number is skipped. Returns the
// number of pairs left out past the limit (0 when none was).
ZvResult QelFxP_ParseParamString(void* target, const char* text, int32_t length,
                                 QelFxParamSetter setter);
// The setter that SetParamsString uses: the unit's SetParamString.
void QelFxP_OnParamPair(void* unit, int32_t id, const char* value, int32_t valueLength);

// Value text -> number. Mode 0: a text without '.' before the first blank or
// ';' is a whole number (atoi); otherwise, and always in mode 1, a decimal
// read as 8.24, truncated toward zero and saturated ("1." is 0x1000000). At
// most length bytes are read (length < 0: up to the NUL); null gives 0.
int32_t QelFxParams_ParseValue(const char* text, int32_t length, int mode);
inline int32_t QelFxParams_ParseValue(const char* text, int mode) {
  return QelFxParams_ParseValue(text, -1, mode);
}

// 8.24 value -> text that QelFxParams_ParseValue reads back as a decimal:
// "0.", "1.", "2." for those exact values, else the value in single precision
// with the given decimals, trailing zeros and a leading "0" dropped (".5").
// Returns the text length, or ZV_ERR_ARG (and an empty text when there is
// room for one) when it does not fit bufferSize.
int32_t QelFxP_FormatParamValue(char* buffer, size_t bufferSize, int32_t value, int decimals);

// atoi over at most length bytes (length < 0: up to the NUL): blanks, an
// optional sign and decimal digits, saturated to the int32 range; 0 when
// there are no digits. Independent of the locale.
int32_t QelFx_ParseInt(const char* text, int32_t length);

// double -> shortest decimal text, independent of the locale: printed with
// decimals digits after the point (a negative count means 6, at most 40),
// trailing zeros removed, the point removed unless keepPoint, and "0.x"
// shortened to ".x". Returns the length, or ZV_ERR_ARG when it does not fit.
int32_t ZvFormatDouble(char* buffer, size_t bufferSize, double value, int decimals,
                       int keepPoint);
