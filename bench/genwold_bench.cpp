// Cost of composing a dense generative document, one audio block of 1024
// frames at 44.1 kHz (23.2 ms) per step, as the engine's effect unit asks the
// composer on the render thread. The document is built here: 16 voices of
// 32nd notes (a rhythm pattern of 7 and 8 sixtieths), each with chords four
// notes deep, all harmonizing with each other, over ten minutes.
//   - BM_GenwoldCompose/H: with a repeat history of H bars (the composer keeps
//     H + 1 bars of notes of every voice for harmony and repeats).
// Counters: mean_us and worst_us per step, and the same as a percentage of
// the step's 23.2 ms, in the thread's CPU time (a machine busy with other
// work preempts the thread, which wall time would count); notes composed per
// second of music.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>

#include "generative/composer.h"
#include "generative/genwold_file.h"
#include "generative/zv_random.h"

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

}  // namespace

BENCHMARK_MAIN();
