// The note map's messages read back by an independent reader: Debian's
// python3-mido (run by /usr/bin/python3, the interpreter that sees it).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/zv_file.h"
#include "foundation/zv_stream.h"
#include "mixer/channel_note_map.h"
#include "sound/midifile_rec.h"
#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

const char kReader[] = R"(import sys, mido
f = mido.MidiFile(sys.argv[1])
for m in f.tracks[0]:
    if not m.is_meta:
        print(m.time, *m.bytes())
)";

// What mido reads from the one track the note map wrote into.
std::string Written(const std::function<void(MyChannelNoteMap*, QelMomMidifileRec*)>& write,
                    MyChannelNoteMap* map) {
  ZvTempFolder dir;
  const std::string mid = dir / "map.mid";
  ZvRef<ZvStream> out =
      ZvRef<ZvStream>::Adopt(ZvStream_WriteOnly_File::Create(ZvFile(mid.c_str()), 0));
  EXPECT_TRUE(out);
  auto* rec = new QelMomMidifileRec();
  EXPECT_EQ(rec->Start(out.get()), 1);
  write(map, rec);
  rec->Release();
  out->Flush();
  out.reset();
  dir.Write("read.py", kReader);
  CommandRun r = RunCommand("/usr/bin/python3 " + (dir / "read.py") + " " + mid + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

TEST(MyChannelNoteMapExternal, MidoReadsWhatTheMapWrites) {
  struct Case {
    const char* name;
    std::function<void(MyChannelNoteMap*, QelMomMidifileRec*)> write;
    std::string read;
    std::vector<uint32_t> sounding;
  };
  const Case cases[] = {
      {"all notes off with none sounding writes nothing, not even its delta",
       [](MyChannelNoteMap* m, QelMomMidifileRec* r) { m->AllNotesOff(r, 30); },
       "",
       {}},
      {"on twice, off once: silent",
       [](MyChannelNoteMap* m, QelMomMidifileRec* r) {
         m->NoteOn(r, 0, 60, 100);
         m->NoteOn(r, 10, 60, 90);
         m->NoteOff(r, 20, 60);
       },
       "0 147 60 100\n10 147 60 90\n20 131 60 0",
       {}},
      {"a chord released lowest first, the delta on the first",
       [](MyChannelNoteMap* m, QelMomMidifileRec* r) {
         m->NoteOn(r, 0, 67, 80);
         m->NoteOn(r, 0, 60, 80);
         m->NoteOn(r, 0, 64, 200);  // velocity above 127 is 127
         m->AllNotesOff(r, 48);
       },
       "0 147 67 80\n0 147 60 80\n0 147 64 127\n48 131 60 0\n0 131 64 0\n0 131 67 0",
       {}},
      {"notes above 127 write nothing and touch no flag",
       [](MyChannelNoteMap* m, QelMomMidifileRec* r) {
         m->NoteOn(r, 5, 128, 100);
         m->NoteOn(r, 5, 300, 100);
         m->NoteOn(r, 7, 127, 1);
         m->NoteOff(r, 9, 200);
       },
       "7 147 127 1",
       {127}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyChannelNoteMap map;
    map.Reset(3);
    EXPECT_EQ(Written(c.write, &map), c.read);
    std::vector<uint32_t> sounding;
    for (uint32_t n = 0; n < 128; ++n)
      if (map.IsSounding(n)) sounding.push_back(n);
    EXPECT_EQ(sounding, c.sounding);
  }
}

TEST(MyChannelNoteMapExternal, WithoutARecorderNothingChanges) {
  MyChannelNoteMap map;
  map.NoteOn(nullptr, 0, 60, 100);
  EXPECT_FALSE(map.IsSounding(60));
  map.NoteOn(nullptr, 0, 200, 100);
  const MyMidiEvent e(3, 1, 60, 100);
  EXPECT_EQ(e.durationIndex, 3u);
  EXPECT_EQ(e.type, 1u);
  EXPECT_EQ(e.pitch, 60u);
  EXPECT_EQ(e.velocity, 100u);
}

}  // namespace
