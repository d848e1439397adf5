#pragma once
// The toolkit's resource side. ZvGuiAdaptor resolves "<skin>/" and "<user>"
// paths, loads files through the context's virtual file system and keeps
// reference-counted caches of images (by path) and fonts (by requested size).
// ZvImage and ZvFont are the abstract image and font, ZvSkin the base of the
// application's skins, which the application publishes under the shared
// record "skinclass". The platform versions live in gui/msmobile/.
//
// Cached images and fonts: the cache holds no reference. The last Release of
// a cached one unlinks it first, then frees it under the host surface's paint
// lock, so nothing disappears in the middle of a paint.

#include <cstdint>

#include "foundation/zv_base.h"
#include "foundation/zv_list.h"
#include "foundation/zv_string.h"
#include "gui/zv_graphics_context.h"

class ZvBackBuffer565;
class ZvContext;
class ZvGuiAdaptor;
class ZvHostSurface;
class ZvStringResource;

class ZvImage : public ZvBase {
 public:
  ZvImage() = default;
  ~ZvImage() override = default;
  // Unlinks a cached image at its last reference and frees it under the
  // host's paint lock.
  void Release() override;
  const char* GetClassName() const override { return "ZvImage"; }
  using ZvBase::Init;

  // 1 when the image has pixels.
  virtual int Init(ZvGuiAdaptor* adaptor) = 0;
  // Loads and decodes a file through the adaptor's file system; 1 or 0.
  virtual int LoadFromFile(ZvGuiAdaptor* adaptor, const char* path) = 0;
  // A blank opaque image; 1 or 0.
  virtual int Create(ZvGuiAdaptor* adaptor, int32_t width, int32_t height) = 0;
  // The path it was loaded from ("" for a created image).
  virtual const char* GetName() { return name.c_str(); }
  // Locks the global paint mutex and hands out the pixels to paint into
  // (null, and nothing locked, when the image cannot be painted into).
  virtual ZvBackBuffer565* SelectIntoDC() = 0;
  // Gives the pixels back and unlocks.
  virtual void UnselectDC(ZvBackBuffer565* dc) = 0;
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;
  // 0xAARRGGBB (opaque images answer 0 in AA); 0 outside the image.
  virtual uint32_t GetPixel(int32_t x, int32_t y) = 0;
  virtual void SetPixel(int32_t x, int32_t y, ZvColour colour) = 0;
  virtual int IsValid() { return 1; }

  ZvString name;
  uint8_t cached = 0;  // 1 while in the adaptor's image cache
  ZvGuiAdaptor* adaptor = nullptr;
};

class ZvFont : public ZvBase {
 public:
  ZvFont() = default;
  ~ZvFont() override = default;
  // As ZvImage::Release, for the font cache.
  void Release() override;
  const char* GetClassName() const override { return "ZvFont"; }
  using ZvBase::Init;

  // Loads the font for a size; 1 or 0.
  virtual int Init(ZvGuiAdaptor* adaptor, int32_t size) = 0;
  virtual void MarkCached() { cached = 1; }
  // The size as requested (the cache's key).
  virtual int32_t GetSize() { return size; }
  // Draws the first count characters of a UTF-8 text with the top-left of
  // its line cell at (x, y), device coordinates, clipped by the host's clip.
  // Returns the width drawn.
  virtual int32_t DrawText(ZvGraphicsContext* gc, ZvBackBuffer565* target, int32_t x, int32_t y,
                           const char* text, int32_t count, ZvColour colour) = 0;
  virtual int32_t DrawTextAll(ZvGraphicsContext* gc, ZvBackBuffer565* target, int32_t x, int32_t y,
                              const char* text, ZvColour colour) {
    return DrawText(gc, target, x, y, text, 0x7FFFFFFF, colour);
  }
  virtual int32_t GetHeight() = 0;
  // How many characters fit in maxWidth pixels.
  virtual int32_t CharsThatFit(const char* text, int32_t maxWidth) = 0;
  virtual int32_t TextWidth(const char* text) = 0;
  // The width of the first count characters.
  virtual int32_t TextWidthN(const char* text, int32_t count) = 0;

  int32_t size = 0;
  uint8_t cached = 0;
  uint8_t bold = 0;  // the bold face (set before Init)
  ZvGuiAdaptor* adaptor = nullptr;
};

// The base of the application's skins. The object registered under
// "skinclass" in the adaptor's context answers the toolkit's questions.
class ZvSkin {
 public:
  ZvSkin(int32_t kind, const char* name) : kind_(kind), name_(name) {}
  virtual ~ZvSkin() = default;
  ZvSkin(const ZvSkin&) = delete;
  ZvSkin& operator=(const ZvSkin&) = delete;

  // Numbered settings the gadgets read: 2 (1 when 3 is set), 3 the focus
  // colour, 4-21 the list keys in pairs (presence, value), 22 the dialog
  // font size, 23 the slider indent, 24 the slider background.
  virtual int32_t GetSetting(int32_t id) = 0;
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;
  // The current skin folder (its setting 1), "" before a load.
  virtual const char* GetFolder() = 0;

  int32_t GetKind() const { return kind_; }
  const char* GetName() const { return name_.c_str(); }

 private:
  int32_t kind_;
  ZvString name_;
};

class ZvGuiAdaptor : public ZvBase {
 public:
  ZvGuiAdaptor();
  // Images and fonts still held elsewhere are detached (their holders
  // release them later, without the cache); both caches are emptied.
  ~ZvGuiAdaptor() override;
  const char* GetClassName() const override { return "ZvGuiAdaptor"; }
  using ZvBase::Init;

  // Keeps the resources; the separator text's first character is the
  // separator ('/' here) and the other one ('\\' or '/') is replaced by it
  // in built paths; the storage root gets a trailing separator.
  virtual int Init(ZvContext* resources, const char* storageRoot, const char* separator);
  virtual ZvHostSurface* CreateHostSurface(void* window) = 0;
  // A new image loaded from the resolved path, or null.
  virtual ZvImage* LoadImage(const char* path, int keepPlain) = 0;
  // A new blank opaque image, or null.
  virtual ZvImage* CreateImage(int32_t width, int32_t height) = 0;
  // The cached image of a path (one more reference), else loaded and cached;
  // null when it cannot be loaded.
  virtual ZvImage* GetImage(const char* path);
  // Unlinks a cached image; an image not in the cache is released instead.
  virtual void ReleaseImage(ZvImage* image);
  virtual void ReleaseFont(ZvFont* font);
  // The cached font of that requested size (one more reference), else the
  // platform font, else the bitmap font; null when neither loads.
  virtual ZvFont* GetFont(int32_t size);
  virtual ZvFont* GetFontFor(ZvFont* font);
  virtual void Sleep(uint32_t ms);
  // A new platform font of the size (not cached), or null.
  virtual ZvFont* CreatePlatformFont(int32_t size) = 0;
  // As GetFont, for the bold face; cached apart from the normal one.
  ZvFont* GetBoldFont(int32_t size);
  // A new platform font of the bold face (not cached), or null (none here).
  virtual ZvFont* CreatePlatformBoldFont(int32_t) { return nullptr; }

  // "<skin>/rest" -> skin folder + "/" + rest (rest alone without a skin);
  // "<user>[/rest]" -> storage root + rest; any other path unchanged with
  // keepPlain, else skin folder + "/" + path.
  ZvString ResolvePath(const char* path, int keepPlain);
  // The resolved path, then the path as given, through the file system: a
  // new[] NUL-terminated buffer and its size, or null.
  uint8_t* LoadResourceFile(const char* path, uint32_t* outSize);
  // Releases *slot's image and stores GetImage(path) there; 1 when found.
  int ReplaceImage(const char* path, ZvImage** slot, int flag);
  // A catalogue of the user-interface language loaded through
  // LoadResourceFile (".asm" appended when the name has no '.'), with one
  // reference; null when the file cannot be read.
  ZvStringResource* LoadStringResource(const char* name);

  ZvContext* GetResources() const { return resources_; }
  const char* GetStorageRoot() const { return storageRoot_.c_str(); }
  char GetSeparator() const { return separator_; }
  ZvHostSurface* GetHostSurface() const { return hostSurface_; }
  void SetHostSurface(ZvHostSurface* host) { hostSurface_ = host; }
  // The skin registered as "skinclass", or null.
  ZvSkin* GetSkin();

  TZvElementList<ZvFont>& FontCache() { return fontCache_; }
  TZvElementList<ZvImage>& ImageCache() { return imageCache_; }

 private:
  ZvString SkinJoin(const char* rest);
  ZvFont* GetFontOfFace(int32_t size, bool bold);

  ZvHostSurface* hostSurface_ = nullptr;
  ZvContext* resources_ = nullptr;
  ZvString storageRoot_;
  char separator_ = '/';
  char otherSeparator_ = '\\';
  ZvString separatorText_;
  TZvElementList<ZvFont> fontCache_;
  TZvElementList<ZvImage> imageCache_;
};

// The data of the named shared record in the adaptor's context, or null.
void* ZvNdaList_GetValue(ZvGuiAdaptor* adaptor, const char* name);
