// Reading DLS banks: sample info inheritance, pool linking, wave conversions,
// loop checks and the refusal of damaged banks.
#include <gtest/gtest.h>

#include <cstring>

#include "sound/dls.h"
#include "sound/dls_writer.h"
#include "tests/sound/dls_test_helper.h"

namespace {

using dlstest::Load;
using dlstest::OneRegionBank;
using dlstest::RampWave;

// Loop start and length are in frames. With the default arguments the info has no loop, only a
// unity note.
DlsWaveSample Sample(uint16_t unity, uint32_t loops = 0, uint32_t start = 0, uint32_t length = 0) {
  DlsWaveSample s;
  s.unityNote = unity;
  s.loopCount = loops;
  s.loopStart = start;
  s.loopLength = length;
  return s;
}

// The checked at() turns a missing instrument or region into an exception instead of a read out of
// range. The pointer belongs to the module and is valid only while that is held.
const DlsRegion* RegionOf(const QelMomDls* m, size_t instrument, size_t region) {
  return m->GetCollection()->instruments.at(instrument)->regions.at(region).get();
}

// A region's own sample info replaces the wave's as a whole, loop included. If neither has any,
// the resolved info is still there, with unity note 60 and no loop.
TEST(DlsReader, RegionsInheritTheWaveSampleInfo) {
  struct Case {
    const char* name;
    bool waveWsmp;
    bool regionWsmp;
    int expectedUnity;  // -1: no sample info at all
  };
  const Case cases[] = {
      {"wave only", true, false, 50},
      {"region overrides wave", true, true, 70},
      {"region only", false, true, 70},
      {"neither: zero defaults of the wave", false, false, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DlsWriterWave w = RampWave(100);
    w.hasSample = c.waveWsmp;
    // The wave's values are set in each case and the flag alone decides whether they are written.
    // An expected 60 therefore shows that the 50 stayed out of the bank.
    w.sample = Sample(50, 1, 10, 20);
    DlsWriter bank = OneRegionBank(w);
    bank.instruments[0].regions[0].hasSample = c.regionWsmp;
    bank.instruments[0].regions[0].sample = Sample(70);
    auto bytes = bank.Write();
    ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
    ASSERT_TRUE(m);
    const DlsRegion* r = RegionOf(m.get(), 0, 0);
    ASSERT_NE(r->wave, nullptr);
    ASSERT_NE(r->resolvedSample, nullptr);
    EXPECT_EQ(r->resolvedSample->unityNote, c.expectedUnity);
    // Identity is checked as well as content: the resolved info is the region's own object exactly
    // when the region has one.
    EXPECT_EQ(r->resolvedSample == r->sample.get(), c.regionWsmp);
    // The wave keeps its own loop; a region with its own info has none.
    EXPECT_EQ(r->resolvedSample->loopCount, c.waveWsmp && !c.regionWsmp ? 1u : 0u);
  }
}

TEST(DlsReader, PoolTableLinksRegionsToWavesByOffset) {
  DlsWriter bank;
  for (int i = 0; i < 3; ++i) bank.waves.push_back(RampWave(10 + 10 * i));  // 10, 20, 30 frames
  // Cue 0 names wave 2, cue 1 wave 0, cue 2 an offset where no wave starts,
  // cue 3 wave 2 again.
  bank.cues = {2, 0, -1, 2};
  DlsWriterInstrument ins;
  // Indices 0 to 3 name existing cues, while 4 is just past the table and 1000 far past it.
  for (uint32_t index : {0u, 1u, 2u, 3u, 4u, 1000u}) {
    DlsWriterRegion r;
    r.tableIndex = index;
    ins.regions.push_back(r);
  }
  bank.instruments.push_back(ins);
  auto bytes = bank.Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  // The cue that matches no wave still counts as an entry; dropping it would shift the indices of
  // those after it.
  EXPECT_EQ(m->GetCollection()->cueOffsets.size(), 4u);
  // The path goes from region to cue to wave. Index 0 reads cue 0, which names wave 2 with 30
  // frames, and index 1 reads cue 1, which names wave 0 with 10. The lengths differ so that the
  // frame count identifies the wave.
  const uint32_t expectedFrames[] = {30, 10, 0, 30, 0, 0};  // 0: no wave
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const DlsRegion* r = RegionOf(m.get(), 0, i);
    if (expectedFrames[i] == 0) {
      EXPECT_EQ(r->wave, nullptr);
    } else {
      ASSERT_NE(r->wave, nullptr);
      EXPECT_EQ(r->wave->sampleFrames, expectedFrames[i]);
    }
  }
}

// The bytes of frames of 16-bit stereo, 8-bit stereo and 8-bit mono PCM.
std::vector<uint8_t> Le16(std::initializer_list<int> v) {
  std::vector<uint8_t> b;
  // Negative values come out in two's complement, low byte first: -6 becomes FA FF.
  for (int x : v) {
    b.push_back(uint8_t(x & 0xFF));
    b.push_back(uint8_t((x >> 8) & 0xFF));
  }
  return b;
}

// Whatever the input, the result is mono, either 8-bit or 16-bit. Data that is already mono and
// suitably aligned is used where it lies in the bank, and the rest is converted into a copy.
TEST(DlsReader, PcmBecomesPlayableMonoData) {
  struct Case {
    const char* name;
    uint16_t channels, bits;
    std::vector<uint8_t> data;
    size_t misalign;  // bytes before the bank in memory
    uint16_t outBits;
    std::vector<int> frames;
    bool inPlace;
  };
  // The stereo average rounds down: (-1 + 0) / 2 gives -1, not 0. Unsigned 8-bit samples are
  // centred on 0x80, so 0xFF and 0x01 are +127 and -127 and cancel, while 0x00 twice gives -128 *
  // 256 = -32768. In the last row six bytes hold one whole stereo frame, averaged to 3, and two
  // bytes that are dropped.
  const Case cases[] = {
      {"16-bit stereo is averaged", 2, 16, Le16({100, 300, -1, 0, -32768, 32767}), 0, 16, {200, -1, -1}, false},
      {"8-bit stereo becomes 16-bit", 2, 8, {0x80, 0x80, 0xFF, 0x01, 0x00, 0x00}, 0, 16, {0, 0, -32768}, false},
      {"8-bit mono stays in place", 1, 8, {0x00, 0x80, 0xFF}, 0, 8, {0x00, 0x80, 0xFF}, true},
      {"aligned 16-bit mono stays in place", 1, 16, Le16({5, -6, 7}), 0, 16, {5, -6, 7}, true},
      {"odd-address 16-bit mono is copied", 1, 16, Le16({5, -6, 7}), 1, 16, {5, -6, 7}, false},
      {"a trailing partial frame is dropped", 2, 16, Le16({2, 4, 9}), 0, 16, {3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DlsWriterWave w;
    w.channels = c.channels;
    w.bitsPerSample = c.bits;
    w.data = c.data;
    auto bytes = OneRegionBank(w).Write();
    // The bank is not copied as a whole, so waves left in place point into this buffer. It is
    // declared before the module and is therefore destroyed after it.
    std::vector<uint8_t> memory(c.misalign, 0);
    memory.insert(memory.end(), bytes.begin(), bytes.end());
    // The vector's block is aligned, so misalign decides the data's parity.
    ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(
        QelMomDls::Create(memory.data() + c.misalign, bytes.size(), nullptr));
    ASSERT_TRUE(m);
    const DlsWaveClass* wave = RegionOf(m.get(), 0, 0)->wave;
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->channels, 1);
    EXPECT_EQ(wave->bitsPerSample, c.outBits);
    ASSERT_EQ(wave->sampleFrames, c.frames.size());
    const auto* base = memory.data();
    // The test covers the whole buffer, so a pointer inside it means the samples were not copied.
    bool inBank = wave->data >= base && wave->data < base + memory.size();
    EXPECT_EQ(inBank, c.inPlace);
    // This holds for copies and for data in place, and it makes the 16-bit read below valid. A
    // bank at an odd address is the case that would break it without a copy.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wave->data) % (c.outBits / 8), 0u);
    for (size_t i = 0; i < c.frames.size(); ++i) {
      // 16-bit samples are signed and 8-bit ones unsigned, so each width needs its own pointer
      // type.
      int v = c.outBits == 16 ? static_cast<const int16_t*>(wave->data)[i]
                              : static_cast<const uint8_t*>(wave->data)[i];
      EXPECT_EQ(v, c.frames[i]) << "frame " << i;
    }
  }
}

TEST(DlsReader, ALawWaveOf1000BytesBecomes1000Frames) {
  DlsWriterWave w;
  w.formatTag = WAVE_FORMAT_ALAW;
  w.bitsPerSample = 8;
  w.sampleRate = 8000;
  w.data.resize(1000);
  // Byte i holds i modulo 256, so the first 256 decoded frames form the complete A-law table and
  // s[p.byte] is the decoded value of that byte.
  for (size_t i = 0; i < w.data.size(); ++i) w.data[i] = uint8_t(i);
  auto bytes = OneRegionBank(w).Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  const DlsWaveClass* wave = RegionOf(m.get(), 0, 0)->wave;
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->sampleFrames, 1000u);
  // The format fields describe the decoded data, not the stored bytes: two bytes per frame at 8000
  // Hz make 16000 bytes per second.
  EXPECT_EQ(wave->bitsPerSample, 16);
  EXPECT_EQ(wave->blockAlign, 2);
  EXPECT_EQ(wave->avgBytesPerSec, 16000u);
  // G.711 A-law reference points.
  const auto* s = static_cast<const int16_t*>(wave->data);
  struct Point { int byte, value; };
  // The points come in pairs that differ only in the top bit, which is the sign. They cover the
  // smallest magnitude, 8, the largest, 32256, and one in between.
  for (Point p : {Point{0x00, -5504}, Point{0x80, 5504}, Point{0x55, -8}, Point{0xD5, 8},
                  Point{0x2A, -32256}, Point{0xAA, 32256}}) {
    SCOPED_TRACE(p.byte);
    EXPECT_EQ(s[p.byte], p.value);
  }
}

TEST(DlsReader, WavesTheKernelsCannotPlayAreLeftOut) {
  struct Case {
    const char* name;
    uint16_t tag, channels, bits;
  };
  // Each row spoils the tag, the channel count or the sample width. The two zero rows matter
  // because a frame size computed from them would be 0.
  const Case cases[] = {
      {"ADPCM", 2, 1, 4},      {"float", 3, 1, 32},   {"24-bit PCM", 1, 1, 24},
      {"12-bit PCM", 1, 1, 12}, {"zero channels", 1, 0, 16}, {"zero bits", 1, 1, 0},
      {"16-bit A-law", 6, 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the header fields change and the data stays that of a valid ramp, so the refusal comes
    // from the format alone.
    DlsWriterWave w = RampWave(64);
    w.formatTag = c.tag;
    w.channels = c.channels;
    w.bitsPerSample = c.bits;
    auto bytes = OneRegionBank(w).Write();
    ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
    ASSERT_TRUE(m);  // the bank loads, the note is silent
    EXPECT_EQ(RegionOf(m.get(), 0, 0)->wave, nullptr);
    DlsVoiceWave voice;
    // The region covers the note, yet the call fails because it has no wave. The code is the same
    // as for a note outside all regions, so a caller cannot tell the two apart by it.
    EXPECT_EQ(m->PrepareVoice(m->FindInstrument(0, 0, 0, false, false), 60, 100, &voice, nullptr,
                              DLS_PREPARE_ALL, nullptr),
              ZV_ERR_ARG);
  }
}

TEST(DlsReader, LoopsOutsideTheirWaveCountAsNoLoop) {
  struct Case {
    const char* name;
    uint32_t start, length;
    bool valid;
  };
  // A loop is valid if it is not empty and start + length does not exceed the 100 frames: 99 + 1
  // fits, 90 + 11 does not. In the last row 10 + 0xFFFFFFFA wraps to 4 in 32 bits, which would
  // look valid, so the check must not rely on that sum.
  const Case cases[] = {
      {"whole wave", 0, 100, true},
      {"inner", 10, 20, true},
      {"ends on the last frame", 99, 1, true},
      {"empty", 10, 0, false},
      {"past the end", 90, 11, false},
      {"starts at the end", 100, 1, false},
      {"wraps in 32 bits", 10, 0xFFFFFFFA, false},
  };
  for (const Case& c : cases) {
    // Loops can come from the wave or from the region, and both ways have to be checked. The same
    // info is set in both places, but only one of them is written.
    for (bool onRegion : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (onRegion ? " (region)" : " (wave)"));
      DlsWriterWave w = RampWave(100);
      DlsWaveSample s = Sample(60, 1, c.start, c.length);
      w.hasSample = !onRegion;
      w.sample = s;
      DlsWriter bank = OneRegionBank(w);
      bank.instruments[0].regions[0].hasSample = onRegion;
      bank.instruments[0].regions[0].sample = s;
      auto bytes = bank.Write();
      ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
      ASSERT_TRUE(m);
      EXPECT_EQ(RegionOf(m.get(), 0, 0)->resolvedSample->loopCount, c.valid ? 1u : 0u);
      DlsVoiceWave voice;
      ASSERT_EQ(m->PrepareVoice(m->FindInstrument(0, 0, 0, false, false), 60, 100, &voice,
                                nullptr, 0, nullptr),
                ZV_OK);
      EXPECT_EQ(voice.sample.loopCount, c.valid ? 1u : 0u);
      // A bad loop costs only the loop: the voice is still prepared and has all of its frames.
      EXPECT_EQ(voice.frames, 100u);
    }
  }
}

TEST(DlsReader, PrepareVoiceChecksLoopsItIsHanded) {
  // A loop changed after loading (as an editor may) is checked again.
  DlsWriterWave w = RampWave(100);
  w.hasSample = true;
  w.sample = Sample(60, 1, 0, 50);
  auto bytes = OneRegionBank(w).Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  // The loop was valid on loading, 50 of 100 frames. Now it reaches to frame 500, which only a
  // check made while preparing the voice can notice.
  m->GetCollection()->waves[0].sample.loopLength = 500;
  DlsVoiceWave voice;
  ASSERT_EQ(m->PrepareVoice(m->FindInstrument(0, 0, 0, false, false), 60, 100, &voice, nullptr, 0,
                            nullptr),
            ZV_OK);
  EXPECT_EQ(voice.sample.loopCount, 0u);
}

TEST(DlsReader, OnlyTheFirstArticulatorOfAListIsRead) {
  // Hand-made: one region whose "lart" holds two "art1" chunks, and a second
  // "lart" after it.
  auto art = [](RiffWriter& w, int32_t attack) {
    // The chunk starts with its header size, 8, and a count of one block. The block itself is 12
    // bytes: source, control, destination, transform and a 32-bit scale.
    w.BeginChunk("art1").U32(8).U32(1);
    w.U16(0).U16(0).U16(CONN_DST_EG1_ATTACKTIME).U16(0).I32(attack);
    w.EndChunk();
  };
  DlsWriter base = OneRegionBank(RampWave(16));
  RiffWriter w;
  w.BeginList("RIFF", "DLS ");
  w.BeginChunk("colh").U32(1).EndChunk();
  w.BeginList("LIST", "lins").BeginList("LIST", "ins ");
  w.BeginChunk("insh").U32(1).U32(0).U32(0).EndChunk();
  w.BeginList("LIST", "lrgn").BeginList("LIST", "rgn ");
  w.BeginChunk("rgnh").U16(0).U16(127).U16(0).U16(127).U16(0).U16(0).EndChunk();
  // The link names cue 0, but this bank has neither a pool table nor waves. The region stays
  // without a wave, and its articulation is read all the same.
  w.BeginChunk("wlnk").U16(0).U16(0).U32(1).U32(0).EndChunk();
  w.BeginList("LIST", "lart");
  art(w, 111);
  art(w, 222);
  w.EndList();
  w.BeginList("LIST", "lar2");
  art(w, 333);
  w.EndList();
  w.EndList().EndList();  // rgn, lrgn
  w.EndList().EndList();  // ins, lins
  w.EndList();
  auto bytes = w.Take();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  const DlsArticulator* a = RegionOf(m.get(), 0, 0)->articulator.get();
  ASSERT_NE(a, nullptr);
  // The three scales differ so that the survivor can be told: 111 is kept, and 222 is neither
  // appended to it nor put in its place.
  ASSERT_EQ(a->connections.size(), 1u);
  EXPECT_EQ(a->connections[0].scale, 111);
  EXPECT_EQ(m->GetCollection()->level, 1);  // the "lar2" list was never read
}

// The writer's level2 flag is the only thing that sets this bank apart from a Level 1 one, so the
// level follows from the kind of articulation found.
TEST(DlsReader, Art2ChunksRaiseTheLevelWord) {
  DlsWriter bank = OneRegionBank(RampWave(16));
  bank.instruments[0].connections = {DlsMakeConnection(0, 0, CONN_DST_EG1_ATTACKTIME, 0, 0)};
  bank.instruments[0].level2 = true;
  auto bytes = bank.Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetCollection()->level, 2);
  // Asked with 1 instead of 0, the call answers through its result code, which is the level here.
  EXPECT_EQ(m->BuildInstrumentIndex(1).code, 2);
}

TEST(DlsReader, EveryTruncationOfABankIsRefused) {
  DlsWriter bank = OneRegionBank(RampWave(8));
  bank.instruments[0].connections = {DlsMakeConnection(0, 0, CONN_DST_EG1_ATTACKTIME, 0, 0)};
  auto bytes = bank.Write();
  // The complete bank has to load first; otherwise the refusals below would prove nothing about
  // truncation.
  ZvRef<QelMomDls> whole = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(whole);
  // (No data at all makes an empty module.)
  for (size_t n = 1; n < bytes.size(); ++n) {
    // Each prefix sits in a block of its own size, so a read past it is caught.
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
    QelMomDls* m = QelMomDls::Create(prefix.data(), prefix.size(), nullptr);
    EXPECT_EQ(m, nullptr) << "prefix of " << n << " bytes";
    if (m) m->Release();
  }
}

TEST(DlsReader, ChunksThatOverrunTheirContainerAreRefused) {
  // The list mixes chunks at different depths, so the size is checked against several kinds of
  // parent and not just against the end of the file.
  const char* ids[] = {"colh", "insh", "rgnh", "wlnk", "ptbl", "data", "fmt "};
  DlsWriter bank = OneRegionBank(RampWave(8));
  const auto bytes = bank.Write();
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    std::vector<uint8_t> b = bytes;
    size_t at = 0;
    for (size_t i = 0; i + 4 <= b.size(); ++i)
      if (std::memcmp(b.data() + i, id, 4) == 0) {
        // The size field follows the four id bytes. The first match is enough, and the assertion
        // below stops the test if an id is missing.
        at = i + 4;
        break;
      }
    ASSERT_NE(at, 0u);
    // Growing a chunk past its parent's end (the parent sizes stay).
    uint32_t size = uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
    // The two low bytes are enough to read the size because the chunks of this tiny bank are far
    // below 64 KB. A size of 4 becomes 0x10004, stored as 04 00 01, and the top byte stays 0.
    size += 0x10000;
    b[at] = uint8_t(size);
    b[at + 1] = uint8_t(size >> 8);
    b[at + 2] = uint8_t(size >> 16);
    QelMomDls* m = QelMomDls::Create(b.data(), b.size(), nullptr);
    EXPECT_EQ(m, nullptr);
    if (m) m->Release();
  }
}

TEST(DlsReader, CountsAreBoundedByTheBytesOfTheirChunk) {
  // Each count claims far more records than its chunk holds; the reader keeps
  // what is there.
  RiffWriter w;
  w.BeginList("RIFF", "DLS ");
  // The header claims over two billion instruments. The count that is kept is the one instrument
  // actually present, so nothing may be reserved from the claimed number.
  w.BeginChunk("colh").U32(0x7FFFFFFF).EndChunk();
  w.BeginList("LIST", "lins").BeginList("LIST", "ins ");
  w.BeginChunk("insh").U32(0xFFFFFFFF).U32(0).U32(0).EndChunk();
  w.BeginList("LIST", "lrgn").BeginList("LIST", "rgn ");
  w.BeginChunk("rgnh").U16(0).U16(127).U16(0).U16(127).U16(0).U16(0).EndChunk();
  w.BeginChunk("wsmp").U32(20).U16(60).U16(0).U32(0).U32(0).U32(0xFFFFFFFF);
  w.U32(16).U32(0).U32(1).U32(2);  // one loop present
  w.EndChunk();
  w.BeginChunk("wlnk").U16(0).U16(0).U32(1).U32(0).EndChunk();
  // One whole block of 12 bytes follows the header and then 4 bytes of a second. Only the whole
  // block may become a connection.
  w.BeginList("LIST", "lart").BeginChunk("art1").U32(8).U32(0xFFFFFFFF);
  w.U16(0).U16(0).U16(CONN_DST_EG1_ATTACKTIME).U16(0).I32(5);
  w.U16(0).U16(0);  // a partial block
  w.EndChunk().EndList();
  w.EndList().EndList().EndList().EndList();
  // The pool table has room for two offsets after its header, so two cues remain of the four
  // billion claimed.
  w.BeginChunk("ptbl").U32(8).U32(0xFFFFFFFF).U32(0).U32(0).EndChunk();
  w.BeginList("LIST", "wvpl");
  w.EndList();
  w.EndList();
  auto bytes = w.Take();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  const DlsCollection* c = m->GetCollection();
  EXPECT_EQ(c->instrumentCount, 1);
  ASSERT_EQ(c->instruments.size(), 1u);
  EXPECT_EQ(c->instruments[0]->regions.size(), 1u);
  EXPECT_EQ(c->cueOffsets.size(), 2u);
  const DlsRegion* r = RegionOf(m.get(), 0, 0);
  ASSERT_TRUE(r->sample);
  // The loop survives although it cannot be compared with a length, since the region has no wave.
  // Its length of 2 shows that the record was read from the right place.
  EXPECT_EQ(r->sample->loopCount, 1u);
  EXPECT_EQ(r->sample->loopLength, 2u);
  ASSERT_TRUE(r->articulator);
  EXPECT_EQ(r->articulator->connections.size(), 1u);
  EXPECT_EQ(r->wave, nullptr);  // the cues name no wave
}

TEST(DlsReader, ChunkStackHolds128OpenChunks) {
  RiffWriter w;
  // The nesting goes two levels beyond the limit. The refused Enter therefore still has a child to
  // enter and can fail only because of the depth.
  for (int i = 0; i < 130; ++i) w.BeginList("LIST", "nest");
  for (int i = 0; i < 130; ++i) w.EndList();
  auto bytes = w.Take();
  RiffMemory src(bytes.data(), bytes.size());
  for (int i = 0; i < RiffSource::kMaxDepth; ++i) ASSERT_EQ(src.Enter(), 0) << i;
  // A refused Enter leaves the depth as it was, so the caller can still leave the chunks already
  // open.
  EXPECT_EQ(src.Enter(), ZV_ERR_ARG);
  EXPECT_EQ(src.Depth(), RiffSource::kMaxDepth);
}

// Loading with an offset of 6 dB raises the region's own -10 dB to -4 dB. The first region takes
// its info from the wave, whose -3 dB must stay untouched.
TEST(DlsReader, GainOffsetRaisesRegionsWithTheirOwnSampleInfo) {
  DlsWriterWave w = RampWave(16);
  w.hasSample = true;
  w.sample.attenuation = -3 * 655360;
  DlsWriter bank = OneRegionBank(w);
  DlsWriterRegion own;
  own.hasSample = true;
  own.sample.attenuation = -10 * 655360;
  bank.instruments[0].regions[0].keys = {0, 63};
  own.keys = {64, 127};
  bank.instruments[0].regions.push_back(own);
  auto bytes = bank.Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes, 6));
  ASSERT_TRUE(m);
  EXPECT_EQ(RegionOf(m.get(), 0, 0)->resolvedSample->attenuation, -3 * 655360);  // the wave's
  EXPECT_EQ(RegionOf(m.get(), 0, 1)->resolvedSample->attenuation, -4 * 655360);
}

TEST(DlsReader, OnlyARiffFileOfFormDlsIsABank) {
  const std::vector<uint8_t> bank = OneRegionBank(RampWave(8)).Write();
  struct Case {
    const char* name;
    const char* id;    // the root chunk's id
    const char* form;  // its form type
    bool loads;
  };
  const Case cases[] = {
      {"a DLS bank", "RIFF", "DLS ", true},
      {"a wave file", "RIFF", "WAVE", false},
      {"a SoundFont", "RIFF", "sfbk", false},
      {"a form in another case", "RIFF", "dls ", false},
      {"a list root", "LIST", "DLS ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same chunks below a different root: only the root decides.
    std::vector<uint8_t> b = bank;
    // The id takes bytes 0 to 3 and the form type bytes 8 to 11. The size between them is left
    // alone, so each variant is a well-formed file with a different root.
    std::memcpy(b.data(), c.id, 4);
    std::memcpy(b.data() + 8, c.form, 4);
    QelMomDls* m = Load(b);
    EXPECT_EQ(m != nullptr, c.loads);
    if (m) m->Release();
  }
}

TEST(DlsReader, EmptyModuleHasOnlyTheDefaults) {
  // Null data of size 0 is a valid request, unlike a damaged bank, and gives a module with one
  // reference, which Adopt takes over.
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(QelMomDls::Create(nullptr, 0, nullptr));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetRefCount(), 1);
  EXPECT_TRUE(m->GetCollection()->instruments.empty());
  EXPECT_NE(m->GetCollection()->FindConnection(nullptr, 0, 0, CONN_DST_EG1_ATTACKTIME), nullptr);
  // Even with fallback allowed there is no instrument to fall back to, so the lookup ends in null,
  // and building an index fails as well.
  EXPECT_EQ(m->FindInstrument(0, 0, 0, false, true), nullptr);
  EXPECT_FALSE(m->BuildInstrumentIndex(0).ok());
}

}  // namespace
