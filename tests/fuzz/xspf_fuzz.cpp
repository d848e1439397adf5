// Fuzz target: XSPF playlists from untrusted bytes. Each input is read as a
// playlist file; every item is a text (UTF-8, no control character) of at
// most 255 bytes. Some inputs are also written back and read again, which
// must give the same items (read, write, read is a fixed point).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/list_list.h"
#include "foundation/zv_context.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "xspf_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

struct Env {
  ZvContext context;
  QelContext qel;
  std::string folder;
  Env() {
    qel.Init(&context);
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "tonmesh-xspf-fuzz-XXXXXX").string();
    if (char* p = ::mkdtemp(&tmpl[0])) folder = p;
  }
  ~Env() {
    // Whole: whatever a write left beside the two files goes with it.
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

Env& TheEnv() {
  static Env env;
  return env;
}

std::vector<std::string> Texts(const ListList& list) {
  std::vector<std::string> t;
  for (const auto& item : list.Items()) t.push_back(item->Text());
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  Env& env = TheEnv();
  if (env.folder.empty()) return 0;
  const std::string in = env.folder + "/in.xspf";
  const std::string out = env.folder + "/out.xspf";
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ListList list(0, nullptr, &env.qel);
  const ZvResult r = list.ReadPlaylist(in.c_str());
  Check(r == ZV_OK || list.Items().empty());
  for (const auto& item : list.Items()) {
    Check(std::strlen(item->Text()) <= ListListItem::kMaxText);
    Check(TonmeshXml_IsText(item->Text()));
  }
  // Writing renames a file into place: only now and then.
  if (r == ZV_OK && size % 8 == 0) {
    Check(list.WritePlaylist(out.c_str()) == ZV_OK);
    ListList again(0, nullptr, &env.qel);
    Check(again.ReadPlaylist(out.c_str()) == ZV_OK);
    Check(Texts(again) == Texts(list));
  }
  return 0;
}
