// Cost of composing a dense generative document, one audio block of 1024
// frames at 44.1 kHz (23.2 ms) per step, as the engine's effect unit asks the
// composer on the render thread. The document is built here: 16 voices of
// 32nd notes (a rhythm pattern of 7 and 8 sixtieths), each with chords four
// notes deep, all harmonizing with each other, over ten minutes.
//   - BM_GenwoldCompose/H: with a repeat history of H bars (the composer keeps
//     H + 1 bars of notes of every voice for harmony and repeats).
//   - BM_GenwoldProcess/0: the generative effect unit's Process, block by
//     block, on a piece of eight voices whose scripts answer every bar and
//     every composed note (a controller each), for ten minutes.
//   - BM_GenwoldProcess/1: a restart storm: the same piece with runs of
//     1 s (a bar), so every other block or so ends a run and builds the
//     next composer with its scripts' states.
//   - BM_LuaTriggerCall/N: one script trigger called as the composer calls
//     it, with four arguments, its body a loop of N rounds (0: a single
//     line, as most triggers are); its time is what one call costs.
// Counters: mean_us and worst_us per step, and the same as a percentage of
// the step's 23.2 ms, in the thread's CPU time (a machine busy with other
// work preempts the thread, which wall time would count); notes composed per
// second of music. The Process cases also count what the blocks took from
// the system heap: allocs_steady in all the blocks without a restart (none
// expected), and allocs_per_restart (the composer a restart builds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "foundation/zv_thread.h"
#include "fx/fx_factory.h"
#include "generative/composer.h"
#include "generative/fx_genwold.h"
#include "generative/genwold_file.h"
#include "generative/playing_file.h"
#include "generative/zv_lua_engine.h"
#include "generative/zv_random.h"
#include "tests/common/alloc_count.h"

namespace {

constexpr double kStepMs = 1024 * 1000.0 / 44100.0;
constexpr double kSeconds = 600.0;

double ThreadMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

class CountingOwner : public ComposerOwner {
 public:
  bool QueueComposedEvent(int64_t, uint32_t, int32_t, int32_t, NoteEventFeedback* f) override {
    ++events;
    if (f) f->Destroy(1);
    return true;
  }
  void CancelNoteOns(int32_t) override {}
  int64_t events = 0;
};

void Param(std::string* out, int32_t id, const std::string& value) {
  *out += "      <param id=\"" + std::to_string(id) + "\" name=\"x\"><parinst value=\"" + value +
          "\"> </parinst></param>\n";
}

std::string DenseDocument(int32_t history) {
  std::string pattern = "&lt;100 R";
  for (int32_t i = 0; i < 16; ++i) pattern += " 7 8";
  pattern += "&gt;";
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<genwold>\n <objects>\n"
      "  <File>\n  </File>\n  <FrequencyJumpRule>\n  </FrequencyJumpRule>\n"
      "  <HarmonyRule>\n  </HarmonyRule>\n  <RhythmRule>\n  </RhythmRule>\n"
      "  <ScaleRule>\n  </ScaleRule>\n  <Piece>\n    <objinst type=\"Piece\" id=\"Piece\">\n";
  Param(&doc, 10, "120");
  Param(&doc, 11, "0");
  Param(&doc, 15, "600");
  Param(&doc, 291, "No");
  doc += "    </objinst>\n  </Piece>\n  <Voice>\n";
  for (int32_t v = 0; v < 16; ++v) {
    doc += "    <objinst type=\"Voice\" id=\"V" + std::to_string(v) + "\">\n";
    Param(&doc, 69, "Fixed Pattern");
    Param(&doc, 51, pattern);
    Param(&doc, 43, std::to_string(36 + 3 * v));
    Param(&doc, 44, "24");
    Param(&doc, 192, "4");
    Param(&doc, 46, "Yes");
    Param(&doc, 137, std::to_string(history));
    Param(&doc, 39, "0");
    doc += "    </objinst>\n";
  }
  doc += "  </Voice>\n </objects>\n</genwold>\n";
  return doc;
}

void BM_GenwoldCompose(benchmark::State& state) {
  const std::string text = DenseDocument(static_cast<int32_t>(state.range(0)));
  double mean = 0.0, worst = 0.0;
  int64_t notes = 0;
  for (auto _ : state) {
    ZvRandom_UseFixedSeeds(1);
    genwold_File* file = genwold_File::Create(text.data(), text.size());
    CountingOwner owner;
    ZvPtrResult<Composer> made = Composer::Create(file, &owner, 0);
    if (!made.ok()) {
      state.SkipWithError("the document did not compose");
      return;
    }
    Composer* composer = made.ptr;
    const int64_t tpm = composer->TicksPerMinute();
    double total = 0.0;
    int64_t steps = 0;
    worst = 0.0;
    for (double elapsed = 0.0; elapsed < kSeconds * 1000.0; elapsed += kStepMs, ++steps) {
      const int64_t from = static_cast<int64_t>(elapsed) * tpm / 60000;
      const int64_t until = static_cast<int64_t>(elapsed + kStepMs) * tpm / 60000;
      const double t0 = ThreadMicroseconds();
      composer->ComposeUntil(from, until - 1);
      const double us = ThreadMicroseconds() - t0;
      total += us;
      worst = std::max(worst, us);
    }
    mean = total / static_cast<double>(steps);
    notes = owner.events / 2;
    composer->Destroy(1);
    file->Release();
  }
  state.counters["mean_us"] = mean;
  state.counters["worst_us"] = worst;
  state.counters["mean_pct"] = mean / (kStepMs * 10.0);
  state.counters["worst_pct"] = worst / (kStepMs * 10.0);
  state.counters["notes_per_s"] = static_cast<double>(notes) / kSeconds;
}
BENCHMARK(BM_GenwoldCompose)
    ->Arg(0)
    ->Arg(100)
    ->Arg(200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Eight voices: a lead whose composed notes each send a controller and whose
// bars move its pan, chords, a bass, a follower and four drum patterns.
std::string ScriptedDocument(int32_t seconds) {
  const std::string composed =
      "function kq_trigger_composed(isNote, channel, pitch, velocity)\n"
      "  if isNote then genwold_Trigger_EmitMidiCC(channel, 74, pitch, 5) end\n"
      "end";
  const std::string bar =
      "function kq_trigger_bar(b)\n"
      "  local pans = {30, 64, 98, 64}\n"
      "  genwold_Trigger_EmitMidiCC(genwold_Trigger_GetChannel(), 10, pans[(b - 1) % 4 + 1])\n"
      "end";
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<genwold>\n <objects>\n"
      "  <File>\n  </File>\n  <FrequencyJumpRule>\n  </FrequencyJumpRule>\n"
      "  <HarmonyRule>\n  </HarmonyRule>\n  <RhythmRule>\n"
      "    <objinst type=\"RhythmRule\" id=\"Busy\">\n";
  Param(&doc, 8, "0 0 .2 0 .6 0 1 0 .5");
  doc += "    </objinst>\n  </RhythmRule>\n"
         "  <ScaleRule>\n  </ScaleRule>\n  <Piece>\n    <objinst type=\"Piece\" id=\"Piece\">\n";
  Param(&doc, 10, "120");
  Param(&doc, 11, "0");
  Param(&doc, 15, std::to_string(seconds));
  Param(&doc, 291, "Yes");
  Param(&doc, 314, bar);
  doc += "    </objinst>\n  </Piece>\n  <Voice>\n";
  auto voice = [&](const std::string& name, std::vector<std::pair<int32_t, std::string>> params) {
    doc += "    <objinst type=\"Voice\" id=\"" + name + "\">\n";
    for (auto& p : params) Param(&doc, p.first, p.second);
    doc += "    </objinst>\n";
  };
  voice("Lead", {{63, "Busy"}, {43, "60"}, {56, "0"}, {57, "0"}, {316, bar}, {322, composed}});
  voice("Chords", {{63, "Busy"}, {43, "48"}, {56, "0"}, {57, "0"}, {192, "4"}, {322, composed}});
  voice("Bass", {{43, "36"}, {44, "12"}, {56, "0"}, {57, "0"}});
  voice("Echo", {{69, "Follows"}, {41, "Lead"}, {42, "3"}, {101, "Interval Within Scale Rule"}});
  const char* drums[][2] = {{"D036-Kick Drum 1", "&lt;100 R 60 -60 60 -60&gt;"},
                            {"D038-Snare Drum 1", "&lt;100 R -60 60 -60 60&gt;"},
                            {"D042-Closed High Hat", "&lt;100 R 15 15 15 15 15 15 15 15 30 30 30 30&gt;"},
                            {"D046-Open High Hat", "&lt;100 R -210 30&gt;"}};
  int d = 0;
  for (auto& drum : drums)
    voice("Drum" + std::to_string(++d), {{48, drum[0]}, {69, "Fixed Pattern"}, {51, drum[1]}});
  doc += "  </Voice>\n </objects>\n</genwold>\n";
  return doc;
}

void BM_GenwoldProcess(benchmark::State& state) {
  const bool storm = state.range(0) == 1;
  const std::string text = ScriptedDocument(storm ? 1 : 600);
  double mean = 0.0, worst = 0.0, steady = 0.0, perRestart = 0.0, notes = 0.0;
  for (auto _ : state) {
    ZvRandom_UseFixedSeeds(1);
    FxPGenwold_Register();
    ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(FXP_GENWOLD_CLASS_PATH, nullptr);
    auto* unit = dynamic_cast<FxPGenwold*>(made.ptr);
    if (!unit || unit->LoadPiece(reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<int32_t>(text.size())) != ZV_OK) {
      state.SkipWithError("the unit did not take the document");
      return;
    }
    ZvAudioFormat format{};
    ZvAudioFormat_Make(44100, 2, 1024, &format);
    unit->SetFormat(&format);
    ZvAudioThreadScope audio;
    QelMomBlockInfo info;
    double total = 0.0;
    int64_t steps = 0, allocations = 0, restarts = 0, restartAllocations = 0, noteOns = 0;
    worst = 0.0;
    for (double elapsed = 0.0; elapsed < kSeconds * 1000.0; elapsed += kStepMs, ++steps) {
      const int32_t runsBefore = unit->Document()->GetPlayingFile()->GetRunCount();
      const int64_t a0 = ZvTestThreadAllocationCount();
      const double t0 = ThreadMicroseconds();
      unit->Process(nullptr, &info);
      const double us = ThreadMicroseconds() - t0;
      const int64_t took = ZvTestThreadAllocationCount() - a0;
      total += us;
      worst = std::max(worst, us);
      allocations += took;
      if (unit->Document()->GetPlayingFile()->GetRunCount() != runsBefore) {
        ++restarts;
        restartAllocations += took;
      } else if (took > 0 && std::getenv("GENWOLD_BENCH_TRACE")) {
        std::fprintf(stderr, "block %lld took %lld\n", static_cast<long long>(steps),
                     static_cast<long long>(took));
      }
      for (const QelMomREvent* e = info.events; e; e = e->next)
        noteOns += (e->data & 0xF0) == 0x90 && ((e->data >> 16) & 0xFF) != 0;
    }
    mean = total / static_cast<double>(steps);
    steady = static_cast<double>(allocations - restartAllocations);
    perRestart = restarts ? static_cast<double>(restartAllocations) / restarts : 0.0;
    notes = static_cast<double>(noteOns) / kSeconds;
    state.counters["restarts"] = static_cast<double>(restarts);
    unit->Release();
  }
  state.counters["mean_us"] = mean;
  state.counters["worst_us"] = worst;
  state.counters["mean_pct"] = mean / (kStepMs * 10.0);
  state.counters["worst_pct"] = worst / (kStepMs * 10.0);
  state.counters["allocs_steady"] = steady;
  state.counters["allocs_per_restart"] = perRestart;
  state.counters["notes_per_s"] = notes;
}
BENCHMARK(BM_GenwoldProcess)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LuaTriggerCall(benchmark::State& state) {
  const int64_t rounds = state.range(0);
  ZvRef<ZvLuaArena> arena = ZvRef<ZvLuaArena>::Adopt(ZvLuaArena::Create(size_t{8} << 20));
  std::unique_ptr<ZvLuaEngine> lua = ZvLuaEngine::Create(arena.get());
  const std::string script =
      "total = 0\n"
      "function kq_trigger_composed(isNote, channel, pitch, velocity)\n"
      "  if isNote then total = total + pitch end\n"
      "  for i = 1, " + std::to_string(rounds) + " do total = (total + i * velocity) % 1000 end\n"
      "end";
  if (!lua || lua->Run(script.c_str(), script.size()) != 0) {
    state.SkipWithError("the script did not run");
    return;
  }
  const ZvLuaArg args[] = {ZvLuaArg::Boolean(true), ZvLuaArg::Integer(1), ZvLuaArg::Integer(60),
                           ZvLuaArg::Integer(100)};
  for (auto _ : state) lua->Call("kq_trigger_composed", args, 4, 0);
}
BENCHMARK(BM_LuaTriggerCall)->Arg(0)->Arg(100)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
