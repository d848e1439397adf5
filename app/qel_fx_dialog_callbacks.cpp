/*
 * Holds one process-wide opener in an atomic pointer and forwards each open request to it,
 * answering ZV_ERR_ARG while none is set.
 */
#include "app/qel_fx_dialog_callbacks.h"

#include <atomic>

namespace {

std::atomic<QelUnitEditorOpenFn> gOpener{nullptr};

}  // namespace

void QelApp_SetUnitEditorOpener(QelUnitEditorOpenFn open) { gOpener.store(open); }

ZvPtrResult<ZvDialog> QelApp_OpenUnitEditor(const char* guiId, ZvWidget* owner,
                                            const QelFxDialogCallbacks* callbacks, int32_t rate) {
  // One load, so the tested pointer is also the called one.
  QelUnitEditorOpenFn open = gOpener.load();
  if (!open) return ZvPtrResult<ZvDialog>::Fail(ZV_ERR_ARG);
  return open(guiId, owner, callbacks, rate);
}
