#include "mixer/tonmesh_core.h"

#include <gtest/gtest.h>

#include "tests/mixer/midi_fixture_helper.h"
#include "tests/mixer/mixer_rig_helper.h"

namespace {

TEST(ZvBarLengthSamples, DefaultsAndRounding) {
  struct Row {
    int32_t rate, tempo, beats, unit;
    int32_t want;
  };
  const Row rows[] = {
      {44100, 120, 4, 4, 88200}, {0, 120, 4, 4, 44100},   {44100, 0, 4, 4, 176400},
      {44100, 120, 0, 4, 88200}, {44100, 120, 3, 4, 66150}, {44100, 120, 6, 8, 66150},
      {44100, 120, 4, 3, 88200}, {44100, 120, 4, 2, 176400}, {44100, 120, 4, 16, 22050},
      {44100, 97, 4, 4, 109113},  // 109113.4 rounds down
      {22050, 130, 4, 4, 40708},   // 40707.7 rounds up
      {22050, 131, 4, 4, 40397},   // 40396.9
      {0, 131, 4, 4, 40397},       // rate 0 is 22050
      {22050, 131, 4, 3, 40397},   // unit 3 counts as 4
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rate << " " << r.tempo << " " << r.beats << "/" << r.unit);
    TonmeshTempo t;
    t.tempo = r.tempo;
    t.beats = r.beats;
    t.unit = r.unit;
    EXPECT_EQ(ZvBarLengthSamples(r.rate, &t), r.want);
  }
}

TEST(ParseNoteName, LettersAccidentalsAndDefaults) {
  struct Row {
    const char* name;
    int32_t note;
  };
  const Row rows[] = {{"A", 57}, {"B", 59}, {"C", 60}, {"D", 62}, {"E", 64}, {"F", 65},
                      {"G", 67}, {"g", 67}, {"C#", 61}, {"Db", 61}, {"Bb", 58}, {"H", 60},
                      {"", 60},  {nullptr, 60}, {"Cb", 59}, {"x#", 61}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name ? r.name : "(null)");
    EXPECT_EQ(ParseNoteName(r.name), r.note);
  }
}

TEST(ZvNoteNameTransposed, SharpUpFlatDown) {
  const char* sharp[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const char* flat[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
  for (int32_t n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    EXPECT_STREQ(ZvNoteNameTransposed(n, 0), sharp[n]);
    EXPECT_STREQ(ZvNoteNameTransposed(0, n), sharp[n]);
    EXPECT_STREQ(ZvNoteNameTransposed(n + 1, -1), flat[n]);
    EXPECT_STREQ(ZvNoteNameTransposed(n + 120, -120), flat[n]);
  }
  EXPECT_STREQ(ZvNoteNameTransposed(2, 12), "D");
  EXPECT_STREQ(ZvNoteNameTransposed(-200, -7), "A");  // -207 is 9 below a multiple of 12
  EXPECT_STREQ(ZvNoteNameTransposed(INT32_MAX, INT32_MAX), ZvNoteNameTransposed(7, 7));
}

TEST(QelAppTonmeshCore, GridLookup) {
  MixerRig rig;
  QelAppTonmeshCore& core = rig.core;
  EXPECT_EQ(core.TrackCount(), 12);
  EXPECT_EQ(core.CellsInTrack(), 4);
  TonmeshGridCell* c = core.GetCell(2, 5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind, TONMESH_CELL_FILE);
  EXPECT_EQ(c->content.type, 1) << "empty cells play nothing";
  EXPECT_NE(core.GetCell(-1, -1), nullptr);
  EXPECT_NE(core.GetCell(-1, -1), core.GetCell(0, 0)) << "(-1, -1) is the selection";
  EXPECT_EQ(core.GetCell(-3, 5), core.GetCell(1, 5));
  EXPECT_EQ(core.GetCell(2, -4), core.GetCell(2, 0));
  EXPECT_EQ(core.GetCell(4, 0), nullptr);
  EXPECT_EQ(core.GetCell(0, 12), nullptr);
}

TEST(QelAppTonmeshCore, FitLoopLengthKeepsNearlyWholeBars) {
  struct Row {
    int32_t frames, pitch;
    int32_t want;
  };
  const int32_t bar = 88200;
  const Row rows[] = {
      {2 * bar, 0x1000000, 2 * bar},
      {2 * bar * 15 / 16, 0x1000000, 2 * bar * 15 / 16},
      {2 * bar * 15 / 16 - 1, 0x1000000, 2 * bar},
      {2 * bar + 1, 0x1000000, 2 * bar},
      {bar * 3 / 2, 0x1000000, 2 * bar},
      {bar / 3, 0x1000000, bar},  // never less than a bar
      {2 * bar, 0x1100000, 2 * bar},
  };
  MixerRig rig;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.frames);
    EXPECT_EQ(QelAppTonmeshCore::FitLoopLength(&rig.core, r.frames, r.pitch), r.want);
  }
}

TEST(QelAppTonmeshCore, CellContentByKind) {
  const std::vector<uint8_t> bankBytes = SineBankBytes();
  ZvRef<QelMomDls> bank = LoadBank(bankBytes);
  MixerRig rig;
  rig.core.bank = bank.get();
  rig.AddFile("a.wav", ConstantWav(88200, 5));
  rig.AddFile("s.wav", ConstantWav(88200, 5));
  rig.AddFile("song.mid", TestSong(2, 500));
  rig.AddFile("bad.wav", std::vector<uint8_t>(64, 1));
  QelAppTonmeshCore& core = rig.core;

  ASSERT_EQ(rig.Put(0, 0, "a.wav"), ZV_OK);
  const TonmeshGridCellContent& pcm = core.GetCell(0, 0)->content;
  EXPECT_EQ(pcm.type, 0);
  ASSERT_NE(pcm.cacheEntry, nullptr);
  EXPECT_EQ(pcm.pcmBytes, 88200 * 4);
  EXPECT_FALSE(pcm.stream || pcm.second);

  ASSERT_EQ(rig.PutStream(0, 1, "s.wav"), ZV_OK);
  EXPECT_TRUE(core.GetCell(1, 0)->content.second) << "undecoded audio plays as a stream";
  EXPECT_EQ(core.GetCell(1, 0)->content.pcm, nullptr);

  ASSERT_EQ(rig.Put(0, 2, "song.mid"), ZV_OK);
  EXPECT_TRUE(core.GetCell(2, 0)->content.stream) << "MIDI plays through its own stream";

  EXPECT_NE(rig.Put(0, 3, "bad.wav"), ZV_OK);
  EXPECT_EQ(core.GetCell(3, 0)->content.type, 1);
  EXPECT_EQ(core.GetCell(3, 0)->content.text, "bad.wav") << "the cell keeps its name";
  ASSERT_EQ(rig.screen.messages.size(), 1u);
  EXPECT_EQ(rig.screen.messages[0], "Problem loading file: bad.wav");

  // The same file in two cells is one cache entry with two uses.
  ASSERT_EQ(rig.Put(1, 0, "a.wav"), ZV_OK);
  EXPECT_EQ(core.GetCell(0, 1)->content.cacheEntry, pcm.cacheEntry);
  EXPECT_EQ(pcm.cacheEntry->useCount, 2);
  ASSERT_EQ(core.ClearCell(0, 1), ZV_OK);
  EXPECT_EQ(pcm.cacheEntry->useCount, 1);
  ASSERT_EQ(rig.Put(0, 0, "a.wav"), ZV_OK) << "a reload keeps one use";
  EXPECT_EQ(core.GetCell(0, 0)->content.cacheEntry->useCount, 1);
  ASSERT_EQ(core.ClearCell(0, 0), ZV_OK);
  EXPECT_EQ(core.Cache()->FindByName("a.wav"), nullptr);
}

// A stream made when its cell loads, before any server played it, is what
// the server made next attaches (a stream made again while the first is
// still held would have another address); one a server has played is made
// again.
TEST(QelAppTonmeshCore, ACellsStreamsAreMadeOncePerLoad) {
  const std::vector<uint8_t> bankBytes = SineBankBytes();
  ZvRef<QelMomDls> bank = LoadBank(bankBytes);
  MixerRig rig;
  rig.core.bank = bank.get();
  rig.AddFile("song.mid", TestSong(2, 500));
  rig.AddFile("s.wav", ConstantWav(88200, 5));
  QelAppTonmeshCore& core = rig.core;
  ASSERT_EQ(rig.Put(0, 0, "song.mid"), ZV_OK);
  ASSERT_EQ(rig.PutStream(1, 0, "s.wav"), ZV_OK);
  const TonmeshGridCellContent& midi = core.GetCell(0, 0)->content;
  const TonmeshGridCellContent& audio = core.GetCell(0, 1)->content;
  const QelAppLibMidistream* midiStream = midi.stream.get();
  const QelAppLibGenericstream* audioStream = audio.second.get();
  ASSERT_NE(midiStream, nullptr);
  ASSERT_NE(audioStream, nullptr);

  ASSERT_EQ(core.CreateServer(), 0);
  EXPECT_EQ(midi.stream.get(), midiStream);
  EXPECT_EQ(audio.second.get(), audioStream);
  rig.Command(TONMESH_CMD_PLAY);
  rig.RenderTo(8 * MixerRig::kBlock);

  // This server played them; the next one starts from streams made again.
  EXPECT_FALSE(midi.streamUnplayed || audio.streamUnplayed);
  ASSERT_EQ(core.CreateServer(), 0);
  EXPECT_NE(midi.stream.get(), nullptr);
  EXPECT_NE(audio.second.get(), nullptr);
}

}  // namespace
