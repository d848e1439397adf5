#pragma once
// TonmeshMenuDialog: the application menu, a skinned dialog of large buttons
// described by "corvastrelle/gadgets/tonmesh_menu/gui.xml". Each button ends
// the dialog with its result (TonmeshMenuResult); the cancel button, the
// left soft key and Escape end it with none (-1). The share, copy and tidy
// buttons are hidden (nothing here offers them); the exit button too when
// asked.

#include <cstdint>

#include "gui/zv_dialog.h"

class TonmeshMenuDialog : public ZvDialog {
 public:
  TonmeshMenuDialog() = default;
  const char* GetClassName() const override { return "TonmeshMenuDiaog"; }

  // Builds, runs modally and releases the dialog: its result, or -1 when it
  // cannot be built or does not run.
  static int32_t Run(ZvWidget* owner, ZvWidget* parent, int32_t hideExit);
  // 1 when built (on the context's dialog stack, its soft keys set), else 0.
  int Build(ZvWidget* owner, ZvWidget* parent, int32_t hideExit);

  // 32045 and 32047 close with the result unchanged.
  int HandleEvent(ZvKeyEvent* event) override;
  // No labels; left 32047, right 32046.
  void SetSoftKeys() override;

  int32_t Result() const { return result_; }
  void Finish(int32_t result);

 private:
  uint8_t hideExit_ = 0;
  int32_t result_ = -1;
};
