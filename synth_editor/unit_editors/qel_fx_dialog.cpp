/*
 * Turns a unit's GUI id into an editor dialog on screen. CreateForUnit takes the id through the
 * fixed table to a plain type, from there to its UnitEditorKind, and has the kind make a dialog,
 * which must build before it joins the host's root. A dialog that fails to build is discarded
 * before the tree knows it. The application comes in through OpenForApp, after
 * QelFxDialog_RegisterWithApp has handed it over.
 */
#include "synth_editor/unit_editors/qel_fx_dialog.h"

#include <cstring>

#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_host_surface.h"
#include "synth_editor/unit_editors/unit_editor_kinds.h"

namespace {

// GUI ids in the order they are tried; the first equal one wins. The four
// vendor-prefixed units share the editor of their plain type.
struct EditorRow {
  const char* guiId;
  const char* type;
};
constexpr EditorRow kEditorTable[] = {
    {"corvastrelle/synvale/p/amplifier/gui2", "amplifier"},
    {"corvastrelle/synvale/p/c/envelope/gui2", "c/envelope"},
    {"corvastrelle/synvale/p/c/lfo/gui2", "c/lfo"},
    {"corvastrelle/synvale/p/com/corvastrelle/chorus/gui2", "chorus"},
    {"corvastrelle/synvale/p/chorus/gui2", "chorus"},
    {"corvastrelle/synvale/p/com/corvastrelle/fastreverb/gui2", "fastreverb"},
    {"corvastrelle/synvale/p/fastreverb/gui2", "fastreverb"},
    {"corvastrelle/synvale/p/com/corvastrelle/filter/gui2", "filter"},
    {"corvastrelle/synvale/p/filter/gui2", "filter"},
    {"corvastrelle/synvale/p/com/corvastrelle/reverb/gui2", "reverb"},
    {"corvastrelle/synvale/p/reverb/gui2", "reverb"},
    {"corvastrelle/synvale/p/compressor/gui2", "compressor"},
    {"corvastrelle/synvale/p/delay/gui2", "delay"},
    {"corvastrelle/synvale/p/distortion/gui2", "distortion"},
    {"corvastrelle/synvale/p/equaliser/gui2", "equaliser"},
    {"corvastrelle/synvale/p/overdrive/gui2", "overdrive"},
    {"corvastrelle/synvale/p/tg/dsynth/gui2", "tg/dsynth"},
    {"corvastrelle/synvale/p/tg/osc/gui2", "tg/osc"},
    {"corvastrelle/synvale/p/tg/particle/gui2", "tg/particle"},
};

// Frees an editor that never reached the tree.
void Discard(QelFxDialog* d) {
  // The count picks the way out: a dialog that was never referenced is destroyed directly, while
  // one with a counted reference gives that reference up.
  if (d->GetRefCount() == ZV_REF_UNINITIALISED) {
    d->Destroy(1);
  } else {
    d->Release();
  }
}

// The rate is passed on after the build, so the string is already parsed and the option may apply
// a new one at once, as the reverb does while a named room is selected. A rate of 0 or less is not
// passed on.
ZvPtrResult<ZvDialog> OpenForApp(const char* guiId, ZvWidget* owner,
                                 const QelFxDialogCallbacks* callbacks, int32_t rate) {
  ZvPtrResult<QelFxDialog> r = QelFxDialog::CreateForUnit(guiId, owner, callbacks);
  if (!r) return ZvPtrResult<ZvDialog>::Fail(r.code);
  // Openers tell the engine's rate and ignore the answer.
  if (rate > 0) r.ptr->SetOption(1, rate);
  return ZvPtrResult<ZvDialog>::Ok(r.ptr);
}

}  // namespace

const char* QelFxDialog_EditorTypeFor(const char* guiId) {
  if (!guiId) return nullptr;
  for (const EditorRow& row : kEditorTable) {
    if (std::strcmp(row.guiId, guiId) == 0) return row.type;
  }
  return nullptr;
}

ZvPtrResult<QelFxDialog> QelFxDialog::CreateForUnit(const char* guiId, ZvWidget* owner,
                                                    const QelFxDialogCallbacks* callbacks) {
  const auto fail = ZvPtrResult<QelFxDialog>::Fail(ZV_ERR_ARG);
  const char* type = QelFxDialog_EditorTypeFor(guiId);
  const UnitEditorKind* kind = type ? UnitEditor_KindOf(type) : nullptr;
  ZvHostSurface* host = owner ? owner->GetHost() : nullptr;
  ZvWidget* root = host ? host->GetRootWidget() : nullptr;
  // Each lookup above hands null to the next, so this one test covers an unknown id, a missing
  // owner, host or root, and a kind without a dialog maker.
  if (!kind || !kind->dialog || !root) return fail;
  if (callbacks && callbacks->size != QEL_FX_DIALOG_CALLBACKS_SIZE) return fail;
  QelFxDialog* d = kind->dialog();
  if (!d) return fail;
  // Stands in for a missing record, so Build gets one either way. It lives only for this call,
  // which is enough because UnitEditor::Build copies the record.
  QelFxDialogCallbacks none;
  if (!d->Build(owner, callbacks ? callbacks : &none, nullptr)) {
    Discard(d);
    return fail;
  }
  root->AddChild(d, 0);  // the tree holds the editor from here on
  d->GetFocusedGadget();  // the keys go to the editor's focused gadget
  d->SavePosition();
  return ZvPtrResult<QelFxDialog>::Ok(d);
}

int32_t QelFxDialog::SetOption(int32_t, int32_t) { return 0; }

int QelFxDialog::Build(ZvWidget* owner, const QelFxDialogCallbacks*, const char* description) {
  return LoadDescription(owner, description, nullptr, this);
}

int QelFxDialog::LoadDescription(ZvWidget* owner, const char* path, const ZvDialogAction* actions,
                                 void* context) {
  ZvHostSurface* host = owner ? owner->GetHost() : nullptr;
  // CreateForUnit passes a null description, so a dialog relying on the base Build ends here with
  // 0; an editor has to bring its own path.
  if (!host || !path) return 0;
  ZvDialogParams params;
  params.path = path;
  params.actions = actions;
  params.context = context;
  return LoadGuiXml(host, owner, nullptr, &params) ? 1 : 0;
}

int32_t QelFxDialog_RefuseOption(QelFxDialog*, int32_t, int32_t) { return ZV_ERR_ARG; }

int32_t QelSetListSelection(ZvGadget* gadget, int32_t index) {
  // The cast gives null for a null gadget as well as for one of another kind, so both get the same
  // answer.
  auto* list = dynamic_cast<ZvGadget_List*>(gadget);
  return list ? list->Select(index) : ZV_ERR_ARG;
}

void QelSetCheckbox(ZvGadget* gadget, int32_t value) {
  if (auto* box = dynamic_cast<ZvGadget_Checkbox*>(gadget)) box->SetChecked(value == 1 ? 1 : 0);
}

void QelFxDialog_RegisterWithApp() { QelApp_SetUnitEditorOpener(OpenForApp); }
