// The effect lines screen over a piece playing on the Offline device: a
// line graph it sends takes effect from the next block, and the audio thread
// neither allocates nor frees while the screen keeps sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "synth_editor/effect_lines_dialog.h"
#include "tests/common/alloc_count.h"
#include "tests/sound/player_rig.h"
#include "tests/synth_editor/synvale_dialog_rig.h"

namespace {

const std::string kHalf =
    "<effects a=\"1\"><fxline line=\"0\"> <fxm><unit t=\"amplifier\" p=\"1024=.5;\"/></fxm> "
    "</fxline>\n</effects>";

// A long note on line 0, played until at least 20 blocks have been
// rendered.
QelMomMidifilePlayer* StartNote(playertest::Rig& rig) {
  const playertest::Bytes song = playertest::WriterSmf(
      {{0, playertest::Msg(0x90, 69, 100)}, {30000, playertest::Msg(0x80, 69)}});
  QelMomMidifilePlayer* p = rig.Load(song);
  if (!p || p->PlayOnce() != ZV_OK) return nullptr;
  while (rig.Blocks() < 20) rig.Pump(1);
  return p;
}

// The peak of the next two blocks, less what the synthesiser rendered
// before now: it renders in 10 ms steps and carries the frames of the last
// step that pass a block's end into the next block.
int64_t NextBlocksPeak(playertest::Rig& rig) {
  rig.Clear();
  rig.Pump(2);
  const std::vector<int32_t>& r = rig.Rendered();
  const size_t carried = size_t(playertest::Rig::kRate / 100 + 1) * 2;
  const size_t n = std::min(r.size(), size_t(rig.Frames()) * 4);
  if (n <= carried) return -1;
  return synthtest::Peak(std::vector<int32_t>(r.begin() + long(carried), r.begin() + long(n)));
}

}  // namespace

TEST(QelAppSynvaleDialogEffects, ALineGraphHalvesItsLineFromTheNextBlock) {
  // The same piece played alone, for the reference level.
  int64_t plain = 0;
  {
    playertest::Rig reference;
    ASSERT_NE(StartNote(reference), nullptr);
    plain = NextBlocksPeak(reference);
  }
  ASSERT_GT(plain, 0);

  playertest::Rig audio;
  QelMomMidifilePlayer* p = StartNote(audio);
  ASSERT_NE(p, nullptr);
  // The screens' host from here on (the piece and its bank are loaded).
  SynvaleRig rig;
  rig.record.renderer = p->GetRenderer();
  rig.record.piece.effectLines = kHalf;
  auto* d = dynamic_cast<QelAppSynvaleDialog_Effects*>(rig.Open("corvastrelle/synvale/effects"));
  ASSERT_NE(d, nullptr);
  EXPECT_NEAR(double(NextBlocksPeak(audio)) / double(plain), 0.5, 0.01);

  // Room for the blocks below, so keeping them takes no memory.
  audio.Pump(600);
  audio.Clear();

  // 200 sends from this thread while another renders a block after each.
  std::atomic<int32_t> wanted{0}, done{0};
  std::atomic<bool> stop{false};
  int64_t allocations = -1, frees = -1;
  std::thread render([&] {
    std::vector<int16_t> pcm(2048);
    const int64_t a0 = ZvTestThreadAllocationCount();
    const int64_t f0 = ZvTestThreadFreeCount();
    while (!stop.load()) {
      if (done.load() < wanted.load()) {
        const int32_t blocks = audio.Blocks();
        while (audio.Blocks() == blocks) audio.ctx.Device()->PumpOutput(pcm.data(), 1024);
        done.fetch_add(1);
      } else {
        std::this_thread::yield();
      }
    }
    allocations = ZvTestThreadAllocationCount() - a0;
    frees = ZvTestThreadFreeCount() - f0;
  });
  for (int i = 0; i < 200; ++i) {
    d->Apply();
    wanted.fetch_add(1);
  }
  while (done.load() < wanted.load()) std::this_thread::yield();
  stop.store(true);
  render.join();
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(done.load(), 200);
  EXPECT_NE(audio.Engine()->LinePost(0), nullptr);
  rig.Close(d);
}
