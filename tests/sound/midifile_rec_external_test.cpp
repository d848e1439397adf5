// Recordings read back by an independent reader: Debian's python3-mido (run
// by /usr/bin/python3, the interpreter that sees it).

#include "sound/midifile_rec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/zv_stream.h"
#include "tests/sound/smf_fixture.h"

namespace {

// Deltas are summed so that each printed line shows the absolute tick within its track, and
// channel messages come out as decimal bytes, so 0x90 reads as 144.
const char kReader[] = R"(import sys, mido
f = mido.MidiFile(sys.argv[1])
print('type', f.type, 'tracks', len(f.tracks), 'division', f.ticks_per_beat)
for i, track in enumerate(f.tracks):
    t = 0
    for m in track:
        t += m.time
        if m.type == 'set_tempo':
            print(i, t, m.type, m.tempo)
        elif m.is_meta:
            print(i, t, m.type)
        else:
            print(i, t, *m.bytes())
)";

TEST(QelMomMidifileRecExternal, MidoReadsTheRecording) {
  ZvRef<ZvStream> stream = ZvRef<ZvStream>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  ASSERT_TRUE(stream);
  auto* rec = new QelMomMidifileRec();
  ASSERT_EQ(rec->Start(stream.get()), 1);
  rec->WriteTempo(120);
  rec->AddShortEvent(0xC0, 5, 0, 0, 0, 0);
  rec->AddShortEvent(0x90, 60, 100, 0, 60, 0);
  // Delta times count ticks from the previous event: the note-on falls at 60, so 200 more puts
  // this note-off at 260.
  rec->AddShortEvent(0x80, 60, 0, 0, 200, 0);
  // Two calls in a row leave the middle track holding nothing but its end event.
  ASSERT_EQ(rec->NewTrack(), ZV_OK);
  ASSERT_EQ(rec->NewTrack(), ZV_OK);
  rec->AddShortEvent(0xB1, 7, 90, 0, 30, 0);
  // Releasing the recorder completes the last track, whose end can only be written after its final
  // event, so the length must not be taken earlier. The stream survives because the test holds its
  // own reference.
  rec->Release();

  smf::Bytes file(static_cast<size_t>(stream->GetLength()));
  stream->Seek(0, 0);
  ASSERT_EQ(stream->Read(file.data(), file.size()), static_cast<int64_t>(file.size()));
  smf::TempDir dir;
  std::string midPath = dir.Add("rec.mid");
  std::string script = dir.Add("read.py");
  smf::WriteFile(midPath, file);
  std::ofstream(script) << kReader;
  int status = -1;
  std::string out = smf::Run("/usr/bin/python3 '" + script + "' '" + midPath + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "type 1 tracks 3 division 60\n"
            "0 0 set_tempo 500000\n"
            "0 0 192 5\n"
            "0 60 144 60 100\n"
            "0 260 128 60 0\n"
            "0 260 end_of_track\n"
            "1 0 end_of_track\n"
            "2 30 177 7 90\n"
            "2 30 end_of_track\n");
}

}  // namespace
