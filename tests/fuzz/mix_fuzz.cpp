// Fuzz target: mix documents from untrusted bytes. Each input is
//   - read into the document model, written, read and written again: the two
//     texts must be equal (what the writer makes, the reader takes back
//     whole);
//   - opened by the application core as an imported mix (with and without
//     the randomise fill), its cells loaded from a stand-in loader and its
//     chains built, then saved into memory, which must read as a mix.
// No input may make the reader write a file: the storage root, a fresh
// folder, must stay empty.
#include <dirent.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "foundation/zv_stream.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_core_glue.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "mix_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

// A 16-bit stereo WAV of 64 frames.
std::vector<uint8_t> TinyWav() {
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
  for (size_t i = 44; i < w.size(); i += 2) put16(i, static_cast<uint16_t>(i * 97));
  return w;
}

// Every ".wav" name loads the tiny WAV; nothing else loads.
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

class Packs : public TonmeshPacks {
 public:
  ZvResult SelectPack(const char*) override { return ZV_OK; }
  bool IsPackPresent(const char* folder) override { return std::strcmp(folder, "gone") != 0; }
  bool ListPackFiles(const char* folder, std::vector<TonmeshPackFile>* files) override {
    if (std::strncmp(folder, "loopbeats", 9) == 0) {
      *files = {{"zero.wav", 0}, {"beat.wav", 100}};
      return true;
    }
    *files = {{"empty.mid", 0}};  // nothing of positive size: the cell stays empty
    return true;
  }
  ZvResult CheckContentAllowed(const char* path) override {
    return std::strstr(path, "refused") ? ZV_ERR_ARG : ZV_OK;
  }
};

struct World {
  World() {
    ctx.Init(&zv);
    core.Init();
    core.fileLoader = Load;
    glue.Init();
    glue.packs = &packs;
  }
  bool RootEmpty() const {
    DIR* d = opendir(root.c_str());
    if (!d) return false;
    int n = 0;
    while (dirent* e = readdir(d)) n += std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..");
    closedir(d);
    return n == 0;
  }

  // The storage root, removed with what it holds when the process ends,
  // after everything that may write there.
  ZvTempFolder folder{true};
  std::string root = folder.path();
  ZvContext zv;
  QelContext ctx;
  QelAppTonmeshCore core{&ctx};
  QelAppTonmeshCoreGlue glue{&core};
  Packs packs;
};

void ModelRoundTrip(const char* text, size_t size) {
  TonmeshMix first;
  first.Reset(12, 4);
  if (TonmeshMix_Read(text, size, &first) != ZV_OK) return;
  std::string written;
  TonmeshMix_Write(first, &written);
  TonmeshMix second;
  second.Reset(12, 4);
  Check(TonmeshMix_Read(written.data(), written.size(), &second) == ZV_OK);
  std::string again;
  TonmeshMix_Write(second, &again);
  Check(again == written);
  Check(second.tempo >= TONMESH_TEMPO_MIN && second.tempo <= TONMESH_TEMPO_MAX);
  for (const TonmeshMixTrack& t : second.tracks) {
    Check(t.volumeIndex >= 0 && t.volumeIndex <= 127 && t.pan >= 0 && t.pan <= 127);
    Check(t.cellLock >= -1 && t.cellLock < 4 && t.muteSolo >= 0 && t.muteSolo <= 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  ModelRoundTrip(reinterpret_cast<const char*>(data), size);

  if (size == 0 || size > TONMESH_MIX_MAX_BYTES) return 0;
  const int32_t randomise = data[0] & 1;
  world.glue.random.x = 7;
  // The last input's mix, imported and never saved, would go to its backup
  // as this one replaces it: here only reading and writing back count.
  world.glue.KeepAsSaved();
  world.glue.ReadMix(nullptr, data, static_cast<uint32_t>(size), randomise);
  ZvRef<ZvStream> out = ZvRef<ZvStream>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  Check(world.glue.WriteMix("saved.tonmesh", out.get()) == ZV_OK);
  std::vector<char> text(static_cast<size_t>(out->GetLength()));
  out->Seek(0, 0);
  Check(out->Read(text.data(), text.size()) == static_cast<int64_t>(text.size()));
  TonmeshMix back;
  back.Reset(12, 4);
  Check(TonmeshMix_Read(text.data(), text.size(), &back) == ZV_OK);
  Check(world.RootEmpty());
  return 0;
}
