/*
 * Edits the effect chain of a mixer cell or of a holder while it plays. The constructor turns the
 * slot's text into chain text, looks for the first unit with an editor of its own and opens that
 * editor or, failing this, the graph editor. Dialog callbacks first check that their editor is
 * still alive; parameter changes then go to the running chain, while a changed graph text builds a
 * new chain that replaces it. Done commits the text and cancel puts back what was there at
 * opening. Both end in Finish, which may delete the editor object, so nothing may use it
 * afterwards.
 */
#include "app/fx_slot_editor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "app/qel_fx_dialog_callbacks.h"
#include "app/qel_fxm_editor_setup.h"
#include "app/tonmesh_app.h"
#include "foundation/zv_file.h"
#include "foundation/zv_load.h"
#include "fx/fx_factory.h"
#include "fx/fx_graph.h"
#include "gui/zv_dialog.h"
#include "gui/zv_host_surface.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_atomic_stream.h"
#include "platform/pf_file.h"

namespace {

// Chain files larger than this are not loaded.
constexpr uint32_t kMaxChainBytes = 1u << 20;

// Editors that are alive: a callback of a dialog that outlives its editor
// (its close is still on the way) must not reach a deleted one.
std::set<const FxSlotEditor*>& LiveEditors() {
  // The set has no lock, so editors must be created, destroyed and called back by one thread at a
  // time.
  static std::set<const FxSlotEditor*> live;
  return live;
}

// The context is only compared with the live pointers and is not dereferenced until it has been
// found among them.
FxSlotEditor* Live(void* context) {
  auto* e = static_cast<FxSlotEditor*>(context);
  return e && LiveEditors().count(e) ? e : nullptr;
}

// Junctions count as units in the scan but are never picked as the unit to edit.
bool IsJunction(const std::string& type) { return type == "j" || type == "j/c"; }

// The end of the element whose attributes start at from: the first '>'
// outside a quoted value, or the end of the text.
size_t ElementEnd(const std::string& text, size_t from) {
  bool quoted = false;
  for (size_t i = from; i < text.size(); ++i) {
    // An unquoted '<' ends the element too, so one that lacks its '>' doesn't run on into the
    // attributes of the next.
    if (text[i] == '"') quoted = !quoted;
    else if (!quoted && (text[i] == '>' || text[i] == '<')) return i;
  }
  return text.size();
}

// The value start of an attribute (` name="`) between from and end, or npos.
size_t FindAttribute(const std::string& text, size_t from, size_t end, const char* name) {
  const std::string key = std::string(name) + "=\"";
  bool quoted = false;
  // A name counts only after white space outside quotes, so looking for p does not stop inside
  // amp="1". For ` p="a"` searched from 0, the space is at 0 and the key is 3 long, so the result
  // is 4, the index of a.
  for (size_t i = from; i < end; ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted || !(text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
      continue;
    if (text.compare(i + 1, key.size(), key) == 0 && i + 1 + key.size() <= end)
      return i + 1 + key.size();
  }
  return std::string::npos;
}

// The callbacks of the unit editor's record and of the graph editor's setup.
void OnDone(void* context, ZvDialog* editor, intptr_t) {
  // The call may delete e, so nothing may follow it.
  if (FxSlotEditor* e = Live(context)) e->OnEditorDone(editor);
}
void OnCancel(void* context, ZvDialog* editor, intptr_t) {
  if (FxSlotEditor* e = Live(context)) e->OnEditorCancel(editor);
}
// Unit 0 stands for the unit that the scan picked; the graph editor's callback below passes the
// number of the unit itself.
void OnApply(void* context, ZvDialog*, intptr_t, const char* params) {
  if (FxSlotEditor* e = Live(context)) e->OnUnitParams(0, params);
}
void OnGraphUnitParams(void* host, ZvDialog*, int32_t unit, const char* params) {
  if (FxSlotEditor* e = Live(host)) e->OnUnitParams(unit, params);
}
void OnGraphText(void* host, ZvDialog*, const char* text, int32_t length) {
  FxSlotEditor* e = Live(host);
  // The text comes with a length. A negative one is refused here, before the cast to size_t would
  // turn it into a huge size.
  if (!e || !text || length < 0) return;
  e->ApplyChainText(text, static_cast<size_t>(length));
}
ZvPtrResult<ZvDialog> OpenUnitEditorCb(void* host, ZvDialog* editor, const char* guiId,
                                       const QelFxDialogCallbacks* callbacks);
void OnLink(void* host, ZvDialog*, const QelFxNodeMessage* link, int32_t id);
void OnController(void* host, ZvDialog* d, const QelFxNodeMessage* link) {
  OnLink(host, d, link, QEL_FXM_CONTROL_INPUT);
}
void OnInput(void* host, ZvDialog* d, const QelFxNodeMessage* link) {
  OnLink(host, d, link, QEL_FXM_JUNCTION_INPUT);
}
const char* FileLocation(void*, ZvDialog*) { return "corvastrelle/tonmesh/fx/"; }
ZvStream* OpenFileCb(void* host, ZvDialog*, const char* path, const char* mode) {
  FxSlotEditor* e = Live(host);
  return e ? e->OpenFile(path, mode) : nullptr;
}

}  // namespace

// Needs the editor's live chain: defined after the class's members below.
struct FxSlotEditorAccess {
  // Gives the callbacks one named type through which to reach the editor's members; functions in
  // an unnamed namespace can't be named as friends by a header.
  static QelFxP* Chain(FxSlotEditor* e);
  static ZvMutex* Lock(FxSlotEditor* e);
  static QelAppTonmeshCoreScreens* Core(FxSlotEditor* e);
};

namespace {

ZvPtrResult<ZvDialog> OpenUnitEditorCb(void* host, ZvDialog* editor, const char* guiId,
                                       const QelFxDialogCallbacks* callbacks) {
  FxSlotEditor* e = Live(host);
  QelAppTonmeshCoreScreens* core = e ? FxSlotEditorAccess::Core(e) : nullptr;
  if (!core) return ZvPtrResult<ZvDialog>::Fail(ZV_ERR_ARG);
  // An editor opened from another dialog belongs to that dialog, otherwise to the application's
  // owner widget.
  ZvWidget* owner = editor ? static_cast<ZvWidget*>(editor) : core->Owner();
  return QelApp_OpenUnitEditor(guiId, owner, callbacks, core->Engine().mixRate);
}

void OnLink(void* host, ZvDialog*, const QelFxNodeMessage* link, int32_t id) {
  FxSlotEditor* e = Live(host);
  if (!e || !link) return;
  QelFxP* chain = FxSlotEditorAccess::Chain(e);
  ZvMutex* lock = FxSlotEditorAccess::Lock(e);
  if (!chain || !lock) return;
  // SetParam receives the message as an address, so a local, writable copy is passed that lasts
  // for the whole call.
  QelFxNodeMessage copy = *link;
  ZvMutexLock g(*lock);
  chain->SetParam(id, reinterpret_cast<intptr_t>(&copy));
}

}  // namespace

QelFxP* FxSlotEditorAccess::Chain(FxSlotEditor* e) { return e->LiveChain(); }
ZvMutex* FxSlotEditorAccess::Lock(FxSlotEditor* e) { return e->LiveLock(); }
QelAppTonmeshCoreScreens* FxSlotEditorAccess::Core(FxSlotEditor* e) { return e->core_; }

// ---------------------------------------------------------------------------
// Pure helpers

int32_t QelIsFxmFile(const char* name) {
  // Accepts .fxm in either case, and only at the very end: "a.FXM" passes, "a.fxm2" fails on the
  // character after the extension, and a dot in a folder's name doesn't count.
  if (!name) return 0;
  const char* dot = std::strrchr(name, '.');
  if (!dot || std::strchr(dot, '/')) return 0;
  const char* ext = ".fxm";
  // A shorter extension differs at its terminating zero, so the loop returns before reading past
  // the string.
  for (int i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(dot[i])) != ext[i]) return 0;
  }
  return dot[4] == 0 ? 1 : 0;
}

// Numbers the units from 1 in text order and remembers the first one for which query gives an
// editor id, with the offsets of its parameters. For `<fxm><unit t="j"/><unit t="x"
// p="5"/></fxm>`, with an editor for x, scanned is 2, unit is 2 and params is "5". Counting goes
// on after the find, because FxSlot_MakeChain needs the total.
FxSlotUnitScan FxSlot_ScanUnits(const std::string& text, const FxSlotEditorQuery& query) {
  FxSlotUnitScan scan;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = text.find("unit ", pos);
    if (at == std::string::npos) break;
    size_t typeStart = std::string::npos;
    const size_t attrs = at + 5;
    // The type must come straight after "unit "; any other occurrence of the word is passed over
    // and not counted.
    if (text.compare(attrs, 3, "t=\"") == 0) typeStart = attrs + 3;
    else if (text.compare(attrs, 6, "type=\"") == 0) typeStart = attrs + 6;
    if (typeStart == std::string::npos) {
      pos = at + 5;
      continue;
    }
    const size_t typeClose = text.find('"', typeStart);
    if (typeClose == std::string::npos) break;
    // A graph makes no unit past its limit, so none past it is visited.
    if (scan.scanned >= QEL_FXM_MAX_UNITS) break;
    ++scan.scanned;
    const std::string type = text.substr(typeStart, typeClose - typeStart);
    pos = typeClose + 1;
    // Junctions are counted above, before this test, so that unit numbers agree with the graph's
    // node numbers. Once a unit is chosen query isn't called again, which matters because
    // FxSlot_EditorOfType creates a unit for each question.
    if (scan.unit != 0 || IsJunction(type) || type.empty()) continue;
    const std::string guiId = query ? query(type) : std::string();
    if (guiId.empty()) continue;
    scan.unit = scan.scanned;
    scan.type = type;
    scan.guiId = guiId;
    scan.typeEnd = typeClose + 1;
    // The p value of this unit only: the search ends with its element.
    const size_t end = ElementEnd(text, scan.typeEnd);
    size_t value = FindAttribute(text, scan.typeEnd, end, "p");
    if (value == std::string::npos) value = FindAttribute(text, scan.typeEnd, end, "param");
    if (value != std::string::npos) {
      const size_t close = text.find('"', value);
      // The closing quote must lie within the element, or the value would swallow text of what
      // follows.
      if (close != std::string::npos && close <= end) {
        scan.hadParams = true;
        scan.valueStart = value;
        scan.valueEnd = close;
        scan.params = text.substr(value, close - value);
        continue;
      }
    }
    // No parameters found: an empty range just after the type's closing quote, where
    // FxSlot_BuildChainText inserts an attribute.
    scan.valueStart = scan.valueEnd = scan.typeEnd;
  }
  return scan;
}

// Writes params into the scanned unit. The scan must come from this same text, since its offsets
// are used as they are; without a chosen unit, or with offsets that don't fit, the text comes back
// unchanged.
std::string FxSlot_BuildChainText(const std::string& text, const FxSlotUnitScan& scan,
                                  const std::string& params) {
  if (scan.unit == 0 || scan.valueEnd > text.size() || scan.valueStart > scan.valueEnd)
    return text;
  std::string clean;
  for (char c : params) {
    // Nothing is escaped in this text, so these characters are dropped: a quote would end the
    // value early and a bracket could end the element.
    if (c != '"' && c != '<' && c != '>') clean.push_back(c);
  }
  if (scan.hadParams) {
    return text.substr(0, scan.valueStart) + clean + text.substr(scan.valueEnd);
  }
  // With params "5", `<unit t="x"/>` becomes `<unit t="x" p="5"/>`.
  return text.substr(0, scan.typeEnd) + " p=\"" + clean + "\"" + text.substr(scan.typeEnd);
}

// Creates a unit just to ask for its editor's id; an empty result means that the type can't be
// made or has no editor.
std::string FxSlot_EditorOfType(const std::string& type, uintptr_t creationContext) {
  QelFxCreateRecord record;
  record.creationValue = creationContext;
  ZvPtrResult<QelFxP> unit = QelFxP_CreateUnit(type.c_str(), &record);
  if (!unit.ok()) return std::string();
  std::string id;
  // Copied before the release below, as the text may belong to the unit.
  if (const char* path = unit.ptr->GetParamText(QEL_FX_PARAM_EDITOR_PATH)) id = path;
  unit.ptr->Release();
  return id;
}

// Turns a slot's text into chain text: empty text and text starting with '<' pass as they are,
// anything else is a path whose file is read. The output is cleared first, so after a failure it
// is empty.
ZvResult FxSlot_ResolveText(QelAppTonmeshCoreScreens* core, const std::string& text,
                            std::string* chain) {
  if (!chain) return ZV_ERR_ARG;
  chain->clear();
  if (text.empty() || text[0] == '<') {
    *chain = text;
    return ZV_OK;
  }
  if (!core || text.find("..") != std::string::npos) return ZV_ERR_ARG;
  QelContext* ctx = core->Context();
  uint32_t size = 0;
  const std::string disk = core->Glue().MakeDataPath(text);
  std::unique_ptr<uint8_t[]> data(ZvFile_ReadAll(disk.c_str(), &size));
  // A file on disk comes first; only without one is the path, unmapped, looked up in the context's
  // file system.
  if (!data && ctx && ctx->zvContext) {
    ZvPtrResult<uint8_t> r =
        ZvLoadFileToBuffer(text.c_str(), &size, &ctx->zvContext->fileSystem, nullptr);
    // Kept apart from other failures because the editor's constructor gives up on it, whereas it
    // treats an unreadable file as an empty chain.
    if (r.code == ZV_ERR_NOMEM) return ZV_ERR_NOMEM;
    data.reset(r.ptr);
  }
  if (!data || size == 0 || size > kMaxChainBytes) return ZV_ERR_ARG;
  // The bytes have no terminating zero, so the size is passed along.
  chain->assign(reinterpret_cast<const char*>(data.get()), size);
  return ZV_OK;
}

// Empty text succeeds with a null chain, which is how a slot is emptied. On an error the output is
// null as well.
ZvResult FxSlot_MakeChain(QelAppTonmeshCoreScreens* core, const std::string& chain,
                          ZvRef<QelFxP>* out) {
  if (!core || !out) return ZV_ERR_ARG;
  *out = ZvRef<QelFxP>();
  if (chain.empty()) return ZV_OK;
  if (chain.find('<') == std::string::npos || chain.size() > INT32_MAX) return ZV_ERR_ARG;
  QelAppTonmeshCore& engine = core->Engine();
  ZvAudioFormat format;
  {
    // Only the copy of the format needs the lock; building the chain, which can take long, happens
    // without it.
    ZvMutexLock lock(engine.appLock);
    format = engine.format;
  }
  if (!format.size && ZvAudioFormat_Make(engine.mixRate, engine.mixChannels, 1024, &format) != ZV_OK)
    return ZV_ERR_ARG;
  const uintptr_t creation =
      reinterpret_cast<uintptr_t>(core->Context() ? core->Context()->zvContext : nullptr);
  QelFxLeftOut leftOut;
  ZvPtrResult<QelFxP> made = QelFxP_CreateFromText(
      chain.data(), static_cast<int32_t>(chain.size()), &format, creation, &leftOut);
  if (!made.ok()) return ZV_ERR_ARG;
  ZvRef<QelFxP> chainObject = ZvRef<QelFxP>::Adopt(made.ptr);
  // A text past the limits plays the part within them, as it would in a
  // mix, and the line says what was left out.
  if (leftOut.Any())
    std::fprintf(stderr, "Tonmesh: the effect chain asks more than a chain may hold; left out: %s.\n",
                 QelFxLeftOut_Describe(leftOut).c_str());
  // A graph that lost units on the way (a type nobody registered) is not
  // the chain the text describes; units past the limit were never to be
  // made (the scan counts no more).
  const size_t first = chain.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && chain.compare(first, 4, "<fxm") == 0 &&
      chain.compare(first, 5, "<fxms") != 0) {
    // The node count is one more than the units, and node 0 is skipped: 3 units need at least 4
    // nodes, and with 3 nodes 2 < 3 fails.
    const int32_t units = FxSlot_ScanUnits(chain, nullptr).scanned;
    const intptr_t nodes = chainObject->GetParam(QEL_FXM_NODE_COUNT);
    if (nodes - 1 < units) return ZV_ERR_ARG;
    for (intptr_t n = 1; n < nodes; ++n) {
      auto* unit = reinterpret_cast<QelFxP*>(chainObject->Command(QEL_FXM_NODE_UNIT, n));
      if (!unit) return ZV_ERR_ARG;
      // Only the unit's presence matters, so the reference that Command handed out is given back
      // at once.
      unit->Release();
    }
  }
  *out = std::move(chainObject);
  return ZV_OK;
}

// A holder without a lock of its own shares the engine's appLock. Swaps of the holder's chain take
// this lock.
ZvMutex& FxSlot_HolderLock(QelAppTonmeshCoreScreens* core, TonmeshFxHolder* holder) {
  return holder->lock ? *holder->lock : core->Engine().appLock;
}

// Text and chain are both made before the holder's chain is touched, so on an error the old one
// plays on.
ZvResult FxSlot_ApplyHolder(QelAppTonmeshCoreScreens* core, TonmeshFxHolder* holder) {
  if (!core || !holder) return ZV_ERR_ARG;
  std::string chainText;
  ZvResult r = FxSlot_ResolveText(core, holder->text, &chainText);
  if (r != ZV_OK) return r;
  ZvRef<QelFxP> chain;
  r = FxSlot_MakeChain(core, chainText, &chain);
  if (r != ZV_OK) return r;
  // Declared outside the lock's scope: the old chain is released on return, after the lock is
  // dropped and install has been given the new one. install may be passed null, when the text is
  // empty.
  ZvRef<QelFxP> old;
  {
    ZvMutexLock lock(FxSlot_HolderLock(core, holder));
    old = std::move(holder->chain);
    holder->chain = std::move(chain);
  }
  if (holder->install) holder->install(holder->chain.get());
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// FxSlotEditor

FxSlotEditor::FxSlotEditor(QelAppTonmeshCoreScreens* core, int32_t column, int32_t row,
                           TonmeshFxHolder* holder, int32_t holderValue)
    : core_(core), column_(column), row_(row), holder_(holder), holderValue_(holderValue) {
  // Done before a dialog can open, so that a callback arriving during the opening finds its editor
  // alive.
  LiveEditors().insert(this);
  if (!core_) {
    result_ = ZV_ERR_ARG;
    return;
  }
  if (!holder_) chainIndex_ = core_->ChainIndexOf(column_, row_);
  std::string* text = SlotText();
  if (!text) {
    result_ = ZV_ERR_ARG;
    return;
  }
  // The slot's text as found, perhaps a path, whereas opening_ below holds the chain text it stood
  // for. Cancel needs both: one to write back, the other to rebuild the sound.
  saved_ = *text;
  // 1. The chain itself, or the file it names (an unreadable file: an
  // empty chain).
  if (FxSlot_ResolveText(core_, saved_, &working_) == ZV_ERR_NOMEM) {
    result_ = ZV_ERR_NOMEM;
    return;
  }
  opening_ = working_;
  // 2. The first unit with an editor.
  const uintptr_t creation = reinterpret_cast<uintptr_t>(
      core_->Context() ? core_->Context()->zvContext : nullptr);
  scan_ = FxSlot_ScanUnits(working_, [creation](const std::string& type) {
    return FxSlot_EditorOfType(type, creation);
  });
  params_ = scan_.params;
  // 3. The slot's state flag.
  if (holder_) {
    // Opening the editor ends a bypass, so that edits are heard.
    holder_->flag = 0;
  } else if (chainIndex_ >= 0) {
    core_->SetChainBypassed(chainIndex_, 0);
  }
  OpenEditor();
}

void FxSlotEditor::OpenEditor() {
  ZvWidget* owner = core_->Owner();
  // With fxRestrictedEditor_ set the unit's own editor is passed over. The graph editor below also
  // serves when that editor fails to open.
  if (scan_.unit != 0 && !core_->fxRestrictedEditor_) {
    // 4. The unit's own editor.
    QelFxDialogCallbacks cb;
    cb.params = params_.c_str();
    cb.paramsLength = static_cast<int32_t>(params_.size());
    cb.context = this;
    cb.onOk = OnDone;
    cb.onClose = OnCancel;
    cb.onApply = OnApply;
    ZvPtrResult<ZvDialog> r =
        QelApp_OpenUnitEditor(scan_.guiId.c_str(), owner, &cb, core_->Engine().mixRate);
    if (r.ok()) {
      unitEditor_ = r.ptr;
      result_ = 0;
      return;
    }
  }
  // 5. The effect-graph editor.
  QelFxmEditorSetup setup;
  setup.messageOwner = owner;
  setup.text = working_.empty() ? nullptr : working_.c_str();
  setup.textLength = static_cast<int32_t>(working_.size());
  {
    QelAppTonmeshCore& engine = core_->Engine();
    ZvMutexLock lock(engine.appLock);
    setup.format = engine.format;
  }
  // Without an engine format yet, one is made from the mix rate and channels, as FxSlot_MakeChain
  // does.
  if (!setup.format.size)
    ZvAudioFormat_Make(core_->Engine().mixRate, core_->Engine().mixChannels, 1024, &setup.format);
  setup.creationContext = reinterpret_cast<uintptr_t>(
      core_->Context() ? core_->Context()->zvContext : nullptr);
  // This and host below are both the editor, so whichever pointer a callback gets can be checked
  // with Live.
  setup.context = this;
  setup.onOk = OnDone;
  setup.onClose = OnCancel;
  setup.host = this;
  setup.onUnitParams = OnGraphUnitParams;
  setup.onGraphText = OnGraphText;
  setup.openUnitEditor = OpenUnitEditorCb;
  setup.onControllerChanged = OnController;
  setup.onInputChanged = OnInput;
  setup.fileLocation = FileLocation;
  setup.openStream = OpenFileCb;
  ZvPtrResult<ZvDialog> r = QelApp_OpenFxmEditor(owner, &setup);
  if (r.ok()) {
    chainEditor_ = r.ptr;
    result_ = 0;
  } else {
    // Any nonzero result makes OpenFxSlotEditor discard the editor; here it is the number of units
    // scanned, or an error when there are none.
    result_ = scan_.scanned > 0 ? scan_.scanned : ZV_ERR_ARG;
  }
}

FxSlotEditor::~FxSlotEditor() {
  // Taken out first, so callbacks set off by closing the dialogs no longer reach this object.
  LiveEditors().erase(this);
  const bool had = unitEditor_ || chainEditor_;
  if (chainEditor_) {
    // The dialog can outlive this object, as its close is only posted, so the view is cut loose
    // beforehand.
    if (QelFxmEditorView* view = QelApp_FxmEditorView(chainEditor_)) view->DetachOpener();
  }
  CloseDialog(unitEditor_);
  CloseDialog(chainEditor_);
  unitEditor_ = chainEditor_ = nullptr;
  if (had && core_) {
    core_->Invalidate(0);
    core_->UpdateSoftKeys();
  }
}

// Points into the holder or the glue's list, so it is fetched anew for each use and not kept. Null
// means that the cell has no chain.
std::string* FxSlotEditor::SlotText() {
  if (holder_) return &holder_->text;
  std::vector<std::string>& texts = core_->Glue().chainText;
  if (chainIndex_ < 0 || static_cast<size_t>(chainIndex_) >= texts.size()) return nullptr;
  return &texts[static_cast<size_t>(chainIndex_)];
}

// A borrowed pointer, null for a slot without a chain; callers hold LiveLock while they call into
// it.
QelFxP* FxSlotEditor::LiveChain() {
  if (!core_) return nullptr;
  if (holder_) return holder_->chain.get();
  return core_->Engine().GetChain(chainIndex_);
}

ZvMutex* FxSlotEditor::LiveLock() {
  if (!core_) return nullptr;
  if (holder_) return &FxSlot_HolderLock(core_, holder_);
  return &core_->Engine().appLock;
}

void FxSlotEditor::AssignText(const std::string& text) {
  if (std::string* slot = SlotText()) *slot = text;
  if (holder_ && holder_->onChanged) holder_->onChanged(text);
}

std::string FxSlotEditor::BuildChainText() const {
  return FxSlot_BuildChainText(working_, scan_, params_);
}

// The graph editor supplies its whole text; otherwise params_ is written into working_. Without a
// text from the graph editor the slot stays as it is.
void FxSlotEditor::CommitText(ZvDialog* editor) {
  std::string text;
  QelFxmEditorView* view = editor && editor == chainEditor_ ? QelApp_FxmEditorView(editor) : nullptr;
  if (view) {
    char* xml = view->GetXml();
    if (!xml) return;
    text = xml;
    // GetXml returns an array that the caller must free.
    delete[] xml;
  } else {
    text = BuildChainText();
  }
  SetWorkingText(text);
  AssignText(text);
}

void FxSlotEditor::SetWorkingText(const std::string& text) {
  working_ = text;
  // Only a unit of the edited unit's type can be it: the units before it
  // had no editor.
  const FxSlotUnitScan before = scan_;
  // Scanned again because edits move the offsets: params going from "1" to "100" push valueEnd on
  // by 2. The remembered editor id is reused, so no unit is created just to ask for it.
  scan_ = FxSlot_ScanUnits(working_, [&before](const std::string& type) {
    return type == before.type ? before.guiId : std::string();
  });
}

// Replaces text and chain together, and only once the new chain has been made.
ZvResult FxSlotEditor::ApplyChainText(const char* text, size_t length) {
  if (!core_ || (!text && length)) return ZV_ERR_ARG;
  // Set even if the text then fails, so a later cancel rebuilds the opening chain.
  changed_ = true;
  const std::string t(text ? text : "", length);
  ZvRef<QelFxP> chain;
  // A text that makes no chain leaves the live one.
  if (FxSlot_MakeChain(core_, t, &chain) != ZV_OK) return ZV_ERR_ARG;
  SetWorkingText(t);
  AssignText(t);
  if (holder_) {
    ZvRef<QelFxP> old;
    {
      ZvMutexLock lock(*LiveLock());
      old = std::move(holder_->chain);
      holder_->chain = std::move(chain);
    }
    if (holder_->install) holder_->install(holder_->chain.get());
    return ZV_OK;  // the old chain goes here, outside the lock
  }
  // The pointer is lent; this function's own reference ends on return.
  return core_->Engine().SetChain(chainIndex_, chain.get());
}

// Parameters from the unit's own editor also go into the slot's text at once. Those from the graph
// editor change the running chain alone, and the text follows with the graph's next change or on
// Done.
void FxSlotEditor::OnUnitParams(int32_t unit, const char* params) {
  if (!params || !core_) return;
  changed_ = true;
  if (unit <= 0) {
    // From the unit's own editor: the scanned unit.
    params_ = params;
    CommitText(nullptr);
    // Read after CommitText, which has scanned the text again; if no unit was found it is 0 and
    // the chain is left alone.
    unit = scan_.unit;
  }
  QelFxP* chain = LiveChain();
  if (!chain || unit <= 0) return;
  ZvMutexLock lock(*LiveLock());
  chain->SetNodeParams(unit, params, -1);
}

// Hides the dialog and posts its close instead of destroying it, so this can be called from within
// the dialog's own callback. One that has already left its host is skipped.
void FxSlotEditor::CloseDialog(ZvDialog* dialog) {
  ZvHostSurface* host = dialog ? dialog->GetHost() : nullptr;
  if (!host || !host->ContainsWidget(dialog)) return;
  dialog->SetVisible(0);
  host->PostMessage(ZV_MESSAGE_CLOSED, dialog, dialog);
}

// Ends the edit for either outcome. The pointers are cleared so that the destructor doesn't close
// the dialog again. The last step may delete this object, so callers must return without touching
// a member.
void FxSlotEditor::Finish(ZvDialog* dialog) {
  finished_ = true;
  CloseDialog(dialog);
  if (dialog == unitEditor_) unitEditor_ = nullptr;
  if (dialog == chainEditor_) {
    if (QelFxmEditorView* view = QelApp_FxmEditorView(chainEditor_)) view->DetachOpener();
    chainEditor_ = nullptr;
  }
  if (!core_) return;
  core_->Invalidate(0);
  core_->UpdateSoftKeys();
  // Back to the list the editor was opened over, when there is one.
  core_->FocusCurrentList();
  // The application's open editor goes (this object with it).
  if (core_->fxSlotEditor_.get() == this) core_->fxSlotEditor_.reset();
}

void FxSlotEditor::OnEditorDone(ZvDialog* dialog) {
  // Must come before Finish, which forgets the dialog and may delete the editor.
  CommitText(dialog);
  Finish(dialog);
}

void FxSlotEditor::OnEditorCancel(ZvDialog* dialog) {
  // The text as it was, and the chain made again from what played at
  // opening: what was heard before the edit is what plays after it.
  if (changed_) ApplyChainText(opening_.data(), opening_.size());
  // Must come after ApplyChainText, which puts the chain's content in the slot: a slot that held a
  // path gets the path back here.
  AssignText(saved_);
  Finish(dialog);
}

// Opens a file for the graph editor. Device paths go through the host's mapping, absolute ones
// must start with the data folder, and relative ones are placed under it.
ZvStream* FxSlotEditor::OpenFile(const char* path, const char* mode) {
  if (!path || !*path || !mode || !core_) return nullptr;
  std::string p = path;
  // Never a step out of the folder it names.
  size_t start = 0;
  // Whole path parts are compared, at either kind of slash: "a/../b" is refused, "a..b" is
  // allowed.
  while (start <= p.size()) {
    size_t end = p.find_first_of("/\\", start);
    if (end == std::string::npos) end = p.size();
    if (p.compare(start, end - start, "..") == 0) return nullptr;
    start = end + 1;
  }
  QelAppTonmeshCoreGlue& glue = core_->Glue();
  const bool device = p.compare(0, 8, "/device/") == 0 || p.compare(0, 7, "device/") == 0;
  std::string disk;
  if (device) {
    if (std::strcmp(mode, "c") == 0 || !glue.hostinfo) return glue.OpenHostedFile(p.c_str(), "c");
    glue.hostinfo->MapPath(p.c_str(), &disk);
  } else if (ZvFile_IsAbsolute(p.c_str())) {
    // Only below the data folder.
    std::string root = glue.MakeDataPath("");
    if (root.empty() || p.compare(0, root.size(), root) != 0) return nullptr;
    disk = p;
  } else {
    disk = glue.MakeDataPath(p);
  }
  // In this mode null is the normal answer, not a failure: only the folders are prepared.
  if (std::strcmp(mode, "c") == 0) {
    // Prepares the file about to be written: its folders are made.
    ZvFile_CreateParentDirectories(disk.c_str());
    return nullptr;
  }
  // "wbx": the finished file is moved only where nothing is.
  return TonmeshAtomicStream::Create(disk.c_str(), 1,
                                     std::strcmp(mode, "wbx") == 0 ? PfFile_RenameNoReplace
                                                                   : nullptr);
}
