// The file dialog's list over a large folder, on one core:
//   - BM_FillList5000: ZvDialog_FileDialog::FillList over a temporary folder
//     of 5,000 files and 20 subfolders with a filter of two extensions (half
//     of the files pass): the listing, a stat and the filter per entry, the
//     sorted folder rows and the rows appended. Goal: under 50 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/zv_file_dialog.h"
#include "gui/zv_gadget_list.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "tonmesh-bench-XXXXXX").string();
    if (char* p = ::mkdtemp(&tmpl[0])) root = p;
    ::setenv("TONMESH_STORAGE_ROOT", root.c_str(), 1);
    const fs::path from = fs::path(TONMESH_SOURCE_DIR) / "content/corvastrelle/gadgets";
    fs::create_directories(fs::path(root) / "corvastrelle/gadgets");
    fs::copy(from, fs::path(root) / "corvastrelle/gadgets", fs::copy_options::recursive);
    folder = root + "/big";
    fs::create_directories(folder);
    for (int i = 0; i < 5000; ++i)
      std::ofstream(folder + "/file" + std::to_string(i) + (i % 2 ? ".mid" : ".wav")) << "x";
    for (int i = 0; i < 20; ++i) fs::create_directories(folder + "/Folder" + std::to_string(i));
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string root;
  std::string folder;
};

void BM_FillList5000(benchmark::State& state) {
  Tree tree;
  ZvContext context;
  ZvGuiAdaptor_Msmobile* adaptor = ZvGuiAdaptor_Msmobile::Create(&context, tree.root.c_str(), "/");
  auto* host = static_cast<ZvHostSurface_Msmobile*>(adaptor->CreateHostSurface(nullptr));
  host->SetClientSize(240, 268);
  ZvWidget* root = ZvWidget::Create(host);
  root->SetSize(240, 268);
  host->SetRootWidget(root);
  ZvFileDialogRequest r;
  r.openOnFiles = 1;
  ZvFileDialog_SetField(r.folder, tree.folder.c_str());
  ZvFileDialog_SetField(r.filter, ".mid;.kar");
  auto* d = new ZvDialog_FileDialog;
  if (!d->Build(host, root, r)) {
    state.SkipWithError("the file dialog's description did not load");
  } else {
    for (auto _ : state) d->FillList();
    state.counters["rows"] = d->GetFileList()->GetCount();
  }
  d->Release();
  host->ReleaseRoot();
  host->Release();
  adaptor->Release();
}
BENCHMARK(BM_FillList5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
