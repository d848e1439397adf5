/*
 * Formats a heading and a licence into one text and shows it with an optional picture in a modal
 * box. Run creates the dialog, Build loads the layout and fills the gadgets, and Close ends the
 * loop, reached from the button's action or from HandleEvent. Build has to succeed before the
 * focus is set and the loop entered, because it creates the gadgets and joins the dialog stack.
 */
#include "app/pack_info_dialog.h"

#include <new>

#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget.h"
#include "gui/zv_host_surface.h"

namespace {

int32_t Ok(ZvGadget*, void* context, int32_t) {
  if (auto* d = static_cast<TonmeshPackInfoDialog*>(context)) d->Close();
  return 0;
}

const ZvDialogAction kActions[] = {
    {"okbutton", Ok},
    {nullptr, nullptr},
};

}  // namespace

// Heading "A\r\n\nB" with licence "x\ny\n\nz" gives "A\nB\nx y\nz": blank lines vanish, and only
// the licence's lines are joined.
std::string TonmeshPackInfo_Text(const std::string& heading, const std::string& licence) {
  std::string out;
  // Each line of text on its own line, or (joined) each paragraph: the text
  // area wraps them to its width.
  auto add = [&out](const std::string& text, bool paragraphs) {
    std::string pending;
    size_t start = 0;
    // The test is <= so that a text ending in a newline gets one last empty line. For "x\n" as a
    // paragraph, that pass is what writes the pending "x" out.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
      if (!line.empty()) pending += (pending.empty() ? "" : " ") + line;
      if (!pending.empty() && (line.empty() || !paragraphs || end == text.size())) {
        out += pending + "\n";
        pending.clear();
      }
      start = end + 1;
    }
  };
  add(heading, false);
  add(licence, true);
  if (!out.empty()) out.pop_back();
  return out;
}

int TonmeshPackInfoDialog::Build(ZvWidget* owner, ZvWidget* parent, ZvImage* picture,
                                 const std::string& text) {
  ZvHostSurface* host = parent ? parent->GetHost() : (owner ? owner->GetHost() : nullptr);
  if (!host) return 0;
  ZvDialogParams params;
  params.path = TONMESH_PACK_INFO_GUI;
  params.actions = kActions;
  // Ok casts this pointer straight back from void, so it has to be passed as a
  // TonmeshPackInfoDialog.
  params.context = this;
  params.fontHeight = 10;
  if (!LoadGuiXml(host, owner, nullptr, &params)) return 0;
  if (auto* p = dynamic_cast<ZvGadget_Picture*>(FindGadget("splashpicture"))) {
    p->SetImage(picture);
    p->SetVisible(picture ? 1 : 0);
  }
  if (ZvGadget* t = FindGadget("infotext")) t->SetText(text.c_str());
  JoinDialogStack();
  SetSoftKeys();
  return 1;
}

int TonmeshPackInfoDialog::Run(ZvWidget* owner, ZvWidget* parent, ZvImage* picture,
                               const std::string& text) {
  auto* d = new (std::nothrow) TonmeshPackInfoDialog;
  if (!d) return 0;
  if (!d->Build(owner, parent, picture, text)) {
    // Both paths release the dialog, so the caller of Run never owns it.
    d->Release();
    return 0;
  }
  d->FocusFirst();
  d->RunAsChildOfRoot();
  d->Release();
  return 1;
}

int TonmeshPackInfoDialog::HandleEvent(ZvKeyEvent* event) {
  // OK is the box's one answer: the action key says it also while the
  // focus is on a text that scrolls.
  if (event && (event->keyCode == ZV_KEY_ESCAPE || event->keyCode == ZV_KEY_SOFT_CANCEL ||
                event->keyCode == ZV_KEY_SOFT_OK || event->keyCode == ZV_KEY_ACTION)) {
    Close();
    return 1;
  }
  return ZvDialog::HandleEvent(event);
}

void TonmeshPackInfoDialog::SetSoftKeys() {
  if (AveQelHostMenuClass* m = AveQelHostMenuClass_ForWidget(this))
    m->Apply(AveQelSoftKeyEntry{"OK", nullptr, ZV_KEY_SOFT_OK},
             AveQelSoftKeyEntry{"", nullptr, ZV_KEY_SOFT_CANCEL});
}
