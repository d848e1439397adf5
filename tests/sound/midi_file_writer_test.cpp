/*
 * Checks MIDI file writing byte for byte: MidiFileWriter is driven by hand-made events and the
 * bytes it leaves in a MidiFileMemorySink are compared with literal ones. Begin writes the header,
 * the time signature and the tempo, the Write calls add to the track, and EndTrack closes it and
 * gives the result, so the tests keep to that order except where they break it on purpose. Most
 * tests walk a table of cases with a new sink and writer for each, so that no time or position
 * carries over. The last two tests exercise the sink itself, its seeking and its saving to disk.
 */
#include "sound/midi_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/foundation/zv_temp_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes a writer adds to `sink` while `write` runs.
template <typename Fn>
Bytes Appended(MidiFileMemorySink& sink, Fn&& write) {
  // The old end is kept as a count, not an iterator, because the vector may move its storage while
  // it grows. Bytes changed before that point do not show in the result.
  size_t before = sink.Bytes().size();
  write();
  return Bytes(sink.Bytes().begin() + static_cast<std::ptrdiff_t>(before), sink.Bytes().end());
}

// The caller owns the event. Up to four bytes are packed into data, the first in the lowest byte:
// {0x90, 60, 100} becomes 0x643C90. Longer events go into longData instead, so the length tells
// which of the two holds the bytes.
QelMomREvent* MakeEvent(int64_t time, std::initializer_list<uint8_t> bytes) {
  auto* e = new QelMomREvent;
  e->time = time;
  e->length = static_cast<uint32_t>(bytes.size());
  if (bytes.size() > 4) {
    e->longData.reset(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), e->longData.get());
  } else {
    int shift = 0;
    for (uint8_t b : bytes) {
      // The bytes are only ORed in, so data has to start at zero; a fourth byte lands at shift 24,
      // the last that fits.
      e->data |= uint32_t{b} << shift;
      shift += 8;
    }
  }
  return e;
}

// A sink that fails every write after the first `good` ones.
class FailingSink : public MidiFileMemorySink {
 public:
  explicit FailingSink(int good) : good_(good) {}
  int32_t Write(const void* bytes, int32_t n) override {
    // The count goes on below zero, so once a write has failed all later ones fail too. With good
    // 1 the first call sees 1 and passes, the second sees 0 and stores nothing.
    if (good_-- <= 0) return -1;
    return MidiFileMemorySink::Write(bytes, n);
  }

 private:
  int good_;
};

// A file that cannot be opened reads as empty.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(MidiFileWriter, EmptyPieceIsTheExactHeaderTrack) {
  // The track length 0x13 is 19: 8 bytes of time signature, 7 of tempo and 4 of end of track. With
  // the 14 header bytes and the 8 of the track's own header that makes 41. The tempo 0x07A120 is
  // 500000 microseconds, 120 beats a minute.
  const Bytes expected = {
      'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x01, 0xE0,
      'M', 'T', 'r', 'k', 0x00, 0x00, 0x00, 0x13,
      0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
      0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
      0x00, 0xFF, 0x2F, 0x00};
  ASSERT_EQ(expected.size(), 41u);
  MidiFileMemorySink sink;
  MidiFileWriter writer;
  EXPECT_EQ(writer.Begin(480, 77, &sink, 4, 4, 120), ZV_OK);
  EXPECT_TRUE(writer.IsStarted());
  EXPECT_EQ(writer.EndTrack(), ZV_OK);
  EXPECT_FALSE(writer.IsStarted());
  EXPECT_EQ(sink.Bytes(), expected);
  EXPECT_EQ(sink.Tell(), 41);
  EXPECT_EQ(writer.GetCallerWord(), 77);
}

TEST(MidiFileWriter, TrackLengthCountsEveryEventByte) {
  MidiFileMemorySink sink;
  MidiFileWriter writer;
  writer.Begin(96, 0, &sink, 3, 8, 90);
  std::unique_ptr<QelMomREvent> on(MakeEvent(200, {0x90, 60, 100}));
  std::unique_ptr<QelMomREvent> off(MakeEvent(296, {0x80, 60, 0}));
  writer.WriteEvent(on.get());
  writer.WriteEvent(off.get());
  ASSERT_EQ(writer.EndTrack(), ZV_OK);
  const Bytes& b = sink.Bytes();
  // The first delta, 200, is 1 * 128 + 72 and takes two bytes, 0x81 0x48; the second, 296 - 200 =
  // 96, takes one. With three message bytes each, the events add 9 to the 19 bytes of an empty
  // track.
  ASSERT_EQ(b.size(), 22u + 19u + (2 + 3) + (1 + 3));
  EXPECT_EQ((Bytes{b[12], b[13]}), (Bytes{0x00, 0x60}));
  EXPECT_EQ((Bytes(b.begin() + 18, b.begin() + 22)), (Bytes{0, 0, 0, 19 + 9}));
  EXPECT_EQ((Bytes(b.begin() + 22, b.begin() + 30)),
            (Bytes{0x00, 0xFF, 0x58, 0x04, 0x03, 0x03, 0x18, 0x08}));
  EXPECT_EQ((Bytes(b.begin() + 37, b.end())),
            (Bytes{0x81, 0x48, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}));
}

TEST(MidiFileWriter, DeltaTimesAreVariableLengthAndNeverNegative) {
  struct Case {
    const char* name;
    int64_t last;
    int64_t time;
    Bytes bytes;
    int64_t nextFrom;  // a probe one tick later must then be written as delta 1
  };
  const int64_t big = int64_t{1} << 32;
  // A clamped delta still moves the last time to the event's real time, so the clamp does not
  // delay what follows; an earlier time leaves the last one alone. The extreme case stops at
  // INT64_MAX - 1 so that the probe's + 1 cannot overflow, while its difference from INT64_MIN is
  // already too large for a signed 64-bit number.
  const Case cases[] = {
      {"zero", 0, 0, {0x00}, 0},
      {"127", 0, 127, {0x7F}, 127},
      {"128", 0, 128, {0x81, 0x00}, 128},
      {"16383", 0, 16383, {0xFF, 0x7F}, 16383},
      {"16384", 0, 16384, {0x81, 0x80, 0x00}, 16384},
      {"largest", 0, 0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF},
      {"larger is clamped", 0, 0x10000000, {0xFF, 0xFF, 0xFF, 0x7F}, 0x10000000},
      {"earlier time is 0 and keeps the last", 500, 100, {0x00}, 500},
      {"beyond 32 bits", big - 10, big + 10, {0x14}, big + 10},
      {"extreme times", INT64_MIN, INT64_MAX - 1, {0xFF, 0xFF, 0xFF, 0x7F}, INT64_MAX - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiFileMemorySink sink;
    MidiFileWriter writer;
    writer.Begin(480, 0, &sink, 4, 4, 120);
    writer.SetTimeBase(c.last);
    EXPECT_EQ(Appended(sink, [&] { writer.WriteDeltaTime(c.time); }), c.bytes);
    // The probe shows which time the writer remembered: after last 500 and time 100 it is written
    // at 501 and must give 1.
    EXPECT_EQ(Appended(sink, [&] { writer.WriteDeltaTime(c.nextFrom + 1); }), Bytes{0x01});
  }
}

TEST(MidiFileWriter, EventsGetTheDataBytesTheirStatusCallsFor) {
  struct Case {
    const char* name;
    std::initializer_list<uint8_t> stored;
    Bytes written;  // after the delta byte 00
  };
  // The status byte decides the length, not the stored count: extra bytes are dropped and a
  // missing one is written as 0. A data byte above 127 is limited to 0x7F, not masked, which would
  // turn 0xBC into 0x3C.
  const Case cases[] = {
      {"note-on", {0x91, 60, 100}, {0x91, 60, 100}},
      {"note-on stored with 4 bytes", {0x91, 60, 100, 0x02}, {0x91, 60, 100}},
      {"note-off stored short", {0x81, 60}, {0x81, 60, 0}},
      {"controller", {0xB0, 7, 90}, {0xB0, 7, 90}},
      {"pitch bend", {0xE5, 0x00, 0x40}, {0xE5, 0x00, 0x40}},
      {"program change stored with 3 bytes", {0xC3, 12, 99}, {0xC3, 12}},
      {"channel pressure stored with 4 bytes", {0xD2, 50, 1, 2}, {0xD2, 50}},
      {"data byte with the top bit set", {0x90, 0xBC, 0xFF}, {0x90, 0x7F, 0x7F}},
      {"system exclusive skipped", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {}},
      {"meta skipped", {0xFF, 0x51, 0x03}, {}},
      {"no status byte skipped", {0x40, 60, 100}, {}},
      {"empty event skipped", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiFileMemorySink sink;
    MidiFileWriter writer;
    writer.Begin(480, 0, &sink, 4, 4, 120);
    std::unique_ptr<QelMomREvent> e(MakeEvent(0, c.stored));
    Bytes expected;
    // A skipped event must not leave its delta byte behind either, since a delta without a message
    // would make the rest of the track unreadable.
    if (!c.written.empty()) {
      expected.push_back(0x00);
      expected.insert(expected.end(), c.written.begin(), c.written.end());
    }
    EXPECT_EQ(Appended(sink, [&] { writer.WriteEvent(e.get()); }), expected);
  }
}

TEST(MidiFileWriter, TempoIsMicrosecondsPerQuarterWithinThreeBytes) {
  struct Case {
    int64_t bpm;
    uint32_t micros;
  };
  // The value is 60,000,000 / bpm with the fraction dropped: 7 gives 8571428. The largest that
  // three bytes hold is 16777215, so 4 beats a minute still fits and 3 does not.
  const Case cases[] = {
      {120, 500000}, {60, 1000000}, {7, 8571428}, {100, 600000},
      {4, 15000000},
      {3, 0xFFFFFF},          // 20,000,000 does not fit: the slowest tempo
      {0, 0xFFFFFF},          // no finite length
      {-120, 0xFFFFFF},
      {60000000, 1},
      {INT64_MAX, 1},         // would round to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpm);
    MidiFileMemorySink sink;
    MidiFileWriter writer;
    writer.Begin(480, 0, &sink, 4, 4, 120);
    Bytes expected = {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(c.micros >> 16),
                      static_cast<uint8_t>(c.micros >> 8), static_cast<uint8_t>(c.micros)};
    EXPECT_EQ(Appended(sink, [&] { writer.WriteTempo(c.bpm, 0); }), expected);
  }
}

TEST(MidiFileWriter, TimeSignatureDenominatorIsAPowerOfTwo) {
  struct Case {
    int32_t numerator, denominator;
    uint8_t num, power;
  };
  // The file stores the denominator as an exponent of two, so 8 is written as 3. Zero and negative
  // denominators are written as exponent 0, and a numerator above 255 is held at 255 to fit its
  // byte.
  const Case cases[] = {
      {4, 4, 4, 2}, {6, 8, 6, 3}, {3, 2, 3, 1}, {5, 1, 5, 0},
      {7, 16, 7, 4}, {2, 0, 2, 0}, {2, -4, 2, 0}, {300, 4, 255, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
    MidiFileMemorySink sink;
    MidiFileWriter writer;
    writer.Begin(480, 0, &sink, 4, 4, 120);
    EXPECT_EQ(Appended(sink, [&] { writer.WriteTimeSignature(c.numerator, c.denominator, 0); }),
              (Bytes{0x00, 0xFF, 0x58, 0x04, c.num, c.power, 0x18, 0x08}));
  }
}

TEST(MidiFileWriter, DivisionStaysAMetricalTimeBase) {
  struct Case {
    int32_t division;
    uint8_t hi, lo;
  };
  // The top bit of the division would mark SMPTE time instead of ticks per quarter note, so 0x8000
  // is held at 0x7FFF. Zero and negative values become 1.
  const Case cases[] = {{480, 0x01, 0xE0}, {0x7FFF, 0x7F, 0xFF}, {0x8000, 0x7F, 0xFF},
                        {0, 0x00, 0x01},   {-96, 0x00, 0x01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.division);
    MidiFileMemorySink sink;
    MidiFileWriter writer;
    writer.Begin(c.division, 0, &sink, 4, 4, 120);
    EXPECT_EQ(sink.Bytes()[12], c.hi);
    EXPECT_EQ(sink.Bytes()[13], c.lo);
  }
}

TEST(MidiFileWriter, SecondPieceOnTheSameWriterStartsFromZero) {
  MidiFileMemorySink first, second;
  MidiFileWriter writer;
  writer.Begin(480, 0, &first, 4, 4, 120);
  // This leaves the writer's last time at 5000. If Begin did not reset it, the event at 100 in the
  // second piece would count as late and get delta 0 instead of 100.
  std::unique_ptr<QelMomREvent> late(MakeEvent(5000, {0x90, 60, 100}));
  writer.WriteEvent(late.get());
  writer.EndTrack();

  MidiFileWriter fresh;
  MidiFileMemorySink expected;
  fresh.Begin(480, 0, &expected, 4, 4, 120);
  std::unique_ptr<QelMomREvent> early(MakeEvent(100, {0x90, 60, 100}));
  fresh.WriteEvent(early.get());
  fresh.EndTrack();

  writer.Begin(480, 0, &second, 4, 4, 120);
  writer.WriteEvent(early.get());
  writer.EndTrack();
  EXPECT_EQ(second.Bytes(), expected.Bytes());
}

TEST(MidiFileWriter, NothingIsWrittenOutsideATrack) {
  MidiFileMemorySink sink;
  MidiFileWriter writer;
  std::unique_ptr<QelMomREvent> e(MakeEvent(10, {0x90, 60, 100}));
  EXPECT_EQ(writer.EndTrack(), ZV_ERR_ARG);
  writer.Begin(480, 0, &sink, 4, 4, 120);
  writer.EndTrack();
  // A copy, so that bytes added by the calls below would show up in the comparison at the end.
  const Bytes finished = sink.Bytes();
  writer.WriteEvent(e.get());
  writer.WriteTempo(100, 20);
  writer.WriteTimeSignature(3, 4, 30);
  writer.WriteDeltaTime(40);
  EXPECT_EQ(writer.EndTrack(), ZV_ERR_ARG);
  EXPECT_EQ(sink.Bytes(), finished);
}

TEST(MidiFileWriter, WithoutASinkEveryWriteIsSkipped) {
  MidiFileWriter writer;
  EXPECT_EQ(writer.GetDivision(), 480);
  // A missing sink is not an error: Begin and EndTrack both succeed, and the division is still
  // taken over from the arguments.
  EXPECT_EQ(writer.Begin(96, 0, nullptr, 4, 4, 120), ZV_OK);
  EXPECT_EQ(writer.GetDivision(), 96);
  std::unique_ptr<QelMomREvent> e(MakeEvent(10, {0x90, 60, 100}));
  writer.WriteEvent(e.get());
  writer.WriteEvent(nullptr);
  EXPECT_EQ(writer.EndTrack(), ZV_OK);
}

TEST(MidiFileWriter, FailedWritesAreReported) {
  // The counts up to 5 make Begin itself fail; 6 and 8 let it finish and fail a later write. In
  // each case EndTrack has to report the failure, as the result of WriteEvent is not looked at
  // here.
  for (int good : {0, 1, 3, 5, 6, 8}) {
    SCOPED_TRACE(good);
    FailingSink sink(good);
    MidiFileWriter writer;
    ZvResult begun = writer.Begin(480, 0, &sink, 4, 4, 120);
    std::unique_ptr<QelMomREvent> e(MakeEvent(10, {0x90, 60, 100}));
    writer.WriteEvent(e.get());
    EXPECT_EQ(writer.EndTrack(), ZV_ERR_ARG);
    EXPECT_EQ(begun, good < 6 ? ZV_ERR_ARG : ZV_OK);  // Begin makes six writes
  }
}

TEST(MidiFileMemorySink, SeekStaysInsideTheWrittenBytes) {
  MidiFileMemorySink sink;
  const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(sink.Write(ten, 10), 10);
  struct Case {
    int64_t offset;
    int32_t whence;
    int32_t result;
    int64_t position;
  };
  // Each case starts at position 4 of 10 bytes; whence 0 counts from the start, 1 from the
  // position and 2 from the end, so -3 from the end is 7. The end itself, 10, is allowed. A
  // refused seek leaves the position at 4, also for an unknown whence and for INT64_MAX, where
  // adding 4 would overflow.
  const Case cases[] = {{4, 0, 0, 4},  {0, 2, 0, 10}, {-3, 2, 0, 7},  {1, 2, -1, 4},
                        {-5, 0, -1, 4}, {2, 1, 0, 6},  {-4, 1, 0, 0}, {-6, 1, -1, 4}, {0, 3, -1, 4},
                        {INT64_MIN, 1, -1, 4}, {INT64_MAX, 1, -1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " whence " + std::to_string(c.whence));
    ASSERT_EQ(sink.Seek(4, 0), 0);
    EXPECT_EQ(sink.Seek(c.offset, c.whence), c.result);
    EXPECT_EQ(sink.Tell(), c.position);
  }
  ASSERT_EQ(sink.Seek(8, 0), 0);
  ASSERT_EQ(sink.Write(ten, 4), 4);  // overwrites two, appends two
  EXPECT_EQ(sink.Bytes(), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3}));
  // A negative length is refused with -1.
  EXPECT_EQ(sink.Write(ten, -1), -1);
}

TEST(MidiFileMemorySink, SaveToFileReplacesTheFileWhole) {
  ZvTempFolder folder;
  const std::string dir = folder.path();
  ASSERT_FALSE(dir.empty());
  std::string path = dir + "/piece.mid";
  {
    // The old text is longer than the 41 bytes of the new piece, so a tail left over from it would
    // show. The block closes the stream, which puts the text on disk before the save.
    std::ofstream old(path, std::ios::binary);
    old << "an older and longer file that must be replaced entirely";
  }
  MidiFileMemorySink sink;
  MidiFileWriter writer;
  writer.Begin(480, 0, &sink, 4, 4, 120);
  writer.EndTrack();
  ASSERT_EQ(sink.SaveToFile(path.c_str()), ZV_OK);
  EXPECT_EQ(ReadFile(path), sink.Bytes());

  // A folder that does not exist: failure, and the old file stays.
  EXPECT_EQ(sink.SaveToFile((dir + "/missing/piece.mid").c_str()), ZV_ERR_ARG);
  EXPECT_EQ(sink.SaveToFile(""), ZV_ERR_ARG);
  // A folder in the way of the rename: failure, no temporary file left.
  std::string blocked = dir + "/blocked";
  ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
  // The inner folder keeps the outer one from being empty, so it could not be replaced even by
  // removing it with rmdir first.
  ASSERT_EQ(::mkdir((blocked + "/x").c_str(), 0755), 0);
  EXPECT_EQ(sink.SaveToFile(blocked.c_str()), ZV_ERR_ARG);

  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    entries.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, hence the sort. Just these two names may be
  // left: another one would be a temporary file from a failed save.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"blocked", "piece.mid"}));
  EXPECT_EQ(ReadFile(path), sink.Bytes());
  ::rmdir((blocked + "/x").c_str());
  ::rmdir(blocked.c_str());
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
}
