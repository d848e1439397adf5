// Fuzz target: host information from untrusted bytes. Each input is applied
// as a hostinfo.xml text (every text value then fits its field and the
// snapshot for the packs copies them), and mapped and compared as a virtual
// path: a mapped path is absolute or begins with a drive, and a path always
// equals itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/zv_context.h"
#include "mixer/qel_context.h"
#include "mixer/qel_hostinfo.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "hostinfo_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

struct World {
  World() {
    ctx.Init(&zv);
    QelAppLibHostinfoParams params;
    params.owner = &ctx;
    host = ZvRef<QelAppLibHostinfo>::Adopt(QelAppLibHostinfo::Create(&params));
  }
  ZvContext zv;
  QelContext ctx;
  ZvRef<QelAppLibHostinfo> host;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  QelAppLibHostinfo* host = world.host.get();
  if (!host) std::abort();
  host->ApplyText(reinterpret_cast<const char*>(data), size);
  for (int32_t key = -1; key <= 30; ++key) {
    char buffer[QelAppLibHostinfo::kBufferSize + 8];
    std::memset(buffer, 'x', sizeof buffer);
    host->GetValue(key, buffer);
    if (std::memchr(buffer, '\0', QelAppLibHostinfo::kBufferSize))
      Check(std::strlen(buffer) <= QelAppLibHostinfo::kValueMax);
    Check(buffer[QelAppLibHostinfo::kBufferSize] == 'x');
  }
  ZipMount mount(host, "corvastrelle/tonmesh/paks/zips");
  Check(mount.texts[11].empty());

  const std::string path(reinterpret_cast<const char*>(data), size);
  const char* p = path.c_str();
  std::string mapped;
  Check(host->MapPath(p, &mapped) == 0);
  Check(!mapped.empty() && (mapped[0] == '/' || (mapped.size() >= 2 && mapped[1] == ':')));
  Check(host->PathsEqual(p, p) == 1);
  const size_t half = std::strlen(p) / 2;
  const std::string a(p, half);
  const std::string b(p + half);
  Check(host->PathsEqual(a.c_str(), b.c_str()) == host->PathsEqual(b.c_str(), a.c_str()));
  return 0;
}
