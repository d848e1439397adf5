// SP-MIDI analysis: peaks per channel and together, the MIP message, line
// order, and the rewrite of the first track.
#include "synth_editor/spmidi.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Be32(Bytes* b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b->push_back(uint8_t(v >> (8 * i)));
}

// A Standard MIDI File of the given tracks (their event bytes, end of track
// added), 96 ticks a beat.
Bytes Smf(const std::vector<Bytes>& tracks, uint16_t format = 1) {
  Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, uint8_t(format), 0, uint8_t(tracks.size()), 0, 96};
  for (const Bytes& t : tracks) {
    b.insert(b.end(), {'M', 'T', 'r', 'k'});
    Be32(&b, uint32_t(t.size() + 4));
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
  }
  return b;
}

// n notes on a channel struck together at tick 0 and released at `off`.
Bytes Chord(uint8_t channel, int n, uint8_t off) {
  Bytes t;
  auto event = [&t](uint8_t delta, uint8_t status, uint8_t key, uint8_t velocity) {
    for (uint8_t byte : {delta, status, key, velocity}) t.push_back(byte);
  };
  for (int i = 0; i < n; ++i) event(0, uint8_t(0x90 | channel), uint8_t(60 + i), 100);
  for (int i = 0; i < n; ++i) event(uint8_t(i == 0 ? off : 0), uint8_t(0x80 | channel), uint8_t(60 + i), 0);
  return t;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(QelSpMidiAnalysis, MipMessages) {
  struct Case {
    const char* what;
    Bytes file;
    Bytes mip;
    int32_t overall;
  };
  // Channel 9's chord starts 10 ticks after channel 0's ends when apart.
  Bytes later = {10, 0x99, 36, 100, 0, 0x99, 38, 100, 10, 0x89, 36, 0, 0, 0x89, 38, 0};
  const Case cases[] = {
      {"no notes", Smf({{0x00, 0xC0, 5}}), {0xF0, 0x05, 0x7F, 0x7F, 0x0B, 0x01, 0xF7}, 0},
      {"channels 0 and 9 together", Smf({Chord(0, 3, 50), Chord(9, 2, 50)}),
       {0xF0, 0x09, 0x7F, 0x7F, 0x0B, 0x01, 0x00, 0x03, 0x09, 0x05, 0xF7}, 5},
      {"channels 0 and 9 apart", Smf({Concat(Chord(0, 3, 50), later)}, 0),
       {0xF0, 0x09, 0x7F, 0x7F, 0x0B, 0x01, 0x00, 0x03, 0x09, 0x03, 0xF7}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QelSpMidiAnalysis a;
    ASSERT_EQ(a.Analyse(c.file.data(), c.file.size()), QEL_SPMIDI_USABLE);
    EXPECT_EQ(a.MipEvent(), c.mip);
    EXPECT_EQ(a.overallPeak, c.overall);
  }
}

TEST(QelSpMidiAnalysis, CountsNotesAsTheyReallySound) {
  // Running status, a note-on of velocity 0 as note-off, a note struck twice
  // counted once, notes ending as others start on the same tick, and a
  // system exclusive and a meta event in the middle of running status.
  const Bytes t = {0x00, 0x90, 60, 100, 0x00, 62, 100, 0x00, 60, 90,  // 60 again: still 2
                   0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7,
                   0x00, 0xFF, 0x01, 0x01, 'x',
                   0x10, 60, 0, 0x00, 62, 0x00, 0x00, 64, 100,  // two end, one starts
                   0x00, 0x65, 100,  // 101: running status again
                   0x10, 0x80, 64, 0, 0x00, 101, 0};
  const Bytes file = Smf({t}, 0);
  QelSpMidiAnalysis a;
  ASSERT_EQ(a.Analyse(file.data(), file.size()), QEL_SPMIDI_USABLE);
  EXPECT_EQ(a.peak[0], 2);
  EXPECT_EQ(a.overallPeak, 2);
  ASSERT_EQ(a.lines, std::vector<int32_t>{0});
  EXPECT_EQ(a.LineText(0), "Line=1, Poly=2 MIP=2");

  // Two channels of 128 keys: 256 notes at once are written as 246.
  Bytes wide;
  for (uint8_t ch : {0, 1})
    for (int k = 0; k < 128; ++k) wide.insert(wide.end(), {0x00, uint8_t(0x90 | ch), uint8_t(k), 1});
  const Bytes full = Smf({wide}, 0);
  ASSERT_EQ(a.Analyse(full.data(), full.size()), QEL_SPMIDI_USABLE);
  EXPECT_EQ(a.MipValue(0), 128);
  EXPECT_EQ(a.MipValue(1), 246);
  EXPECT_EQ(a.overallPeak, 256);
}

TEST(QelSpMidiAnalysis, OrderFromAnExistingMessageAndMoves) {
  // A MIP listing channel 9 before channel 0 (and channel 4, silent here).
  const Bytes mip = {0x00, 0xF0, 0x0B, 0x7F, 0x7F, 0x0B, 0x01, 0x09, 0x02, 0x04, 0x01, 0x00, 0x05, 0xF7};
  const Bytes file = Smf({mip, Chord(0, 3, 50), Chord(9, 2, 50), Chord(3, 1, 20)});
  QelSpMidiAnalysis a;
  ASSERT_EQ(a.Analyse(file.data(), file.size()), QEL_SPMIDI_USABLE);
  EXPECT_EQ(a.lines, (std::vector<int32_t>{9, 0, 3}));
  EXPECT_EQ(a.tracks[0].mip, 22 + 1);
  EXPECT_EQ(a.LineText(0), "Line=10, Poly=2 MIP=2");
  EXPECT_EQ(a.LineText(1), "Line=1, Poly=3 MIP=5");
  EXPECT_EQ(a.LineText(2), "Line=4, Poly=1 MIP=6");
  EXPECT_FALSE(a.MoveLine(0, -1));
  EXPECT_FALSE(a.MoveLine(2, 1));
  ASSERT_TRUE(a.MoveLine(2, -1));
  EXPECT_EQ(a.lines, (std::vector<int32_t>{9, 3, 0}));
  EXPECT_EQ(a.LineText(1), "Line=4, Poly=1 MIP=3");
}

TEST(QelSpMidiAnalysis, RewritesTheFirstTrack) {
  struct Case {
    const char* what;
    Bytes file;
  };
  const Bytes oldMip = {0x00, 0xF0, 0x05, 0x7F, 0x7F, 0x0B, 0x01, 0xF7};
  // Running status right from the first event.
  const Bytes running = {0x00, 0x90, 60, 100, 0x00, 64, 100, 0x30, 60, 0, 0x00, 64, 0};
  const Case cases[] = {
      {"inserted first", Smf({running, Chord(9, 2, 40)})},
      {"replaced where it stands", Smf({Concat(Concat({0x00, 0x90, 70, 1}, oldMip), running)})},
      {"a chunk of another kind", [&] {
         Bytes f = Smf({running});
         const Bytes odd = {'X', 'T', 'R', 'A', 0, 0, 0, 2, 1, 2};
         f.insert(f.begin() + 14, odd.begin(), odd.end());
         return f;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QelSpMidiAnalysis a;
    ASSERT_EQ(a.Analyse(c.file.data(), c.file.size()), QEL_SPMIDI_USABLE);
    const Bytes mip = a.MipEvent();
    Bytes out;
    ASSERT_EQ(a.Rewrite(c.file.data(), c.file.size(), &out), ZV_OK);
    // The chunk lengths add up to the file.
    size_t pos = 14;
    while (pos + 8 <= out.size()) {
      pos += 8 + (uint32_t(out[pos + 4]) << 24 | uint32_t(out[pos + 5]) << 16 |
                  uint32_t(out[pos + 6]) << 8 | out[pos + 7]);
    }
    EXPECT_EQ(pos, out.size());
    // Read again: the same notes and lines, the message in the first track,
    // and rewriting once more changes nothing.
    QelSpMidiAnalysis b;
    ASSERT_EQ(b.Analyse(out.data(), out.size()), QEL_SPMIDI_USABLE);
    EXPECT_EQ(b.MipEvent(), mip);
    EXPECT_EQ(b.existingMip, mip);
    EXPECT_EQ(b.lines, a.lines);
    for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(b.peak[ch], a.peak[ch]);
    ASSERT_GE(b.tracks[0].mip, 0);
    Bytes again;
    ASSERT_EQ(b.Rewrite(out.data(), out.size(), &again), ZV_OK);
    EXPECT_EQ(again, out);
  }
  // A new message goes first, with delta time 0.
  const Bytes file = Smf({running});
  QelSpMidiAnalysis a;
  a.Analyse(file.data(), file.size());
  Bytes out;
  ASSERT_EQ(a.Rewrite(file.data(), file.size(), &out), ZV_OK);
  const Bytes head = {0x00, 0xF0, 0x07, 0x7F, 0x7F, 0x0B, 0x01, 0x00, 0x02, 0xF7, 0x00, 0x90};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin() + 22));
}

TEST(QelSpMidiAnalysis, UnusableFiles) {
  const Bytes good = Smf({Chord(0, 1, 10)});
  Bytes cut = good;
  cut.resize(good.size() - 3);
  Bytes noTracks = good;
  noTracks[11] = 0;
  const Bytes cases[] = {
      {},
      {'M', 'T', 'h', 'd'},
      Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96},
      Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 200, 0, 0, 0, 1, 0, 96},
      noTracks,
  };
  for (const Bytes& c : cases) {
    QelSpMidiAnalysis a;
    EXPECT_EQ(a.Analyse(c.data(), c.size()), QEL_SPMIDI_UNUSABLE);
    EXPECT_TRUE(a.lines.empty());
    Bytes out;
    EXPECT_EQ(a.Rewrite(c.data(), c.size(), &out), ZV_ERR_ARG);
  }
  // A first track cut short is read as far as it goes, but not rewritten.
  QelSpMidiAnalysis a;
  ASSERT_EQ(a.Analyse(cut.data(), cut.size()), QEL_SPMIDI_USABLE);
  EXPECT_EQ(a.peak[0], 1);
  Bytes out;
  EXPECT_EQ(a.Rewrite(cut.data(), cut.size(), &out), ZV_ERR_ARG);
}
