#pragma once
// The soft synthesiser's send buses and the scanners of its effect-line
// texts. A bus (QelMomRSoftDls1Mixer) is one effect unit with its own send
// buffer that the channels feed; which unit the factory makes for "reverb" or
// "chorus" is no concern of the bus. The scanners read "<effects>" and
// "<fxms>" texts and build the graphs and sets they describe on the caller's
// thread; the engine then swaps them in under its lock, so the audio thread
// never builds a graph.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/zv_base.h"
#include "fx/qel_fx.h"

class QelMomRSoftDls1Mixer : public ZvBase {
 public:
  // A bus of type "reverb" or "chorus"; null when the factory has no such
  // unit or memory runs out. context is the creation value of the unit.
  static QelMomRSoftDls1Mixer* Create(const char* type, int32_t frames, int32_t channels,
                                      int32_t rate, uintptr_t context);

  using ZvBase::Init;
  const char* GetClassName() const override { return "QelMomRSoftDls1Mixer"; }
  // Makes the unit, gives it the format {rate, channels, frames}, dry 0 and
  // wet 1.0, and a zeroed send buffer of frames x channels. 1 or 0.
  virtual int Init(const char* type, int32_t frames, int32_t channels, int32_t rate,
                   uintptr_t context);

  // The rest run on the audio thread: no allocation, no blocking.
  // Adds source x level / 127 (level a 7-bit gain) over frames x channels
  // samples; the first send of a sub-block clears the buffer. A level below
  // 1 adds nothing and leaves the bus without input.
  void AddSend(const int32_t* source, int32_t level);
  // As a send of silence: the unit runs in this sub-block (so its tail goes
  // on) without anything being added.
  void MarkInput();
  // Runs the unit on the buffer when anything was sent in this sub-block;
  // otherwise the buffer is silent.
  void Process();
  // Adds the buffer to the destination: the first count frames there, the
  // rest of the sub-block to carry.
  void MixOut(int32_t* destination, int32_t count, int32_t* carry) const;
  int32_t* Buffer() { return buffer_.get(); }
  bool HasInput() const { return hasInput_ != 0; }
  // 514 clears the send buffer first; every id then goes to the unit.
  ZvResult SetParam(int32_t id, intptr_t value);
  QelFxP* Unit() const { return unit_.get(); }
  int32_t Frames() const { return frames_; }

 private:
  void Clear();

  int32_t channels_ = 0;
  int32_t rate_ = 0;
  int32_t frames_ = 0;
  std::unique_ptr<int32_t[]> buffer_;
  int32_t cleared_ = 0;
  ZvRef<QelFxP> unit_;
  int32_t hasInput_ = 0;
};

// ---------------------------------------------------------------------------
// Effect-line texts

// A unit for a line (-1: the master post unit), made from a text.
struct KSynthLineUnit {
  int32_t line = 0;
  ZvRef<QelFxP> unit;
};

// The formats the scanners give the units they make: every line unit works
// on one sub-block of the line's channels, the master post unit on a whole
// output block.
struct KSynthLineFormats {
  ZvAudioFormat line{};
  ZvAudioFormat master{};
  ZvAudioFormat set{};  // sets play notes into a mono sub-block
  uintptr_t context = 0;  // the creation value of every unit
};

// What an "<effects>" text asks for: drop every post unit first (attribute
// a="1"), then install each unit in order.
struct KSynthEffectsPlan {
  bool clearPosts = false;
  std::vector<KSynthLineUnit> units;
};

// What an "<fxms>" text asks for: the line's set, or none to clear it.
struct KSynthSetPlan {
  int32_t line = 0;
  ZvRef<QelFxP> set;
};

// Reads an "<effects>" text (at most length bytes, ASCII case ignored) and
// builds its graphs. 0, or -999 for a structural fault; the plan then holds
// what was read before the fault. Graphs the factory cannot make are left
// out. Allocates: never call it on the audio thread.
ZvResult KSynthScanEffects(const char* text, int32_t length, const KSynthLineFormats& formats,
                           KSynthEffectsPlan* plan);
// Reads an "<fxms>" text. 0 with the plan, 1 when the factory made nothing
// (nothing is to change), -999 when malformed. Allocates.
ZvResult KSynthScanSet(const char* text, int32_t length, const KSynthLineFormats& formats,
                       KSynthSetPlan* plan);

// A marker parameter message for a line's post unit or set: "<fxmic v=...",
// "<fxmsp v=..." and so on.
struct KSynthLineParamMessage {
  bool toSet = false;  // 's': the line's set; 'i': its post unit
  int32_t line = 0;
  int32_t id = 0;      // 131, 132 or 133
  int32_t values[4] = {0, 0, 0, 0};
  int32_t count = 0;
};
// Parses such a message: 1 with msg filled, 0 when the text is not one. No
// allocation.
int KSynthParseLineParam(const char* text, int32_t length, KSynthLineParamMessage* msg);

// "<effects" / "<fxms" followed by white space: which scanner a marker text
// belongs to (0 none, 1 effects, 2 set).
int KSynthEffectTextKind(const char* text, int32_t length);

// The drum-line marker: "CorvastrelleDrumLineAssign:<line>,<flag>". 1 with
// line and flag, 0 when the text does not carry the whole prefix.
int KSynthParseDrumLine(const char* text, int32_t length, int32_t* line, int32_t* flag);
