// Files written by Debian's csvmidi (an independent writer) read by our MIDI
// file reader, directly and through the tonmesh-mididump tool.

#include "sound/midifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "sound/qel_mom.h"
#include "tests/sound/smf_fixture.h"

namespace {

using smf::Bytes;
using smf::Queued;

// TONMESH_BINARY_DIR comes from the build as a string literal, so the test runs the tool from its
// own build tree.
const std::string kDump = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-mididump";

// Writes the CSV, converts it with csvmidi and returns the MIDI file's path
// (empty when csvmidi failed).
std::string MakeMidi(smf::TempDir& dir, const std::string& name, const std::string& csv) {
  std::string csvPath = dir.Add(name + ".csv");
  std::string midPath = dir.Add(name + ".mid");
  // The stream is a temporary, destroyed at the end of this statement, so the CSV is flushed and
  // closed before csvmidi opens it.
  std::ofstream(csvPath) << csv;
  int status = 0;
  std::string out = smf::Run("csvmidi '" + csvPath + "' '" + midPath + "' 2>&1", &status);
  if (status != 0) {
    // A non-fatal failure, because the ASSERT macros need a function returning void. The empty
    // path makes the caller's ASSERT_FALSE end the test.
    ADD_FAILURE() << "csvmidi failed: " << out;
    return {};
  }
  return midPath;
}

struct Piece {
  Bytes data;
  ZvRef<QelMomR> renderer;
  ZvRef<QelMomMidifile> midi;
  std::vector<Queued> events;
  // The reader was created on the renderer and on the bytes in data, so its reference is dropped
  // first, while both still exist.
  ~Piece() { midi.reset(); }
};

// Reparse puts the song's messages into the renderer's queue, and Drain then takes them out into
// events. A failed ASSERT leaves only this function, with events still empty.
void Load(const std::string& path, Piece* p) {
  p->data = smf::ReadFile(path);
  p->renderer = ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, nullptr));
  ASSERT_TRUE(p->renderer);
  p->midi = ZvRef<QelMomMidifile>::Adopt(QelMomMidifile::CreateFromData(
      p->renderer.get(), p->data.data(), static_cast<int32_t>(p->data.size()), nullptr));
  ASSERT_TRUE(p->midi);
  ASSERT_EQ(p->midi->Reparse(0, 0), ZV_OK);
  p->events = smf::Drain(p->renderer.get());
}

// With 480 ticks to the quarter note and the default 500000 microseconds per quarter, tick 480
// falls at 500 ms. If the 250000 in track 2 were followed, it would fall at 250 ms, so the times
// show which tempo was used.
const char kTiming[] =
    "0, 0, Header, 1, 2, 480\n"
    "1, 0, Start_track\n"
    "1, 0, Title_t, \"Timing\"\n"
    "1, 480, Note_on_c, 0, 60, 100\n"
    "1, 960, Note_off_c, 0, 60, 0\n"
    "1, 960, End_track\n"
    "2, 0, Start_track\n"
    "2, 0, Tempo, 250000\n"
    "2, 480, Note_on_c, 1, 64, 90\n"
    "2, 960, Note_off_c, 1, 64, 0\n"
    "2, 960, End_track\n"
    "0, 0, End_of_file\n";

TEST(QelMomMidifileExternal, DefaultTempoAtDivision480) {
  smf::TempDir dir;
  std::string path = MakeMidi(dir, "timing", kTiming);
  ASSERT_FALSE(path.empty());
  Piece p;
  Load(path, &p);
  // Tick 480 at 500 ms and 960 at 1000 ms in both tracks: the tempo event of
  // track 2 travels as a message but does not change the timing.
  const std::vector<Queued> expected = {
      {0, {0xFF, 0x51, 0x03, 0xD0, 0x90, 0x00}},
      {500, {0x90, 60, 100, 0}},
      {500, {0x91, 64, 90, 0}},
      {1000, {0x80, 60, 0, 0}},
      {1000, {0x81, 64, 0, 0}},
  };
  std::vector<Queued> got;
  for (const Queued& q : p.events) {
    // Both bytes are needed: 0xFF alone would also drop the tempo event, whose type is 0x51 and
    // which has to stay in the comparison.
    if (!(q.bytes[0] == 0xFF && q.bytes[1] == 0x03)) got.push_back(q);  // title aside
  }
  EXPECT_EQ(got, expected) << smf::Describe(p.events);
}

TEST(QelMomMidifileExternal, EqualTicksLeaveTrackByTrack) {
  smf::TempDir dir;
  std::string path = MakeMidi(dir, "order",
                              "0, 0, Header, 1, 3, 96\n"
                              "1, 0, Start_track\n"
                              "1, 96, Note_on_c, 0, 1, 100\n"
                              "1, 96, Note_on_c, 0, 2, 100\n"
                              "1, 96, End_track\n"
                              "2, 0, Start_track\n"
                              "2, 96, Note_on_c, 1, 3, 100\n"
                              "2, 96, End_track\n"
                              "3, 0, Start_track\n"
                              "3, 48, Note_on_c, 2, 4, 100\n"
                              "3, 96, Note_on_c, 2, 5, 100\n"
                              "3, 96, Note_on_c, 2, 6, 100\n"
                              "3, 96, End_track\n"
                              "0, 0, End_of_file\n");
  ASSERT_FALSE(path.empty());
  Piece p;
  Load(path, &p);
  // First event of each track in track order, then the second of each.
  std::vector<int> order;
  // Each note has its own key, so the second byte alone identifies the event. Key 4 is alone at
  // tick 48; at tick 96 the first pass takes 1, 3 and 5, the second 2 and 6.
  for (const Queued& q : p.events) order.push_back(q.bytes[1]);
  EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 5, 2, 6}));
}

TEST(QelMomMidifileExternal, MipMessageFromASystemExclusiveEvent) {
  smf::TempDir dir;
  std::string path = MakeMidi(dir, "mip",
                              "0, 0, Header, 0, 1, 480\n"
                              "1, 0, Start_track\n"
                              "1, 0, System_exclusive, 9, 127, 127, 11, 1, 0, 8, 9, 4, 247\n"
                              "1, 0, End_track\n"
                              "0, 0, End_of_file\n");
  ASSERT_FALSE(path.empty());
  Piece p;
  Load(path, &p);
  QelMomMidifile& m = *p.midi;
  // The message's data after 11, 1 is two pairs of channel and value: 0 with 8, then 9 with 4.
  EXPECT_EQ(m.GetProperty(QELMOMMIDIFILE_PROP_MIP_COUNT), 2);
  // Channels named in the message come first in its order, so 0 gets priority 0 and 9 gets 1. The
  // others follow by number from 2, which shifts channels 1 to 8 up by one.
  const int priorities[16] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 1, 10, 11, 12, 13, 14, 15};
  for (int ch = 0; ch < 16; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(m.GetIndexedProperty(QELMOMMIDIFILE_PROP_CHANNEL_PRIORITY, ch), priorities[ch]);
    EXPECT_EQ(m.GetIndexedProperty(QELMOMMIDIFILE_PROP_CHANNEL_MIP, ch), ch == 9 ? 4 : 8);
  }
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0].bytes, (Bytes{0xF0, 0x7F, 0x7F, 0x0B, 0x01, 0x00, 0x08, 0x09, 0x04, 0xF7}));
}

TEST(QelMomMidifileExternal, DumpToolPrintsTheQueue) {
  smf::TempDir dir;
  std::string path = MakeMidi(dir, "timing", kTiming);
  ASSERT_FALSE(path.empty());
  // Starts at -1 so that the 0 expected below has to come from the run itself.
  int status = -1;
  std::string out = smf::Run("'" + kDump + "' '" + path + "'", &status);
  EXPECT_EQ(status, 0);
  // The title is text and is not printed.
  EXPECT_EQ(out,
            "0 ff 51 03 d0 90 00\n"
            "500 90 3c 64\n"
            "500 91 40 5a\n"
            "1000 80 3c 00\n"
            "1000 81 40 00\n");

  // Each refusal is one line on standard error, nothing on standard output.
  struct Case {
    // Only a label for the trace; the files are named bad0.mid, bad1.mid and so on.
    const char* name;
    Bytes data;  // empty: a file that does not exist
    bool folder = false;
  };
  // In the last row the track holds three bytes: delta time 0, 0xF0 and a length of 0x40, which
  // promises 64 bytes where none follow.
  const Case cases[] = {
      {"missing", {}},
      {"a folder", {}, true},
      {"not MIDI", {'R', 'I', 'F', 'F', 0, 0, 0, 0}},
      {"division 0", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0}},
      {"mobile XMF", {'X', 'M', 'F', '_', '1', '.', '0', '0'}},
      {"SysEx past the end",
       {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 3, 0, 0xF0, 0x40}},
  };
  // Must stay a reference: the file number below is the distance of c from the start of the array,
  // which a copy would not have.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = dir.Add(std::string("bad") + std::to_string(&c - cases) + ".mid");
    if (!c.data.empty()) smf::WriteFile(bad, c.data);
    if (c.folder) {
      ASSERT_EQ(mkdir(bad.c_str(), 0700), 0);
    }
    EXPECT_EQ(smf::Run("'" + kDump + "' '" + bad + "' 2>/dev/null", &status), "");
    // The order of the redirections matters: standard error goes to the captured output first,
    // then standard output is discarded. The other way round, both would be discarded.
    out = smf::Run("'" + kDump + "' '" + bad + "' 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 1);
    // Needed before the next check: for an empty string find gives npos and size() - 1 wraps to
    // the same value, so the comparison would pass.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // exactly one line
    EXPECT_NE(out.find(bad), std::string::npos) << out;
  }
}

}  // namespace
