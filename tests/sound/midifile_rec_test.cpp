/*
 * Records short events, tempos and track changes into a memory stream and compares the resulting
 * MIDI file byte for byte with hand-written hex. Record starts a recorder, hands it to the test's
 * body, releases it and only then reads the stream, because the last track is completed on
 * release. Contents and Hex turn the two sides into byte vectors for the comparison. Further tests
 * check a track count too large for one byte and the refusal of a missing or read-only stream.
 */
#include "sound/midifile_rec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/zv_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A length of zero or below gives an empty vector. The stream is rewound because the read has to
// begin at the first byte.
Bytes Contents(ZvStream* s) {
  int64_t n = s->GetLength();
  Bytes out(static_cast<size_t>(n > 0 ? n : 0));
  s->Seek(0, 0);
  if (!out.empty()) s->Read(out.data(), out.size());
  return out;
}

Bytes Hex(const std::string& hex) {
  Bytes out;
  // Spaces are skipped singly and digits taken in pairs, so groups may have any even length; a
  // lone digit at the very end is dropped.
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Runs `body` on a recorder over a memory stream and returns the file.
template <typename Body>
Bytes Record(Body body) {
  ZvRef<ZvStream> stream = ZvRef<ZvStream>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  if (!stream) return {};
  auto* rec = new QelMomMidifileRec();
  if (!rec->Start(stream.get())) {
    rec->Destroy(1);
    return {};
  }
  body(*rec);
  rec->Release();
  return Contents(stream.get());
}

const char kHeader[] = "4d546864 00000006 0001";

TEST(QelMomMidifileRec, WritesFormatOneFiles) {
  struct Case {
    const char* name;
    void (*body)(QelMomMidifileRec&);
    std::string hex;  // after the first 10 header bytes
  };
  const Case cases[] = {
      {"empty recording", [](QelMomMidifileRec&) {},
       "0001 003c 4d54726b 00000004 00ff2f00"},
      {"no running status, one data byte for a program change",
       [](QelMomMidifileRec& r) {
         r.AddShortEvent(0xC0, 5, 99, 99, 0, 0);
         r.AddShortEvent(0xC0, 6, 99, 99, 0, 0);
         // A delta of 128 needs two variable-length bytes, 81 00, while 0x0FFFFFFF below fills
         // four: ff ff ff 7f.
         r.AddShortEvent(0x90, 60, 100, 99, 128, 0);
         r.AddShortEvent(0xE1, 0, 64, 99, 0x0FFFFFFF, 0);
       },
       "0001 003c 4d54726b 00000016 00c005 00c006 8100903c64 ffffff7fe10040 00ff2f00"},
      {"other statuses take the caller's length",
       [](QelMomMidifileRec& r) {
         r.AddShortEvent(0xF8, 1, 2, 3, 0, 1);
         r.AddShortEvent(0xF2, 1, 2, 3, 0, 3);
         r.AddShortEvent(0xF0, 1, 2, 3, 0, 9);  // at most 4
       },
       "0001 003c 4d54726b 0000000f 00f8 00f20102 00f0010203 00ff2f00"},
      {"tempo 120, 3 (clamped), 0 (ignored)",
       [](QelMomMidifileRec& r) {
         // 60,000,000 / 120 is 500,000, or 07a120; at 3 the quotient of 20,000,000 exceeds 24 bits
         // and becomes ffffff.
         r.WriteTempo(120);
         r.WriteTempo(3);
         r.WriteTempo(0);
       },
       "0001 003c 4d54726b 00000012 00ff510307a120 00ff5103ffffff 00ff2f00"},
      {"deltas past 28 bits are clamped",
       [](QelMomMidifileRec& r) { r.WriteVarLen(0xFFFFFFFF); },
       "0001 003c 4d54726b 00000008 ffffff7f 00ff2f00"},
      {"two new tracks: three tracks counted",
       [](QelMomMidifileRec& r) {
         r.AddShortEvent(0x90, 60, 1, 0, 0, 0);
         EXPECT_EQ(r.NewTrack(), ZV_OK);
         EXPECT_EQ(r.NewTrack(), ZV_OK);
         r.AddShortEvent(0x80, 60, 0, 0, 60, 0);
       },
       "0003 003c 4d54726b 00000008 00903c01 00ff2f00 4d54726b 00000004 00ff2f00 "
       "4d54726b 00000008 3c803c00 00ff2f00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Record(c.body), Hex(std::string(kHeader) + c.hex));
  }
}

TEST(QelMomMidifileRec, EmptyRecordingIsTwentySixBytes) {
  Bytes file = Record([](QelMomMidifileRec&) {});
  EXPECT_EQ(file, Hex("4d546864 00000006 0001 0001 003c 4d54726b 00000004 00ff2f00"));
  EXPECT_EQ(file.size(), 26u);
}

TEST(QelMomMidifileRec, TrackCountTakesBothBytes) {
  Bytes file = Record([](QelMomMidifileRec& r) {
    // One track exists from the start, so 299 calls make 300, stored as 01 2c.
    for (int i = 0; i < 299; ++i) ASSERT_EQ(r.NewTrack(), ZV_OK);
    EXPECT_EQ(r.GetTrackCount(), 300);
  });
  ASSERT_GE(file.size(), 14u);
  EXPECT_EQ(file[10], 0x01);
  EXPECT_EQ(file[11], 0x2C);  // 300
  // An empty track takes 12 bytes: 8 of chunk header and 4 for the end event.
  EXPECT_EQ(file.size(), 14u + 300u * 12u);
}

TEST(QelMomMidifileRec, RefusesWithoutAStream) {
  auto* rec = new QelMomMidifileRec();
  EXPECT_EQ(rec->Start(nullptr), 0);
  EXPECT_EQ(rec->NewTrack(), ZV_ERR_ARG);
  EXPECT_EQ(rec->AddShortEvent(0x90, 1, 2, 3, 0, 0), ZV_ERR_ARG);
  // A recorder that failed to start is disposed of with Destroy, not Release.
  rec->Destroy(1);
  // A stream that refuses every byte fails the start.
  ZvRef<ZvStream> readOnly = ZvRef<ZvStream>::Adopt(
      ZvStream_ReadOnly_MemoryBlock::Create(reinterpret_cast<const uint8_t*>("x"), 1, 0));
  ASSERT_TRUE(readOnly);
  rec = new QelMomMidifileRec();
  EXPECT_EQ(rec->Start(readOnly.get()), 0);
  rec->Destroy(1);
}

}  // namespace
