// tonmesh-sf2dls IN.sf2 OUT.dls
//
// Converts a SoundFont 2 bank into a DLS Level 1 bank: SoundFont bank 128
// becomes the drum bank; each preset becomes one instrument whose regions are
// the preset's zones crossed with its instrument's zones (key and velocity
// ranges intersected; where zones overlap, the first zone of each key and
// velocity cell wins, so regions never overlap); stereo pairs play their left
// sample; root key and tuning become unity note and fine tune; loop modes
// become loop types; the volume envelope becomes EG1 connection blocks.
//
// The input is untrusted: every chunk, record count and index is checked.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mixer/mix_document.h"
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
  kPan = 17,
  kDelayVolEnv = 33,
  kAttackVolEnv = 34,
  kHoldVolEnv = 35,
  kDecayVolEnv = 36,
  kSustainVolEnv = 37,
  kReleaseVolEnv = 38,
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
  Bytes smpl, phdr, pbag, pgen, inst, ibag, igen, shdr;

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

bool ReadSoundFont(const std::vector<uint8_t>& file, SoundFont* sf, std::string* error) {
  RiffMemory src(file.data(), file.size());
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

// Generator values of one zone: set flags and amounts.
struct Zone {
  bool set[kGenCount] = {};
  int16_t amount[kGenCount] = {};
  uint8_t rangeLo[kGenCount] = {};
  uint8_t rangeHi[kGenCount] = {};

  bool Has(int g) const { return set[g]; }
  int Get(int g, int dflt) const { return set[g] ? amount[g] : dflt; }
};

// The zones of a preset or instrument: bag indices [first, last) from the
// header records, each bag's generators [gen, next gen).
std::vector<Zone> ReadZones(const Bytes& bags, const Bytes& gens, uint32_t firstBag, uint32_t endBag) {
  std::vector<Zone> zones;
  uint32_t bagCount = bags.size / 4;
  uint32_t genCount = gens.size / 4;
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

// One zone pair ready to become regions.
struct Candidate {
  int keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
  uint32_t wave = 0;
  DlsWaveSample sample;
  std::vector<DlsConnection> connections;
  uint16_t keyGroup = 0;
};

int32_t EnvTime(int tc) {
  tc = std::clamp(tc, -32768, 32767);
  return int32_t(tc) * 65536;  // -32768 time cents is exactly the zero time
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
      Preset(U16(r + 24), U16(r + 38 + 24), &ins);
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
  void Preset(uint32_t firstBag, uint32_t endBag, DlsWriterInstrument* ins) {
    std::vector<Zone> zones = ReadZones(sf_.pbag, sf_.pgen, firstBag, endBag);
    const Zone* global = nullptr;
    if (!zones.empty() && !zones[0].Has(kInstrument)) global = &zones[0];
    std::vector<Candidate> candidates;
    for (const Zone& pz : zones) {
      if (!pz.Has(kInstrument)) continue;
      uint32_t i = uint16_t(pz.amount[kInstrument]);
      if (i + 1 >= sf_.Count(sf_.inst, 22)) continue;
      const uint8_t* ir = sf_.inst.p + 22 * i;
      Instrument(pz, global, U16(ir + 20), U16(ir + 22 + 20), &candidates);
    }
    Place(candidates, ins);
  }

  void Instrument(const Zone& pz, const Zone* pglobal, uint32_t firstBag, uint32_t endBag,
                  std::vector<Candidate>* out) {
    std::vector<Zone> zones = ReadZones(sf_.ibag, sf_.igen, firstBag, endBag);
    const Zone* global = nullptr;
    if (!zones.empty() && !zones[0].Has(kSampleId)) global = &zones[0];
    for (const Zone& iz : zones) {
      if (!iz.Has(kSampleId)) continue;
      Candidate c;
      Range(pz, pglobal, kKeyRange, &c.keyLo, &c.keyHi);
      Range(pz, pglobal, kVelRange, &c.velLo, &c.velHi);
      Range(iz, global, kKeyRange, &c.keyLo, &c.keyHi);
      Range(iz, global, kVelRange, &c.velLo, &c.velHi);
      if (c.keyLo > c.keyHi || c.velLo > c.velHi) continue;
      if (Zone2Candidate(pz, pglobal, iz, global, &c)) out->push_back(std::move(c));
    }
  }

  // Preset values add to instrument values.
  static int Sum(const Zone& pz, const Zone* pg, const Zone& iz, const Zone* ig, int g, int dflt) {
    return Value(iz, ig, g, dflt) + Value(pz, pg, g, 0);
  }

  bool Zone2Candidate(const Zone& pz, const Zone* pg, const Zone& iz, const Zone* ig, Candidate* c) {
    uint32_t sampleCount = sf_.Count(sf_.shdr, 46);
    uint32_t id = uint16_t(iz.amount[kSampleId]);
    if (id + 1 >= sampleCount) return false;  // the last record is the terminator
    Sample s = ReadSample(sf_, id);
    if (s.type & kSampleRom) return false;
    bool stereo = false;
    if ((s.type & kSampleRight) && uint32_t(s.link) + 1 < sampleCount) {
      Sample left = ReadSample(sf_, s.link);
      if (left.type & kSampleLeft) {
        id = s.link;
        s = left;
      }
    }
    if (s.type & (kSampleLeft | kSampleRight)) stereo = true;

    auto offset = [&](int fine, int coarse) {
      return int64_t(Value(iz, ig, fine, 0)) + int64_t(Value(iz, ig, coarse, 0)) * 32768;
    };
    int64_t start = int64_t(s.start) + offset(kStartOffset, kStartCoarseOffset);
    int64_t end = int64_t(s.end) + offset(kEndOffset, kEndCoarseOffset);
    int64_t loopStart = int64_t(s.loopStart) + offset(kStartLoopOffset, kStartLoopCoarseOffset);
    int64_t loopEnd = int64_t(s.loopEnd) + offset(kEndLoopOffset, kEndLoopCoarseOffset);
    int64_t pool = sf_.smpl.size / 2;
    if (start < 0 || end > pool || end - start < 1 || s.rate == 0) return false;

    c->wave = Wave(id, s, uint32_t(start), uint32_t(end));
    DlsWaveSample& w = c->sample;
    int root = Value(iz, ig, kOverridingRootKey, -1);
    if (root < 0 || root > 127) root = s.pitch <= 127 ? s.pitch : 60;
    int coarse = Sum(pz, pg, iz, ig, kCoarseTune, 0);
    int fine = Sum(pz, pg, iz, ig, kFineTune, 0) + s.correction;
    int unity = root - coarse;
    // Keep the unity note a MIDI key; what does not fit moves into fine tune.
    if (unity < 0) { fine += unity * 100; unity = 0; }
    if (unity > 127) { fine += (unity - 127) * 100; unity = 127; }
    w.unityNote = uint16_t(unity);
    w.fineTune = int16_t(std::clamp(fine, -32768, 32767));
    int attenuationCb = std::max(0, Sum(pz, pg, iz, ig, kInitialAttenuation, 0));
    w.attenuation = -attenuationCb * 65536;  // tenths of a dB as 1/655,360 dB, quieter

    int mode = Value(iz, ig, kSampleModes, 0) & 3;
    if ((mode == 1 || mode == 3) && loopStart >= start && loopEnd <= end && loopEnd > loopStart) {
      w.loopCount = 1;
      w.loopType = mode == 3 ? WLOOP_TYPE_RELEASE : WLOOP_TYPE_FORWARD;
      w.loopStart = uint32_t(loopStart - start);
      w.loopLength = uint32_t(loopEnd - loopStart);
    }
    c->keyGroup = uint16_t(std::clamp(Value(iz, ig, kExclusiveClass, 0), 0, 65535));

    auto block = [](uint16_t dst, int32_t scale) {
      return DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, dst, scale, CONN_TRN_NONE);
    };
    int sustainCb = std::clamp(Sum(pz, pg, iz, ig, kSustainVolEnv, 0), 0, 1440);
    // Sustain is an attenuation in centibels; the DLS level spans 96 dB.
    double sustainPercent = std::max(0.0, 100.0 * (1.0 - sustainCb / 960.0));
    c->connections = {
        block(CONN_DST_EG1_DELAYTIME, EnvTime(Sum(pz, pg, iz, ig, kDelayVolEnv, -12000))),
        block(CONN_DST_EG1_ATTACKTIME, EnvTime(Sum(pz, pg, iz, ig, kAttackVolEnv, -12000))),
        block(CONN_DST_EG1_HOLDTIME, EnvTime(Sum(pz, pg, iz, ig, kHoldVolEnv, -12000))),
        block(CONN_DST_EG1_DECAYTIME, EnvTime(Sum(pz, pg, iz, ig, kDecayVolEnv, -12000))),
        block(CONN_DST_EG1_SUSTAINLEVEL, DlsPercentToDls(sustainPercent)),
        block(CONN_DST_EG1_RELEASETIME, EnvTime(Sum(pz, pg, iz, ig, kReleaseVolEnv, -12000))),
    };
    int pan = std::clamp(Sum(pz, pg, iz, ig, kPan, 0), -500, 500);
    if (pan != 0 && !stereo) c->connections.push_back(block(CONN_DST_PAN, pan * 65536));
    return true;
  }

  // One DLS wave per sample and data window.
  uint32_t Wave(uint32_t id, const Sample& s, uint32_t start, uint32_t end) {
    auto key = std::make_tuple(id, start, end);
    auto it = waves_.find(key);
    if (it != waves_.end()) return it->second;
    DlsWriterWave w;
    w.formatTag = WAVE_FORMAT_PCM;
    w.channels = 1;
    w.bitsPerSample = 16;
    w.sampleRate = s.rate;
    w.data.assign(sf_.smpl.p + size_t(start) * 2, sf_.smpl.p + size_t(end) * 2);
    w.hasSample = true;
    w.sample.unityNote = s.pitch <= 127 ? s.pitch : 60;
    w.sample.fineTune = s.correction;
    w.name = s.name;
    uint32_t index = uint32_t(bank_.waves.size());
    bank_.waves.push_back(std::move(w));
    waves_[key] = index;
    return index;
  }

  // Turns candidates into regions that never overlap: each key and velocity
  // cell goes to the first candidate covering it; a candidate's remaining
  // cells are cut into rectangles of consecutive keys with equal velocity runs.
  static void Place(const std::vector<Candidate>& candidates, DlsWriterInstrument* ins) {
    std::vector<uint8_t> taken(128 * 128, 0);
    using Runs = std::vector<std::pair<int, int>>;
    for (const Candidate& c : candidates) {
      auto runsOf = [&](int k) {
        Runs runs;
        int v = c.velLo;
        while (v <= c.velHi) {
          while (v <= c.velHi && taken[k * 128 + v]) ++v;
          int a = v;
          while (v <= c.velHi && !taken[k * 128 + v]) ++v;
          if (a <= c.velHi && a < v) runs.emplace_back(a, v - 1);
        }
        return runs;
      };
      int k = c.keyLo;
      while (k <= c.keyHi) {
        Runs runs = runsOf(k);
        int k2 = k;
        while (k2 + 1 <= c.keyHi && runsOf(k2 + 1) == runs) ++k2;
        for (auto [a, b] : runs) {
          DlsWriterRegion r;
          r.keys = {uint16_t(k), uint16_t(k2)};
          r.velocities = {uint16_t(a), uint16_t(b)};
          r.keyGroup = c.keyGroup;
          r.tableIndex = c.wave;
          r.hasSample = true;
          r.sample = c.sample;
          r.connections = c.connections;
          ins->regions.push_back(std::move(r));
          for (int kk = k; kk <= k2; ++kk)
            for (int v = a; v <= b; ++v) taken[kk * 128 + v] = 1;
        }
        k = k2 + 1;
      }
    }
  }

  const SoundFont& sf_;
  DlsWriter bank_;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> waves_;
};

bool ReadWhole(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out->insert(out->end(), buf, buf + n);
    if (out->size() > (size_t(1) << 31)) break;  // no bank of ours is that large
  }
  bool ok = !std::ferror(f) && out->size() <= (size_t(1) << 31);
  std::fclose(f);
  return ok;
}
}  // namespace

int main(int argc, char** argv) {
  const char* const usage = "usage: tonmesh-sf2dls IN.sf2 OUT.dls\n";
  const int checked = TonmeshTool_CheckCommandLine(argc, argv, usage);
  if (checked >= 0) return checked;
  if (argc != 3) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::vector<uint8_t> file;
  if (!ReadWhole(argv[1], &file)) {
    std::fprintf(stderr, "tonmesh-sf2dls: cannot read %s\n", argv[1]);
    return 1;
  }
  SoundFont sf;
  std::string error;
  if (!ReadSoundFont(file, &sf, &error)) {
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
