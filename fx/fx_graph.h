#pragma once
// Effect graphs. A matrix (QelFxM) is itself a unit: a list of unit nodes,
// some at control rate (one value per block), the rest at signal rate, wired
// by modulation links (a control node's value, scaled, feeds a numbered
// parameter of a later node) and by junctions that sum several sources
// (QelFxMJ sums blocks, QelFxMJC control values). A matrix set (QelFxMS)
// holds N copies of one matrix and gives each note to one copy, so that a
// graph holding a tone generator plays polyphonically.
//
// Graph text ("<fxm>" body; every attribute value in double quotes):
//   <fxm>
//     <unit t="c/envelope" r="c"/>
//     <unit t="amplifier" c="1#1025,1" p="1024=.5"/>
//     <unit t="j" i="0,.5;2,1."/>
//   </fxm>
// t= (or type=) the unit type, "j"/"j/c" a junction; p= (or param=) its
// parameter string; r= starting with "c" a control-rate node; c= control
// links "source#port,scale;..." from earlier control nodes; i= (junctions
// only) inputs "source,scale;..." from earlier nodes of the same rate. Nodes
// count from 1 in text order; node 0 is the graph's input. Scales are
// decimals read as 8.24 (1 means 1.0).
//
// Matrix set text: <fxms l="0" p="4"> <fxm>...</fxm> </fxms>
//
// What a text may ask is bounded: a graph makes at most QEL_FXM_MAX_UNITS
// units (the editor's drawn view has no room for more than about 200; hand-
// made chains hold a few), a unit takes at most QEL_FX_MAX_PARAMS pairs of
// its parameter string, and a set's voices together hold at most
// QEL_FXMS_MAX_UNITS units (the editor offers up to 15 voices). What lies
// past a limit is left out and counted (LeftOut*), for the reader of the
// text to name.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fx/qel_fx.h"

// The limits told above.
constexpr int32_t QEL_FXM_MAX_UNITS = 256;
constexpr int32_t QEL_FXMS_MAX_UNITS = 16 * QEL_FXM_MAX_UNITS;

constexpr const char* QEL_FX_TYPE_MATRIX = "corvastrelle/synvale/m/class";
constexpr const char* QEL_FX_TYPE_JUNCTION = "corvastrelle/synvale/m/j/class";
constexpr const char* QEL_FX_TYPE_CONTROL_JUNCTION = "corvastrelle/synvale/m/j/c/class";
constexpr const char* QEL_FX_TYPE_MATRIX_SET = "corvastrelle/synvale/m/s/class";

// Parameter and command ids of a matrix, used by the graph editors.
enum QelFxMId : int32_t {
  QEL_FXM_NODE_COUNT = 128,      // GetParam: nodes including the input node
  QEL_FXM_NODE_UNIT = 129,       // Command(node index): the unit, AddRef'd
  QEL_FXM_NODE_INFO = 130,       // Command(QelFxNodeInfo*)
  QEL_FXM_JUNCTION_INPUT = 131,  // Set/Command(QelFxNodeMessage*)
  QEL_FXM_CONTROL_INPUT = 132,   // Set/Command(QelFxNodeMessage*)
  QEL_FXM_NODE_PARAM = 133,      // Set/Command(QelFxNodeMessage*)
  QEL_FXM_NODE_TYPE = 134,       // Command(node index): the type text, borrowed
};

// The record of ids 131-133. Callers fill size with sizeof(QelFxNodeMessage);
// a smaller size is refused.
//   131 set:     index = k, word4 = scale            (k-th junction input of node)
//   131 command: index = k, out word3 = source, out word4 = scale
//   132 set:     index = k, word4 = port, word5 = scale  (k-th control input)
//   132 command: index = k, out word3 = source, out word4 = port, out word5 = scale
//   133 set:     index = parameter id, word4 = value
//   133 command: index = id, word3 = kind (1: the unit's Command(id, word5),
//                else its GetParam(id))
struct QelFxNodeMessage {
  int32_t size;
  int32_t node;
  int32_t index;
  int32_t word3;
  intptr_t word4;
  intptr_t word5;
};

// The record of command 130; size = sizeof(QelFxNodeInfo). typeName and
// paramText are new copies the caller frees with delete[] (paramText is null
// when the node has none).
struct QelFxNodeInfo {
  int32_t size;
  int32_t node;
  QelFxP* unit;  // borrowed, null without a unit
  char* typeName;
  char* paramText;
  int32_t controlRate;
  int32_t junctionInputs;
  int32_t controlInputs;
  const QelFxModTable* modTable;  // the unit's, null without a unit
};

struct QelFxMNode;

class QelFxM : public QelFxP {
 public:
  QelFxM();
  ~QelFxM() override;

  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxM"; }

  // Reads the graph text of record->body (bodyLength bytes). Fails without a
  // text or when no unit tag could be read.
  int Init(const QelFxCreateRecord* record) override;
  // As Init, and *tags receives the unit tags read, as a text that makes
  // the same graph without what else the text held: the other voices of a
  // set read that, so a text is read whole only once.
  int InitKeepingTags(const QelFxCreateRecord* record, std::string* tags);
  // Passes the format to every unit; ZV_ERR_NOMEM when the scratch block a
  // signal junction needs cannot be made.
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Runs the control stage, then the signal stage on the block. Runs on the
  // audio thread: no allocation, no blocking.
  ZvResult Process(int32_t* block, void* aux) override;
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;
  intptr_t Command(int32_t id, intptr_t argument) override;
  ZvResult SetNodeParams(int32_t node, const char* text, int32_t length) override;
  // Notes and the node messages 131-133.
  bool TakesRecord(int32_t id) const override;

  // Nodes including the input node; 0 when the text stopped early.
  int32_t NodeCount() const { return arraysBuilt_ ? static_cast<int32_t>(nodes_.size()) : 0; }
  // The graph as text, "<fxm></fxm>" when it holds no unit.
  std::string WriteText() const;
  // What the text asked past the limits: units not made, and parameter
  // pairs of the units made that were not read.
  int64_t UnitsLeftOut() const { return unitsLeftOut_; }
  int64_t ParamsLeftOut() const { return paramsLeftOut_; }

 private:
  ZvResult ReadBody(const char* text, int32_t length, std::string* tags);
  ZvResult ReadNodes(const char* text, int32_t length, std::string* tags);
  void BuildArrays();
  QelFxMNode* NodeAt(int32_t index) const;
  void ApplyPorts(QelFxMNode* node);
  ZvResult SetJunctionInput(const QelFxNodeMessage* m);
  ZvResult SetControlInput(const QelFxNodeMessage* m);
  ZvResult SendNote(int32_t id, const QelFxNoteRecord* record);
  intptr_t DescribeNode(QelFxNodeInfo* info);

  std::vector<std::unique_ptr<QelFxMNode>> nodes_;  // list order = index order
  std::vector<QelFxMNode*> controlNodes_;
  std::vector<QelFxMNode*> signalNodes_;            // input node first
  bool arraysBuilt_ = false;
  int32_t signalJunctions_ = 0;
  std::unique_ptr<int32_t[]> scratch_;
  int32_t scratchSamples_ = 0;
  // The control stage's value lives in element 0 of a whole block, so that a
  // unit marked control rate in the text that still processes audio cannot
  // write past it.
  std::unique_ptr<int32_t[]> controlBlock_;
  int32_t controlSamples_ = 0;
  int64_t unitsLeftOut_ = 0;
  int64_t paramsLeftOut_ = 0;
};

// Sums audio blocks received during one block and hands the sum on.
class QelFxMJ : public QelFxP {
 public:
  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxMJ"; }
  int Init(const QelFxCreateRecord* record) override;
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Writes the sum over the block (audio thread).
  ZvResult Process(int32_t* block, void* aux) override;
  // The first block after a Process sets the sum, later ones add to it.
  void Receive(const int32_t* data, int32_t scale) override;

 private:
  ZvAudioFormat own_{};
  std::unique_ptr<int32_t[]> sum_;
  int32_t sumSamples_ = 0;
  int32_t received_ = 0;
};

// Sums control values received during one block.
class QelFxMJC : public QelFxP {
 public:
  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxMJC"; }
  int Init(const QelFxCreateRecord* record) override;
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  ZvResult Process(int32_t* value, void* aux) override;
  intptr_t GetParam(int32_t id) override;
  void Receive(const int32_t* data, int32_t scale) override;

 private:
  int32_t sum_ = 0;
  int32_t received_ = 0;
};

// N copies of one matrix with note assignment by stamps.
class QelFxMS : public QelFxP {
 public:
  // The voice count of a set is capped here.
  static constexpr int32_t kMaxVoices = 64;

  QelFxMS();
  ~QelFxMS() override;

  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxMS"; }
  // Without a text (or an empty one) succeeds with no voices.
  int Init(const QelFxCreateRecord* record) override;
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Every voice works on its own copy of the input; the voices' outputs are
  // summed into the block. Audio thread.
  ZvResult Process(int32_t* block, void* aux) override;
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;
  intptr_t Command(int32_t id, intptr_t argument) override;
  ZvResult SetNodeParams(int32_t node, const char* text, int32_t length) override;
  // Notes and the node messages 131-133.
  bool TakesRecord(int32_t id) const override;

  int32_t VoiceCount() const { return static_cast<int32_t>(voices_.size()); }
  QelFxM* Voice(int32_t i) const {
    return i >= 0 && i < VoiceCount() ? voices_[static_cast<size_t>(i)].get() : nullptr;
  }
  // The key a voice holds (0 when none), and whether it is free.
  int32_t VoiceKey(int32_t i) const;
  bool VoiceIsFree(int32_t i) const;
  // "<fxms l=.. p=..> <fxm>...</fxm> </fxms>\n"; empty without voices.
  std::string WriteText() const;
  // Voices the text asked for that were not made: more would have held
  // more than QEL_FXMS_MAX_UNITS units in all.
  int32_t VoicesLeftOut() const { return voicesLeftOut_; }

 private:
  ZvResult ReadSet(const char* text, int32_t length);
  int64_t NextStamp() const;
  ZvResult NoteOn(const QelFxNoteRecord* record);
  ZvResult NoteOff(const QelFxNoteRecord* record);
  ZvResult ResetAll(int32_t sendId, const QelFxNoteRecord* record);

  std::vector<ZvRef<QelFxM>> voices_;
  std::vector<int64_t> startStamp_;
  std::vector<int64_t> releaseStamp_;
  std::vector<int32_t> key_;
  int32_t lValue_ = 0;
  int32_t voicesLeftOut_ = 0;
  std::unique_ptr<int32_t[]> input_;    // the block as it came in
  std::unique_ptr<int32_t[]> scratch_;  // one voice's output
  int32_t bufferSamples_ = 0;
};
