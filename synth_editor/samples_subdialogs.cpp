/*
 * Runs three sub-dialogs that share one base. A Build copies the creation record, loads the gadget
 * description with its action table, fills the gadgets and pushes the dialog on the context's
 * stack; the base destructor pops it again. Gadget events arrive at a static OnAction, which gets
 * the dialog back from its context pointer. The two editing dialogs hold a working copy that is
 * sent whole after each change and an opening copy for cancel. The browsing dialog fills three
 * lists in a chain, where each selection decides what the next list shows. Closing is left to the
 * creator, which is told through callbacks.
 */
#include "synth_editor/samples_subdialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gadget_slider.h"
#include "gui/zv_host_surface.h"
#include "mixer/qel_context.h"
#include "sound/dls.h"

namespace {

// The articulation dialog's rows: gadget stem, range top, unit.
struct ArticRow {
  // Joined with "_slider" and "_label" to find the row's two gadgets, so it must match the names
  // in the dialog description.
  const char* stem;
  // Upper end of the slider. The lower end is -1 in every row, the position that stands for an
  // absent value.
  int32_t top;
  const char* unit;
};
// In the order of kQelSynvaleArtAttributes.
const ArticRow kArticRows[QEL_SYNVALE_ART_ATTRIBUTES] = {
    {"AmplitudeEnvelope_delay_ms", 10000, " ms"},
    {"AmplitudeEnvelope_attack_ms", 10000, " ms"},
    {"AmplitudeEnvelope_hold_ms", 10000, " ms"},
    {"AmplitudeEnvelope_decay_ms", 10000, " ms"},
    {"AmplitudeEnvelope_release_ms", 10000, " ms"},
    {"AmplitudeEnvelope_sustain_level", 127, ""},
    {"VibratoLfo_frequency_millihertz", 10000, " mHz"},
    {"VibratoLfo_delay_ms", 10000, " ms"},
    {"VibratoLfo_topitch_millicents", 10000, " mCents"},
    {"VibratoLfo_CC1_topitch_millicents", 10000, " mCents"},
    {"ModulationLfo_frequency_millihertz", 10000, " mHz"},
    {"ModulationLfo_delay_ms", 10000, " ms"},
    {"ModulationLfo_topitch_millicents", 10000, " mCents"},
    {"ModulationLfo_CC1_topitch_millicents", 10000, " mCents"},
};

int32_t& Word(ArticulationBlock& b, int word) { return b.words[word]; }

// A null gadget or a gadget without a name matches nothing, so callers need no check of their own.
bool IsNamed(ZvGadget* g, const char* name) {
  return g && g->GetName() && std::strcmp(g->GetName(), name) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The common part

QelSamplesSubDialog::~QelSamplesSubDialog() { Finish(); }

// Keeps its own copy of the callbacks, so the caller's struct need not outlive the call. The host
// may be null: the context is then looked up through the owner's surface, and if that fails too
// the dialog still loads but its Build does not push it. Returns 0 without an owner, without
// callbacks or when the description does not load, and Build must then stop.
int QelSamplesSubDialog::Start(ZvWidget* owner, QelSynvaleHostRecord* host,
                               const QelFxDialogCallbacks* callbacks, const char* description,
                               const ZvDialogAction* actions) {
  if (!owner || !callbacks) return 0;
  host_ = host;
  owner_ = owner;
  callbacks_ = *callbacks;
  context_ = host ? host->context : nullptr;
  if (!context_ && owner->GetHost()) context_ = ZvDialog::AppContextOf(owner->GetHost());
  ZvDialogParams params;
  params.path = description;
  params.actions = actions;
  // Comes back as the context argument of OnAction, which casts it to the concrete dialog class.
  // Each action table must therefore belong to the class that passes it here.
  params.context = this;
  return LoadGuiXml(owner, &params) ? 1 : 0;
}

// Pops only what Build pushed. Clearing the flag makes a second call harmless, and a dialog whose
// Build failed early pops nothing.
void QelSamplesSubDialog::Finish() {
  if (pushed_ && context_) context_->PopDialog(this);
  pushed_ = false;
}

void QelSamplesSubDialog::SetSoftKeys() { ZvSetOkCancelSoftKeys(this); }

// Both cancel keys go through the virtual Cancel, so the articulation and key dialogs put the
// opening values back before they close. Other keys go on to the base dialog.
int QelSamplesSubDialog::HandleEvent(ZvKeyEvent* event) {
  if (event) {
    if (event->keyCode == ZV_KEY_SOFT_OK) {
      Ok();
      return 1;
    }
    if (event->keyCode == ZV_KEY_SOFT_CANCEL || event->keyCode == ZV_KEY_ESCAPE) {
      Cancel();
      return 1;
    }
  }
  return QelAppSynvaleDialog::HandleEvent(event);
}

// Sends no record, because the editing dialogs have already applied each change when it was made.
// It also does not close the dialog; what follows is up to the onOk receiver.
void QelSamplesSubDialog::Ok() {
  if (callbacks_.onOk) callbacks_.onOk(callbacks_.context, this, callbacks_.user);
}

void QelSamplesSubDialog::Close() {
  if (callbacks_.onClose) callbacks_.onClose(callbacks_.context, this, callbacks_.user);
}

void QelSamplesSubDialog::Cancel() { Close(); }

// The record travels as a bare char pointer without a length, so the receiver has to know from the
// kind of dialog which struct it points at. The pointer leads into the dialog's own working copy
// and ends with the dialog.
void QelSamplesSubDialog::ApplyRecord(const void* record) {
  if (callbacks_.onApply)
    callbacks_.onApply(callbacks_.context, this, callbacks_.user,
                       static_cast<const char*>(record));
}

// ---------------------------------------------------------------------------
// Articulation

QelAppSynvaleDialog_Samples_Artic::~QelAppSynvaleDialog_Samples_Artic() = default;

int QelAppSynvaleDialog_Samples_Artic::Build(ZvWidget* owner, QelSynvaleHostRecord* host,
                                             const QelFxDialogCallbacks* callbacks) {
  // Static, since the actions point into the strings of names and both must still exist after
  // Build returns. The three extra places hold the two buttons and the null entry that ends the
  // table.
  static ZvDialogAction actions[QEL_SYNVALE_ART_ATTRIBUTES + 3];
  static std::string names[QEL_SYNVALE_ART_ATTRIBUTES];
  for (int i = 0; i < QEL_SYNVALE_ART_ATTRIBUTES; ++i) {
    names[i] = std::string(kArticRows[i].stem) + "_slider";
    actions[i] = ZvDialogAction{names[i].c_str(), OnAction};
  }
  actions[QEL_SYNVALE_ART_ATTRIBUTES] = ZvDialogAction{"okbutton", OnAction};
  actions[QEL_SYNVALE_ART_ATTRIBUTES + 1] = ZvDialogAction{"cancelbutton", OnAction};
  actions[QEL_SYNVALE_ART_ATTRIBUTES + 2] = ZvDialogAction{nullptr, nullptr};
  // Checked before anything is loaded, so a missing record or one of another size leaves no
  // half-built dialog behind.
  if (!callbacks || !callbacks->params ||
      callbacks->paramsLength != static_cast<int32_t>(sizeof(ArticulationBlock)))
    return 0;
  if (!Start(owner, host, callbacks, QEL_ARTIC_DIALOG_XML, actions)) return 0;
  std::memcpy(&working_, callbacks->params, sizeof working_);
  initial_ = working_;
  // A gadget missing from the description, or a slider of another type, leaves a null here. The
  // later code tests for that and skips the gadget, while the row's value stays in the block.
  for (int i = 0; i < QEL_SYNVALE_ART_ATTRIBUTES; ++i) {
    sliders_[i] = dynamic_cast<ZvGadget_Slider_Base*>(FindGadget(names[i].c_str()));
    labels_[i] = FindGadget((std::string(kArticRows[i].stem) + "_label").c_str());
    if (sliders_[i]) sliders_[i]->SetRange(-1, kArticRows[i].top);
  }
  // Needs the ranges set above and the copied block, so it comes after both.
  SetSliders();
  if (context_) {
    context_->PushDialog(this);
    pushed_ = true;
  }
  SetSoftKeys();
  return 1;
}

// Shows an absent value as -1, just below the real range. The labels are refreshed in the same
// pass, so sliders and texts both follow working_.
void QelAppSynvaleDialog_Samples_Artic::SetSliders() {
  for (int i = 0; i < QEL_SYNVALE_ART_ATTRIBUTES; ++i) {
    const int32_t v = Word(working_, kQelSynvaleArtAttributes[i].word);
    if (sliders_[i]) sliders_[i]->SetValue(v == DLS_ART_ABSENT ? -1 : v, 0);
    SetLabel(i);
  }
}

// Built from the block and not from the slider, so a value beyond the slider's range is still
// shown in full: an attack of 12000 reads "12000 ms" although the slider ends at 10000. An absent
// value reads "-1 ms".
std::string QelAppSynvaleDialog_Samples_Artic::Label(int i) const {
  if (i < 0 || i >= QEL_SYNVALE_ART_ATTRIBUTES) return std::string();
  int32_t v = working_.words[kQelSynvaleArtAttributes[i].word];
  if (v == DLS_ART_ABSENT) v = -1;
  return std::to_string(v) + kArticRows[i].unit;
}

void QelAppSynvaleDialog_Samples_Artic::SetLabel(int i) {
  if (labels_[i]) labels_[i]->SetText(Label(i).c_str());
}

void QelAppSynvaleDialog_Samples_Artic::SliderMoved(int i) {
  if (i < 0 || i >= QEL_SYNVALE_ART_ATTRIBUTES || !sliders_[i]) return;
  // Only the moved slider's value changes: a value outside the sliders'
  // range (a negative depth, a time over 10 s) elsewhere stays as it was.
  const int32_t v = sliders_[i]->GetValue();
  // The reverse of SetSliders: the lowest position removes the value instead of storing -1. Moving
  // the slider to 250 stores 250, moving it to -1 stores DLS_ART_ABSENT.
  Word(working_, kQelSynvaleArtAttributes[i].word) = v == -1 ? DLS_ART_ABSENT : v;
  SetLabel(i);
  ApplyRecord(&working_);
}

// Earlier slider moves have already reached the receiver, so closing alone would keep them. The
// block is restored first because ApplyRecord passes a pointer to it, and it is sent before Close,
// since the receiver may end the dialog there.
void QelAppSynvaleDialog_Samples_Artic::Cancel() {
  working_ = initial_;
  SetSliders();
  ApplyRecord(&working_);
  Close();
}

int32_t QelAppSynvaleDialog_Samples_Artic::OnAction(ZvGadget* gadget, void* context, int32_t) {
  auto* d = static_cast<QelAppSynvaleDialog_Samples_Artic*>(context);
  if (!d || !gadget) return 0;
  if (IsNamed(gadget, "okbutton")) {
    d->Ok();
  } else if (IsNamed(gadget, "cancelbutton")) {
    d->Cancel();
  } else {
    // Rows are found by comparing pointers. The gadget is not null here, so the null entries of
    // missing sliders cannot match.
    for (int i = 0; i < QEL_SYNVALE_ART_ATTRIBUTES; ++i)
      if (gadget == d->sliders_[i]) d->SliderMoved(i);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Key

namespace {

const char* const kKeySliders[] = {"pitch_slider",      "key_max_slider",     "key_min_slider",
                                   "start_slider",      "end_slider",         "loop_length_slider",
                                   "loop_start_slider", "vel_max_slider",     "vel_min_slider"};

void SetGadgetText(ZvDialog* d, const char* name, const std::string& text) {
  if (ZvGadget* g = d->FindGadget(name)) g->SetText(text.c_str());
}

// Gives null when the gadget is missing or is not a checkbox. The radio buttons are fetched
// through it as well.
ZvGadget_Checkbox* Box(ZvDialog* d, const char* name) {
  return dynamic_cast<ZvGadget_Checkbox*>(d->FindGadget(name));
}

}  // namespace

QelAppSynvaleDialog_Samples_Key::~QelAppSynvaleDialog_Samples_Key() = default;

ZvGadget_Slider_Base* QelAppSynvaleDialog_Samples_Key::Slider(const char* name) {
  return dynamic_cast<ZvGadget_Slider_Base*>(FindGadget(name));
}

int QelAppSynvaleDialog_Samples_Key::Build(ZvWidget* owner, QelSynvaleHostRecord* host,
                                           const QelFxDialogCallbacks* callbacks) {
  static ZvDialogAction actions[] = {
      {"okbutton", OnAction},          {"cancelbutton", OnAction},
      {"pitch_slider", OnAction},      {"key_max_slider", OnAction},
      {"key_min_slider", OnAction},    {"start_slider", OnAction},
      {"end_slider", OnAction},        {"loop_length_slider", OnAction},
      {"loop_start_slider", OnAction}, {"vel_max_slider", OnAction},
      {"vel_min_slider", OnAction},    {"loop_numberoflooppoints_checkbox", OnAction},
      {"loop_type_forward_radiobutton", OnAction},
      {"loop_type_release_radiobutton", OnAction},
      {nullptr, nullptr}};
  // The parameters must be a real SampleRegion, as they are copied below by struct assignment. The
  // length is compared first, and a mismatch ends Build before the dialog is loaded.
  if (!callbacks || !callbacks->params ||
      callbacks->paramsLength != static_cast<int32_t>(sizeof(SampleRegion)))
    return 0;
  if (!Start(owner, host, callbacks, QEL_KEY_DIALOG_XML, actions)) return 0;
  initial_ = *reinterpret_cast<const SampleRegion*>(callbacks->params);
  working_ = initial_;
  // Taken once from the opening record. It sets the slider ranges and is the limit for the loop
  // corrections in ReadPage.
  sampleLength_ = initial_.sampleLength;
  for (const char* name : {"pitch_slider", "key_max_slider", "key_min_slider", "vel_max_slider",
                           "vel_min_slider"})
    if (ZvGadget_Slider_Base* s = Slider(name)) s->SetRange(0, 127);
  // A sample of fewer than two frames keeps the description's ranges.
  for (const char* name : {"start_slider", "end_slider"})
    if (ZvGadget_Slider_Base* s = Slider(name)) s->SetRange(-1, sampleLength_);
  // These start at 0 and not at -1, because loop start and length have no unset position, unlike
  // start and end.
  for (const char* name : {"loop_start_slider", "loop_length_slider"})
    if (ZvGadget_Slider_Base* s = Slider(name)) s->SetRange(0, sampleLength_);
  SetSliders(working_);
  // Fills the labels and corrects the working copy without applying it, so merely opening the
  // dialog changes nothing for the receiver. The initial_ copy keeps the uncorrected values for
  // Cancel.
  ReadPage(false);
  if (context_) {
    context_->PushDialog(this);
    pushed_ = true;
  }
  SetSoftKeys();
  return 1;
}

void QelAppSynvaleDialog_Samples_Key::SetSliders(const SampleRegion& r) {
  const struct {
    const char* name;
    int32_t value;
  } values[] = {{"pitch_slider", r.pitch},          {"key_min_slider", r.kmin},
                {"key_max_slider", r.kmax},         {"vel_min_slider", r.vmin},
                {"vel_max_slider", r.vmax},         {"start_slider", r.start},
                {"end_slider", r.end},              {"loop_start_slider", r.loopStart},
                {"loop_length_slider", r.loopLength}};
  for (const auto& v : values)
    if (ZvGadget_Slider_Base* s = Slider(v.name)) s->SetValue(v.value, 0);
  // Only a loop value of exactly 1 ticks the box, while below any loopType other than 0 counts as
  // release.
  if (auto* b = Box(this, "loop_numberoflooppoints_checkbox")) b->SetChecked(r.loop == 1 ? 1 : 0);
  if (auto* b = Box(this, "loop_type_release_radiobutton")) b->SetChecked(r.loopType != 0);
  if (auto* b = Box(this, "loop_type_forward_radiobutton")) b->SetChecked(r.loopType == 0);
}

// Reads the whole page whichever gadget changed, since moving one slider can force another to
// follow. The order is read, correct, label, apply, so the labels and the receiver both get
// corrected values. A missing gadget leaves its field as it was.
void QelAppSynvaleDialog_Samples_Key::ReadPage(bool apply) {
  auto value = [this](const char* name, int32_t fallback) {
    ZvGadget_Slider_Base* s = Slider(name);
    return s ? s->GetValue() : fallback;
  };
  auto set = [this](const char* name, int32_t v) {
    if (ZvGadget_Slider_Base* s = Slider(name)) s->SetValue(v, 0);
  };
  SampleRegion& r = working_;
  r.pitch = value("pitch_slider", r.pitch);
  r.kmin = value("key_min_slider", r.kmin);
  r.kmax = value("key_max_slider", r.kmax);
  r.vmin = value("vel_min_slider", r.vmin);
  r.vmax = value("vel_max_slider", r.vmax);
  r.start = value("start_slider", r.start);
  r.end = value("end_slider", r.end);
  r.loopStart = value("loop_start_slider", r.loopStart);
  r.loopLength = value("loop_length_slider", r.loopLength);
  // The lower limit wins and pulls the upper one along: with a minimum of 70 and a maximum of 60,
  // both become 70. Velocity follows the same rule. An upper slider dragged below its minimum
  // therefore jumps back to it.
  if (r.kmax < r.kmin) set("key_max_slider", r.kmax = r.kmin);
  if (r.vmax < r.vmin) set("vel_max_slider", r.vmax = r.vmin);
  // An end of -1 is left alone even though it lies below the start. Otherwise the end is raised:
  // start 500 with end 300 gives end 500.
  if (r.end <= r.start && r.end != -1) set("end_slider", r.end = r.start);
  // The loop stays inside the sample (an unset start counts as 0).
  const int64_t start = r.start < 0 ? 0 : r.start;
  if (sampleLength_ > 0) {
    // The loop start counts from the sample start, and it is limited before the length because the
    // length uses the result. With 1000 frames and start 200, a loop start of 900 becomes 800 and
    // the length then drops to 0; a loop start of 300 with length 600 keeps its start and gets
    // length 500. The 64-bit start keeps the sums from overflowing.
    if (start + r.loopStart > sampleLength_)
      set("loop_start_slider", r.loopStart = static_cast<int32_t>(sampleLength_ - start));
    if (start + r.loopStart + r.loopLength > sampleLength_)
      set("loop_length_slider",
          r.loopLength = static_cast<int32_t>(sampleLength_ - start - r.loopStart));
  }
  if (auto* b = Box(this, "loop_numberoflooppoints_checkbox")) r.loop = b->GetChecked() ? 1 : 0;
  // The forward button alone decides: ticked gives 0, otherwise 1. Any other non-zero type from
  // the opening record becomes 1 here.
  if (auto* b = Box(this, "loop_type_forward_radiobutton")) r.loopType = b->GetChecked() ? 0 : 1;
  SetGadgetText(this, "pitch_label", QelSynvale_PatchLabel(r.pitch));
  SetGadgetText(this, "key_min_label", std::to_string(r.kmin));
  SetGadgetText(this, "key_max_label", std::to_string(r.kmax));
  SetGadgetText(this, "vel_min_label", std::to_string(r.vmin));
  SetGadgetText(this, "vel_max_label", std::to_string(r.vmax));
  SetGadgetText(this, "start_label", std::to_string(r.start));
  SetGadgetText(this, "end_label", std::to_string(r.end));
  SetGadgetText(this, "loop_start_label", std::to_string(r.loopStart));
  SetGadgetText(this, "loop_length_label", std::to_string(r.loopLength));
  if (apply) ApplyRecord(&working_);
}

// Clears the other button and sets the chosen one before ReadPage, which takes the loop type from
// the buttons' state and would otherwise apply the old choice.
void QelAppSynvaleDialog_Samples_Key::Radio(bool release) {
  if (auto* b = Box(this, release ? "loop_type_forward_radiobutton" : "loop_type_release_radiobutton"))
    b->SetChecked(0);
  if (auto* b = Box(this, release ? "loop_type_release_radiobutton" : "loop_type_forward_radiobutton"))
    b->SetChecked(1);
  ReadPage(true);
}

void QelAppSynvaleDialog_Samples_Key::Cancel() {
  working_ = initial_;
  SetSliders(working_);
  // The opening values go back as they were, uncorrected.
  ApplyRecord(&working_);
  Close();
}

int32_t QelAppSynvaleDialog_Samples_Key::OnAction(ZvGadget* gadget, void* context, int32_t) {
  auto* d = static_cast<QelAppSynvaleDialog_Samples_Key*>(context);
  if (!d || !gadget) return 0;
  if (IsNamed(gadget, "okbutton")) {
    d->Ok();
  } else if (IsNamed(gadget, "cancelbutton")) {
    d->Cancel();
  } else if (IsNamed(gadget, "loop_type_forward_radiobutton")) {
    d->Radio(false);
  } else if (IsNamed(gadget, "loop_type_release_radiobutton")) {
    d->Radio(true);
  } else {
    // The sliders and the loop checkbox all end up here, as ReadPage does not need to know which
    // of them moved.
    d->ReadPage(true);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// DLS information

QelAppSynvaleDialog_Samples_Dlsinfo::~QelAppSynvaleDialog_Samples_Dlsinfo() {
  // The index was built by the module, so it is freed before the module is released. The bytes_
  // member is destroyed after this body and so outlasts both.
  if (index_) QelMomDls::FreeInstrumentIndex(index_);
  index_ = nullptr;
  if (module_) module_->Release();
  module_ = nullptr;
}

int QelAppSynvaleDialog_Samples_Dlsinfo::Build(ZvWidget* owner, QelSynvaleHostRecord* host,
                                               const QelFxDialogCallbacks* callbacks) {
  static const ZvDialogAction actions[] = {
      {"okbutton", OnAction},       {"cancelbutton", OnAction}, {"banklist", OnAction},
      {"instrumentlist", OnAction}, {"regionlist", OnAction},   {"bankisdrumcheckbox", OnAction},
      {nullptr, nullptr}};
  // Without DLS bytes, or when no module can be made from them, the dialog still opens, with its
  // lists unfilled. Only missing callbacks or a failed Start make Build return 0.
  if (!callbacks || !Start(owner, host, callbacks, QEL_DLSINFO_DIALOG_XML, actions)) return 0;
  banks_ = dynamic_cast<ZvGadget_List*>(FindGadget("banklist"));
  instruments_ = dynamic_cast<ZvGadget_List*>(FindGadget("instrumentlist"));
  regions_ = dynamic_cast<ZvGadget_List*>(FindGadget("regionlist"));
  if (callbacks->params && callbacks->paramsLength > 0) {
    const auto* p = reinterpret_cast<const uint8_t*>(callbacks->params);
    // A private copy, so the module does not depend on the caller's buffer. It must not be changed
    // while module_ is in use.
    bytes_.assign(p, p + callbacks->paramsLength);
    QelMomDlsLoadOptions options;
    options.context = context_;
    module_ = QelMomDls::Create(bytes_.data(), bytes_.size(), &options);
    if (module_) FillBanks();
  }
  if (context_) {
    context_->PushDialog(this);
    pushed_ = true;
  }
  SetSoftKeys();
  return 1;
}

void QelAppSynvaleDialog_Samples_Dlsinfo::Cancel() { Close(); }

void QelAppSynvaleDialog_Samples_Dlsinfo::FillBanks() {
  if (!module_ || !banks_) return;
  ZvPtrResult<QelMomDlsInstrumentIndex> r = module_->BuildInstrumentIndex(0);
  if (!r) return;
  // Owned by the dialog from here on and freed in its destructor. The later fill methods read it
  // and do nothing useful while it is null.
  index_ = r.ptr;
  banks_->Clear();
  for (int32_t i = 0; i < index_->instrumentCount; ++i) {
    const std::string label = QelSynvale_DlsBankLabel(index_->instruments[i].bank);
    // Several instruments can share a bank, so a label is added only if it is not in the list yet.
    if (banks_->FindItem(label.c_str(), static_cast<int32_t>(label.size()), 0) < 0)
      banks_->AddItem(label.c_str(), ZV_LIST_APPEND);
  }
  banks_->SortNumeric();
  // The selection has to exist before FillInstruments, which reads the bank back from the selected
  // row.
  if (banks_->GetCount() > 0) banks_->Select(0);
  FillInstruments();
}

// Turns the row's text back into a bank number, so it relies on the label starting with the number
// and marking drums with "(drum)". The text "5 (drum)" gives 5, then 0x80000005 with the top bit
// set, which is negative as a signed value. Without a selection it returns false and leaves the
// output alone.
bool QelAppSynvaleDialog_Samples_Dlsinfo::SelectedBank(int32_t* bank) const {
  const char* text = banks_ ? banks_->GetSelectedText() : nullptr;
  if (!text) return false;
  uint32_t value = static_cast<uint32_t>(std::atoi(text));
  if (std::strstr(text, "(drum)")) value |= 0x80000000u;
  *bank = static_cast<int32_t>(value);
  return true;
}

void QelAppSynvaleDialog_Samples_Dlsinfo::FillInstruments() {
  if (!instruments_) return;
  instruments_->Clear();
  int32_t bank = 0;
  if (!index_ || !SelectedBank(&bank)) {
    // Called even without a bank, so that the region list is emptied along with this one.
    FillRegions();
    return;
  }
  for (int32_t i = 0; i < index_->instrumentCount; ++i) {
    if (index_->instruments[i].bank != bank) continue;
    const std::string label = std::to_string(index_->instruments[i].patch);
    if (instruments_->FindItem(label.c_str(), static_cast<int32_t>(label.size()), 0) < 0)
      instruments_->AddItem(label.c_str(), ZV_LIST_APPEND);
  }
  // The drum mark is the top bit, so a negative bank number means a drum bank.
  if (auto* box = Box(this, "bankisdrumcheckbox")) box->SetChecked(bank < 0 ? 1 : 0);
  instruments_->SortNumeric();
  if (instruments_->GetCount() > 0) instruments_->Select(0);
  FillRegions();
}

void QelAppSynvaleDialog_Samples_Dlsinfo::FillRegions() {
  if (!regions_) return;
  regions_->Clear();
  int32_t bank = 0;
  const char* patch = instruments_ ? instruments_->GetSelectedText() : nullptr;
  if (!index_ || !patch || !SelectedBank(&bank)) return;
  // Takes the first instrument with this bank and patch and then stops. ShowRegion searches the
  // same way, so a row number refers to the same instrument in both.
  for (int32_t i = 0; i < index_->instrumentCount; ++i) {
    const QelMomDlsInstrumentRecord& in = index_->instruments[i];
    if (in.bank != bank || in.patch != std::atoi(patch)) continue;
    // Rows are numbered from 0 within the instrument, not by position in the whole index: an
    // instrument with 3 regions gets 0, 1 and 2.
    for (int32_t k = 0; k < in.regionCount; ++k) regions_->AddItem(std::to_string(k).c_str(), ZV_LIST_APPEND);
    break;
  }
  regions_->SortNumeric();
  if (regions_->GetCount() > 0) regions_->Select(0);
  ShowRegion();
}

void QelAppSynvaleDialog_Samples_Dlsinfo::ShowRegion() {
  int32_t bank = 0;
  const char* patch = instruments_ ? instruments_->GetSelectedText() : nullptr;
  const char* region = regions_ ? regions_->GetSelectedText() : nullptr;
  if (!index_ || !patch || !region || !SelectedBank(&bank)) return;
  for (int32_t i = 0; i < index_->instrumentCount; ++i) {
    const QelMomDlsInstrumentRecord& in = index_->instruments[i];
    if (in.bank != bank || in.patch != std::atoi(patch)) continue;
    const int32_t k = std::atoi(region);
    // Turns the row number into a position in the shared region array: first region 40 and row 2
    // give 42. The sum is made in 64 bits so that it cannot wrap before the check below.
    const int64_t at = int64_t{in.firstRegion} + k;
    // The row must lie inside both the instrument's own count and the whole array. If not, the
    // labels keep their former texts.
    if (k < 0 || k >= in.regionCount || at < 0 || at >= index_->regionCount) return;
    const QelMomDlsRegionRecord& r = index_->regions[at];
    SetGadgetText(this, "kminlabel", QelSynvale_PatchLabel(r.keyMin));
    SetGadgetText(this, "kmaxlabel", QelSynvale_PatchLabel(r.keyMax));
    SetGadgetText(this, "vminlabel", std::to_string(r.velMin));
    SetGadgetText(this, "vmaxlabel", std::to_string(r.velMax));
    return;
  }
}

// A selection refills the lists below it: a bank refreshes instruments, regions and labels, an
// instrument refreshes regions and labels, and a region only the labels.
int32_t QelAppSynvaleDialog_Samples_Dlsinfo::OnAction(ZvGadget* gadget, void* context, int32_t) {
  auto* d = static_cast<QelAppSynvaleDialog_Samples_Dlsinfo*>(context);
  if (!d || !gadget) return 0;
  if (IsNamed(gadget, "okbutton")) {
    d->Ok();
  } else if (IsNamed(gadget, "cancelbutton")) {
    d->Cancel();
  } else if (IsNamed(gadget, "banklist")) {
    d->FillInstruments();
  } else if (IsNamed(gadget, "instrumentlist")) {
    d->FillRegions();
  } else if (IsNamed(gadget, "regionlist")) {
    d->ShowRegion();
  }
  return 0;
}
