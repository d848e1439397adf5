// Fuzz target: a generative document from untrusted bytes (XML or the tab
// form) composed for 20 seconds in 1024-frame blocks at 44.1 kHz, a new run
// following each one that ends, as the playing file does. Seeds are fixed by
// the input, so a failure replays. Every message must be a status byte and
// data bytes below 128, and when a run stops no note is left sounding.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "generative/composer.h"
#include "generative/zv_random.h"
#include "tests/fuzz/genwold_fuzz_check.h"

namespace {

class CheckingOwner : public ComposerOwner {
 public:
  bool QueueComposedEvent(int64_t, uint32_t message, int32_t length, int32_t,
                          NoteEventFeedback* feedback) override {
    GENWOLD_CHECK(length >= 1 && length <= 3);
    GENWOLD_CHECK((message & 0x80) != 0);
    for (int32_t i = 1; i < length; ++i) GENWOLD_CHECK(((message >> (8 * i)) & 0x80) == 0);
    if (feedback) feedback->Destroy(1);
    return true;
  }
  void CancelNoteOns(int32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t seed = static_cast<uint32_t>(size);
  for (size_t i = 0; i < size && i < 64; ++i) seed = seed * 31 + data[i];
  ZvRandom_UseFixedSeeds(seed);
  genwold_File* f = genwold_File::Create(reinterpret_cast<const char*>(data), size);
  GENWOLD_CHECK(f != nullptr);
  CheckingOwner owner;
  const double blockMs = 1024 * 1000.0 / 44100.0;
  double elapsed = 0.0;
  int64_t from = 0;
  ZvPtrResult<Composer> run = Composer::Create(f, &owner, 0);
  GENWOLD_CHECK(run.ok());
  while (elapsed < 20000.0) {
    Composer* c = run.ptr;
    elapsed += blockMs;
    const int64_t until = from + static_cast<int64_t>(blockMs * c->TicksPerMinute() / 60000.0) + 1;
    GENWOLD_CHECK(c->GetEndTicks() > c->GetStartTicks());
    c->ComposeUntil(from, std::min(until, c->GetEndTicks()) - 1);
    if (until >= c->GetEndTicks()) {
      const int64_t end = c->GetEndTicks();
      const int64_t restart = c->GetRestartTicks();
      GENWOLD_CHECK(restart >= end);
      c->StopAll(false, end);
      for (const auto& channel : c->sounding.count)
        for (uint16_t n : channel) GENWOLD_CHECK(n == 0);
      c->Destroy(1);
      run = Composer::Create(f, &owner, restart);
      GENWOLD_CHECK(run.ok());
      from = restart;
    } else {
      from = until;
    }
  }
  run.ptr->Destroy(1);
  f->Release();
  return 0;
}
