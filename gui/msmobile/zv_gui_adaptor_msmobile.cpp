/*
 * Makes the objects of the software drawing layer: the adaptor itself, host surfaces, images and
 * platform fonts. The factories share one pattern: allocate without throwing, initialise, then
 * return the object, or give it up and return null. Images and fonts are tied to this adaptor as
 * they are set up.
 */
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"

#include <new>

#include "gui/msmobile/zv_font_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/msmobile/zv_image_msmobile.h"

ZvGuiAdaptor_Msmobile* ZvGuiAdaptor_Msmobile::Create(ZvContext* resources, const char* storageRoot,
                                                     const char* separator) {
  auto* a = new (std::nothrow) ZvGuiAdaptor_Msmobile;
  if (!a) return nullptr;
  if (!a->Init(resources, storageRoot, separator)) {
    a->Destroy(1);
    return nullptr;
  }
  return a;
}

ZvHostSurface* ZvGuiAdaptor_Msmobile::CreateHostSurface(void* window) {
  auto* host = new (std::nothrow) ZvHostSurface_Msmobile;
  if (!host) return nullptr;
  if (!host->Init(this, window)) {
    host->Destroy(1);
    return nullptr;
  }
  // Registered only after Init succeeded, so a surface destroyed above is never left as the
  // adaptor's host surface.
  SetHostSurface(host);
  return host;
}

ZvImage* ZvGuiAdaptor_Msmobile::LoadImage(const char* path, int keepPlain) {
  auto* image = new (std::nothrow) ZvImage_Msmobile;
  if (!image) return nullptr;
  image->ZvBase::Init();
  ZvString resolved = ResolvePath(path, keepPlain);
  if (!image->LoadFromFile(this, resolved.c_str())) {
    // Cleared before Release so that nothing run by it can reach this adaptor through the failed
    // image.
    image->adaptor = nullptr;
    image->Release();
    return nullptr;
  }
  return image;
}

ZvImage* ZvGuiAdaptor_Msmobile::CreateImage(int32_t width, int32_t height) {
  auto* image = new (std::nothrow) ZvImage_Msmobile;
  if (!image) return nullptr;
  image->ZvBase::Init();
  if (!image->Create(this, width, height)) {
    image->adaptor = nullptr;
    image->Release();
    return nullptr;
  }
  return image;
}

ZvFont* ZvGuiAdaptor_Msmobile::CreatePlatformFont(int32_t size) { return NewFont(size, false); }

ZvFont* ZvGuiAdaptor_Msmobile::CreatePlatformBoldFont(int32_t size) { return NewFont(size, true); }

ZvFont* ZvGuiAdaptor_Msmobile::NewFont(int32_t size, bool bold) {
  auto* font = new (std::nothrow) ZvFont_Msmobile;
  if (!font) return nullptr;
  // Init chooses the face file by this byte, so setting it later would leave the regular face
  // loaded.
  font->bold = bold ? 1 : 0;
  if (!font->Init(this, size)) {
    font->adaptor = nullptr;
    font->Release();
    return nullptr;
  }
  return font;
}
