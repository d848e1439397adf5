#pragma once
// ZvGuiAdaptor_Msmobile: the adaptor of the software drawing layer. Its host
// surfaces are ZvHostSurface_Msmobile, its images ZvImage_Msmobile (PNG),
// its platform fonts ZvFont_Msmobile (FreeType).

#include <cstdint>

#include "gui/zv_gui_adaptor.h"

class ZvGuiAdaptor_Msmobile : public ZvGuiAdaptor {
 public:
  // A new adaptor (one reference), or null.
  static ZvGuiAdaptor_Msmobile* Create(ZvContext* resources, const char* storageRoot,
                                       const char* separator);
  const char* GetClassName() const override { return "ZvGuiAdaptor_Msmobile"; }

  // A new ZvHostSurface_Msmobile for the window, kept as the adaptor's host
  // surface (the caller owns the reference); null on failure.
  ZvHostSurface* CreateHostSurface(void* window) override;
  ZvImage* LoadImage(const char* path, int keepPlain) override;
  ZvImage* CreateImage(int32_t width, int32_t height) override;
  ZvFont* CreatePlatformFont(int32_t size) override;
  ZvFont* CreatePlatformBoldFont(int32_t size) override;

 private:
  ZvFont* NewFont(int32_t size, bool bold);
};
