/*
 * Turns resource names into files, images and fonts, and shares loaded images and fonts between
 * their users. File requests go through ResolvePath to the context's file system, while images and
 * fonts are looked up in a cache first and gain one reference on a hit. The caches hold plain
 * links without a reference, so the final release has to unlink a cached object before freeing it.
 * Init must run before files are loaded, since it sets the resources, the separators and the
 * storage root.
 */
#include "gui/zv_gui_adaptor.h"

#include <cstring>
#include <new>

#include "foundation/zv_catalog.h"
#include "foundation/zv_context.h"
#include "gui/zv_host_surface.h"
#include "gui/zv_rom_font.h"
#include "platform/pf_thread.h"

namespace {

constexpr const char kSkinPrefix[] = "<skin>/";
constexpr size_t kSkinPrefixLen = sizeof kSkinPrefix - 1;
constexpr const char kUserPrefix[] = "<user>";
constexpr size_t kUserPrefixLen = sizeof kUserPrefix - 1;

// The paint lock of the adaptor's host, or null before a host exists.
ZvMutex* PaintLockOf(ZvGuiAdaptor* a) {
  ZvHostSurface* host = a ? a->GetHostSurface() : nullptr;
  return host ? &host->PaintLock() : nullptr;
}

// Counts down one reference of an image or font. The final release of a
// cached one first unlinks it under the cache's lock (so no look-up can find
// it and add a reference meanwhile); every other release counts down under
// that lock too, where look-ups add theirs. An object is freed under the
// paint lock, so it never disappears in the middle of a paint.
template <typename T>
void ReleaseResource(T* object, TZvElementList<T>* cache, ZvMutex* paintLock) {
  if (object->cached) {
    ZvMutexLock g(cache->Mutex());
    if (object->GetRefCount() != 1) {
      // The qualified call goes past the virtual Release of ZvImage and ZvFont, which would lead
      // straight back into this function.
      object->ZvBase::Release();
      return;
    }
    cache->Remove(object);
    object->cached = 0;
  } else if (object->GetRefCount() != 1) {
    object->ZvBase::Release();
    return;
  }
  // The cache lock ended with the block above, so this function never holds the cache lock and the
  // paint lock together.
  if (paintLock) {
    ZvMutexLock p(*paintLock);
    object->ZvBase::Release();
  } else {
    object->ZvBase::Release();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Images and fonts

void ZvImage::Release() {
  if (ZvGuiAdaptor* a = adaptor) {
    ReleaseResource<ZvImage>(this, &a->ImageCache(), PaintLockOf(a));
  } else {
    ZvBase::Release();
  }
}

void ZvFont::Release() {
  if (ZvGuiAdaptor* a = adaptor) {
    ReleaseResource<ZvFont>(this, &a->FontCache(), PaintLockOf(a));
  } else {
    ZvBase::Release();
  }
}

// ---------------------------------------------------------------------------
// Adaptor

ZvGuiAdaptor::ZvGuiAdaptor() {
  fontCache_.ownsElements = 0;
  imageCache_.ownsElements = 0;
}

ZvGuiAdaptor::~ZvGuiAdaptor() {
  if (hostSurface_) hostSurface_->ForgetAdaptor(this);
  {
    // Clearing adaptor sends a later Release of a still held image to ZvBase::Release, so it does
    // not reach for the cache of a destroyed adaptor. This has to happen before RemoveAll, while
    // the list can still be walked.
    ZvMutexLock g(imageCache_.Mutex());
    for (auto* n = imageCache_.Head(); n; n = n->next) {
      n->element->cached = 0;
      n->element->adaptor = nullptr;
    }
    imageCache_.RemoveAll();
  }
  {
    ZvMutexLock g(fontCache_.Mutex());
    for (auto* n = fontCache_.Head(); n; n = n->next) {
      n->element->cached = 0;
      n->element->adaptor = nullptr;
    }
    fontCache_.RemoveAll();
  }
}

int ZvGuiAdaptor::Init(ZvContext* resources, const char* storageRoot, const char* separator) {
  if (!ZvBase::Init()) return 0;
  resources_ = resources;
  separatorText_.Set(separator && *separator ? separator : "/");
  separator_ = separatorText_.c_str()[0];
  otherSeparator_ = separator_ == '/' ? '\\' : '/';
  storageRoot_.Set(storageRoot ? storageRoot : "");
  // The emptiness test comes first because an empty root has no last character to read. With '/'
  // as separator, "/data" becomes "/data/" and an empty root becomes "/".
  if (storageRoot_.IsEmpty() || storageRoot_.c_str()[storageRoot_.ByteLength() - 1] != separator_) {
    char sep[2] = {separator_, 0};
    storageRoot_.Append(sep);
  }
  return 1;
}

ZvSkin* ZvGuiAdaptor::GetSkin() {
  // The cast from void* adjusts nothing, so the pointer published in the record must have been a
  // ZvSkin* when it was stored, not a pointer to a derived type or another base.
  return static_cast<ZvSkin*>(ZvNdaList_GetValue(this, "skinclass"));
}

ZvString ZvGuiAdaptor::SkinJoin(const char* rest) {
  ZvSkin* skin = GetSkin();
  if (!skin) return ZvString(rest);
  ZvString out(skin->GetFolder());
  out.Append("/");
  out.Append(rest);
  return out;
}

ZvString ZvGuiAdaptor::ResolvePath(const char* path, int keepPlain) {
  if (!path) return ZvString();
  ZvString out;
  if (std::strncmp(path, kSkinPrefix, kSkinPrefixLen) == 0) {
    out = SkinJoin(path + kSkinPrefixLen);
  } else if (std::strncmp(path, kUserPrefix, kUserPrefixLen) == 0) {
    // "<user>" alone is the root itself; one separator after the prefix is
    // the root's own.
    const char* rest = path + kUserPrefixLen;
    // With the root "/data/", both "<user>/a.txt" and "<user>a.txt" give "/data/a.txt"; without
    // the skip the first would get a doubled separator.
    if (*rest == '/' || *rest == '\\') ++rest;
    out = storageRoot_;
    out.Append(rest);
  } else if (keepPlain) {
    return ZvString(path);
  } else {
    out = SkinJoin(path);
  }
  ZvUtf8_ReplaceChar(&out, otherSeparator_, separator_);
  return out;
}

uint8_t* ZvGuiAdaptor::LoadResourceFile(const char* path, uint32_t* outSize) {
  if (outSize) *outSize = 0;
  if (!path || !resources_) return nullptr;
  uint32_t size = 0;
  ZvString resolved = ResolvePath(path, 0);
  uint8_t* data = resources_->fileSystem.LoadFile(resolved.c_str(), &size);
  if (!data) data = resources_->fileSystem.LoadFile(path, &size);
  if (data && outSize) *outSize = size;
  return data;
}

ZvStringResource* ZvGuiAdaptor::LoadStringResource(const char* name) {
  if (!name || !resources_) return nullptr;
  ZvString path(name);
  if (!std::strchr(name, '.')) path.Append(".asm");
  uint32_t size = 0;
  uint8_t* text = LoadResourceFile(path.c_str(), &size);
  if (!text) return nullptr;
  auto* cat = new (std::nothrow) ZvStringResource;
  if (cat) {
    cat->Init();
    cat->Parse(reinterpret_cast<const char*>(text), size, resources_->GetUiLanguage());
  }
  delete[] text;
  return cat;
}

ZvImage* ZvGuiAdaptor::GetImage(const char* path) {
  if (!path) return nullptr;
  // A path starting with '<' is resolved before the look-up, so the key holds the actual skin
  // folder and the same "<skin>/ok.png" asks for another entry once that folder changes. Turning
  // backslashes into '/' lets both spellings of a path share one entry; the comparison itself is
  // case-sensitive.
  ZvString key = path[0] == '<' ? ResolvePath(path, 1) : ZvString(path);
  ZvUtf8_ReplaceChar(&key, '\\', '/');
  {
    ZvMutexLock g(imageCache_.Mutex());
    for (auto* n = imageCache_.Head(); n; n = n->next) {
      if (std::strcmp(n->element->GetName(), key.c_str()) == 0) {
        n->element->AddRef();
        return n->element;
      }
    }
  }
  ZvImage* image = LoadImage(key.c_str(), 1);
  if (!image) return nullptr;
  ZvMutexLock g(imageCache_.Mutex());
  if (imageCache_.Insert(image) == 0) image->cached = 1;
  return image;
}

void ZvGuiAdaptor::ReleaseImage(ZvImage* image) {
  if (!image) return;
  {
    ZvMutexLock g(imageCache_.Mutex());
    // Only the link goes here and the reference count stays as it is, so holders can go on using
    // the image. The next GetImage of this path no longer finds it and loads the file anew.
    if (image->cached) {
      imageCache_.Remove(image);
      image->cached = 0;
      return;
    }
  }
  image->Release();
}

void ZvGuiAdaptor::ReleaseFont(ZvFont* font) {
  if (!font) return;
  {
    ZvMutexLock g(fontCache_.Mutex());
    if (font->cached) {
      fontCache_.Remove(font);
      font->cached = 0;
      return;
    }
  }
  font->Release();
}

ZvFont* ZvGuiAdaptor::GetFont(int32_t size) { return GetFontOfFace(size, false); }

ZvFont* ZvGuiAdaptor::GetBoldFont(int32_t size) { return GetFontOfFace(size, true); }

ZvFont* ZvGuiAdaptor::GetFontOfFace(int32_t size, bool bold) {
  {
    // Keyed on the size as requested: a negative or above-1000 request
    // finds its own font again.
    ZvMutexLock g(fontCache_.Mutex());
    for (auto* n = fontCache_.Head(); n; n = n->next) {
      if (n->element->GetSize() == size && (n->element->bold != 0) == bold) {
        n->element->AddRef();
        return n->element;
      }
    }
  }
  ZvFont* font = bold ? CreatePlatformBoldFont(size) : CreatePlatformFont(size);
  if (!font) {
    // Only the bitmap font gets the adjusted size: -1012 becomes 1012 and then 12. INT32_MIN is
    // handled apart because its negation does not fit in int32_t.
    int32_t normalised = size < 0 ? (size == INT32_MIN ? INT32_MAX : -size) : size;
    if (normalised > 1000) normalised -= 1000;
    auto* rom = new (std::nothrow) ZvRomFont;
    if (!rom) return nullptr;
    rom->bold = bold ? 1 : 0;
    if (!rom->Init(this, normalised)) {
      rom->Release();
      return nullptr;
    }
    // Puts back the requested size, which the look-up above compares; with the adjusted 12, a
    // second request for -1012 would miss this font.
    rom->size = size;
    font = rom;
  }
  font->MarkCached();
  ZvMutexLock g(fontCache_.Mutex());
  if (fontCache_.Insert(font) != 0) font->cached = 0;
  return font;
}

ZvFont* ZvGuiAdaptor::GetFontFor(ZvFont* font) {
  return font ? GetFontOfFace(font->GetSize(), font->bold != 0) : nullptr;
}

void ZvGuiAdaptor::Sleep(uint32_t ms) { PfThread_SleepMs(ms); }

int ZvGuiAdaptor::ReplaceImage(const char* path, ZvImage** slot, int) {
  if (!slot) return 0;
  // The old reference goes first, so *slot ends up null, not with the former image, when path is
  // null or cannot be loaded.
  if (*slot) (*slot)->Release();
  *slot = GetImage(path);
  return *slot ? 1 : 0;
}

void* ZvNdaList_GetValue(ZvGuiAdaptor* adaptor, const char* name) {
  if (!adaptor || !adaptor->GetResources() || !name) return nullptr;
  return adaptor->GetResources()->GetNdaData(name);
}
