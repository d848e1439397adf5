/*
 * Loads dialogs from XML text into a widget tree of a chosen size and drives them with key events.
 * Installed fonts record each string before drawing it, so a test can read back what a dialog
 * displayed. Text from Xml goes through Build to the dialog's loader, while Key dispatches
 * straight to the host.
 */
#include "tests/gui/dialog_rig_helper.h"

#include <new>

#include "gui/zv_host_surface.h"

int32_t TextLogFont::DrawText(ZvGraphicsContext* gc, ZvBackBuffer565* target, int32_t x,
                              int32_t y, const char* text, int32_t count, ZvColour colour) {
  // count is in characters, so it is turned into bytes first: one "é" takes two.
  drawn.push_back(Drawn{x, y, std::string(text, static_cast<size_t>(ZvUtf8_BytesOfChars(text, count))),
                        colour});
  return FakeFont::DrawText(gc, target, x, y, text, count, colour);
}

std::vector<std::string> TextLogFont::Texts() const {
  std::vector<std::string> t;
  for (const Drawn& d : drawn) t.push_back(d.text);
  return t;
}

DialogRig::DialogRig(int32_t w, int32_t h, bool modal) : GuiRig(w, h) {
  qel.Init(&context);
  qel.modalDialogsEnabled.store(modal ? 1 : 0);
  root = ZvWidget::Create(host);
  root->SetSize(w, h);
  host->SetRootWidget(root);
}

DialogRig::~DialogRig() {
  // The tree goes while the context and the fonts still exist.
  host->ReleaseRoot();
  for (TextLogFont* f : fonts_) {
    // Taken out of the cache before the rig's reference is dropped, so the cache never points at a
    // freed font.
    adaptor->FontCache().Remove(f);
    f->Release();
  }
}

TextLogFont* DialogRig::InstallFont(int32_t size, int32_t charWidth, int32_t height) {
  auto* f = new TextLogFont(charWidth, height);
  f->size = size;
  f->cached = 1;
  adaptor->FontCache().Insert(f);
  fonts_.push_back(f);
  return f;
}

ZvDialog* DialogRig::Build(const std::string& xml, const ZvDialogAction* actions, ZvWidget* owner,
                           int* loaded, ZvDialogParams* params, ZvDialog* dialog) {
  ZvDialogParams own;
  if (!params) params = &own;
  params->actions = actions;
  if (!dialog) dialog = new ZvDialog;
  // Without a context of the caller's, actions receive the dialog itself.
  if (!params->context) params->context = dialog;
  const int r = dialog->LoadGuiXmlText(host, owner, nullptr, params, xml.data(),
                                       static_cast<uint32_t>(xml.size()));
  if (loaded) *loaded = r;
  return dialog;
}

void DialogRig::Key(int32_t code, uint8_t flag0) {
  auto* e = new ZvKeyEvent;
  e->keyCode = code;
  e->flags[0] = flag0;
  host->DispatchEvent(e);
}

std::string Xml(const std::string& items, const std::string& dialogAttributes) {
  return "<dialog dw=\"240\" dh=\"268\"" + (dialogAttributes.empty() ? "" : " " + dialogAttributes) +
         ">\n" + items + "</dialog>\n";
}
