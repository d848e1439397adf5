// Reads fuzzed bytes as a string catalogue with both readers: the GUI's
// parser over an unterminated copy (so a read past the end is caught) and the
// application's catalogue through a file. Every served text must be
// NUL-terminated within its recorded length. Seeds in corpus/catalog are
// small hand-written catalogues.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/zv_catalog.h"
#include "foundation/zv_context.h"

namespace {

struct Place {
  std::string dir;
  Place() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tonmesh-catfuzz-XXXXXX").string();
    if (char* p = ::mkdtemp(&tmpl[0])) dir = p;
    ::setenv("TONMESH_STORAGE_ROOT", dir.c_str(), 1);
    ::setenv("LANG", "de_DE.UTF-8", 1);
  }
  ~Place() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Place place;
  static ZvContext ctx;
  if (place.dir.empty() || size > 0xFFFFFFu) return 0;

  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  auto* z = new ZvStringResource;
  z->Init();
  z->Parse(copy.get(), static_cast<uint32_t>(size), ctx.GetUiLanguage());
  for (auto* n = z->items.Head(); n; n = n->next) {
    const ZvStringListItem* item = n->element;
    if (item->byteLength < 0 || item->text[item->byteLength] != 0) abort();
    if (std::strlen(item->text.get()) != static_cast<size_t>(item->byteLength)) abort();
    if (std::strcmp(z->GetString(item->id), "") == 0 && item->byteLength) {
      // The first item of an id answers; it may be an empty text only.
      bool earlier = false;
      for (auto* m = z->items.Head(); m != n; m = m->next) earlier |= m->element->id == item->id;
      if (!earlier) abort();
    }
  }
  z->Release();

  if (FILE* f = std::fopen((place.dir + "/cat.asm").c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    StringResource cat("cat", &ctx);
    for (int32_t id = -2; id < 40; ++id) {
      int32_t chars = -1;
      const char* t = cat.GetStringEx(id, &chars);
      if (t && (chars < 0 || static_cast<size_t>(chars) > std::strlen(t))) abort();
      if (!t && *cat.GetString(id)) abort();
    }
  }
  return 0;
}
