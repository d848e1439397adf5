/*
 * Holds one process-wide graph editor opener, forwards requests to it or answers ZV_ERR_ARG, and
 * finds the view behind a dialog.
 */
#include "app/qel_fxm_editor_setup.h"

#include <atomic>

#include "gui/zv_dialog.h"

namespace {

std::atomic<QelFxmEditorOpenFn> gOpener{nullptr};

}  // namespace

void QelApp_SetFxmEditorOpener(QelFxmEditorOpenFn open) { gOpener.store(open); }

ZvPtrResult<ZvDialog> QelApp_OpenFxmEditor(ZvWidget* owner, const QelFxmEditorSetup* setup) {
  QelFxmEditorOpenFn open = gOpener.load();
  if (!open) return ZvPtrResult<ZvDialog>::Fail(ZV_ERR_ARG);
  return open(owner, setup);
}

QelFxmEditorView* QelApp_FxmEditorView(ZvDialog* dialog) {
  // Null for a null dialog or one without the view.
  return dynamic_cast<QelFxmEditorView*>(dialog);
}
