// The options' synthesiser settings (<dls reverb= chorus= poly=>) reach
// the application context, from which every synthesiser the program makes
// (cells, previews, the synth editor's player) takes them; flipped while
// the mix plays they remake its MIDI cells at the bar.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/tonmesh_app.h"
#include "mixer/cell_streams.h"
#include "sound/midifile_player.h"
#include "sound/qel_mom_rsoft.h"
#include "sound/synth_engine.h"
#include "tests/app/tonmesh_app_rig_helper.h"

namespace {

TEST(TonmeshSynthOptions, TheOptionsFileSetsEverySynthesisersFlagsAndVoices) {
  REQUIRE_CONTENT();
  struct Case {
    const char* dls;
    int32_t flags, voices;
  };
  const Case cases[] = {
      {"reverb=\"1\" chorus=\"0\" poly=\"24\"", KSYNTH_OPTION_REVERB, 24},
      {"reverb=\"0\" chorus=\"1\" poly=\"0\"", KSYNTH_OPTION_CHORUS, 0},
      {"reverb=\"1\" chorus=\"1\" poly=\"5000\"", KSYNTH_OPTION_REVERB | KSYNTH_OPTION_CHORUS, 256},
      {"reverb=\"0\" chorus=\"0\" poly=\"-3\"", 0, 0},
      {"reverb=\"0\" chorus=\"0\" poly=\"0\" filter=\"1\"", KSYNTH_OPTION_ARTICULATION_FILTER, 0},
      {"reverb=\"1\" chorus=\"0\" poly=\"0\" filter=\"0\"", KSYNTH_OPTION_REVERB, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dls);
    TonmeshAppHarness h;
    h.rig.folder.Write("corvastrelle/tonmesh/configuration/options.xml",
                       std::string("<options><dls defred=\"0\" file=\"\" red=\"0\" ") + c.dls +
                           " boost=\"0\" spmidi=\"0\"> </dls></options>\n");
    ASSERT_TRUE(h.Start());
    EXPECT_EQ(h.Core()->Context()->synthFlags, c.flags);
    EXPECT_EQ(h.Core()->Context()->synthVoices, c.voices);
    h.Stop();
  }
}

}  // namespace

namespace {

// The engine of a MIDI cell's stream when it renders on the soft
// synthesiser itself, else null.
KSynthEngine* EngineOf(QelAppLibMidistream* stream) {
  QelMomMidifilePlayer* player = stream ? stream->Player() : nullptr;
  auto* soft = dynamic_cast<QelMomRSoftDls1*>(player ? player->GetRenderer() : nullptr);
  return soft ? soft->Engine() : nullptr;
}

// Flipped while the mix plays, a synthesiser option keeps it playing: every
// MIDI cell is made again, one that sounds plays its old synthesiser up to
// its track's next bar and starts again there with the new one, and the
// output never falls silent.
TEST(TonmeshSynthOptions, AnOptionFlippedWhileTheMixPlaysRemakesTheCellsAtTheBar) {
  REQUIRE_CONTENT();
  PumpedOutput output;
  TonmeshAppHarness h;
  ASSERT_TRUE(h.StartPlaying(output));
  output.Play(0.5);
  QelAppTonmeshCoreScreens* core = h.Core();
  QelAppTonmeshCore& engine = core->Engine();
  const TonmeshGridLayout* l = engine.GridLayout();
  struct Midi {
    TonmeshGridCell* cell;
    QelAppLibMidistream* before;
  };
  std::vector<Midi> midi;
  for (int32_t t = 0; t < l->trackCount; ++t) {
    for (int32_t c = 0; c < l->cellsInTrack; ++c) {
      TonmeshGridCell* cell = engine.GetCell(l->firstTrackCellX + c, l->firstTrackCellY + t);
      if (cell->content.stream) midi.push_back({cell, cell->content.stream.get()});
    }
  }
  ASSERT_GE(midi.size(), 2u) << "the opening mix has MIDI cells";
  const bool reverb = core->ToggleState(TONMESH_OPT_SYNTH_REVERB) != 0;
  EXPECT_EQ(core->OnOptionCommand(TONMESH_OPT_SYNTH_REVERB, TONMESH_LIST_CHOSEN), 2);
  EXPECT_EQ(core->ToggleState(TONMESH_OPT_SYNTH_REVERB) != 0, !reverb);
  EXPECT_EQ(core->playing_.load(), 1) << "the mix stopped";
  {
    ZvMutexLock lock(engine.appLock);
    for (const Midi& m : midi)
      EXPECT_EQ(m.cell->content.stream.get(), m.before) << "no cell changes before its bar";
  }
  // Past the next bar (2 s at 120 bpm), in tenths of a second.
  for (int32_t tenth = 0; tenth < 22; ++tenth) {
    std::vector<int16_t> pcm;
    output.Play(0.1, &pcm);
    h.Advance(100);
    int32_t peak = 0;
    for (int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int32_t>(v)));
    EXPECT_GT(peak, 300) << "silent at " << tenth * 100 << " ms";
  }
  EXPECT_EQ(core->playing_.load(), 1);
  ZvMutexLock lock(engine.appLock);
  for (const Midi& m : midi) {
    SCOPED_TRACE(m.cell->content.text);
    EXPECT_NE(m.cell->content.stream.get(), m.before) << "made again";
    EXPECT_FALSE(m.cell->content.nextStream);
    EXPECT_FALSE(m.cell->content.retiredStream) << "the old stream was released";
    if (KSynthEngine* e = EngineOf(m.cell->content.stream.get())) {
      EXPECT_EQ(e->ReverbOn(), !reverb);
    }
  }
}

}  // namespace
