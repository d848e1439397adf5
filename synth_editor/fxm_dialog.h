#pragma once
// QelAppSynvaleDialog_Fxm: the effect-graph editor. It edits one "<fxm>"
// graph over the model of fxm_edit.h: a list of the graph's units, the
// types it offers, the selected unit's input or controller links with their
// scale sliders, a drawn view of the units as boxes (signal units on the
// upper line, control units below), each unit's own editor, the clipboard
// and ".fxm" files. Every change reaches the opener at once through the
// setup's host callbacks: a structural edit sends the whole text, a unit
// editor's change the unit's parameters, a scale slider the one link.
//
// Opened with ";2048=1;" in a text that holds a filter, the editor opens the
// filter's editor at once and stays hidden itself (GetResult 0); the filter
// editor's OK or close then ends the graph editor with OK. It shows itself
// when no unit editor can be opened.
//
// Threads: everything runs on the component thread. Its 10 ms one-shot
// timer only posts a message to the editor; the redraw, opening a pending
// unit editor and closing a finished one run when the message arrives, so
// a unit editor is never closed inside its own handler. A message for an
// editor already gone is dropped by the host.

#include <cstdint>
#include <string>
#include <vector>

#include "app/qel_fxm_editor_setup.h"
#include "synth_editor/fxm_edit.h"
#include "synth_editor/synvale_dialog.h"

class ZvFont;
class ZvGadget_List;
class ZvGadget_Slider_Base;
class ZvGadget_Text;
class ZvMouseEvent;
class ZvTimer;
struct ZvListPaintRecord;

// The editor's description.
constexpr const char* QEL_FXM_DIALOG_XML = "corvastrelle/synvale/fxm/gui.xml";

// The drawn view's layout: W x H, n rows, the font's height.
struct QelFxmViewBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
};
// Box i of n rows (control-rate rows below); empty when there are none.
std::vector<QelFxmViewBox> QelFxm_ViewLayout(int32_t width, int32_t height, int32_t fontHeight,
                                             const std::vector<int32_t>& controlRate);

// A box's label in width pixels: "N - name" when it fits, else the name
// (the boxes stand in their order), shortened with an ellipsis when even
// that is too wide.
std::string QelFxm_BoxLabel(ZvFont* font, int32_t number, const std::string& name, int32_t width);

class QelAppSynvaleDialog_Fxm : public QelAppSynvaleDialog, public QelFxmEditorView {
 public:
  QelAppSynvaleDialog_Fxm();
  // Leaves the dialog stack, stops the timer, closes an open unit editor and
  // (when a unit editor's close was to end the graph editor) calls the OK
  // callback.
  ~QelAppSynvaleDialog_Fxm() override;
  const char* GetClassName() const override { return "QelAppSynvaleDialog_Fxm"; }

  // 32046 OK; 32045 and 32047 cancel; the rest as any dialog.
  int HandleEvent(ZvKeyEvent* event) override;
  void SetSoftKeys() override;
  void HandleMessage(ZvMessage* message) override;
  // Placed hidden while only an automatically opened unit editor is meant to
  // be seen.
  int CanShow() override { return shown_; }

  char* GetXml() override;
  int32_t OnEngineFormat(const ZvAudioFormat* format) override;
  int32_t GetResult() override { return shown_; }
  void DetachOpener() override;

  // Builds the editor over the owner's host from the setup (size 148);
  // 1, or 0 when the timer or the description cannot be made.
  using QelAppSynvaleDialog::Build;
  int Build(ZvWidget* owner, const QelFxmEditorSetup* setup);

  // The user's actions, as the gadgets call them.
  void Ok();
  void Cancel();
  // An edit of fxm_edit.h on the selected row (the type for adds), sent to
  // the host when notify is set. The model's answer.
  int32_t ApplyEdit(int32_t code, int32_t index, const char* type, bool notify);
  // A graph text replacing the rows (clipboard, file): ZV_ERR_ARG (nothing
  // changes) when no graph unit takes it.
  ZvResult ImportText(const char* text, size_t length);
  void ExportToClipboard();
  void ImportFromClipboard();
  void SaveFile();
  void OpenFile();
  // Selects row index (-1 none) as the unit list does.
  void SelectRow(int32_t index);
  void OpenUnitEditor();
  // Hides and releases the open unit editor; honours the OK-when-closed flag.
  void CloseUnitEditor();
  // A scale slider moved to position (0..4000).
  void SetInputScale(int32_t position);
  void SetControllerScale(int32_t position);
  // A source or target chosen in the link lists.
  void ChooseInputSource(const char* row);
  void ChooseControllerSource(const char* row);
  void ChooseControllerTarget(const char* row);
  // The view's pen press at (x, y) of the view; 1 when it hit a box.
  int PressView(int32_t x, int32_t y);
  // The "<fxm>" text of the rows.
  std::string WriteFxm() const { return graph_.WriteFxm(); }

  const QelFxmGraph& Graph() const { return graph_; }
  const QelFxmTypeList& Types() const { return types_; }
  const QelFxmEditorSetup& Setup() const { return setup_; }
  ZvDialog* GetUnitEditor() const { return unitEditor_; }
  const std::string& InitialText() const { return initial_; }
  bool IsCancelled() const { return cancelled_; }
  int32_t ViewFontHeight() const { return fontHeight_; }
  ZvGadget_Text* View() const { return view_; }

 private:
  struct ViewRow {
    std::string name;  // the display name, labelled with its number

    int32_t controlRate = 0;
  };

  static int32_t OnAction(ZvGadget* gadget, void* context, int32_t code);
  void OnGadget(ZvGadget* gadget, int32_t code);
  static int OnTimer(void* self, void* unused);
  static void PaintView(ZvGraphicsContext* gc, ZvGadget* gadget, void* context);
  static int OnViewPress(ZvMouseEvent* event, ZvGadget* gadget, void* context);
  static const char* TypeRowText(ZvListPaintRecord* record);
  static const char* ParamRowText(ZvListPaintRecord* record);
  static int CompareTypes(void* context, const char* a, const char* b);
  static void OnUnitEditorDone(void* context, ZvDialog* editor, intptr_t user);
  static void OnUnitParams(void* context, ZvDialog* editor, intptr_t user, const char* params);

  void FindGadgets();
  void MakeViewFont();
  void FillTypeList();
  // Types the rows brought that the type list gadget lacks.
  void AddNewTypes();
  // load: the first unit (or the filter of a ";2048=1;" text) is selected.
  void RefreshUnitList(bool load);
  void RefreshPanels();
  void ShowLink();
  void SetPanelVisibility(bool junction);
  // The view's rows, swapped in under the paint lock.
  void RefreshView();
  void Redraw();
  void StartTimer();
  void SendText();
  void SendLink(bool input);
  const char* SelectedType();
  void SyncLinkSelection();
  std::string FileFolder();
  bool Hosted() const { return setup_.host != nullptr; }

  QelFxmEditorSetup setup_;
  QelFxmTypeList types_;
  QelFxmGraph graph_;
  std::string initial_;
  bool hasInitial_ = false;
  bool cancelled_ = false;
  int32_t shown_ = 1;
  bool okWhenClosed_ = false;
  bool openPending_ = false;
  ZvDialog* closeRequest_ = nullptr;  // the unit editor whose close is pending
  ZvDialog* unitEditor_ = nullptr;
  std::string unitParams_;  // the string the open unit editor was given
  ZvTimer* timer_ = nullptr;
  ZvFont* font_ = nullptr;
  int32_t fontHeight_ = 13;
  ZvColour selectedColour_ = 0xFF0000;
  ZvColour colour16_ = 0xFFFFFF;
  bool built_ = false;
  bool detached_ = false;

  ZvGadget_List* unitList_ = nullptr;
  ZvGadget_List* typeList_ = nullptr;
  ZvGadget* rateBox_ = nullptr;
  ZvGadget_List* controllerList_ = nullptr;
  ZvGadget_List* controllerUnitList_ = nullptr;
  ZvGadget_List* controllerParamList_ = nullptr;
  ZvGadget_Slider_Base* controllerSlider_ = nullptr;
  ZvGadget* controllerScaleLabel_ = nullptr;
  ZvGadget* controllerParamLabel_ = nullptr;
  ZvGadget* controllersFrame_ = nullptr;
  ZvGadget* controllerAdd_ = nullptr;
  ZvGadget* controllerDelete_ = nullptr;
  ZvGadget_List* inputList_ = nullptr;
  ZvGadget_List* inputUnitList_ = nullptr;
  ZvGadget_Slider_Base* inputSlider_ = nullptr;
  ZvGadget* inputScaleLabel_ = nullptr;
  ZvGadget* inputsFrame_ = nullptr;
  ZvGadget* inputAdd_ = nullptr;
  ZvGadget* inputDelete_ = nullptr;
  ZvGadget_Text* view_ = nullptr;

  // Read by the paint on the UI thread: replaced under the host's paint lock.
  std::vector<ViewRow> viewRows_;
  int32_t viewSelected_ = -1;
};
