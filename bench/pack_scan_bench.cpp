// The packs as the application meets them at start: 20 zipped packs of
// 1,000 files each (a pak.xml and 999 loops), mounted into the file system.
//   - BM_PackScanAndFirstList: the pack scan (every pak.xml read) and the
//     first content list (the first pack's folder listed, filtered and
//     sorted into a list gadget). Goal: under 300 ms.
//   - BM_MountScanAndFirstList: the same with the 20 archives mounted
//     first, as a start does.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/list_list.h"
#include "app/packs.h"
#include "app/screen_draw.h"
#include "foundation/zv_context.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/zv_gadget_list.h"
#include "mixer/qel_context.h"

namespace {

constexpr int kPacks = 20;
constexpr int kFiles = 1000;

// The 20 archives, made once by Python's zipfile.
std::vector<std::string> MakeZips() {
  // mkdtemp overwrites the X's in place, so the template must be a writable array; dir then points
  // into it and is valid only inside this function.
  char tmpl[] = "/tmp/tonmesh-packs-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir) return {};
  const std::string script =
      "import zipfile\n"
      "for p in range(" + std::to_string(kPacks) + "):\n"
      "  z = zipfile.ZipFile('" + std::string(dir) + "/p%02d.zip' % p, 'w', zipfile.ZIP_STORED)\n"
      "  base = 'corvastrelle/tonmesh/paks/pack%02d/' % p\n"
      "  z.writestr(base + 'pak.xml', '<pak displayname=\"Pack %d\" tempo=\"%d\" root=\"D\" "
      "scale=\"major\"> </pak>' % (p, 90 + p))\n"
      "  for i in range(" + std::to_string(kFiles - 1) + "):\n"
      "    z.writestr(base + 'l_%02d-Loop%d.wav' % (p, i), b'RIFF')\n"
      "  z.close()\n";
  const std::string py = std::string(dir) + "/make.py";
  if (FILE* f = std::fopen(py.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  // A script that could not be written also ends here: python3 exits with a non-zero status for a
  // missing file, and the empty list tells the callers that there are no archives.
  if (std::system(("/usr/bin/python3 " + py).c_str()) != 0) return {};
  std::vector<std::string> zips;
  for (int p = 0; p < kPacks; ++p) {
    char name[32];
    // The pattern must stay the same as the script's 'p%02d.zip': pack 3 is /p03.zip in both.
    std::snprintf(name, sizeof name, "/p%02d.zip", p);
    zips.push_back(dir + std::string(name));
  }
  return zips;
}

// The static makes the archives on the first call and keeps them for the whole process, so both
// benchmarks share one set. An empty result is kept too; nothing is retried.
const std::vector<std::string>& Zips() {
  static const std::vector<std::string> zips = MakeZips();
  return zips;
}

// The name filter for the content list: 1 keeps a name, 0 drops it. The length test comes first
// because n - 4 is unsigned and would wrap for shorter names; a bare ".wav" is dropped too. The
// match is case-sensitive.
int32_t Wav(void*, const char* name) {
  const size_t n = std::strlen(name);
  return n > 4 && std::strcmp(name + n - 4, ".wav") == 0 ? 1 : 0;
}

// Members are initialised in the order they are declared, before the constructor's body runs: the
// adaptor takes the context's address and the host comes from the adaptor, so keep that order.
struct Host {
  Host() {
    qel.Init(&context);
    host->SetClientSize(240, 268);
  }
  ~Host() {
    host->Release();
    adaptor->Release();
  }
  // Stops at the first archive that fails, leaving the earlier ones mounted. An empty list would
  // pass the loop untouched, hence the last test.
  bool Mount() {
    for (const std::string& z : Zips()) {
      if (!context.fileSystem.MountZip(z.c_str(), "", nullptr)) return false;
    }
    return !Zips().empty();
  }
  ZvContext context;
  QelContext qel;
  ZvGuiAdaptor_Msmobile* adaptor = ZvGuiAdaptor_Msmobile::Create(&context, "/tmp", "/");
  ZvHostSurface_Msmobile* host =
      static_cast<ZvHostSurface_Msmobile*>(adaptor->CreateHostSurface(nullptr));
};

// The scan, then the first pack's list; the rows listed.
int32_t ScanAndList(Host* h, ZvGadget_List* gadget, TonmeshScreenDraw* draw) {
  // A new pack list on every call, so no iteration reuses the records of the one before.
  TonmeshPackList packs;
  packs.ScanPacks(&h->context, 0);
  const TonmeshPakRecord* first = packs.MakeCurrent(nullptr);
  if (!first) return 0;
  ListList list(0, nullptr, &h->qel);
  list.BindGadget(gadget);
  list.SetComparator(TonmeshScreenDraw::CompareContentRows, reinterpret_cast<intptr_t>(draw));
  list.FillFromFolder(first->folderPath.c_str(), Wav, nullptr, nullptr, LISTLIST_FORCE);
  // The gadget belongs to the caller and outlives this local list, so it is unbound before the
  // list goes.
  list.BindGadget(nullptr);
  // Two counts in one number: 20 packs and 999 rows give 200999, which the callers split with /
  // 10000 and % 10000. This holds while the rows stay below 10000.
  return packs.Count() * 10000 + list.GetRowCount();
}

void BM_PackScanAndFirstList(benchmark::State& state) {
  Host h;
  if (!h.Mount()) {
    state.SkipWithError("no archives");
    return;
  }
  ZvListRecord r;
  r.w = 240;
  r.h = 200;
  ZvGadget_List* gadget = ZvGadget_List::Create(h.host, r);
  TonmeshScreenState screen;
  TonmeshScreenDraw draw(nullptr, nullptr, &screen);
  int32_t seen = 0;
  for (auto _ : state) {
    seen = ScanAndList(&h, gadget, &draw);
    benchmark::DoNotOptimize(seen);
  }
  state.counters["packs"] = seen / 10000;
  state.counters["rows"] = seen % 10000;
  gadget->Release();
}
BENCHMARK(BM_PackScanAndFirstList)->Unit(benchmark::kMillisecond);

void BM_MountScanAndFirstList(benchmark::State& state) {
  // This call also makes the archives before the timed loop starts, so their creation is not
  // measured.
  if (Zips().empty()) {
    state.SkipWithError("no archives");
    return;
  }
  int32_t seen = 0;
  for (auto _ : state) {
    // Built inside the loop, so each iteration mounts into a fresh file system; setting up and
    // tearing down the host and gadget is timed as well.
    Host h;
    h.Mount();
    ZvListRecord r;
    r.w = 240;
    r.h = 200;
    ZvGadget_List* gadget = ZvGadget_List::Create(h.host, r);
    TonmeshScreenState screen;
    TonmeshScreenDraw draw(nullptr, nullptr, &screen);
    seen = ScanAndList(&h, gadget, &draw);
    // Released before h, whose destructor releases the host surface at the end of the iteration.
    gadget->Release();
    benchmark::DoNotOptimize(seen);
  }
  state.counters["packs"] = seen / 10000;
  state.counters["rows"] = seen % 10000;
}
BENCHMARK(BM_MountScanAndFirstList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
