#include "sound/mod_converter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sound/midifile.h"
#include "sound/qel_mom.h"
#include "tests/sound/player_rig.h"
#include "tests/sound/smf_fixture.h"

using namespace playertest;

namespace {

// A module of one 4-channel pattern with one looped square sample
// (16-byte period: 518 Hz at note 60); cells are set by the tests.
ModFile Module() {
  ModFile m;
  m.title = "square song";
  ModSampleData s;
  s.name = "square";
  s.data = SquareSample(256, 16);
  s.loopStart = 0;
  s.loopLength = 256;
  m.samples.push_back(s);
  m.order = {0};
  return m;
}

struct Parsed {
  ZvRef<QelMomR> renderer;
  ZvRef<QelMomMidifile> midifile;
  std::vector<smf::Queued> events;  // short events only, in time order
};

// Opens the module on a plain renderer and takes the events it queues.
Parsed Parse(const Bytes& data) {
  Parsed p;
  p.renderer = ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, nullptr));
  p.midifile = ZvRef<QelMomMidifile>::Adopt(
      QelMomMidifile::CreateFromData(p.renderer.get(), data.data(), int32_t(data.size()), nullptr));
  if (!p.midifile) return p;
  EXPECT_EQ(p.midifile->Reparse(0, 0), ZV_OK);
  p.events = smf::ShortOnly(smf::Drain(p.renderer.get()));
  return p;
}

// The events with this status byte (and first data byte, unless -1).
std::vector<smf::Queued> Select(const std::vector<smf::Queued>& events, uint8_t status,
                                int data1 = -1) {
  std::vector<smf::Queued> out;
  for (const smf::Queued& e : events)
    if (e.bytes[0] == status && (data1 < 0 || e.bytes[1] == data1)) out.push_back(e);
  return out;
}

std::vector<int64_t> Times(const std::vector<smf::Queued>& events) {
  std::vector<int64_t> t;
  for (const smf::Queued& e : events) t.push_back(e.time);
  return t;
}

}  // namespace

TEST(QelMomMod, PeriodsToNotes) {
  struct Case {
    int32_t period;
    int32_t note;
  };
  const Case cases[] = {{428, 60}, {430, 60}, {1712, 36}, {5000, 36}, {56, 95},
                        {1, 95},   {832, 48}, {453, 59},  {440, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    EXPECT_EQ(QelMomMod_PeriodToNote(c.period), c.note);
  }
  EXPECT_EQ(QelMomMod_SampleRate(0), 8287);
  EXPECT_EQ(QelMomMod_SampleRate(-8), 7822);
  EXPECT_EQ(QelMomMod_SampleRate(8), 7822);  // the low four bits: -8
  EXPECT_EQ(QelMomMod_SampleRate(7), 8716);
}

TEST(QelMomMidifileMetaMod, RowTimesFromSpeedEffects) {
  struct Case {
    int32_t param;
    int64_t rowMs;
  };
  const Case cases[] = {{0x06, 120}, {0x03, 60}, {0x00, 0}, {0x7D, 120}, {0x1F, 620}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    ModFile m = Module();
    m.Cell(0, 0, 1) = {0, 0, 0xF, c.param};
    for (int row = 0; row < 3; ++row) m.Cell(0, row, 0) = {1, 428, 0, 0};
    Parsed p = Parse(m.Write());
    ASSERT_TRUE(p.midifile);
    std::vector<int64_t> want = {0, c.rowMs, 2 * c.rowMs};
    std::vector<smf::Queued> on = Select(p.events, 0x90, 60);
    std::vector<smf::Queued> starts;
    for (const smf::Queued& e : on)
      if (e.bytes[2] == 127) starts.push_back(e);
    EXPECT_EQ(Times(starts), want);
    // The last note ends two rows after the song.
    EXPECT_EQ(on.back().bytes[2], 0);
    EXPECT_EQ(on.back().time, 64 * c.rowMs + 2 * c.rowMs);
  }
}

TEST(QelMomMidifileMetaMod, ChannelSetUpNotesAndPrograms) {
  ModFile m = Module();
  m.samples.push_back(m.samples[0]);
  m.Cell(0, 0, 2) = {2, 430, 0, 0};  // note 60 on sample 2
  m.Cell(0, 1, 2) = {0, 214, 0, 0};  // note 72, same sample
  Parsed p = Parse(m.Write());
  ASSERT_TRUE(p.midifile);
  // Per channel at 0: bank select LSB, program c, pan, bend range of 96.
  const std::string setUp2 =
      "0 b2 20 00 00\n0 c2 02 00 00\n0 b2 0a 3f 00\n0 b2 65 00 00\n0 b2 64 00 00\n"
      "0 b2 06 60 00\n0 b2 26 00 00\n";
  std::vector<smf::Queued> ch2;
  for (const smf::Queued& e : p.events)
    if ((e.bytes[0] & 0x0F) == 2) ch2.push_back(e);
  ASSERT_GE(ch2.size(), 7u);
  EXPECT_EQ(smf::Describe(std::vector<smf::Queued>(ch2.begin(), ch2.begin() + 7)), setUp2);
  EXPECT_EQ(Select(p.events, 0xB0, 10)[0].bytes[2], 0);     // channel 0 pan
  EXPECT_EQ(Select(p.events, 0xB3, 10)[0].bytes[2], 95);    // 3 x 127 / 4
  // A new sample changes the program once; a note ends the last one first.
  EXPECT_EQ(Select(p.events, 0xC2).size(), 2u);
  EXPECT_EQ(Select(p.events, 0xC2)[1].bytes[1], 1);
  const std::string notes = smf::Describe(Select(p.events, 0x92));
  EXPECT_EQ(notes, "0 92 3c 7f 00\n120 92 3c 00 00\n120 92 48 7f 00\n7920 92 48 00 00\n");
}

TEST(QelMomMidifileMetaMod, PatternBreakStartsTheNextPatternThere) {
  ModFile m = Module();
  m.patterns = 2;
  m.order = {0, 1};
  m.Cell(0, 0, 0) = {1, 428, 0xD, 0x32};  // break to row 32 of the next pattern
  m.Cell(0, 1, 0) = {1, 404, 0, 0};       // never played
  m.Cell(1, 31, 0) = {1, 381, 0, 0};      // before the start row
  m.Cell(1, 32, 0) = {1, 360, 0, 0};
  Parsed p = Parse(m.Write());
  ASSERT_TRUE(p.midifile);
  std::vector<smf::Queued> starts;
  for (const smf::Queued& e : Select(p.events, 0x90))
    if (e.bytes[2] == 127) starts.push_back(e);
  EXPECT_EQ(smf::Describe(starts), "0 90 3c 7f 00\n120 90 3f 7f 00\n");
  // 1 row of the first pattern, 32 of the second.
  EXPECT_EQ(Select(p.events, 0x90).back().time, 33 * 120 + 2 * 120);
}

TEST(QelMomMidifileMetaMod, VolumeAndPitchEffects) {
  ModFile m = Module();
  m.Cell(0, 0, 0) = {1, 428, 0xC, 20};   // volume 20
  m.Cell(0, 1, 0) = {0, 0, 0xA, 0x40};   // slide up 4 per tick
  m.Cell(0, 2, 0) = {0, 0, 0xE, 0xB3};   // fine slide down 3
  m.Cell(0, 3, 0) = {0, 0, 0x1, 0x10};   // pitch up 16 per tick
  m.Cell(0, 4, 0) = {1, 428, 0x4, 0x35}; // vibrato, and a new note
  m.Cell(0, 5, 0) = {0, 428, 0, 0};      // a note without sample or effect
  Parsed p = Parse(m.Write());
  ASSERT_TRUE(p.midifile);
  EXPECT_EQ(smf::Describe(Select(p.events, 0xB0, 11)),
            "0 b0 0b 28 00\n140 b0 0b 30 00\n160 b0 0b 38 00\n180 b0 0b 40 00\n"
            "200 b0 0b 48 00\n220 b0 0b 50 00\n240 b0 0b 4a 00\n480 b0 0b 7e 00\n");
  EXPECT_EQ(smf::Describe(Select(p.events, 0xE0)),
            "380 e0 10 40 00\n400 e0 20 40 00\n420 e0 30 40 00\n440 e0 40 40 00\n"
            "460 e0 50 40 00\n480 e0 00 40 00\n");
  EXPECT_EQ(smf::Describe(Select(p.events, 0xB0, 1)), "480 b0 01 28 00\n600 b0 01 00 00\n");
}

TEST(QelMomMidifileMetaMod, TitleTextAndRefusedModules) {
  {
    ModFile m = Module();
    Parsed p = Parse(m.Write());
    ASSERT_TRUE(p.midifile);
    QelMomMidifileTextRecord t;
    t.index = QELMOMMIDIFILE_TEXT_TITLE;
    p.midifile->GetIndexedProperty(QELMOMMIDIFILE_PROP_TEXT, reinterpret_cast<intptr_t>(&t));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.bytes), size_t(t.length)), "square song");
    EXPECT_EQ(p.midifile->GetProperty(QELMOMMIDIFILE_PROP_FORMAT), QELMOMMIDIFILE_FORMAT_MOD);
    EXPECT_EQ(p.midifile->GetProperty(QELMOMMIDIFILE_PROP_CONVERTER_DRIVEN), 1);
  }
  {
    ModFile m = Module();
    m.title.clear();
    Parsed p = Parse(m.Write());
    ASSERT_TRUE(p.midifile);
    QelMomMidifileTextRecord t;
    t.index = QELMOMMIDIFILE_TEXT_TITLE;
    p.midifile->GetIndexedProperty(QELMOMMIDIFILE_PROP_TEXT, reinterpret_cast<intptr_t>(&t));
    EXPECT_EQ(t.bytes, nullptr);
  }
  struct Case {
    std::string name;
    Bytes data;
    bool opens;
  };
  ModFile twoPatterns = Module();
  twoPatterns.patterns = 2;
  twoPatterns.order = {0, 1};
  Bytes full = twoPatterns.Write();
  Bytes exact(full.begin(), full.begin() + 1084);
  const Case cases[] = {
      {"whole", full, true},
      {"exactly the header", exact, false},
      {"cut in the second pattern", Bytes(full.begin(), full.begin() + 1084 + 1024 + 100), false},
      {"cut right after the patterns", Bytes(full.begin(), full.begin() + 1084 + 2048), true},
      {"cut in the sample", Bytes(full.begin(), full.end() - 100), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QelMomMidifile_SniffFormat(c.data.data(), int32_t(c.data.size())),
              QELMOMMIDIFILE_FORMAT_MOD);
    Parsed p = Parse(c.data);
    EXPECT_EQ(bool(p.midifile), c.opens);
  }
  // 1,083 bytes are no MOD at all.
  EXPECT_EQ(QelMomMidifile_SniffFormat(full.data(), 1083), QELMOMMIDIFILE_FORMAT_UNKNOWN);
}

TEST(QelMomMidifileMetaMod, SamplesCutAtTheDataAndEmptySlotsSkipped) {
  ModFile m = Module();
  ModSampleData empty;
  empty.name = "empty";
  ModSampleData second = m.samples[0];
  second.fineTune = -8;
  second.volume = 32;
  m.samples = {empty, second, m.samples[0]};
  Bytes data = m.Write();
  data.resize(data.size() - 56);  // the third sample keeps 200 of its 256 bytes
  ZvRef<QelMomR> r = ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, nullptr));
  ZvRef<QelMomMidifile> mf = ZvRef<QelMomMidifile>::Adopt(
      QelMomMidifile::CreateFromData(r.get(), data.data(), int32_t(data.size()), nullptr));
  ASSERT_TRUE(mf);
  auto* mod = reinterpret_cast<QelMomMidifileMetaMod*>(
      mf->GetProperty(QELMOMMIDIFILE_PROP_CONVERTER));
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(mod->Sample(0).data, nullptr);
  EXPECT_EQ(mod->Sample(1).length, 256u);
  EXPECT_EQ(mod->Sample(2).length, 200u);
  EXPECT_EQ(mod->Sample(2).loopLength, 200u);
  ASSERT_NE(mod->Module(), nullptr);
  const DlsCollection* c = mod->Module()->GetCollection();
  ASSERT_EQ(c->instruments.size(), 2u);
  EXPECT_EQ(c->instruments[0]->program, 1u);
  EXPECT_EQ(c->instruments[1]->program, 2u);
  const DlsRegion& r1 = *c->instruments[0]->regions[0];
  ASSERT_NE(r1.wave, nullptr);
  EXPECT_EQ(r1.wave->sampleRate, 7822u);
  EXPECT_EQ(r1.gain, 32 << 18);
  EXPECT_EQ(r1.resolvedSample->unityNote, 60);
  EXPECT_EQ(c->instruments[1]->regions[0]->wave->sampleFrames, 200u);
}

TEST(QelMomMidifileMetaMod, ModulePlaysThroughThePlayer) {
  Rig rig;
  ModFile m = Module();
  m.Cell(0, 0, 0) = {1, 428, 0xF, 6};
  m.Cell(0, 16, 0) = {1, 430, 0, 0};
  Bytes data = m.Write();
  QelMomMidifilePlayer* p = rig.Load(data);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->IsFileMode());
  EXPECT_EQ(p->GetLength(), 66 * 120);
  EXPECT_EQ(p->GetInfo(QELMOMMIDIFILE_PROP_FORMAT), QELMOMMIDIFILE_FORMAT_MOD);
  EXPECT_STREQ(reinterpret_cast<const char*>(p->GetInfo(QELMOMMIDIFILE_PROP_MIME)), "audio/x-mod");
  QelMomMidifileTextRecord t;
  t.index = QELMOMMIDIFILE_TEXT_TITLE;
  p->GetText(QELMOMMIDIFILE_PROP_TEXT, &t);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.bytes), size_t(t.length)), "square song");
  auto* mod = reinterpret_cast<QelMomMidifileMetaMod*>(
      p->Midifile()->GetProperty(QELMOMMIDIFILE_PROP_CONVERTER));

  ASSERT_EQ(p->PlayOnce(), ZV_OK);
  rig.PumpToPosition(300);
  rig.Clear();
  rig.PumpToPosition(1000);
  // Note 60 on the module's own sample: 8,287 Hz over a 16-byte period.
  const DlsInstrument* ins = rig.Engine()->InstrumentAt(0)->Instrument();
  ASSERT_NE(ins, nullptr);
  EXPECT_EQ(ins->owner->owner, mod->Module());
  EXPECT_NEAR(synthtest::Frequency(synthtest::ChannelOf(rig.Rendered(), 2, 0), Rig::kRate),
              8287.0 / 16, 3);

  // List mode: a seek requeues the kept events, the second note (period
  // 430, note 60 as well) sounds from 1,920 ms.
  EXPECT_EQ(p->Seek(1900), 1900);
  rig.Pump(3);
  EXPECT_EQ(p->GetInfo(QELMOM_INFO_VOICES_PLAYING), 1);
  rig.Drop();
}

// The seeds of the MOD fuzz target are made here: with TONMESH_WRITE_SEEDS
// set they are written into the source tree, otherwise they are checked.
TEST(QelMomMidifileMetaMod, FuzzSeedsAreTheWritersModules) {
  ModFile plain = Module();
  plain.Cell(0, 0, 0) = {1, 428, 0xF, 6};
  plain.Cell(0, 1, 1) = {1, 214, 0xA, 0x21};
  plain.Cell(0, 2, 2) = {1, 856, 0x1, 0x04};
  plain.Cell(0, 3, 3) = {1, 320, 0xD, 0x10};
  ModFile eight = Module();
  eight.tag = "8CHN";
  eight.channels = 8;
  eight.patterns = 2;
  eight.order = {1, 0, 1};
  eight.Cell(1, 0, 7) = {1, 113, 0xC, 40};
  eight.Cell(0, 5, 4) = {1, 1712, 0xE, 0xA3};
  const std::vector<std::pair<std::string, Bytes>> seeds = {
      {"four_channels.mod", plain.Write()},
      {"eight_channels.mod", eight.Write()},
  };
  const std::string dir = std::string(TONMESH_SOURCE_DIR) + "/tests/fuzz/corpus/mod/";
  const bool write = std::getenv("TONMESH_WRITE_SEEDS") != nullptr;
  for (const auto& [name, bytes] : seeds) {
    SCOPED_TRACE(name);
    if (write) smf::WriteFile(dir + name, bytes);
    EXPECT_EQ(smf::ReadFile(dir + name), bytes);
  }
}

TEST(QelMomMidifileMetaMod, AHostileModuleIsCutAtTheEventLimit) {
  // Ten channels sliding on every tick of every row of 128 positions would
  // queue about 2.5 million events.
  ModFile m = Module();
  m.tag = "10CH";
  m.channels = 10;
  m.order.assign(128, 0);
  for (int32_t row = 0; row < 64; ++row)
    for (int32_t c = 0; c < 10; ++c) m.Cell(0, row, c) = {1, 428, 0xA, 0x10};
  m.Cell(0, 0, 0) = {1, 428, 0xF, 0x1F};  // 31 ticks a row
  Parsed p = Parse(m.Write());
  ASSERT_TRUE(p.midifile);
  EXPECT_LE(p.events.size(), (size_t{1} << 20) + 10);  // + the closing note-offs
  EXPECT_GT(p.events.size(), size_t{1} << 19);
  // Every channel's last note still ends.
  std::vector<smf::Queued> ends = Select(p.events, 0x90);
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.back().bytes[2], 0);
}
