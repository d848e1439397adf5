/*
 * Gives the synth editor's screen tests a host whose outward calls end in logs they can read back.
 * Renderer calls, message boxes and the callbacks of openers and graph editors each append to a
 * recorder, reached through the context or host pointer that the callback records carry. The rig's
 * constructor registers the units and joins the recorders to a host record, which the screens it
 * opens are given. Input goes in as events, and a test delivers them before it looks at the logs.
 * The cycle run at the end drives all this while a second thread queues input.
 */
#include "tests/synth_editor/synvale_dialog_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>

#include "foundation/zv_clipboard.h"
#include "fx/fx_factory.h"
#include "fx/fx_units_a.h"
#include "fx/fx_units_b.h"
#include "fx/fx_units_tg.h"
#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_host_surface.h"
#include "platform/pf_clipboard.h"
#include "sound/qel_mom_rsoft.h"
#include "synth_editor/unit_editors/qel_fx_dialog.h"
#include "synth_editor/unit_editors/unit_editors.h"

// ---------------------------------------------------------------------------
// ControlRecorder

ZvRef<ControlRecorder> ControlRecorder::Make() {
  auto* r = new ControlRecorder;
  if (!r->Init(nullptr, nullptr)) {
    r->Destroy(1);
    return ZvRef<ControlRecorder>();
  }
  return ZvRef<ControlRecorder>::Adopt(r);
}

// Logs the call and returns ZV_OK whatever the command. The listed commands carry a record, whose
// text and link are copied, so the log stays readable after the sender's record is gone.
ZvResult ControlRecorder::Control(int32_t command, intptr_t argument) {
  Call c;
  c.command = command;
  c.value = argument;
  switch (command) {
    case QELMOM_CONTROL_EFFECTS:
    case QELMOM_CONTROL_EFFECT_SET:
    case QELMOM_CONTROL_POST_CONTROL:
    case QELMOM_CONTROL_POST_JUNCTION:
    case QELMOM_CONTROL_SET_CONTROL:
    case QELMOM_CONTROL_SET_JUNCTION: {
      const auto* rec = reinterpret_cast<const QelMomSynthControl*>(argument);
      // A null record is still logged, with just its command and value and hasRecord false.
      if (!rec) break;
      c.hasRecord = true;
      c.line = rec->line;
      if (rec->text) {
        c.hasText = true;
        // A negative length means the text ends at its terminator; otherwise exactly that many
        // bytes are taken, so "reverb" with length 3 is kept as "rev".
        c.text = rec->textLength < 0 ? std::string(rec->text)
                                     : std::string(rec->text, size_t(rec->textLength));
      }
      c.unit = rec->parameter;
      // value1 wins and value2 counts only when value1 is zero. Under these commands a nonzero
      // value must be the address of a QelFxNodeMessage, since it is read through below.
      const intptr_t link = rec->value1 ? rec->value1 : rec->value2;
      if (link) {
        c.hasLink = true;
        c.link = *reinterpret_cast<const QelFxNodeMessage*>(link);
      }
      break;
    }
    default:
      break;
  }
  calls.push_back(c);
  return ZV_OK;
}

std::vector<ControlRecorder::Call> ControlRecorder::Of(int32_t command) const {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.command == command) out.push_back(c);
  return out;
}

// ---------------------------------------------------------------------------
// Boxes and callbacks

int32_t RecordingDialogs::MessageBox(const char* caption, const char* text, uint32_t flags) {
  shown.emplace_back(caption ? caption : "", text ? text : "");
  this->flags.push_back(flags);
  const int32_t answer = QelHostDialogsStandIn::MessageBox(caption, text, flags);
  const auto told = answers.find(caption ? caption : "");
  const int32_t given = (flags & 1) && told != answers.end() ? told->second : answer;
  // Runs before the answer is returned, so keys queued here are already waiting when the caller
  // carries on.
  if (afterBox) afterBox(caption ? caption : "", given);
  return given;
}

bool RecordingDialogs::Showed(const std::string& caption) const {
  for (const auto& s : shown)
    if (s.first == caption) return true;
  return false;
}

namespace {

void OpenerOk(void* context, ZvDialog*, intptr_t) { ++static_cast<OpenerLog*>(context)->oks; }
void OpenerClose(void* context, ZvDialog*, intptr_t) {
  ++static_cast<OpenerLog*>(context)->closes;
}
void OpenerApply(void* context, ZvDialog*, intptr_t, const char* text) {
  static_cast<OpenerLog*>(context)->applied.push_back(text ? text : "(null)");
}

// Works for both the context and the host argument because Setup stores the same log in both.
GraphHostLog* LogOf(void* host) { return static_cast<GraphHostLog*>(host); }

void GraphOk(void* context, ZvDialog*, intptr_t) { ++LogOf(context)->oks; }
void GraphClose(void* context, ZvDialog*, intptr_t) { ++LogOf(context)->closes; }
void GraphText(void* host, ZvDialog*, const char* text, int32_t length) {
  LogOf(host)->texts.emplace_back(text, size_t(length));
}
void GraphUnit(void* host, ZvDialog*, int32_t unit, const char* params) {
  LogOf(host)->unitParams.emplace_back(unit, params);
}
void GraphInput(void* host, ZvDialog*, const QelFxNodeMessage* link) {
  LogOf(host)->inputs.push_back(*link);
}
void GraphController(void* host, ZvDialog*, const QelFxNodeMessage* link) {
  LogOf(host)->controllers.push_back(*link);
}
const char* GraphLocation(void* host, ZvDialog*) { return LogOf(host)->location.c_str(); }
void GraphUsed(void* host, ZvDialog*, const char* path) { LogOf(host)->used.emplace_back(path); }
ZvStream* GraphStream(void* host, ZvDialog*, const char*, const char*) {
  // The stream is cleared as it is handed out, so a second request gets null until a test sets
  // another.
  ZvStream* s = LogOf(host)->stream;
  LogOf(host)->stream = nullptr;
  return s;
}
ZvPtrResult<ZvDialog> GraphOpenUnit(void* host, ZvDialog*, const char* guiId,
                                    const QelFxDialogCallbacks* callbacks) {
  GraphHostLog* log = LogOf(host);
  if (log->openFails) return ZvPtrResult<ZvDialog>::Fail(ZV_ERR_ARG);
  // The unit editor opens over the log's root, which the rig's constructor sets, and reports
  // straight to the graph editor's callbacks.
  ZvPtrResult<QelFxDialog> r = QelFxDialog::CreateForUnit(guiId, log->root, callbacks);
  if (!r) return ZvPtrResult<ZvDialog>::Fail(r.code);
  return ZvPtrResult<ZvDialog>::Ok(r.ptr);
}

}  // namespace

QelFxDialogCallbacks OpenerLog::Record() {
  QelFxDialogCallbacks cb;
  cb.context = this;
  cb.user = 5;
  cb.onOk = OpenerOk;
  cb.onClose = OpenerClose;
  cb.onApply = OpenerApply;
  return cb;
}

QelFxmEditorSetup GraphHostLog::Setup(const char* t, uint32_t flags) {
  QelFxmEditorSetup s;
  if (t) {
    // The setup points into the log's own copy, so the caller's string may go. A later Setup with
    // text replaces that copy, so an earlier setup should no longer be used.
    text = t;
    s.text = text.c_str();
    s.textLength = int32_t(text.size());
  }
  s.format = ZvAudioFormat{24, 44100, 2, 1024, 2048, 8192};
  s.context = this;
  s.onOk = GraphOk;
  s.onClose = GraphClose;
  s.host = this;
  s.onUnitParams = GraphUnit;
  s.onGraphText = GraphText;
  s.openUnitEditor = GraphOpenUnit;
  s.onControllerChanged = GraphController;
  s.onInputChanged = GraphInput;
  s.fileLocation = GraphLocation;
  s.fileUsed = GraphUsed;
  // useStream is read here, so it must be set before Setup is called.
  s.openStream = useStream ? GraphStream : nullptr;
  s.flags = flags;
  return s;
}

// ---------------------------------------------------------------------------
// SynvaleRig

SynvaleRig::SynvaleRig() {
  QelFxRegisterCoreUnits();
  QelFxRegisterEffectUnitsA();
  QelFxRegisterEffectUnitsB();
  QelFxRegisterToneGenerators();
  // The backend is shared by the whole process, so the destructor resets it.
  PfClipboard_SetBackend(&kPfClipboardMemory);
  PfClipboardMemory_Clear();
  boxes = new RecordingDialogs;
  boxes->messageBoxAnswer = 1;
  qel.hostDialogs.reset(boxes);
  renderer = ControlRecorder::Make();
  record.owner = root;
  record.context = &qel;
  record.renderer = renderer.get();
  graph.root = root;
  // The standard dialogs' descriptions and catalogue (the file dialog).
  std::filesystem::copy(std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/gadgets",
                        folder / "corvastrelle/gadgets",
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::skip_existing);
}

SynvaleRig::~SynvaleRig() {
  // The screens go while the record and the renderer they use still exist.
  host->ReleaseRoot();
  PfClipboard_SetBackend(nullptr);
}

void SynvaleRig::Sleep(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void SynvaleRig::DeliverFor(int32_t ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    Deliver();
    Sleep(2);
  }
  // Picks up what arrived during the last sleep, and makes a wait of 0 ms still deliver once.
  Deliver();
}

std::string SynvaleRig::Clipboard() {
  int32_t length = 0;
  char* text = ZvClipboard_GetText(&length);
  std::string out = text ? std::string(text, size_t(length)) : std::string();
  // The clipboard hands over an array that the caller must free.
  delete[] text;
  return out;
}

void SynvaleRig::SetClipboard(const std::string& text) { ZvClipboard_SetText(text.c_str()); }

QelAppSynvaleDialog* SynvaleRig::Open(const char* classPath) {
  const QelFxDialogCallbacks cb = opener.Record();
  return QelAppSynvaleDialog::CreateByClassPath(classPath, root, &record, &cb).ptr;
}

QelAppSynvaleDialog_Fxm* SynvaleRig::OpenFxm(const QelFxmEditorSetup& setup) {
  ZvPtrResult<QelAppSynvaleDialog> r = QelAppSynvaleDialog::CreateFxmDialog(root, &setup);
  return r ? dynamic_cast<QelAppSynvaleDialog_Fxm*>(r.ptr) : nullptr;
}

void SynvaleRig::Close(ZvDialog* dialog) {
  // A graph editor's view is detached from its opener before it closes.
  if (auto* view = dynamic_cast<QelFxmEditorView*>(dialog)) view->DetachOpener();
  QelSynvale_CloseDialog(dialog);
  Deliver();
}

bool SynvaleRig::Press(ZvDialog* d, const char* name) {
  auto* b = Gadget<ZvGadget_Button>(d, name);
  if (!b) return false;
  // Fires the button directly, without an event or a delivery; whatever it queues waits for the
  // caller to deliver.
  b->Fire();
  return true;
}

void SynvaleRig::MoveList(ZvDialog* d, const char* name, int32_t row) {
  auto* list = Gadget<ZvGadget_List>(d, name);
  ASSERT_NE(list, nullptr) << name;
  ASSERT_TRUE(row >= 0 && row < list->GetCount()) << name << " " << row;
  ASSERT_EQ(d->SetFocus(list), 0) << name;
  if (list->GetSelectedIndex() == row) {
    // Away and back, so the move is told.
    Key(row > 0 ? ZV_KEY_UP : ZV_KEY_DOWN);
  }
  // From row 0 to row 3 this sends three downs. At most 40 keys go out, so a row farther away
  // fails the check below.
  for (int i = 0; i < 40 && list->GetSelectedIndex() != row; ++i)
    Key(list->GetSelectedIndex() < row ? ZV_KEY_DOWN : ZV_KEY_UP);
  ASSERT_EQ(list->GetSelectedIndex(), row) << name;
}

void SynvaleRig::Toggle(ZvDialog* d, const char* name) {
  auto* box = Gadget<ZvGadget_Checkbox>(d, name);
  ASSERT_NE(box, nullptr) << name;
  // The key goes to the gadget with the focus, so the box must have it first.
  ASSERT_EQ(d->SetFocus(box), 0) << name;
  Key(' ');
}

void SynvaleRig::Tap(int32_t x, int32_t y) {
  for (int32_t action : {ZV_POINTER_DOWN, ZV_POINTER_UP}) {
    auto* e = new ZvMouseEvent;
    e->action = action;
    e->x = x;
    e->y = y;
    host->DispatchEvent(e);
  }
}

void SynvaleRig::QueueKey(int32_t code) {
  auto* e = new ZvKeyEvent;
  e->keyCode = code;
  host->QueueEvent(e);
}

void SynvaleRig::QueueText(const std::string& text) {
  // Bytes are taken as unsigned, so 0xE9 queues 233 and not a negative code.
  for (unsigned char c : text) QueueKey(c);
}

namespace {

const char kCycleGraph[] =
    "<fxm><unit t=\"reverb\" p=\"1=0.5;\"/><unit t=\"c/lfo\" r=\"c\"/></fxm>";

}  // namespace

void SynvaleRig_UnitEditorCycles(int count) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(kCycleGraph));
  ASSERT_NE(d, nullptr);
  std::atomic<bool> stop{false};
  std::thread input([&] {
    int32_t x = 0;
    while (!stop.load()) {
      auto* e = new ZvMouseEvent;
      e->action = ZV_POINTER_MOVE;
      // x runs 7, 14 and so on to 238, then wraps to 5, staying within 0 to 239.
      e->x = (x += 7) % 240;
      e->y = 200;
      rig.host->QueueEvent(e);
      SynvaleRig::Sleep(1);
    }
  });
  int closed = 0;
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(SynvaleRig::Press(d, "uniteditbutton"));
    auto* editor = dynamic_cast<UnitEditor*>(d->GetUnitEditor());
    ASSERT_NE(editor, nullptr);
    editor->Send();
    // Even rounds cancel and odd ones confirm. With a count of 3, rounds 0 and 2 cancel, so the
    // parameters expected below are 2 * 3 + 2 = 8.
    if (i % 2) {
      editor->Ok();
    } else {
      editor->Cancel();
    }
    // The editor goes during later deliveries, so the next press waits until the graph editor no
    // longer holds one.
    if (rig.DeliverUntil([&] { return d->GetUnitEditor() == nullptr; })) ++closed;
  }
  stop.store(true);
  // The thread queues into the rig's host, so it must end before the rig does; the delivery after
  // it drains the last moves.
  input.join();
  rig.Deliver();
  EXPECT_EQ(closed, count);
  // Confirming a unit editor must not count as confirming the graph editor.
  EXPECT_EQ(rig.graph.oks, 0);
  // Each sends when told the engine's rate and once more; a cancel also
  // applies the opening string again.
  EXPECT_EQ(int(rig.graph.unitParams.size()), 2 * count + (count + 1) / 2);
  rig.Close(d);
}

