// Custom DLS sets: sample nodes, building a collection from samples and
// instrument descriptions, and the list of custom instrument records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "foundation/zv_file_system.h"
#include "sound/dls_custom.h"
#include "sound/dls_writer.h"
#include "tests/sound/dls_test_helper.h"

namespace {

// Returns a new[] buffer that the caller owns. The tests hand it to SetData with 1 as the last
// argument, which makes the node responsible for freeing it.
uint8_t* Copy(std::initializer_list<uint8_t> bytes) {
  auto* b = new uint8_t[bytes.size()];
  std::copy(bytes.begin(), bytes.end(), b);
  return b;
}

TEST(QelMomDlsSampleNode, OwnershipMovesWithAssign) {
  QelMomDlsSampleNode a(1), b(2);
  a.SetName("drums/kick.wav");
  a.params[0] = 0;
  a.params[2] = 16;
  a.SetData(Copy({1, 2, 3, 4}), 4, 1);
  // Assign shares the pointer instead of copying the bytes, and ownership moves to b. Until it is
  // released, a still shows the same data pointer.
  b.Assign(a);
  EXPECT_STREQ(b.GetName(), "drums/kick.wav");
  EXPECT_EQ(b.GetNameLength(), 14);
  EXPECT_EQ(b.GetSize(), 4u);
  EXPECT_EQ(b.GetData(), a.GetData());
  EXPECT_EQ(b.params[2], 16);
  a.Release();  // a no longer owns the buffer: nothing is freed twice
  EXPECT_EQ(b.GetData()[3], 4);
  b.SetData(Copy({9}), 1, 1);  // frees the moved buffer, takes the new one
  EXPECT_EQ(b.GetSize(), 1u);
  static const uint8_t borrowed[2] = {7, 8};
  // With 0 as the last argument the node only borrows the buffer. This one is static, so freeing
  // it would be an error; Release just drops the pointer and resets the size.
  b.SetData(borrowed, 2, 0);
  b.Release();  // a borrowed buffer is left alone
  EXPECT_EQ(b.GetSize(), 0u);
  EXPECT_EQ(borrowed[0], 7);
}

// Builds a temporary tree with one file below the storage root and one beside it, and points
// TONMESH_STORAGE_ROOT at the root. The variable is process wide, so TearDown removes it before
// other tests run.
class StorageRoot : public testing::Test {
 protected:
  void SetUp() override {
    root_ = dlstest::TempPath("storage") + "/root";
    std::string cmd = "mkdir -p '" + root_ + "/sub'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ofstream(root_ + "/sub/hit.wav", std::ios::binary) << "RIFFdata";
    // This file really exists one level above the root, so a failed load of it comes from the path
    // rule and not from a missing file. It is also 8 bytes long, and its first byte is not 0, so
    // its contents could not pass for the result of a failed load.
    std::ofstream(root_ + "/../outside.wav", std::ios::binary) << "secret!!";
    setenv("TONMESH_STORAGE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override { unsetenv("TONMESH_STORAGE_ROOT"); }
  std::string root_;
};

TEST_F(StorageRoot, NodesLoadNamedFilesBelowTheRootOnly) {
  ZvFileSystem fs;
  struct Case {
    const char* name;
    int result;
    uint32_t size;
  };
  // A failed load still leaves the node with a readable 8 byte buffer that begins with 0. The good
  // file has 8 bytes too, so the size alone cannot tell success from failure; the return value and
  // the contents do. The fourth row enters a valid folder first and then climbs out of the root.
  const Case cases[] = {
      {"sub/hit.wav", 1, 8},
      {"sub/missing.wav", 0, 8},
      {"../outside.wav", 0, 8},
      {"sub/../../outside.wav", 0, 8},
      {"/etc/passwd", 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelMomDlsSampleNode n(0);
    n.SetName(c.name);
    EXPECT_EQ(n.LoadFromFileSystem(&fs), c.result);
    EXPECT_EQ(n.GetSize(), c.size);
    ASSERT_NE(n.GetData(), nullptr);
    if (c.result) EXPECT_EQ(std::memcmp(n.GetData(), "RIFFdata", 8), 0);
    else EXPECT_EQ(n.GetData()[0], 0);
  }
  QelMomDlsSampleNode n(0);
  n.SetName("sub/hit.wav");
  EXPECT_EQ(n.LoadFromFileSystem(nullptr), 0);
}

TEST(QelMomDlsCustomSampleFile, AllocateNumbersNodesInOrder) {
  QelMomDlsCustomSampleFile f;
  ASSERT_EQ(f.Allocate(3), ZV_OK);
  ASSERT_EQ(f.nodes.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f.nodes[i]->GetId(), i);
    EXPECT_EQ(f.nodes[i]->GetNameLength(), 0);
  }
  // A second Allocate replaces the earlier nodes instead of appending: after 3 and then 1 there is
  // one node, not four.
  ASSERT_EQ(f.Allocate(1), ZV_OK);
  EXPECT_EQ(f.nodes.size(), 1u);
  f.ReleaseStreams();
  EXPECT_TRUE(f.nodes.empty());
}

TEST(QelMomDlsCustom, RegionWindowsAndLoopClamps) {
  // In start, end and next, -1 means not given. The end frame is inclusive, so 100 to 199 gives
  // 100 frames, while next is the first frame of the following region and is exclusive, so 100 up
  // to 300 gives 200. The loop start counts from the window start, not from the sample start.
  struct Case {
    const char* name;
    int32_t start, end, next, loop, loopStart, loopLength;
    ZvResult result;
    uint32_t winStart, frames, loopCount, outLoopStart, outLoopLength;
  };
  // A sample of 1000 frames.
  const Case cases[] = {
      {"whole sample", -1, -1, -1, 0, 0, 0, ZV_OK, 0, 1000, 0, 0, 0},
      {"start and end", 100, 199, -1, 0, 0, 0, ZV_OK, 100, 100, 0, 0, 0},
      {"end past the sample", 900, 5000, -1, 0, 0, 0, ZV_OK, 900, 100, 0, 0, 0},
      {"up to the next region", 100, -1, 300, 0, 0, 0, ZV_OK, 100, 200, 0, 0, 0},
      {"next region at 0 is ignored", 100, -1, 0, 0, 0, 0, ZV_OK, 100, 900, 0, 0, 0},
      {"start outside", 1000, -1, -1, 0, 0, 0, ZV_ERR_ARG, 0, 0, 0, 0, 0},
      {"end before start", 500, 400, -1, 0, 0, 0, ZV_ERR_ARG, 0, 0, 0, 0, 0},
      {"loop kept", 0, -1, -1, 1, 10, 20, ZV_OK, 0, 1000, 1, 10, 20},
      {"empty loop spans the window", 0, 99, -1, 1, 0, 0, ZV_OK, 0, 100, 1, 0, 100},
      {"oversized loop spans the window", 0, 99, -1, 1, 0, 500, ZV_OK, 0, 100, 1, 0, 100},
      {"loop end clamped to the window", 0, 99, -1, 1, 60, 50, ZV_OK, 0, 100, 1, 60, 40},
      {"loop start past the window", 0, 99, -1, 1, 150, 10, ZV_OK, 0, 100, 1, 99, 1},
      {"negative loop start", 0, 99, -1, 1, -5, 10, ZV_OK, 0, 100, 1, 0, 10},
      {"loop start kept above its length", 0, 99, -1, 1, 80, 10, ZV_OK, 0, 100, 1, 80, 10},
      {"loop relative to the window", 500, 599, -1, 1, 20, 30, ZV_OK, 500, 100, 1, 20, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelMomDlsRegionRecord r;
    QelMomDlsInitRegionRecord(&r);
    r.start = c.start;
    r.end = c.end;
    r.loop = c.loop;
    r.loopType = 1;
    r.loopStart = c.loopStart;
    r.loopLength = c.loopLength;
    QelMomDlsRegionWindow w;
    // The loop is fitted to the window once that is known. Length 0 or a length above the window
    // loops the whole window. Otherwise the start is brought into the window and the length cut at
    // its end: start 60 with length 50 in 100 frames keeps 40, and start 150 becomes the last
    // frame, 99, with length 1.
    ASSERT_EQ(QelMomDlsPlaceRegion(r, 1000, c.next, &w), c.result);
    // The output columns of the refused rows are only fillers; the window is not looked at after
    // an error.
    if (c.result != ZV_OK) continue;
    EXPECT_EQ(w.start, c.winStart);
    EXPECT_EQ(w.frames, c.frames);
    EXPECT_EQ(w.sample.loopCount, c.loopCount);
    EXPECT_EQ(w.sample.loopStart, c.outLoopStart);
    EXPECT_EQ(w.sample.loopLength, c.outLoopLength);
    EXPECT_TRUE(c.loopCount == 0 || DlsLoopIsValid(w.sample, w.frames));
  }
}

TEST(QelMomDlsCustom, ArticulationParametersBecomeConnectionsInOrder) {
  QelMomDlsArticulation a;
  a.Reset();
  // Reset leaves the words marked as not given, and with no word given there is no articulator at
  // all, so callers must expect null here.
  EXPECT_EQ(QelMomDlsBuildArticulator(a), nullptr);
  // The same number goes into each word, so the differing scales below show the unit of each:
  // milliseconds, percent, thousandths of a cent or millihertz.
  for (int w : {2, 3, 4, 5, 6, 7, 14, 15, 16, 17, 18, 19, 20, 21}) a.words[w] = 1000;
  auto art = QelMomDlsBuildArticulator(a);
  ASSERT_TRUE(art);
  struct Expected {
    uint16_t src, ctl, dst;
  };
  // Each row holds source, control and destination ids. The order is part of the check: the
  // connections follow a fixed sequence, one for each of the 14 words set above.
  const Expected order[] = {
      {0, 0, 523}, {0, 0, 518}, {0, 0, 524}, {0, 0, 519}, {0, 0, 522}, {0, 0, 521}, {1, 129, 3},
      {0, 0, 261}, {0, 0, 260}, {1, 0, 3},   {9, 129, 3}, {0, 0, 277}, {0, 0, 276}, {9, 0, 3},
  };
  ASSERT_EQ(art->connections.size(), 14u);
  for (size_t i = 0; i < 14; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(art->connections[i].source, order[i].src);
    EXPECT_EQ(art->connections[i].control, order[i].ctl);
    EXPECT_EQ(art->connections[i].destination, order[i].dst);
  }
  EXPECT_EQ(art->connections[0].scale, 0);                 // 1000 ms = 1 s
  EXPECT_EQ(art->connections[4].scale, 1000 * 655360);     // 1000 % as given
  EXPECT_EQ(art->connections[6].scale, 65536);             // 1000 thousandths = 1 cent
  EXPECT_NEAR(DlsAbsolutePitchToFrequency(art->connections[8].scale), 1.0, 1e-4);  // 1000 mHz
  a.Reset();
  // A delay of 0 is a given value and differs from a word left unset: it makes a connection. Zero
  // time has no logarithm, so its scale is the special DLS_TIME_ZERO.
  a.words[DLS_ART_EG1_DELAY] = 0;
  EXPECT_EQ(QelMomDlsBuildArticulator(a)->connections[0].scale, DLS_TIME_ZERO);
}

// A raw PCM sample node.
void RawNode(QelMomDlsSampleNode* n, const char* name, std::vector<uint8_t>* bytes, int bits,
             int channels, int isSigned, int rate = 8000) {
  n->SetName(name);
  // The node borrows the vector's storage, so the vector must outlive the node's use of it and
  // must not be resized meanwhile.
  n->SetData(bytes->data(), static_cast<uint32_t>(bytes->size()), 0);
  n->params[QELMOM_PARAM_KIND] = QELMOM_MEMBER_OTHER;
  n->params[QELMOM_PARAM_FORMAT] = QELMOM_SAMPLE_RAW_PCM;
  n->params[QELMOM_PARAM_BITS] = bits;
  n->params[QELMOM_PARAM_RATE] = rate;
  n->params[QELMOM_PARAM_CHANNELS] = channels;
  n->params[QELMOM_PARAM_SIGNED] = isSigned;
}

// Collects a description in two flat arrays. An instrument owns the run of regions that begins at
// firstRegion and has regionCount entries, so its regions must be added before the next instrument
// is.
struct Patch {
  std::vector<QelMomDlsInstrumentRecord> instruments;
  std::vector<QelMomDlsRegionRecord> regions;

  // Appends to the shared region array and counts the region on the newest instrument, so at least
  // one instrument must exist. The returned reference lets a test adjust the record, but the next
  // AddRegion may move the array and leave the reference dangling.
  QelMomDlsRegionRecord& AddRegion(const char* file, int pitch = 60) {
    QelMomDlsRegionRecord r;
    QelMomDlsInitRegionRecord(&r);
    std::strncpy(r.file, file, sizeof r.file - 1);
    r.pitch = pitch;
    regions.push_back(r);
    instruments.back().regionCount++;
    return regions.back();
  }
  QelMomDlsInstrumentRecord& AddInstrument(int bank, int patch, int drum = 0) {
    QelMomDlsInstrumentRecord i;
    QelMomDlsInitInstrumentRecord(&i);
    i.bank = bank;
    i.patch = patch;
    i.isDrum = drum;
    // The run starts at the current end of the region array, where the next AddRegion will write.
    i.firstRegion = static_cast<int32_t>(regions.size());
    instruments.push_back(i);
    return instruments.back();
  }
  // The result points into the two vectors and copies nothing. Take it after the last addition,
  // and keep the Patch alive while it is used.
  QelMomDlsPatchDescription Description() const {
    QelMomDlsPatchDescription d;
    d.instruments = instruments.data();
    d.instrumentCount = static_cast<int32_t>(instruments.size());
    d.regions = regions.data();
    d.regionCount = static_cast<int32_t>(regions.size());
    return d;
  }
};

DlsVoiceWave Voice(const QelMomDls* m, uint32_t bank, uint32_t program, bool drum, int note,
                   QelMomDlsArticulation* art = nullptr, ZvResult expect = ZV_OK) {
  DlsVoiceWave w;
  // A bank number carries its LSB in the low 7 bits and its MSB from bit 8 up, while the lookup
  // takes them apart, LSB first. Bank 1 << 8 thus becomes LSB 0 and MSB 1.
  const DlsInstrument* ins = m->FindInstrument(bank & 0x7F, bank >> 8, program, drum, false);
  EXPECT_NE(ins, nullptr);
  EXPECT_EQ(m->PrepareVoice(ins, note, 100, &w, nullptr, DLS_PREPARE_ALL, art), expect);
  return w;
}

TEST(QelMomDlsCustom, RawSamplesBecomeMonoWavesOfTheirKind) {
  std::vector<uint8_t> s16 = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80};  // 1, -1, -32768
  std::vector<uint8_t> u16st = {0x00, 0x80, 0x11, 0x11, 0xFF, 0xFF, 0x22, 0x22};  // L: 32768, 65535
  std::vector<uint8_t> s8 = {0x00, 0x7F, 0x80};
  std::vector<uint8_t> u8st = {0x10, 0x20, 0x30, 0x40};
  QelMomDlsCustomSampleFile file;
  ASSERT_EQ(file.Allocate(4), ZV_OK);
  RawNode(file.nodes[0].get(), "a.raw", &s16, 16, 1, 1);
  RawNode(file.nodes[1].get(), "b.raw", &u16st, 16, 2, 0);
  RawNode(file.nodes[2].get(), "c.raw", &s8, 8, 1, 1);
  RawNode(file.nodes[3].get(), "d.raw", &u8st, 8, 2, 0);
  Patch p;
  const char* names[] = {"a.raw", "b.raw", "c.raw", "d.raw"};
  // Sample i is reachable as program i of bank 0, with a single region, so the table below can
  // address it by program.
  for (int i = 0; i < 4; ++i) {
    p.AddInstrument(0, i);
    p.AddRegion(names[i]);
  }
  // Adopt takes over the reference that Create returns without adding another one, so the set goes
  // away with m.
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(QelMomDls::Create(nullptr, 0, nullptr));
  QelMomDlsCustom builder;
  ASSERT_EQ(builder.Build(m.get(), file, p.Description()), ZV_OK);
  struct Case {
    int program, bits;
    std::vector<int> frames;
  };
  // Waves hold 16-bit samples as signed and 8-bit samples as unsigned, so the other kinds are
  // shifted by half the range: 16-bit 32768 becomes 0, and 8-bit 0x7F becomes 0xFF. Stereo input
  // keeps the left channel alone, which is why 0x1111 and 0x20 do not appear.
  const Case cases[] = {
      {0, 16, {1, -1, -32768}},
      {1, 16, {0, 32767}},
      {2, 8, {0x80, 0xFF, 0x00}},
      {3, 8, {0x10, 0x30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    DlsVoiceWave w = Voice(m.get(), 0, uint32_t(c.program), false, 60);
    ASSERT_EQ(w.frames, c.frames.size());
    EXPECT_EQ(w.format->bitsPerSample, c.bits);
    EXPECT_EQ(w.format->channels, 1);
    EXPECT_EQ(w.format->sampleRate, 8000u);
    for (size_t i = 0; i < c.frames.size(); ++i) {
      int v = c.bits == 16 ? static_cast<const int16_t*>(w.data)[i]
                           : static_cast<const uint8_t*>(w.data)[i];
      EXPECT_EQ(v, c.frames[i]) << i;
    }
  }
}

TEST(QelMomDlsCustom, BuildPlacesRegionsAndKeepsWhatIsGoodOnFailure) {
  // 2000 bytes are 1000 frames of 16 bits. The frame count matters for the window lengths expected
  // below.
  std::vector<uint8_t> pcm(2000);
  for (size_t i = 0; i < pcm.size(); i += 2) pcm[i] = uint8_t(i / 2);  // frame i holds i & 255
  QelMomDlsCustomSampleFile file;
  ASSERT_EQ(file.Allocate(3), ZV_OK);
  RawNode(file.nodes[0].get(), "Samples/Slices.RAW", &pcm, 16, 1, 1);
  file.nodes[1]->SetName("piece.mid");
  file.nodes[1]->params[QELMOM_PARAM_KIND] = QELMOM_MEMBER_PIECE;
  RawNode(file.nodes[2].get(), "odd.raw", &pcm, 12, 1, 1);  // no such PCM
  Patch p;
  p.AddInstrument(0, 1);
  p.AddRegion("samples/slices.raw", 60).keyMax = 59;  // by name, ignoring case
  {
    QelMomDlsRegionRecord& r = p.AddRegion("Slices.RAW", 72);  // by the name after the folder
    r.keyMin = 60;
    // This start also ends the region before it, which names the same sample and has no end of its
    // own: 300 frames go to the first region and 700 to this one.
    r.start = 300;
    r.loop = 1;
    r.loopLength = 0;
    // 32 << 18 equals 1 << 23, half of the unity gain 1 << 24. The same value is expected back
    // from voice preparation.
    r.articulation.words[DLS_ART_GAIN] = 32 << 18;
  }
  p.AddInstrument(1 << 8, 2, 1);  // a drum kit at MSB 1
  p.AddRegion("missing.raw");
  p.AddRegion("odd.raw");
  p.AddRegion("slices.raw").start = 100;  // the part after the folder must match exactly
  p.AddRegion("Slices.RAW").start = 5000;  // outside the sample
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(QelMomDls::Create(nullptr, 0, nullptr));
  QelMomDlsCustom builder;
  // One bad region makes the whole call return an error, yet building goes on: both instruments
  // are in the collection afterwards and the good regions play.
  EXPECT_EQ(builder.Build(m.get(), file, p.Description()), ZV_ERR_ARG);
  ASSERT_EQ(m->GetCollection()->instruments.size(), 2u);

  // Region 0 runs up to the next region's start on the same sample.
  QelMomDlsArticulation art;
  DlsVoiceWave low = Voice(m.get(), 0, 1, false, 40, &art);
  EXPECT_EQ(low.frames, 300u);
  EXPECT_EQ(low.sample.unityNote, 60);
  EXPECT_EQ(low.sample.loopCount, 0u);
  EXPECT_EQ(art.words[DLS_ART_GAIN], 1 << 24);  // no attenuation
  DlsVoiceWave high = Voice(m.get(), 0, 1, false, 80, &art);
  EXPECT_EQ(high.frames, 700u);
  // The window begins at frame 300, whose stored value is 300 & 255 = 44. Reading 0 here would
  // mean that the start was ignored.
  EXPECT_EQ(static_cast<const int16_t*>(high.data)[0], 300 & 255);
  EXPECT_EQ(high.sample.unityNote, 72);
  EXPECT_EQ(high.sample.loopCount, 1u);
  // Loop length 0 was given, so the loop covers the whole window of 700 frames.
  EXPECT_EQ(high.sample.loopLength, 700u);
  EXPECT_EQ(art.words[DLS_ART_GAIN], 1 << 23);

  // The kit keeps its four regions; only the missing ones are silent.
  const DlsInstrument* kit = m->FindInstrument(0, 1, 2, true, false);
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->bank, DLS_DRUM_BANK_BIT | 1u << 8);
  ASSERT_EQ(kit->regions.size(), 4u);
  // Each region of the kit stays in place with a null wave, for a different reason: an unknown
  // file name, a 12-bit sample, a name that differs in case, and a start beyond the 1000 frames.
  // Code that walks regions must therefore check the wave.
  EXPECT_EQ(kit->regions[0]->wave, nullptr);
  EXPECT_EQ(kit->regions[1]->wave, nullptr);
  EXPECT_EQ(kit->regions[2]->wave, nullptr);
  EXPECT_EQ(kit->regions[3]->wave, nullptr);
}

TEST(QelMomDlsCustom, ArticulationRoundTripsThroughVoicePreparation) {
  std::vector<uint8_t> pcm(200, 0);
  QelMomDlsCustomSampleFile file;
  ASSERT_EQ(file.Allocate(1), ZV_OK);
  RawNode(file.nodes[0].get(), "s.raw", &pcm, 16, 1, 1);
  Patch p;
  QelMomDlsInstrumentRecord& ins = p.AddInstrument(0, 0);
  // The region sets its own release of 300 below. Getting 700 back would mean that the
  // instrument's value had won over the region's.
  ins.articulation.words[DLS_ART_EG1_RELEASE] = 700;
  QelMomDlsRegionRecord& r = p.AddRegion("s.raw");
  struct Word {
    int word;
    int32_t value;
  };
  const Word words[] = {
      {DLS_ART_EG1_DELAY, 0},           {DLS_ART_EG1_ATTACK, 250},  {DLS_ART_EG1_HOLD, 40},
      {DLS_ART_EG1_DECAY, 1500},        {DLS_ART_EG1_SUSTAIN, 60},  {DLS_ART_EG1_RELEASE, 300},
      {DLS_ART_VIB_FREQUENCY, 6000},    {DLS_ART_VIB_DELAY, 100},   {DLS_ART_VIB_PITCH, 50000},
      {DLS_ART_VIB_PITCH_CC1, 20000},   {DLS_ART_LFO_FREQUENCY, 4000}, {DLS_ART_LFO_DELAY, 0},
      {DLS_ART_LFO_PITCH, 0},           {DLS_ART_LFO_PITCH_CC1, 200000},
  };
  // The values pass through DLS units, such as time cents and absolute pitch, and come back as
  // whole numbers, so the way back must round to the exact input. The zeros check that a given 0
  // survives as well.
  for (const Word& w : words) r.articulation.words[w.word] = w.value;
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(QelMomDls::Create(nullptr, 0, nullptr));
  QelMomDlsCustom builder;
  ASSERT_EQ(builder.Build(m.get(), file, p.Description()), ZV_OK);
  QelMomDlsArticulation art;
  // Only the articulation filled in through the last argument matters here; the returned wave is
  // ignored.
  Voice(m.get(), 0, 0, false, 60, &art);
  for (const Word& w : words) {
    SCOPED_TRACE(w.word);
    EXPECT_EQ(art.words[w.word], w.value);  // the region's, not the instrument's release
  }
}

TEST(QelMomDlsCustom, EncodedSamplesGoThroughTheDecoder) {
  std::vector<uint8_t> encoded = {'R', 'I', 'F', 'F'};
  QelMomDlsCustomSampleFile file;
  ASSERT_EQ(file.Allocate(1), ZV_OK);
  // No parameters are set on this node, unlike in RawNode, and so its bytes go to the decoder
  // instead of being read as PCM.
  file.nodes[0]->SetName("hit.wav");
  file.nodes[0]->SetData(encoded.data(), 4, 0);
  Patch p;
  p.AddInstrument(0, 0);
  p.AddRegion("hit.wav");
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(QelMomDls::Create(nullptr, 0, nullptr));
  QelMomDlsCustom builder;
  EXPECT_EQ(builder.Build(m.get(), file, p.Description()), ZV_ERR_ARG);  // no decoder
  builder.decoder = [](const uint8_t*, uint32_t, QelMomDlsDecodedSample* out) -> ZvResult {
    // Two stereo frames of signed 8-bit samples.
    out->data = new uint8_t[4]{0x00, 0x11, 0x80, 0x22};
    out->frames = 2;
    out->bits = 8;
    out->rate = 11025;
    out->channels = 2;
    return ZV_OK;
  };
  // The builder and the set are used again after the failed attempt, and program 0 must now play
  // the decoded wave.
  ASSERT_EQ(builder.Build(m.get(), file, p.Description()), ZV_OK);
  DlsVoiceWave w = Voice(m.get(), 0, 0, false, 60);
  ASSERT_EQ(w.frames, 2u);
  EXPECT_EQ(w.format->sampleRate, 11025u);
  const auto* s = static_cast<const uint8_t*>(w.data);
  // Only the left bytes 0x00 and 0x80 survive. Adding 128 to each turns them into 0x80 and 0x00,
  // and the right bytes 0x11 and 0x22 are dropped.
  EXPECT_EQ(s[0], 0x80);  // signed 0 becomes unsigned silence
  EXPECT_EQ(s[1], 0x00);  // signed -128
}

TEST(QelMomDlsCustom, NothingIsBuiltWithoutSamples) {
  DlsWriter bank = dlstest::OneRegionBank(dlstest::RampWave(8));
  auto bytes = bank.Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(dlstest::Load(bytes));
  QelMomDlsCustomSampleFile empty;
  Patch p;
  p.AddInstrument(0, 5);
  p.AddRegion("x.raw");
  QelMomDlsCustom builder;
  // Without sample nodes the call succeeds and does nothing, although the description names an
  // instrument and a region. The loaded bank keeps its own program 0.
  EXPECT_EQ(builder.Build(m.get(), empty, p.Description()), ZV_OK);
  EXPECT_NE(m->FindInstrument(0, 0, 0, false, false), nullptr);  // the bank is untouched
  // A description whose regions lie outside its array is refused part by part.
  std::vector<uint8_t> pcm(8, 0);
  QelMomDlsCustomSampleFile file;
  ASSERT_EQ(file.Allocate(1), ZV_OK);
  RawNode(file.nodes[0].get(), "x.raw", &pcm, 16, 1, 1);
  // The region array has one entry, at index 0, so a run of one region starting at index 1 lies
  // past its end. The run is refused, but the instrument itself is still added, with no regions.
  p.instruments[0].firstRegion = 1;
  EXPECT_EQ(builder.Build(m.get(), file, p.Description()), ZV_ERR_ARG);
  ASSERT_NE(m->FindInstrument(0, 0, 5, false, false), nullptr);
  EXPECT_TRUE(m->FindInstrument(0, 0, 5, false, false)->regions.empty());
}

// ---------------------------------------------------------------------------
// Custom instrument records

ZvRef<QelMomDls> SetWith(std::vector<std::pair<uint32_t, uint32_t>> instruments,
                         std::vector<uint8_t>* keep) {
  // Writes a small bank with one short wave and one region for each (bank, program) pair, then
  // loads it. The bytes stay in the caller's vector, so they can outlive the loaded set.
  DlsWriter bank;
  bank.waves.push_back(dlstest::RampWave(8));
  for (auto [b, prog] : instruments) {
    DlsWriterInstrument i;
    i.bank = b;
    i.program = prog;
    i.regions.push_back(DlsWriterRegion());
    bank.instruments.push_back(i);
  }
  *keep = bank.Write();
  return ZvRef<QelMomDls>::Adopt(dlstest::Load(*keep));
}

// Records what the list asks of the engine and checks it happens under the
// engine lock while the set is still alive.
class FakeEngine : public QelMomDlsSetUser {
 public:
  void LockEngine() override { ++depth; }
  void UnlockEngine() override { --depth; }
  void ForgetDlsSet(const QelMomDls* set) override {
    // The lock must be held exactly once during the call; a depth of 0 means no lock and 2 means a
    // nested one.
    EXPECT_EQ(depth, 1);
    EXPECT_GE(set->GetRefCount(), 2);  // the caller's and the record's
    forgotten.push_back(set);
  }
  int depth = 0;
  std::vector<const QelMomDls*> forgotten;
};

// The source bank and program are what a lookup asks for, and the target ones are where the
// instrument is found inside the set. Mixing up the two pairs redirects the wrong way.
QelMomDlsInstrumentRequest Request(QelMomDls* set, int32_t kind, uint32_t target = 0,
                                   int32_t targetProgram = 0, uint32_t source = 0,
                                   int32_t sourceProgram = 0) {
  QelMomDlsInstrumentRequest q;
  q.set = set;
  q.kind = kind;
  q.targetBank = target;
  q.targetProgram = targetProgram;
  q.sourceBank = source;
  q.sourceProgram = sourceProgram;
  return q;
}

TEST(QelMomDlsCustomInstruments, LookupKindsRedirectBanksAndPrograms) {
  std::vector<uint8_t> ka, kb;
  ZvRef<QelMomDls> a = SetWith({{0, 10}}, &ka);
  ZvRef<QelMomDls> b = SetWith({{2 << 8, 7}, {DLS_DRUM_BANK_BIT, 0}}, &kb);
  QelMomDlsCustomInstruments list;
  // An ANY record passes bank and program on unchanged. A BANK record swaps the bank and keeps the
  // program, so bank 5 program 7 finds bank 2 program 7. A PATCH record swaps both, so bank 6:1
  // program 33 finds the drum kit at program 0 even though the lookup has no drum flag.
  ASSERT_EQ(list.Apply(Request(a.get(), QELMOM_CUSTOM_ANY), nullptr), ZV_OK);
  ASSERT_EQ(list.Apply(Request(b.get(), QELMOM_CUSTOM_BANK, 2 << 8, 0, 5 << 8), nullptr), ZV_OK);
  ASSERT_EQ(list.Apply(Request(b.get(), QELMOM_CUSTOM_PATCH, DLS_DRUM_BANK_BIT, 0, 6 << 8 | 1, 33),
                       nullptr),
            ZV_OK);
  // Adding needs a set. A null set is accepted only by the removal kinds, as the next test shows.
  EXPECT_EQ(list.Apply(Request(nullptr, QELMOM_CUSTOM_ANY), nullptr), ZV_ERR_ARG);
  struct Case {
    const char* name;
    uint8_t program, msb, lsb, drum;
    const QelMomDls* set;
  };
  const Case cases[] = {
      {"any bank and program", 10, 0, 0, 0, a.get()},
      {"bank 5 plays set b's bank 2", 7, 5, 0, 0, b.get()},
      {"bank 5, program not in set b", 8, 5, 0, 0, nullptr},
      {"bank 6:1 program 33 plays b's drum kit", 33, 6, 1, 0, b.get()},
      {"bank 6:1 another program", 34, 6, 1, 0, nullptr},
      {"bank 2 itself is not redirected", 7, 2, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelMomDlsInstrumentLookup q;
    q.program = c.program;
    q.bankMsb = c.msb;
    q.bankLsb = c.lsb;
    q.drum = c.drum;
    // Find takes the request by pointer because it also reports through q.set which set supplied
    // the instrument; the field is null when nothing matches.
    const DlsInstrument* ins = list.Find(&q);
    EXPECT_EQ(ins != nullptr, c.set != nullptr);
    EXPECT_EQ(q.set, c.set);
  }
}

TEST(QelMomDlsCustomInstruments, RemovalMatchesStoredRecordsAndForgetsTheSetFirst) {
  std::vector<uint8_t> ka, kb;
  ZvRef<QelMomDls> a = SetWith({{0, 10}}, &ka);
  ZvRef<QelMomDls> b = SetWith({{0, 11}}, &kb);
  QelMomDlsCustomInstruments list;
  FakeEngine engine;
  // Set a is added twice on purpose: equal records are kept side by side and are not merged.
  for (auto* s : {a.get(), b.get(), a.get()})
    ASSERT_EQ(list.Apply(Request(s, QELMOM_CUSTOM_ANY), &engine), ZV_OK);
  ASSERT_EQ(list.Apply(Request(a.get(), QELMOM_CUSTOM_PATCH, 0, 10, 1 << 8, 3), &engine), ZV_OK);
  // One reference belongs to the test and one to each of the three records that name set a.
  EXPECT_EQ(a->GetRefCount(), 4);
  EXPECT_EQ(list.Count(), 4);

  // A removal request (kind 10) names set a: its three records go.
  ASSERT_EQ(list.Apply(Request(a.get(), QELMOM_CUSTOM_REMOVE), &engine), ZV_OK);
  EXPECT_EQ(list.Count(), 1);
  // Three records of set a went away, but the engine is told about a set a single time, before the
  // list gives up its references.
  ASSERT_EQ(engine.forgotten.size(), 1u);  // once per set
  EXPECT_EQ(engine.forgotten[0], a.get());
  EXPECT_EQ(engine.depth, 0);
  EXPECT_EQ(a->GetRefCount(), 1);  // the list holds it no more
  QelMomDlsInstrumentLookup q;
  q.program = 10;
  EXPECT_EQ(list.Find(&q), nullptr);
  q.program = 11;
  EXPECT_NE(list.Find(&q), nullptr);

  // Kinds 6 and 22 remove as well; naming no set removes everything.
  ASSERT_EQ(list.Apply(Request(a.get(), 6), &engine), ZV_OK);
  // Set a has no records left, so this removal succeeds without changing the list. The engine is
  // not called for it either, as the total of two calls at the end confirms.
  EXPECT_EQ(list.Count(), 1);
  ASSERT_EQ(list.Apply(Request(nullptr, 22), &engine), ZV_OK);
  EXPECT_EQ(list.Count(), 0);
  ASSERT_EQ(engine.forgotten.size(), 2u);
  EXPECT_EQ(engine.forgotten[1], b.get());
  // With all records gone, the test's own reference is the last one to set b.
  EXPECT_EQ(b->GetRefCount(), 1);
}

}  // namespace
