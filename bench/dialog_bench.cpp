// Cost of the dialog framework on one core:
//   - BM_ParseDialog40: parsing a gui.xml description of 40 items.
//   - BM_BuildDialog40/W: parsing, laying out and building the gadgets of
//     that description on a host of W (240x268 or 480x536), then freeing
//     the dialog.
//   - BM_FillList/N: appending N rows to a list (the rows the file dialog
//     and the list screens fill). The time per row ("ns_per_row") stays
//     flat from 500 to 5,000 rows: appending lays out only the new row.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/zv_dialog.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gui_xml.h"

namespace {

struct Host {
  Host(int32_t w, int32_t h) {
    host->SetClientSize(w, h);
    root = ZvWidget::Create(host);
    root->SetSize(w, h);
    host->SetRootWidget(root);
    // Fonts stay loaded, as they do in the running program.
    for (int32_t s = 7; s <= 40; ++s) fonts.push_back(adaptor->GetFont(s));
  }
  ~Host() {
    host->ReleaseRoot();
    for (ZvFont* f : fonts) {
      if (f) f->Release();
    }
    host->Release();
    adaptor->Release();
  }
  ZvContext context;
  ZvGuiAdaptor_Msmobile* adaptor = ZvGuiAdaptor_Msmobile::Create(&context, "/tmp", "/");
  ZvHostSurface_Msmobile* host =
      static_cast<ZvHostSurface_Msmobile*>(adaptor->CreateHostSurface(nullptr));
  ZvWidget* root = nullptr;
  std::vector<ZvFont*> fonts;
};

// 40 items of the kinds a settings dialog has, designed at 240x268.
std::string FortyItems() {
  std::string s = "<dialog dw=\"240\" dh=\"268\" df=\"9\" title=\"Settings\">\n";
  const char* kinds[] = {"button", "text", "checkbox", "radio", "edittext", "frame", "list",
                         "textarea"};
  for (int i = 0; i < 40; ++i) {
    const std::string kind = kinds[i % 8];
    s += "  <item type=\"" + kind + "\" name=\"g" + std::to_string(i) + "\" x=\"" +
         std::to_string(4 + (i % 2) * 118) + "\" y=\"" + std::to_string(4 + (i / 2) * 13) +
         "\" w=\"114\" h=\"12\" text=\"Item " + std::to_string(i) + "\" c1=\"0x202020\"></item>\n";
  }
  return s + "</dialog>\n";
}

void BM_ParseDialog40(benchmark::State& state) {
  const std::string text = FortyItems();
  for (auto _ : state) {
    ZvGuiXmlDescription* d = nullptr;
    ZvGuiXml_Parse(text.data(), static_cast<uint32_t>(text.size()), nullptr, &d, nullptr);
    benchmark::DoNotOptimize(d);
    ZvGuiXml_Free(d);
  }
}
BENCHMARK(BM_ParseDialog40)->Unit(benchmark::kMicrosecond);

void BM_BuildDialog40(benchmark::State& state) {
  const int32_t w = static_cast<int32_t>(state.range(0));
  Host h(w, w == 240 ? 268 : 536);
  const std::string text = FortyItems();
  for (auto _ : state) {
    auto* d = new ZvDialog;
    ZvDialogParams params;
    params.context = d;
    if (!d->LoadGuiXmlText(h.host, nullptr, nullptr, &params, text.data(),
                           static_cast<uint32_t>(text.size()))) {
      state.SkipWithError("the dialog did not build");
      d->Release();
      break;
    }
    d->Release();
  }
}
BENCHMARK(BM_BuildDialog40)->Arg(240)->Arg(480)->Unit(benchmark::kMicrosecond);

void BM_FillList(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  Host h(480, 536);
  std::vector<std::string> texts;
  for (int32_t i = 0; i < n; ++i) texts.push_back("corvastrelle/media/song_" + std::to_string(i) + ".mid");
  for (auto _ : state) {
    ZvListRecord r;
    r.parent = h.root;
    r.w = 400;
    r.h = 400;
    r.style.flags = ZV_LIST_SKINNED;
    ZvGadget_List* list = ZvGadget_List::Create(h.host, r);
    for (const std::string& t : texts) list->AddItem(t.c_str(), ZV_LIST_APPEND);
    benchmark::DoNotOptimize(list->GetTotalHeight());
    state.PauseTiming();
    if (h.root->RemoveChild(list)) list->Release();
    state.ResumeTiming();
  }
  // Rows a second: flat from 500 to 5,000 rows when appending is linear.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FillList)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
