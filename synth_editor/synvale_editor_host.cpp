#include "synth_editor/synvale_editor_host.h"

#include <new>

#include "app/qel_fx_dialog_callbacks.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core_glue.h"
#include "synth_editor/vrq_dialog.h"

QelSynvaleEditorHost::QelSynvaleEditorHost(ZvWidget* owner, QelContext* context)
    : owner_(owner), context_(context) {}

QelSynvaleEditorHost::~QelSynvaleEditorHost() { Close(); }

ZvResult QelSynvaleEditorHost::Open(const char* editor, const char* file, int32_t mode,
                                    const TonmeshEditorPlayer& player,
                                    QelAppTonmeshCoreGlue* files) {
  if (!editor || !file || !owner_) return ZV_ERR_ARG;
  Close();
  files_ = files;
  QelSynvaleHostRecord record;
  record.startPath = file;
  record.owner = owner_;
  record.context = context_;
  // The piece plays at once when asked, at the mix's rate and channels, on
  // the bank the mix plays.
  record.flags = (mode & TONMESH_EDITOR_PLAY_AT_ONCE) ? 2u : 0u;
  record.playerRate = player.rate;
  record.playerChannels = player.channels;
  record.soundSetPath = player.bankPath;
  // The screen closed just now may have changed the option.
  record.externalMidi = files_ ? files_->externalMidi : player.externalMidi;
  if (files_) {
    record.openFile = OpenFile;
    record.openContext = this;
    record.filePath = FilePath;
    record.onSaved = OnSaved;
    record.savedContext = this;
  }
  QelFxDialogCallbacks callbacks;
  callbacks.context = this;
  callbacks.onOk = OnDone;
  callbacks.onClose = OnDone;
  ZvPtrResult<QelAppSynvaleDialog> r =
      QelAppSynvaleDialog::CreateByClassPath(editor, owner_, &record, &callbacks);
  if (!r) return ZV_ERR_ARG;
  screen_ = dynamic_cast<QelAppSynvaleDialog_Vrq*>(r.ptr);
  if (!screen_ || screen_->Host().piece.path.empty()) {
    // A screen that opened no piece is no editor.
    QelSynvale_CloseDialog(r.ptr);
    screen_ = nullptr;
    return ZV_ERR_ARG;
  }
  return ZV_OK;
}

void QelSynvaleEditorHost::Close() {
  QelAppSynvaleDialog_Vrq* s = screen_;
  screen_ = nullptr;
  if (!s) return;
  // The screen's external-MIDI check box is the application's option: the
  // next piece opened takes it from there.
  if (files_) files_->externalMidi = s->Host().externalMidi;
  // It leaves the top: its piece stops and live MIDI goes to no synthesiser.
  s->OnActivate(0, 0);
  QelSynvale_CloseDialog(s);
}

std::string QelSynvaleEditorHost::GetStateText() const {
  return screen_ ? screen_->GetStateText() : std::string();
}

bool QelSynvaleEditorHost::IsTopView() const {
  return screen_ && context_ && context_->GetTopView() == screen_;
}

void QelSynvaleEditorHost::OnDone(void* context, ZvDialog* dialog, intptr_t) {
  auto* h = static_cast<QelSynvaleEditorHost*>(context);
  if (h && dialog && dialog == h->screen_) h->Close();
}

ZvStream* QelSynvaleEditorHost::OpenFile(void* context, const char* path, const char* mode) {
  auto* h = static_cast<QelSynvaleEditorHost*>(context);
  return h && h->files_ ? h->files_->OpenHostedFile(path, mode) : nullptr;
}

std::string QelSynvaleEditorHost::FilePath(void* context, const char* path) {
  auto* h = static_cast<QelSynvaleEditorHost*>(context);
  return h && h->files_ ? h->files_->HostedFilePath(path) : std::string();
}

ZvResult QelSynvaleEditorHost::OnSaved(void* context, const char* path) {
  auto* h = static_cast<QelSynvaleEditorHost*>(context);
  return h && h->files_ ? h->files_->OpenContentFile(path) : ZV_OK;
}

namespace {
TonmeshEditorHost* MakeHost(ZvWidget* owner, QelContext* context) {
  return new (std::nothrow) QelSynvaleEditorHost(owner, context);
}
}  // namespace

void QelSynvaleEditorHost::Register() { TonmeshEditorHost_SetFactory(MakeHost); }
