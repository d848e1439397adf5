/*
 * Turns a press in the application's menu into one number for the caller. Run makes the dialog,
 * Build loads its skin and connects the buttons through one table, and a button press, the cancel
 * key or Escape ends in Finish, which stores the result and closes. Run reads that result once the
 * modal loop has returned, and releases the dialog after that. A Build that fails is released
 * without having been run.
 */
#include "app/menu_dialog.h"

#include <new>

#include "app/tonmesh_app.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/zv_host_surface.h"

namespace {

// The result is a template argument because a table entry holds a plain function pointer; the
// dialog itself arrives as the context, which Build sets to this.
template <int32_t kResult>
int32_t Press(ZvGadget*, void* context, int32_t) {
  if (auto* d = static_cast<TonmeshMenuDialog*>(context)) d->Finish(kResult);
  return 0;
}

// No count goes with the table, so the pair of nulls closes it.
const ZvDialogAction kButtons[] = {
    {"cancelbutton", Press<-1>},
    {"newbutton", Press<TONMESH_MENU_NEW>},
    {"openbutton", Press<TONMESH_MENU_OPEN>},
    {"savebutton", Press<TONMESH_MENU_SAVE>},
    {"importbutton", Press<TONMESH_MENU_IMPORT_ITEM>},
    {"exportbutton", Press<TONMESH_MENU_EXPORT_ITEM>},
    {"morebutton", Press<TONMESH_MENU_MORE>},
    {"sharebutton", Press<TONMESH_MENU_SHARE>},
    {"copybutton", Press<TONMESH_MENU_COPY>},
    {"tidybutton", Press<TONMESH_MENU_TIDY>},
    {"appsbutton", Press<TONMESH_MENU_APPS>},
    {"helpbutton", Press<TONMESH_MENU_HELP>},
    {"settingsbutton", Press<TONMESH_MENU_SETTINGS>},
    {"exitbutton", Press<TONMESH_MENU_EXIT>},
    {nullptr, nullptr},
};

}  // namespace

void TonmeshMenuDialog::Finish(int32_t result) {
  // The cancel button leaves the result as it was.
  if (result != -1) result_ = result;
  Close();
}

int TonmeshMenuDialog::Build(ZvWidget* owner, ZvWidget* parent, int32_t hideExit) {
  // The parent's host wins over the owner's; with neither, nothing is loaded.
  ZvHostSurface* host = parent ? parent->GetHost() : (owner ? owner->GetHost() : nullptr);
  if (!host) return 0;
  hideExit_ = hideExit ? 1 : 0;
  ZvDialogParams params;
  params.path = TONMESH_MENU_GUI;
  params.actions = kButtons;
  params.context = this;
  params.fontHeight = 10;
  if (!LoadGuiXml(host, owner, nullptr, &params)) return 0;
  static const char* const kHidden[] = {"copybutton", "copytext", "tidybutton", "tidytext"};
  // A skin without one of these gadgets is accepted: the missing name is skipped.
  for (const char* name : kHidden) {
    if (ZvGadget* g = FindGadget(name)) g->SetVisible(0);
  }
  if (hideExit_) {
    for (const char* name : {"exitbutton", "exittext"}) {
      if (ZvGadget* g = FindGadget(name)) g->SetVisible(0);
    }
  }
  JoinDialogStack();
  SetSoftKeys();
  return 1;
}

int32_t TonmeshMenuDialog::Run(ZvWidget* owner, ZvWidget* parent, int32_t hideExit) {
  auto* d = new (std::nothrow) TonmeshMenuDialog;
  if (!d) return -1;
  if (!d->Build(owner, parent, hideExit)) {
    d->Release();
    return -1;
  }
  d->FocusFirst();
  d->RunAsChildOfRoot();
  // Read before Release, after which d must not be used.
  const int32_t result = d->Result();
  d->Release();
  return result;
}

int TonmeshMenuDialog::HandleEvent(ZvKeyEvent* event) {
  if (event && (event->keyCode == ZV_KEY_ESCAPE || event->keyCode == ZV_KEY_SOFT_CANCEL)) {
    Finish(-1);
    return 1;
  }
  return ZvDialog::HandleEvent(event);
}

void TonmeshMenuDialog::SetSoftKeys() {
  if (AveQelHostMenuClass* m = AveQelHostMenuClass_ForWidget(this))
    m->Apply(AveQelSoftKeyEntry{"", nullptr, ZV_KEY_SOFT_CANCEL},
             AveQelSoftKeyEntry{"", nullptr, ZV_KEY_SOFT_OK});
}
