// Files written by MidiFileWriter, read back by an independent reader: Debian's
// python3-mido (run by /usr/bin/python3, the interpreter that sees it).

#include "sound/midi_file_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Prints the file type, division and track count, then one line per message
// of the track: absolute tick, type, and the message bytes (or the meta
// event's values).
const char kReader[] = R"(import sys, mido
f = mido.MidiFile(sys.argv[1])
print('type', f.type, 'division', f.ticks_per_beat, 'tracks', len(f.tracks))
t = 0
for m in f.tracks[0]:
    t += m.time
    if m.type == 'time_signature':
        print(t, m.type, m.numerator, m.denominator, m.clocks_per_click, m.notated_32nd_notes_per_beat)
    elif m.type == 'set_tempo':
        print(t, m.type, m.tempo)
    elif m.is_meta:
        print(t, m.type)
    else:
        print(t, m.type, *m.bytes())
)";

struct TempDir {
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tonmesh_midi_external_XXXXXX").string();
    if (const char* d = ::mkdtemp(&pattern[0])) path = d;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string Add(const std::string& name) {
    files.push_back(path + "/" + name);
    return files.back();
  }
  std::string path;
  std::vector<std::string> files;
};

// Runs the reader on `midiPath`; the output lines, or an empty list when
// the reader failed (its complaint goes to the test log).
std::vector<std::string> ReadWithMido(TempDir& dir, const std::string& midiPath) {
  std::string script = dir.Add("read.py");
  std::ofstream(script) << kReader;
  std::string command = "/usr/bin/python3 '" + script + "' '" + midiPath + "' 2>&1";
  std::vector<std::string> lines;
  std::string all;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return lines;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) all += buffer;
  int status = ::pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "mido could not read the file:\n" << all;
    return {};
  }
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::unique_ptr<QelMomREvent> Event(int64_t time, std::vector<uint8_t> bytes) {
  auto e = std::make_unique<QelMomREvent>();
  e->time = time;
  e->length = static_cast<uint32_t>(bytes.size());
  if (bytes.size() > 4) {
    e->longData.reset(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), e->longData.get());
  } else {
    for (size_t i = 0; i < bytes.size(); ++i) e->data |= uint32_t{bytes[i]} << (8 * i);
  }
  return e;
}

}  // namespace

TEST(MidiFileWriterExternal, MidoReadsTheSameNotesAndTimes) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";

  MidiFileMemorySink sink;
  MidiFileWriter writer;
  ASSERT_EQ(writer.Begin(480, 0, &sink, 3, 4, 100), ZV_OK);
  std::vector<std::unique_ptr<QelMomREvent>> events;
  events.push_back(Event(0, {0xC0, 5, 0}));           // stored 3 bytes, written 2
  events.push_back(Event(0, {0x90, 60, 100}));
  events.push_back(Event(240, {0x91, 64, 80, 0x02}));  // stored 4 bytes, written 3
  events.push_back(Event(480, {0x80, 60, 64}));
  events.push_back(Event(480, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));  // skipped
  events.push_back(Event(500, {0xD1, 33, 0, 0}));     // stored 4 bytes, written 2
  events.push_back(Event(720, {0x91, 64, 0}));
  events.push_back(Event(960, {0xB9, 7, 110}));
  events.push_back(Event(1000, {0xE9, 0x00, 0x48}));
  events.push_back(Event(100, {0x99, 36, 120}));      // late: delta 0
  events.push_back(Event(1000 + 200000, {0x99, 36, 200}));  // velocity kept below 128
  events.push_back(Event(1000 + 200000, {0x89, 36, 0}));
  for (const auto& e : events) writer.WriteEvent(e.get());
  writer.WriteTempo(0, 201000);  // no finite length: the slowest tempo
  ASSERT_EQ(writer.EndTrack(), ZV_OK);

  std::string path = dir.Add("piece.mid");
  ASSERT_EQ(sink.SaveToFile(path.c_str()), ZV_OK);
  const std::vector<std::string> expected = {
      "type 0 division 480 tracks 1",
      "0 time_signature 3 4 24 8",
      "0 set_tempo 600000",
      "0 program_change 192 5",
      "0 note_on 144 60 100",
      "240 note_on 145 64 80",
      "480 note_off 128 60 64",
      "500 aftertouch 209 33",
      "720 note_on 145 64 0",
      "960 control_change 185 7 110",
      "1000 pitchwheel 233 0 72",
      "1000 note_on 153 36 120",
      "201000 note_on 153 36 127",
      "201000 note_off 137 36 0",
      "201000 set_tempo 16777215",
      "201000 end_of_track",
  };
  EXPECT_EQ(ReadWithMido(dir, path), expected);
}
