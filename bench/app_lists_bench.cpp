// Cost of the application's lists on one core:
//   - BM_FillFromFolder: the rows of a folder of 1,000 files that lives in a
//     mounted zip of 20,000 entries (the listing walks every entry), with
//     the folder listed again each time and the rows sorted into a gadget.
//     Goal: under 20 ms.
//   - BM_PaintList12/K: a list of 12 rows of the shipped skin painted into
//     the RGB565 back buffer at 240x268 (K=1) and 480x536 (K=2), rows of
//     every style, real fonts. Goals: 1 ms and 3 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/list_list.h"
#include "app/screen_draw.h"
#include "app/skin.h"
#include "foundation/zv_context.h"
#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/zv_gadget_list.h"
#include "mixer/qel_context.h"

namespace {

const std::string kSkins = std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/skins";

struct Host {
  Host(int32_t w, int32_t h) {
    qel.Init(&context);
    host->SetClientSize(w, h);
    buffer.Create(w, h);
  }
  ~Host() {
    host->Release();
    adaptor->Release();
  }
  ZvContext context;
  QelContext qel;
  ZvGuiAdaptor_Msmobile* adaptor = ZvGuiAdaptor_Msmobile::Create(&context, "/tmp", "/");
  ZvHostSurface_Msmobile* host =
      static_cast<ZvHostSurface_Msmobile*>(adaptor->CreateHostSurface(nullptr));
  ZvBackBuffer565 buffer;
};

// A zip of 20,000 empty entries, 1,000 of them in paks/big/.
std::string MakeZip() {
  char tmpl[] = "/tmp/tonmesh-bench-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir) return std::string();
  const std::string zip = std::string(dir) + "/entries.zip";
  const std::string script =
      "import zipfile\n"
      "z = zipfile.ZipFile('" + zip + "', 'w', zipfile.ZIP_STORED)\n"
      "for i in range(1000): z.writestr('paks/big/u_%d-Loop%d.wav' % (i, i), b'')\n"
      "for i in range(19000): z.writestr('paks/other%d/f%d.wav' % (i // 100, i), b'')\n"
      "z.close()\n";
  const std::string py = std::string(dir) + "/make.py";
  if (FILE* f = std::fopen(py.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  if (std::system(("/usr/bin/python3 " + py).c_str()) != 0) return std::string();
  return zip;
}

int32_t Wav(void*, const char* name) {
  const size_t n = std::strlen(name);
  return n > 4 && std::strcmp(name + n - 4, ".wav") == 0 ? 1 : 0;
}

void BM_FillFromFolder(benchmark::State& state) {
  static const std::string zip = MakeZip();
  if (zip.empty()) {
    state.SkipWithError("no zip");
    return;
  }
  Host h(240, 268);
  if (!h.context.fileSystem.MountZip(zip.c_str(), "", nullptr)) {
    state.SkipWithError("mount failed");
    return;
  }
  ZvListRecord r;
  r.w = 240;
  r.h = 200;
  ZvGadget_List* gadget = ZvGadget_List::Create(h.host, r);
  TonmeshScreenState screen;
  TonmeshScreenDraw draw(nullptr, nullptr, &screen);
  ListList list(0, nullptr, &h.qel);
  list.BindGadget(gadget);
  list.SetComparator(TonmeshScreenDraw::CompareContentRows, reinterpret_cast<intptr_t>(&draw));
  for (auto _ : state) {
    list.FillFromFolder("paks/big", Wav, nullptr, nullptr, LISTLIST_FORCE);
    benchmark::DoNotOptimize(list.GetRowCount());
  }
  state.counters["rows"] = list.GetRowCount();
  gadget->Release();
}
BENCHMARK(BM_FillFromFolder)->Unit(benchmark::kMillisecond);

void BM_PaintList12(benchmark::State& state) {
  const int32_t k = static_cast<int32_t>(state.range(0));
  Host h(240 * k, 268 * k);
  TonmeshSkin skin(&h.context, h.host, kSkins.c_str());
  if (skin.Load(kSkins.c_str(), "") != ZV_OK) {
    state.SkipWithError("no skin");
    return;
  }
  TonmeshScreenState screen;
  TonmeshScreenDraw draw(&skin, h.adaptor, &screen);
  const TonmeshSkinList& l = skin.List();
  ZvListRecord r;
  r.style = draw.ListStyle();
  r.x = l.x;
  r.y = l.y;
  r.w = l.w;
  r.h = l.h;
  ZvGadget_List* gadget = ZvGadget_List::Create(h.host, r);
  screen.piecesList = gadget;
  const char* rows[12] = {"(..)",        "(loops)",      "+<Settings",   "[NONE]",
                          "  <Indented", "b_12-Bass-km.synvale", "u_Lead-a.synvale", "d_Drums.mid",
                          "l_Loop.wav",  "readme.txt",   "c_Pad.ogg",    "song.genwold"};
  for (const char* row : rows) gadget->AddItem(row, ZV_LIST_APPEND);
  gadget->Select(6);
  for (auto _ : state) {
    ZvGraphicsContext gc(&h.buffer, h.host, l.x, l.y, l.w, l.h);
    gadget->Paint(&gc);
    benchmark::ClobberMemory();
  }
  gadget->Release();
}
BENCHMARK(BM_PaintList12)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
