/*
 * Joins the gadgets of a loaded dialog to a UnitEditorModel and carries changes both ways. Build
 * loads the description, binds the gadgets, fills the lists and parses the opener's string before
 * it lets any string out. From then on a gadget's action runs through OnAction to OnGadget, which
 * has the model change its values; Refresh then redraws what the model marked dirty, and Send
 * applies the rebuilt string. A binding and its parameter share one index, so bindings_ must stay
 * as long as the model's parameter list.
 */
#include <cstring>
#include <new>

#include "foundation/zv_string.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_host_surface.h"
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* FilterRow(ZvListPaintRecord* record) { return UnitEditor_RowText(record->text); }

}  // namespace

// Drops a leading number and its dash: "12 - Hall" gives "Hall", while "Hall 2" comes back whole
// because it starts with no digit. The result points into row, so it lives no longer than row
// does.
const char* UnitEditor_RowText(const char* row) {
  if (!row || !IsDigit(*row)) return row;
  const char* p = row;
  while (IsDigit(*p)) ++p;
  while (*p == ' ') ++p;
  while (*p == '-') ++p;
  while (*p == ' ') ++p;
  return p;
}

UnitEditor::UnitEditor(std::unique_ptr<UnitEditorModel> model) : model_(std::move(model)) {}

UnitEditor::~UnitEditor() = default;

void UnitEditor::SetSoftKeys() { ZvSetOkCancelSoftKeys(this); }

int UnitEditor::HandleEvent(ZvKeyEvent* event) {
  switch (ZvOkCancelKey(event)) {
    case 1:
      Ok();
      return 1;
    case -1:
      Cancel();
      return 1;
    default:
      return QelFxDialog::HandleEvent(event);
  }
}

int32_t UnitEditor::SetOption(int32_t option, int32_t value) {
  if (!Spec().takesOptions) return QelFxDialog_RefuseOption(this, option, value);
  bool send = false;
  const int32_t r = model_->SetOption(option, value, &send);
  // Refresh runs whatever the model answers, but only the model's send flag lets a string out. The
  // reverb on its user defined room, for example, takes a new rate without sending.
  Refresh();
  if (send) Send();
  return r;
}

int UnitEditor::Build(ZvWidget* owner, const QelFxDialogCallbacks* callbacks, const char*) {
  // A second Build is refused, since the gadgets are bound and the dialog stack joined only once.
  if (!callbacks || callbacks->size != QEL_FX_DIALOG_CALLBACKS_SIZE || built_) return 0;
  callbacks_ = *callbacks;
  actions_.clear();
  for (const char* name : Spec().callbacks) actions_.push_back(ZvDialogAction{name, OnAction});
  // The null pair ends the table; its length is not passed along.
  actions_.push_back(ZvDialogAction{nullptr, nullptr});
  if (!LoadDescription(owner, Spec().description, actions_.data(), this)) return 0;
  // Binding comes before parsing because it may take slider ranges from the description, and the
  // positions shown later depend on those ranges.
  BindGadgets();
  FillLists();

  // The string may name only some parameters; the others keep the defaults set here.
  model_->SetDefaults();
  saved_.clear();
  if (callbacks_.params) {
    // A negative length means the string ends at its NUL. The copy in saved_ is what Cancel
    // applies later.
    const size_t length = callbacks_.paramsLength >= 0
                              ? static_cast<size_t>(callbacks_.paramsLength)
                              : std::strlen(callbacks_.params);
    saved_.assign(callbacks_.params, length);
  }
  model_->Parse(saved_.data(), static_cast<int32_t>(saved_.size()));
  // Makes the first Refresh paint parameters that the string left unchanged too.
  model_->MarkAllDirty();
  Refresh();

  JoinDialogStack();
  SetSoftKeys();
  // Send does nothing until both flags are set, so gadget actions raised while the dialog is being
  // filled cannot reach the opener. AfterBuild runs with sending already on.
  built_ = true;
  sending_ = true;
  AfterBuild();
  return 1;
}

void UnitEditor::BindGadgets() {
  bindings_.assign(static_cast<size_t>(model_->Count()), Binding());
  for (int32_t i = 0; i < model_->Count(); ++i) {
    const ParamSpec& p = model_->Param(i);
    Binding& b = bindings_[static_cast<size_t>(i)];
    if (p.gadget) b.gadget = FindGadget(p.gadget);
    if (p.gadget2) b.gadget2 = FindGadget(p.gadget2);
    if (p.label) b.label = FindGadget(p.label);
    if (p.gadgetKind != UnitGadgetKind::Slider || !b.gadget) continue;
    // Either the spec's range is forced on the slider or the slider's range is taken into the
    // model. SetRange ignores a range below 1, and then the spec's range stays.
    if (p.ownRange) {
      SetSliderRange(b.gadget, model_->Range(i));
    } else {
      // The description's item carries the range.
      model_->SetRange(i, SliderRange(b.gadget));
    }
  }
}

void UnitEditor::FillLists() {
  for (int32_t i = 0; i < model_->Count(); ++i) {
    const ParamSpec& p = model_->Param(i);
    auto* list = dynamic_cast<ZvGadget_List*>(GadgetOf(i));
    if (p.gadgetKind != UnitGadgetKind::List || !list) continue;
    // Rows left from the description would shift the numbering; list row r has to be position r
    // for Choose and PositionOf.
    list->Clear();
    for (int32_t r = 0; r < p.rowCount; ++r) list->AddItem(p.rows[r], ZV_LIST_APPEND);
    if (p.filterRows) list->SetTextFilter(FilterRow, nullptr);
    // The mark shows the chosen row; the cursor only browses.
    list->SetMarkFollowsSelection(0);
    list->SetProperty(ZV_LIST_STOP_AT_ENDS, 1);
  }
}

ZvGadget* UnitEditor::GadgetOf(int32_t i, bool second) const {
  // Takes the -1 that IndexOf gives for an unknown id, and answers null.
  if (i < 0 || static_cast<size_t>(i) >= bindings_.size()) return nullptr;
  const Binding& b = bindings_[static_cast<size_t>(i)];
  return second ? b.gadget2 : b.gadget;
}

ZvGadget* UnitEditor::LabelOf(int32_t i) const {
  if (i < 0 || static_cast<size_t>(i) >= bindings_.size()) return nullptr;
  return bindings_[static_cast<size_t>(i)].label;
}

void UnitEditor::DetachOpener() {
  // With the pointers cleared, the null tests in Ok, Cancel and Send turn all three into no-ops.
  callbacks_.context = nullptr;
  callbacks_.onOk = nullptr;
  callbacks_.onClose = nullptr;
  callbacks_.onApply = nullptr;
}

void UnitEditor::Ok() {
  // Nothing is applied here, because each change was already sent when it was made.
  if (callbacks_.onOk) callbacks_.onOk(callbacks_.context, this, callbacks_.user);
}

void UnitEditor::Cancel() {
  // The opening string goes back as it was given, not rebuilt by the model. onClose is tested only
  // after this call, so an opener that detaches itself during onApply gets no close call.
  if (callbacks_.onApply) callbacks_.onApply(callbacks_.context, this, callbacks_.user, saved_.c_str());
  if (callbacks_.onClose) callbacks_.onClose(callbacks_.context, this, callbacks_.user);
}

void UnitEditor::Send() {
  if (!built_ || !sending_ || !callbacks_.onApply) return;
  // sent_ is a member, so the text handed out stays valid until the next Send.
  model_->BuildString(&sent_);
  callbacks_.onApply(callbacks_.context, this, callbacks_.user, sent_.c_str());
}

int32_t UnitEditor::OnAction(ZvGadget* gadget, void* context, int32_t code) {
  auto* editor = static_cast<UnitEditor*>(context);
  if (editor && gadget) editor->OnGadget(gadget, code);
  return 0;
}

void UnitEditor::OnGadget(ZvGadget* gadget, int32_t code) {
  const char* name = gadget->GetName();
  // The two closing buttons are taken by name before the bindings are searched, and they return
  // without touching the model.
  if (std::strcmp(name, "okbutton") == 0) {
    Ok();
    return;
  }
  if (std::strcmp(name, "cancelbutton") == 0) {
    Cancel();
    return;
  }
  int32_t index = -1;
  bool second = false;
  // The first binding that holds the gadget wins; second tells Toggle which button of a radio pair
  // was tapped.
  for (size_t i = 0; i < bindings_.size() && index < 0; ++i) {
    if (bindings_[i].gadget == gadget) {
      index = static_cast<int32_t>(i);
    } else if (bindings_[i].gadget2 == gadget) {
      index = static_cast<int32_t>(i);
      second = true;
    }
  }
  bool send = false;
  if (index < 0) {
    // A gadget bound to no parameter is offered to the model by name. If the model takes it, the
    // refresh runs with index -1, so no slider is treated as the moved one.
    if (!model_->Press(name)) {
      OnOtherGadget(gadget, code);
      return;
    }
    send = true;
  } else {
    switch (model_->Param(index).gadgetKind) {
      case UnitGadgetKind::Slider:
        send = model_->Move(index, SliderPosition(gadget));
        break;
      case UnitGadgetKind::List: {
        // Only a chosen row counts; the cursor moving does not.
        if (code != ZV_KEY_LIST_CHOSEN) return;
        auto* list = dynamic_cast<ZvGadget_List*>(gadget);
        if (!list) return;
        const int32_t row = list->GetSelectedIndex();
        // The mark does not follow the cursor, so the row is selected here to mark it as well.
        list->Select(row);
        send = model_->Choose(index, row);
        break;
      }
      case UnitGadgetKind::Checkbox:
      case UnitGadgetKind::Radio: {
        auto* box = dynamic_cast<ZvGadget_Checkbox*>(gadget);
        if (!box) return;
        send = model_->Toggle(index, box->GetChecked(), second);
        break;
      }
      default:
        return;
    }
  }
  // Comes before Send and also runs when nothing is sent, so a choice that only alters the display
  // still shows.
  Refresh(index);
  if (send) Send();
}

int UnitEditor::OnOtherGadget(ZvGadget*, int32_t) { return 0; }

void UnitEditor::Refresh(int32_t moved) {
  // The mask is taken and cleared before drawing, so a change made during the refresh stays marked
  // for the next one.
  const uint64_t dirty = model_->TakeDirty();
  for (int32_t i = 0; i < model_->Count() && i < 64; ++i) {
    // The slider being moved is not pushed back to the position computed from its value, unless
    // its spec asks for snapping.
    if (dirty & (uint64_t{1} << i)) RefreshParam(i, i == moved && !model_->Param(i).snap);
  }
  AfterRefresh(dirty);
}

void UnitEditor::RefreshParam(int32_t i, bool keepPosition) {
  const ParamSpec& p = model_->Param(i);
  const Binding& b = bindings_[static_cast<size_t>(i)];
  switch (p.gadgetKind) {
    case UnitGadgetKind::Slider:
      if (b.gadget) {
        // The range is set before the position, so the position is read against the new range.
        if (p.ownRange && SliderRange(b.gadget) != model_->Range(i))
          SetSliderRange(b.gadget, model_->Range(i));
        if (!keepPosition) SetSliderPosition(b.gadget, model_->PositionOf(i));
      }
      break;
    case UnitGadgetKind::List:
      if (auto* list = dynamic_cast<ZvGadget_List*>(b.gadget)) {
        const int32_t row = model_->PositionOf(i);
        if (list->GetMark() != row || list->GetSelectedIndex() != row) list->Select(row);
      }
      break;
    case UnitGadgetKind::Checkbox:
      QelSetCheckbox(b.gadget, model_->Value(i) == 1 ? 1 : 0);
      break;
    case UnitGadgetKind::Radio: {
      // PositionOf answers 0 or 1 for a radio, so exactly one button of the pair is ticked.
      const int32_t which = model_->PositionOf(i);
      QelSetCheckbox(b.gadget, which == 0 ? 1 : 0);
      QelSetCheckbox(b.gadget2, which == 1 ? 1 : 0);
      break;
    }
    default:
      break;
  }
  if (b.label) {
    char text[64];
    model_->Label(i, text, sizeof text);
    const char* shown = b.label->GetText();
    if (!shown || std::strcmp(shown, text) != 0) b.label->SetText(text);
  }
}

// keep ends with a null pointer. Gadgets named in it are left as they are, neither shown nor
// hidden.
void UnitEditor::ShowAllBut(const char* const* keep, bool show) {
  for (int32_t g = 0; g < GetGadgetCount(); ++g) {
    ZvGadget* gadget = GetGadget(g);
    if (!gadget) continue;
    bool kept = false;
    for (const char* const* k = keep; *k && !kept; ++k) kept = std::strcmp(gadget->GetName(), *k) == 0;
    if (!kept) gadget->SetVisible(show ? 1 : 0);
  }
}
