#pragma once
// The synth editor as the application hosts it: the synth file screen
// opened over the application's widget on a piece, its files opened and
// saved through the application's services (a "wb" stream replaces a file
// whole or not at all), a piece saved under a new name reported to the
// application, and the screen closed when its close button or soft key asks.

#include <string>

#include "mixer/content_hosts.h"

class QelAppSynvaleDialog_Vrq;
class QelContext;
class ZvDialog;
class ZvStream;
class ZvWidget;

class QelSynvaleEditorHost : public TonmeshEditorHost {
 public:
  QelSynvaleEditorHost(ZvWidget* owner, QelContext* context);
  ~QelSynvaleEditorHost() override;

  ZvResult Open(const char* editor, const char* file, int32_t mode,
                const TonmeshEditorPlayer& player, QelAppTonmeshCoreGlue* files) override;
  void Close() override;
  bool IsOpen() const override { return screen_ != nullptr; }
  std::string GetStateText() const override;
  bool IsTopView() const override;

  QelAppSynvaleDialog_Vrq* Screen() const { return screen_; }

  // Registers the factory with the application (TonmeshEditorHost_SetFactory).
  static void Register();

 private:
  static void OnDone(void* context, ZvDialog* dialog, intptr_t user);
  static ZvStream* OpenFile(void* context, const char* path, const char* mode);
  static std::string FilePath(void* context, const char* path);
  static ZvResult OnSaved(void* context, const char* path);

  ZvWidget* owner_;
  QelContext* context_;
  QelAppTonmeshCoreGlue* files_ = nullptr;
  QelAppSynvaleDialog_Vrq* screen_ = nullptr;
};
