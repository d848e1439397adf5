// Cost of a help page: BM_LoadHelpPage loads a page of 2,000 lines from
// storage and fills the help list at 480 pixels with the program's font:
// conditions, entities, links and the wrap of every long line (about a
// third of the lines wrap to two to four rows). Goal: under 20 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/help_viewer.h"
#include "app/list_list.h"
#include "foundation/zv_context.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/zv_gadget_list.h"
#include "mixer/qel_context.h"

namespace {

std::string MakePage() {
  std::string page;
  // Ten consecutive steps form one section, and 2,000 is a multiple of ten, so the condition
  // opened in case 1 is closed by case 3 in every section.
  for (int i = 0; i < 2000; ++i) {
    switch (i % 10) {
      case 0: page += "<b>Section " + std::to_string(i) + "\n"; break;
      case 1: page += "<cond v=\"plat_linux;touchable\">\n"; break;
      case 2: page += "- A line inside a condition that is long enough to wrap once or twice at "
                      "four hundred and eighty pixels, with words of every length.\n"; break;
      case 3: page += "</cond>\n"; break;
      // Four steps back is the heading of the same section: i = 14 links to "Section 10", which
      // case 0 wrote at i = 10.
      case 4: page += "<a href=\"find:Section " + std::to_string(i - 4) + "\">Back to the section\n"; break;
      case 5: page += "Tonmesh &v; on &s;: a short line.\n"; break;
      case 6: page += "  An indented paragraph that runs on and on through the grid, the tracks, "
                      "the cells, the effect chains, the recordings and the takes, so that it "
                      "needs three or four rows of the list to be read in full.\n"; break;
      case 7: page += "<hr>\n"; break;
      case 8: page += "<cond v=\"never\">\nhidden\n</cond>\n"; break;
      default: page += "Plain text of a middling length.\n"; break;
    }
  }
  return page;
}

void BM_LoadHelpPage(benchmark::State& state) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/tonmesh-help-bench-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  // Set before the contexts below are constructed, and overwriting any value already in the
  // environment, so that the run uses the temporary directory.
  setenv("TONMESH_STORAGE_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/corvastrelle/tonmesh/help");
  // The stream is a temporary, destroyed at the end of this statement, so the page is flushed and
  // closed before LoadPage reads it. The path has to agree with the pattern given to the viewer,
  // where "bench" replaces %s.
  std::ofstream(root + "/corvastrelle/tonmesh/help/bench.txt") << MakePage();
  {
    ZvContext context;
    QelContext qel;
    qel.Init(&context);
    ZvGuiAdaptor_Msmobile* adaptor = ZvGuiAdaptor_Msmobile::Create(&context, root.c_str(), "/");
    auto* host = static_cast<ZvHostSurface_Msmobile*>(adaptor->CreateHostSurface(nullptr));
    host->SetClientSize(480, 536);
    ZvFont* font = adaptor->GetFont(14);
    ZvListRecord r;
    r.w = 480;
    r.h = 400;
    ZvGadget_List* gadget = ZvGadget_List::Create(host, r);
    {
      // The inner block destroys the viewer and then the list before the gadget, font and host
      // they were given are released.
      ListList list(5, nullptr, &qel);
      list.BindGadget(gadget);
      QelAppHelpViewer viewer(&qel, &list, "corvastrelle/tonmesh/help/%s.txt", "plat_linux", font,
                              font, QelHelpColours(), "1.0", 2, 2, "Tonmesh", "Pack");
      int64_t rows = 0;
      for (auto _ : state) {
        if (viewer.LoadPage("bench", nullptr, 0) != ZV_OK) state.SkipWithError("no page");
        // The count after the last load is reported beside the time, since a change in wrapping
        // alters the work measured.
        rows = list.GetRowCount();
      }
      state.counters["rows"] = static_cast<double>(rows);
      // Unbinds the gadget while both it and the list still exist.
      list.BindGadget(nullptr);
    }
    // Released in the reverse of the order of creation, with the adaptor last because the host and
    // font came from it.
    gadget->Release();
    if (font) font->Release();
    host->Release();
    adaptor->Release();
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_LoadHelpPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
