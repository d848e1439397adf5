/*
 * Runs a dialog that edits an effect graph, an ordered row of units with links between them, read
 * from and written back as "<fxm>" text. Gadget events arrive by name in OnGadget, which changes
 * graph_ through ApplyEdit or the link setters, refreshes the lists and the drawn view, and tells
 * the host. An editor for the selected unit can be open at the same time and is closed before the
 * selection moves. The drawn view paints from a copy of the rows, swapped in under the paint lock.
 * Work that must wait until the current callback has returned goes through the timer message.
 */
#include "synth_editor/fxm_dialog.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/zv_clipboard.h"
#include "foundation/zv_context.h"
#include "foundation/zv_load.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_timer.h"
#include "fx/fx_factory.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gadget_slider.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/msmobile/zv_host_dialogs.h"
#include "gui/zv_host_surface.h"
#include "mixer/tonmesh_atomic_stream.h"
#include "mixer/user_file.h"
#include "synth_editor/effect_texts.h"
#include "synth_editor/synvale_files.h"
#include "synth_editor/unit_editors/qel_fx_dialog.h"

namespace {

// The timer's message to the editor: redraw, open a pending unit editor,
// close a finished one.
constexpr int32_t kTickMessage = 0x46584D01;

// Read by Build when the opener gives no text or an empty one, so that graph_ still starts from a
// well-formed element.
constexpr const char* kEmptyGraph = "<fxm></fxm>";
constexpr const char* kDefaultFolder = "/corvastrelle/synvale";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Compares ASCII letters without case and needs equal lengths, so "Filter" matches "filter" but
// "filters" does not. Bytes outside A to Z are compared as they are, whatever the locale.
bool SameNoCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A filter can be named by its short type or by its full path form; both must be known here, or
// RefreshUnitList would not open its editor at once.
bool IsFilterType(const std::string& t) {
  return SameNoCase(t, "filter") || SameNoCase(t, "com/corvastrelle/filter");
}

// Compares characters directly because the standard isdigit is undefined for a negative char,
// which UTF-8 text can hold.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal number of a row text, or -1.
int32_t LeadingNumber(const char* text) {
  if (!text || !IsDigit(*text)) return -1;
  int64_t n = 0;
  // The bound is tested before each digit, so the last step starts below INT32_MAX and stays far
  // inside 64 bits. "12 - Depth" stops at the space and gives 12; a number too long for 32 bits
  // ends as INT32_MAX.
  for (const char* p = text; IsDigit(*p) && n < INT32_MAX; ++p) n = n * 10 + (*p - '0');
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

std::string Number(int32_t n) { return std::to_string(n); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An "<fxm>" (or "<fxm" and white space) element closed by "</fxm>".
bool HoldsGraph(const char* text, size_t length) {
  if (!text) return false;
  // The text ends at its first NUL even if length is larger, so a buffer that counts its
  // terminator is handled like one that does not.
  const char* end = text + strnlen(text, length);
  for (const char* p = QelSynvaleEffects_Find(text, end, "<fxm"); p;
       p = QelSynvaleEffects_Find(p + 4, end, "<fxm")) {
    // Skips longer element names that merely start the same way: "<fxmlist>" has 'l' at p[4] and
    // the search goes on. The length test comes first because p[4] would lie outside the text if
    // "<fxm" were its last four bytes.
    if (end - p < 5 || (p[4] != '>' && !IsBlank(p[4]))) continue;
    // The first real opening tag decides the answer: if no closing tag follows it, none can follow
    // a later one either.
    return QelSynvaleEffects_Find(p + 4, end, "</fxm>") != nullptr;
  }
  return false;
}

// Sets the text only when it differs from the one shown, so the repeated calls from ShowLink and
// the sliders do not touch an unchanged label.
void SetLabel(ZvGadget* g, const std::string& text) {
  if (!g) return;
  const char* shown = g->GetText();
  if (!shown || text != shown) g->SetText(text.c_str());
}

void Show(ZvGadget* g, bool on) {
  if (g) g->SetVisible(on ? 1 : 0);
}

// Selects the row with this text. If no row matches, the list keeps the selection it had.
void SelectText(ZvGadget_List* list, const std::string& text) {
  if (!list) return;
  const int32_t i = list->FindItem(text.c_str(), -1, 0);
  if (i >= 0) list->Select(i);
}

// Builds the table that ties gadget names to one action. The names must match the ones OnGadget
// compares with: a gadget missing here gets no entry, and a name missing there is ignored.
const ZvDialogAction* Actions(ZvGadgetAction action) {
  static const char* const kNames[] = {
      "okbutton",           "cancelbutton",        "importbutton",
      "exportbutton",       "openbutton",          "savebutton",
      "unitlist",           "unittypelist",        "unitsignalratecheckbox",
      "uniteditbutton",     "unitaddbutton",       "unitaddbeforebutton",
      "unitdeletebutton",   "controllerlist",      "controlleraddbutton",
      "controllerdeletebutton", "controllerunitlist", "controllerparamlist",
      "controllerscaleslider", "inputlist",        "inputaddbutton",
      "inputdeletebutton",  "inputunitlist",       "inputscaleslider"};
  // One entry longer than the name list, for the null entry that ends the table. It is static
  // because the caller gets a pointer to it.
  static ZvDialogAction table[sizeof kNames / sizeof kNames[0] + 1];
  // Filled on the first call only, so the action given then stays for the life of the program.
  // Build, the one caller, always passes OnAction.
  static const bool filled = [&] {
    size_t i = 0;
    for (const char* n : kNames) table[i++] = ZvDialogAction{n, action};
    table[i] = ZvDialogAction{nullptr, nullptr};
    return true;
  }();
  (void)filled;
  return table;
}

}  // namespace

// ---------------------------------------------------------------------------
// The view's layout

std::vector<QelFxmViewBox> QelFxm_ViewLayout(int32_t width, int32_t height, int32_t fontHeight,
                                             const std::vector<int32_t>& controlRate) {
  std::vector<QelFxmViewBox> boxes;
  const int32_t n = static_cast<int32_t>(controlRate.size());
  // An empty graph has no boxes; returning here also avoids dividing by zero below.
  if (n < 1) return boxes;
  // Each unit gets a column of equal width inside a margin of 10 on both sides. With a width of
  // 320 and three units, step is 100, a box is 66 wide and x starts at 50 - 33 + 10 = 27, so the
  // boxes stand at 27, 127 and 227.
  const int32_t step = (width - 20) / n;
  const int32_t boxWidth = std::min(2 * step / 3, 100);
  const int32_t h = fontHeight + 4;
  int32_t x = step / 2 - boxWidth / 2 + 10;
  for (int32_t i = 0; i < n; ++i, x += step) {
    QelFxmViewBox b;
    b.x = x;
    b.w = boxWidth;
    b.h = h;
    // Units with controlRate 1 are centred on a line three quarters down, the others on a line one
    // quarter down. With a height of 200 and h = 16, the tops are 150 - 16 + 8 = 142 and 50 - 8 =
    // 42.
    b.y = controlRate[static_cast<size_t>(i)] == 1 ? 3 * height / 4 - h + h / 2
                                                   : height / 4 - h / 2;
    boxes.push_back(b);
  }
  return boxes;
}

// Gives "2 - Name" when that fits the width. Otherwise the number is dropped, so that the room
// goes to the name, which is shortened to fit. Without a font nothing can be measured and the full
// text is returned.
std::string QelFxm_BoxLabel(ZvFont* font, int32_t number, const std::string& name, int32_t width) {
  const std::string full = Number(number) + " - " + name;
  if (!font || font->TextWidth(full.c_str()) <= width) return full;
  return ZvFont_FitText(font, name.c_str(), width);
}

// ---------------------------------------------------------------------------
// Building and ending

QelAppSynvaleDialog_Fxm::QelAppSynvaleDialog_Fxm() = default;

// The order matters: first the view stops calling back into this object, then the timer stops
// posting, then the unit editor is detached and closed. The font goes last because PaintView draws
// with it.
QelAppSynvaleDialog_Fxm::~QelAppSynvaleDialog_Fxm() {
  if (view_) {
    view_->SetDrawCallback(nullptr, nullptr);
    view_->SetPressCallback(nullptr, nullptr);
  }
  if (timer_) timer_->Release();  // waits for a running firing
  timer_ = nullptr;
  CloseUnitEditor();
  if (font_) font_->Release();
  font_ = nullptr;
}

// Succeeds only once for each dialog and returns 1 then. A second call, a null setup or a setup
// whose size field is not the expected one returns 0 before anything is changed. The steps after
// the XML is loaded depend on each other: gadgets, then types and graph, then the lists filled
// from them.
int QelAppSynvaleDialog_Fxm::Build(ZvWidget* owner, const QelFxmEditorSetup* setup) {
  if (built_ || !setup || setup->size != QEL_FXM_EDITOR_SETUP_SIZE) return 0;
  ZvTimerParams timer{ZV_TIMER_PARAMS_SIZE, OnTimer, 10, this, nullptr};
  timer_ = ZvTimer_Msmobile::Create(&timer);
  if (!timer_) return 0;
  shown_ = 1;
  okWhenClosed_ = openPending_ = cancelled_ = false;
  // Only the struct is copied here. What its text pointer leads to is copied into initial_ further
  // down, before that pointer is cleared.
  setup_ = *setup;
  ZvDialogParams params;
  params.path = QEL_FXM_DIALOG_XML;
  params.actions = Actions(OnAction);
  params.context = this;
  if (!LoadGuiXml(owner, &params)) return 0;
  MakeViewFont();

  // Kept apart from initial_ because an absent text and an empty one both leave initial_ empty,
  // yet GetXml answers them differently after a cancel.
  hasInitial_ = setup_.text != nullptr;
  if (setup_.text) {
    // A negative length means the text ends at its NUL. With a length given, copying still stops
    // at an earlier NUL.
    const size_t length = setup_.textLength >= 0 ? static_cast<size_t>(setup_.textLength)
                                                 : std::strlen(setup_.text);
    initial_.assign(setup_.text, strnlen(setup_.text, length));
  }
  setup_.text = nullptr;  // the caller's buffer need not outlive the call
  setup_.textLength = 0;

  FindGadgets();
  {
    // The type names the type list paints come from here.
    ZvPaintGuard g(PaintLock());
    types_.Offer((setup_.flags & QEL_FXM_SETUP_NO_TONE_GENERATORS) ? QEL_FXM_NO_TONE_GENERATORS
                                                                   : 0,
                 setup_.creationContext);
    // A text no graph unit takes opens an empty graph.
    const std::string& t = initial_.empty() ? std::string(kEmptyGraph) : initial_;
    graph_.ReadText(t.data(), t.size(), setup_.creationContext, &types_);
  }
  FillTypeList();
  RefreshUnitList(true);
  // Set only after RefreshUnitList, which opens a filter's editor at once only while built_ is
  // still false. A graph imported later therefore never hides the dialog.
  built_ = true;
  // The message this brings opens the unit editor that RefreshUnitList may have asked for, once
  // Build has returned to its caller.
  StartTimer();
  JoinDialogStack();
  SetSoftKeys();
  return 1;
}

void QelAppSynvaleDialog_Fxm::MakeViewFont() {
  ZvHostSurface* host = GetHost();
  ZvGuiAdaptor* adaptor = host ? host->GetGuiAdaptor() : nullptr;
  if (!adaptor) return;
  int32_t size = 0;
  if (ZvSkin* skin = adaptor->GetSkin()) size = skin->GetSetting(22);
  // Without a usable size from the skin, the font follows the host's width: 9 percent of it, but
  // at least 9. A host 320 wide gives 28.
  if (size < 1) size = std::max(host->GetSize().width * 9 / 100, 9);
  font_ = adaptor->GetFont(size);
  // fontHeight_ sets the box height for both painting and hit testing, so it needs a value even
  // when no font could be had.
  fontHeight_ = font_ ? font_->GetHeight() : size;
}

// Looks up the gadgets by name and keeps the pointers. The casts give null for a gadget that is
// absent or of another kind, so a skin may leave some out; that is why the code tests these
// pointers before use.
void QelAppSynvaleDialog_Fxm::FindGadgets() {
  auto list = [this](const char* name) { return dynamic_cast<ZvGadget_List*>(FindGadget(name)); };
  auto slider = [this](const char* name) {
    return dynamic_cast<ZvGadget_Slider_Base*>(FindGadget(name));
  };
  unitList_ = list("unitlist");
  typeList_ = list("unittypelist");
  rateBox_ = FindGadget("unitsignalratecheckbox");
  controllerList_ = list("controllerlist");
  controllerUnitList_ = list("controllerunitlist");
  controllerParamList_ = list("controllerparamlist");
  controllerSlider_ = slider("controllerscaleslider");
  controllerScaleLabel_ = FindGadget("controllerscalelabel");
  controllerParamLabel_ = FindGadget("controllerparameterlabel");
  controllersFrame_ = FindGadget("controllers");
  controllerAdd_ = FindGadget("controlleraddbutton");
  controllerDelete_ = FindGadget("controllerdeletebutton");
  inputList_ = list("inputlist");
  inputUnitList_ = list("inputunitlist");
  inputSlider_ = slider("inputscaleslider");
  inputScaleLabel_ = FindGadget("inputscalelabel");
  inputsFrame_ = FindGadget("inputs");
  inputAdd_ = FindGadget("inputaddbutton");
  inputDelete_ = FindGadget("inputdeletebutton");
  view_ = dynamic_cast<ZvGadget_Text*>(FindGadget("visual"));

  if (view_) {
    // Read from the view's own properties. PaintView uses selectedColour_ for the label of the
    // selected box.
    selectedColour_ = static_cast<ZvColour>(view_->GetProperty(8));
    colour16_ = static_cast<ZvColour>(view_->GetProperty(16));
    view_->SetDrawCallback(PaintView, this);
    view_->SetPressCallback(OnViewPress, this);
  }
  for (ZvGadget_Slider_Base* s : {controllerSlider_, inputSlider_})
    if (s) s->SetRange(0, QEL_FXM_SCALE_SLIDER_MAX);
  // The rows hold type names while the filter supplies the display names to paint, so SelectedType
  // can hand the row's value straight to the graph.
  if (typeList_) typeList_->SetTextFilter(TypeRowText, this);
  // ParamRowText works from the row text alone, so it needs no context.
  if (controllerParamList_) controllerParamList_->SetTextFilter(ParamRowText, nullptr);
  for (ZvGadget_List* l : {unitList_, typeList_, controllerList_, controllerUnitList_,
                           controllerParamList_, inputList_, inputUnitList_})
    if (l) l->Clear();
  // Tab goes through these lists too: framed while they have the focus,
  // empty or not. The type list shows it on its cursor row instead.
  for (ZvGadget_List* l : {unitList_, controllerList_, controllerUnitList_, controllerParamList_,
                           inputList_, inputUnitList_})
    if (l) l->SetFocusFrame(1);
}

void QelAppSynvaleDialog_Fxm::FillTypeList() {
  if (!typeList_) return;
  for (size_t i : types_.Order()) typeList_->AddItem(types_.Types()[i].type.c_str(), ZV_LIST_APPEND);
  typeList_->SortWith(CompareTypes, this);
  // Preselects the same type that SelectedType falls back to, so the add buttons have a sensible
  // choice from the start.
  const int32_t reverb = typeList_->FindItem("reverb", -1, 1);
  if (reverb >= 0) typeList_->Select(reverb);
  typeList_->SetMarkFollowsSelection(0);
  typeList_->SetProperty(ZV_LIST_CURSOR_MODE, 0);
}

// Reading or editing a graph can hand types_ new entries. Types not yet in the list are appended
// and the list is sorted again only if there were some; no row is removed.
void QelAppSynvaleDialog_Fxm::AddNewTypes() {
  if (!typeList_) return;
  bool added = false;
  for (const QelFxmUnitType& t : types_.Types()) {
    if (typeList_->FindItem(t.type.c_str(), -1, 1) >= 0) continue;
    typeList_->AddItem(t.type.c_str(), ZV_LIST_APPEND);
    added = true;
  }
  if (added) typeList_->SortWith(CompareTypes, this);
}

void QelAppSynvaleDialog_Fxm::SetSoftKeys() { ZvSetOkCancelSoftKeys(this); }

// OK and cancel keys are consumed here with 1; every other key goes on to the base dialog.
int QelAppSynvaleDialog_Fxm::HandleEvent(ZvKeyEvent* event) {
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

// Only tells the opener. The dialog does not close itself, and the opener can fetch the result
// with GetXml.
void QelAppSynvaleDialog_Fxm::Ok() {
  if (setup_.onOk) setup_.onOk(setup_.context, this, setup_.user);
}

// Edits have already gone to the host as they were made, so cancelling sends the opening text
// again to undo them. cancelled_ is set first so that GetXml also returns that text.
void QelAppSynvaleDialog_Fxm::Cancel() {
  cancelled_ = true;
  // Must be cleared before CloseUnitEditor, which would otherwise call Ok in the middle of a
  // cancel.
  okWhenClosed_ = false;
  CloseUnitEditor();
  if (Hosted() && setup_.onGraphText)
    setup_.onGraphText(setup_.host, this, initial_.c_str(), static_cast<int32_t>(initial_.size()));
  if (setup_.onClose) setup_.onClose(setup_.context, this, setup_.user);
}

// For an opener that goes away before this dialog: its callbacks and host pointer are dropped, and
// an OK still waiting for the unit editor to close is forgotten.
void QelAppSynvaleDialog_Fxm::DetachOpener() {
  setup_.onOk = nullptr;
  setup_.onClose = nullptr;
  setup_.host = nullptr;
  okWhenClosed_ = false;
}

// Returns a new[] copy that the caller owns and must free with delete[]. It holds the current
// graph, or after a cancel the opening text. Null means that the allocation failed or that a
// cancelled dialog was opened without a text.
char* QelAppSynvaleDialog_Fxm::GetXml() {
  std::string text;
  if (cancelled_) {
    if (!hasInitial_) return nullptr;
    text = initial_;
  } else {
    text = graph_.WriteFxm();
  }
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (!copy) return nullptr;
  // The extra byte copies the terminating NUL along with the text.
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

int32_t QelAppSynvaleDialog_Fxm::OnEngineFormat(const ZvAudioFormat* format) {
  // The cast gives null when no editor is open and also when the open one is of another kind; in
  // both cases there is nothing to pass the rate to.
  if (auto* editor = dynamic_cast<QelFxDialog*>(unitEditor_))
    if (format) editor->SetOption(1, format->sampleRate);
  return 0;
}

// ---------------------------------------------------------------------------
// The timer and its message

void QelAppSynvaleDialog_Fxm::StartTimer() {
  if (!timer_) return;
  // A request made while the timer is still running starts the wait again. Build, OnUnitEditorDone
  // and PressView all come through here.
  timer_->Stop();
  // Without a timer the message goes at once: it is still handled outside
  // the handler that asked for it.
  if (!timer_->Start()) {
    if (ZvHostSurface* host = GetHost()) host->PostMessage(kTickMessage, this, nullptr);
  }
}

// Must touch no graph or gadget state, since the component thread works on those without a lock of
// its own. The work is done in HandleMessage.
int QelAppSynvaleDialog_Fxm::OnTimer(void* self, void*) {
  // On the timer thread: only a message to the component thread.
  auto* d = static_cast<QelAppSynvaleDialog_Fxm*>(self);
  if (ZvHostSurface* host = d->GetHost()) host->PostMessage(kTickMessage, d, nullptr);
  return 0;
}

void QelAppSynvaleDialog_Fxm::HandleMessage(ZvMessage* message) {
  if (!message || message->code != kTickMessage) {
    QelAppSynvaleDialog::HandleMessage(message);
    return;
  }
  // The request is taken out before it is acted on. The pointer is only compared, never followed:
  // the editor it names may have been closed or replaced since OnUnitEditorDone stored it.
  if (ZvDialog* closing = closeRequest_) {
    closeRequest_ = nullptr;
    if (closing == unitEditor_) CloseUnitEditor();
  }
  Redraw();
  // Runs after the close above, so a finished editor is gone before a new one opens. The flag is
  // cleared first so that one request opens one editor.
  if (openPending_) {
    openPending_ = false;
    OpenUnitEditor();
  }
}

// ---------------------------------------------------------------------------
// Gadgets

int32_t QelAppSynvaleDialog_Fxm::OnAction(ZvGadget* gadget, void* context, int32_t code) {
  auto* d = static_cast<QelAppSynvaleDialog_Fxm*>(context);
  if (d && gadget) d->OnGadget(gadget, code);
  return 0;
}

// Sends each gadget event to its handler by name. Lists report several codes; most list branches
// act only on ZV_KEY_LIST_MOVED, a change of row.
void QelAppSynvaleDialog_Fxm::OnGadget(ZvGadget* gadget, int32_t code) {
  const std::string name = gadget->GetName() ? gadget->GetName() : "";
  const bool moved = code == ZV_KEY_LIST_MOVED;
  auto position = [gadget] {
    auto* s = dynamic_cast<ZvGadget_Slider_Base*>(gadget);
    return s ? s->GetPosition() : 0;
  };
  if (name == "okbutton") {
    Ok();
  } else if (name == "cancelbutton") {
    Cancel();
  } else if (name == "importbutton") {
    ImportFromClipboard();
  } else if (name == "exportbutton") {
    ExportToClipboard();
  } else if (name == "openbutton") {
    OpenFile();
  } else if (name == "savebutton") {
    SaveFile();
  } else if (name == "unitlist") {
    if (!moved || !unitList_) return;
    // The editor belongs to the row that is still selected. Closing it first keeps late parameters
    // from OnUnitParams out of the newly selected row. The add and delete branches close it for
    // the same reason.
    CloseUnitEditor();
    SelectRow(unitList_->GetSelectedIndex());
  } else if (name == "unittypelist") {
    if (code == ZV_KEY_LIST_CHOSEN && graph_.selected >= 0 && typeList_ &&
        typeList_->GetSelectedIndex() >= 0)
      CloseUnitEditor();
  } else if (name == "unitsignalratecheckbox") {
    // It only shows the selected unit's rate.
    const bool signal = graph_.selected >= 0 &&
                        graph_.rows[static_cast<size_t>(graph_.selected)].controlRate == 0;
    QelSetCheckbox(rateBox_, signal ? 1 : 0);
  } else if (name == "uniteditbutton") {
    OpenUnitEditor();
  } else if (name == "unitaddbutton" || name == "unitaddbeforebutton") {
    CloseUnitEditor();
    ApplyEdit(name == "unitaddbutton" ? QEL_FXM_EDIT_ADD_AFTER : QEL_FXM_EDIT_ADD_BEFORE, 0,
              SelectedType(), true);
  } else if (name == "unitdeletebutton") {
    CloseUnitEditor();
    ApplyEdit(QEL_FXM_EDIT_DELETE, 0, nullptr, true);
  } else if (name == "controllerlist" || name == "inputlist") {
    if (!moved) return;
    SyncLinkSelection();
    ShowLink();
  } else if (name == "controlleraddbutton") {
    // The edit works on the link chosen in graph_, so the lists' current rows are copied there
    // first. The other link buttons do the same.
    SyncLinkSelection();
    ApplyEdit(QEL_FXM_EDIT_ADD_CONTROLLER, 0, nullptr, true);
  } else if (name == "controllerdeletebutton") {
    SyncLinkSelection();
    if (graph_.selectedController >= 0)
      ApplyEdit(QEL_FXM_EDIT_REMOVE_CONTROLLER, graph_.selectedController, nullptr, true);
  } else if (name == "inputaddbutton") {
    SyncLinkSelection();
    ApplyEdit(QEL_FXM_EDIT_ADD_INPUT, 0, nullptr, true);
  } else if (name == "inputdeletebutton") {
    SyncLinkSelection();
    if (graph_.selectedInput >= 0)
      ApplyEdit(QEL_FXM_EDIT_REMOVE_INPUT, graph_.selectedInput, nullptr, true);
  } else if (name == "controllerunitlist") {
    if (moved) ChooseControllerSource(QelGetListSelectedValue(gadget));
  } else if (name == "controllerparamlist") {
    if (moved) ChooseControllerTarget(QelGetListSelectedValue(gadget));
  } else if (name == "inputunitlist") {
    if (moved) ChooseInputSource(QelGetListSelectedValue(gadget));
  } else if (name == "controllerscaleslider") {
    SetControllerScale(position());
  } else if (name == "inputscaleslider") {
    SetInputScale(position());
  }
}

// An empty or missing selection falls back to "reverb", so adding a unit always has a type to pass
// on.
const char* QelAppSynvaleDialog_Fxm::SelectedType() {
  const char* t = QelGetListSelectedValue(typeList_);
  return t && *t ? t : "reverb";
}

// Takes both link selections from the lists; a missing list counts as no selection, -1.
void QelAppSynvaleDialog_Fxm::SyncLinkSelection() {
  graph_.selectedInput = inputList_ ? inputList_->GetSelectedIndex() : -1;
  graph_.selectedController = controllerList_ ? controllerList_->GetSelectedIndex() : -1;
}

// ---------------------------------------------------------------------------
// Edits

int32_t QelAppSynvaleDialog_Fxm::ApplyEdit(int32_t code, int32_t index, const char* type,
                                           bool notify) {
  int32_t r;
  {
    // The lock covers the types because the edit is given types_, which the type list's painting
    // reads through TypeRowText. It ends with this block, before RefreshView takes it again.
    ZvPaintGuard g(PaintLock());
    r = graph_.ApplyEdit(code, index, type, types_);
  }
  // Only 1 means that the graph changed. Any other result goes back to the caller with no refresh
  // and nothing sent to the host.
  if (r != 1) return r;
  // A changed link adds or removes no unit, so the unit list and the view can stay as they are.
  if (code != QEL_FXM_EDIT_LINK_CHANGED) RefreshUnitList(false);
  if (notify) SendText();
  return r;
}

// Sends the whole graph as text. The buffer lives only for the length of the call, so a host that
// wants to keep it must copy it.
void QelAppSynvaleDialog_Fxm::SendText() {
  if (!Hosted() || !setup_.onGraphText) return;
  const std::string text = graph_.WriteFxm();
  setup_.onGraphText(setup_.host, this, text.c_str(), static_cast<int32_t>(text.size()));
}

ZvResult QelAppSynvaleDialog_Fxm::ImportText(const char* text, size_t length) {
  // The graph reader takes any text without units as an empty graph; a text
  // that holds no "<fxm>" element is no graph to import.
  if (!HoldsGraph(text, length)) return ZV_ERR_ARG;
  // Reads into a separate graph first, so a text that fails leaves the units on screen untouched.
  // Only the rows are taken over; the selection is set anew by RefreshUnitList.
  QelFxmGraph read;
  {
    ZvPaintGuard g(PaintLock());
    if (read.ReadText(text, length, setup_.creationContext, &types_) != ZV_OK) return ZV_ERR_ARG;
    graph_.rows = std::move(read.rows);
  }
  RefreshUnitList(true);
  SendText();
  return ZV_OK;
}

// Takes a 0-based row; an index outside the graph, such as -1 from a list without a selection,
// selects nothing. A unit with inputs or controllers starts with its first one selected.
void QelAppSynvaleDialog_Fxm::SelectRow(int32_t index) {
  const int32_t n = static_cast<int32_t>(graph_.rows.size());
  graph_.selected = index >= 0 && index < n ? index : -1;
  graph_.selectedInput = graph_.selectedController = -1;
  if (graph_.selected >= 0) {
    const QelFxmEditUnit& row = graph_.rows[static_cast<size_t>(graph_.selected)];
    if (!row.inputs.empty()) graph_.selectedInput = 0;
    if (!row.controllers.empty()) graph_.selectedController = 0;
    if (unitList_ && unitList_->GetSelectedIndex() != graph_.selected)
      unitList_->Select(graph_.selected);
  }
  // RefreshPanels comes before RefreshView because it may correct the row's controlRate from its
  // type, and the view copies that value to place the box.
  RefreshPanels();
  RefreshView();
  Redraw();
}

// With load set, the graph was just read and a starting row is picked. Without it, the graph was
// edited and the selection stays where the edit left it. The list shows 1-based numbers, the same
// ones that links use for their source.
void QelAppSynvaleDialog_Fxm::RefreshUnitList(bool load) {
  AddNewTypes();
  if (unitList_) {
    unitList_->Clear();
    for (size_t i = 0; i < graph_.rows.size(); ++i)
      unitList_->AddItem(Number(static_cast<int32_t>(i) + 1).c_str(), ZV_LIST_APPEND);
  }
  if (!load) {
    const int32_t s = graph_.selected;
    if (unitList_ && s >= 0) unitList_->Select(s);
    RefreshPanels();
    RefreshView();
    Redraw();
    return;
  }
  int32_t select = graph_.rows.empty() ? -1 : 0;
  // Opened for a filter's settings: its editor comes up at once, alone.
  if (!built_ && initial_.find(";2048=1;") != std::string::npos) {
    // The loop does not stop at the first match, so with filters in rows 1 and 3 row 3 is chosen.
    // Without any filter select stays 0, hence the second type test below.
    for (size_t i = 0; i < graph_.rows.size(); ++i)
      if (IsFilterType(graph_.rows[i].type)) select = static_cast<int32_t>(i);
    if (select >= 0 && IsFilterType(graph_.rows[static_cast<size_t>(select)].type)) {
      openPending_ = true;
      // Marks the dialog as hidden. OpenUnitEditor brings it back if no editor comes up, and
      // OnUnitEditorDone then treats the end of the editor as the end of the dialog.
      shown_ = 0;
    }
  }
  SelectRow(select);
}

// ---------------------------------------------------------------------------
// The link panels

void QelAppSynvaleDialog_Fxm::RefreshPanels() {
  // Rebuilds the link lists for the selected unit. A junction fills the input lists, a unit whose
  // type has a modulation table fills the controller lists, and the rest stay empty, so no rows of
  // the previous unit are left behind.
  for (ZvGadget_List* l :
       {controllerList_, controllerUnitList_, controllerParamList_, inputList_, inputUnitList_})
    if (l) l->Clear();
  const int32_t s = graph_.selected;
  if (s < 0) {
    QelSetCheckbox(rateBox_, 0);
    SetPanelVisibility(false);
    ShowLink();
    return;
  }
  QelFxmEditUnit& row = graph_.rows[static_cast<size_t>(s)];
  const QelFxmUnitType* t = types_.Find(row.type);
  // The type's own rate wins over the one stored in the row. A type that types_ does not know
  // keeps the stored value.
  if (t) row.controlRate = t->controlRate;
  QelSetCheckbox(rateBox_, row.controlRate == 0 ? 1 : 0);
  const bool junction = t ? t->junction == 1 : false;
  if (junction && !row.inputs.empty()) {
    for (size_t i = 0; i < row.inputs.size(); ++i)
      if (inputList_) inputList_->AddItem(Number(static_cast<int32_t>(i) + 1).c_str(), ZV_LIST_APPEND);
    for (int32_t source : graph_.InputSources(s))
      if (inputUnitList_) inputUnitList_->AddItem(Number(source).c_str(), ZV_LIST_APPEND);
  } else if (!junction && t && t->modTable && t->modTable->count > 0) {
    for (size_t c = 0; c < row.controllers.size(); ++c)
      if (controllerList_)
        controllerList_->AddItem(Number(static_cast<int32_t>(c) + 1).c_str(), ZV_LIST_APPEND);
    for (int32_t source : graph_.ControllerSources(s))
      if (controllerUnitList_) controllerUnitList_->AddItem(Number(source).c_str(), ZV_LIST_APPEND);
    for (int32_t e = 0; e < t->modTable->count; ++e) {
      const QelFxModEntry& entry = t->modTable->entries[e];
      // Entries with modId 0 get no row. The others read like "5 - Depth", and the leading number
      // is what ShowLink and ChooseControllerTarget later read back as the link's target.
      if (entry.modId == 0) continue;
      std::string text = Number(entry.modId);
      if (entry.name) text += std::string(" - ") + entry.name;
      if (controllerParamList_) controllerParamList_->AddItem(text.c_str(), ZV_LIST_APPEND);
    }
  }
  const int32_t inputs = static_cast<int32_t>(row.inputs.size());
  const int32_t controllers = static_cast<int32_t>(row.controllers.size());
  // Brings an index that no longer fits back to the first link: 2 with two links left becomes 0,
  // and with none left -1.
  if (graph_.selectedInput < 0 || graph_.selectedInput >= inputs)
    graph_.selectedInput = inputs > 0 ? 0 : -1;
  if (graph_.selectedController < 0 || graph_.selectedController >= controllers)
    graph_.selectedController = controllers > 0 ? 0 : -1;
  // The row's links and the list can differ in length, since only the lists of the panel in use
  // were filled; GetCount keeps the selection inside the list.
  if (inputList_ && graph_.selectedInput >= 0 && graph_.selectedInput < inputList_->GetCount())
    inputList_->Select(graph_.selectedInput);
  if (controllerList_ && graph_.selectedController >= 0 &&
      graph_.selectedController < controllerList_->GetCount())
    controllerList_->Select(graph_.selectedController);
  ShowLink();
  SetPanelVisibility(junction);
}

// Shows the selected input and controller in the gadgets without changing the graph. An index out
// of range counts as no link, so this can be called at any time, also with no unit selected.
void QelAppSynvaleDialog_Fxm::ShowLink() {
  const int32_t s = graph_.selected;
  const QelFxmEditUnit* row = s >= 0 ? &graph_.rows[static_cast<size_t>(s)] : nullptr;
  const QelFxmEditLink* input =
      row && graph_.selectedInput >= 0 && graph_.selectedInput < int32_t(row->inputs.size())
          ? &row->inputs[static_cast<size_t>(graph_.selectedInput)]
          : nullptr;
  const QelFxmEditLink* controller = row && graph_.selectedController >= 0 &&
                                             graph_.selectedController < int32_t(row->controllers.size())
                                         ? &row->controllers[static_cast<size_t>(graph_.selectedController)]
                                         : nullptr;
  if (input) SelectText(inputUnitList_, Number(input->source));
  // Without a link the sliders stand at 0, as their labels say.
  if (inputSlider_) inputSlider_->SetValue(QelFxm_ScaleToSlider(input ? input->scale : 0), 0);
  SetLabel(inputScaleLabel_, QelFxm_ScaleLabel(input ? input->scale : 0));
  std::string target;
  if (controller) {
    SelectText(controllerUnitList_, Number(controller->source));
    if (controllerParamList_) {
      for (int32_t i = 0; i < controllerParamList_->GetCount(); ++i) {
        const char* text = controllerParamList_->GetItemText(i);
        // Rows are matched by their number, not by position, because entries with modId 0 were
        // left out of the list. For target 7 the row "7 - Depth" is selected and the label reads
        // "Depth".
        if (LeadingNumber(text) == controller->target) {
          controllerParamList_->Select(i);
          ZvListPaintRecord r;
          r.text = text;
          target = ParamRowText(&r);
          break;
        }
      }
    }
  }
  if (controllerSlider_)
    controllerSlider_->SetValue(QelFxm_ScaleToSlider(controller ? controller->scale : 0), 0);
  SetLabel(controllerScaleLabel_, QelFxm_ScaleLabel(controller ? controller->scale : 0));
  // Stays empty when there is no controller or when no row carries its target.
  SetLabel(controllerParamLabel_, target);
}

// Shows one of the two panels: inputs for a junction, controllers for any other unit, neither
// without a selected unit. The casts only give the lists one element type.
void QelAppSynvaleDialog_Fxm::SetPanelVisibility(bool junction) {
  const bool any = graph_.selected >= 0;
  for (ZvGadget* g : {static_cast<ZvGadget*>(controllersFrame_), static_cast<ZvGadget*>(controllerList_),
                      static_cast<ZvGadget*>(controllerUnitList_),
                      static_cast<ZvGadget*>(controllerParamList_),
                      static_cast<ZvGadget*>(controllerSlider_), controllerScaleLabel_,
                      controllerParamLabel_, controllerAdd_, controllerDelete_})
    Show(g, any && !junction);
  for (ZvGadget* g : {static_cast<ZvGadget*>(inputsFrame_), static_cast<ZvGadget*>(inputList_),
                      static_cast<ZvGadget*>(inputUnitList_), static_cast<ZvGadget*>(inputSlider_),
                      inputScaleLabel_, inputAdd_, inputDelete_})
    Show(g, any && junction);
}

void QelAppSynvaleDialog_Fxm::SetInputScale(int32_t position) {
  const int32_t s = graph_.selected;
  const int32_t i = graph_.selectedInput;
  if (s < 0 || i < 0 ||
      i >= static_cast<int32_t>(graph_.rows[static_cast<size_t>(s)].inputs.size())) {
    // No link to scale: the knob goes back to what the label says.
    ShowLink();
    return;
  }
  QelFxmEditUnit& row = graph_.rows[static_cast<size_t>(s)];
  QelFxmEditLink& l = row.inputs[static_cast<size_t>(i)];
  // Changes the link in place, refreshes its label and sends just this link, so moving the slider
  // does not write out the whole graph each time.
  l.scale = QelFxm_SliderToScale(position);
  // Units are numbered from 1 in links and messages, so row index 2 is stored as 3.
  l.unit = s + 1;
  SetLabel(inputScaleLabel_, QelFxm_ScaleLabel(l.scale));
  SendLink(true);
}

void QelAppSynvaleDialog_Fxm::SetControllerScale(int32_t position) {
  const int32_t s = graph_.selected;
  const int32_t c = graph_.selectedController;
  if (s < 0 || c < 0 ||
      c >= static_cast<int32_t>(graph_.rows[static_cast<size_t>(s)].controllers.size())) {
    // No link to scale: the knob goes back to what the label says.
    ShowLink();
    return;
  }
  QelFxmEditUnit& row = graph_.rows[static_cast<size_t>(s)];
  QelFxmEditLink& l = row.controllers[static_cast<size_t>(c)];
  l.scale = QelFxm_SliderToScale(position);
  l.unit = s + 1;
  SetLabel(controllerScaleLabel_, QelFxm_ScaleLabel(l.scale));
  SendLink(false);
}

// The caller must have checked the selected unit and link, as both scale setters do. The message
// is a local, valid for the host only during the call.
void QelAppSynvaleDialog_Fxm::SendLink(bool input) {
  if (!Hosted()) return;
  const QelFxNodeMessage m = input ? graph_.InputMessage(graph_.selected, graph_.selectedInput)
                                   : graph_.ControllerMessage(graph_.selected,
                                                              graph_.selectedController);
  QelFxmLinkFn fn = input ? setup_.onInputChanged : setup_.onControllerChanged;
  if (fn) fn(setup_.host, this, &m);
}

void QelAppSynvaleDialog_Fxm::ChooseInputSource(const char* text) {
  const int32_t s = graph_.selected;
  // The row text is the number of the source unit. A null or non-numeric text gives -1 and is
  // ignored.
  const int32_t source = LeadingNumber(text);
  if (s < 0 || source < 0) return;
  QelFxmEditUnit& row = graph_.rows[static_cast<size_t>(s)];
  const int32_t i = graph_.selectedInput;
  if (i < 0 || i >= static_cast<int32_t>(row.inputs.size())) return;
  // Choosing the source that is already set ends here, so it sends no text to the host.
  if (row.inputs[static_cast<size_t>(i)].source == source) return;
  row.inputs[static_cast<size_t>(i)].source = source;
  // The row already holds the new source; this call passes the change to the graph and then sends
  // the whole text, unlike a change of scale, which sends one link.
  ApplyEdit(QEL_FXM_EDIT_LINK_CHANGED, i, nullptr, true);
}

void QelAppSynvaleDialog_Fxm::ChooseControllerSource(const char* text) {
  const int32_t s = graph_.selected;
  const int32_t source = LeadingNumber(text);
  if (s < 0 || source < 0) return;
  QelFxmEditUnit& row = graph_.rows[static_cast<size_t>(s)];
  const int32_t c = graph_.selectedController;
  if (c < 0 || c >= static_cast<int32_t>(row.controllers.size())) return;
  if (row.controllers[static_cast<size_t>(c)].source == source) return;
  row.controllers[static_cast<size_t>(c)].source = source;
  ApplyEdit(QEL_FXM_EDIT_LINK_CHANGED, c, nullptr, true);
}

void QelAppSynvaleDialog_Fxm::ChooseControllerTarget(const char* text) {
  const int32_t s = graph_.selected;
  const int32_t target = LeadingNumber(text);
  if (s < 0 || target < 0) return;
  QelFxmEditUnit& row = graph_.rows[static_cast<size_t>(s)];
  const int32_t c = graph_.selectedController;
  if (c < 0 || c >= static_cast<int32_t>(row.controllers.size())) return;
  if (row.controllers[static_cast<size_t>(c)].target == target) return;
  row.controllers[static_cast<size_t>(c)].target = target;
  // Brings the parameter label in line with the new target; ApplyEdit does not refresh the panels
  // for a link change.
  ShowLink();
  ApplyEdit(QEL_FXM_EDIT_LINK_CHANGED, c, nullptr, true);
}

// ---------------------------------------------------------------------------
// Unit editors

void QelAppSynvaleDialog_Fxm::OpenUnitEditor() {
  const int32_t s = graph_.selected;
  std::string guiId;
  if (s >= 0) {
    QelFxCreateRecord record;
    record.creationValue = setup_.creationContext;
    // A unit is created only to ask which editor belongs to it and is released at once. Its answer
    // is copied into guiId because the text must outlast the unit. No unit or no path leaves guiId
    // empty, and then no editor is opened.
    ZvPtrResult<QelFxP> unit =
        QelFxP_CreateUnit(graph_.rows[static_cast<size_t>(s)].type.c_str(), &record);
    if (unit) {
      if (const char* id = unit.ptr->GetParamText(QEL_FX_PARAM_EDITOR_PATH)) guiId = id;
      unit.ptr->Release();
    }
  }
  if (!guiId.empty()) {
    CloseUnitEditor();
    // The index is valid here: guiId can be filled only when a row was selected.
    const QelFxmEditUnit& row = graph_.rows[static_cast<size_t>(s)];
    // Copied into a member so that cb.params does not point into the row, whose text OnUnitParams
    // replaces while the editor is open.
    unitParams_ = row.params;
    QelFxDialogCallbacks cb;
    cb.unitWord = static_cast<intptr_t>(setup_.creationContext);
    if (row.hasParams) {
      cb.params = unitParams_.c_str();
      cb.paramsLength = static_cast<int32_t>(unitParams_.size());
    }
    cb.context = this;
    cb.user = 0;
    // OK and close lead to the same handler, since applying parameters is a separate callback.
    cb.onOk = OnUnitEditorDone;
    cb.onClose = OnUnitEditorDone;
    cb.onApply = OnUnitParams;
    if (Hosted() && setup_.openUnitEditor) {
      ZvPtrResult<ZvDialog> r = setup_.openUnitEditor(setup_.host, this, guiId.c_str(), &cb);
      if (r) {
        unitEditor_ = r.ptr;
        if (auto* fx = dynamic_cast<QelFxDialog*>(unitEditor_))
          fx->SetOption(1, setup_.format.sampleRate);
      }
    }
  }
  // Reached on every path, with or without an editor path: a dialog hidden in favour of an editor
  // must appear if that editor did not open, or nothing would be on screen.
  if (!unitEditor_ && shown_ == 0) {
    shown_ = 1;
    SetVisible(1);
  }
}

// Can be called with no editor open; it then only settles a waiting OK.
void QelAppSynvaleDialog_Fxm::CloseUnitEditor() {
  ZvDialog* editor = unitEditor_;
  // Cleared before the close, so a callback from the closing editor no longer matches unitEditor_
  // and is ignored.
  unitEditor_ = nullptr;
  if (editor) {
    // It may still see input until the close arrives: nothing reaches us.
    if (auto* fx = dynamic_cast<QelFxDialog*>(editor)) fx->DetachOpener();
    QelSynvale_CloseDialog(editor);
  }
  if (okWhenClosed_) {
    // Cleared before the call so that the OK is reported once, even if the opener's handler leads
    // back here.
    okWhenClosed_ = false;
    Ok();
  }
}

void QelAppSynvaleDialog_Fxm::OnUnitEditorDone(void* context, ZvDialog* editor, intptr_t) {
  auto* d = static_cast<QelAppSynvaleDialog_Fxm*>(context);
  // Ignores calls from an editor that has since been closed or replaced.
  if (!d || !editor || editor != d->unitEditor_) return;
  // With the dialog hidden, the user sees only the unit editor, so its end by OK or close counts
  // as OK for the whole graph. CloseUnitEditor reports it.
  if (d->shown_ == 0) d->okWhenClosed_ = true;
  // The editor is still inside its own callback, so it is not closed here; HandleMessage does that
  // when the timer message arrives.
  d->closeRequest_ = editor;
  d->StartTimer();
}

void QelAppSynvaleDialog_Fxm::OnUnitParams(void* context, ZvDialog* editor, intptr_t,
                                           const char* params) {
  auto* d = static_cast<QelAppSynvaleDialog_Fxm*>(context);
  if (!d || !editor || editor != d->unitEditor_ || !params) return;
  const int32_t s = d->graph_.selected;
  if (s < 0) return;
  // The selected row is the editor's own row because the selection is not moved while an editor is
  // open: the unit list, the add and delete buttons, imports and presses in the view all close it
  // first.
  QelFxmEditUnit& row = d->graph_.rows[static_cast<size_t>(s)];
  row.params = params;
  row.hasParams = true;
  // The host counts units from 1, hence s + 1 for the 0-based row.
  if (d->Hosted() && d->setup_.onUnitParams) d->setup_.onUnitParams(d->setup_.host, d, s + 1, params);
}

// ---------------------------------------------------------------------------
// The drawn view

void QelAppSynvaleDialog_Fxm::RefreshView() {
  std::vector<ViewRow> rows;
  for (size_t i = 0; i < graph_.rows.size(); ++i) {
    const QelFxmEditUnit& r = graph_.rows[i];
    const QelFxmUnitType* t = types_.Find(r.type);
    std::string name = t ? t->displayName : r.type;
    // The lower line already marks these units, so the prefix is cut to save room in the box:
    // "Ctrl-Wave" becomes "Wave". Units with another rate keep the full name.
    if (r.controlRate == 1 && name.compare(0, 5, "Ctrl-") == 0) name.erase(0, 5);
    ViewRow v;
    v.name = name;
    v.controlRate = r.controlRate;
    rows.push_back(std::move(v));
  }
  // The copy is built beforehand, so the lock is held only for the swap. Rows and selection change
  // together, and the old rows are freed after the lock is gone.
  ZvPaintGuard g(PaintLock());
  viewRows_.swap(rows);
  viewSelected_ = graph_.selected;
}

void QelAppSynvaleDialog_Fxm::Redraw() {
  if (view_) view_->Invalidate();
}

// Reads only viewRows_ and viewSelected_, not graph_, so a paint sees the last complete copy made
// by RefreshView.
void QelAppSynvaleDialog_Fxm::PaintView(ZvGraphicsContext* gc, ZvGadget* gadget, void* context) {
  auto* d = static_cast<QelAppSynvaleDialog_Fxm*>(context);
  if (!d || !gc || !gadget) return;
  const int32_t w = gadget->GetWidth();
  const int32_t h = gadget->GetHeight();
  constexpr ZvColour kBlack = 0x000000;
  gc->FillRect(0, 0, 0xFFFFFF, w, h);
  std::vector<int32_t> rates;
  for (const ViewRow& r : d->viewRows_) rates.push_back(r.controlRate);
  const std::vector<QelFxmViewBox> boxes = QelFxm_ViewLayout(w, h, d->fontHeight_, rates);
  int32_t lastRight = 0;
  int32_t lastMiddle = -1;
  for (size_t i = 0; i < boxes.size(); ++i) {
    // Units on the control line are not part of the signal line, which passes over their column.
    // With boxes at 27, 127 and 227, each 66 wide, and the middle one at control rate, the line
    // runs from 0 to 27, from 93 to 227 and from 293 to the right edge.
    if (rates[i] == 1) continue;
    const QelFxmViewBox& b = boxes[i];
    const int32_t middle = b.y + b.h / 2;
    gc->DrawLine(lastRight, middle, kBlack, b.x, middle);
    lastRight = b.x + b.w;
    lastMiddle = middle;
  }
  // lastMiddle is still -1 when no unit lies on the signal line; then no line is drawn at all.
  if (lastMiddle >= 0) gc->DrawLine(lastRight, lastMiddle, kBlack, w, lastMiddle);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const QelFxmViewBox& b = boxes[i];
    gc->DrawRect(b.x, b.y, kBlack, b.w, b.h);
    // Without a font the boxes and lines still appear, just without labels.
    if (!d->font_) continue;
    const ZvColour ink = static_cast<int32_t>(i) == d->viewSelected_ ? d->selectedColour_ : kBlack;
    // The width of b.w - 4 leaves 2 on each side and must match the text rectangle below, or the
    // fitted label would be cut.
    const std::string label =
        QelFxm_BoxLabel(d->font_, static_cast<int32_t>(i) + 1, d->viewRows_[i].name, b.w - 4);
    gc->DrawTextInRect(d->font_, b.x + 2, b.y, b.w - 4, b.h, label.c_str(), 0x7FFFFFFF,
                       ZV_TEXT_VCENTRE, ink);
  }
}

// Reports the press as handled even when it hits no box.
int QelAppSynvaleDialog_Fxm::OnViewPress(ZvMouseEvent* event, ZvGadget*, void* context) {
  auto* d = static_cast<QelAppSynvaleDialog_Fxm*>(context);
  if (d && event) d->PressView(event->localX, event->localY);
  return 1;
}

// Finds the box under the point with the same layout function as PaintView, so both must get the
// same size, font height and rates. A first press selects a unit; a press on the one already
// selected opens its editor.
int QelAppSynvaleDialog_Fxm::PressView(int32_t x, int32_t y) {
  if (!view_) return 0;
  std::vector<int32_t> rates;
  for (const QelFxmEditUnit& r : graph_.rows) rates.push_back(r.controlRate);
  const std::vector<QelFxmViewBox> boxes =
      QelFxm_ViewLayout(view_->GetWidth(), view_->GetHeight(), fontHeight_, rates);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const QelFxmViewBox& b = boxes[i];
    // The right and bottom edges count as inside, to match the drawn outline.
    if (x < b.x || x > b.x + b.w || y < b.y || y > b.y + b.h) continue;
    const int32_t hit = static_cast<int32_t>(i);
    const bool again = hit == graph_.selected;
    CloseUnitEditor();
    if (again) {
      OpenUnitEditor();
    } else {
      SelectRow(hit);
      StartTimer();
    }
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// List texts

const char* QelAppSynvaleDialog_Fxm::TypeRowText(ZvListPaintRecord* record) {
  // Gives the display name for a row that holds a type name, or the row text itself if the type is
  // unknown. The pointer leads into types_, so it is good only while that entry stays.
  auto* d = static_cast<QelAppSynvaleDialog_Fxm*>(record->context);
  if (!d || !record->text) return record->text;
  // Under the host's paint lock, which also guards the type list.
  const QelFxmUnitType* t = d->types_.Find(record->text);
  return t ? t->displayName.c_str() : record->text;
}

const char* QelAppSynvaleDialog_Fxm::ParamRowText(ZvListPaintRecord* record) {
  // A row that does not start with a number is shown unchanged; a null record or text gives null.
  if (!record || !record->text || !IsDigit(*record->text)) return record ? record->text : nullptr;
  const char* p = record->text;
  while (IsDigit(*p)) ++p;
  while (*p == ' ') ++p;
  const char* dashes = p;
  while (*p == '-') ++p;
  // Dashes count as a separator only when a space follows, so "12 - Depth" gives "Depth" while "12
  // -5" keeps "-5".
  if (p > dashes && *p == ' ') {
    while (*p == ' ') ++p;
    return p;
  }
  return dashes;
}

// Sorts by the order that QelFxmTypeList defines, asking it both ways because Before only answers
// yes or no. If either type is unknown, the names are compared as plain text, with null read as
// empty.
int QelAppSynvaleDialog_Fxm::CompareTypes(void* context, const char* a, const char* b) {
  auto* d = static_cast<QelAppSynvaleDialog_Fxm*>(context);
  const QelFxmUnitType* ta = d && a ? d->types_.Find(a) : nullptr;
  const QelFxmUnitType* tb = d && b ? d->types_.Find(b) : nullptr;
  if (!ta || !tb) return std::strcmp(a ? a : "", b ? b : "");
  if (QelFxmTypeList::Before(*ta, *tb)) return -1;
  if (QelFxmTypeList::Before(*tb, *ta)) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Clipboard and files

void QelAppSynvaleDialog_Fxm::ExportToClipboard() {
  const std::string text = graph_.WriteFxm();
  // The message appears only when the clipboard reports success with 1.
  if (ZvClipboard_SetText(text.c_str()) == 1)
    ZvShowMessageBox(this, "Done!", "XML data exported to clipboard.");
}

void QelAppSynvaleDialog_Fxm::ImportFromClipboard() {
  CloseUnitEditor();
  int32_t length = 0;
  char* text = ZvClipboard_GetText(&length);
  if (!text) return;
  if (length > 0) ImportText(text, static_cast<size_t>(length));
  // The clipboard text is a new[] buffer that belongs to this method. ImportText has copied what
  // it needs by now, also when it refused the text.
  delete[] text;
}

std::string QelAppSynvaleDialog_Fxm::FileFolder() {
  const char* where = Hosted() && setup_.fileLocation ? setup_.fileLocation(setup_.host, this)
                                                      : nullptr;
  // Without a location from the host, the file box starts in the default folder.
  if (!where || !*where) return kDefaultFolder;
  const std::string location = where;
  const size_t slash = location.rfind('/');
  // Cuts the file name off the host's location: "/songs/a.fxm" gives "/songs". A name without a
  // slash, or directly below the root like "/a.fxm", gives "/".
  if (slash == std::string::npos || slash == 0) return "/";
  return location.substr(0, slash);
}

void QelAppSynvaleDialog_Fxm::SaveFile() {
  std::string path;
  if (!QelSynvale_ChooseFile(this, QEL_SYNVALE_CHOOSE_SAVE, ".fxm", FileFolder().c_str(), &path) ||
      path.empty())
    return;
  // The name asked about is the one written, its extension included.
  path = QelSynvale_WithExtension(path, ".fxm");
  // Two forms of the name are kept: disk is where the bytes go, while path, the one the user
  // chose, is reported to the host.
  const std::string disk = QelSynvale_WritablePath(path);
  // Taken once before writing, so every attempt made through the lambda writes the same graph.
  const std::string text = graph_.WriteFxm();
  // Written whole or not at all: a failed save leaves the old file. A file
  // of that name is replaced only after a Yes; where there was none, the
  // finished file is moved only where nothing is ("x": the host's stream
  // does not replace either).
  const auto write = [&](const std::string& at, PfOutputFile::RenameFn rename) -> ZvResult {
    // The host may supply its own stream; otherwise an atomic file stream is used. A rename
    // function means that nothing may be replaced, which the host's stream learns from the "x" in
    // the mode.
    ZvStream* stream = Hosted() && setup_.openStream
                           ? setup_.openStream(setup_.host, this, at.c_str(), rename ? "wbx" : "wb")
                           : TonmeshAtomicStream::Create(at.c_str(), 1, rename);
    if (!stream) return ZV_ERR_ARG;
    const bool whole = stream->Write(text.data(), text.size()) == static_cast<int64_t>(text.size());
    // A short write is not committed: released unclosed, a file stream
    // keeps the old file.
    const bool saved = whole && stream->Close() == 0;
    // Saved before Release, which can change errno, and put back afterwards so that the caller of
    // the lambda still sees why the save failed.
    const int err = errno;  // EEXIST: a file came meanwhile
    stream->Release();
    errno = err;
    return saved ? ZV_OK : ZV_ERR_ARG;
  };
  const TonmeshUserWrite written =
      TonmeshUserFile_WriteChosen(disk, std::string(), ZvHost_UserFileBox(GetHost()), write);
  if (written == TonmeshUserWrite::kFailed) ZvShowMessageBox(this, "Failed!", "Unable to save file.");
  // A result that is neither a failure nor a finished write ends without a message, and the host
  // is not told of a file.
  if (written != TonmeshUserWrite::kWritten) return;
  if (Hosted() && setup_.fileUsed) setup_.fileUsed(setup_.host, this, path.c_str());
  ZvShowMessageBox(this, "Done!", "XML data saved to file.");
}

void QelAppSynvaleDialog_Fxm::OpenFile() {
  std::string path;
  if (!QelSynvale_ChooseFile(this, QEL_SYNVALE_CHOOSE_OPEN, ".fxm", FileFolder().c_str(), &path) ||
      path.empty())
    return;
  // Closed only after a file was chosen, so leaving the file box without a choice keeps the unit
  // editor open.
  CloseUnitEditor();
  ZvHostSurface* host = GetHost();
  ZvGuiAdaptor* adaptor = host ? host->GetGuiAdaptor() : nullptr;
  ZvContext* zv = adaptor ? adaptor->GetResources() : nullptr;
  uint32_t size = 0;
  ZvPtrResult<uint8_t> data =
      ZvLoadFileToBuffer(path.c_str(), &size, zv ? &zv->fileSystem : nullptr, nullptr);
  // Starts as a failure, so a file that cannot be read or is empty ends in the same message as one
  // with the wrong content.
  ZvResult r = ZV_ERR_ARG;
  if (data && size > 0) {
    // The host hears of the file once it has been read, before it is known whether its content can
    // be imported.
    if (Hosted() && setup_.fileUsed) setup_.fileUsed(setup_.host, this, path.c_str());
    r = ImportText(reinterpret_cast<const char*>(data.ptr), size);
  }
  // The loaded buffer belongs to this method. If loading gave no buffer the pointer is null, and
  // delete[] then does nothing.
  delete[] data.ptr;
  if (r != ZV_OK)
    ZvShowMessageBox(this, "Open failed",
                     "Failed to import the selected file - is it in a valid format?");
}
