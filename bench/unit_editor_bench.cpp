// Cost of a slider move in each effect-unit editor, as the user makes it on
// the component thread: the slider's change, the label rewritten, the whole
// parameter string built and handed to the opener, which applies it to the
// live unit (SetParamsString). One benchmark per editor cycles through all
// its sliders, each between a third and two thirds of its range; "worst_us"
// is the slowest single slider of the editor. Goal: under 20 us per move.
// The delay's tap count rebuilds the unit's lines (about a megabyte, made
// outside its audio lock), which is the unit's own cost.
//
// The editors' descriptions and the slider images come from the program's
// content zip (build*/bin/ui/tonmesh_content.zip, found beside this binary or
// under TONMESH_APP_DIR).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "fx/fx_factory.h"
#include "fx/fx_units_a.h"
#include "fx/fx_units_b.h"
#include "fx/fx_units_tg.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/zv_gadget_slider.h"
#include "gui/zv_text_entry.h"
#include "mixer/qel_context.h"
#include "synth_editor/unit_editors/unit_editor_kinds.h"
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

std::string ContentZip() {
  if (const char* dir = std::getenv("TONMESH_APP_DIR")) return std::string(dir) + "/ui/tonmesh_content.zip";
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string path(exe, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/')) + "/bin/ui/tonmesh_content.zip";
}

struct Host {
  Host() {
    ZvGui_RegisterStandardGadgets();
    context.fileSystem.MountZip(ContentZip().c_str(), "", nullptr);
    qel.Init(&context);
    host->SetClientSize(240, 268);
    root = ZvWidget::Create(host);
    root->SetSize(240, 268);
    host->SetRootWidget(root);
    for (int32_t s = 7; s <= 24; ++s) fonts.push_back(adaptor->GetFont(s));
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
  QelContext qel;
  ZvGuiAdaptor_Msmobile* adaptor = ZvGuiAdaptor_Msmobile::Create(&context, "/tmp", "/");
  ZvHostSurface_Msmobile* host =
      static_cast<ZvHostSurface_Msmobile*>(adaptor->CreateHostSurface(nullptr));
  ZvWidget* root = nullptr;
  std::vector<ZvFont*> fonts;
};

void Apply(void* unit, ZvDialog*, intptr_t, const char* params) {
  static_cast<QelFxP*>(unit)->SetParamsString(params, -1);
}

struct Move {
  ZvGadget_Slider_Base* slider;
  int32_t a, b;
};

void BM_SliderMove(benchmark::State& state, const char* type) {
  QelFxRegisterCoreUnits();
  QelFxRegisterEffectUnitsA();
  QelFxRegisterEffectUnitsB();
  QelFxRegisterToneGenerators();
  Host h;
  ZvPtrResult<QelFxP> unit = QelFxP_CreateUnit(type, nullptr);
  if (!unit) {
    state.SkipWithError("no unit");
    return;
  }
  ZvAudioFormat f{24, 44100, 2, 256, 512, 2048};
  unit.ptr->SetFormat(&f);
  QelFxDialogCallbacks cb;
  cb.context = unit.ptr;
  cb.onApply = Apply;
  const std::string id = std::string("corvastrelle/synvale/p/") + type + "/gui2";
  auto* e = dynamic_cast<UnitEditor*>(QelFxDialog::CreateForUnit(id.c_str(), h.root, &cb).ptr);
  if (!e) {
    unit.ptr->Release();
    state.SkipWithError("no editor (is the content zip built?)");
    return;
  }
  e->SetOption(1, 44100);
  std::vector<Move> moves;
  for (int32_t i = 0; i < e->Model().Count(); ++i) {
    auto* s = dynamic_cast<ZvGadget_Slider_Base*>(e->GadgetOf(i));
    if (s && e->Model().Param(i).gadgetKind == UnitGadgetKind::Slider)
      moves.push_back(Move{s, s->GetRange() / 3, 2 * s->GetRange() / 3});
  }
  // The slowest slider, timed alone first.
  double worst = 0;
  for (Move& m : moves) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 200; ++k) m.slider->SetValue(m.slider->GetMinimum() + (k & 1 ? m.a : m.b), 1);
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / 200;
    if (us > worst) worst = us;
  }
  size_t next = 0;
  bool high = false;
  for (auto _ : state) {
    Move& m = moves[next];
    m.slider->SetValue(m.slider->GetMinimum() + (high ? m.b : m.a), 1);
    if (++next == moves.size()) {
      next = 0;
      high = !high;
    }
  }
  state.counters["sliders"] = static_cast<double>(moves.size());
  state.counters["worst_us"] = worst;
  unit.ptr->Release();
}

const bool kRegistered = [] {
  int32_t count = 0;
  const UnitEditorKind* kinds = UnitEditor_Kinds(&count);
  for (int32_t k = 0; k < count; ++k) {
    benchmark::RegisterBenchmark((std::string("BM_SliderMove/") + kinds[k].type).c_str(), BM_SliderMove,
                                 kinds[k].type)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
