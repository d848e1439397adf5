#include "mixer/tonmesh_svr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"
#include "fx/adaptor_aom.h"
#include "fx/fx_factory.h"
#include "mixer/tonmesh_core.h"
#include "tests/common/alloc_count.h"
#include "tests/mixer/midi_fixture_helper.h"
#include "tests/mixer/mixer_rig_helper.h"

namespace {

constexpr int32_t Q = 88200;  // a bar at 44.1 kHz, 120 bpm, 4/4
constexpr int32_t F = 1024;

// Content: constant values, so a sample tells which cell sounds.
constexpr int16_t kA = 1000;
constexpr int16_t kB = 2000;
constexpr int16_t kS = 3000;

void AddContent(MixerRig& rig) {
  rig.AddFile("a.wav", ConstantWav(2 * Q, kA));
  rig.AddFile("b.wav", ConstantWav(2 * Q, kB));
  rig.AddFile("s.wav", ConstantWav(3 * Q, kS));
  rig.AddFile("mono.wav", ConstantWav(Q, kB, 1));
}

// The value a stream sample has after the cut's fade: frame i of the last
// 100 of the pass.
int16_t Faded(int16_t v, int32_t i) {
  const int32_t step = 0x1000000 / 100;
  const int32_t g = i == 99 ? 0 : 0x1000000 - (i + 1) * step;
  return static_cast<int16_t>(ZvMul824(int32_t{v} * 512, g) >> 9);
}

// RMS in 16-bit steps of the left channel over [from, to) frames.
double RmsOf(const MixerRig& rig, int64_t from, int64_t to) {
  double sum = 0;
  for (int64_t f = from; f < to; ++f) sum += double(rig.Left(f)) * rig.Left(f);
  return std::sqrt(sum / double(to - from));
}

// The largest step between neighbouring left samples of s in [from, to).
template <typename At>
int32_t LargestStep(At s, int64_t from, int64_t to) {
  int32_t step = 0;
  for (int64_t f = from + 1; f < to; ++f) step = std::max(step, std::abs(s(f) - s(f - 1)));
  return step;
}

struct Segment {
  int64_t from;   // server frame
  int16_t value;  // left and right; -1: the cut's fade (checked apart)
};

struct Cell {
  int32_t track, cell;
  const char* file;
  bool stream;
};

struct Cmd {
  int64_t at;
  int32_t code, track, cell, cellB;
};

struct Case {
  const char* name;
  std::vector<Cell> cells;
  int32_t flags;  // track 0's flags
  std::vector<Cmd> commands;
  std::vector<Segment> expect;
  int64_t end;
};

// The frame-exact timing table: 1024-frame blocks, quantum 88200. Block 41
// starts at 41984; frame 88200 is block 86 at offset 136.
TEST(TonmeshSvr, TimingTableIsFrameExact) {
  const int64_t b41 = 41 * F;
  const std::vector<Case> cases = {
      {"9 before block 41: A ends on the bar, B starts at 88200",
       {{0, 0, "a.wav", false}, {0, 1, "b.wav", false}}, 0,
       {{b41, 9, 0, 1, 0}},
       {{0, kA}, {Q, kB}}, 3 * Q},
      {"no command: A plays its two bars, then B",
       {{0, 0, "a.wav", false}, {0, 1, "b.wav", false}}, 0, {},
       {{0, kA}, {2 * Q, kB}}, 3 * Q},
      {"9 with remaining mod Q = 0: the switch is at the next block's start",
       {{0, 0, "a.wav", false}, {0, 1, "b.wav", false}}, 0,
       {{0, 9, 0, 1, 0}},
       {{0, kB}}, Q},
      {"10: silence from the boundary, and no cell stays no cell",
       {{0, 0, "a.wav", false}, {0, 1, "b.wav", false}}, 0,
       {{b41, 10, 0, 0, 0}},
       {{0, kA}, {Q, 0}}, 5 * Q},
      {"10 then 9 before the boundary: the later one wins",
       {{0, 0, "a.wav", false}, {0, 1, "b.wav", false}}, 0,
       {{b41, 10, 0, 0, 0}, {b41 + F, 9, 0, 1, 0}},
       {{0, kA}, {Q, kB}}, 2 * Q},
      {"9 on a track stopped by 10: the cell starts on the next bar",
       {{0, 0, "a.wav", false}, {0, 1, "b.wav", false}}, 0,
       {{b41, 10, 0, 0, 0}, {Q + 10 * F, 9, 0, 1, 0}},
       {{0, kA}, {Q, 0}, {2 * Q, kB}}, 3 * Q},
      {"stream cell queued behind: cut at the end of the next block, silent to the bar",
       {{0, 0, "s.wav", true}, {0, 1, "b.wav", false}}, 0,
       {{b41, 9, 0, 1, 0}},
       {{0, kS}, {b41 + F - 100, -1}, {b41 + F, 0}, {Q, kB}}, 2 * Q},
      {"PCM cell queued behind a stream cell plays to the bar... and the stream starts there",
       {{0, 0, "a.wav", false}, {0, 1, "s.wav", true}}, 0,
       {{b41, 9, 0, 1, 0}},
       {{0, kA}, {Q, kS}}, 2 * Q},
      {"8 off a boundary: the playing content keeps playing in its new place",
       {{0, 0, "a.wav", false}, {0, 1, "b.wav", false}}, 0,
       {{b41, 8, 0, 0, 1}},
       {{0, kA}, {2 * Q, kB}}, 3 * Q},
      {"8 on a boundary (before the first block)",
       {{0, 0, "a.wav", false}, {0, 1, "b.wav", false}}, 0,
       {{0, 8, 0, 0, 1}},
       {{0, kA}, {2 * Q, kB}}, 3 * Q},
      {"8 on a stream cell: the stream plays on",
       {{0, 0, "s.wav", true}, {0, 1, "b.wav", false}}, 0,
       {{b41, 8, 0, 0, 1}},
       {{0, kS}}, 2 * Q},
      {"11 off a boundary on a one-shot track: the cell plays once from that block",
       {{0, 0, "a.wav", false}, {0, 1, "b.wav", false}}, TONMESH_TRACK_ONE_SHOT,
       {{b41, 11, 0, 1, 0}},
       {{0, 0}, {b41, kB}, {b41 + 2 * Q, 0}}, b41 + 3 * Q},
      {"11 on a boundary (before the first block)",
       {{0, 0, "a.wav", false}, {0, 1, "b.wav", false}}, TONMESH_TRACK_ONE_SHOT,
       {{0, 11, 0, 1, 0}},
       {{0, kB}, {2 * Q, 0}}, 3 * Q},
      {"11 on a stream cell starts it from its start",
       {{0, 0, "a.wav", false}, {0, 1, "s.wav", true}}, TONMESH_TRACK_ONE_SHOT,
       {{b41, 11, 0, 1, 0}},
       {{0, 0}, {b41, kS}}, b41 + 2 * Q},
      {"11 twice: the second stops the cell",
       {{0, 0, "a.wav", false}, {0, 1, "b.wav", false}}, TONMESH_TRACK_ONE_SHOT,
       {{b41, 11, 0, 1, 0}, {b41 + 10 * F, 11, 0, 1, 0}},
       {{0, 0}, {b41, kB}, {b41 + 10 * F, 0}}, 2 * Q},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    AddContent(rig);
    for (const Cell& cell : c.cells) {
      ASSERT_EQ(cell.stream ? rig.PutStream(cell.track, cell.cell, cell.file)
                            : rig.Put(cell.track, cell.cell, cell.file),
                ZV_OK);
    }
    rig.core.trackFlags[0] = c.flags;
    for (const Cmd& m : c.commands) rig.CommandAt(m.at, m.code, m.track, m.cell, m.cellB);
    ASSERT_EQ(rig.Play(), ZV_OK);
    rig.RenderTo(c.end);
    for (size_t i = 0; i < c.expect.size(); ++i) {
      const int64_t from = c.expect[i].from;
      const int64_t to = i + 1 < c.expect.size() ? c.expect[i + 1].from : c.end;
      for (int64_t f = from; f < to; ++f) {
        const int16_t want =
            c.expect[i].value >= 0 ? c.expect[i].value
                                   : Faded(c.expect[i - 1].value, static_cast<int32_t>(f - from));
        if (rig.Left(f) != want || rig.Right(f) != want) {
          ADD_FAILURE() << "frame " << f << " (block " << f / F << ", offset " << f % F
                        << "): " << rig.Left(f) << "/" << rig.Right(f) << ", want " << want;
          break;
        }
      }
    }
  }
}

// The cut's fade: step 167772 (0x1000000 / 100), the first faded frame keeps
// 0.99, the last is 0.
TEST(TonmeshSvr, CutFadeStepsDownToZero) {
  MixerRig rig;
  AddContent(rig);
  ASSERT_EQ(rig.PutStream(0, 0, "s.wav"), ZV_OK);
  ASSERT_EQ(rig.Put(0, 1, "b.wav"), ZV_OK);
  rig.CommandAt(41 * F, TONMESH_CMD_QUEUE_CELL, 0, 1);
  ASSERT_EQ(rig.Play(), ZV_OK);
  rig.RenderTo(43 * F);
  const int64_t first = 42 * F - 100;
  EXPECT_EQ(rig.Left(first - 1), kS);
  EXPECT_EQ(rig.Left(first), static_cast<int16_t>(ZvMul824(kS * 512, 0x1000000 - 167772) >> 9));
  EXPECT_NEAR(rig.Left(first) / double{kS}, 0.99, 0.001);
  EXPECT_EQ(rig.Left(42 * F - 1), 0);
  EXPECT_EQ(rig.Left(42 * F), 0);
}

TEST(TonmeshSvr, CountInGivesFramesToTheBoundary) {
  struct Row {
    int64_t clock;
    int32_t bars;
    int64_t want;
  };
  const Row rows[] = {{100000, 1, 76400}, {88200, 0, 88200}, {0, 0, 88200}, {1, 2, 2 * Q - 1}};
  MixerRig rig;
  ASSERT_EQ(rig.core.CreateServer(), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.clock);
    rig.core.clockFrames = r.clock;
    rig.core.countInBars = r.bars;
    ASSERT_EQ(rig.Command(TONMESH_CMD_FRAMES_TO_BOUNDARY), 0);
    EXPECT_EQ(rig.core.framesToBoundary, r.want);
  }
}

}  // namespace

namespace {

// A chain unit that scales by a fixed gain and keeps the notifications it
// gets; with tone set it reports itself as a tone generator.
class ProbeUnit : public QelFxP {
 public:
  explicit ProbeUnit(int32_t gain, bool tone = false) : gain_(gain), tone_(tone) { Init(nullptr); }
  ZvResult Process(int32_t* block, void*) override {
    ++blocks;
    ZvDsp_Scale(Format().samplesPerBlock, block, gain_);
    return 0;
  }
  ZvResult SetParam(int32_t id, intptr_t value) override {
    if (id == TONMESH_CHAIN_SOUNDING || id == TONMESH_CHAIN_SILENT) {
      events.push_back(id);
      sizes.push_back(reinterpret_cast<const int32_t*>(value)[0]);
      return 0;
    }
    return QelFxP::SetParam(id, value);
  }
  intptr_t GetParam(int32_t id) override {
    if (id == QEL_FX_PARAM_TONE_GENERATOR) return tone_ ? 1 : 0;
    return QelFxP::GetParam(id);
  }
  int blocks = 0;
  std::vector<int32_t> events;
  std::vector<int32_t> sizes;

 private:
  int32_t gain_;
  bool tone_;
};

TEST(TonmeshSvr, CommandResults) {
  struct Row {
    const char* name;
    int32_t code, track, cell;
    int32_t want;
  };
  const Row rows[] = {
      {"5 is no command", 5, 0, 0, ZV_ERR_ARG},
      {"0 is no command", 0, 0, 0, ZV_ERR_ARG},
      {"14 is no command", 14, 0, 0, ZV_ERR_ARG},
      {"9 on a blank cell", 9, 0, 2, ZV_ERR_ARG},
      {"9 on a cell past the row", 9, 0, 4, ZV_ERR_NOMEM},
      {"9 on a track past the grid", 9, 12, 0, ZV_ERR_NOMEM},
      {"11 on a cell past the row", 11, 0, 7, ZV_ERR_NOMEM},
      {"10 on a track past the grid", 10, 40, 0, ZV_ERR_NOMEM},
      {"8 with a cell past the row", 8, 0, 9, ZV_ERR_NOMEM},
      {"3 on a cell outside the grid does nothing", 3, 30, 30, ZV_OK},
      {"4 on a cell outside the grid does nothing", 4, 30, 30, ZV_OK},
      {"9 on a loaded cell", 9, 0, 1, ZV_OK},
  };
  MixerRig rig;
  AddContent(rig);
  ASSERT_EQ(rig.Put(0, 0, "a.wav"), ZV_OK);
  ASSERT_EQ(rig.Put(0, 1, "b.wav"), ZV_OK);
  ASSERT_EQ(rig.core.CreateServer(), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(rig.Command(r.code, r.track, r.cell, 0), r.want);
  }
}

TEST(TonmeshSvr, BlankQueueKeepsTheTrackPlaying) {
  MixerRig rig;
  AddContent(rig);
  ASSERT_EQ(rig.Put(0, 0, "a.wav"), ZV_OK);
  rig.At(10 * F, [&] { EXPECT_EQ(rig.Command(TONMESH_CMD_QUEUE_CELL, 0, 3), ZV_ERR_ARG); });
  ASSERT_EQ(rig.Play(), ZV_OK);
  rig.RenderTo(2 * Q + F);
  EXPECT_EQ(rig.NextChange(0), -1) << "a single cell plays on, bar after bar";
  EXPECT_EQ(rig.Left(2 * Q), kA);
}

TEST(TonmeshSvr, WithoutAGeneralMidiBankTheMixStillPlays) {
  // No bank below the root: no renderer proxy can take the event chains
  // back, and the adaptor frees them itself.
  MixerRig rig;
  AddContent(rig);
  ASSERT_EQ(rig.Put(0, 0, "a.wav"), ZV_OK);
  ASSERT_EQ(rig.Play(), ZV_OK);
  rig.RenderTo(Q + F);
  ASSERT_NE(rig.core.Server(), nullptr);
  ASSERT_NE(rig.core.Server()->Adaptor(), nullptr);
  EXPECT_STREQ(rig.core.Server()->Adaptor()->EventOwner()->GetClassName(),
               "PlainEventListOwner");
  EXPECT_EQ(rig.Left(Q), kA);
}

TEST(TonmeshSvr, OneShotLifecycle) {
  MixerRig rig;
  AddContent(rig);
  ASSERT_EQ(rig.Put(0, 0, "a.wav"), ZV_OK);
  rig.core.trackFlags[0] = TONMESH_TRACK_ONE_SHOT;
  std::vector<int32_t> states;
  auto note = [&] { states.push_back(rig.core.oneShotState[0]); };
  rig.At(F, note);
  rig.CommandAt(10 * F, TONMESH_CMD_PLAY_CELL_NOW, 0, 0);
  rig.At(11 * F, note);
  rig.At(10 * F + 2 * Q + F, note);  // played out once
  rig.CommandAt(3 * Q, TONMESH_CMD_PLAY_CELL_NOW, 0, 0);
  rig.At(3 * Q + F, note);
  ASSERT_EQ(rig.Play(), ZV_OK);
  rig.RenderTo(3 * Q + 10 * F);
  EXPECT_EQ(states, (std::vector<int32_t>{0, 1, -1, 1}));
  EXPECT_EQ(rig.Left(10 * F - 1), 0) << "idle: silent";
  EXPECT_EQ(rig.Left(10 * F), kA);
  EXPECT_EQ(rig.Left(10 * F + 2 * Q - 1), kA);
  EXPECT_EQ(rig.Left(10 * F + 2 * Q), 0) << "played out: silent while the cell keeps its place";
  const int64_t again = (3 * Q + F - 1) / F * F;
  EXPECT_EQ(rig.Left(again - 1), 0);
  EXPECT_EQ(rig.Left(again), kA) << "the next 11 plays it again from its start";
}

TEST(TonmeshSvr, PanCentreIsExactAndOtherPansMove) {
  struct Row {
    int32_t pan;
    bool exact;
  };
  for (const Row& r : {Row{64, true}, Row{0, false}, Row{127, false}}) {
    SCOPED_TRACE(r.pan);
    MixerRig rig;
    rig.AddFile("t.wav", TestWav(44100, 2, 2 * Q, [](int32_t f, int32_t c) {
                  return static_cast<int16_t>(c == 0 ? 3000 + f % 7 : -2000 - f % 5);
                }));
    ASSERT_EQ(rig.Put(0, 0, "t.wav"), ZV_OK);
    rig.core.trackPan[0] = r.pan;
    ASSERT_EQ(rig.Play(), ZV_OK);
    rig.RenderTo(4 * F);
    bool same = true;
    for (int64_t f = 0; f < 4 * F; ++f)
      same = same && rig.Left(f) == 3000 + f % 7 && rig.Right(f) == -2000 - f % 5;
    EXPECT_EQ(same, r.exact);
  }
}

TEST(TonmeshSvr, MonoContentFeedsBothSides) {
  MixerRig rig;
  AddContent(rig);
  ASSERT_EQ(rig.Put(0, 0, "mono.wav"), ZV_OK);
  ASSERT_EQ(rig.Play(), ZV_OK);
  rig.RenderTo(2 * F);
  EXPECT_EQ(rig.Left(5), kB);
  EXPECT_EQ(rig.Right(5), kB);
}

// Muting ramps the block from the track's level down to 0: the level the
// ramp starts from is the track gain, not its square.
TEST(TonmeshSvr, MuteFadesFromTheTrackLevelAndUnmuteIsImmediate) {
  MixerRig rig;
  AddContent(rig);
  ASSERT_EQ(rig.Put(0, 0, "s.wav"), ZV_OK);
  rig.core.trackVolume[0] = 0x800000;  // one half
  rig.At(10 * F, [&] { rig.core.trackMode[0] = 2; });
  rig.At(20 * F, [&] { rig.core.trackMode[0] = 0; });
  ASSERT_EQ(rig.Play(), ZV_OK);
  rig.RenderTo(21 * F);
  EXPECT_EQ(rig.Left(10 * F - 1), kS / 2);
  EXPECT_EQ(rig.Left(10 * F), kS / 2) << "the ramp starts at the track's level";
  EXPECT_NEAR(rig.Left(10 * F + F / 2), kS / 4, 2);
  EXPECT_LE(rig.Left(11 * F - 1), 2);
  for (int64_t f = 10 * F + 1; f < 11 * F; ++f) ASSERT_LE(rig.Left(f), rig.Left(f - 1));
  EXPECT_EQ(rig.Left(11 * F), 0);
  EXPECT_EQ(rig.Left(20 * F - 1), 0);
  EXPECT_EQ(rig.Left(20 * F), kS / 2) << "unmuted: full level from the next block";
}

TEST(TonmeshSvr, ShortLoopIsSilentUpToTheBar) {
  MixerRig rig;
  const int32_t n = Q * 39 / 20;  // 1.95 bars: kept, not stretched
  rig.AddFile("short.wav", ConstantWav(n, kA));
  ASSERT_EQ(rig.Put(0, 0, "short.wav"), ZV_OK);
  ASSERT_EQ(rig.Play(), ZV_OK);
  rig.RenderTo(2 * Q + F);
  EXPECT_EQ(rig.Left(n - 1), kA);
  EXPECT_EQ(rig.Left(n), 0);
  EXPECT_EQ(rig.NextChange(n), 2 * Q);
  EXPECT_EQ(rig.Left(2 * Q), kA);
}

TEST(TonmeshSvr, StreamThatEndsMidBarRestartsOnTheBar) {
  MixerRig rig;
  const int32_t n = Q * 3 / 2;
  rig.AddFile("half.wav", ConstantWav(n, kS));
  ASSERT_EQ(rig.PutStream(0, 0, "half.wav"), ZV_OK);
  ASSERT_EQ(rig.Play(), ZV_OK);
  rig.RenderTo(2 * Q + F);
  EXPECT_EQ(rig.Left(n - 101), kS);
  EXPECT_EQ(rig.Left(n), 0);
  EXPECT_EQ(rig.NextChange(n), 2 * Q);
  EXPECT_EQ(rig.Left(2 * Q), kS);
}

TEST(TonmeshSvr, ATrackWithNothingToPlayShowsNoCell) {
  MixerRig rig;
  AddContent(rig);
  ASSERT_EQ(rig.Put(0, 1, "a.wav"), ZV_OK);
  ASSERT_EQ(rig.Play(), ZV_OK);
  EXPECT_EQ(rig.core.displayedCell[0], 1) << "the first cell with content";
  EXPECT_EQ(rig.core.displayedCell[1], -1) << "an empty track";
}

TEST(TonmeshSvr, NoCellTrackStartsOnlyWhenQueued) {
  MixerRig rig;
  AddContent(rig);
  ASSERT_EQ(rig.Put(0, 0, "a.wav"), ZV_OK);
  rig.core.trackFlags[0] = TONMESH_TRACK_NO_CELL;
  rig.CommandAt(10 * F, TONMESH_CMD_QUEUE_CELL, 0, 0);
  ASSERT_EQ(rig.Play(), ZV_OK);
  EXPECT_EQ(rig.core.displayedCell[0], -1);
  rig.RenderTo(4 * Q);
  EXPECT_EQ(rig.NextChange(0), Q);
  EXPECT_EQ(rig.Left(Q), kA);
  EXPECT_EQ(rig.NextChange(Q), 3 * Q) << "it plays its two bars and goes back to no cell";
  EXPECT_EQ(rig.Left(3 * Q), 0);
}

TEST(TonmeshSvr, ChainsProcessTracksAndGeneratorsHearNotifications) {
  MixerRig rig;
  AddContent(rig);
  ASSERT_EQ(rig.Put(0, 0, "a.wav"), ZV_OK);
  ASSERT_EQ(rig.Put(1, 0, "b.wav"), ZV_OK);
  ZvRef<ProbeUnit> half = ZvRef<ProbeUnit>::Adopt(new ProbeUnit(0x800000));
  ZvRef<ProbeUnit> tone = ZvRef<ProbeUnit>::Adopt(new ProbeUnit(0x1000000, true));
  ZvRef<ProbeUnit> main = ZvRef<ProbeUnit>::Adopt(new ProbeUnit(0x1000000));
  ASSERT_EQ(rig.core.CreateServer(), 0);
  ASSERT_EQ(rig.core.SetChain(1, half.get()), ZV_OK);
  ASSERT_EQ(rig.core.SetChain(2, tone.get()), ZV_OK);
  ASSERT_EQ(rig.core.SetChain(0, main.get()), ZV_OK);
  EXPECT_EQ(rig.core.chainGenerator[1], 0);
  EXPECT_EQ(rig.core.chainGenerator[2], 1);
  rig.At(4 * F, [&] { rig.core.chainBypass[1] = 1; });
  rig.At(6 * F, [&] { rig.core.trackMode[1] = 2; });
  ASSERT_EQ(rig.Play(), ZV_OK);
  rig.RenderTo(8 * F);
  EXPECT_EQ(rig.Left(0), kA / 2 + kB);
  EXPECT_EQ(rig.Left(4 * F), kA + kB) << "a bypassed chain is skipped";
  EXPECT_EQ(rig.Left(7 * F), kA + kB) << "a generator chain's track is never muted";
  EXPECT_EQ(tone->events, (std::vector<int32_t>{512, 513}));
  EXPECT_EQ(tone->sizes, (std::vector<int32_t>{36, 36}));
  EXPECT_TRUE(half->events.empty()) << "only generator chains are notified";
  EXPECT_GE(main->blocks, 8);
}

}  // namespace

namespace {

TEST(TonmeshSvr, RecordingStartsWithTheFirstSoundingBlock) {
  MixerRig rig;
  AddContent(rig);
  ASSERT_EQ(rig.Put(0, 0, "a.wav"), ZV_OK);
  rig.core.trackFlags[0] = TONMESH_TRACK_NO_CELL;
  rig.CommandAt(10 * F, TONMESH_CMD_QUEUE_CELL, 0, 0);
  ZvRef<ZvStream_ReadWrite_Memory> out =
      ZvRef<ZvStream_ReadWrite_Memory>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  QelEncodeSettings s{};
  s.size = sizeof s;
  s.stream = out.get();
  s.type = "raw";
  s.input = {32, 44100, 2, 0};
  s.output = {16, 44100, 2, 0};
  int32_t frames = 4096;
  ZvPtrResult<QelEncode> enc = QelEncode_Create(&frames, &s);
  ASSERT_TRUE(enc);
  rig.core.recordingFlag = 1;
  rig.core.encoder = enc.ptr;
  rig.core.encoderBlockFrames = 4096;
  rig.core.barsToRecord = 1;
  ASSERT_EQ(rig.Play(), ZV_OK);
  for (int i = 0; i < 6; ++i) {
    rig.RenderTo((i + 1) * Q / 2);
    ASSERT_EQ(rig.core.FlushRecordQueue(enc.ptr), ZV_OK);  // the tick's part
  }
  EXPECT_TRUE(rig.core.Server()->HasSounded());
  EXPECT_EQ(rig.core.recordRemainingBytes, 0);
  ASSERT_EQ(rig.Command(TONMESH_CMD_STOP_RECORDING), ZV_OK);
  ASSERT_EQ(rig.core.FlushRecordQueue(enc.ptr), ZV_OK);
  EXPECT_EQ(rig.core.recordDropped, 0);
  EXPECT_EQ(enc.ptr->FramesWritten(), Q) << "one bar";
  enc.ptr->Finish();
  std::vector<int16_t> pcm(static_cast<size_t>(2 * Q));
  out->Seek(0, 0);
  ASSERT_EQ(out->Read(pcm.data(), pcm.size() * 2), static_cast<int64_t>(pcm.size() * 2));
  // Block 86 is the first that sounds; the cell starts at its frame 136.
  EXPECT_EQ(pcm[2 * 135], 0);
  EXPECT_EQ(pcm[2 * 136], kA);
  EXPECT_EQ(pcm[2 * (Q - 1)], kA);
  rig.core.encoder = nullptr;
  enc.ptr->Release();
}

// Steady-state rendering: twelve tracks switching cells on their bars, an
// audio stream, track chains; nothing allocates on the audio thread.
TEST(TonmeshSvr, RenderAllocatesNothing) {
  const std::vector<uint8_t> bankBytes = SineBankBytes();
  ZvRef<QelMomDls> bank = LoadBank(bankBytes);
  ASSERT_TRUE(bank);
  for (bool recording : {false, true}) {
    SCOPED_TRACE(recording ? "recording" : "not recording");
    MixerRig rig;
    AddContent(rig);
    rig.AddFile("short.wav", ConstantWav(Q / 3, 700));
    for (int32_t t = 0; t < 9; ++t) {
      ASSERT_EQ(rig.Put(t, 0, "a.wav"), ZV_OK);
      ASSERT_EQ(rig.Put(t, 1, t % 2 ? "mono.wav" : "b.wav"), ZV_OK);
    }
    // Songs that end and ring out with the reverb on: one over the cell
    // that follows, one restarting on the bar under its own tail.
    rig.ctx.synthFlags = 24;
    rig.core.bank = bank.get();
    rig.AddFile("lone.mid", LoneNoteSong(250, 500));
    rig.AddFile("late.mid", LoneNoteSong(1750, 1875));
    ASSERT_EQ(rig.Put(9, 0, "lone.mid"), ZV_OK);
    ASSERT_EQ(rig.Put(9, 1, "mono.wav"), ZV_OK);
    ASSERT_EQ(rig.Put(10, 0, "late.mid"), ZV_OK);
    ASSERT_EQ(rig.PutStream(11, 0, "short.wav"), ZV_OK);
    // A MIDI cell whose song lasts beyond the window: it plays steadily.
    rig.AddFile("song.mid", TestSong(120, 250));
    ASSERT_EQ(rig.Put(11, 1, "song.mid"), ZV_OK);
    rig.core.trackFlags[11] = 0;
    ASSERT_EQ(rig.core.CreateServer(), 0);
    for (int32_t t = 0; t < 12; ++t) {
      ZvPtrResult<QelFxP> amp = QelFxP_CreateFromText("amplifier 1024=.5", -1, nullptr);
      ASSERT_TRUE(amp);
      ASSERT_EQ(rig.core.SetChain(t + 1, amp.ptr), ZV_OK);
      amp.ptr->Release();
    }
    ZvRef<ZvStream_ReadWrite_Memory> out =
        ZvRef<ZvStream_ReadWrite_Memory>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
    QelEncodeSettings s{};
    s.size = sizeof s;
    s.stream = out.get();
    s.type = "raw";
    s.input = {32, 44100, 2, 0};
    s.output = {16, 44100, 2, 0};
    int32_t frames = 4096;
    ZvPtrResult<QelEncode> enc = QelEncode_Create(&frames, &s);
    ASSERT_TRUE(enc);
    ZvRef<QelEncode> encoder = ZvRef<QelEncode>::Adopt(enc.ptr);
    rig.core.recordingFlag = recording ? 1 : 0;
    rig.core.encoder = encoder.get();
    rig.core.barsToRecord = 2;
    rig.core.trackPan[3] = 20;
    ASSERT_EQ(rig.Play(), ZV_OK);
    rig.Pump(8);
    const int64_t before = ZvTestAllocationCount();
    rig.Pump(300);  // seven seconds: cells switch, the stream restarts on its bars
    EXPECT_EQ(ZvTestAllocationCount() - before, 0);
    EXPECT_EQ(rig.core.QueuedRecordNodes() > 0, recording);
    rig.core.encoder = nullptr;
    rig.core.recordingFlag = 0;
  }
}

}  // namespace

namespace {

// Streams are made again for the output's block when a server is made, and
// a new server plays the cells loaded for the old one.
TEST(TonmeshSvr, NewServerAtAnotherRatePlaysTheLoadedCells) {
  MixerRig rig;
  rig.core.SetMixFormat(22050, 2);
  rig.AddFile("s.wav", ConstantWav(22050 * 3, kS, 2, 22050));
  rig.AddFile("a.wav", ConstantWav(22050 * 4, kA, 2, 22050));
  ASSERT_EQ(rig.PutStream(0, 0, "s.wav"), ZV_OK);
  ASSERT_EQ(rig.Put(1, 0, "a.wav"), ZV_OK);
  ASSERT_EQ(rig.core.CreateServer(), 0);
  ASSERT_EQ(rig.core.CreateServer(), 0);  // the old server releases the cells' sources
  EXPECT_EQ(rig.core.Server()->Format().framesPerBlock, 512);
  EXPECT_EQ(rig.core.quantum, 44100);
  ASSERT_EQ(rig.Play(), ZV_OK);
  rig.RenderTo(8 * F);
  EXPECT_NEAR(rig.Left(4 * F), kS + kA, 2);
}

}  // namespace

namespace {

// A MIDI cell queued behind: its song is let go at the end of the next
// block, where its notes go into their release without a seam; the release
// dies away before the bar, where the queued cell starts.
TEST(TonmeshSvr, MidiCellIsReleasedAtTheEndOfTheNextBlock) {
  const std::vector<uint8_t> bankBytes = SineBankBytes();
  ZvRef<QelMomDls> bank = LoadBank(bankBytes);
  ASSERT_TRUE(bank);
  std::vector<int16_t> plain;
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "plain");
    MixerRig rig;
    rig.core.bank = bank.get();
    AddContent(rig);
    rig.AddFile("song.mid", TestSong(16, 250));
    ASSERT_EQ(rig.Put(0, 0, "song.mid"), ZV_OK);
    ASSERT_EQ(rig.Put(0, 1, "b.wav"), ZV_OK);
    if (cut) rig.CommandAt(41 * F, TONMESH_CMD_QUEUE_CELL, 0, 1);
    ASSERT_EQ(rig.Play(), ZV_OK);
    rig.RenderTo(Q + F);
    if (!cut) {
      for (int64_t f = 0; f < 43 * F; ++f) plain.push_back(rig.Left(f));
      continue;
    }
    for (int64_t f = 0; f < 42 * F; ++f) ASSERT_EQ(rig.Left(f), plain[f]) << f;
    const auto left = [&](int64_t f) { return int32_t{rig.Left(f)}; };
    EXPECT_LE(LargestStep(left, 42 * F - 100, 42 * F + 100),
              LargestStep(left, 42 * F - 1000, 42 * F - 100));
    EXPECT_GT(RmsOf(rig, 42 * F, 42 * F + 441), 0.5 * RmsOf(rig, 42 * F - 441, 42 * F))
        << "released, not cut";
    for (int64_t f = Q - 4 * F; f < Q; ++f) ASSERT_EQ(rig.Left(f), 0) << f;
    EXPECT_EQ(rig.Left(Q), kB);
  }
}

TEST(TonmeshSvr, MidiCellThatEndsMidBarRestartsOnTheBar) {
  const std::vector<uint8_t> bankBytes = SineBankBytes();
  ZvRef<QelMomDls> bank = LoadBank(bankBytes);
  MixerRig rig;
  rig.core.bank = bank.get();
  rig.AddFile("song.mid", TestSong(2, 250));
  ASSERT_EQ(rig.Put(0, 0, "song.mid"), ZV_OK);
  ASSERT_EQ(rig.Play(), ZV_OK);
  rig.RenderTo(Q + 10 * F);
  auto loud = [&](int64_t from, int64_t to) {
    int32_t peak = 0;
    for (int64_t f = from; f < to; ++f) peak = std::max(peak, std::abs(int32_t{rig.Left(f)}));
    return peak;
  };
  EXPECT_GT(loud(0, 20 * F), 1000);
  EXPECT_EQ(loud(Q / 2, Q), 0) << "ended: silent up to the bar";
  EXPECT_GT(loud(Q, Q + 10 * F), 1000) << "and again from the bar";
  EXPECT_GT(loud(Q, Q + 100), 0) << "from its first frame";
}

}  // namespace

namespace {

// Buffers of an earlier, smaller recording still waiting for the tick do not
// block a new recording's larger buffers when they come back.
TEST(TonmeshSvr, RecordPoolServesLargerBuffersAfterSmallerOnes) {
  MixerRig rig;
  QelAppTonmeshCore& core = rig.core;
  ZvMutexLock lock(core.appLock);
  ASSERT_EQ(core.PrepareRecordPool(100, 2), ZV_OK);
  TonmeshRecordNode* a = core.TakeRecordNode(100);
  TonmeshRecordNode* b = core.TakeRecordNode(100);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(core.TakeRecordNode(100), nullptr) << "the pool is empty";
  core.QueueRecordNode(a);
  core.QueueRecordNode(b);
  ASSERT_EQ(core.PrepareRecordPool(200, 2), ZV_OK);
  EXPECT_EQ(core.QueuedRecordNodes(), 2);
  ASSERT_EQ(core.FlushRecordQueue(nullptr), ZV_OK);  // the small ones come back
  for (int i = 0; i < 2; ++i) {
    TonmeshRecordNode* n = core.TakeRecordNode(200);
    ASSERT_NE(n, nullptr);
    EXPECT_GE(n->capacity, 200);
  }
  EXPECT_EQ(core.TakeRecordNode(200), nullptr);
}

}  // namespace

namespace {

TEST(TonmeshSvr, GeneratorChainsAreThoseWithAnEnvelopeOrAToneGenerator) {
  struct Case {
    const char* text;
    int32_t generator;
  };
  const Case cases[] = {
      {"<fxm><unit t=\"amplifier\" p=\"1024=.5\"/></fxm>", 0},
      {"<fxm><unit t=\"c/envelope\" r=\"c\"/><unit t=\"amplifier\" c=\"1#1025,1\"/></fxm>", 1},
      {"<fxm><unit t=\"delay\"/><unit t=\"corvastrelle/synvale/p/tg/class\"/></fxm>", 1},
      {"amplifier 1024=.5", 0},
  };
  MixerRig rig;
  ASSERT_EQ(rig.core.CreateServer(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZvPtrResult<QelFxP> chain = QelFxP_CreateFromText(c.text, -1, nullptr);
    ASSERT_TRUE(chain);
    ASSERT_EQ(rig.core.SetChain(3, chain.ptr), ZV_OK);
    chain.ptr->Release();
    EXPECT_EQ(rig.core.chainGenerator[3], c.generator);
  }
}

}  // namespace

namespace {

// A lone note sent fully to the reverb, its song ending at 0.5 s, alone in
// its track: after the end its released note and its reverb ring on to the
// bar, where the song starts again. With the reverb on the room is heard
// over the second after the end; off, the note's release alone, which dies
// within a tenth of a second.
TEST(TonmeshSvr, AMidiCellsTailRingsOutAfterItsSongEnds) {
  const std::vector<uint8_t> bankBytes = SineBankBytes();
  ZvRef<QelMomDls> bank = LoadBank(bankBytes);
  ASSERT_TRUE(bank);
  struct Row {
    const char* name;
    int32_t flags;
    double floor, ceiling;  // the RMS from 0.6 s to 1.9 s
  };
  const Row rows[] = {{"reverb and chorus on", 24, 10.0, 1000.0}, {"reverb off", 0, 0.0, 0.05}};
  const int32_t end = 22050;  // 0.5 s
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MixerRig rig;
    rig.ctx.synthFlags = row.flags;
    rig.core.bank = bank.get();
    rig.AddFile("lone.mid", LoneNoteSong(250, 500));
    ASSERT_EQ(rig.Put(0, 0, "lone.mid"), ZV_OK);
    ASSERT_EQ(rig.Play(), ZV_OK);
    rig.RenderTo(2 * Q + 4 * F);
    const double tail = RmsOf(rig, end + 4410, Q - 4410);
    EXPECT_GE(tail, row.floor);
    EXPECT_LE(tail, row.ceiling);
    // The release goes on through the end without a seam or a fade.
    const auto left = [&](int64_t f) { return int32_t{rig.Left(f)}; };
    EXPECT_LE(LargestStep(left, end - 400, end + 400), LargestStep(left, end - 2000, end - 400));
    EXPECT_GT(RmsOf(rig, end, end + 1000), 0.5 * RmsOf(rig, end - 1000, end));
    // The song starts again on the bar from its first frame, once.
    EXPECT_GT(RmsOf(rig, Q, Q + 4410), 1000);
    for (int64_t f = Q + 2 * F; f < 2 * Q; ++f) ASSERT_EQ(rig.Left(f), rig.Left(f - Q)) << f;
  }
}

// A song that ends just before the bar restarts there while its tail is
// still loud: the tail fades out over at least 512 frames under the new
// start, which plays exactly as the first did. A cut would jump by the
// tail's value at the bar.
TEST(TonmeshSvr, ALoopRestartFadesTheTailWithoutAClick) {
  const std::vector<uint8_t> bankBytes = SineBankBytes();
  ZvRef<QelMomDls> bank = LoadBank(bankBytes);
  ASSERT_TRUE(bank);
  MixerRig rig;
  rig.ctx.synthFlags = 24;
  rig.core.bank = bank.get();
  rig.AddFile("late.mid", LoneNoteSong(1750, 1875));
  ASSERT_EQ(rig.Put(0, 0, "late.mid"), ZV_OK);
  ASSERT_EQ(rig.Play(), ZV_OK);
  rig.RenderTo(2 * Q + 4 * F);
  // The tail alone: the first play's output before the bar, the second's
  // less the first's from there on.
  const auto tail = [&](int64_t f) {
    return f < Q ? int32_t{rig.Left(f)} : int32_t{rig.Left(f)} - rig.Left(f - Q);
  };
  const int32_t before = LargestStep(tail, Q - 500, Q);
  EXPECT_GT(std::abs(tail(Q - 1)), 100) << "the tail rings up to the bar";
  EXPECT_LE(std::abs(tail(Q) - tail(Q - 1)), before + 2) << "no jump at the bar";
  EXPECT_LE(LargestStep(tail, Q, Q + 2 * F), before + 2);
  EXPECT_GT(RmsOf(rig, Q + 100, Q + 400), 0);
  int64_t lastDifference = -1;
  for (int64_t f = Q; f < 2 * Q; ++f)
    if (tail(f) != 0) lastDifference = f - Q;
  EXPECT_GE(lastDifference, 400) << "the fade lasts";
  EXPECT_LT(lastDifference, 2 * F) << "and then the second play is the first";
}

}  // namespace
