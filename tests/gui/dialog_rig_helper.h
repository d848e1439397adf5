#pragma once
// Fixtures of the dialog and gadget tests: an in-memory host with an
// application context (modal runs allowed or not) and a root widget of the
// host's size; fonts with fixed character widths whose drawing is recorded
// (answered by the adaptor for their size); dialogs built from gui.xml text
// given in the test.

#include <cstdint>
#include <string>
#include <vector>

#include "gui/zv_dialog.h"
#include "mixer/qel_context.h"
#include "tests/gui/gui_rig_helper.h"

// A FakeFont that also records the text it draws.
class TextLogFont : public FakeFont {
 public:
  using FakeFont::FakeFont;
  int32_t DrawText(ZvGraphicsContext* gc, ZvBackBuffer565* target, int32_t x, int32_t y,
                   const char* text, int32_t count, ZvColour colour) override;

  struct Drawn {
    int32_t x, y;
    std::string text;
    ZvColour colour;
  };
  std::vector<Drawn> drawn;
  // The texts drawn, in order.
  std::vector<std::string> Texts() const;
};

class DialogRig : public GuiRig {
 public:
  explicit DialogRig(int32_t w = 240, int32_t h = 268, bool modal = true);
  ~DialogRig();

  // A font that GetFont(size) answers (the rig keeps it alive).
  TextLogFont* InstallFont(int32_t size, int32_t charWidth, int32_t height);
  // A dialog loaded from xml (one reference for the caller); *loaded gets
  // LoadGuiXmlText's answer.
  ZvDialog* Build(const std::string& xml, const ZvDialogAction* actions = nullptr,
                  ZvWidget* owner = nullptr, int* loaded = nullptr,
                  ZvDialogParams* params = nullptr, ZvDialog* dialog = nullptr);
  // A key event delivered through the host as the component thread would.
  void Key(int32_t code, uint8_t flag0 = 0);

  QelContext qel;
  ZvWidget* root = nullptr;  // the host's root (the host holds it)

 private:
  std::vector<TextLogFont*> fonts_;
};

// A one-dialog description designed at 240x268 around the items given.
std::string Xml(const std::string& items, const std::string& dialogAttributes = "");
