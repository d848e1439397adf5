#include "mixer/tonmesh_svr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/zv_fixed.h"
#include "mixer/tonmesh_core.h"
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
