/*
 * Implements two dialogs that edit effect graphs as text, one for global and per-line effects and
 * one for module sets, on a shared base that keeps one graph editor open at a time. Build loads
 * the initial text into a slot store, sends it to the renderer and fills the gadgets. OpenGraph
 * hands a slot's text to the editor, whose callbacks pass through Of to the subclass, which stores
 * the change and forwards it. TakeGraphBack closes the editor and returns its text to editedSlot_,
 * so it has to run before that slot is cleared or the store is replaced.
 */
#include "synth_editor/effect_lines_dialog.h"

#include <cstring>
#include <new>

#include "app/qel_fxm_editor_setup.h"
#include "foundation/zv_clipboard.h"
#include "foundation/zv_timer.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_host_surface.h"
#include "sound/qel_mom.h"
#include "sound/qel_mom_rsoft.h"
#include "synth_editor/fxm_dialog.h"
#include "synth_editor/unit_editors/qel_fx_dialog.h"

namespace {

// The timer's message: take the finished graph editor back.
constexpr int32_t kTakeBackMessage = 0x46584C01;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the number a list row starts with: "12 (in use)" gives 12, while a null text or one
// without a leading digit gives -1. The 64-bit sum and the stop at INT32_MAX keep a long run of
// digits from overflowing; the result is clamped instead.
int32_t LeadingNumber(const char* text) {
  if (!text || !IsDigit(*text)) return -1;
  int64_t n = 0;
  for (const char* p = text; IsDigit(*p) && n < INT32_MAX; ++p) n = n * 10 + (*p - '0');
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

const ZvDialogAction* MakeActions(const char* const* names, size_t count, ZvGadgetAction action,
                                  ZvDialogAction* table) {
  for (size_t i = 0; i < count; ++i) table[i] = ZvDialogAction{names[i], action};
  table[count] = ZvDialogAction{nullptr, nullptr};
  return table;
}

// Whether a text holds the opening of an element (ASCII case ignored).
bool Holds(const std::string& text, const char* pattern) {
  return QelSynvaleEffects_Find(text.data(), text.data() + text.size(), pattern) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// QelSynvaleGraphLines

QelSynvaleGraphLines::QelSynvaleGraphLines() { context_.dialog = this; }

QelSynvaleGraphLines::~QelSynvaleGraphLines() {
  // The subclasses' destructors ran Finish; this only covers a screen whose
  // Build never started.
  if (timer_) timer_->Release();
  timer_ = nullptr;
}

// Works once per dialog: a second call fails because timer_ is already set. A callback record of
// another size is refused before anything is stored, and 1 is returned only when the description
// has loaded.
int QelSynvaleGraphLines::Start(ZvWidget* owner, QelSynvaleHostRecord* host,
                                const QelFxDialogCallbacks* callbacks, const char* description,
                                const ZvDialogAction* actions) {
  if (!owner || !host || timer_) return 0;
  if (callbacks && callbacks->size != QEL_FX_DIALOG_CALLBACKS_SIZE) return 0;
  host_ = host;
  owner_ = owner;
  context_.host = host;
  if (callbacks) callbacks_ = *callbacks;
  ZvTimerParams timer{ZV_TIMER_PARAMS_SIZE, OnTimer, 10, this, nullptr};
  timer_ = ZvTimer_Msmobile::Create(&timer);
  if (!timer_) return 0;
  ZvDialogParams params;
  params.path = description;
  params.actions = actions;
  params.context = this;
  return LoadGuiXml(owner, &params) ? 1 : 0;
}

// Has to run from the subclass destructor: TakeGraphBack hands the text to the subclass's
// StoreGraph, and by the time the base destructor runs, the subclass and its slot store are gone.
// The timer goes first so that no firing posts a message for a dialog being torn down. The flag
// turns a second call into a no-op.
void QelSynvaleGraphLines::Finish() {
  if (finished_) return;
  finished_ = true;
  if (timer_) timer_->Release();  // waits for a running firing
  timer_ = nullptr;
  TakeGraphBack();
}

void QelSynvaleGraphLines::SetSoftKeys() { ZvSetOkCancelSoftKeys(this); }

int QelSynvaleGraphLines::HandleEvent(ZvKeyEvent* event) {
  switch (ZvOkCancelKey(event)) {
    case 1:
      Ok();
      return 1;
    case -1:
      Cancel();
      return 1;
    default:
      return QelAppSynvaleDialog::HandleEvent(event);
  }
}

void QelSynvaleGraphLines::Ok() {
  if (callbacks_.onOk) callbacks_.onOk(callbacks_.context, this, callbacks_.user);
}

int32_t QelSynvaleGraphLines::OnEngineFormat(const ZvAudioFormat* format) {
  if (editor_) editor_->OnEngineFormat(format);
  return 0;
}

bool QelSynvaleGraphLines::OpenGraph(int32_t slot, uint32_t flags) {
  if (!host_) return false;
  // An editor still open on the slot leaves its text there first.
  TakeGraphBack();
  // Read after TakeGraphBack, so reopening the same slot starts from the text just stored. The
  // setup below points into this string, which therefore must not change while the setup is in
  // use.
  host_->handover = SlotText(slot);
  QelFxmEditorSetup s;
  s.messageOwner = host_->owner;
  s.text = host_->handover.c_str();
  s.textLength = static_cast<int32_t>(host_->handover.size());
  s.format = host_->engineFormat;
  s.four = 4;
  s.creationContext = reinterpret_cast<uintptr_t>(host_->context);
  s.context = &context_;
  s.user = 0;
  // Both ways of ending lead to the same handler, so the graph's text is kept whether the editor
  // reports OK or close.
  s.onOk = OnGraphDone;
  s.onClose = OnGraphDone;
  s.host = &context_;
  s.onUnitParams = OnUnitParamsThunk;
  s.onGraphText = OnGraphTextThunk;
  s.openUnitEditor = QelSynvaleOpenUnitEditor;
  s.onControllerChanged = OnControllerThunk;
  s.onInputChanged = OnInputThunk;
  s.fileLocation = QelSynvaleGetFolder;
  s.fileUsed = OnFileUsed;
  s.openStream = nullptr;
  s.flags = flags;
  // Set only after the previous editor was taken back, because StoreGraph writes to whatever slot
  // this names.
  editedSlot_ = slot;
  ZvPtrResult<QelAppSynvaleDialog> r =
      QelAppSynvaleDialog::CreateFxmDialog(host_->owner ? host_->owner : owner_, &s);
  editor_ = r ? static_cast<QelAppSynvaleDialog_Fxm*>(r.ptr) : nullptr;
  return editor_ != nullptr;
}

// Stores the editor's text, then closes the editor; without an open one it does nothing. Clearing
// takeBackFor_ makes a take-back message still in the queue find no work.
void QelSynvaleGraphLines::TakeGraphBack() {
  QelAppSynvaleDialog_Fxm* e = editor_;
  if (!e) return;
  takeBackFor_ = nullptr;
  if (char* text = e->GetXml()) {
    StoreGraph(text, std::strlen(text));
    delete[] text;
  }
  // Cleared before the closing calls, so that Of rejects whatever the editor might still report
  // and a nested call returns at once.
  editor_ = nullptr;
  // Until its close arrives the editor calls nothing of ours.
  e->DetachOpener();
  QelSynvale_CloseDialog(e);
}

// Copies the open editor's text into the store but leaves the editor open, so the text can be
// written or exported without ending the user's edit.
void QelSynvaleGraphLines::TakeEditorText() {
  if (!editor_) return;
  if (char* text = editor_->GetXml()) {
    StoreGraph(text, std::strlen(text));
    delete[] text;
  }
}

int QelSynvaleGraphLines::OnTimer(void* self, void*) {
  // On the timer thread: only a message to the component thread.
  auto* d = static_cast<QelSynvaleGraphLines*>(self);
  if (ZvHostSurface* host = d->GetHost()) host->PostMessage(kTakeBackMessage, d, nullptr);
  return 0;
}

// The take-back message uses up takeBackFor_. The comparison with editor_ drops a message that
// outlived its editor, for example when another line was chosen and a new graph opened in between.
void QelSynvaleGraphLines::HandleMessage(ZvMessage* message) {
  if (!message || message->code != kTakeBackMessage) {
    QelAppSynvaleDialog::HandleMessage(message);
    return;
  }
  ZvDialog* pending = takeBackFor_;
  takeBackFor_ = nullptr;
  if (pending && pending == editor_) TakeGraphBack();
}

// Turns the context given to the editor back into its dialog, and yields null unless the caller is
// the editor now open. A late call from an earlier editor thus cannot write into the slot of its
// successor.
QelSynvaleGraphLines* QelSynvaleGraphLines::Of(void* context, ZvDialog* editor) {
  auto* c = static_cast<QelSynvaleDialogContext*>(context);
  auto* d = c ? static_cast<QelSynvaleGraphLines*>(c->dialog) : nullptr;
  if (!d || !editor || editor != d->editor_) return nullptr;
  return d;
}

void QelSynvaleGraphLines::OnGraphDone(void* context, ZvDialog* editor, intptr_t) {
  QelSynvaleGraphLines* d = Of(context, editor);
  if (!d) return;
  // The editor goes outside its own handler.
  d->takeBackFor_ = editor;
  // Stopping first begins the wait afresh if the editor reports twice. When there is no timer, or
  // it does not start, the message is posted directly instead.
  if (d->timer_) {
    d->timer_->Stop();
    if (d->timer_->Start()) return;
  }
  if (ZvHostSurface* host = d->GetHost()) host->PostMessage(kTakeBackMessage, d, nullptr);
}

void QelSynvaleGraphLines::OnGraphTextThunk(void* host, ZvDialog* editor, const char* text,
                                           int32_t length) {
  if (QelSynvaleGraphLines* d = Of(host, editor))
    d->OnGraphText(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
}

void QelSynvaleGraphLines::OnUnitParamsThunk(void* host, ZvDialog* editor, int32_t unit,
                                            const char* params) {
  if (QelSynvaleGraphLines* d = Of(host, editor))
    if (params) d->OnUnitParams(unit, params);
}

void QelSynvaleGraphLines::OnControllerThunk(void* host, ZvDialog* editor,
                                            const QelFxNodeMessage* link) {
  if (QelSynvaleGraphLines* d = Of(host, editor))
    if (link) d->OnLink(false, link);
}

void QelSynvaleGraphLines::OnInputThunk(void* host, ZvDialog* editor,
                                       const QelFxNodeMessage* link) {
  if (QelSynvaleGraphLines* d = Of(host, editor))
    if (link) d->OnLink(true, link);
}

void QelSynvaleGraphLines::OnFileUsed(void* host, ZvDialog* editor, const char* path) {
  QelSynvaleGraphLines* d = Of(host, editor);
  if (d && d->host_ && path) d->host_->currentPath = path;
}

std::string QelSynvaleGraphLines::ClipboardText() {
  int32_t length = 0;
  char* text = ZvClipboard_GetText(&length);
  if (!text) return std::string();
  std::string out(text, length > 0 ? static_cast<size_t>(length) : 0);
  delete[] text;
  return out;
}

// The copy includes the closing NUL and belongs to the caller, who releases it with delete[]; it
// is null when memory runs out.
char* QelSynvaleGraphLines::Copy(const std::string& text) {
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// ---------------------------------------------------------------------------
// QelAppSynvaleDialog_Effects

QelAppSynvaleDialog_Effects::QelAppSynvaleDialog_Effects() = default;

// Finish comes first, while the slot store still exists. Then all 16 lines are unmuted, since a
// mute set here is held by the renderer and would outlast the dialog. A dialog whose Build did not
// complete skips this.
QelAppSynvaleDialog_Effects::~QelAppSynvaleDialog_Effects() {
  Finish();
  if (!built_) return;
  if (QelMom* r = Renderer()) {
    for (int32_t line = 0; line < 16; ++line)
      r->Control(QELMOM_CONTROL_MUTE, QelSynvale_MuteValue(line, false));
  }
}

int QelAppSynvaleDialog_Effects::Build(ZvWidget* owner, QelSynvaleHostRecord* host,
                                       const QelFxDialogCallbacks* callbacks) {
  static const char* const kNames[] = {
      "okbutton",        "cancelbutton",     "linelist",     "globaluseeffectcheckbox",
      "lineuseeffectcheckbox", "linemutecheckbox", "globaleditbutton", "lineeditbutton",
      "importbutton",    "exportbutton",     "clearallbutton"};
  ZvDialogAction actions[sizeof kNames / sizeof kNames[0] + 1];
  MakeActions(kNames, sizeof kNames / sizeof kNames[0], OnAction, actions);
  if (!Start(owner, host, callbacks, QEL_EFFECTS_DIALOG_XML, actions)) return 0;
  lineList_ = dynamic_cast<ZvGadget_List*>(FindGadget("linelist"));
  // Its cursor row is marked whether or not it has the focus: the frame
  // tells, as the graph editor's lists do.
  if (lineList_) lineList_->SetFocusFrame(1);
  globalUse_ = FindGadget("globaluseeffectcheckbox");
  lineUse_ = FindGadget("lineuseeffectcheckbox");
  lineMute_ = FindGadget("linemutecheckbox");
  slots_.creationContext = reinterpret_cast<uintptr_t>(host->context);
  slots_.ClearAll();
  initial_ = host->piece.effectLines;
  // A text that cannot be read is not sent to the renderer, but the gadgets are filled all the
  // same.
  if (slots_.ReadEffects(initial_.data(), initial_.size()) == ZV_OK) Apply();
  RefreshAll();
  JoinDialogStack();
  SetSoftKeys();
  built_ = true;
  return 1;
}

// After Cancel the result is the initial text, or null if that was empty. Otherwise an open
// editor's text is stored first, so the result includes edits whose graph has not been closed yet.
char* QelAppSynvaleDialog_Effects::GetXml() {
  if (cancelled_) return initial_.empty() ? nullptr : Copy(initial_);
  TakeEditorText();
  std::string text;
  slots_.WriteEffects(&text);
  return Copy(text);
}

// Writes all slots into one text and gives that same text to the renderer and to the onApply
// callback; either one is skipped if absent.
void QelAppSynvaleDialog_Effects::Apply() {
  std::string text;
  slots_.WriteEffects(&text);
  if (QelMom* r = Renderer()) QelSynvale_SendEffects(r, text);
  if (callbacks_.onApply) callbacks_.onApply(callbacks_.context, this, callbacks_.user, text.c_str());
}

// Brings the gadgets in line with the store. The graph is taken back first, so that its slot
// already holds the edited text when the boxes and rows are worked out.
void QelAppSynvaleDialog_Effects::RefreshAll() {
  TakeGraphBack();
  QelSetCheckbox(globalUse_, slots_.IsEmpty(QelSynvaleEffects::kGlobal) ? 0 : 1);
  FillLines();
  SelectLine();
}

void QelAppSynvaleDialog_Effects::FillLines() {
  // A line muted before the refill plays again, as its box will show.
  QelMom* r = Renderer();
  for (int32_t line = 0; line < 16; ++line) {
    if (mutes_[line] && r) r->Control(QELMOM_CONTROL_MUTE, QelSynvale_MuteValue(line, false));
    mutes_[line] = false;
  }
  if (!lineList_) return;
  lineList_->Clear();
  for (int32_t line = 0; line < 16; ++line) {
    // The leading number has to stay in front, because LineFromRow reads it back: line index 2
    // with a graph shows "3 (in use)".
    const std::string row = std::to_string(line + 1) +
                            (slots_.IsEmpty(QelSynvaleEffects::LineSlot(line)) ? "" : " (in use)");
    lineList_->AddItem(row.c_str(), ZV_LIST_APPEND);
  }
  lineList_->Select(0);
}

void QelAppSynvaleDialog_Effects::SetRow(int32_t line, bool inUse) {
  if (!lineList_ || line < 0 || line >= 16) return;
  const std::string row = std::to_string(line + 1) + (inUse ? " (in use)" : "");
  lineList_->SetItemText(line, row.c_str());
}

// The row "5 (in use)" sets line_ to 4. A text without a leading number, or with one outside 1 to
// 16, leaves the former line in place.
void QelAppSynvaleDialog_Effects::LineFromRow() {
  const int32_t n = LeadingNumber(QelGetListSelectedValue(lineList_));
  if (n >= 1 && n <= 16) line_ = n - 1;
}

// Moving to another line closes the open graph. Its text still reaches the right slot, since
// editedSlot_ does not follow line_.
void QelAppSynvaleDialog_Effects::SelectLine() {
  TakeGraphBack();
  LineFromRow();
  QelSetCheckbox(lineUse_, slots_.IsEmpty(QelSynvaleEffects::LineSlot(line_)) ? 0 : 1);
  QelSetCheckbox(lineMute_, mutes_[line_] ? 1 : 0);
}

void QelAppSynvaleDialog_Effects::EditGraph(int32_t slot) {
  // A line's graph sits one slot above its line index: slot 5 belongs to line index 4, hence slot
  // - 1 for the row below.
  if (slot < 0 || slot >= QelSynvaleEffects::kSlots) return;
  const bool opened = OpenGraph(slot, QEL_FXM_SETUP_NO_TONE_GENERATORS);
  if (slot == QelSynvaleEffects::kGlobal) {
    if (opened) QelSetCheckbox(globalUse_, 1);
    return;
  }
  if (opened) QelSetCheckbox(lineUse_, 1);
  SetRow(slot - 1, true);
}

// The flag is set first so that GetXml returns the initial text from here on, also when onClose
// asks for it. The open graph is stored before the initial text is read back over it; the other
// way round, the cancelled edit would end up in the restored slots.
void QelAppSynvaleDialog_Effects::Cancel() {
  cancelled_ = true;
  TakeGraphBack();
  if (!initial_.empty() && slots_.ReadEffects(initial_.data(), initial_.size()) == ZV_OK) {
    Apply();
    RefreshAll();
  }
  if (callbacks_.onClose) callbacks_.onClose(callbacks_.context, this, callbacks_.user);
}

void QelAppSynvaleDialog_Effects::ImportFromClipboard() {
  const std::string text = ClipboardText();
  // A text holding no effect lines is no import.
  if (text.empty() || !Holds(text, "<effects")) return;
  // Parsing goes into a separate store, so a text that fails leaves the current slots as they are.
  // The creation context and the check are carried over because the whole object replaces slots_
  // below.
  QelSynvaleEffects read;
  read.creationContext = slots_.creationContext;
  read.check = slots_.check;
  if (read.ReadEffects(text.data(), text.size()) != ZV_OK) return;
  TakeGraphBack();
  slots_ = read;
  Apply();
  RefreshAll();
  LineFromRow();
}

void QelAppSynvaleDialog_Effects::ExportToClipboard() {
  TakeEditorText();
  std::string text;
  slots_.WriteEffects(&text);
  if (ZvClipboard_SetText(text.c_str()) == 1)
    ZvShowMessageBox(this, "Done!", "XML data exported to clipboard.");
}

void QelAppSynvaleDialog_Effects::ClearAll() {
  // The open graph goes first, so nothing refills a slot after the clear.
  TakeGraphBack();
  slots_.ClearAll();
  Apply();
  RefreshAll();
  LineFromRow();
}

// The state is remembered per line so that SelectLine can set the box again. A mute goes straight
// to the renderer and does not enter the effects text, which is written from slots_ alone.
void QelAppSynvaleDialog_Effects::SetMute(bool muted) {
  mutes_[line_] = muted;
  if (QelMom* r = Renderer()) r->Control(QELMOM_CONTROL_MUTE, QelSynvale_MuteValue(line_, muted));
}

// Ticking only marks the row, as the graph itself comes from the edit button. Unticking empties a
// filled slot and sends the result.
void QelAppSynvaleDialog_Effects::SetLineUsed(bool used) {
  const int32_t slot = QelSynvaleEffects::LineSlot(line_);
  if (used) {
    SetRow(line_, true);
  } else {
    if (!slots_.IsEmpty(slot)) {
      // The editor has to close before the clear: TakeGraphBack writes its text into this slot and
      // would otherwise fill it again later.
      if (editor_ && editedSlot_ == slot) TakeGraphBack();
      slots_.ClearSlot(slot);
      Apply();
    }
    SetRow(line_, false);
  }
  QelSetCheckbox(lineMute_, mutes_[line_] ? 1 : 0);
}

void QelAppSynvaleDialog_Effects::SetGlobalUsed(bool used) {
  if (used || slots_.IsEmpty(QelSynvaleEffects::kGlobal)) return;
  if (editor_ && editedSlot_ == QelSynvaleEffects::kGlobal) TakeGraphBack();
  slots_.ClearSlot(QelSynvaleEffects::kGlobal);
  Apply();
}

std::string QelAppSynvaleDialog_Effects::SlotText(int32_t slot) const { return slots_.Text(slot); }

void QelAppSynvaleDialog_Effects::StoreGraph(const char* text, size_t length) {
  if (editedSlot_ >= 0) slots_.SetText(editedSlot_, text, length);
}

void QelAppSynvaleDialog_Effects::OnGraphText(const char* text, size_t length) {
  StoreGraph(text, length);
  Apply();
}

// Sends one unit's parameters rather than the whole text. The store is brought up to date first,
// so that a later WriteEffects holds the change too. Subtracting 1 turns the slot back into a line
// index: slot 5 gives 4.
void QelAppSynvaleDialog_Effects::OnUnitParams(int32_t unit, const char* params) {
  QelMom* r = Renderer();
  if (!r) return;
  TakeEditorText();
  QelSynvale_SendUnitParams(r, QELMOM_CONTROL_EFFECTS, editedSlot_ - 1, unit, params);
}

void QelAppSynvaleDialog_Effects::OnLink(bool input, const QelFxNodeMessage* link) {
  QelMom* r = Renderer();
  if (!r) return;
  TakeEditorText();
  QelSynvale_SendLink(r, input ? QELMOM_CONTROL_POST_JUNCTION : QELMOM_CONTROL_POST_CONTROL,
                      editedSlot_ - 1, link);
}

int32_t QelAppSynvaleDialog_Effects::OnAction(ZvGadget* gadget, void* context, int32_t code) {
  auto* d = static_cast<QelAppSynvaleDialog_Effects*>(context);
  if (d && gadget) d->OnGadget(gadget, code);
  return 0;
}

void QelAppSynvaleDialog_Effects::OnGadget(ZvGadget* gadget, int32_t code) {
  const std::string name = gadget->GetName() ? gadget->GetName() : "";
  auto checked = [gadget] {
    auto* box = dynamic_cast<ZvGadget_Checkbox*>(gadget);
    return box && box->GetChecked() == 1;
  };
  if (name == "okbutton") {
    Ok();
  } else if (name == "cancelbutton") {
    Cancel();
  } else if (name == "linelist") {
    if (code == ZV_KEY_LIST_MOVED) SelectLine();
  } else if (name == "globaluseeffectcheckbox") {
    SetGlobalUsed(checked());
  } else if (name == "lineuseeffectcheckbox") {
    SetLineUsed(checked());
  } else if (name == "linemutecheckbox") {
    SetMute(checked());
  } else if (name == "globaleditbutton") {
    EditGraph(QelSynvaleEffects::kGlobal);
  } else if (name == "lineeditbutton") {
    EditGraph(QelSynvaleEffects::LineSlot(line_));
  } else if (name == "importbutton") {
    ImportFromClipboard();
  } else if (name == "exportbutton") {
    ExportToClipboard();
  } else if (name == "clearallbutton") {
    ClearAll();
  }
}

// ---------------------------------------------------------------------------
// QelAppSynvaleDialog_Fxms

QelAppSynvaleDialog_Fxms::QelAppSynvaleDialog_Fxms() = default;

QelAppSynvaleDialog_Fxms::~QelAppSynvaleDialog_Fxms() { Finish(); }

int QelAppSynvaleDialog_Fxms::Build(ZvWidget* owner, QelSynvaleHostRecord* host,
                                    const QelFxDialogCallbacks* callbacks) {
  static const char* const kNames[] = {"okbutton",   "cancelbutton", "linelist",    "polylist",
                                       "editbutton", "importbutton", "exportbutton"};
  ZvDialogAction actions[sizeof kNames / sizeof kNames[0] + 1];
  MakeActions(kNames, sizeof kNames / sizeof kNames[0], OnAction, actions);
  if (!Start(owner, host, callbacks, QEL_FXMS_DIALOG_XML, actions)) return 0;
  lineList_ = dynamic_cast<ZvGadget_List*>(FindGadget("linelist"));
  polyList_ = dynamic_cast<ZvGadget_List*>(FindGadget("polylist"));
  for (ZvGadget_List* l : {lineList_, polyList_})
    if (l) l->SetFocusFrame(1);
  sets_.creationContext = reinterpret_cast<uintptr_t>(host->context);
  sets_.ClearAll();
  initial_ = host->piece.moduleSets;
  if (sets_.ReadFxms(initial_.data(), initial_.size()) == ZV_OK) SendAll();
  // Row index and value coincide: "0 (unused)" is row 0 and 1 to 15 follow, 16 rows in all.
  // SelectLine can therefore select row p directly, and ChoosePoly gets the number read back from
  // the row's text.
  if (polyList_) {
    polyList_->Clear();
    polyList_->AddItem("0 (unused)", ZV_LIST_APPEND);
    for (int32_t p = 1; p <= 15; ++p) polyList_->AddItem(std::to_string(p).c_str(), ZV_LIST_APPEND);
  }
  TakeGraphBack();
  FillLines();
  if (lineList_) lineList_->Select(0);
  SelectLine();
  JoinDialogStack();
  SetSoftKeys();
  built_ = true;
  return 1;
}

char* QelAppSynvaleDialog_Fxms::GetXml() {
  if (cancelled_) return initial_.empty() ? nullptr : Copy(initial_);
  TakeEditorText();
  std::string text;
  sets_.WriteFxms(&text);
  return Copy(text);
}

void QelAppSynvaleDialog_Fxms::SendLine(int32_t line) {
  if (QelMom* r = Renderer()) QelSynvale_SendFxmsLine(r, sets_, line);
}

void QelAppSynvaleDialog_Fxms::SendAll() {
  for (int32_t line = 0; line < QelSynvaleFxms::kLines; ++line) SendLine(line);
}

// Line index 2 with a poly value of 4 reads "3 (p=4)"; with 0 it is just "3".
std::string QelAppSynvaleDialog_Fxms::RowText(int32_t line) const {
  const int32_t p = sets_.Poly(line);
  return p != 0 ? std::to_string(line + 1) + " (p=" + std::to_string(p) + ")"
                : std::to_string(line + 1);
}

void QelAppSynvaleDialog_Fxms::FillLines() {
  if (!lineList_) return;
  // Read before the list is emptied, so that a refill keeps the user's row; when none was
  // selected, the first row is taken.
  const int32_t keep = lineList_->GetSelectedIndex();
  lineList_->Clear();
  for (int32_t line = 0; line < QelSynvaleFxms::kLines; ++line)
    lineList_->AddItem(RowText(line).c_str(), ZV_LIST_APPEND);
  lineList_->Select(keep >= 0 ? keep : 0);
}

// Unlike its namesake in the effects dialog, this leaves an open graph alone, so the callers run
// TakeGraphBack beforehand.
void QelAppSynvaleDialog_Fxms::SelectLine() {
  const int32_t n = LeadingNumber(QelGetListSelectedValue(lineList_));
  if (n >= 1 && n <= 16) line_ = n - 1;
  const int32_t p = sets_.Poly(line_);
  if (polyList_ && p >= 0 && p < polyList_->GetCount()) polyList_->Select(p);
}

void QelAppSynvaleDialog_Fxms::ChoosePoly(int32_t poly) {
  if (poly < 0 || poly > 15) return;
  sets_.SetPoly(line_, poly);
  if (lineList_) lineList_->SetItemText(line_, RowText(line_).c_str());
  SendLine(line_);
}

void QelAppSynvaleDialog_Fxms::EditGraph() { OpenGraph(line_, 0); }

void QelAppSynvaleDialog_Fxms::Cancel() {
  cancelled_ = true;
  // Has to come before ReadFxms, so that the initial sets overwrite the edit and no open editor
  // can store its text into them afterwards.
  TakeGraphBack();
  if (!initial_.empty() && sets_.ReadFxms(initial_.data(), initial_.size()) == ZV_OK) {
    SendAll();
    FillLines();
    SelectLine();
  }
  if (callbacks_.onClose) callbacks_.onClose(callbacks_.context, this, callbacks_.user);
}

void QelAppSynvaleDialog_Fxms::ImportFromClipboard() {
  const std::string text = ClipboardText();
  if (text.empty()) return;
  QelSynvaleFxms read;
  read.creationContext = sets_.creationContext;
  read.check = sets_.check;
  if (read.ReadFxms(text.data(), text.size()) != ZV_OK) return;
  // Closes the graph while sets_ still holds the old content; taken back after the assignment, its
  // text would replace an imported set.
  TakeGraphBack();
  sets_ = read;
  SendAll();
  FillLines();
  SelectLine();
}

void QelAppSynvaleDialog_Fxms::ExportToClipboard() {
  TakeEditorText();
  std::string text;
  sets_.WriteFxms(&text);
  if (ZvClipboard_SetText(text.c_str()) == 1)
    ZvShowMessageBox(this, "Done!", "XML data exported to clipboard.");
}

std::string QelAppSynvaleDialog_Fxms::SlotText(int32_t slot) const { return sets_.Text(slot); }

void QelAppSynvaleDialog_Fxms::StoreGraph(const char* text, size_t length) {
  if (editedSlot_ >= 0) sets_.SetText(editedSlot_, text, length);
}

void QelAppSynvaleDialog_Fxms::OnGraphText(const char* text, size_t length) {
  StoreGraph(text, length);
  SendLine(editedSlot_);
}

// The slot is the line index itself here, so nothing is subtracted as it is in the effects dialog.
void QelAppSynvaleDialog_Fxms::OnUnitParams(int32_t unit, const char* params) {
  QelMom* r = Renderer();
  if (!r) return;
  TakeEditorText();
  QelSynvale_SendUnitParams(r, QELMOM_CONTROL_EFFECT_SET, editedSlot_, unit, params);
}

void QelAppSynvaleDialog_Fxms::OnLink(bool input, const QelFxNodeMessage* link) {
  QelMom* r = Renderer();
  if (!r) return;
  TakeEditorText();
  QelSynvale_SendLink(r, input ? QELMOM_CONTROL_SET_JUNCTION : QELMOM_CONTROL_SET_CONTROL,
                      editedSlot_, link);
}

int32_t QelAppSynvaleDialog_Fxms::OnAction(ZvGadget* gadget, void* context, int32_t code) {
  auto* d = static_cast<QelAppSynvaleDialog_Fxms*>(context);
  if (d && gadget) d->OnGadget(gadget, code);
  return 0;
}

void QelAppSynvaleDialog_Fxms::OnGadget(ZvGadget* gadget, int32_t code) {
  const std::string name = gadget->GetName() ? gadget->GetName() : "";
  if (name == "okbutton") {
    Ok();
  } else if (name == "cancelbutton") {
    Cancel();
  } else if (name == "linelist") {
    if (code != ZV_KEY_LIST_MOVED) return;
    // The old line's graph is stored and closed before line_ moves on, so an open editor does not
    // belong to a line other than the selected one.
    TakeGraphBack();
    SelectLine();
  } else if (name == "polylist") {
    if (code == ZV_KEY_LIST_MOVED) ChoosePoly(LeadingNumber(QelGetListSelectedValue(gadget)));
  } else if (name == "editbutton") {
    EditGraph();
  } else if (name == "importbutton") {
    ImportFromClipboard();
  } else if (name == "exportbutton") {
    ExportToClipboard();
  }
}
