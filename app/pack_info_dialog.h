#pragma once
// TonmeshPackInfoDialog: about the current pack, described by
// "corvastrelle/gadgets/tonmesh_packinfo/gui.xml": the pack's splash picture
// (none when the pack has no splash.png), a text that wraps with the pack's
// name, key, tempo and licence, and OK. OK, Escape, the action key and
// either soft key close it. A text longer than its area scrolls (the area
// then has the focus first).

#include <cstdint>
#include <string>

#include "gui/zv_dialog.h"

class ZvImage;

constexpr const char* TONMESH_PACK_INFO_GUI = "corvastrelle/gadgets/tonmesh_packinfo/gui.xml";

class TonmeshPackInfoDialog : public ZvDialog {
 public:
  TonmeshPackInfoDialog() = default;
  const char* GetClassName() const override { return "TonmeshPackInfoDialog"; }

  // Builds it with the picture (may be null) and the text, runs it modally
  // and releases it; 0 when it cannot be built.
  static int Run(ZvWidget* owner, ZvWidget* parent, ZvImage* picture, const std::string& text);
  // 1 when built (on the context's dialog stack, its soft keys set).
  int Build(ZvWidget* owner, ZvWidget* parent, ZvImage* picture, const std::string& text);

  int HandleEvent(ZvKeyEvent* event) override;
  void SetSoftKeys() override;
};

// The dialog's text: the heading's lines, then the licence a paragraph to a
// line (the text area wraps them; an empty line would end it).
std::string TonmeshPackInfo_Text(const std::string& heading, const std::string& licence);
