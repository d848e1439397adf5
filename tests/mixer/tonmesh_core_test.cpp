#include "mixer/tonmesh_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/foundation/zv_temp_folder.h"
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
  EXPECT_EQ(rig.screen.messages[0],
            "Problem loading file: bad.wav: is not audio the program can play");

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

// A cell's file that is not loaded is named in its box with why, in the
// words of its one line on stderr, whatever refused it: the file system
// (missing, not a file, not to be read, empty, too large to read), the
// cache's bound on a cell's audio (judged by the length the file states:
// the file is sparse) or the decoder and the players.
TEST(QelAppTonmeshCore, AFileNotLoadedIsToldWithItsReasonInItsBoxAndItsLine) {
  ZvTempFolder root(true);
  root.Write("cells/noise.wav", "this is not audio at all, not even close to it");
  root.Write("cells/noise.mid", "MThx but no MIDI file follows this at all");
  root.Write("cells/empty.mid", "");
  {
    // 80,000,000 stereo frames at 48 kHz stated: 33 minutes.
    std::string h = "RIFF";
    auto le = [&h](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
    };
    const uint32_t bytes = 320000000u;
    le(bytes + 36, 4);
    h += "WAVEfmt ";
    le(16, 4), le(1, 2), le(2, 2), le(48000, 4), le(48000 * 4, 4), le(4, 2), le(16, 2);
    h += "data";
    le(bytes, 4);
    root.Write("cells/long.wav", h);
    ASSERT_EQ(::truncate((root / "cells/long.wav").c_str(), static_cast<off_t>(h.size() + bytes)), 0);
    root.Write("cells/huge.mid", "MThd");
    ASSERT_EQ(::truncate((root / "cells/huge.mid").c_str(), off_t{300} << 20), 0);
  }
  std::filesystem::create_directories(root / "cells/folder.wav");
  ASSERT_EQ(::mkfifo((root / "cells/fifo.mid").c_str(), 0644), 0);
  root.Write("cells/locked.wav", "RIFF");
  ::chmod((root / "cells/locked.wav").c_str(), 0);
  struct Case {
    const char* file;
    std::string why;
  };
  std::vector<Case> cases = {
      {"cells/gone.wav", "is missing"},
      {"cells/gone.mid", "is missing"},
      {"/etc/hostname", "is missing"},  // outside the storage root: missing, there or not
      {"cells/folder.wav", "is a folder"},
      {"cells/fifo.mid", "is a FIFO"},
      {"cells/empty.mid", "is empty"},
      {"cells/huge.mid", "is larger than 256 MiB"},
      {"cells/noise.wav", "is not audio the program can play"},
      {"cells/noise.mid", "is not a MIDI file, module or piece the program can play"},
      {"cells/long.wav",
       "is too long for a cell: its decoded audio (27 min 47 s) would pass the limit of 256 MiB "
       "(25 min 21 s of stereo at 44100 Hz)"},
  };
  // Only a user the permissions hold back is refused the file.
  if (::geteuid() != 0) cases.push_back({"cells/locked.wav", "cannot be read (Permission denied)"});
  MixerRig rig;
  rig.core.fileLoader = nullptr;  // through the file system below the root
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    rig.screen.messages.clear();
    testing::internal::CaptureStderr();
    EXPECT_NE(rig.Put(0, 0, c.file), ZV_OK);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.screen.messages,
              std::vector<std::string>{"Problem loading file: " + std::string(c.file) + ": " + c.why});
    // One line names the file, with the same words.
    size_t lines = 0;
    for (size_t at = 0; (at = err.find(c.file, at)) != std::string::npos; at += 1) ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_NE(err.find(std::string(c.file) + " " + c.why), std::string::npos) << err;
    EXPECT_EQ(rig.core.GetCell(0, 0)->content.text, c.file) << "the cell keeps its name";
  }
  // A load that works shows no box.
  const std::vector<uint8_t> wav = ConstantWav(88200, 5);
  root.Write("cells/a.wav", std::string(wav.begin(), wav.end()));
  rig.screen.messages.clear();
  EXPECT_EQ(rig.Put(0, 0, "cells/a.wav"), ZV_OK);
  EXPECT_TRUE(rig.screen.messages.empty());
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
