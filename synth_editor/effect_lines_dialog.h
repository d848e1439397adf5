#pragma once
// The effect screens of a synth piece: the effect lines (QelAppSynvaleDialog_Effects,
// one global graph and one graph for each of the 16 lines, with use and mute
// boxes) and the module sets (QelAppSynvaleDialog_Fxms, one graph and a
// polyphony per line). Both edit their texts of the piece through the
// effect-graph editor and send every change to the piece's renderer at once:
// the effect lines through controls 16 (the whole text, or one unit's
// parameters), 28 and 29 (a link's scale) and 32 (mute); the module sets one
// line at a time through 17, and 30 and 31.
//
// A text the readers refuse (a line outside 0..15, an element without its
// end, an "<fxm>" without "</fxm>") changes no line, sends nothing and
// leaves the lists as they were. Refilling the line list unmutes in the
// renderer every line whose box was muted, so the sound follows the boxes.
// The effect lines unmute all 16 lines when they go.
//
// Threads: everything runs on the component thread. When the graph editor
// ends, a 10 ms one-shot timer only posts a message; the editor is taken
// back (its text kept, the editor closed) when the message arrives, outside
// the editor's own handler. A message for a screen already gone is dropped.

#include <cstdint>
#include <string>

#include "synth_editor/effect_texts.h"
#include "synth_editor/synvale_dialog.h"

class QelAppSynvaleDialog_Fxm;
class ZvGadget_List;
class ZvTimer;

constexpr const char* QEL_EFFECTS_DIALOG_XML = "corvastrelle/synvale/effects/gui.xml";
constexpr const char* QEL_FXMS_DIALOG_XML = "corvastrelle/synvale/fxms/gui.xml";

// What the two screens share: the host record, the opener's callbacks, the
// graph editor they open and take back.
class QelSynvaleGraphLines : public QelAppSynvaleDialog {
 public:
  QelSynvaleGraphLines();
  ~QelSynvaleGraphLines() override;

  // 32046 OK; 32045 and 32047 cancel; the rest as any dialog.
  int HandleEvent(ZvKeyEvent* event) override;
  void SetSoftKeys() override;
  void HandleMessage(ZvMessage* message) override;
  int32_t OnEngineFormat(const ZvAudioFormat* format) override;

  void Ok();
  virtual void Cancel() = 0;
  // Keeps the open graph editor's text (when it gives one) and closes it.
  void TakeGraphBack();

  QelAppSynvaleDialog_Fxm* GraphEditor() const { return editor_; }
  QelSynvaleHostRecord* Host() const { return host_; }
  bool IsCancelled() const { return cancelled_; }
  const std::string& InitialText() const { return initial_; }

 protected:
  // Common start of Build: keeps the host record and the callbacks, makes
  // the timer and loads the description with actions. 1, or 0.
  int Start(ZvWidget* owner, QelSynvaleHostRecord* host, const QelFxDialogCallbacks* callbacks,
            const char* description, const ZvDialogAction* actions);
  // Common start of every destructor (the subclass is still whole).
  void Finish();
  // Opens the graph editor on text for the edited slot (the screen's own
  // numbering); true when it opened.
  bool OpenGraph(int32_t slot, const std::string& text, uint32_t flags);
  // The edited slot takes the graph text.
  virtual void StoreGraph(const char* text, size_t length) = 0;
  // The graph editor's live changes, the edited slot being editedSlot_.
  virtual void OnGraphText(const char* text, size_t length) = 0;
  virtual void OnUnitParams(int32_t unit, const char* params) = 0;
  virtual void OnLink(bool input, const QelFxNodeMessage* link) = 0;
  // The open editor's current text into the edited slot.
  void TakeEditorText();
  QelMom* Renderer() const { return host_ ? host_->renderer : nullptr; }
  // The clipboard's text ("" when there is none).
  static std::string ClipboardText();
  // A new[] copy of text (null when memory runs out).
  static char* Copy(const std::string& text);

  QelSynvaleDialogContext context_;
  QelSynvaleHostRecord* host_ = nullptr;
  ZvWidget* owner_ = nullptr;
  QelFxDialogCallbacks callbacks_;
  QelAppSynvaleDialog_Fxm* editor_ = nullptr;
  int32_t editedSlot_ = -1;
  std::string initial_;
  bool cancelled_ = false;
  bool built_ = false;
  bool finished_ = false;

 private:
  static int OnTimer(void* self, void* unused);
  static void OnGraphDone(void* context, ZvDialog* editor, intptr_t user);
  static void OnGraphTextThunk(void* host, ZvDialog* editor, const char* text, int32_t length);
  static void OnUnitParamsThunk(void* host, ZvDialog* editor, int32_t unit, const char* params);
  static void OnControllerThunk(void* host, ZvDialog* editor, const QelFxNodeMessage* link);
  static void OnInputThunk(void* host, ZvDialog* editor, const QelFxNodeMessage* link);
  static void OnFileUsed(void* host, ZvDialog* editor, const char* path);
  // The screen whose graph editor is calling, or null for a stale editor.
  static QelSynvaleGraphLines* Of(void* context, ZvDialog* editor);

  ZvTimer* timer_ = nullptr;
  ZvDialog* takeBackFor_ = nullptr;  // the editor whose take-back is pending
};

class QelAppSynvaleDialog_Effects : public QelSynvaleGraphLines {
 public:
  QelAppSynvaleDialog_Effects();
  // Takes the graph editor back and unmutes every line.
  ~QelAppSynvaleDialog_Effects() override;
  const char* GetClassName() const override { return "QelAppSynvaleDialog_Effects"; }

  int Build(ZvWidget* owner, QelSynvaleHostRecord* host,
            const QelFxDialogCallbacks* callbacks) override;
  // After cancel the initial text (null when there was none); else the
  // effects text of all slots, the open graph editor's graph included.
  char* GetXml() override;

  void Cancel() override;
  // The "<effects" text to the renderer (control 16) and the apply callback.
  void Apply();
  void RefreshAll();
  void SelectLine();
  // Opens the graph editor on slot 0 (the global graph) or line L's slot.
  void EditGraph(int32_t slot);
  void ImportFromClipboard();
  void ExportToClipboard();
  void ClearAll();
  void SetMute(bool muted);
  void SetLineUsed(bool used);
  void SetGlobalUsed(bool used);

  const QelSynvaleEffects& Slots() const { return slots_; }
  int32_t SelectedLine() const { return line_; }
  bool IsMuted(int32_t line) const { return line >= 0 && line < 16 && mutes_[line]; }
  ZvGadget_List* LineList() const { return lineList_; }

 protected:
  void StoreGraph(const char* text, size_t length) override;
  void OnGraphText(const char* text, size_t length) override;
  void OnUnitParams(int32_t unit, const char* params) override;
  void OnLink(bool input, const QelFxNodeMessage* link) override;

 private:
  static int32_t OnAction(ZvGadget* gadget, void* context, int32_t code);
  void OnGadget(ZvGadget* gadget, int32_t code);
  void FillLines();
  void SetRow(int32_t line, bool inUse);
  void LineFromRow();

  QelSynvaleEffects slots_;
  bool mutes_[16] = {};
  int32_t line_ = 0;
  ZvGadget_List* lineList_ = nullptr;
  ZvGadget* globalUse_ = nullptr;
  ZvGadget* lineUse_ = nullptr;
  ZvGadget* lineMute_ = nullptr;
};

class QelAppSynvaleDialog_Fxms : public QelSynvaleGraphLines {
 public:
  QelAppSynvaleDialog_Fxms();
  ~QelAppSynvaleDialog_Fxms() override;
  const char* GetClassName() const override { return "QelAppSynvaleDialog_Fxms"; }

  int Build(ZvWidget* owner, QelSynvaleHostRecord* host,
            const QelFxDialogCallbacks* callbacks) override;
  // After cancel the initial text (null when there was none); else the
  // module-set text, the open graph editor's graph included.
  char* GetXml() override;

  void Cancel() override;
  // One line's set to the renderer (control 17), and every line's.
  void SendLine(int32_t line);
  void SendAll();
  void EditGraph();
  void ImportFromClipboard();
  void ExportToClipboard();
  // The polyphony row chosen for the selected line.
  void ChoosePoly(int32_t poly);
  void SelectLine();

  const QelSynvaleFxms& Sets() const { return sets_; }
  int32_t SelectedLine() const { return line_; }
  ZvGadget_List* LineList() const { return lineList_; }
  ZvGadget_List* PolyList() const { return polyList_; }

 protected:
  void StoreGraph(const char* text, size_t length) override;
  void OnGraphText(const char* text, size_t length) override;
  void OnUnitParams(int32_t unit, const char* params) override;
  void OnLink(bool input, const QelFxNodeMessage* link) override;

 private:
  static int32_t OnAction(ZvGadget* gadget, void* context, int32_t code);
  void OnGadget(ZvGadget* gadget, int32_t code);
  void FillLines();
  std::string RowText(int32_t line) const;

  QelSynvaleFxms sets_;
  int32_t line_ = 0;
  ZvGadget_List* lineList_ = nullptr;
  ZvGadget_List* polyList_ = nullptr;
};
