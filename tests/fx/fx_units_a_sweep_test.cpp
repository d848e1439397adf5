// Randomised parameters, formats and blocks through the compressor, delay,
// distortion, overdrive and equaliser. Run under the address and
// undefined-behaviour sanitizers it catches overflows, out-of-range indices
// and divisions by zero that the hand-written cases miss; it also checks that
// Process never allocates.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fx/compressor.h"
#include "tests/fx/fx_units_a_test_util.h"

using namespace fxa_test;

namespace {

// A factory type and the parameter ids that most of its random assignments are drawn from.
struct SweptUnit {
  const char* type;
  std::vector<int32_t> ids;
};

const SweptUnit kSweptUnits[] = {
    {"compressor", {0, 1, 1024, 1025, 1026, 1027, 1028, 1029, 1030, 1031}},
    {"delay", {0, 1, 514, 1024, 1025, 1026, 1027, 1028, 1029, 1040, 1041, 1042, 1043, 1044, 1045}},
    {"distortion", {0, 1, 1024, 1025, 1026, 1027, 1028, 1029}},
    {"overdrive", {0, 1, 1024, 1027}},
    {"equaliser", {0, 1, 1024, 1025, 1026, 1027, 1028, 1050, 1051, 1052, 1053, 1054, 1055, 1056,
                   1057, 1058, 1059}},
    {"mom", {1024, 1026, 1028, 1055}},
};

// All choices come from one generator, so a seed repeats a failing run. Adding, removing or
// reordering a draw changes everything drawn after it for that seed.
class Sweep {
 public:
  explicit Sweep(uint32_t seed) : rng_(seed) {}

  // Both ends are included, so an index needs the count minus one as its upper end; lo must not
  // exceed hi.
  int32_t Int(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng_);
  }
  bool Chance(int percent) { return Int(0, 99) < percent; }

  // Picks one of four kinds with equal odds: a small integer, a decimal, any 32-bit integer, or an
  // edge text that may be out of range or no number at all.
  std::string Value() {
    static const char* const kEdges[] = {
        "0.",    "1.",    "2.",     "-1.",        "127.99",  "-128.",   "1e30", "-1e30",
        "2147483647", "-2147483648", "99999999999", ".0000001", "-0.", "abc", "",  "-",
        "16",    "17",    "20",     "21",         "0",        "100.",   "1000.", "-200."};
    switch (Int(0, 3)) {
      case 0: return std::to_string(Int(-5, 25));
      case 1: {
        // A decimal between -30 and +30 with up to three places.
        int32_t v = Int(-30000, 30000);
        std::string s = std::to_string(v / 1000) + "." + std::to_string(std::abs(v % 1000));
        // Integer division loses the sign above -1: -500 builds 0.500 and gets its minus here,
        // while -1500 already reads -1.500.
        return v < 0 && v > -1000 ? "-" + s : s;
      }
      case 2: return std::to_string(Int(INT32_MIN, INT32_MAX));
      default: return kEdges[Int(0, static_cast<int32_t>(std::size(kEdges)) - 1)];
    }
  }

  // Joins one to six id=value pairs with semicolons. The p= prefix and the final semicolon come
  // and go, and an id may repeat within one text.
  std::string Params(const SweptUnit& swept) {
    std::string s = Chance(20) ? "p=" : "";
    for (int n = Int(1, 6); n > 0; --n) {
      const int32_t known = static_cast<int32_t>(swept.ids.size());
      // About one id in seven is drawn from a wide range instead, negatives included, to reach ids
      // the unit may not know.
      int32_t id = Chance(85) ? swept.ids[static_cast<size_t>(Int(0, known - 1))] : Int(-5, 2100);
      s += std::to_string(id) + "=" + Value();
      if (n > 1 || Chance(50)) s += ";";
    }
    return s;
  }

  ZvAudioFormat Format() {
    static const int32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
    ZvAudioFormat f{};
    f.size = 24;
    f.sampleRate = Chance(70) ? kRates[Int(0, 6)] : Int(8000, 48000);
    f.channels = Int(1, 2);
    // Empty blocks and blocks of one to four frames get their own odds, since an even draw up to
    // 2048 would rarely give them.
    f.framesPerBlock = Chance(5) ? 0 : Chance(20) ? Int(1, 4) : Int(1, 2048);
    f.samplesPerBlock = f.framesPerBlock * f.channels;
    f.bytesPerBlock = f.samplesPerBlock * 4;
    return f;
  }

  // One mode holds for the whole block. Samples past the given count keep what an earlier, longer
  // block left there; the vector must hold at least that count.
  void Fill(std::vector<int32_t>& block, int32_t samples) {
    const int mode = Int(0, 5);
    for (int32_t i = 0; i < samples; ++i) {
      int32_t& s = block[static_cast<size_t>(i)];
      switch (mode) {
        case 0: s = 0; break;
        case 1: s = (i / 7) % 2 ? ZV_FIXED_ONE : -ZV_FIXED_ONE; break;  // full-scale square
        case 2: s = Chance(50) ? INT32_MAX : INT32_MIN; break;
        case 3: s = Int(INT32_MIN, INT32_MAX); break;
        case 4: s = Int(-ZV_FIXED_ONE, ZV_FIXED_ONE); break;
        default: s = i % 2 ? 0 : INT32_MIN; break;  // quiet left, loudest right
      }
    }
  }

 private:
  std::mt19937 rng_;
};

// The largest block Format can draw, 2048 frames of two channels. Raise both together, or Fill and
// Process run past the buffers.
constexpr int32_t kMaxSamples = 2 * 2048;

// One unit lives through all rounds, so its state meets new formats and parameters in mid-run, as
// well as from a fresh start.
void SweepUnit(const SweptUnit& swept, uint32_t seed, int rounds) {
  SCOPED_TRACE(std::string(swept.type) + " seed " + std::to_string(seed));
  Sweep sweep(seed);
  ZvRef<QelFxP> unit = MakeUnit<QelFxP>(swept.type);
  ASSERT_TRUE(unit);
  ZvAudioFormat f = sweep.Format();
  unit->SetFormat(&f);
  std::vector<int32_t> block(kMaxSamples);
  std::vector<int32_t> side(kMaxSamples);
  QelFxSideChainRecord record;
  // The vector is never resized, so this pointer stays valid while Fill renews the contents for
  // each block.
  record.sideChain = side.data();
  int64_t allocations = 0;
  for (int round = 0; round < rounds; ++round) {
    if (sweep.Chance(15)) {
      // f must stay the format the unit was last given, because it sets how many samples are
      // filled below.
      f = sweep.Format();
      unit->SetFormat(&f);
    }
    std::string params;
    if (sweep.Chance(60)) {
      params = sweep.Params(swept);
      unit->SetParamsString(params.c_str(), -1);
    }
    SCOPED_TRACE("round " + std::to_string(round) + " params " + params);
    for (int b = sweep.Int(1, 3); b > 0; --b) {
      sweep.Fill(block, f.samplesPerBlock);
      sweep.Fill(side, f.samplesPerBlock);
      void* aux = sweep.Chance(30) ? &record : nullptr;
      // Armed after the fills and for one block at a time, so allocations made by parameter
      // parsing, format changes and trace texts are not counted.
      AllocProbe probe;
      ASSERT_EQ(unit->Process(block.data(), aux), ZV_OK);
      allocations += probe.Count();
    }
  }
  EXPECT_EQ(allocations, 0);
}

}  // namespace

TEST(FxUnitsASweep, AllocationProbeCounts) {
  if (!AllocProbe::Available()) GTEST_SKIP() << "needs the sanitizer allocation hooks";
  AllocProbe probe;
  std::vector<int32_t>* v = new std::vector<int32_t>(100);
  // The vector object and its buffer of 100 values are two allocations. This shows that the hook
  // counts, without which a total of zero in the sweep would mean nothing.
  EXPECT_GE(probe.Count(), 2);
  delete v;
}

TEST(FxUnitsASweep, RandomParametersFormatsAndBlocksRunClean) {
  // Six seeds of 120 rounds make 720 rounds for each type. A failed assertion ends that one
  // SweepUnit call, and the loop goes on with the next seed.
  for (const SweptUnit& swept : kSweptUnits)
    for (uint32_t seed = 1; seed <= 6; ++seed) SweepUnit(swept, seed * 7919u, 120);
}

TEST(FxUnitsASweep, RegisteredTypes) {
  QelFxRegisterCoreUnits();
  for (const char* type :
       {"compressor", "delay", "distortion", "overdrive", "equaliser", "mom", "EQUALISER"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(QelFxP_IsRegistered(type));
    QelFxCreateRecord probe;
    // A probing create reports success through its code alone and makes no unit, so ptr is null
    // here and nothing needs releasing.
    probe.probe = 1;
    auto made = QelFxP_CreateUnit(type, &probe);
    EXPECT_EQ(made.ptr, nullptr);
    EXPECT_EQ(made.code, ZV_OK);
  }
  ZvRef<QelFxP> mom = MakeUnit<QelFxP>("mom");
  // The type mom is served by the equaliser's class, so its sweep runs the same code with a
  // shorter id list.
  EXPECT_STREQ(mom->GetClassName(), "QelFxPEqualiser");
}
