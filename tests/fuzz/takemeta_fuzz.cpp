// Fuzz target: take meta files from untrusted bytes. Each input is
//   - read for its path: a path read is at most 255 bytes, and writing it
//     into a meta text reads it back unchanged;
//   - stored as the meta file beside a take and asked whether it names that
//     take (ReadContentMeta), which must agree with the text's own path, and
//     never for a take under the packs folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/zv_context.h"
#include "mixer/qel_context.h"
#include "mixer/takes.h"
#include "mixer/tonmesh_core_glue.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "takemeta_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

// A glue over a data folder of its own, removed at exit.
struct World {
  World() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "tonmesh-takemeta-XXXXXX").string();
    if (char* p = ::mkdtemp(&tmpl[0])) folder = p;
    std::filesystem::create_directories(folder + "/t");
    std::filesystem::create_directories(folder + "/corvastrelle/tonmesh/paks/p");
    ctx.Init(&zv);
    core.Init();
    glue.Init();
    glue.dataFolder = folder;
  }
  ~World() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  void Store(const std::string& relative, const uint8_t* data, size_t size) {
    std::ofstream(folder + "/" + relative, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  std::string folder;
  ZvContext zv;
  QelContext ctx;
  QelAppTonmeshCore core{&ctx};
  QelAppTonmeshCoreGlue glue{&core};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  const char* text = reinterpret_cast<const char*>(data);
  std::string path;
  const bool read = TonmeshTakeMeta_ReadPath(text, size, &path);
  if (read) {
    Check(path.size() <= 255);
    const std::string again = TonmeshTakeMeta_Write(path, 1, 120, "C#");
    std::string back;
    Check(TonmeshTakeMeta_ReadPath(again.data(), again.size(), &back));
    Check(back == path);
    Check(TonmeshTakeMeta_Names(again.data(), again.size(), path.c_str()) == 1);
  }

  // As the meta file of a take, and of a take in a pack.
  world.Store("t/a_tonmesh.xml", data, size);
  world.Store("corvastrelle/tonmesh/paks/p/a_tonmesh.xml", data, size);
  const int32_t names =
      size > 0 && size <= (64u << 10) ? TonmeshTakeMeta_Names(text, size, "t/a.wav") : 0;
  Check(world.glue.ReadContentMeta("t/a.wav") == names);
  Check(world.glue.ReadContentMeta("/t/a.wav") == names);
  Check(world.glue.ReadContentMeta("corvastrelle/tonmesh/paks/p/a.wav") == 0);
  return 0;
}
