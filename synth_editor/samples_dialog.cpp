/*
 * Edits the sample and DLS wavetables of a piece as nested lists: wavetables hold instruments with
 * regions, or DLS files with load items. Build parses the piece's wavetable text into sets_, and
 * the Show methods copy the selected element into the gadgets, going down from the outer list to
 * the inner one. Gadget actions arrive in OnGadget, change sets_ and end in Changed, which with
 * auto-apply on has Apply write the sets as text and hand it to the host screen. The list
 * selections decide which element is edited, and showing_ must be set while code moves them, or
 * OnSelect would take that for a user's choice. Sub-dialogs get pointers to the selected data and
 * are closed through a posted message.
 */
#include "synth_editor/samples_dialog.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/zv_file.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_timer.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gadget_slider.h"
#include "gui/zv_host_surface.h"
#include "mixer/qel_context.h"
#include "sound/dls.h"
#include "sound/dls_custom.h"
#include "synth_editor/synvale_files.h"

namespace {

// Posted by OnTimer, or by CloseSubDialog when the timer cannot start, and recognised in
// HandleMessage.
constexpr int32_t kCloseMessage = 0x53414D01;

// Gadgets visible on the DLS page alone. A name belongs in this table or in kSamplePage, not in
// both, since ShowSamplePage sets the two tables to opposite states; gadgets in neither, such as
// the OK button, are left alone.
const char* const kDlsPage[] = {
    "dlswavetables", "dlsitems", "dls_files", "dls_from", "dls_to", "dls_tobank",
    "dls_tobankmajor", "dls_tobankminor", "dls_topatch", "dls_list", "dls_addbutton",
    "dls_deletebutton", "dls_filelist", "dls_addfilebutton", "dls_refreshfilebutton",
    "dls_dlsinfobutton", "dls_itemlist", "dls_itemaddbutton", "dls_itemdeletebutton",
    "loadallradiobutton", "loadbankradiobutton", "loadpatchradiobutton", "dls_frombanklist",
    "dls_frompatchlist", "tobankmajslider", "tobankminslider", "topatchslider", "tobanklabel",
    "tobankmajlabel", "tobankminlabel", "topatchlabel"};

const char* const kSamplePage[] = {
    "vrqwavetables", "swt_instbank", "swt_instbankbank", "swt_instbankmajor", "swt_instbankminor",
    "swt_instpatch", "swt_instruments", "swt_regions", "swt_regionsamples", "swt_list",
    "swt_addbutton", "swt_deletebutton", "swt_instrumentlist", "swt_addinstrumentbutton",
    "swt_deleteinstrumentbutton", "swt_bankmajslider", "swt_bankminslider", "swt_patchslider",
    "swt_banklabel", "swt_bankmajlabel", "swt_bankminlabel", "swt_patchlabel",
    "swt_instrumentisdrumcheckbox", "swt_instrumenteditarticulatorsbutton", "swt_regionlist",
    "swt_addregionbutton", "swt_deleteregionbutton", "swt_regionkeybutton",
    "swt_regionarticulatorsbutton", "swt_regionsamplelist", "swt_addfilebutton",
    "swt_refreshfilebutton"};

// Build binds OnAction to these names. A new gadget needs an entry here and a branch in OnGadget,
// or in OnSelect if it is a list.
const char* const kActionNames[] = {
    "okbutton", "cancelbutton", "importbutton", "exportbutton", "applybutton",
    "autoapplycheckbox", "refreshallfilesbutton", "showvrqwavetablesbutton",
    "showdlswavetablesbutton", "swt_list", "swt_addbutton", "swt_deletebutton",
    "swt_instrumentlist", "swt_addinstrumentbutton", "swt_deleteinstrumentbutton",
    "swt_bankmajslider", "swt_bankminslider", "swt_patchslider", "swt_instrumentisdrumcheckbox",
    "swt_instrumenteditarticulatorsbutton", "swt_regionlist", "swt_addregionbutton",
    "swt_deleteregionbutton", "swt_regionkeybutton", "swt_regionarticulatorsbutton",
    "swt_regionsamplelist", "swt_addfilebutton", "swt_refreshfilebutton", "dls_list",
    "dls_addbutton", "dls_deletebutton", "dls_filelist", "dls_addfilebutton",
    "dls_refreshfilebutton", "dls_dlsinfobutton", "dls_itemlist", "dls_itemaddbutton",
    "dls_itemdeletebutton", "loadallradiobutton", "loadbankradiobutton", "loadpatchradiobutton",
    "dls_frombanklist", "dls_frompatchlist", "tobankmajslider", "tobankminslider",
    "topatchslider"};

bool Is(const std::string& a, const char* b) { return a == b; }

// Folds ASCII letters only. A null matches nothing, not even another null.
bool SameNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  // One string has ended here, so this is true only if both have: "a.dl" does not match "a.dls".
  return *a == *b;
}

std::string ExtensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder: "v1.2/kick" has no extension, while
  // "A/Kick.WAV" gives ".wav".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot);
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e;
}

// The value of a DLS bank row: its number, with bit 31 for a drum bank.
int32_t BankRowValue(const char* text) {
  if (!text) return 0;
  // The number ends at the first character that is no digit, so "1 (drum)" gives 1 and then
  // 0x80000001, a negative value as int32_t. This has to undo QelSynvale_DlsBankLabel, because
  // FillFromLists compares the result with the banks of the file.
  uint32_t v = static_cast<uint32_t>(std::atoi(text));
  if (std::strstr(text, "(drum)")) v |= 0x80000000u;
  return static_cast<int32_t>(v);
}

// Turns a list selection into an element, with null for -1 or a row past the end. The pointer is
// into the vector, so it must not be kept across an insertion or removal there.
template <typename T>
T* At(std::vector<T>& v, int32_t i) {
  return i >= 0 && static_cast<size_t>(i) < v.size() ? &v[static_cast<size_t>(i)] : nullptr;
}

}  // namespace

// The default chooser opens the file dialog on this screen. It is a replaceable function, which
// the two file-adding methods test before calling.
QelAppSynvaleDialog_Samples::QelAppSynvaleDialog_Samples() {
  chooseFile = [this](const char* filter, const char* folder, std::string* path) {
    return QelSynvale_ChooseFile(this, QEL_SYNVALE_CHOOSE_OPEN, filter, folder, path);
  };
}

QelAppSynvaleDialog_Samples::~QelAppSynvaleDialog_Samples() {
  // The timer goes first because its callback uses this object. The sub-dialogs follow while sets_
  // still exists, since they were given pointers into it and this object as their callback
  // context.
  if (timer_) timer_->Release();
  timer_ = nullptr;
  for (int32_t k = 0; k < 4; ++k) CloseSubNow(k);
  if (pushed_ && context_) context_->PopDialog(this);
}

int32_t QelAppSynvaleDialog_Samples::Message(const char* title, const char* text) {
  return ZvShowMessageBox(owner_ ? owner_ : this, title, text);
}

ZvGadget_List* QelAppSynvaleDialog_Samples::List(const char* name) const {
  // FindGadget is not const, hence the cast. The result is null when the gadget is missing or is
  // no list.
  return dynamic_cast<ZvGadget_List*>(const_cast<QelAppSynvaleDialog_Samples*>(this)->FindGadget(name));
}

int QelAppSynvaleDialog_Samples::Build(ZvWidget* owner, QelSynvaleHostRecord* host,
                                       const QelFxDialogCallbacks* callbacks) {
  // A return of 0 means nothing was built. The failing paths leave before PushDialog, so pushed_
  // stays false and the destructor does not pop the dialog.
  if (!owner || !host) return 0;
  host_ = host;
  owner_ = owner;
  context_ = host->context;
  if (callbacks) callbacks_ = *callbacks;
  static ZvDialogAction actions[sizeof kActionNames / sizeof kActionNames[0] + 1];
  for (size_t i = 0; i < sizeof kActionNames / sizeof kActionNames[0]; ++i)
    actions[i] = ZvDialogAction{kActionNames[i], OnAction};
  // The extra element of the array is the null entry that ends the table.
  actions[sizeof kActionNames / sizeof kActionNames[0]] = ZvDialogAction{nullptr, nullptr};
  ZvDialogParams params;
  params.path = QEL_SAMPLES_DIALOG_XML;
  params.actions = actions;
  params.context = this;
  if (!LoadGuiXml(owner, &params)) return 0;
  ZvTimerParams t{ZV_TIMER_PARAMS_SIZE, OnTimer, 10, this, nullptr};
  // A null timer is tolerated: CloseSubDialog then posts its message directly.
  timer_ = ZvTimer_Msmobile::Create(&t);
  if (auto* l = List("dls_filelist")) l->SetKeepTextEnd();
  if (auto* l = List("swt_regionsamplelist")) l->SetKeepTextEnd();
  // What was read before a fault in the text is shown.
  const std::string& text = host_->piece.wavetables;
  sets_.ParseWavetables(text.c_str(), text.size(), host_->members);
  FillFileLists();
  for (const char* name : {"swt_bankmajslider", "swt_bankminslider", "swt_patchslider",
                           "tobankmajslider", "tobankminslider", "topatchslider"})
    if (auto* s = dynamic_cast<ZvGadget_Slider_Base*>(FindGadget(name))) s->SetRange(0, 127);
  // Selecting the first rows must not reach OnSelect. The two Show calls below then fill the
  // dependent gadgets once, from the outer list inwards.
  showing_ = true;
  Rows("swt_list", sets_.samples.size(), sets_.samples.empty() ? -1 : 0);
  Rows("dls_list", sets_.dls.size(), sets_.dls.empty() ? -1 : 0);
  showing_ = false;
  ShowSample();
  ShowDls();
  autoApply_ = true;
  if (auto* box = dynamic_cast<ZvGadget_Checkbox*>(FindGadget("autoapplycheckbox")))
    box->SetChecked(1);
  // Opens on the DLS page when the piece has no sample wavetables.
  ShowSamplePage(!sets_.samples.empty());
  if (context_) {
    context_->PushDialog(this);
    pushed_ = true;
  }
  SetSoftKeys();
  return 1;
}

// Sorts the piece's members by kind into the two file lists. Members of any other kind appear in
// neither.
void QelAppSynvaleDialog_Samples::FillFileLists() {
  ZvGadget_List* samples = List("swt_regionsamplelist");
  ZvGadget_List* dls = List("dls_filelist");
  if (samples) samples->Clear();
  if (dls) dls->Clear();
  const QelMomDlsCustomSampleFile* m = host_ ? host_->members : nullptr;
  if (!m) return;
  for (const auto& node : m->nodes) {
    const int32_t kind = node->params[QELMOM_PARAM_KIND];
    if (kind == QELMOM_MEMBER_OTHER && samples) samples->AddItem(node->GetName(), ZV_LIST_APPEND);
    if (kind == QELMOM_MEMBER_DLS && dls) dls->AddItem(node->GetName(), ZV_LIST_APPEND);
  }
}

void QelAppSynvaleDialog_Samples::SetSoftKeys() {
  // Both soft keys read "OK", in keeping with HandleEvent, which sends both to onOk.
  if (AveQelHostMenuClass* menu = AveQelHostMenuClass_ForWidget(owner_ ? owner_ : this))
    menu->SetMenu("OK", nullptr, ZV_KEY_SOFT_OK, "OK", nullptr, ZV_KEY_SOFT_CANCEL);
}

int QelAppSynvaleDialog_Samples::HandleEvent(ZvKeyEvent* event) {
  // Escape and the cancel soft key end in onOk as well; only the on-screen cancel button calls
  // onClose.
  if (event && (event->keyCode == ZV_KEY_SOFT_OK || event->keyCode == ZV_KEY_SOFT_CANCEL ||
                event->keyCode == ZV_KEY_ESCAPE)) {
    if (callbacks_.onOk) callbacks_.onOk(callbacks_.context, this, callbacks_.user);
    return 1;
  }
  return QelAppSynvaleDialog::HandleEvent(event);
}

// ---------------------------------------------------------------------------
// Applying

bool QelAppSynvaleDialog_Samples::Apply(int32_t flag) {
  // The text is written as it would be into a file, then read back whole
  // for the piece.
  ZvRef<ZvStream_ReadWrite_Memory> stream =
      ZvRef<ZvStream_ReadWrite_Memory>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  if (!stream) return false;
  QelSynvaleMessage message;
  // A non-zero result stops the apply, so the piece keeps its present wavetables. The message box
  // appears only if the writer supplied a title.
  if (sets_.WriteWavetables(stream.get(), &message) != 0) {
    if (!message.title.empty()) Message(message.title.c_str(), message.text.c_str());
    return false;
  }
  const int64_t length = stream->GetLength();
  // A negative length is turned into an empty buffer here; the comparison after Read then fails
  // and Apply returns false.
  std::string text(size_t(length > 0 ? length : 0), '\0');
  if (stream->Seek(0, 0) != 0 || stream->Read(text.data(), text.size()) != length)
    return false;
  if (!host_ || !host_->screen.reloadFromMemory) return false;
  // The callers in this class pass flag 1 after rereading sample files or the whole set of files,
  // and 0 after edits or a DLS refresh.
  return host_->screen.reloadFromMemory(host_->screen.screen, this, text.c_str(), flag) == ZV_OK;
}

// With auto-apply off, an edit stays in sets_ until the apply button or a file refresh calls
// Apply.
void QelAppSynvaleDialog_Samples::Changed() {
  if (autoApply_) Apply(0);
}

// ---------------------------------------------------------------------------
// Lists and selections

int32_t QelAppSynvaleDialog_Samples::Selected(const char* list) const {
  // A missing list counts as no selection, which At turns into a null element.
  ZvGadget_List* l = List(list);
  return l ? l->GetSelectedIndex() : -1;
}

// Row i stands for element i of the vector and is labelled with its index, so the rows must be
// rebuilt whenever the vector changes size. A select of -1 or past the end selects nothing.
// Callers set showing_ around the call.
void QelAppSynvaleDialog_Samples::Rows(const char* list, size_t count, int32_t select) {
  ZvGadget_List* l = List(list);
  if (!l) return;
  l->Clear();
  for (size_t i = 0; i < count; ++i) l->AddItem(std::to_string(i).c_str(), ZV_LIST_APPEND);
  if (select >= 0 && select < l->GetCount()) l->Select(select);
}

// Selects the new element silently; the caller then runs the matching Show method itself. The
// selection must be in place first, because that method finds its element through it.
void QelAppSynvaleDialog_Samples::ShowNewLastRow(const char* list, size_t count) {
  showing_ = true;
  Rows(list, count, static_cast<int32_t>(count) - 1);
  showing_ = false;
}

SampleWavetable* QelAppSynvaleDialog_Samples::SelectedSample() {
  return At(sets_.samples, Selected("swt_list"));
}

// The element is looked up afresh from the selections of the outer and inner lists, so a missing
// choice at either level gives null.
SampleInstrument* QelAppSynvaleDialog_Samples::SelectedInstrument() {
  SampleWavetable* w = SelectedSample();
  return w ? At(w->instruments, Selected("swt_instrumentlist")) : nullptr;
}

SampleRegion* QelAppSynvaleDialog_Samples::SelectedRegion() {
  SampleInstrument* in = SelectedInstrument();
  return in ? At(in->regions, Selected("swt_regionlist")) : nullptr;
}

DlsWavetable* QelAppSynvaleDialog_Samples::SelectedDls() {
  return At(sets_.dls, Selected("dls_list"));
}

DlsLoadItem* QelAppSynvaleDialog_Samples::SelectedItem() {
  DlsWavetable* w = SelectedDls();
  return w ? At(w->items, Selected("dls_itemlist")) : nullptr;
}

bool QelAppSynvaleDialog_Samples::SliderValue(const char* name, int32_t* value) const {
  auto* s = dynamic_cast<ZvGadget_Slider_Base*>(const_cast<QelAppSynvaleDialog_Samples*>(this)->FindGadget(name));
  // On false, *value is untouched, which is why the callers start from 0.
  if (!s) return false;
  *value = s->GetValue();
  return true;
}

void QelAppSynvaleDialog_Samples::SetSlider(const char* name, int32_t value) {
  if (auto* s = dynamic_cast<ZvGadget_Slider_Base*>(FindGadget(name))) s->SetValue(value, 0);
}

void QelAppSynvaleDialog_Samples::SetLabel(const char* name, const std::string& text) {
  if (ZvGadget* g = FindGadget(name)) g->SetText(text.c_str());
}

// Both inner lists are emptied first, so a wavetable without instruments, or no wavetable at all,
// leaves no rows of the former one behind.
void QelAppSynvaleDialog_Samples::ShowSample() {
  showing_ = true;
  if (auto* l = List("swt_instrumentlist")) l->Clear();
  if (auto* l = List("swt_regionlist")) l->Clear();
  SampleWavetable* w = SelectedSample();
  if (w) Rows("swt_instrumentlist", w->instruments.size(), w->instruments.empty() ? -1 : 0);
  showing_ = false;
  // Called after showing_ is cleared, since ShowInstrument sets and clears the flag for itself.
  if (w && !w->instruments.empty()) ShowInstrument();
}

void QelAppSynvaleDialog_Samples::ShowInstrument() {
  showing_ = true;
  if (auto* l = List("swt_regionlist")) l->Clear();
  SampleInstrument* in = SelectedInstrument();
  if (in) {
    // Splits the bank for the two sliders, the reverse of StoreInstrument: 30979 becomes 121 and
    // 3.
    SetSlider("swt_bankmajslider", in->bank / 256);
    SetSlider("swt_bankminslider", in->bank % 256);
    SetSlider("swt_patchslider", in->patch);
    if (auto* box = dynamic_cast<ZvGadget_Checkbox*>(FindGadget("swt_instrumentisdrumcheckbox")))
      box->SetChecked(in->isdrum == 1 ? 1 : 0);
    Rows("swt_regionlist", in->regions.size(), in->regions.empty() ? -1 : 0);
  }
  showing_ = false;
  if (in) {
    // Reads the sliders back into the instrument, which also brings the bank and patch labels up
    // to date. It has to follow the SetSlider calls, or the sliders' values for the former
    // instrument would be stored in this one.
    StoreInstrument();
    if (!in->regions.empty()) ShowRegion();
  }
}

void QelAppSynvaleDialog_Samples::ShowRegion() {
  SampleRegion* r = SelectedRegion();
  ZvGadget_List* l = List("swt_regionsamplelist");
  if (!r || !l) return;
  // Without the flag, each Select could come back through OnSelect and write the file name into
  // the region.
  showing_ = true;
  for (int32_t i = 0; i < l->GetCount(); ++i)
    if (r->file == l->GetItemText(i)) l->Select(i);
  showing_ = false;
}

// Takes the bank and patch from the sliders and refreshes their labels. It does not apply the
// change; the slider branch of OnGadget calls Changed after it, while ShowInstrument uses it
// without applying.
void QelAppSynvaleDialog_Samples::StoreInstrument() {
  SampleInstrument* in = SelectedInstrument();
  if (!in) return;
  int32_t major = 0, minor = 0, patch = 0;
  SliderValue("swt_bankmajslider", &major);
  SliderValue("swt_bankminslider", &minor);
  SliderValue("swt_patchslider", &patch);
  // Major 1 and minor 2 make bank 258. A missing slider counts as 0.
  in->bank = major * 256 + minor;
  in->patch = patch;
  SetLabel("swt_bankmajlabel", std::to_string(major));
  SetLabel("swt_bankminlabel", std::to_string(minor));
  SetLabel("swt_banklabel", QelSynvale_BankLabel(in->bank));
  SetLabel("swt_patchlabel", QelSynvale_PatchLabel(in->patch));
}

void QelAppSynvaleDialog_Samples::ShowDls() {
  // An open info dialog was given the data of the file selected before, so it is closed when the
  // selection changes.
  CloseSubNow(QEL_SAMPLES_SUB_DLSINFO);
  showing_ = true;
  if (auto* l = List("dls_itemlist")) l->Clear();
  DlsWavetable* w = SelectedDls();
  if (w) {
    if (ZvGadget_List* files = List("dls_filelist"))
      for (int32_t i = 0; i < files->GetCount(); ++i)
        if (w->file == files->GetItemText(i)) files->Select(i);
    Rows("dls_itemlist", w->items.size(), w->items.empty() ? -1 : 0);
  }
  showing_ = false;
  if (w && !w->items.empty()) ShowItem();
}

// Fills the gadgets from the item and then stores them back through StoreItem. The order matters:
// StoreItem reads both source lists and the three sliders, so all of them must show this item
// first, or values of the former one would overwrite it.
void QelAppSynvaleDialog_Samples::ShowItem() {
  CloseSubNow(QEL_SAMPLES_SUB_DLSINFO);
  DlsLoadItem* item = SelectedItem();
  if (!item) return;
  const struct {
    const char* name;
    int32_t kind;
  } radios[] = {{"loadallradiobutton", QEL_SYNVALE_LOAD_ALL},
                {"loadbankradiobutton", QEL_SYNVALE_LOAD_BANK},
                {"loadpatchradiobutton", QEL_SYNVALE_LOAD_PATCH}};
  for (const auto& r : radios)
    if (auto* b = dynamic_cast<ZvGadget_Checkbox*>(FindGadget(r.name)))
      b->SetChecked(item->kind == r.kind ? 1 : 0);
  FillFromLists();
  SetSlider("tobankmajslider", item->tobank / 256);
  SetSlider("tobankminslider", item->tobank % 256);
  SetSlider("topatchslider", item->topatch);
  StoreItem();
}

// Copies the source bank and patch and the target sliders into the item. The load kind is not
// among them; the radio button branch of OnGadget sets that.
void QelAppSynvaleDialog_Samples::StoreItem() {
  DlsLoadItem* item = SelectedItem();
  if (!item) return;
  ZvGadget_List* banks = List("dls_frombanklist");
  ZvGadget_List* patches = List("dls_frompatchlist");
  const char* bank = banks ? banks->GetSelectedText() : nullptr;
  const char* patch = patches ? patches->GetSelectedText() : nullptr;
  // Without a selected row the source bank and patch become 0.
  item->frbank = bank ? BankRowValue(bank) : 0;
  item->frpatch = patch ? std::atoi(patch) : 0;
  int32_t major = 0, minor = 0, to = 0;
  SliderValue("tobankmajslider", &major);
  SliderValue("tobankminslider", &minor);
  SliderValue("topatchslider", &to);
  item->tobank = major * 256 + minor;
  item->topatch = to;
  SetLabel("tobankmajlabel", std::to_string(major));
  SetLabel("tobankminlabel", std::to_string(minor));
  SetLabel("tobanklabel", std::to_string(item->tobank));
  SetLabel("topatchlabel", QelSynvale_PatchLabel(item->topatch));
}

// Finds a member by name, ignoring ASCII case, and by kind; a negative kind accepts any. The first
// match is returned, and it still belongs to the host's members.
const QelMomDlsSampleNode* QelAppSynvaleDialog_Samples::Member(const std::string& name,
                                                               int32_t kind) const {
  const QelMomDlsCustomSampleFile* m = host_ ? host_->members : nullptr;
  if (!m) return nullptr;
  for (const auto& node : m->nodes)
    if ((kind < 0 || node->params[QELMOM_PARAM_KIND] == kind) &&
        SameNoCase(node->GetName(), name.c_str()))
      return node.get();
  return nullptr;
}

// Opens the selected DLS file, lists its banks, then lists the patches of the chosen bank. The
// item's source bank and patch are moved to rows that exist, so they may change here. If the file
// cannot be found or indexed, both lists stay empty and the item is not altered by this method.
void QelAppSynvaleDialog_Samples::FillFromLists() {
  ZvGadget_List* banks = List("dls_frombanklist");
  ZvGadget_List* patches = List("dls_frompatchlist");
  if (!banks || !patches) return;
  showing_ = true;
  banks->Clear();
  patches->Clear();
  DlsWavetable* w = SelectedDls();
  DlsLoadItem* item = SelectedItem();
  const QelMomDlsSampleNode* node = w ? Member(w->file, QELMOM_MEMBER_DLS) : nullptr;
  QelMomDls* module = nullptr;
  if (node && item) {
    QelMomDlsLoadOptions options;
    module = QelMomDls::Create(node->GetData(), node->GetSize(), &options);
  }
  ZvPtrResult<QelMomDlsInstrumentIndex> index =
      module ? module->BuildInstrumentIndex(0) : ZvPtrResult<QelMomDlsInstrumentIndex>::Fail(ZV_ERR_ARG);
  if (index) {
    const QelMomDlsInstrumentIndex* x = index.ptr;
    for (int32_t i = 0; i < x->instrumentCount; ++i) {
      const std::string label = QelSynvale_DlsBankLabel(x->instruments[i].bank);
      // The index has one entry per instrument, so a bank with several instruments comes up
      // repeatedly; FindItem keeps it to one row.
      if (banks->FindItem(label.c_str(), static_cast<int32_t>(label.size()), 0) < 0)
        banks->AddItem(label.c_str(), ZV_LIST_APPEND);
    }
    // Sorting moves the rows, so the wanted bank is looked up only afterwards.
    banks->SortNumeric();
    const std::string want = QelSynvale_DlsBankLabel(item->frbank);
    int32_t row = banks->FindItem(want.c_str(), static_cast<int32_t>(want.size()), 0);
    if (banks->GetCount() > 0) banks->Select(row >= 0 ? row : 0);
    // The bank actually selected is stored before the patches are gathered, because the loop below
    // filters by it. If the item asks for bank 5 and the file has just 0 and 1, row 0 is selected,
    // frbank becomes 0 and the patches of bank 0 are listed.
    item->frbank = BankRowValue(banks->GetSelectedText());
    for (int32_t i = 0; i < x->instrumentCount; ++i) {
      if (x->instruments[i].bank != item->frbank) continue;
      const std::string label = std::to_string(x->instruments[i].patch);
      if (patches->FindItem(label.c_str(), static_cast<int32_t>(label.size()), 0) < 0)
        patches->AddItem(label.c_str(), ZV_LIST_APPEND);
    }
    patches->SortNumeric();
    const std::string p = std::to_string(item->frpatch);
    row = patches->FindItem(p.c_str(), static_cast<int32_t>(p.size()), 0);
    // A patch that this bank lacks falls back to the first row in the same way.
    if (patches->GetCount() > 0) patches->Select(row >= 0 ? row : 0);
    if (const char* t = patches->GetSelectedText()) item->frpatch = std::atoi(t);
    // The index is freed before the module that built it is released.
    QelMomDls::FreeInstrumentIndex(index.ptr);
  }
  if (module) module->Release();
  showing_ = false;
}

// Shows one page by hiding the gadgets of the other. samplePage_ records which one is up.
void QelAppSynvaleDialog_Samples::ShowSamplePage(bool samples) {
  samplePage_ = samples;
  for (const char* name : kSamplePage)
    if (ZvGadget* g = FindGadget(name)) g->SetVisible(samples ? 1 : 0);
  for (const char* name : kDlsPage)
    if (ZvGadget* g = FindGadget(name)) g->SetVisible(samples ? 0 : 1);
}

// ---------------------------------------------------------------------------
// Adding and deleting

void QelAppSynvaleDialog_Samples::AddSampleWavetable() {
  ZvGadget_List* files = List("swt_regionsamplelist");
  // A wavetable needs a file to play from, so an empty file list first asks for one. If the list
  // is still empty after that, nothing is added.
  if (files && files->GetCount() == 0) AddSampleFile(nullptr);
  if (!files || files->GetCount() == 0) return;
  sets_.samples.emplace_back();
  ShowNewLastRow("swt_list", sets_.samples.size());
  ShowSample();
  // Continues down to AddRegion, so a new wavetable starts with one instrument and one region, and
  // the Changed at the end of AddRegion covers the complete set.
  AddInstrument();
}

void QelAppSynvaleDialog_Samples::AddInstrument() {
  SampleWavetable* w = SelectedSample();
  if (!w) return;
  w->instruments.emplace_back();
  // Makes the new instrument the selected one, which is how AddRegion finds it.
  ShowNewLastRow("swt_instrumentlist", w->instruments.size());
  ShowInstrument();
  AddRegion();
}

void QelAppSynvaleDialog_Samples::AddRegion() {
  SampleInstrument* in = SelectedInstrument();
  if (!in) return;
  SampleRegion r;
  if (ZvGadget_List* files = List("swt_regionsamplelist"))
    if (const char* t = files->GetSelectedText()) r.file = t;
  in->regions.push_back(r);
  ShowNewLastRow("swt_regionlist", in->regions.size());
  ShowRegion();
  Changed();
}

void QelAppSynvaleDialog_Samples::AddDlsWavetable() {
  ZvGadget_List* files = List("dls_filelist");
  if (files && files->GetCount() == 0) AddDlsFile(nullptr);
  if (!files || files->GetCount() == 0) return;
  DlsWavetable w;
  // Prefers the selected file and falls back to the first row, which exists because the empty list
  // was ruled out above.
  if (const char* t = files->GetSelectedText()) w.file = t;
  else w.file = files->GetItemText(0) ? files->GetItemText(0) : "";
  sets_.dls.push_back(w);
  ShowNewLastRow("dls_list", sets_.dls.size());
  ShowDls();
  AddLoadItem();
}

void QelAppSynvaleDialog_Samples::AddLoadItem() {
  DlsWavetable* w = SelectedDls();
  if (!w) return;
  w->items.emplace_back();
  showing_ = true;
  Rows("dls_itemlist", w->items.size(), static_cast<int32_t>(w->items.size() - 1));
  // Gives the file list a selection if it has none, under showing_ so that OnSelect does not store
  // a file in the wavetable.
  if (ZvGadget_List* files = List("dls_filelist"))
    if (files->GetSelectedIndex() < 0 && files->GetCount() > 0) files->Select(0);
  showing_ = false;
  ShowItem();
  Changed();
}

// Removes the selected element of the named list, rebuilds the rows and shows the neighbour that
// takes its place. A list without a selection, or a name not handled below, returns before
// Changed.
void QelAppSynvaleDialog_Samples::Delete(const char* list) {
  const std::string name = list ? list : "";
  const int32_t at = Selected(list);
  if (at < 0) return;
  auto reselect = [&](size_t count) {
    const int32_t n = static_cast<int32_t>(count);
    showing_ = true;
    // Keeps the same row, which now holds the next element, or steps back to the last one:
    // deleting row 2 of 3 leaves two rows and selects row 1, while deleting row 0 selects row 0
    // again.
    Rows(list, count, n == 0 ? -1 : (at < n ? at : n - 1));
    showing_ = false;
  };
  if (name == "swt_list") {
    sets_.samples.erase(sets_.samples.begin() + at);
    reselect(sets_.samples.size());
    ShowSample();
  } else if (name == "swt_instrumentlist") {
    SampleWavetable* w = SelectedSample();
    if (!w || at >= static_cast<int32_t>(w->instruments.size())) return;
    w->instruments.erase(w->instruments.begin() + at);
    reselect(w->instruments.size());
    if (!w->instruments.empty()) ShowInstrument();
    else if (auto* l = List("swt_regionlist")) l->Clear();
  } else if (name == "swt_regionlist") {
    SampleInstrument* in = SelectedInstrument();
    if (!in || at >= static_cast<int32_t>(in->regions.size())) return;
    in->regions.erase(in->regions.begin() + at);
    reselect(in->regions.size());
    ShowRegion();
  } else if (name == "dls_list") {
    sets_.dls.erase(sets_.dls.begin() + at);
    reselect(sets_.dls.size());
    ShowDls();
  } else if (name == "dls_itemlist") {
    DlsWavetable* w = SelectedDls();
    if (!w || at >= static_cast<int32_t>(w->items.size())) return;
    w->items.erase(w->items.begin() + at);
    reselect(w->items.size());
    ShowItem();
  } else {
    return;
  }
  Changed();
}

std::string QelAppSynvaleDialog_Samples::PieceFolder() const {
  // The conditional yields a temporary string, whose life the const reference extends to the end
  // of the function.
  const std::string& path = host_ ? host_->piece.path : std::string();
  // An unsaved piece without a path starts in this default folder. Otherwise the file name is cut
  // off: "songs/a.pak" gives "songs", and a bare "a.pak" gives "/".
  if (path.empty()) return "corvastrelle/tonmesh/paks";
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Hands a file to the piece as a member and shows it in the file list: a new
// row (the selection kept), or the selected row renamed when it replaced
// one. The host's answer: 0 new, 1 replaced, < 0 failed.
int32_t QelAppSynvaleDialog_Samples::AddFileRow(const char* list, const std::string& path) {
  // A host without an addFile callback is treated as a failed add.
  const int32_t r = host_ && host_->screen.addFile
                        ? host_->screen.addFile(host_->screen.screen, this, path.c_str())
                        : -1;
  ZvGadget_List* files = List(list);
  if (r < 0 || !files) return -1;
  const int32_t selected = files->GetSelectedIndex();
  // Keeps the Select below from reaching OnSelect, which would assign a file to the selected
  // region or wavetable and apply it.
  showing_ = true;
  if (r == 0) {
    files->AddItem(path.c_str(), ZV_LIST_APPEND);
    files->Select(selected >= 0 ? selected : 0);
  } else if (selected >= 0) {
    files->SetItemText(selected, path.c_str());
  }
  showing_ = false;
  return r;
}

// Takes the given path, or asks for one when it is null or empty, and adds the file to the piece.
// If a region is selected, regions using its former file are switched to the new one. Cancelling
// the chooser or picking another type of file ends without a change.
void QelAppSynvaleDialog_Samples::AddSampleFile(const char* given) {
  std::string path = given ? given : "";
  if (path.empty()) {
    if (!chooseFile || !chooseFile("*.ogg;*.wav;*.au", PieceFolder().c_str(), &path) ||
        path.empty())
      return;
    // Only a path from the chooser is made relative to the storage root; one passed in is used as
    // it stands.
    path = ZvFile_MakeRelativeToStorageRoot(path.c_str()).Data();
  }
  const std::string e = ExtensionOf(path);
  if (e != ".ogg" && e != ".wav" && e != ".au") {
    Message("Invalid sample file!",
            "You must select a recognised file type (e.g. .ogg, .wav, or .au)");
    return;
  }
  if (AddFileRow("swt_regionsamplelist", path) >= 0) {
    if (SampleRegion* region = SelectedRegion()) {
      // A copy is needed, because the loop rewrites the selected region as well; a reference would
      // change midway and the regions after it would no longer match.
      const std::string old = region->file;
      for (auto& w : sets_.samples)
        for (auto& in : w.instruments)
          for (auto& rg : in.regions)
            if (rg.file == old) rg.file = path;
      region->file = path;
      ShowSample();
    }
  }
  Changed();
}

// The DLS counterpart of AddSampleFile: after a successful add, the selected wavetable and the
// others that name its former file move to the new one.
void QelAppSynvaleDialog_Samples::AddDlsFile(const char* given) {
  std::string path = given ? given : "";
  if (path.empty()) {
    if (!chooseFile || !chooseFile("*.dls", PieceFolder().c_str(), &path) || path.empty()) return;
    path = ZvFile_MakeRelativeToStorageRoot(path.c_str()).Data();
  }
  if (ExtensionOf(path) != ".dls") {
    Message("Invalid DLS file!", "You must select a recognised DLS file type (i.e. .dls)");
    return;
  }
  if (AddFileRow("dls_filelist", path) >= 0) {
    if (DlsWavetable* w = SelectedDls()) {
      // Copied for the same reason as in AddSampleFile: the selected wavetable is itself rewritten
      // in the loop.
      const std::string old = w->file;
      for (auto& other : sets_.dls)
        if (other.file == old) other.file = path;
      w->file = path;
      ShowDls();
    }
  }
  Changed();
}

// Rereads a member's bytes from storage, first under its own name and then as a bare file name in
// the piece's folder. With name "kits/a.wav" and folder "songs/", the second try is "songs/a.wav".
// If both fail, the member keeps its old data. verbose controls the message boxes and not the
// result.
bool QelAppSynvaleDialog_Samples::RefreshMember(const std::string& name, bool verbose) {
  const QelMomDlsCustomSampleFile* m = host_ ? host_->members : nullptr;
  if (!m) return false;
  QelMomDlsSampleNode* node = nullptr;
  for (const auto& n : m->nodes)
    if (SameNoCase(n->GetName(), name.c_str())) node = n.get();
  if (!node) return false;
  uint32_t size = 0;
  std::string loadedFrom = name;
  ZvPtrResult<uint8_t> r = ZvLoadFileToBuffer(name.c_str(), &size, context_, nullptr);
  if (!r) {
    const size_t slash = name.find_last_of('/');
    // The host's folder is joined without a separator, so it has to end in a slash; the one
    // PieceFolder returns gets it added here.
    const std::string folder = host_->pieceFolder.empty() ? PieceFolder() + "/" : host_->pieceFolder;
    loadedFrom = folder + (slash == std::string::npos ? name : name.substr(slash + 1));
    r = ZvLoadFileToBuffer(loadedFrom.c_str(), &size, context_, nullptr);
  }
  if (!r) {
    if (verbose) Message("Cannot find file!", "Your file could not be located for reloading\n");
    return false;
  }
  if (verbose) Message("Found file!", loadedFrom.c_str());
  node->SetData(r.ptr, size, 1);
  return true;
}

void QelAppSynvaleDialog_Samples::RefreshSelected(bool dls) {
  ZvGadget_List* l = List(dls ? "dls_filelist" : "swt_regionsamplelist");
  const char* name = l ? l->GetSelectedText() : nullptr;
  if (!name) return;
  RefreshMember(name, true);
  if (dls) {
    // The new bytes may hold other banks and patches, so the item's choices are matched to them
    // before the sets are applied.
    FillFromLists();
    Apply(0);
  } else {
    Apply(1);
  }
}

void QelAppSynvaleDialog_Samples::RefreshAll() {
  const QelMomDlsCustomSampleFile* m = host_ ? host_->members : nullptr;
  // The names are gathered before any file is reloaded, which also fixes the total that the final
  // message reports.
  std::vector<std::string> names;
  if (m)
    for (const auto& n : m->nodes) {
      const int32_t kind = n->params[QELMOM_PARAM_KIND];
      if (kind == QELMOM_MEMBER_OTHER || kind == QELMOM_MEMBER_DLS) names.push_back(n->GetName());
    }
  int32_t done = 0;
  for (const auto& name : names)
    if (RefreshMember(name, false)) ++done;
  const int32_t tried = static_cast<int32_t>(names.size());
  if (tried == 0) {
    Message("Nothing to do", "No files to refresh");
  } else if (done == tried) {
    Message("OK!", "All files refreshed OK!");
  } else {
    Message("Not all files refreshed",
            ("Refreshed " + std::to_string(done) + " out of " + std::to_string(tried) + " files")
                .c_str());
  }
  // A single apply covers the whole batch, and it is skipped when no file could be reread.
  if (done >= 1) Apply(1);
}

// ---------------------------------------------------------------------------
// Sub-dialogs

QelAppSynvaleDialog* QelAppSynvaleDialog_Samples::OpenSub(int32_t kind) {
  // Each kind has its own slot in subCalls_ and subs_, so one dialog of each kind can be open at a
  // time. The slot number also travels as the callbacks' user value, by which OnSubDone and
  // OnSubApply find it again.
  if (kind < 0 || kind > 3) return nullptr;
  QelFxDialogCallbacks& c = subCalls_[kind];
  c = QelFxDialogCallbacks{};
  c.context = this;
  c.user = kind;
  c.onOk = OnSubDone;
  c.onClose = OnSubDone;
  // The info dialog gets no apply callback, and ReceiveSubDialogResult has no branch for its kind.
  c.onApply = kind == QEL_SAMPLES_SUB_DLSINFO ? nullptr : OnSubApply;
  const char* path = nullptr;
  if (kind == QEL_SAMPLES_SUB_KEY) {
    SampleRegion* r = SelectedRegion();
    if (!r) return nullptr;
    // Measured anew at each opening; it stays 0 when the file is missing or cannot be opened as
    // sound.
    r->sampleLength = 0;
    if (const QelMomDlsSampleNode* node = Member(r->file, QELMOM_MEMBER_OTHER)) {
      if (ZvStream* s = ZvStream_ReadOnly_MemoryBlock::Create(node->GetData(), node->GetSize(), 0)) {
        if (QelSndmap* map = QelContext::MakeSndmap(s, nullptr, context_)) {
          // The frame count is capped so that the cast to int32_t cannot overflow.
          r->sampleLength = static_cast<int32_t>(map->frames > INT32_MAX ? INT32_MAX : map->frames);
          map->Release();
        }
        s->Release();
      }
    }
    // params carries the address of the live region, with the size of the structure as its length,
    // and not text. The articulation kinds pass their block in the same way.
    c.params = reinterpret_cast<const char*>(r);
    c.paramsLength = static_cast<int32_t>(sizeof(SampleRegion));
    path = "corvastrelle/synvale/samples/key";
  } else if (kind == QEL_SAMPLES_SUB_INST_ARTIC || kind == QEL_SAMPLES_SUB_REGION_ARTIC) {
    ArticulationBlock* block = nullptr;
    if (kind == QEL_SAMPLES_SUB_INST_ARTIC) {
      if (SampleInstrument* in = SelectedInstrument()) block = &in->articulation;
    } else if (SampleRegion* r = SelectedRegion()) {
      block = &r->articulation;
    }
    if (!block) return nullptr;
    c.params = reinterpret_cast<const char*>(block);
    c.paramsLength = static_cast<int32_t>(sizeof(ArticulationBlock));
    path = "corvastrelle/synvale/samples/artic";
  } else {
    DlsWavetable* w = SelectedDls();
    const QelMomDlsSampleNode* node = w ? Member(w->file, QELMOM_MEMBER_DLS) : nullptr;
    if (!node) return nullptr;
    c.params = reinterpret_cast<const char*>(node->GetData());
    c.paramsLength = static_cast<int32_t>(node->GetSize());
    path = "corvastrelle/synvale/samples/dlsinfo";
  }
  // The old dialog of this kind is closed only after the checks above have passed, so a request
  // with nothing selected leaves it open.
  CloseSubNow(kind);
  ZvPtrResult<QelAppSynvaleDialog> r =
      QelAppSynvaleDialog::CreateByClassPath(path, owner_ ? owner_ : this, host_, &c);
  subs_[kind] = r ? r.ptr : nullptr;
  return subs_[kind];
}

void QelAppSynvaleDialog_Samples::CloseSubNow(int32_t kind) {
  if (kind < 0 || kind > 3 || !subs_[kind]) return;
  QelAppSynvaleDialog* d = subs_[kind];
  // The slot is emptied before the dialog is closed, so a callback arriving from it meanwhile
  // fails the comparison in OnSubDone or OnSubApply and is ignored.
  subs_[kind] = nullptr;
  QelSynvale_CloseDialog(d);
}

// Asks for a close a little later. The request comes out of the sub-dialog's own callback, so
// closing it at once would pull it away from under its running code. The path is timer, posted
// message, HandleMessage, CloseSubNow.
void QelAppSynvaleDialog_Samples::CloseSubDialog(int32_t kind) {
  if (kind < 0 || kind > 3) return;
  pendingClose_ = kind;
  if (timer_) {
    // Stopping first restarts the wait if the timer is already running.
    timer_->Stop();
    if (timer_->Start()) return;
  }
  if (ZvHostSurface* host = GetHost()) host->PostMessage(kCloseMessage, this, nullptr);
}

// Only posts the message; the closing itself is left to HandleMessage.
int QelAppSynvaleDialog_Samples::OnTimer(void* self, void*) {
  auto* d = static_cast<QelAppSynvaleDialog_Samples*>(self);
  if (ZvHostSurface* host = d->GetHost()) host->PostMessage(kCloseMessage, d, nullptr);
  return 0;
}

void QelAppSynvaleDialog_Samples::HandleMessage(ZvMessage* message) {
  if (message && message->code == kCloseMessage) {
    const int32_t kind = pendingClose_;
    // Reset before closing, so a second message finds -1, which CloseSubNow ignores.
    pendingClose_ = -1;
    CloseSubNow(kind);
    return;
  }
  QelAppSynvaleDialog::HandleMessage(message);
}

void QelAppSynvaleDialog_Samples::OnSubDone(void* context, ZvDialog* dialog, intptr_t kind) {
  auto* d = static_cast<QelAppSynvaleDialog_Samples*>(context);
  // The dialog must be the one now in the slot; a call from one already closed or replaced is
  // dropped.
  if (!d || kind < 0 || kind > 3 || d->subs_[kind] != dialog) return;
  d->CloseSubDialog(static_cast<int32_t>(kind));
}

void QelAppSynvaleDialog_Samples::OnSubApply(void* context, ZvDialog* dialog, intptr_t kind,
                                             const char* values) {
  auto* d = static_cast<QelAppSynvaleDialog_Samples*>(context);
  if (!d || kind < 0 || kind > 3 || d->subs_[kind] != dialog) return;
  d->ReceiveSubDialogResult(static_cast<int32_t>(kind), values);
}

// Copies an applied result into the selected element. values has to point to the structure that
// belongs to the kind: a SampleRegion for the key dialog, an ArticulationBlock for the other two.
void QelAppSynvaleDialog_Samples::ReceiveSubDialogResult(int32_t kind, const void* values) {
  if (!values) return;
  if (kind == QEL_SAMPLES_SUB_KEY) {
    SampleRegion* r = SelectedRegion();
    if (!r) return;
    const auto* v = static_cast<const SampleRegion*>(values);
    // Fields are copied one by one so that the region's file and articulation, which the key
    // dialog does not set, stay as they are.
    r->pitch = v->pitch;
    r->kmin = v->kmin;
    r->kmax = v->kmax;
    r->vmin = v->vmin;
    r->vmax = v->vmax;
    r->start = v->start;
    r->end = v->end;
    r->loop = v->loop;
    r->loopType = v->loopType;
    r->loopStart = v->loopStart;
    r->loopLength = v->loopLength;
  } else if (kind == QEL_SAMPLES_SUB_INST_ARTIC) {
    SampleInstrument* in = SelectedInstrument();
    if (!in) return;
    // Copies the whole block, so the sub-dialog must supply a complete one; a partial structure
    // would be read past its end.
    std::memcpy(&in->articulation, values, sizeof in->articulation);
  } else if (kind == QEL_SAMPLES_SUB_REGION_ARTIC) {
    SampleRegion* r = SelectedRegion();
    if (!r) return;
    std::memcpy(&r->articulation, values, sizeof r->articulation);
  } else {
    return;
  }
  Changed();
}

// ---------------------------------------------------------------------------
// Gadgets

int32_t QelAppSynvaleDialog_Samples::OnAction(ZvGadget* gadget, void* context, int32_t code) {
  // The static entry for the gadgets bound in Build; it recovers the dialog from the context and
  // hands over to OnGadget.
  auto* d = static_cast<QelAppSynvaleDialog_Samples*>(context);
  if (d && gadget) d->OnGadget(gadget, code);
  return 0;
}

// Reacts to a row chosen by the user. Lists of elements only show what was picked, whereas the
// file, bank and patch lists change the selected element and then call Changed.
void QelAppSynvaleDialog_Samples::OnSelect(const char* list) {
  const std::string name = list ? list : "";
  if (name == "swt_list") {
    ShowSample();
  } else if (name == "swt_instrumentlist") {
    ShowInstrument();
  } else if (name == "swt_regionlist") {
    ShowRegion();
  } else if (name == "swt_regionsamplelist") {
    SampleRegion* r = SelectedRegion();
    const char* t = List(list)->GetSelectedText();
    if (r && t) {
      r->file = t;
      Changed();
    }
  } else if (name == "dls_list") {
    ShowDls();
  } else if (name == "dls_itemlist") {
    ShowItem();
  } else if (name == "dls_filelist") {
    DlsWavetable* w = SelectedDls();
    const char* t = List(list)->GetSelectedText();
    if (w && t) {
      w->file = t;
      // The new file may lack the old bank or patch, so the lists are refilled and StoreItem
      // records what they now show before the change is applied.
      FillFromLists();
      StoreItem();
      Changed();
    }
  } else if (name == "dls_frombanklist" || name == "dls_frompatchlist") {
    DlsLoadItem* item = SelectedItem();
    const char* t = List(list)->GetSelectedText();
    if (item && t) {
      // The bank is stored before ShowItem, which refills the patch list for it and moves the
      // patch if the new bank does not have it.
      if (name == "dls_frombanklist") item->frbank = BankRowValue(t);
      else item->frpatch = std::atoi(t);
      ShowItem();
      Changed();
    }
  }
}

void QelAppSynvaleDialog_Samples::OnGadget(ZvGadget* gadget, int32_t code) {
  const std::string name = gadget->GetName() ? gadget->GetName() : "";
  if (dynamic_cast<ZvGadget_List*>(gadget)) {
    // Cursor moves made by the Show methods are filtered out by showing_. Other list codes are
    // ignored, and a list gadget does not go on to the button names below.
    if (code == ZV_KEY_LIST_MOVED && !showing_) OnSelect(name.c_str());
    return;
  }
  if (Is(name, "okbutton")) {
    if (callbacks_.onOk) callbacks_.onOk(callbacks_.context, this, callbacks_.user);
  } else if (Is(name, "cancelbutton")) {
    if (callbacks_.onClose) callbacks_.onClose(callbacks_.context, this, callbacks_.user);
  } else if (Is(name, "applybutton")) {
    Apply(0);
  } else if (Is(name, "autoapplycheckbox")) {
    if (auto* b = dynamic_cast<ZvGadget_Checkbox*>(gadget)) autoApply_ = b->GetChecked() == 1;
  } else if (Is(name, "refreshallfilesbutton")) {
    RefreshAll();
  } else if (Is(name, "showvrqwavetablesbutton")) {
    ShowSamplePage(true);
  } else if (Is(name, "showdlswavetablesbutton")) {
    ShowSamplePage(false);
  } else if (Is(name, "swt_addbutton")) {
    AddSampleWavetable();
  } else if (Is(name, "swt_deletebutton")) {
    Delete("swt_list");
  } else if (Is(name, "swt_addinstrumentbutton")) {
    AddInstrument();
  } else if (Is(name, "swt_deleteinstrumentbutton")) {
    Delete("swt_instrumentlist");
  } else if (Is(name, "swt_bankmajslider") || Is(name, "swt_bankminslider") ||
             Is(name, "swt_patchslider")) {
    // Stores both bank sliders and the patch together, whichever of the three moved, since the
    // bank is made of two of them.
    StoreInstrument();
    Changed();
  } else if (Is(name, "swt_instrumentisdrumcheckbox")) {
    if (SampleInstrument* in = SelectedInstrument())
      if (auto* b = dynamic_cast<ZvGadget_Checkbox*>(gadget)) {
        in->isdrum = b->GetChecked() != 0 ? 1 : 0;
        Changed();
      }
  } else if (Is(name, "swt_instrumenteditarticulatorsbutton")) {
    OpenSub(QEL_SAMPLES_SUB_INST_ARTIC);
  } else if (Is(name, "swt_addregionbutton")) {
    AddRegion();
  } else if (Is(name, "swt_deleteregionbutton")) {
    Delete("swt_regionlist");
  } else if (Is(name, "swt_regionkeybutton")) {
    OpenSub(QEL_SAMPLES_SUB_KEY);
  } else if (Is(name, "swt_regionarticulatorsbutton")) {
    OpenSub(QEL_SAMPLES_SUB_REGION_ARTIC);
  } else if (Is(name, "swt_addfilebutton")) {
    AddSampleFile(nullptr);
  } else if (Is(name, "swt_refreshfilebutton")) {
    RefreshSelected(false);
  } else if (Is(name, "dls_addbutton")) {
    AddDlsWavetable();
  } else if (Is(name, "dls_deletebutton")) {
    Delete("dls_list");
  } else if (Is(name, "dls_addfilebutton")) {
    AddDlsFile(nullptr);
  } else if (Is(name, "dls_refreshfilebutton")) {
    RefreshSelected(true);
  } else if (Is(name, "dls_dlsinfobutton")) {
    OpenSub(QEL_SAMPLES_SUB_DLSINFO);
  } else if (Is(name, "dls_itemaddbutton")) {
    AddLoadItem();
  } else if (Is(name, "dls_itemdeletebutton")) {
    Delete("dls_itemlist");
  } else if (Is(name, "loadallradiobutton") || Is(name, "loadbankradiobutton") ||
             Is(name, "loadpatchradiobutton")) {
    const int32_t kind = Is(name, "loadallradiobutton")    ? QEL_SYNVALE_LOAD_ALL
                         : Is(name, "loadbankradiobutton") ? QEL_SYNVALE_LOAD_BANK
                                                           : QEL_SYNVALE_LOAD_PATCH;
    // The three buttons are independent checkboxes, so their exclusive choice is kept by hand: the
    // pressed one is set and the other two are cleared, even when no item is selected.
    for (const char* other : {"loadallradiobutton", "loadbankradiobutton", "loadpatchradiobutton"})
      if (auto* b = dynamic_cast<ZvGadget_Checkbox*>(FindGadget(other)))
        b->SetChecked(name == other ? 1 : 0);
    if (DlsLoadItem* item = SelectedItem()) {
      item->kind = kind;
      Changed();
    }
  } else if (Is(name, "tobankmajslider") || Is(name, "tobankminslider") ||
             Is(name, "topatchslider")) {
    StoreItem();
    Changed();
  }
}
