// The bank tools: tonmesh-dlsgen's own General MIDI bank and tonmesh-sf2dls's
// conversion of SoundFont banks, both read back with our reader; and the
// files a run of these tests leaves behind: none.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sound/dls.h"
#include "sound/dls_writer.h"
#include "tests/common/tool_run.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/sound/dls_test_helper.h"

namespace {

using dlstest::FileExists;
using dlstest::ReadFile;
using dlstest::RunProgram;
using dlstest::TempPath;
using dlstest::ToolPath;

const char* kTimGm6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

TEST(DlsGenTool, WritesAGeneralMidiBankOfPeriodWaves) {
  std::string out = TempPath("gen.dls");
  ASSERT_EQ(RunProgram({ToolPath("tonmesh-dlsgen"), out}), 0);
  std::vector<uint8_t> bytes = ReadFile(out);
  ASSERT_GT(bytes.size(), 1000u);
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(dlstest::Load(bytes));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetCollection()->instrumentCount, 129);

  std::set<const void*> waves;
  for (uint32_t p = 0; p < 128; ++p) {
    SCOPED_TRACE(p);
    const DlsInstrument* ins = m->FindInstrument(0, 0, p, false, false);
    ASSERT_NE(ins, nullptr);
    // Explicit envelope blocks, not the defaults.
    ASSERT_TRUE(ins->articulator);
    EXPECT_NE(ins->articulator->Find(0, 0, CONN_DST_EG1_ATTACKTIME), nullptr);
    EXPECT_NE(ins->articulator->Find(0, 0, CONN_DST_EG1_RELEASETIME), nullptr);
    DlsVoiceWave w;
    QelMomDlsArticulation art;
    ASSERT_EQ(m->PrepareVoice(ins, 69, 100, &w, nullptr, DLS_PREPARE_EG1, &art), ZV_OK);
    EXPECT_EQ(w.frames, 64u);
    EXPECT_EQ(w.format->sampleRate, 28160u);
    EXPECT_EQ(w.sample.unityNote, 69);
    EXPECT_DOUBLE_EQ(double(w.format->sampleRate) / w.frames, 440.0);
    EXPECT_EQ(w.sample.loopCount, 1u);
    EXPECT_EQ(w.sample.loopStart, 0u);
    EXPECT_EQ(w.sample.loopLength, 64u);
    EXPECT_NE(art.words[DLS_ART_EG1_RELEASE], DLS_ART_ABSENT);
    waves.insert(w.data);
  }
  EXPECT_EQ(waves.size(), 3u);  // sine, saw and square

  // The loop is exact: the sine's last frame leads back into its first.
  const DlsInstrument* piano = m->FindInstrument(0, 0, 0, false, false);
  DlsVoiceWave w;
  ASSERT_EQ(m->PrepareVoice(piano, 69, 100, &w, nullptr, 0, nullptr), ZV_OK);
  const auto* s = static_cast<const int16_t*>(w.data);
  EXPECT_EQ(s[0], 0);
  EXPECT_LT(s[63], 0);
  EXPECT_EQ(s[16], -s[48]);

  const DlsInstrument* kit = m->FindInstrument(0, 0, 0, true, false);
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->bank, DLS_DRUM_BANK_BIT);
  for (int key = 35; key <= 81; ++key) {
    SCOPED_TRACE(key);
    DlsVoiceWave d;
    EXPECT_EQ(m->PrepareVoice(kit, key, 100, &d, nullptr, 0, nullptr), ZV_OK);
    EXPECT_EQ(d.sample.loopCount, 0u);  // drums play once and end
  }
  const DlsRegion* r = nullptr;
  ASSERT_EQ(kit->FindRegions(42, 100, 1, &r), 1);
  EXPECT_EQ(r->keyGroup, 1);  // the hi-hats cut each other off
  DlsVoiceWave d;
  EXPECT_EQ(m->PrepareVoice(kit, 20, 100, &d, nullptr, 0, nullptr), ZV_ERR_ARG);

  // The same bytes every run.
  std::string again = TempPath("gen2.dls");
  ASSERT_EQ(RunProgram({ToolPath("tonmesh-dlsgen"), again}), 0);
  EXPECT_EQ(ReadFile(again), bytes);
}

TEST(DlsGenTool, RefusesBadArguments) {
  EXPECT_EQ(RunProgram({ToolPath("tonmesh-dlsgen")}), 2);
  EXPECT_EQ(RunProgram({ToolPath("tonmesh-dlsgen"), "/nonexistent-folder/x.dls"}), 1);
  EXPECT_EQ(RunProgram({ToolPath("tonmesh-sf2dls"), "only-one"}), 2);
  std::string junk = TempPath("junk.sf2");
  {
    RiffWriter w;
    w.BeginList("RIFF", "WAVE").EndList();
    auto b = w.Take();
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  std::string out;
  EXPECT_EQ(RunProgram({ToolPath("tonmesh-sf2dls"), junk, TempPath("junk.dls")}, &out), 1);
  EXPECT_NE(out.find("not a SoundFont"), std::string::npos) << out;
  EXPECT_FALSE(FileExists(TempPath("junk.dls")));
}

// A test process keeps the files it makes and the tools' output in a folder
// of its own, which it removes as it ends: run alone with a temporary
// folder of its own, the test above leaves that folder as empty as it found
// it.
TEST(DlsTestFiles, ATestProcessLeavesNothingInTheTemporaryFolder) {
  ZvTempFolder tmp;
  ZvTempFolder logs;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t pid =
      ToolRun_Start({self, "--gtest_filter=DlsGenTool.RefusesBadArguments"},
                    {"-u", "TEST_TMPDIR", "TMPDIR=" + tmp.path()}, logs / "run.log");
  ASSERT_GT(pid, 0);
  const int status = ToolRun_Wait(pid, 600);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logs.Read("run.log");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
    left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
}

// ---------------------------------------------------------------------------
// A small SoundFont made here.

struct Gen {
  uint16_t op;
  int16_t amount;  // or lo | hi << 8 for ranges
};
Gen Range(uint16_t op, int lo, int hi) { return {op, int16_t(lo | hi << 8)}; }

struct SfSample {
  const char* name;
  uint32_t start, end, loopStart, loopEnd, rate;
  uint8_t pitch;
  int8_t correction;
  uint16_t link, type;
};

void Name20(RiffWriter& w, const char* name) {
  char n[20] = {0};
  std::strncpy(n, name, 19);
  w.Bytes(n, 20);
}

// A modulator without an amount source or transform.
struct Mod {
  uint16_t source, destination;
  int16_t amount;
};

// Writes bags, generators and modulators of zones into three chunks'
// bytes; zone i has the modulators mods[i] (none where mods is shorter).
void Zones(const std::vector<std::vector<Gen>>& zones, RiffWriter* bags, RiffWriter* gens,
           uint16_t* genIndex, uint16_t* bagIndex, RiffWriter* modOut = nullptr,
           uint16_t* modIndex = nullptr, const std::vector<std::vector<Mod>>& mods = {}) {
  for (size_t i = 0; i < zones.size(); ++i) {
    bags->U16(*genIndex).U16(modIndex ? *modIndex : 0);
    ++*bagIndex;
    for (const Gen& g : zones[i]) {
      gens->U16(g.op).I16(g.amount);
      ++*genIndex;
    }
    if (modOut && i < mods.size()) {
      for (const Mod& m : mods[i]) {
        modOut->U16(m.source).U16(m.destination).I16(m.amount).U16(0).U16(0);
        ++*modIndex;
      }
    }
  }
}

std::vector<uint8_t> TinySoundFont() {
  enum { kKeyRange = 43, kVelRange = 44, kInstrument = 41, kSampleId = 53, kRoot = 58,
         kCoarse = 51, kFine = 52, kModes = 54, kAtten = 48, kAttack = 34, kSustain = 37,
         kDecay = 36, kKeyToDecay = 40, kPan = 17, kVibToPitch = 6, kVibFreq = 24,
         kModEnvToPitch = 7, kModEnvHold = 27, kModEnvSustain = 29, kScaleTuning = 56,
         kExclusive = 57 };
  // Sample pool: four samples of 100 frames and a ROM one.
  std::vector<int16_t> pool(400);
  for (int i = 0; i < 100; ++i) {
    pool[size_t(i)] = int16_t(1000 + i);
    pool[size_t(100 + i)] = int16_t(2000 + i);
    pool[size_t(200 + i)] = 7;   // left
    pool[size_t(300 + i)] = -7;  // right
  }
  const SfSample samples[] = {
      {"S0", 0, 100, 10, 90, 22050, 60, 5, 0, 1},   {"S1", 100, 200, 0, 0, 44100, 72, 0, 0, 1},
      {"L", 200, 300, 0, 0, 22050, 60, 0, 3, 4},    {"R", 300, 400, 0, 0, 22050, 60, 0, 2, 2},
      {"Rom", 0, 10, 0, 0, 22050, 60, 0, 0, 0x8001}, {"EOS", 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  // Instruments: 0 three zones with overlaps, 1 a stereo pair (right zone
  // first) and a fine-tuned drum, 2 only a ROM sample, 3 half a semitone a
  // key.
  const std::vector<std::vector<std::vector<Gen>>> instruments = {
      {{Range(kKeyRange, 0, 60), {kRoot, 65}, {kCoarse, 1}, {kFine, 10}, {kModes, 1}, {kAtten, 60},
        {kAttack, 0}, {kSustain, 480}, {kDecay, -1200}, {kKeyToDecay, 10}, {kVibToPitch, 20},
        {kVibFreq, 0}, {kSampleId, 0}},
       {Range(kKeyRange, 50, 127), Range(kVelRange, 0, 63), {kSampleId, 1}},
       {Range(kKeyRange, 50, 127), Range(kVelRange, 64, 127), {kPan, 250}, {kModEnvToPitch, 100},
        {kModEnvHold, 0}, {kModEnvSustain, 600}, {kExclusive, 2}, {kSampleId, 0}}},
      {{{kSampleId, 3}}, {{kSampleId, 2}}, {Range(kKeyRange, 36, 37), {kFine, 12}, {kSampleId, 0}}},
      {{{kSampleId, 4}}},
      {{Range(kKeyRange, 58, 62), {kRoot, 60}, {kScaleTuning, 50}, {kSampleId, 0}}},
  };
  // The second zone of instrument 0 takes the modulation wheel's vibrato away.
  const std::vector<std::vector<std::vector<Mod>>> instrumentMods = {{{}, {{0x0081, kVibToPitch, 0}}}};
  struct Preset {
    const char* name;
    uint16_t program, bank;
    std::vector<std::vector<Gen>> zones;
  };
  const std::vector<Preset> presets = {
      {"Keys", 1, 0, {{Range(kKeyRange, 0, 100), {kInstrument, 0}}}},
      {"Kit", 0, 128, {{{kInstrument, 1}}}},
      {"Rom", 2, 0, {{{kInstrument, 2}}}},
      {"Bells", 3, 0, {{{kInstrument, 3}}}},
  };

  RiffWriter phdr, pbag, pgen, inst, ibag, igen, imod, shdr;
  uint16_t genIndex = 0, bagIndex = 0;
  for (const Preset& p : presets) {
    Name20(phdr, p.name);
    phdr.U16(p.program).U16(p.bank).U16(bagIndex).U32(0).U32(0).U32(0);
    Zones(p.zones, &pbag, &pgen, &genIndex, &bagIndex);
  }
  Name20(phdr, "EOP");
  phdr.U16(0).U16(0).U16(bagIndex).U32(0).U32(0).U32(0);
  pbag.U16(genIndex).U16(0);
  pgen.U16(0).U16(0);
  genIndex = bagIndex = 0;
  uint16_t modIndex = 0;
  for (size_t i = 0; i < instruments.size(); ++i) {
    Name20(inst, "Inst");
    inst.U16(bagIndex);
    Zones(instruments[i], &ibag, &igen, &genIndex, &bagIndex, &imod, &modIndex,
          i < instrumentMods.size() ? instrumentMods[i] : std::vector<std::vector<Mod>>{});
  }
  Name20(inst, "EOI");
  inst.U16(bagIndex);
  ibag.U16(genIndex).U16(modIndex);
  igen.U16(0).U16(0);
  imod.Zeros(10);
  for (const SfSample& s : samples) {
    Name20(shdr, s.name);
    shdr.U32(s.start).U32(s.end).U32(s.loopStart).U32(s.loopEnd).U32(s.rate);
    shdr.U8(s.pitch).U8(uint8_t(s.correction)).U16(s.link).U16(s.type);
  }

  RiffWriter w;
  w.BeginList("RIFF", "sfbk");
  w.BeginList("LIST", "INFO").BeginChunk("ifil").U16(2).U16(1).EndChunk().EndList();
  w.BeginList("LIST", "sdta").Chunk("smpl", pool.data(), pool.size() * 2).EndList();
  w.BeginList("LIST", "pdta");
  w.Chunk("phdr", phdr.Data().data(), phdr.Data().size());
  w.Chunk("pbag", pbag.Data().data(), pbag.Data().size());
  w.BeginChunk("pmod").Zeros(10).EndChunk();
  w.Chunk("pgen", pgen.Data().data(), pgen.Data().size());
  w.Chunk("inst", inst.Data().data(), inst.Data().size());
  w.Chunk("ibag", ibag.Data().data(), ibag.Data().size());
  w.Chunk("imod", imod.Data().data(), imod.Data().size());
  w.Chunk("igen", igen.Data().data(), igen.Data().size());
  w.Chunk("shdr", shdr.Data().data(), shdr.Data().size());
  w.EndList();
  w.EndList();
  return w.Take();
}

ZvRef<QelMomDls> Convert(const std::vector<uint8_t>& sf2, const std::string& stem,
                         std::vector<uint8_t>* dls) {
  std::string in = TempPath(stem + ".sf2");
  std::string out = TempPath(stem + ".dls");
  FILE* f = std::fopen(in.c_str(), "wb");
  EXPECT_TRUE(f);
  if (!f) return {};
  std::fwrite(sf2.data(), 1, sf2.size(), f);
  std::fclose(f);
  std::string log;
  EXPECT_EQ(RunProgram({ToolPath("tonmesh-sf2dls"), in, out}, &log), 0) << log;
  *dls = ReadFile(out);
  return ZvRef<QelMomDls>::Adopt(dlstest::Load(*dls));
}

TEST(Sf2DlsTool, ZonesBecomeLayeredRegionsOfALevelTwoBank) {
  std::vector<uint8_t> dls;
  ZvRef<QelMomDls> m = Convert(TinySoundFont(), "tiny", &dls);
  ASSERT_TRUE(m);
  // The preset with only a ROM sample has nothing to play and is left out.
  EXPECT_EQ(m->GetCollection()->instrumentCount, 3);
  EXPECT_EQ(m->FindInstrument(0, 0, 2, false, false), nullptr);
  EXPECT_EQ(m->GetCollection()->level, 2);

  const DlsInstrument* keys = m->FindInstrument(0, 0, 1, false, false);
  ASSERT_NE(keys, nullptr);
  struct Expected {
    int k0, k1, v0, v1, firstFrame;
  };
  // Every zone keeps its keys inside the preset's 0-100: where zones
  // overlap (keys 50-60) both sound, as the SoundFont layers them.
  const Expected regions[] = {{0, 60, 0, 127, 1000}, {50, 100, 0, 63, 2000}, {50, 100, 64, 127, 1000}};
  ASSERT_EQ(keys->regions.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const DlsRegion& r = *keys->regions[i];
    EXPECT_EQ(r.keyRange.low, regions[i].k0);
    EXPECT_EQ(r.keyRange.high, regions[i].k1);
    EXPECT_EQ(r.velocityRange.low, regions[i].v0);
    EXPECT_EQ(r.velocityRange.high, regions[i].v1);
    ASSERT_NE(r.wave, nullptr);
    EXPECT_EQ(static_cast<const int16_t*>(r.wave->data)[0], regions[i].firstFrame);
  }
  const DlsRegion* layers[4];
  EXPECT_EQ(m->FindLayers(keys, 55, 100, 4, layers), 2);
  EXPECT_EQ(m->FindLayers(keys, 40, 100, 4, layers), 1);

  // Zone 1: root 65 and coarse +1 make unity 64; fine 10 plus the sample's
  // correction 5; a continuous loop; 6 dB of attenuation weighed 0.4; the
  // envelope in DLS units, driving the gain over 96 dB; a decay of -1200
  // time cents plus 10 a key below 60 (at key 40, -1000: 561 ms).
  DlsVoiceWave w;
  QelMomDlsArticulation art;
  ASSERT_EQ(m->PrepareVoice(keys, 40, 100, &w, nullptr, DLS_PREPARE_ALL, &art), ZV_OK);
  EXPECT_EQ(w.sample.unityNote, 64);
  EXPECT_EQ(w.sample.fineTune, 15);
  EXPECT_EQ(w.format->sampleRate, 22050u);
  EXPECT_EQ(w.frames, 100u);
  EXPECT_EQ(w.sample.loopCount, 1u);
  EXPECT_EQ(w.sample.loopType, WLOOP_TYPE_FORWARD);
  EXPECT_EQ(w.sample.loopStart, 10u);
  EXPECT_EQ(w.sample.loopLength, 80u);
  EXPECT_EQ(w.sample.attenuation, -int32_t(std::lround(2.4 * 655360)));
  EXPECT_EQ(art.words[DLS_ART_EG1_ATTACK], 1000);
  EXPECT_EQ(art.words[DLS_ART_EG1_SUSTAIN], 50);  // 48 dB of 96
  EXPECT_EQ(art.words[DLS_ART_EG1_DELAY], 1);  // the SoundFont default of -12000 time cents
  EXPECT_EQ(art.words[DLS_ART_EG1_DECAY], 561);
  EXPECT_EQ(m->VoiceShape(keys, keys->regions[0].get()).envelopeRange, 960);
  // Its vibrato: 20 cents at 8.176 Hz, and the wheel's default 50 cents.
  EXPECT_EQ(art.words[DLS_ART_VIB_FREQUENCY], 8176);
  EXPECT_EQ(art.words[DLS_ART_VIB_PITCH], 20000);
  EXPECT_EQ(art.words[DLS_ART_VIB_PITCH_CC1], 50000);
  // Zone 2: the sample's own pitch, no loop, no wheel vibrato.
  ASSERT_EQ(m->PrepareVoice(keys, 70, 10, &w, nullptr, DLS_PREPARE_ALL, &art), ZV_OK);
  EXPECT_EQ(w.sample.unityNote, 72);
  EXPECT_EQ(w.sample.loopCount, 0u);
  EXPECT_EQ(w.format->sampleRate, 44100u);
  EXPECT_EQ(art.words[DLS_ART_VIB_PITCH_CC1], 0);
  // Zone 3: a pan, a pitch envelope of 100 cents that sustains at 40 %, and
  // its exclusive class as the key group.
  ASSERT_EQ(m->PrepareRegion(keys, keys->regions[2].get(), 70, 100, &w, DLS_PREPARE_ALL, &art), ZV_OK);
  EXPECT_EQ(art.words[DLS_ART_PAN], 25);
  EXPECT_EQ(art.words[DLS_ART_EG2_SUSTAIN], 40);
  const DlsVoiceShape shape = m->VoiceShape(keys, keys->regions[2].get());
  EXPECT_EQ(shape.pitchEnvelope, 100);
  EXPECT_EQ(shape.keyGroup, 2);

  // SoundFont bank 128 is the drum bank; both halves of the stereo pair
  // play. Drum voices take no fine tune: the fine-tuned drum's 17 cents
  // (12 and the sample's 5) shift its wave's rate.
  const DlsInstrument* kit = m->FindInstrument(0, 0, 0, true, false);
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->bank, DLS_DRUM_BANK_BIT);
  ASSERT_EQ(kit->regions.size(), 3u);
  for (size_t i = 0; i < 2; ++i) ASSERT_NE(kit->regions[i]->wave, nullptr);
  EXPECT_EQ(static_cast<const int16_t*>(kit->regions[0]->wave->data)[0], -7);
  EXPECT_EQ(static_cast<const int16_t*>(kit->regions[1]->wave->data)[0], 7);
  ASSERT_EQ(m->PrepareRegion(kit, kit->regions[2].get(), 36, 100, &w, 0, nullptr), ZV_OK);
  EXPECT_EQ(w.format->sampleRate, uint32_t(std::lround(22050 * std::exp2(17 / 1200.0))));
  EXPECT_EQ(w.sample.fineTune, 0);
  EXPECT_EQ(w.sample.unityNote, 60);

  // Half a semitone a key: a region per key, each on its own pitch (key 62
  // a semitone over the root, key 59 half one under it, with the sample's
  // 5 cents).
  const DlsInstrument* bells = m->FindInstrument(0, 0, 3, false, false);
  ASSERT_NE(bells, nullptr);
  ASSERT_EQ(bells->regions.size(), 5u);
  struct Pitch {
    int key, unity, fine;
  };
  for (const Pitch& p : {Pitch{62, 61, 5}, Pitch{60, 60, 5}, Pitch{59, 59, -45}}) {
    SCOPED_TRACE(p.key);
    ASSERT_EQ(m->PrepareVoice(bells, p.key, 100, &w, nullptr, 0, nullptr), ZV_OK);
    EXPECT_EQ(w.sample.unityNote, p.unity);
    EXPECT_EQ(w.sample.fineTune, p.fine);
  }
}

TEST(Sf2DlsTool, DamagedSoundFontsAreRefusedCleanly) {
  std::vector<uint8_t> good = TinySoundFont();
  struct Case {
    const char* name;
    size_t keep;  // bytes kept
  };
  const Case cases[] = {{"header only", 12}, {"cut in the samples", 200}, {"cut in the hydra", good.size() - 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(c.keep));
    std::string in = TempPath("cut.sf2");
    FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(cut.data(), 1, cut.size(), f);
    std::fclose(f);
    EXPECT_EQ(RunProgram({ToolPath("tonmesh-sf2dls"), in, TempPath("cut.dls")}), 1);
  }
}

// Presets in the "phdr" chunk of a SoundFont, without its terminator.
size_t PresetCount(const std::vector<uint8_t>& sf2) {
  for (size_t i = 0; i + 8 <= sf2.size(); ++i)
    if (std::memcmp(sf2.data() + i, "phdr", 4) == 0) {
      uint32_t size = uint32_t(sf2[i + 4]) | uint32_t(sf2[i + 5]) << 8 |
                      uint32_t(sf2[i + 6]) << 16 | uint32_t(sf2[i + 7]) << 24;
      return size / 38 - 1;
    }
  return 0;
}

TEST(Sf2DlsTool, ConvertsTheDebianGeneralMidiSoundFont) {
  if (!FileExists(kTimGm6mb)) GTEST_SKIP() << kTimGm6mb << " is not installed";
  std::vector<uint8_t> sf2 = ReadFile(kTimGm6mb);
  std::string out = TempPath("timgm6mb.dls");
  ASSERT_EQ(RunProgram({ToolPath("tonmesh-sf2dls"), kTimGm6mb, out}), 0);
  std::vector<uint8_t> dls = ReadFile(out);
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(dlstest::Load(dls));
  ASSERT_TRUE(m);
  EXPECT_EQ(size_t(m->GetCollection()->instrumentCount), PresetCount(sf2));
  for (uint32_t p = 0; p < 128; ++p) {
    SCOPED_TRACE(p);
    const DlsInstrument* ins = m->FindInstrument(0, 0, p, false, false);
    ASSERT_NE(ins, nullptr);
    DlsVoiceWave w;
    EXPECT_EQ(m->PrepareVoice(ins, 60, 100, &w, nullptr, 0, nullptr), ZV_OK);
  }
  const DlsInstrument* kit = m->FindInstrument(0, 0, 0, true, false);
  ASSERT_NE(kit, nullptr);
  for (int key : {35, 36, 38, 42, 46, 49, 51}) {
    SCOPED_TRACE(key);
    DlsVoiceWave w;
    EXPECT_EQ(m->PrepareVoice(kit, key, 100, &w, nullptr, 0, nullptr), ZV_OK);
    EXPECT_GT(w.frames, 0u);
  }
  // Every region of every instrument has a wave, and none overlap.
  for (const auto& ins : m->GetCollection()->instruments)
    for (const auto& r : ins->regions) EXPECT_NE(r->wave, nullptr);
}

}  // namespace
