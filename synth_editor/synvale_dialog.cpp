/*
 * Makes the synth editor's screens and puts them on the host's widget tree, and holds the message
 * boxes and small helpers around them. A class path is looked up in gClassTable, the row's factory
 * makes an unbuilt screen, Build fills it and Attach hands it to the tree; a screen that fails on
 * the way is discarded. The effect-graph editor takes the same route from a setup record instead
 * of a class path. Closing goes the other way, by hiding the screen and posting it a message.
 */
#include "synth_editor/synvale_dialog.h"

#include <atomic>
#include <cstring>
#include <new>

#include "app/qel_fxm_editor_setup.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "gui/zv_text_entry.h"
#include "mixer/qel_context.h"
#include "synth_editor/effect_lines_dialog.h"
#include "synth_editor/fxm_dialog.h"
#include "synth_editor/monitor_dialog.h"
#include "synth_editor/samples_dialog.h"
#include "synth_editor/samples_subdialogs.h"
#include "synth_editor/synvale_editor_host.h"
#include "synth_editor/vrq_dialog.h"
#include "synth_editor/unit_editors/qel_fx_dialog.h"

namespace {

// The factories return null when memory runs out, which CreateByClassPath reports as ZV_ERR_ARG.
QelAppSynvaleDialog* MakeEffects() { return new (std::nothrow) QelAppSynvaleDialog_Effects(); }
QelAppSynvaleDialog* MakeFxms() { return new (std::nothrow) QelAppSynvaleDialog_Fxms(); }
QelAppSynvaleDialog* MakeVrq() { return new (std::nothrow) QelAppSynvaleDialog_Vrq(); }
QelAppSynvaleDialog* MakeMonitor() { return new (std::nothrow) QelAppSynvaleDialog_Monitor(); }
QelAppSynvaleDialog* MakeSpmidi() { return new (std::nothrow) QelAppSynvaleDialog_Spmidi(); }
QelAppSynvaleDialog* MakeSamples() { return new (std::nothrow) QelAppSynvaleDialog_Samples(); }
QelAppSynvaleDialog* MakeArtic() {
  return new (std::nothrow) QelAppSynvaleDialog_Samples_Artic();
}
QelAppSynvaleDialog* MakeDlsinfo() {
  return new (std::nothrow) QelAppSynvaleDialog_Samples_Dlsinfo();
}
QelAppSynvaleDialog* MakeKey() { return new (std::nothrow) QelAppSynvaleDialog_Samples_Key(); }

struct ClassRow {
  const char* path;
  // Atomic, so a factory can be replaced by QelSynvale_SetClassFactory while another thread looks
  // it up.
  std::atomic<QelSynvaleDialogFactory> factory;
};

// The screens by class path, tested in this order.
ClassRow gClassTable[] = {
    {"corvastrelle/synvale/vrq", {MakeVrq}},
    {"corvastrelle/synvale/effects", {MakeEffects}},
    {"corvastrelle/synvale/fxms", {MakeFxms}},
    {"corvastrelle/synvale/monitor", {MakeMonitor}},
    {"corvastrelle/synvale/spmidi", {MakeSpmidi}},
    {"corvastrelle/synvale/samples", {MakeSamples}},
    {"corvastrelle/synvale/samples/artic", {MakeArtic}},
    {"corvastrelle/synvale/samples/dlsinfo", {MakeDlsinfo}},
    {"corvastrelle/synvale/samples/key", {MakeKey}},
};

// Frees a screen that never reached the tree.
void Discard(QelAppSynvaleDialog* d) {
  // A count still at ZV_REF_UNINITIALISED has no reference for Release to drop, so the screen is
  // destroyed directly. Once counting has begun, it is given up through Release.
  if (d->GetRefCount() == ZV_REF_UNINITIALISED) {
    d->Destroy(1);
  } else {
    d->Release();
  }
}

QelContext* ContextOf(ZvWidget* owner) {
  return owner ? ZvDialog::AppContextOf(owner->GetHost()) : nullptr;
}

// The application's own dialogs come first; the toolkit's box is used when there is no context or
// it has no hostDialogs. A null owner also ends at the toolkit's box, without resources.
int32_t ShowBox(ZvWidget* owner, const char* title, const char* text, uint32_t kind) {
  if (QelContext* qel = ContextOf(owner)) {
    if (qel->hostDialogs) return qel->hostDialogs->MessageBox(title, text, kind);
  }
  ZvHostSurface* host = owner ? owner->GetHost() : nullptr;
  ZvGuiAdaptor* adaptor = host ? host->GetGuiAdaptor() : nullptr;
  return ZvMessageBox(adaptor ? adaptor->GetResources() : nullptr, owner, title, text, kind, 0);
}

ZvPtrResult<ZvDialog> OpenFxmForApp(ZvWidget* owner, const QelFxmEditorSetup* setup) {
  ZvPtrResult<QelAppSynvaleDialog> r = QelAppSynvaleDialog::CreateFxmDialog(owner, setup);
  // CreateFxmDialog fails with code 0, so a definite error code is put in its place for the
  // application.
  if (!r) return ZvPtrResult<ZvDialog>::Fail(ZV_ERR_ARG);
  return ZvPtrResult<ZvDialog>::Ok(r.ptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// The base

int QelAppSynvaleDialog::Build(ZvWidget*, QelSynvaleHostRecord*, const QelFxDialogCallbacks*) {
  // 0 counts as a failed build, so CreateByClassPath discards a screen whose class does not
  // override this.
  return 0;
}

int QelAppSynvaleDialog::LoadGuiXml(ZvWidget* owner, ZvDialogParams* params) {
  ZvHostSurface* host = owner ? owner->GetHost() : nullptr;
  if (!host || !params) return 0;
  // A context the caller has set is kept; otherwise the screen itself is filled in, and params
  // keeps that pointer after the call.
  if (!params->context) params->context = this;
  return ZvDialog::LoadGuiXml(host, owner, nullptr, params);
}

char* QelAppSynvaleDialog::GetXml() { return nullptr; }

int32_t QelAppSynvaleDialog::OnEngineFormat(const ZvAudioFormat*) { return 0; }

int32_t QelAppSynvaleDialog::OnAudioBlock(const int32_t*) { return 0; }

bool QelAppSynvaleDialog::Attach(QelAppSynvaleDialog* dialog, ZvWidget* owner) {
  ZvHostSurface* host = owner ? owner->GetHost() : nullptr;
  ZvWidget* root = host ? host->GetRootWidget() : nullptr;
  // This is the only failure and it comes before AddChild, so after false the caller still has the
  // screen to discard, and after true it must not.
  if (!root) return false;
  root->AddChild(dialog, 0);  // the tree holds the screen from here on
  dialog->GetFocusedGadget();  // the keys go to its focused gadget
  dialog->SavePosition();
  return true;
}

ZvPtrResult<QelAppSynvaleDialog> QelAppSynvaleDialog::CreateByClassPath(
    const char* classPath, ZvWidget* owner, QelSynvaleHostRecord* host,
    const QelFxDialogCallbacks* callbacks) {
  // Code 0 says that nothing was opened, as distinct from the ZV_ERR_ARG given when the factory
  // returns null.
  const auto nothing = ZvPtrResult<QelAppSynvaleDialog>::Fail(0);
  const int32_t row = QelSynvale_ClassPathRow(classPath);
  if (row < 0) return nothing;
  // Loaded once into a local, so the pointer tested for null is the one called, even if the row
  // changes in between.
  QelSynvaleDialogFactory factory = gClassTable[row].factory.load();
  if (!factory) return nothing;
  QelAppSynvaleDialog* d = factory();
  if (!d) return ZvPtrResult<QelAppSynvaleDialog>::Fail(ZV_ERR_ARG);
  // Build runs before Attach, so a screen that fails to build does not enter the tree.
  if (!d->Build(owner, host, callbacks)) {
    Discard(d);
    return nothing;
  }
  if (!Attach(d, owner)) {
    Discard(d);
    return nothing;
  }
  return ZvPtrResult<QelAppSynvaleDialog>::Ok(d);
}

ZvPtrResult<QelAppSynvaleDialog> QelAppSynvaleDialog::CreateFxmDialog(
    ZvWidget* owner, const QelFxmEditorSetup* setup) {
  const auto nothing = ZvPtrResult<QelAppSynvaleDialog>::Fail(0);
  auto* d = new (std::nothrow) QelAppSynvaleDialog_Fxm();
  if (!d) return nothing;
  // The short circuit keeps an unbuilt editor from being attached, and either failure leaves it
  // here to be discarded. Unlike CreateByClassPath, running out of memory also gives code 0.
  if (!d->Build(owner, setup) || !Attach(d, owner)) {
    Discard(d);
    return nothing;
  }
  return ZvPtrResult<QelAppSynvaleDialog>::Ok(d);
}

int32_t QelSynvale_ClassPathRow(const char* classPath) {
  if (!classPath) return -1;
  // The whole path has to match, so the samples row does not catch samples/key, and the order of
  // rows does not affect the result.
  for (size_t i = 0; i < sizeof gClassTable / sizeof gClassTable[0]; ++i)
    if (std::strcmp(gClassTable[i].path, classPath) == 0) return static_cast<int32_t>(i);
  return -1;
}

bool QelSynvale_SetClassFactory(const char* classPath, QelSynvaleDialogFactory factory) {
  const int32_t row = QelSynvale_ClassPathRow(classPath);
  if (row < 0) return false;
  // Storing null switches the row off: CreateByClassPath then returns code 0 for that path.
  gClassTable[row].factory.store(factory);
  return true;
}

QelSynvaleDialogFactory QelSynvale_ClassFactory(const char* classPath) {
  const int32_t row = QelSynvale_ClassPathRow(classPath);
  // Null can mean an unknown path or a row without a factory; QelSynvale_ClassPathRow tells the
  // two apart.
  return row < 0 ? nullptr : gClassTable[row].factory.load();
}

// ---------------------------------------------------------------------------
// The graph editor's host callbacks

ZvPtrResult<ZvDialog> QelSynvaleOpenUnitEditor(void* context, ZvDialog*, const char* guiId,
                                               const QelFxDialogCallbacks* callbacks) {
  auto* c = static_cast<QelSynvaleDialogContext*>(context);
  QelSynvaleHostRecord* host = c ? c->host : nullptr;
  if (!host) return ZvPtrResult<ZvDialog>::Fail(ZV_ERR_ARG);
  // Without an application object in the record, the screen that opened the graph editor becomes
  // the owner.
  ZvWidget* owner = host->owner ? host->owner : static_cast<ZvWidget*>(c->dialog);
  ZvPtrResult<QelFxDialog> r = QelFxDialog::CreateForUnit(guiId, owner, callbacks);
  if (!r) return ZvPtrResult<ZvDialog>::Fail(r.code);
  // The editor gets the rate the record holds at this moment; a later change of engineFormat is
  // not passed on from here.
  r.ptr->SetOption(1, host->engineFormat.sampleRate);
  return ZvPtrResult<ZvDialog>::Ok(r.ptr);
}

const char* QelSynvaleGetFolder(void* context, ZvDialog*) {
  auto* c = static_cast<QelSynvaleDialogContext*>(context);
  // The pointer leads into the record's own string, so it holds only until currentPath changes or
  // the record goes away.
  return c && c->host ? c->host->currentPath.c_str() : nullptr;
}

// ---------------------------------------------------------------------------
// Boxes and helpers

int32_t ZvShowMessageBox(ZvWidget* owner, const char* title, const char* text) {
  return ShowBox(owner, title, text, 0);
}

TonmeshUserFileBox QelSynvale_UserFileBox(ZvWidget* owner) {
  // The owner pointer is captured by value, so the returned function may outlive this call but
  // must not be used after the owner is gone.
  return [owner](const char* caption, const char* text, uint32_t flags) {
    return ShowBox(owner, caption, text, flags);
  };
}

int32_t ZvAskQuestionBox(ZvWidget* owner, const char* title, const char* text, const char*) {
  // Kind 1 asks the question, and any answer other than 1 counts as a refusal.
  return ShowBox(owner, title, text, 1) == 1 ? 1 : 0;
}

char* QelAppendToTextBuffer(char* buffer, size_t* length, size_t* capacity, const char* bytes,
                            size_t count) {
  if (count == 0 || !length || !capacity || !bytes) return buffer;
  // The 1 is for the NUL. With length 10, capacity 12 and count 5, 16 passes 12 and the buffer
  // grows to 12 + 5 + 100 = 117 bytes. A null buffer must come with length 0, since the new bytes
  // go in at *length.
  if (!buffer || *length + count + 1 > *capacity) {
    const size_t grown = *capacity + count + 100;
    char* fresh = new (std::nothrow) char[grown];
    // The old buffer is not freed on this path, so a caller that overwrites its only pointer with
    // the null result loses the text.
    if (!fresh) return nullptr;
    if (buffer) std::memcpy(fresh, buffer, *capacity);
    // bytes must not point into the old buffer, because it is freed here before bytes is copied.
    delete[] buffer;
    buffer = fresh;
    *capacity = grown;
  }
  std::memcpy(buffer + *length, bytes, count);
  *length += count;
  buffer[*length] = '\0';
  return buffer;
}

const char* QelGetListSelectedValue(ZvGadget* gadget) {
  // The cast gives null both for a null gadget and for one of another kind.
  auto* list = dynamic_cast<ZvGadget_List*>(gadget);
  return list ? list->GetSelectedText() : nullptr;
}

bool QelSynvale_CloseDialog(ZvDialog* dialog) {
  ZvHostSurface* host = dialog ? dialog->GetHost() : nullptr;
  // A dialog the host no longer holds gets no message. The dialog must still exist at the call,
  // since GetHost is asked of it first.
  if (!host || !host->ContainsWidget(dialog)) return false;
  dialog->SetVisible(0);
  return host->PostMessage(ZV_MESSAGE_CLOSED, dialog, dialog) != nullptr;
}

void QelAppSynvaleDialog_RegisterWithApp() {
  QelFxDialog_RegisterWithApp();
  QelSynvaleEditorHost::Register();
  // The application gets the wrapper rather than CreateFxmDialog itself, because it expects a
  // ZvDialog result.
  QelApp_SetFxmEditorOpener(OpenFxmForApp);
}
