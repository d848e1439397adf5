// tonmesh-sf2dls IN.sf2 OUT.dls
//
// Converts a SoundFont 2 bank into a DLS Level 2 bank that plays as the
// SoundFont does: SoundFont bank 128 becomes the drum bank; each preset
// becomes one instrument whose regions are the preset's zones crossed with
// its instrument's zones (key and velocity ranges intersected). Regions
// overlap where the zones do, so layered sounds and both halves of stereo
// pairs play together. Root key, tuning and scale tuning become unity note
// and fine tune (a region per key where the scale is not 100 cents a key;
// on drum keys, whose voices take no fine tune, the cents left over go into
// a copy of the wave at a shifted rate). Loop modes become loop types. The
// initial attenuation becomes the region's attenuation, weighed 0.4 as the
// SoundFont's makers' synthesisers do; the kit's regions are 9/8 louder, the
// gain the melodic channels get from the output smoothing. The volume
// envelope becomes EG1 in DLS units with an explicit EG1-to-gain connection
// of 96 dB, so the synthesiser shapes it in decibels as the SoundFont does
// (its attack reaching its peak after its own time); key scaling of
// hold and decay, the modulation envelope's pitch depth (EG2 to pitch), the
// vibrato and modulation LFOs' pitch depths and the modulation wheel's
// vibrato depth become their connections.
//
// The input is untrusted: every chunk, record count and index is checked.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/zv_file.h"
#include "foundation/zv_string.h"
#include "mixer/mix_document.h"
#include "platform/pf_file.h"
#include "sound/dls.h"
#include "sound/dls_writer.h"
#include "tools/tool_command_line.h"

namespace {

// Generator numbers used here.
enum Gen : uint16_t {
  kStartOffset = 0,
  kEndOffset = 1,
  kStartLoopOffset = 2,
  kEndLoopOffset = 3,
  kStartCoarseOffset = 4,
  kEndCoarseOffset = 12,
  kModLfoToPitch = 5,
  kVibLfoToPitch = 6,
  kModEnvToPitch = 7,
  kPan = 17,
  kDelayModLfo = 21,
  kFreqModLfo = 22,
  kDelayVibLfo = 23,
  kFreqVibLfo = 24,
  kDelayModEnv = 25,
  kAttackModEnv = 26,
  kHoldModEnv = 27,
  kDecayModEnv = 28,
  kSustainModEnv = 29,
  kReleaseModEnv = 30,
  kKeyToModEnvHold = 31,
  kKeyToModEnvDecay = 32,
  kDelayVolEnv = 33,
  kAttackVolEnv = 34,
  kHoldVolEnv = 35,
  kDecayVolEnv = 36,
  kSustainVolEnv = 37,
  kReleaseVolEnv = 38,
  kKeyToVolEnvHold = 39,
  kKeyToVolEnvDecay = 40,
  kInstrument = 41,
  kKeyRange = 43,
  kVelRange = 44,
  kStartLoopCoarseOffset = 45,
  kInitialAttenuation = 48,
  kEndLoopCoarseOffset = 50,
  kCoarseTune = 51,
  kFineTune = 52,
  kSampleId = 53,
  kSampleModes = 54,
  kScaleTuning = 56,
  kExclusiveClass = 57,
  kOverridingRootKey = 58,
  kGenCount = 61,
};

constexpr uint16_t kSampleRight = 2;
constexpr uint16_t kSampleLeft = 4;
constexpr uint16_t kSampleRom = 0x8000;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Bytes {
  const uint8_t* p = nullptr;
  uint32_t size = 0;
};

// The hydra records and the sample pool of a SoundFont.
struct SoundFont {
  Bytes smpl, phdr, pbag, pgen, inst, ibag, igen, imod, shdr;

  uint32_t Count(const Bytes& b, uint32_t recordSize) const { return b.size / recordSize; }
};

std::string FixedName(const uint8_t* p) {
  size_t n = 0;
  while (n < 20 && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Walks the children of the open container of src, calling visit for each.
template <typename Visit>
bool ForEachChild(RiffSource& src, Visit&& visit) {
  for (;;) {
    int e = src.Enter();
    if (e == 1 || e == 2) return true;
    if (e < 0) return false;
    visit(*src.Top());
    src.Leave();
  }
}

bool ReadSoundFont(const uint8_t* data, size_t size, SoundFont* sf, std::string* error) {
  RiffMemory src(data, size);
  if (src.Enter() != 0 || src.Top()->id != RiffFourCC("RIFF") ||
      src.Top()->listType != RiffFourCC("sfbk")) {
    *error = "not a SoundFont 2 file";
    return false;
  }
  auto payload = [&](const RiffChunk& c) {
    return Bytes{src.BaseAddress() + c.start + 8, c.size};
  };
  bool ok = ForEachChild(src, [&](const RiffChunk& list) {
    if (list.id != RiffFourCC("LIST")) return;
    ForEachChild(src, [&](const RiffChunk& c) {
      if (c.id == RiffFourCC("smpl")) sf->smpl = payload(c);
      if (c.id == RiffFourCC("phdr")) sf->phdr = payload(c);
      if (c.id == RiffFourCC("pbag")) sf->pbag = payload(c);
      if (c.id == RiffFourCC("pgen")) sf->pgen = payload(c);
      if (c.id == RiffFourCC("inst")) sf->inst = payload(c);
      if (c.id == RiffFourCC("ibag")) sf->ibag = payload(c);
      if (c.id == RiffFourCC("igen")) sf->igen = payload(c);
      if (c.id == RiffFourCC("imod")) sf->imod = payload(c);
      if (c.id == RiffFourCC("shdr")) sf->shdr = payload(c);
    });
  });
  if (!ok) {
    *error = "damaged RIFF structure";
    return false;
  }
  if (!sf->smpl.p || !sf->phdr.p || !sf->pbag.p || !sf->pgen.p || !sf->inst.p || !sf->ibag.p ||
      !sf->igen.p || !sf->shdr.p) {
    *error = "missing SoundFont chunks";
    return false;
  }
  return true;
}

// Generator values of one zone: set flags and amounts; and the one
// modulator that maps onto a DLS connection, the modulation wheel's vibrato
// depth (a zone may replace the default's 50 cents).
struct Zone {
  bool set[kGenCount] = {};
  int16_t amount[kGenCount] = {};
  uint8_t rangeLo[kGenCount] = {};
  uint8_t rangeHi[kGenCount] = {};
  bool hasWheelVibrato = false;
  int wheelVibrato = 0;

  bool Has(int g) const { return set[g]; }
};

// The modulation wheel (controller 1, unipolar, positive, linear) to the
// vibrato LFO's pitch depth, without an amount source.
constexpr uint16_t kWheelSource = 0x0081;

// The zones of a preset or instrument: bag indices [first, last) from the
// header records, each bag's generators [gen, next gen) and, when given,
// its modulators [mod, next mod).
std::vector<Zone> ReadZones(const Bytes& bags, const Bytes& gens, const Bytes* mods,
                            uint32_t firstBag, uint32_t endBag) {
  std::vector<Zone> zones;
  uint32_t bagCount = bags.size / 4;
  uint32_t genCount = gens.size / 4;
  uint32_t modCount = mods ? mods->size / 10 : 0;
  if (endBag >= bagCount || firstBag > endBag) return zones;
  for (uint32_t b = firstBag; b < endBag; ++b) {
    uint32_t g0 = U16(bags.p + 4 * b);
    uint32_t g1 = U16(bags.p + 4 * (b + 1));
    if (g1 > genCount || g0 > g1) continue;
    Zone z;
    for (uint32_t g = g0; g < g1; ++g) {
      const uint8_t* r = gens.p + 4 * g;
      uint16_t op = U16(r);
      if (op >= kGenCount) continue;
      z.set[op] = true;
      z.amount[op] = static_cast<int16_t>(U16(r + 2));
      z.rangeLo[op] = r[2];
      z.rangeHi[op] = r[3];
    }
    uint32_t m0 = U16(bags.p + 4 * b + 2);
    uint32_t m1 = U16(bags.p + 4 * (b + 1) + 2);
    for (uint32_t m = m0; m < m1 && m < modCount; ++m) {
      const uint8_t* r = mods->p + 10 * m;
      if (U16(r) == kWheelSource && U16(r + 2) == kVibLfoToPitch && U16(r + 6) == 0) {
        z.hasWheelVibrato = true;
        z.wheelVibrato = static_cast<int16_t>(U16(r + 4));
      }
    }
    zones.push_back(z);
  }
  return zones;
}

// A zone's value: the local one, else the global zone's.
int Value(const Zone& local, const Zone* global, int g, int dflt) {
  if (local.Has(g)) return local.amount[g];
  if (global && global->Has(g)) return global->amount[g];
  return dflt;
}

void Range(const Zone& local, const Zone* global, int g, int* lo, int* hi) {
  const Zone* z = local.Has(g) ? &local : (global && global->Has(g) ? global : nullptr);
  if (!z) return;
  *lo = std::max(*lo, int(z->rangeLo[g]));
  *hi = std::min(*hi, int(z->rangeHi[g]));
}

struct Sample {
  uint32_t start, end, loopStart, loopEnd, rate;
  uint8_t pitch;
  int8_t correction;
  uint16_t link, type;
  std::string name;
};

Sample ReadSample(const SoundFont& sf, uint32_t i) {
  const uint8_t* r = sf.shdr.p + 46 * i;
  Sample s;
  s.name = FixedName(r);
  s.start = U32(r + 20);
  s.end = U32(r + 24);
  s.loopStart = U32(r + 28);
  s.loopEnd = U32(r + 32);
  s.rate = U32(r + 36);
  s.pitch = r[40];
  s.correction = static_cast<int8_t>(r[41]);
  s.link = U16(r + 42);
  s.type = U16(r + 44);
  return s;
}

// A preset zone with its global zone and an instrument zone with its global
// zone: the generators of one layer.
struct ZonePair {
  const Zone& pz;
  const Zone* pg;
  const Zone& iz;
  const Zone* ig;

  // Instrument-only generators.
  int Own(int g, int dflt) const { return Value(iz, ig, g, dflt); }
  // Preset values add to instrument values.
  int Sum(int g, int dflt) const { return Value(iz, ig, g, dflt) + Value(pz, pg, g, 0); }
  int WheelVibrato() const {
    if (iz.hasWheelVibrato) return iz.wheelVibrato;
    if (ig && ig->hasWheelVibrato) return ig->wheelVibrato;
    return 50;  // the SoundFont's default modulator
  }
};

// One layer ready to become regions: a sample window with its pitch and
// the articulation every region of it shares.
struct Layer {
  int keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
  uint32_t sampleId = 0;
  Sample sample{};
  uint32_t start = 0, end = 0;
  int root = 60;
  int scaleTuning = 100;  // cents a key
  int coarse = 0;         // semitones
  int fine = 0;           // cents: fine tune and the sample's correction
  DlsWaveSample wsmp;     // loop and attenuation; unity note and fine tune per region
  std::vector<DlsConnection> connections;
  uint16_t keyGroup = 0;
};

constexpr int32_t kCents = 65536;  // a cent (or time cent) in DLS 16.16 units

// The synthesiser's output smoothing passes the melodic channels with a gain
// of 9/8 at the low frequencies where most of a sound lies, and leaves the
// drum channels out: the kit's regions carry the same gain, so the kit keeps
// the SoundFont's balance against the instruments. In the DLS reader's
// units: 6 dB a doubling, 1/655,360 dB.
const int32_t kKitGain = int32_t(std::lround(6.0 * std::log2(9.0 / 8.0) * 655360.0));

DlsConnection Block(uint16_t source, uint16_t control, uint16_t destination, int32_t scale) {
  return DlsMakeConnection(source, control, destination, scale, CONN_TRN_NONE);
}

int32_t TimeCents(int tc) {
  tc = std::clamp(tc, -32768, 32767);
  return int32_t(tc) * kCents;  // -32768 time cents is exactly the zero time
}

class Converter {
 public:
  explicit Converter(const SoundFont& sf) : sf_(sf) {}

  DlsWriter Convert(std::string* report) {
    uint32_t presets = sf_.Count(sf_.phdr, 38);
    std::map<uint32_t, bool> seen;
    for (uint32_t p = 0; p + 1 < presets; ++p) {
      const uint8_t* r = sf_.phdr.p + 38 * p;
      uint32_t program = U16(r + 20);
      uint32_t bank = U16(r + 22);
      if (program > 127 || (bank > 127 && bank != 128)) continue;
      uint32_t dlsBank = bank == 128 ? DLS_DRUM_BANK_BIT : bank << 8;
      uint32_t key = dlsBank | program;
      if (seen[key]) continue;
      DlsWriterInstrument ins;
      ins.bank = dlsBank;
      ins.program = program;
      ins.name = FixedName(r);
      ins.level2 = true;
      Preset(U16(r + 24), U16(r + 38 + 24), bank == 128, &ins);
      if (ins.regions.empty()) continue;
      seen[key] = true;
      bank_.instruments.push_back(std::move(ins));
    }
    bank_.name = "Converted SoundFont bank";
    char line[128];
    std::snprintf(line, sizeof line, "%zu instruments, %zu waves\n", bank_.instruments.size(),
                  bank_.waves.size());
    *report = line;
    return std::move(bank_);
  }

 private:
  void Preset(uint32_t firstBag, uint32_t endBag, bool drum, DlsWriterInstrument* ins) {
    std::vector<Zone> zones = ReadZones(sf_.pbag, sf_.pgen, nullptr, firstBag, endBag);
    const Zone* global = nullptr;
    if (!zones.empty() && !zones[0].Has(kInstrument)) global = &zones[0];
    for (const Zone& pz : zones) {
      if (!pz.Has(kInstrument)) continue;
      uint32_t i = uint16_t(pz.amount[kInstrument]);
      if (i + 1 >= sf_.Count(sf_.inst, 22)) continue;
      const uint8_t* ir = sf_.inst.p + 22 * i;
      Instrument(pz, global, U16(ir + 20), U16(ir + 22 + 20), drum, ins);
    }
  }

  void Instrument(const Zone& pz, const Zone* pglobal, uint32_t firstBag, uint32_t endBag,
                  bool drum, DlsWriterInstrument* ins) {
    std::vector<Zone> zones =
        ReadZones(sf_.ibag, sf_.igen, sf_.imod.p ? &sf_.imod : nullptr, firstBag, endBag);
    const Zone* global = nullptr;
    if (!zones.empty() && !zones[0].Has(kSampleId)) global = &zones[0];
    for (const Zone& iz : zones) {
      if (!iz.Has(kSampleId)) continue;
      Layer layer;
      Range(pz, pglobal, kKeyRange, &layer.keyLo, &layer.keyHi);
      Range(pz, pglobal, kVelRange, &layer.velLo, &layer.velHi);
      Range(iz, global, kKeyRange, &layer.keyLo, &layer.keyHi);
      Range(iz, global, kVelRange, &layer.velLo, &layer.velHi);
      if (layer.keyLo > layer.keyHi || layer.velLo > layer.velHi) continue;
      if (!MakeLayer(ZonePair{pz, pglobal, iz, global}, &layer)) continue;
      if (drum) layer.wsmp.attenuation += kKitGain;
      Emit(layer, drum, ins);
    }
  }

  bool MakeLayer(const ZonePair& z, Layer* layer) {
    uint32_t sampleCount = sf_.Count(sf_.shdr, 46);
    uint32_t id = uint16_t(z.iz.amount[kSampleId]);
    if (id + 1 >= sampleCount) return false;  // the last record is the terminator
    Sample s = ReadSample(sf_, id);
    if (s.type & kSampleRom) return false;

    auto offset = [&](int fine, int coarse) {
      return int64_t(z.Own(fine, 0)) + int64_t(z.Own(coarse, 0)) * 32768;
    };
    int64_t start = int64_t(s.start) + offset(kStartOffset, kStartCoarseOffset);
    int64_t end = int64_t(s.end) + offset(kEndOffset, kEndCoarseOffset);
    int64_t loopStart = int64_t(s.loopStart) + offset(kStartLoopOffset, kStartLoopCoarseOffset);
    int64_t loopEnd = int64_t(s.loopEnd) + offset(kEndLoopOffset, kEndLoopCoarseOffset);
    int64_t pool = sf_.smpl.size / 2;
    if (start < 0 || end > pool || end - start < 1 || s.rate == 0) return false;

    layer->sampleId = id;
    layer->sample = s;
    layer->start = uint32_t(start);
    layer->end = uint32_t(end);
    int root = z.Own(kOverridingRootKey, -1);
    if (root < 0 || root > 127) root = s.pitch <= 127 ? s.pitch : 60;
    layer->root = root;
    layer->scaleTuning = std::clamp(z.Sum(kScaleTuning, 100), 0, 1200);
    layer->coarse = z.Sum(kCoarseTune, 0);
    layer->fine = z.Sum(kFineTune, 0) + s.correction;

    DlsWaveSample& w = layer->wsmp;
    // The makers' synthesisers weigh the initial attenuation 0.4, and the
    // SoundFonts are voiced for it. Centibels x 0.4 as 1/655,360 dB, quieter.
    int attenuationCb = std::clamp(z.Sum(kInitialAttenuation, 0), 0, 1440);
    w.attenuation = -int32_t(std::lround(attenuationCb * 0.4 * 65536.0));
    int mode = z.Own(kSampleModes, 0) & 3;
    if ((mode == 1 || mode == 3) && loopStart >= start && loopEnd <= end && loopEnd > loopStart) {
      w.loopCount = 1;
      w.loopType = mode == 3 ? WLOOP_TYPE_RELEASE : WLOOP_TYPE_FORWARD;
      w.loopStart = uint32_t(loopStart - start);
      w.loopLength = uint32_t(loopEnd - loopStart);
    }
    layer->keyGroup = uint16_t(std::clamp(z.Own(kExclusiveClass, 0), 0, 65535));
    layer->connections = Articulation(z);
    return true;
  }

  // The generators of one of the SoundFont's envelopes, from its delay on
  // (delay, attack, hold, decay, sustain, release, key to hold, key to
  // decay), and the DLS destinations of one of its envelopes (delay, attack,
  // hold, decay, sustain, release).
  struct EnvelopeMap {
    int gens[8];
    uint16_t destinations[6];
  };
  static constexpr EnvelopeMap kVolumeEnvelope = {
      {kDelayVolEnv, kAttackVolEnv, kHoldVolEnv, kDecayVolEnv, kSustainVolEnv, kReleaseVolEnv,
       kKeyToVolEnvHold, kKeyToVolEnvDecay},
      {CONN_DST_EG1_DELAYTIME, CONN_DST_EG1_ATTACKTIME, CONN_DST_EG1_HOLDTIME,
       CONN_DST_EG1_DECAYTIME, CONN_DST_EG1_SUSTAINLEVEL, CONN_DST_EG1_RELEASETIME}};
  static constexpr EnvelopeMap kModulationEnvelope = {
      {kDelayModEnv, kAttackModEnv, kHoldModEnv, kDecayModEnv, kSustainModEnv, kReleaseModEnv,
       kKeyToModEnvHold, kKeyToModEnvDecay},
      {CONN_DST_EG2_DELAYTIME, CONN_DST_EG2_ATTACKTIME, CONN_DST_EG2_HOLDTIME,
       CONN_DST_EG2_DECAYTIME, CONN_DST_EG2_SUSTAINLEVEL, CONN_DST_EG2_RELEASETIME}};

  // An envelope's times and its sustain level (a fraction of its swing).
  // Key scaling of hold and decay: the SoundFont adds (60 - key) x amount
  // time cents, the DLS connection key / 127 x its scale.
  static void Envelope(const ZonePair& z, const EnvelopeMap& e, double sustain,
                       std::vector<DlsConnection>* c) {
    const int keyToHold = z.Sum(e.gens[6], 0), keyToDecay = z.Sum(e.gens[7], 0);
    const int keyed[6] = {0, 0, 60 * keyToHold, 60 * keyToDecay, 0, 0};
    for (int i = 0; i < 6; ++i) {
      const int32_t scale = i == 4 ? DlsPercentToDls(100.0 * sustain)
                                   : TimeCents(z.Sum(e.gens[i], -12000) + keyed[i]);
      c->push_back(Block(CONN_SRC_NONE, CONN_SRC_NONE, e.destinations[i], scale));
    }
    if (keyToHold)
      c->push_back(Block(CONN_SRC_KEYNUMBER, CONN_SRC_NONE, e.destinations[2],
                         -127 * keyToHold * kCents));
    if (keyToDecay)
      c->push_back(Block(CONN_SRC_KEYNUMBER, CONN_SRC_NONE, e.destinations[3],
                         -127 * keyToDecay * kCents));
  }

  static std::vector<DlsConnection> Articulation(const ZonePair& z) {
    std::vector<DlsConnection> c;
    // The volume envelope's sustain is the part of the 96 dB range left
    // above its attenuation.
    const int sustainCb = std::clamp(z.Sum(kSustainVolEnv, 0), 0, 1440);
    Envelope(z, kVolumeEnvelope, std::max(0.0, 1.0 - sustainCb / 960.0), &c);
    c.push_back(Block(CONN_SRC_EG1, CONN_SRC_NONE, CONN_DST_GAIN, -96 * 655360));

    int pan = std::clamp(z.Sum(kPan, 0), -500, 500);
    if (pan != 0) c.push_back(Block(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_PAN, pan * kCents));

    // LFO frequencies are absolute cents from 8.176 Hz, which is absolute
    // pitch 0 in DLS units as well.
    int vibrato = z.Sum(kVibLfoToPitch, 0), wheel = z.WheelVibrato();
    if (vibrato || wheel) {
      c.push_back(Block(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_VIB_FREQUENCY,
                        std::clamp(z.Sum(kFreqVibLfo, 0), -16000, 4500) * kCents));
      c.push_back(Block(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_VIB_STARTDELAY,
                        TimeCents(z.Sum(kDelayVibLfo, -12000))));
      if (vibrato)
        c.push_back(Block(CONN_SRC_VIBRATO, CONN_SRC_NONE, CONN_DST_PITCH, vibrato * kCents));
      if (wheel) c.push_back(Block(CONN_SRC_VIBRATO, CONN_SRC_CC1, CONN_DST_PITCH, wheel * kCents));
    }
    if (int pitch = z.Sum(kModEnvToPitch, 0)) {
      // The modulation envelope runs in straight lines of level; its sustain
      // is a decrease in tenths of a percent.
      Envelope(z, kModulationEnvelope,
               std::clamp(1.0 - z.Sum(kSustainModEnv, 0) / 1000.0, 0.0, 1.0), &c);
      c.push_back(Block(CONN_SRC_EG2, CONN_SRC_NONE, CONN_DST_PITCH, pitch * kCents));
    }
    if (int modulation = z.Sum(kModLfoToPitch, 0)) {
      c.push_back(Block(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_LFO_FREQUENCY,
                        std::clamp(z.Sum(kFreqModLfo, 0), -16000, 4500) * kCents));
      c.push_back(Block(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_LFO_STARTDELAY,
                        TimeCents(z.Sum(kDelayModLfo, -12000))));
      c.push_back(Block(CONN_SRC_LFO, CONN_SRC_NONE, CONN_DST_PITCH, modulation * kCents));
    }
    return c;
  }

  // The regions of a layer. Keys a semitone apart make one region whose
  // unity note is the root less the coarse tune; another scale tuning gives
  // each key its own region and unity note. The cents left over are the fine
  // tune; drum voices take none, so on a drum key they shift the rate of the
  // wave instead.
  void Emit(const Layer& l, bool drum, DlsWriterInstrument* ins) {
    if (l.scaleTuning == 100) {
      Place(l, l.keyLo, l.keyHi, l.root - l.coarse, l.fine, drum, ins);
      return;
    }
    for (int key = l.keyLo; key <= l.keyHi; ++key) {
      int cents = (key - l.root) * l.scaleTuning + l.coarse * 100 + l.fine;
      int semitones = int(std::lround(cents / 100.0));
      Place(l, key, key, key - semitones, cents - 100 * semitones, drum, ins);
    }
  }

  void Place(const Layer& l, int keyLo, int keyHi, int unity, int fine, bool drum,
             DlsWriterInstrument* ins) {
    // Keep the unity note a MIDI key; what does not fit moves into fine tune.
    if (unity < 0) { fine += unity * 100; unity = 0; }
    if (unity > 127) { fine += (unity - 127) * 100; unity = 127; }
    uint32_t rate = l.sample.rate;
    if (drum && fine != 0) {
      double shifted = l.sample.rate * std::exp2(fine / 1200.0);
      rate = uint32_t(std::clamp(std::lround(shifted), 1L, 1L << 30));
      fine = 0;
    }
    AddRegion(l, keyLo, keyHi, unity, fine, rate, ins);
  }

  void AddRegion(const Layer& l, int keyLo, int keyHi, int unity, int fine, uint32_t rate,
                 DlsWriterInstrument* ins) {
    DlsWriterRegion r;
    r.keys = {uint16_t(keyLo), uint16_t(keyHi)};
    r.velocities = {uint16_t(l.velLo), uint16_t(l.velHi)};
    r.keyGroup = l.keyGroup;
    r.tableIndex = Wave(l, rate);
    r.hasSample = true;
    r.sample = l.wsmp;
    r.sample.unityNote = uint16_t(unity);
    r.sample.fineTune = int16_t(std::clamp(fine, -32768, 32767));
    r.connections = l.connections;
    r.level2 = true;
    ins->regions.push_back(std::move(r));
  }

  // One DLS wave per sample, data window and rate.
  uint32_t Wave(const Layer& l, uint32_t rate) {
    auto key = std::make_tuple(l.sampleId, l.start, l.end, rate);
    auto it = waves_.find(key);
    if (it != waves_.end()) return it->second;
    const Sample& s = l.sample;
    DlsWriterWave w;
    w.formatTag = WAVE_FORMAT_PCM;
    w.channels = 1;
    w.bitsPerSample = 16;
    w.sampleRate = rate;
    w.data.assign(sf_.smpl.p + size_t(l.start) * 2, sf_.smpl.p + size_t(l.end) * 2);
    w.hasSample = true;
    w.sample.unityNote = s.pitch <= 127 ? s.pitch : 60;
    w.sample.fineTune = s.correction;
    w.name = s.name;
    uint32_t index = uint32_t(bank_.waves.size());
    bank_.waves.push_back(std::move(w));
    waves_[key] = index;
    return index;
  }

  const SoundFont& sf_;
  DlsWriter bank_;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, uint32_t> waves_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* const usage =
      "usage: tonmesh-sf2dls IN.sf2 OUT.dls (OUT.dls is replaced when it is there)\n";
  const int checked = TonmeshTool_CheckCommandLine(argc, argv, usage);
  if (checked >= 0) return checked;
  if (argc != 3) {
    std::fputs(usage, stderr);
    return 2;
  }
  // A FIFO, device or folder is refused before it is opened, and a file
  // larger than anything read whole before a byte of it is read.
  if (const char* what = PfFile_NotAFile(argv[1])) {
    std::fprintf(stderr, "tonmesh-sf2dls: %s: is %s, not a regular file\n",
                 ZvUtf8_ShowBytes(argv[1]).c_str(), what);
    return 1;
  }
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> file(ZvFile_ReadAll(argv[1], &size));
  if (!file) {
    std::fprintf(stderr, "tonmesh-sf2dls: cannot read %s%s\n", ZvUtf8_ShowBytes(argv[1]).c_str(),
                 errno == EFBIG ? " (file too large)" : "");
    return 1;
  }
  SoundFont sf;
  std::string error;
  if (!ReadSoundFont(file.get(), size, &sf, &error)) {
    std::fprintf(stderr, "tonmesh-sf2dls: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::string report;
  DlsWriter bank = Converter(sf).Convert(&report);
  if (bank.instruments.empty()) {
    std::fprintf(stderr, "tonmesh-sf2dls: %s: no playable presets\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> bytes = bank.Write();
  if (bytes.size() > UINT32_MAX) {
    std::fprintf(stderr, "tonmesh-sf2dls: bank too large\n");
    return 1;
  }
  if (TonmeshMix_WriteFileAtomic(argv[2], bytes.data(), bytes.size()) != ZV_OK) {
    std::fprintf(stderr, "tonmesh-sf2dls: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s", report.c_str());
  return 0;
}
