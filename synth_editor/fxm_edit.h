#pragma once
// The model behind the effect-graph editor, without its screen: the graph's
// units as rows with their input and controller links (read from a graph
// unit, QelFxM), the "<fxm>" text they make, the structural edits with their
// renumbering, the list of unit types the editor offers with their display
// names and order, and the mapping of the scale sliders.
//
//   <fxm>
//     <unit t="reverb" p="1=0.5;"/>  <unit t="c/lfo" r="c"/>  <unit t="j" i="0,1.;1,.5"/></fxm>
//
// Rows are numbered from 1 in order; source 0 of an input is the graph's own
// input. Controller links feed a control-rate row's value, scaled, to a
// modulation input of a later row; inputs of junctions ("j" signal, "j/c"
// control rate) sum earlier rows of their own rate.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "fx/fx_graph.h"
#include "fx/qel_fx.h"

// One input or controller link of a row.
struct QelFxmEditLink {
  int32_t size = 0;    // 20 input, 24 controller as read; 0 made in the editor
  int32_t unit = 0;    // the row's number as read; 0 made in the editor
  int32_t index = 0;   // the link's index as read
  int32_t source = 0;  // row number (0: the graph input, for inputs)
  int32_t target = 0;  // the modulation input id (controllers)
  int32_t scale = 0x1000000;  // 8.24
};

// One unit of the graph.
struct QelFxmEditUnit {
  int32_t number = 0;  // 1-based position as read; 0 for a row added here
  std::string type;
  bool hasParams = false;
  std::string params;
  int32_t controlRate = 0;  // 1 control rate, 0 signal rate
  int32_t inputsRead = 0;
  int32_t controllersRead = 0;
  std::vector<QelFxmEditLink> inputs;
  std::vector<QelFxmEditLink> controllers;
};

// A type the editor offers.
struct QelFxmUnitType {
  std::string type;
  int32_t controlRate = 0;
  intptr_t param7 = 0;  // the prototype's answer to query 7 (kept, not read)
  int32_t junction = 0;
  ZvRef<QelFxP> prototype;               // alive for its modulation table
  const QelFxModTable* modTable = nullptr;  // the prototype's, or null
  std::string displayName;
};

// Flags of the type list.
constexpr uint32_t QEL_FXM_NO_TONE_GENERATORS = 1;  // offer no "tg/" types

// The unit types of the editor in the order added, with their display
// names; the list gadget shows them in Order().
class QelFxmTypeList {
 public:
  // Adds the editor's types through the filter, then "j" and "j/c".
  // creationContext goes to the unit factory with every prototype.
  void Offer(uint32_t flags, uintptr_t creationContext);
  // Adds one type without the filter (a type met in a loaded graph); the
  // entry, or the one already there (types compare ignoring case).
  const QelFxmUnitType* Add(const std::string& type);
  const QelFxmUnitType* Find(const std::string& type) const;
  // Whether the filter lets a type in (empty, excluded and known types do
  // not pass).
  bool Passes(const std::string& type, uint32_t flags) const;
  // Indices into Types() in list order: signal units by display name,
  // "Junction", the control units by display name, "Ctrl-Junction".
  std::vector<size_t> Order() const;
  // a before b in the list.
  static bool Before(const QelFxmUnitType& a, const QelFxmUnitType& b);

  const std::vector<QelFxmUnitType>& Types() const { return types_; }

 private:
  void Describe(QelFxmUnitType* t) const;

  std::vector<QelFxmUnitType> types_;
  uintptr_t creationContext_ = 0;
};

// The edit codes of ApplyEdit.
enum QelFxmEdit : int32_t {
  QEL_FXM_EDIT_ADD_AFTER = 1,
  QEL_FXM_EDIT_DELETE = 2,
  QEL_FXM_EDIT_ADD_INPUT = 5,
  QEL_FXM_EDIT_REMOVE_INPUT = 6,
  QEL_FXM_EDIT_LINK_CHANGED = 7,
  QEL_FXM_EDIT_ADD_CONTROLLER = 8,
  QEL_FXM_EDIT_REMOVE_CONTROLLER = 9,
  QEL_FXM_EDIT_ADD_BEFORE = 10,
};

class QelFxmGraph {
 public:
  // Replaces the rows with those of a graph unit (node count, then each
  // node's description, inputs and controllers). Types not yet in the type
  // list are added to it. ZV_ERR_ARG when the unit is no graph, -998.
  ZvResult ReadFromUnit(QelFxP* graph, QelFxmTypeList* types);
  // Makes a graph unit of the text through the unit factory and reads it;
  // ZV_ERR_ARG (rows unchanged) when no graph unit takes the text.
  ZvResult ReadText(const char* text, size_t length, uintptr_t creationContext,
                    QelFxmTypeList* types);

  // The "<fxm>" text of the rows, on one line after "<fxm>\n".
  std::string WriteFxm() const;

  // An edit on the selected row (add after or before with type; delete; add
  // or remove an input or controller at index; 7 a link changed in place).
  // 1 when the graph changed, 0 when the edit did nothing (an input to a
  // unit that is no junction, no suitable source, nothing selected), -999
  // for an unknown code or a bad index. Added units take their rate from the
  // type list.
  int32_t ApplyEdit(int32_t code, int32_t index, const char* type, const QelFxmTypeList& types);

  // The sources the panels offer for the selected row: for inputs "0" (the
  // graph input, signal-rate rows only) and the earlier rows of the same
  // rate; for controllers the earlier control-rate rows.
  std::vector<int32_t> InputSources(int32_t row) const;
  std::vector<int32_t> ControllerSources(int32_t row) const;

  // The record of a live scale change of a link of a row, as the running
  // graph knows it (node = the row's number now, index = the link's place):
  // what controls 28-31 carry.
  QelFxNodeMessage InputMessage(int32_t row, int32_t input) const;
  QelFxNodeMessage ControllerMessage(int32_t row, int32_t controller) const;

  std::vector<QelFxmEditUnit> rows;
  int32_t selected = -1;            // row index, -1 none
  int32_t selectedInput = -1;       // in the selected row
  int32_t selectedController = -1;  // in the selected row

 private:
  void Renumber(int32_t from, int32_t delta);
};

// Scale sliders span 0..4000: -2.000 .. +2.000 in steps of 0.001.
constexpr int32_t QEL_FXM_SCALE_SLIDER_MAX = 4000;
int32_t QelFxm_SliderToScale(int32_t slider);
int32_t QelFxm_ScaleToSlider(int32_t scale);
// The label of a scale: "%0.3f" of scale / 2^24.
std::string QelFxm_ScaleLabel(int32_t scale);
// The text of a scale in the graph text ("1.", ".5", "-2.").
std::string QelFxm_ScaleText(int32_t scale);
