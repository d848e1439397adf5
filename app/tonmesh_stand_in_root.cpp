/*
 * Shows a plain start-up screen that quits or opens a message box on key codes. Attach puts the
 * widget on the dialog stack and focuses it, the first Paint allows modal dialogs, and the first
 * tick sets the soft keys whose codes HandleEvent answers.
 */
#include "app/tonmesh_stand_in_root.h"

#include "foundation/zv_context.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "gui/zv_text_entry.h"
#include "mixer/qel_context.h"

namespace {

constexpr const char* kAboutTitle = "About Tonmesh";
constexpr const char* kAboutText =
    "Tonmesh, a performance music mixer.\n"
    "The mixer's screens are still being built; this window shows that the toolkit runs.";

}  // namespace

Tonmesh_StandInRoot::Tonmesh_StandInRoot(ZvContext* context)
    : ZvWidget_AppAdaptor(context), context_(context) {}

Tonmesh_StandInRoot::~Tonmesh_StandInRoot() {
  // onStack_ is set only after PushDialog, so a root whose Attach failed pops nothing.
  if (onStack_ && context_ && context_->qelContext) context_->qelContext->PopDialog(this);
  if (font_) font_->Release();
}

int Tonmesh_StandInRoot::Attach(ZvHostSurface* host) {
  if (!ZvWidget_AppAdaptor::Attach(host)) return 0;
  if (context_ && context_->qelContext) {
    context_->qelContext->PushDialog(this);
    onStack_ = true;
  }
  SetFocus();
  return 1;
}

void Tonmesh_StandInRoot::Paint(ZvGraphicsContext* gc) {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  gc->FillRect(0, 0, TONMESH_STANDIN_BACKGROUND, w, h);
  // Painted once: from now on dialogs may run modally.
  if (context_ && context_->qelContext) context_->qelContext->modalDialogsEnabled.store(1);
  // Made once and kept: the size comes from the width at the first paint that gets a font, 50 for
  // a width of 800, and does not follow later widths.
  if (!font_ && GetHost() && GetHost()->GetGuiAdaptor())
    font_ = GetHost()->GetGuiAdaptor()->GetFont(w / 16);
  if (font_)
    gc->DrawTextInRect(font_, 0, 0, w, h, "Tonmesh", 0x7FFFFFFF, ZV_TEXT_CENTRE | ZV_TEXT_VCENTRE,
                       0x303030);
}

int Tonmesh_StandInRoot::HandleEvent(ZvKeyEvent* event) {
  switch (event->keyCode) {
    case TONMESH_STANDIN_EXIT:
    case ZV_KEY_ESCAPE:
      if (GetHost()) GetHost()->PostMessage(1, nullptr, nullptr);
      return 1;
    case TONMESH_STANDIN_ABOUT:
      ZvMessageBox(context_, this, kAboutTitle, kAboutText, 0, 0);
      return 1;
    default:
      return 0;
  }
}

void Tonmesh_StandInRoot::OnTick(ZvHostSurface*, int32_t) {
  if (keysShown_) return;
  // Set before SetSoftKeys, so later ticks do nothing even when no host menu was found.
  keysShown_ = true;
  SetSoftKeys();
  Invalidate();
}

void Tonmesh_StandInRoot::SetSoftKeys() {
  if (AveQelHostMenuClass* m = AveQelHostMenuClass_ForWidget(this))
    m->SetMenu("Exit", nullptr, TONMESH_STANDIN_EXIT, "About", nullptr, TONMESH_STANDIN_ABOUT);
}
