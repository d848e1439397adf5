// Fuzz target: texts from the clipboard imported as the application does
// (track texts, tunes, micro mixes, mail, forum and web texts), with the
// engine's own data loader opening mixes and keeping synth pieces. Files may
// appear only below "corvastrelle/media/web/" and the mixes folder; they are
// removed after each input, and everything else below the storage root must
// stay as it was set up.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "mixer/maker_packs.h"
#include "mixer/micro_mix.h"
#include "mixer/qel_context.h"
#include "mixer/text_import.h"
#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_core_glue.h"
#include "platform/pf_clipboard.h"

namespace {

// Aborting, rather than returning an error, makes the fuzzer record the current input as a crash.
// The Check macro passes its own line number, so the message points at the failed property.
void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "importtext_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A 16-bit stereo WAV of 64 frames for every ".wav" cell; nothing else loads.
std::vector<uint8_t> TinyWav() {
  // Each frame is two 16-bit samples, 4 bytes, so 64 frames give 256 data bytes, a 300-byte file
  // and a RIFF size field of 292. The samples stay zero, which is silence.
  const uint32_t data = 64 * 4;
  std::vector<uint8_t> w(44 + data, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&w[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&w[at], &v, 2); };
  std::memcpy(&w[0], "RIFF", 4);
  put32(4, 36 + data);
  std::memcpy(&w[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, 44100);
  put32(28, 44100 * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(&w[36], "data", 4);
  put32(40, data);
  return w;
}

// The suffix test is case-sensitive and needs at least four characters, so "a.wav" loads while
// "b.mid" and "A.WAV" fail. Each success returns a new array with a zero byte after the data; that
// byte is not counted in *size.
ZvPtrResult<uint8_t> Load(void*, const char* name, uint32_t* size) {
  static const std::vector<uint8_t> wav = TinyWav();
  const size_t n = std::strlen(name);
  if (n < 4 || std::strcmp(name + n - 4, ".wav") != 0)
    return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
  auto* p = new uint8_t[wav.size() + 1];
  std::memcpy(p, wav.data(), wav.size());
  p[wav.size()] = 0;
  *size = static_cast<uint32_t>(wav.size());
  return ZvPtrResult<uint8_t>::Ok(p);
}

// Paths are relative to the root and sorted, because the caller looks names up with a binary
// search. Directories are left out, so an empty one left by an import is not reported.
std::vector<std::string> Listing(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory()) files.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct World {
  World() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string that ends in
    // them.
    std::string tmpl = (fs::temp_directory_path() / "importtext_fuzz-XXXXXX").string();
    if (char* p = mkdtemp(&tmpl[0])) root = p;
    setenv("TONMESH_STORAGE_ROOT", root.c_str(), 1);
    PfClipboard_SetBackend(&kPfClipboardMemory);
    const std::string pak = root + "/" + TONMESH_PAKS_FOLDER + "/demo";
    WriteFile(pak + "/pak.xml", "<pak messagespath=\"" + std::string(TONMESH_PAKS_FOLDER) +
                                    "/demo/messages/demo\"/>");
    WriteFile(pak + "/messages/demo.asm",
              "CATALOG_START \"messages\" \"en\"\nCATALOG_STRING 99 \"corvastrelle1\"\n"
              "CATALOG_STRING 100 \"a.wav\"\nCATALOG_STRING 101 \"b.mid\"\nCATALOG_END\n");
    WriteFile(root + "/" + TONMESH_STANDARD_CHAINS_PATH,
              "1\t<fxm><unit t=\"delay\"/></fxm>\n2\t<fxm><unit t=\"chorus\"/></fxm>\n");
    // The snapshot is taken after the fixture files are written but before the core and glue
    // start, so a file created by their set-up would count as an extra one.
    setUp = Listing(root);
    ctx.Init(&zv);
    core.Init();
    core.fileLoader = Load;
    glue.Init();
    packs.Scan(&zv);
    glue.packs = &packs;
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::string root;
  std::vector<std::string> setUp;
  ZvContext zv;
  QelContext ctx;
  // Declaration order matters: the core takes the address of ctx and the glue that of the core, so
  // each must be declared after what it points to.
  QelAppTonmeshCore core{&ctx};
  QelAppTonmeshCoreGlue glue{&core};
  TonmeshPackFolders packs;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  const int32_t r = world.glue.ImportText(reinterpret_cast<const char*>(data), size);
  Check(r == 2 || r == -1);
  std::vector<std::string> extra;
  for (const std::string& f : Listing(world.root)) {
    if (std::binary_search(world.setUp.begin(), world.setUp.end(), f)) continue;
    // A result of 0 from rfind at position 0 means "starts with". The slash added to the mixes
    // folder stops a sibling folder with a longer name from matching.
    const bool allowed =
        f.rfind(TONMESH_WEB_FOLDER, 0) == 0 || f.rfind(world.glue.mixesFolder + "/", 0) == 0;
    Check(allowed);
    extra.push_back(f);
  }
  // Each file the glue reports as imported must really be on disk as a new file. This has to run
  // before the removal below, which gives the next input the same starting files, since World is
  // shared by all inputs.
  for (const std::string& f : world.glue.importedFiles)
    Check(std::find(extra.begin(), extra.end(), f) != extra.end());
  for (const std::string& f : extra) fs::remove(world.root + "/" + f);
  return 0;
}
