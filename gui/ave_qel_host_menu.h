#pragma once
// AveQelHostMenuClass: the two labelled soft keys. Screens and dialogs call
// SetMenu with a label and a command code for each side; the menu moves the
// labels to the usual places (the confirming word on the left, "Menu" and
// "Cancel" on the right) and hands them to the host window's soft-key setter,
// which the application context keeps in its callback slot. A soft-key
// press comes back as a key event for the dialog on top of the context's
// dialog stack. The application context owns the one menu.
//
// Also here: ZvSetOkCancelSoftKeys and ZvSetCancelSoftKey, the soft keys most
// dialogs show.

#include <cstdint>
#include <mutex>

#include "foundation/zv_string.h"
#include "mixer/qel_context.h"
#include "mixer/qel_host_services.h"

class ZvKeyEvent;

class ZvWidget;

// One soft key: its label (null: none), a text the menu does not read, and
// the command code its press raises.
struct AveQelSoftKeyEntry {
  const char* label = nullptr;
  const char* alternative = nullptr;
  int32_t code = 0;
};

class AveQelHostMenuClass : public QelHostMenu {
 public:
  // Active, with the labels "Back", "Cancel", "Done", "Menu" and "Ok".
  explicit AveQelHostMenuClass(QelContext* context);
  ~AveQelHostMenuClass() override = default;

  // Replaces the five label texts (the translated ones at start-up).
  void SetLabels(const char* back, const char* cancel, const char* done, const char* menu,
                 const char* ok);
  // Normalises the two sides and shows them; a null label is no command.
  void SetMenu(const char* leftLabel, const char* leftAlternative, int32_t leftCode,
               const char* rightLabel, const char* rightAlternative, int32_t rightCode);
  // Shows two entries as they are, packed: the first given label goes to
  // the left key. Nothing while the menu is not active.
  void Apply(const AveQelSoftKeyEntry& first, const AveQelSoftKeyEntry& second);
  // While active: both keys empty with code 0.
  void Post() override;
  // The soft-key callback (UI thread): a key event with the code for the
  // dialog on top of the dialog stack, queued on its host surface; nothing
  // without a dialog.
  static void OnSoftKey(intptr_t menu, int32_t code, const char* label);

  void SetActive(bool on) { active_ = on ? 1 : 0; }
  bool IsActive() const { return active_ != 0; }
  QelContext* GetContext() const { return context_; }

 private:
  // The soft keys through the context's callback slot.
  void Show(const char* left, int32_t leftCode, const char* right, int32_t rightCode);

  std::atomic<int32_t> active_{1};
  // Set at start-up, read by SetMenu on the screens' thread.
  std::mutex labelsLock_;
  ZvString back_;
  ZvString cancel_;
  ZvString done_;
  ZvString menu_;
  ZvString ok_;
  QelContext* context_;
};

// The context's menu when it is an AveQelHostMenuClass, else null.
AveQelHostMenuClass* AveQelHostMenuClass_Of(QelContext* context);
// The menu of the context a widget's host was made for, or null.
AveQelHostMenuClass* AveQelHostMenuClass_ForWidget(ZvWidget* widget);

// "OK" raising 32046 on the left, "Cancel" raising 32047 on the right: the
// soft keys of most dialogs.
void ZvSetOkCancelSoftKeys(ZvWidget* dialog);
// "Cancel" raising 32047 on the first soft key, nothing on the second.
void ZvSetCancelSoftKey(ZvWidget* dialog);
// What a key means to an OK/Cancel dialog: 1 OK (the left soft key), -1
// Cancel (the right soft key or Escape), 0 anything else (also no event).
int32_t ZvOkCancelKey(const ZvKeyEvent* event);
