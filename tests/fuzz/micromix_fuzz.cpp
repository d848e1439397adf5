// Fuzz target: micro-mix bytes from untrusted texts. Bytes that decode give
// a mix document the reader takes whole; that mix encodes again, and from
// then on decoding and encoding are stable: the second encoding equals the
// first.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "mixer/maker_packs.h"
#include "mixer/micro_mix.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "micromix_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Maker packs 0-2 with a few files each, and a chain table.
struct World {
  World() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "micromix_fuzz-XXXXXX").string();
    if (char* p = mkdtemp(&tmpl[0])) root = p;
    setenv("TONMESH_STORAGE_ROOT", root.c_str(), 1);
    for (int n = 0; n < 3; ++n) {
      const std::string folder = "m" + std::to_string(n);
      const std::string base = root + "/" + TONMESH_PAKS_FOLDER + "/" + folder;
      WriteFile(base + "/pak.xml", "<pak messagespath=\"" + std::string(TONMESH_PAKS_FOLDER) + "/" +
                                       folder + "/messages/m\"/>");
      std::string cat = "CATALOG_START \"messages\" \"en\"\nCATALOG_STRING 99 \"corvastrelle" +
                        std::to_string(n) + "\"\n";
      for (int f = 0; f < 3 + n * 13; ++f)
        cat +=
            "CATALOG_STRING " + std::to_string(100 + f) + " \"f" + std::to_string(f) + ".wav\"\n";
      WriteFile(base + "/messages/m.asm", cat + "CATALOG_END\n");
    }
    packs.Scan(&zv);
    const std::string text =
        "1\t<fxm><unit t=\"delay\"/></fxm>\n2\t<fxm> <unit t=\"delay\"/></fxm>\n"
        "7\ta \"quoted\" & <odd> text\n64\tlast\n";
    TonmeshStandardChains_Parse(text.data(), text.size(), &chains);
    for (const std::string& c : chains) cleaned.push_back(TonmeshStandardChain_Clean(c));
  }
  ~World() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  std::string root;
  ZvContext zv;
  TonmeshPackFolders packs;
  std::vector<std::string> chains;
  std::vector<std::string> cleaned;
};

// Decodes, reads and encodes again; the bits, or empty when the bytes do
// not decode.
std::vector<uint8_t> Trip(World* w, const uint8_t* data, size_t size) {
  std::string doc;
  std::string pack;
  if (!TonmeshMicroMix_Decode(data, size, &w->packs, w->chains, &doc, &pack)) return {};
  TonmeshMix mix;
  mix.Reset(12, 4);
  Check(TonmeshMix_Read(doc.data(), doc.size(), &mix) == ZV_OK);
  ZvBitVector bits;
  Check(TonmeshMicroMix_Encode(mix, pack, &w->packs, w->cleaned, &bits) == TONMESH_MICROMIX_OK);
  Check(bits.bits.size() >= 618);
  std::vector<uint8_t> bytes;
  ZvBitVector_ToBytes(&bits, &bytes);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size > 4096) return 0;
  const std::vector<uint8_t> first = Trip(&world, data, size);
  if (first.empty()) return 0;
  const std::vector<uint8_t> second = Trip(&world, first.data(), first.size());
  Check(second == first);
  return 0;
}
