/*
 * Builds small MIDI files in memory, parses them and checks the timed messages that reach the
 * renderer's queue, along with the properties, texts and error codes of the parsed piece. Most
 * tests go through Parse, which creates a recording renderer, opens the data on it, queues the
 * piece with Reparse and drains the queue into a list. Opening and queueing can fail separately,
 * so a refused open leaves no midifile, while a failed parse still yields the events queued before
 * it. The input bytes and the renderer both have to outlive the midifile.
 */
#include "sound/midifile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "sound/qel_mom.h"
#include "tests/sound/smf_fixture.h"

namespace {

using smf::Bytes;
using smf::Queued;
using smf::Track;
using smf::Vlq;

// A delta of zero followed by the end-of-track meta event, the four bytes that close a track.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// Gives the message without a delta time; Track takes the delta beside it. The channel is merged
// into the low four bits and must be 0 to 15, or it would alter the status.
Bytes NoteOn(uint8_t ch, uint8_t note, uint8_t vel = 100) {
  return {static_cast<uint8_t>(0x90 | ch), note, vel};
}
// The tempo is microseconds per quarter note in three bytes, high byte first: 250,000 becomes 03
// D0 90. Bits above the 24th are lost in the casts.
Bytes Tempo(uint32_t us) {
  return {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)};
}
// The length is written as a variable-length number and the text carries no terminator, so "m"
// with type 6 gives FF 06 01 6D.
Bytes Meta(uint8_t type, const std::string& text) {
  Bytes b = {0xFF, type};
  b = smf::operator+(b, Vlq(static_cast<uint32_t>(text.size())));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// Remembers the control commands it is sent.
class RecordingRenderer : public QelMomR {
 public:
  // The command is noted before the base class handles it, so it is listed whatever the outcome,
  // and the renderer still behaves as usual.
  ZvResult Control(int32_t command, intptr_t argument) override {
    controls.push_back({command, argument});
    return QelMomR::Control(command, argument);
  }
  std::vector<std::pair<int32_t, intptr_t>> controls;
};

// A renderer whose Init fails is destroyed here and an empty reference returned, so callers see
// either a ready renderer or none.
ZvRef<RecordingRenderer> NewRenderer() {
  auto* r = new RecordingRenderer();
  if (!r->Init(nullptr, nullptr)) {
    r->Destroy(1);
    return {};
  }
  return ZvRef<RecordingRenderer>::Adopt(r);
}

// The midifile goes before its renderer; not assignable, so that an old
// midifile never outlives the renderer it flushes.
struct Parsed {
  Parsed() = default;
  // Declaring the destructor suppresses the implicit move constructor, so it is asked for
  // explicitly. With it declared the struct cannot be copied, which keeps one owner for each pair
  // when Parse returns its result.
  Parsed(Parsed&&) = default;
  Parsed& operator=(Parsed&&) = delete;
  ~Parsed() { midi.reset(); }
  ZvRef<RecordingRenderer> renderer;
  ZvRef<QelMomMidifile> midi;
  // Keeps this value when the file is refused at opening, because Reparse is then not reached.
  ZvResult result = ZV_ERR_ARG;
  std::vector<Queued> events;
};

// Opens and queues the data; the events queued before a failure are kept.
// The data must outlive the result.
Parsed Parse(const Bytes& data, const QelMomMidifileOptions* options = nullptr) {
  Parsed p;
  p.renderer = NewRenderer();
  p.midi = ZvRef<QelMomMidifile>::Adopt(QelMomMidifile::CreateFromData(
      p.renderer.get(), data.data(), static_cast<int32_t>(data.size()), options));
  if (!p.midi) return p;
  p.result = p.midi->Reparse(0, 0);
  // Drained whatever Reparse returned, so that tests can compare what was queued before a failure.
  p.events = smf::Drain(p.renderer.get());
  return p;
}

// Selects by the high four bits of the status, so notes on any channel count, as do note-ons with
// velocity 0. Times stay in queue order, and each message must have at least one byte.
std::vector<int64_t> NoteTimes(const std::vector<Queued>& events) {
  std::vector<int64_t> out;
  for (const Queued& q : events) {
    if ((q.bytes[0] & 0xF0) == 0x90) out.push_back(q.time);
  }
  return out;
}

TEST(QelMomMidifile, TicksBecomeMillisecondsThroughTheTempoMap) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<int64_t> noteTimes;
  };
  // At 480 ticks per quarter the default tempo gives 500 ms per 480 ticks. After a change to
  // 250,000 the next 480 take 250 ms, so the second note falls at 750. The same sum applies when
  // the change sits in track 0 and the note at tick 960 in track 1.
  const Case cases[] = {
      // 500,000 / 480 = 1,041.67 us per tick: 500 ms, not the 499 of
      // whole microseconds per tick.
      {"default tempo at 480",
       smf::File(0, 480, {Track({{480, NoteOn(0, 60)}, {480, NoteOn(0, 62)}})}),
       {500, 1000}},
      {"a tempo change part way",
       smf::File(0, 480, {Track({{480, NoteOn(0, 60)}, {0, Tempo(250000)}, {480, NoteOn(0, 62)}})}),
       {500, 750}},
      {"the first track's tempo map times the others",
       smf::File(1, 480, {Track({{480, Tempo(250000)}}), Track({{960, NoteOn(0, 60)}})}),
       {750}},
      {"a tempo in the second track does not count",
       smf::File(1, 480, {Track({{960, NoteOn(0, 60)}}), Track({{0, Tempo(250000)}, {480, NoteOn(1, 60)}})}),
       {500, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = Parse(c.file);
    ASSERT_TRUE(p.midi);
    EXPECT_EQ(p.result, ZV_OK);
    std::vector<int64_t> times = NoteTimes(p.events);
    // Only the times matter here; the order among tracks has its own test.
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, c.noteTimes);
  }
  // Forced 240 beats per minute: 250,000 us per quarter whatever the file says.
  QelMomMidifileOptions options;
  options.tempo = 240;
  Bytes file = smf::File(0, 480, {Track({{0, Tempo(1000000)}, {960, NoteOn(0, 60)}})});
  Parsed p = Parse(file, &options);
  // 960 ticks are two quarters, so 2 x 250 ms gives 500. The file's own tempo would have given
  // 2000.
  EXPECT_EQ(NoteTimes(p.events), (std::vector<int64_t>{500}));
}

// A tempo event outside the first track is still delivered to the renderer, though it leaves the
// timing alone: the note at tick 480 beside it falls at 500 ms, as under the default tempo.
TEST(QelMomMidifile, TempoTrackChangeStillTravelsAsALongMessage) {
  Bytes file = smf::File(1, 480, {Track({{480, NoteOn(0, 60)}}),
                                  Track({{0, Tempo(250000)}, {480, NoteOn(1, 64)}})});
  Parsed p = Parse(file);
  // Queued meta events lose their length byte and gain a closing zero, so the 03 here is the first
  // byte of 250,000 and not the length. Short messages are filled up with zeros to four bytes.
  const std::vector<Queued> expected = {
      {0, {0xFF, 0x51, 0x03, 0xD0, 0x90, 0x00}},
      {500, {0x90, 60, 100, 0}},
      {500, {0x91, 64, 100, 0}},
  };
  EXPECT_EQ(p.events, expected) << smf::Describe(p.events);
}

TEST(QelMomMidifile, EqualTimesLeaveRoundRobinOverTheTracks) {
  // Two events at one tick in track 0 (first, second), one in track 1 (third).
  Bytes file = smf::File(1, 96, {Track({{10, NoteOn(0, 1)}, {0, NoteOn(0, 2)}}),
                                 Track({{10, NoteOn(1, 3)}})});
  Parsed p = Parse(file);
  std::vector<int> order;
  // The note numbers serve as labels for the events, since these files queue nothing but notes.
  for (const Queued& q : p.events) order.push_back(q.bytes[1]);
  // At tick 10 track 0 gives its first event, track 1 has its turn with 3, and only then does
  // track 0 give its second.
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
  // An earlier event of a later track goes first; a track's own order holds.
  Bytes file2 = smf::File(1, 96, {Track({{20, NoteOn(0, 1)}, {0, NoteOn(0, 2)}}),
                                  Track({{10, NoteOn(1, 3)}, {10, NoteOn(1, 4)}, {0, NoteOn(1, 5)}}),
                                  Track({{20, NoteOn(2, 6)}})});
  Parsed p2 = Parse(file2);
  order.clear();
  for (const Queued& q : p2.events) order.push_back(q.bytes[1]);
  // Event 3 is alone at tick 10. At tick 20 the first round takes 1, 4 and 6 from the three
  // tracks, and the second round takes 2 and 5.
  EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 6, 2, 5}));
}

TEST(QelMomMidifile, RunningStatusAndMessageShapes) {
  Bytes file = smf::File(0, 96, {Track({
      {0, {0x90, 60, 100}},
      {0, {61, 0}},                     // running status; velocity 0 stays a note-on
      {0, Meta(0x06, "m")},             // a meta event keeps the running status
      {0, {62, 90}},
      {0, {0xF0, 0x03, 0x7E, 0x00, 0xF7}},  // and so does a system exclusive event
      {0, {63, 80}},
      {0, {0xC3, 0x07}},                // one data byte
      {0, {0x08}},                      // running status of the program change
      {0, {0xF8}},                      // a real-time byte carries nothing
      {0, {0xE0, 0x00, 0x40}},
  })});
  Parsed p = Parse(file);
  // Ten events go in and nine come out, as F8 queues nothing. Each running-status message regains
  // its status byte, so 08 alone arrives as C3 08. The system exclusive event loses its length
  // byte but, unlike the meta event, gets no closing zero.
  const std::vector<Queued> expected = {
      {0, {0x90, 60, 100, 0}}, {0, {0x90, 61, 0, 0}},  {0, {0xFF, 0x06, 'm', 0}},
      {0, {0x90, 62, 90, 0}},  {0, {0xF0, 0x7E, 0x00, 0xF7}},
      {0, {0x90, 63, 80, 0}},  {0, {0xC3, 0x07, 0, 0}}, {0, {0xC3, 0x08, 0, 0}},
      {0, {0xE0, 0x00, 0x40, 0}},
  };
  EXPECT_EQ(p.result, ZV_OK);
  EXPECT_EQ(p.events, expected) << smf::Describe(p.events);
}

// A note moves only if the result lies within 1 to 127; otherwise it keeps its original number
// rather than being clamped. Note-offs follow the same rule as note-ons, as a moved note could not
// be ended by an unmoved one.
TEST(QelMomMidifile, TransposeMovesMelodicNotesOnce) {
  struct Case {
    int32_t transpose;
    Bytes message;
    Bytes queued;
  };
  const Case cases[] = {
      {12, {0x90, 60, 100}, {0x90, 72, 100, 0}},
      {12, {0x80, 60, 0}, {0x80, 72, 0, 0}},
      {12, {0x90, 120, 100}, {0x90, 120, 100, 0}},  // 132 does not exist: stays
      {-60, {0x90, 60, 100}, {0x90, 60, 100, 0}},   // 0 is outside 1..127: stays
      {-59, {0x90, 60, 100}, {0x90, 1, 100, 0}},
      {12, {0x99, 36, 100}, {0x99, 36, 100, 0}},    // drums never move
      {12, {0xB0, 60, 100}, {0xB0, 60, 100, 0}},    // only notes move
      {0, {0x90, 60, 100}, {0x90, 60, 100, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transpose);
    SCOPED_TRACE(c.message[0]);
    QelMomMidifileOptions options;
    options.transpose = c.transpose;
    Bytes file = smf::File(0, 96, {Track({{0, c.message}})});
    Parsed p = Parse(file, &options);
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0].bytes, c.queued);
    // The renderer hears of the transposition once per parse, for its
    // instrument look-up only: the notes above arrive moved already.
    std::vector<std::pair<int32_t, intptr_t>> expected = {{36, c.transpose}};
    // The whole list is compared, so a transposition of 0 must be sent as well, and no other
    // control command may arrive while the piece is opened and parsed.
    EXPECT_EQ(p.renderer->controls, expected);
  }
  // Options smaller than the fields leave them unused.
  QelMomMidifileOptions small;
  // The size tells the parser how much of the structure is filled in. At 12 the transposition is
  // not covered, so the 12 set below has no effect and the note stays 60.
  small.size = 12;
  small.transpose = 12;
  Bytes file = smf::File(0, 96, {Track({{0, NoteOn(0, 60)}})});
  EXPECT_EQ(Parse(file, &small).events[0].bytes[1], 60);
}

TEST(QelMomMidifile, ReopenAtAnOffsetDropsEarlierNotesOnly) {
  // Division 1000 at 60 bpm: 1,000,000 / 1000 = 1000 us per tick, 1 ms.
  Bytes file = smf::File(0, 1000, {Track({
      {0, Tempo(1000000)},
      {0, {0xC0, 5}},
      {1500, NoteOn(0, 60)},
      {0, {0xB0, 7, 90}},
      {1000, NoteOn(0, 62)},
  })});
  auto renderer = NewRenderer();
  // Declared after the renderer and therefore destroyed before it, the order that Parsed also
  // keeps.
  auto midi = ZvRef<QelMomMidifile>::Adopt(
      QelMomMidifile::CreateFromData(renderer.get(), file.data(), int32_t(file.size()), nullptr));
  ASSERT_TRUE(midi);
  // Queued times are relative to the offset. The notes stand at 1500 and 2500 ms, so the first
  // would be at -500 and is dropped, and the second lands at 500. Program, controller and tempo
  // events before the offset are kept with negative times, so the renderer still receives the
  // settings that the later notes depend on.
  ASSERT_EQ(midi->Reopen(renderer.get(), 2000), ZV_OK);
  auto events = smf::Drain(renderer.get());
  const std::vector<Queued> expected = {
      {-2000, {0xFF, 0x51, 0x0F, 0x42, 0x40, 0x00}},
      {-2000, {0xC0, 5, 0, 0}},
      {-500, {0xB0, 7, 90, 0}},
      {500, {0x90, 62, 100, 0}},
  };
  EXPECT_EQ(events, expected) << smf::Describe(events);
  // Queueing the same piece again gives the same events: the tempo map is
  // rebuilt, not stacked.
  ASSERT_EQ(midi->Reparse(0, 0), ZV_OK);
  // The times are still shifted by 2000 although Reparse was given zeros, so the offset passed to
  // Reopen stays in force.
  EXPECT_EQ(smf::Drain(renderer.get()), expected);
}

TEST(QelMomMidifile, MipMessageFillsThePolyphonyTable) {
  // The second byte, 9, is the length of what follows it, closing F7 included. After the four
  // bytes 7F 7F 0B 01 come pairs of channel and value: channel 0 with 8, then channel 9 with 4.
  Bytes mip = {0xF0, 0x09, 0x7F, 0x7F, 0x0B, 0x01, 0x00, 0x08, 0x09, 0x04, 0xF7};
  Bytes file = smf::File(0, 96, {Track({{0, mip}})});
  Parsed p = Parse(file);
  QelMomMidifile& m = *p.midi;
  EXPECT_EQ(m.GetProperty(QELMOMMIDIFILE_PROP_MIP_COUNT), 2);
  EXPECT_EQ(m.GetIndexedProperty(QELMOMMIDIFILE_PROP_MIP_ENTRY_CHANNEL, 0), 0);
  EXPECT_EQ(m.GetIndexedProperty(QELMOMMIDIFILE_PROP_MIP_ENTRY_VALUE, 0), 8);
  EXPECT_EQ(m.GetIndexedProperty(QELMOMMIDIFILE_PROP_MIP_ENTRY_CHANNEL, 1), 9);
  EXPECT_EQ(m.GetIndexedProperty(QELMOMMIDIFILE_PROP_MIP_ENTRY_VALUE, 1), 4);
  // Channels in the message take priorities in the order of their pairs, so 0 gets 0 and 9 gets 1.
  // The others follow in channel order from 2: channel 1 gets 2, channel 8 gets 9 and channel 10
  // gets 10. The unlisted channels report a value of 8 here.
  int next = 2;
  for (int ch = 0; ch < 16; ++ch) {
    SCOPED_TRACE(ch);
    int priority = ch == 0 ? 0 : ch == 9 ? 1 : next++;
    int value = ch == 9 ? 4 : 8;
    EXPECT_EQ(m.GetIndexedProperty(QELMOMMIDIFILE_PROP_CHANNEL_PRIORITY, ch), priority);
    EXPECT_EQ(m.GetIndexedProperty(QELMOMMIDIFILE_PROP_CHANNEL_MIP, ch), value);
  }
  // Channel indices run from 0 to 15; either side of that range gives an error code instead of a
  // value.
  EXPECT_EQ(m.GetIndexedProperty(QELMOMMIDIFILE_PROP_CHANNEL_MIP, 16), ZV_ERR_ARG);
  EXPECT_EQ(m.GetIndexedProperty(QELMOMMIDIFILE_PROP_CHANNEL_MIP, -1), ZV_ERR_ARG);
  ASSERT_EQ(p.events.size(), 1u);
  // The message is also passed on to the renderer, without its length byte, so filling the table
  // does not consume it.
  EXPECT_EQ(p.events[0].bytes, (Bytes{0xF0, 0x7F, 0x7F, 0x0B, 0x01, 0x00, 0x08, 0x09, 0x04, 0xF7}));

  struct Case {
    const char* name;
    Bytes sysex;
    // -1 means that no such message was seen, while 0 means one was seen that held no pairs.
    intptr_t count;
  };
  // In the third case 02 05 is a full pair and 0x10 is channel 16, so one pair counts. In the
  // fourth, 03 has no value after it and is left out. Neither ends in F7; the length alone bounds
  // the list.
  const Case cases[] = {
      {"no MIP message", {0xF0, 0x03, 0x7E, 0x00, 0xF7}, -1},
      {"header only", {0xF0, 0x04, 0x7F, 0x7F, 0x0B, 0x01}, 0},
      {"a channel above 15 stops the list", {0xF0, 0x08, 0x7F, 0x7F, 0x0B, 0x01, 0x02, 0x05, 0x10, 0x03}, 1},
      {"a pair cut by the end is not read", {0xF0, 0x07, 0x7F, 0x7F, 0x0B, 0x01, 0x02, 0x05, 0x03}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = smf::File(0, 96, {Track({{0, c.sysex}})});
    Parsed q = Parse(f);
    ASSERT_TRUE(q.midi);
    EXPECT_EQ(q.midi->GetProperty(QELMOMMIDIFILE_PROP_MIP_COUNT), c.count);
  }
}

TEST(QelMomMidifile, TextsComeFromTheLowestTrack) {
  Bytes file = smf::File(1, 96, {Track({{0, Meta(0x03, "")}, {0, Meta(0x01, "ignored")}}),
                                 Track({{0, Meta(0x03, "Second")}, {0, Meta(0x02, "(c) Two")}}),
                                 Track({{0, Meta(0x02, "(c) Three")}})});
  Parsed p = Parse(file);
  ASSERT_TRUE(p.midi);
  struct Case {
    int32_t index;
    const char* text;  // null: none held
  };
  // Track 0 named an empty title first, so track 1's name is not taken; the
  // copyright of track 1 is lower than track 2's. A text event does not fill
  // an empty text.
  const Case cases[] = {{QELMOMMIDIFILE_TEXT_COPYRIGHT, "(c) Two"},
                        {QELMOMMIDIFILE_TEXT_TITLE, nullptr},
                        {QELMOMMIDIFILE_TEXT_EXTRA, nullptr},
                        {QELMOMMIDIFILE_TEXT_TEXT, nullptr},
                        {4, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    QelMomMidifileTextRecord record;
    // The record works in both directions: the caller sets the index and passes the record's
    // address as the property's argument, and the call fills in bytes and length.
    record.index = c.index;
    intptr_t r = p.midi->GetIndexedProperty(QELMOMMIDIFILE_PROP_TEXT, reinterpret_cast<intptr_t>(&record));
    if (c.text) {
      ASSERT_NE(record.bytes, nullptr);
      EXPECT_EQ(r, reinterpret_cast<intptr_t>(record.bytes));
      // Building a string from the pointer alone relies on the held text ending in a zero byte,
      // which the length checked next does not count.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bytes)), c.text);
      EXPECT_EQ(record.length, static_cast<int32_t>(std::strlen(c.text)));
    } else {
      // An empty title, a slot that was not filled and the index 4, which is no text, all look
      // alike to the caller: a null pointer and length 0.
      EXPECT_EQ(record.bytes, nullptr);
      EXPECT_EQ(record.length, 0);
    }
  }
  // A text set from outside is replaced by the file's next text event.
  QelMomMidifileTextRecord set;
  set.index = QELMOMMIDIFILE_TEXT_TEXT;
  set.length = 3;
  set.bytes = reinterpret_cast<const uint8_t*>("abc");
  EXPECT_EQ(p.midi->SetText(QELMOMMIDIFILE_PROP_TEXT, &set), ZV_OK);
  // The first parse left this slot empty in spite of track 0's text event. Now that it holds
  // "abc", the same event overwrites it, which is why the piece has to be parsed a second time.
  EXPECT_EQ(p.midi->Reparse(0, 0), ZV_OK);
  smf::Drain(p.renderer.get());
  QelMomMidifileTextRecord got;
  got.index = QELMOMMIDIFILE_TEXT_TEXT;
  p.midi->GetIndexedProperty(QELMOMMIDIFILE_PROP_TEXT, reinterpret_cast<intptr_t>(&got));
  ASSERT_NE(got.bytes, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(got.bytes), "ignored");
  // The first argument must name a text property; 42 does not, so the valid record beside it is
  // not enough.
  EXPECT_EQ(p.midi->SetText(42, &set), ZV_ERR_ARG);
}

TEST(QelMomMidifile, PropertiesOfAParsedPiece) {
  Bytes file = smf::File(1, 480, {Track({{0, NoteOn(0, 60)}}), Track({})});
  Parsed p = Parse(file);
  QelMomMidifile& m = *p.midi;
  EXPECT_EQ(m.GetProperty(QELMOMMIDIFILE_PROP_FORMAT), QELMOMMIDIFILE_FORMAT_SMF);
  // Properties share one integer return type, so this one carries a pointer and has to be cast
  // back before use.
  EXPECT_STREQ(reinterpret_cast<const char*>(m.GetProperty(QELMOMMIDIFILE_PROP_MIME)), "audio/midi");
  EXPECT_EQ(m.GetProperty(QELMOMMIDIFILE_PROP_TRACK_COUNT), 2);
  EXPECT_EQ(m.GetProperty(QELMOMMIDIFILE_PROP_CONVERTER_DRIVEN), 0);
  EXPECT_EQ(m.GetProperty(QELMOMMIDIFILE_PROP_CONVERTER), 0);
  EXPECT_EQ(m.GetProperty(QELMOMMIDIFILE_PROP_SYNTHETIC), 0);
  EXPECT_EQ(m.GetProperty(QELMOMMIDIFILE_PROP_MIP_COUNT), -1);
  EXPECT_EQ(m.GetProperty(99), ZV_ERR_ARG);
  auto* header = reinterpret_cast<const QelMomMidifileHeader*>(m.GetProperty(QELMOMMIDIFILE_PROP_HEADER));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(std::memcmp(header->magic, "MThd", 4), 0);
  EXPECT_EQ(header->headerLength, 6u);
  EXPECT_EQ(header->format, 1);
  EXPECT_EQ(header->trackCount, 2);
  // Header numbers arrive converted from the file's big-endian order, where 480 is stored as 01
  // E0.
  EXPECT_EQ(header->division, 480);
  auto* t1 = reinterpret_cast<const QelMomMidifileTrack*>(
      m.GetIndexedProperty(QELMOMMIDIFILE_PROP_TRACK, 1));
  ASSERT_NE(t1, nullptr);
  // The second chunk starts after 14 bytes of file header, 8 of chunk header and 8 of track data:
  // a 4-byte note event and the 4-byte end. The pointer leads into the caller's buffer, not into a
  // copy, so the buffer must stay alive.
  EXPECT_EQ(t1->chunkHeader, file.data() + 14 + 8 + 8);
  EXPECT_EQ(t1->usableLength, 4);
  EXPECT_EQ(std::memcmp(t1->events, kEnd.data(), 4), 0);
  EXPECT_EQ(m.GetIndexedProperty(QELMOMMIDIFILE_PROP_TRACK, 2), ZV_ERR_ARG);
}

TEST(QelMomMidifile, ChunksAreFoundByTheirIdsAndLengths) {
  const Bytes note = Track({{96, NoteOn(0, 60)}});
  // The header announces two tracks, and the cases below supply more or fewer to show which number
  // wins.
  const Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
  // The length field says 8 instead of 6, so the first track chunk starts at offset 16, past AA
  // BB.
  const Bytes longHeader = {'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 1, 0, 2, 0, 96, 0xAA, 0xBB};
  struct Case {
    const char* name;
    Bytes file;
    intptr_t tracks;
    size_t notes;
  };
  const Case cases[] = {
      {"a longer header is skipped by its length",
       smf::operator+(longHeader, smf::operator+(smf::Chunk("MTrk", note), smf::Chunk("MTrk", note))), 2, 2},
      {"an unknown chunk is skipped",
       smf::operator+(header, smf::operator+(smf::Chunk("XFIH", {1, 2, 3}),
                                             smf::operator+(smf::Chunk("MTrk", note), smf::Chunk("MTrk", note)))),
       2, 2},
      {"more chunks than the header counts: the rest are ignored",
       smf::operator+(header, smf::operator+(smf::Chunk("MTrk", note),
                                             smf::operator+(smf::Chunk("MTrk", note), smf::Chunk("MTrk", note)))),
       2, 2},
      {"fewer chunks than the header counts", smf::operator+(header, smf::Chunk("MTrk", note)), 1, 1},
      {"a stray tail shorter than a chunk header",
       smf::operator+(header, smf::operator+(smf::Chunk("MTrk", note), Bytes{'M', 'T'})), 1, 1},
      {"no tracks at all", header, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = Parse(c.file);
    ASSERT_TRUE(p.midi);
    EXPECT_EQ(p.result, ZV_OK);
    // The count is that of the track chunks found, limited by the header's number: three chunks
    // under a header of 2 give 2, and a single chunk gives 1. Finding none is still a successful
    // parse.
    EXPECT_EQ(p.midi->GetProperty(QELMOMMIDIFILE_PROP_TRACK_COUNT), c.tracks);
    EXPECT_EQ(NoteTimes(p.events).size(), c.notes);
  }
}

TEST(QelMomMidifile, SmpteDivisionCountsRealTime) {
  struct Case {
    const char* name;
    uint8_t fps;            // negative frames per second as the header byte
    uint8_t ticksPerFrame;
    uint32_t tick;
    int64_t ms;             // -1: the file is refused
  };
  // The rate is a negative signed byte, so E7 is -25, and 25 x 40 makes 1000 ticks a second. E3 is
  // -29 but stands for 29.97, hence 2997 ticks for a second at 100 per frame. FF would be -1,
  // which is refused.
  const Case cases[] = {
      {"25 fps x 40 = 1000 ticks per second", 0xE7, 40, 1000, 1000},
      {"24 fps x 4", 0xE8, 4, 96, 1000},
      {"30 fps x 80", 0xE2, 80, 2400, 1000},
      {"29.97 fps x 100", 0xE3, 100, 2997, 1000},
      {"no such frame rate", 0xFF, 40, 0, -1},
      {"no ticks per frame", 0xE7, 0, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rate goes into the high byte, which makes the division negative and so tells it apart
    // from a count of ticks per quarter.
    int16_t division = static_cast<int16_t>(c.fps << 8 | c.ticksPerFrame);
    // A tempo event does not change SMPTE time.
    Bytes file = smf::File(0, division, {Track({{0, Tempo(250000)}, {c.tick, NoteOn(0, 60)}})});
    Parsed p = Parse(file);
    if (c.ms < 0) {
      EXPECT_FALSE(p.midi);
      continue;
    }
    ASSERT_TRUE(p.midi);
    EXPECT_EQ(NoteTimes(p.events), (std::vector<int64_t>{c.ms}));
  }
}

TEST(QelMomMidifile, MalformedFilesFailCleanly) {
  const Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
  auto withTrack = [&](const Bytes& body) { return smf::operator+(header, smf::Chunk("MTrk", body)); };
  Bytes truncatedChunk = withTrack(Track({{480, NoteOn(0, 60)}, {480, NoteOn(0, 62)}}, false));
  // Offset 21 is the low byte of the big-endian chunk length: 14 header bytes, 4 of chunk id, then
  // the length at 18 to 21.
  truncatedChunk[21] = 100;  // claims 100 bytes, holds 8
  // A refusal at opening leaves no midifile at all. A refusal at queueing leaves one whose Reparse
  // reports an error, with the earlier events already queued. Files that are merely cut or odd
  // count as read.
  enum Outcome { kRefusedAtOpen, kRefusedAtQueue, kRead };
  struct Case {
    const char* name;
    Bytes file;
    Outcome outcome;
    std::vector<int64_t> noteTimes;  // notes queued (also before a refusal)
  };
  // Variable-length numbers may take four bytes, so a fifth ends the track quietly and the note
  // after it is not queued. A meta or system exclusive event whose length runs past the track
  // makes Reparse fail, whereas a short message cut by the end only stops the track. Tempo events
  // with a zero value or a length other than 3 are ignored, so tick 480 stays at 500 ms.
  const Case cases[] = {
      {"empty", {}, kRefusedAtOpen, {}},
      {"header cut short", Bytes(header.begin(), header.begin() + 13), kRefusedAtOpen, {}},
      {"not a MIDI file", {'M', 'T', 'h', 'x', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, kRefusedAtOpen, {}},
      {"division 0", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0}, kRefusedAtOpen, {}},
      {"header length below 6", {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1, 0, 96}, kRefusedAtOpen, {}},
      {"truncated chunk: read up to the end of the data", truncatedChunk, kRead, {500, 1000}},
      {"5-byte delta ends the track",
       withTrack(smf::operator+(Track({{480, NoteOn(0, 60)}}, false),
                                Bytes{0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 62, 100})),
       kRead, {500}},
      {"5-byte meta length ends the track",
       withTrack(smf::operator+(Track({{480, NoteOn(0, 60)}}, false),
                                Bytes{0x00, 0xFF, 0x01, 0x81, 0x80, 0x80, 0x80, 0x00})),
       kRead, {500}},
      {"tempo 0 keeps the tempo",
       withTrack(Track({{0, Tempo(0)}, {480, NoteOn(0, 60)}})), kRead, {500}},
      {"tempo without data keeps the tempo",
       withTrack(Track({{0, {0xFF, 0x51, 0x00}}, {480, NoteOn(0, 60)}})), kRead, {500}},
      {"tempo of four bytes keeps the tempo",
       withTrack(Track({{0, {0xFF, 0x51, 0x04, 0, 3, 0xD0, 0x90}}, {480, NoteOn(0, 60)}})), kRead, {500}},
      {"SysEx past the end of the track",
       withTrack(Track({{480, NoteOn(0, 60)}, {0, {0xF0, 0x20, 0x7E}}}, false)), kRefusedAtQueue, {500}},
      {"meta past the end of the track",
       withTrack(Track({{480, NoteOn(0, 60)}, {0, {0xFF, 0x03, 0x40, 'a'}}}, false)), kRefusedAtQueue, {500}},
      {"a message cut by the end",
       withTrack(Track({{480, NoteOn(0, 60)}, {0, {0x90, 62}}}, false)), kRead, {500}},
      {"a meta without its type",
       withTrack(Track({{480, NoteOn(0, 60)}, {0, {0xFF}}}, false)), kRead, {500}},
      {"a data byte with no status is skipped",
       withTrack(Track({{0, {0x40}}, {480, NoteOn(0, 60)}})), kRead, {500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = Parse(c.file);
    if (c.outcome == kRefusedAtOpen) {
      EXPECT_FALSE(p.midi);
      // Without a midifile there is no result or queue to compare.
      continue;
    }
    ASSERT_TRUE(p.midi);
    EXPECT_EQ(p.result, c.outcome == kRead ? ZV_OK : ZV_ERR_ARG);
    EXPECT_EQ(NoteTimes(p.events), c.noteTimes);
  }
}

TEST(QelMomMidifile, HugeTimesSaturate) {
  // Division 1 at the slowest tempo: 16.7 s per tick, deltas of 2^28 - 1.
  Bytes body;
  body = smf::operator+(body, Bytes{0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF});
  // The first delta alone comes to about 4.5 x 10^12 ms, far above INT32_MAX at 2,147,483,647. All
  // four notes therefore stop at that limit instead of wrapping to small or negative times.
  for (int i = 0; i < 4; ++i) body = smf::operator+(body, smf::operator+(Vlq(0x0FFFFFFF), NoteOn(0, 60)));
  Bytes file = smf::File(0, 1, {body});
  Parsed p = Parse(file);
  ASSERT_EQ(p.result, ZV_OK);
  EXPECT_EQ(NoteTimes(p.events), std::vector<int64_t>(4, INT32_MAX));
}

TEST(QelMomMidifile, DlsPatchPrefixMarksProgramChanges) {
  Bytes file = smf::File(0, 96, {Track({{0, {0xC0, 1}}, {0, {0xFF, 0x60, 0x01, 0x03}}, {0, {0xC0, 2}}})});
  Parsed p = Parse(file);
  std::vector<Queued> programs;
  // Other events, such as the meta event itself, may be queued too, so the program changes are
  // picked out before they are counted.
  for (const Queued& q : p.events) {
    if (q.bytes[0] == 0xC0) programs.push_back(q);
  }
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs[0].bytes, (Bytes{0xC0, 1, 0, 0}));
  // The third byte is a flag: it becomes 1 after the prefix, not the 3 carried in the meta event,
  // and it is 0 for the program change that came before.
  EXPECT_EQ(programs[1].bytes, (Bytes{0xC0, 2, 1, 0}));
}

TEST(QelMomMidifile, RecognisedOtherFormatsAreNotOpened) {
  const char xmf[] = "XMF_1.00 and some more bytes";
  auto renderer = NewRenderer();
  // Open is called on an object made by hand because a refused open through CreateFromData returns
  // nothing, and the detected format could then not be asked for.
  auto* m = new QelMomMidifile();
  // The size leaves out the terminating zero that the compiler adds to the array.
  EXPECT_EQ(m->Open(renderer.get(), reinterpret_cast<const uint8_t*>(xmf), int32_t(sizeof xmf - 1), nullptr), 0);
  EXPECT_EQ(m->GetProperty(QELMOMMIDIFILE_PROP_FORMAT), QELMOMMIDIFILE_FORMAT_MOBILE_XMF);
  EXPECT_STREQ(reinterpret_cast<const char*>(m->GetProperty(QELMOMMIDIFILE_PROP_MIME)), "audio/mobile-xmf");
  // After a refused open the object can still be queried, but neither queueing call will work on
  // it, even when Reopen is given a valid renderer.
  EXPECT_EQ(m->Reparse(0, 0), ZV_ERR_ARG);
  EXPECT_EQ(m->Reopen(renderer.get(), 0), ZV_ERR_ARG);
  m->Release();

  const char rtttl[] = "tune:d=4,o=5,b=100:c,e,g";
  m = new QelMomMidifile();
  EXPECT_EQ(m->Open(renderer.get(), reinterpret_cast<const uint8_t*>(rtttl), int32_t(sizeof rtttl - 1), nullptr), 0);
  EXPECT_EQ(m->GetProperty(QELMOMMIDIFILE_PROP_FORMAT), QELMOMMIDIFILE_FORMAT_RTTTL);
  // This format is recognised but has no MIME type to report, so the property holds an error code
  // and must not be cast to a string.
  EXPECT_EQ(m->GetProperty(QELMOMMIDIFILE_PROP_MIME), ZV_ERR_UNKNOWN);
  m->Release();
}

}  // namespace
