// A note ten minutes into a piece starts at its written time, whatever the
// division and tempo: the parse's event times and the player's rendered
// onset, for quarter-note divisions at several tempos, a tempo change part
// way, SMPTE divisions and a forced tempo.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound/midifile.h"
#include "sound/midifile_player.h"
#include "sound/qel_mom.h"
#include "tests/sound/smf_fixture.h"
#include "tests/sound/synth_test.h"

namespace {

using smf::Bytes;

constexpr int32_t kRate = 22050;
constexpr int32_t kBlockFrames = 1024;

Bytes Tempo(uint32_t us) {
  return {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)};
}

// The tempo of bpm beats per minute as a file writes it: whole microseconds.
uint32_t TempoOf(int32_t bpm) { return static_cast<uint32_t>(std::lround(60000000.0 / bpm)); }

struct Case {
  std::string name;
  int16_t division;
  // (tick, microseconds per quarter) of the tempo track, in tick order.
  std::vector<std::pair<uint32_t, uint32_t>> tempos;
  uint32_t lastTick;    // the second note; the first is at tick 0
  double writtenMs;     // the second note's written time
  int32_t forcedBpm = 0;
};

// 600 s of bpm at ppq: 10 x bpm beats.
Case Quarter(int32_t ppq, int32_t bpm) {
  const uint32_t tempo = TempoOf(bpm);
  const uint32_t ticks = static_cast<uint32_t>(10 * bpm * ppq);
  return {std::to_string(ppq) + " ppq at " + std::to_string(bpm) + " bpm", static_cast<int16_t>(ppq),
          {{0, tempo}}, ticks, 10.0 * bpm * tempo / 1000.0};
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (int32_t ppq : {96, 480, 960})
    for (int32_t bpm : {97, 120, 150}) cases.push_back(Quarter(ppq, bpm));
  // 120 bpm for 600 beats (300 s), then 97 bpm for 485 beats.
  const uint32_t slow = TempoOf(97);
  cases.push_back({"480 ppq, 120 then 97 bpm", 480, {{0, 500000}, {600 * 480, slow}},
                   (600 + 485) * 480, 300000.0 + 485.0 * slow / 1000.0});
  // SMPTE: 30 frames of 80 ticks, and 29.97 (drop-frame) of 100 ticks, a
  // second; a tempo event changes nothing.
  cases.push_back({"SMPTE 30 fps x 80", static_cast<int16_t>(0xE2 << 8 | 80), {{0, 250000}},
                   600 * 2400, 600000.0});
  cases.push_back({"SMPTE 29.97 fps x 100", static_cast<int16_t>(0xE3 << 8 | 100),
                   {{0, 250000}}, 600 * 2997, 600000.0});
  // The mixer's tempo forced on a 120 bpm file: 970 beats at 97 bpm.
  Case forced = Quarter(480, 120);
  forced.name = "480 ppq at 120 bpm forced to 97";
  forced.lastTick = 970 * 480;
  forced.writtenMs = 970 * 60000.0 / 97;
  forced.forcedBpm = 97;
  cases.push_back(forced);
  return cases;
}

// A format 1 file: the tempo track, and a track with a short note at tick
// 0 and one at lastTick.
Bytes FileOf(const Case& c) {
  std::vector<std::pair<uint32_t, Bytes>> tempoEvents;
  uint32_t at = 0;
  for (const auto& [tick, us] : c.tempos) {
    tempoEvents.push_back({tick - at, Tempo(us)});
    at = tick;
  }
  const uint32_t length = 24;
  const Bytes on = {0x90, 72, 100}, off = {0x80, 72, 0};
  return smf::File(1, c.division,
                   {smf::Track(tempoEvents),
                    smf::Track({{0, {0xC0, 0}}, {0, on}, {length, off},
                                {c.lastTick - length, on}, {length, off}})});
}

QelMomMidifileOptions OptionsOf(const Case& c) {
  QelMomMidifileOptions o;
  o.tempo = c.forcedBpm;
  return o;
}

TEST(MidifileTempo, TheNoteTenMinutesOnIsQueuedAtItsWrittenTime) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = FileOf(c);
    const QelMomMidifileOptions options = OptionsOf(c);
    ZvRef<QelMomR> renderer = ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, nullptr));
    ASSERT_TRUE(renderer);
    ZvRef<QelMomMidifile> midi = ZvRef<QelMomMidifile>::Adopt(QelMomMidifile::CreateFromData(
        renderer.get(), file.data(), static_cast<int32_t>(file.size()), &options));
    ASSERT_TRUE(midi);
    ASSERT_EQ(midi->Reparse(0, 0), ZV_OK);
    std::vector<int64_t> onsets;
    for (const smf::Queued& q : smf::Drain(renderer.get()))
      if (q.bytes.size() == 4 && (q.bytes[0] & 0xF0) == 0x90) onsets.push_back(q.time);
    midi.reset();
    ASSERT_EQ(onsets.size(), 2u);
    EXPECT_EQ(onsets[0], 0);
    // Rounded to the millisecond once; a forced tempo's whole microseconds
    // per quarter add at most 1 ppm.
    EXPECT_LE(std::fabs(static_cast<double>(onsets[1]) - c.writtenMs), 1.0)
        << "queued at " << onsets[1] << " ms, written at " << c.writtenMs << " ms";
  }
}

// The first frame of the left channel that is not silent, from `from`; -1.
int64_t FirstSound(const std::vector<int32_t>& stereo, int64_t from) {
  for (int64_t i = from; i < static_cast<int64_t>(stereo.size() / 2); ++i)
    if (std::abs(stereo[static_cast<size_t>(2 * i)]) > 0) return i;
  return -1;
}

TEST(MidifileTempo, ThePlayerSoundsTheNoteTenMinutesOnAtItsWrittenFrame) {
  synthtest::Root root;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = FileOf(c);
    const QelMomMidifileOptions options = OptionsOf(c);
    QelMomConfig config;
    config.mode = 1;
    config.sampleRate = kRate;
    config.channels = 2;
    config.output.framesPerBlock = kBlockFrames;
    config.zvContext = root.Context();
    ZvRef<QelMomMidifilePlayer> player = ZvRef<QelMomMidifilePlayer>::Adopt(
        QelMomMidifilePlayer::Create(&config, file.data(), static_cast<int32_t>(file.size()), &options));
    ASSERT_TRUE(player);
    // Played from 300 ms before the note: the time before it is the
    // player's, the note's place the parse's.
    const int32_t from = static_cast<int32_t>(c.writtenMs) - 300;
    ASSERT_EQ(player->Seek(from), from);
    ASSERT_EQ(player->PlayOnce(), ZV_OK);
    QelMom* renderer = player->GetRenderer();
    std::vector<int32_t> out(static_cast<size_t>(kBlockFrames) * 2 * 16);
    for (int32_t b = 0; b < 16; ++b)
      renderer->RenderBlock(out.data() + static_cast<size_t>(b) * kBlockFrames * 2, nullptr);
    const int64_t onset = FirstSound(out, 0);
    ASSERT_GE(onset, 0) << "the note never sounded";
    const double written = (c.writtenMs - from) * kRate / 1000.0;
    // Within one render block (the synthesiser's 10 ms) of the written frame.
    EXPECT_LE(std::fabs(static_cast<double>(onset) - written), kRate / 100.0)
        << "sounds at frame " << onset << ", written at " << written;
    player.reset();
  }
}

// Notes at 97 bpm, a beat and a sixteenth apart, fall at every place in the
// synthesiser's 10 ms render blocks: each starts at its own frame, not at
// the start of the block it falls in.
TEST(MidifileTempo, NotesStartAtTheirOwnFrameWithinTheRenderBlock) {
  constexpr int32_t kPpq = 480, kStep = 480 + 120, kNotes = 12;
  const uint32_t tempo = TempoOf(97);
  std::vector<std::pair<uint32_t, Bytes>> events = {{0, {0xC0, 0}}};
  for (int32_t i = 0; i < kNotes; ++i) {
    events.push_back({i == 0 ? 0u : static_cast<uint32_t>(kStep - 24), {0x90, 72, 100}});
    events.push_back({24, {0x80, 72, 0}});
  }
  const Bytes file = smf::File(1, kPpq, {smf::Track({{0, Tempo(tempo)}}), smf::Track(events)});
  synthtest::Root root;
  QelMomConfig config;
  config.mode = 1;
  config.sampleRate = kRate;
  config.channels = 2;
  config.output.framesPerBlock = kBlockFrames;
  config.zvContext = root.Context();
  ZvRef<QelMomMidifilePlayer> player = ZvRef<QelMomMidifilePlayer>::Adopt(QelMomMidifilePlayer::Create(
      &config, file.data(), static_cast<int32_t>(file.size()), nullptr));
  ASSERT_TRUE(player);
  ASSERT_EQ(player->PlayOnce(), ZV_OK);
  const double stepFrames = static_cast<double>(kStep) * tempo / kPpq * kRate / 1e6;
  const int32_t blocks = static_cast<int32_t>(stepFrames * kNotes / kBlockFrames) + 2;
  std::vector<int32_t> out(static_cast<size_t>(kBlockFrames) * 2 * static_cast<size_t>(blocks));
  for (int32_t b = 0; b < blocks; ++b)
    player->GetRenderer()->RenderBlock(out.data() + static_cast<size_t>(b) * kBlockFrames * 2, nullptr);
  // Each note is alone, its sound dying away before the next: the first
  // frame that sounds after the one before has been silent for a while.
  std::vector<int64_t> onsets;
  int64_t lastSound = -kRate;
  for (int64_t i = 0; i < static_cast<int64_t>(out.size() / 2); ++i) {
    if (std::abs(out[static_cast<size_t>(2 * i)]) <= (1 << 16)) continue;
    if (i - lastSound > kRate / 10) onsets.push_back(i);
    lastSound = i;
  }
  ASSERT_EQ(onsets.size(), static_cast<size_t>(kNotes));
  for (int32_t k = 1; k < kNotes; ++k) {
    const double written = onsets[0] + k * stepFrames;
    // 32 frames here are the 64 of the 44,100 Hz output.
    EXPECT_LE(std::fabs(static_cast<double>(onsets[static_cast<size_t>(k)]) - written), 32.0)
        << "note " << k << " sounds at frame " << onsets[static_cast<size_t>(k)] << ", written at "
        << written;
  }
  player.reset();
}

}  // namespace
