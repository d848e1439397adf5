// Random parameter strings, formats and blocks through the chorus, filter,
// reverb and fast reverb, for the sanitizers to watch; the audio-thread paths
// checked for allocations; and parameter and format changes from a second
// thread while blocks run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fx/chorus.h"
#include "fx/fast_reverb.h"
#include "fx/filter.h"
#include "fx/fx_factory.h"
#include "fx/fx_units_b.h"
#include "fx/reverb.h"
#include "tests/common/alloc_count.h"
#include "tests/fx/fx_b_signals.h"

namespace {

struct UnitIds {
  const char* type;
  std::vector<int32_t> ids;  // parameters the sweep sets
};

const std::vector<UnitIds>& Units() {
  static const std::vector<UnitIds> units = {
      {"chorus", {0, 1, 514, 1024, 1025, 1026, 1027, 1040, 1041}},
      {"fastreverb", {0, 1, 1024, 1026, 1027, 1040, 1041}},
      {"reverb", {0, 1, 514, 1024, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1034,
                  1040, 1041}},
      {"filter", {0, 1, 512, 514, 1024, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033,
                  1040, 1041, 1042, 1043, 1044, 1050, 1051, 1052}},
  };
  return units;
}

// Parameters whose values make lines: kept to a few seconds so that the
// sweep stays quick (the extremes are covered by the unit tests' clamps).
bool MakesLines(const std::string& type, int32_t id) {
  return (type == "fastreverb" && id == 1026) || (type == "reverb" && id == 1030);
}

class Sweep {
 public:
  explicit Sweep(uint32_t seed) : rng_(seed) {}

  uint32_t Next() { return rng_.Next(); }
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }

  // A value text: whole numbers small and large, decimals, signs, junk.
  std::string Value(const std::string& type, int32_t id) {
    if (MakesLines(type, id)) {
      return id == 1026 ? std::to_string(Below(3000) - 500) : "0." + std::to_string(Below(300));
    }
    switch (Below(9)) {
      case 0: return std::to_string(Below(128));
      case 1: return std::to_string(Below(20001) - 10000);
      case 2: return "0." + std::to_string(Below(1000));
      case 3: return "-" + std::to_string(Below(3)) + "." + std::to_string(Below(100));
      case 4: return std::to_string(Below(128)) + "." + std::to_string(Below(100));
      case 5: return "2147483647";
      case 6: return "-2147483648";
      case 7: return "1.";
      default: return "x" + std::to_string(Below(10));
    }
  }

  std::string Params(const UnitIds& unit) {
    std::string s = Below(4) == 0 ? "p=" : "";
    int pairs = 1 + Below(6);
    for (int i = 0; i < pairs; ++i) {
      int32_t id = unit.ids[static_cast<size_t>(Below(static_cast<int32_t>(unit.ids.size())))];
      if (id == 512) continue;  // note on takes a record, not text
      s += std::to_string(id) + "=" + Value(unit.type, id) + ";";
    }
    return s;
  }

  // Mostly usable formats at the rates the output manager uses, now and then
  // an odd rate or a record the units must refuse.
  ZvAudioFormat Format() {
    static const int32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
    ZvAudioFormat f{};
    int32_t rate = Below(8) == 0 ? 1000 + Below(95000) : rates[Below(7)];
    int32_t frames = Below(5) == 0 ? 1 + Below(8) : 1 + Below(1024);
    ZvAudioFormat_Make(rate, 1 + Below(2), frames, &f);
    switch (Below(16)) {
      case 0: f.channels = 3; break;
      case 1: f.sampleRate = Below(2) ? 0 : -44100; break;
      case 2: f.samplesPerBlock += 1; break;
      default: break;
    }
    return f;
  }

  void Fill(std::vector<int32_t>* block, int32_t n) {
    int kind = Below(6);
    TestNoise noise(Next());
    for (int32_t i = 0; i < n; ++i) {
      int32_t& s = (*block)[static_cast<size_t>(i)];
      switch (kind) {
        case 0: s = noise.Sample(ZV_FIXED_ONE); break;                     // full-scale noise
        case 1: s = (i & 1) ? ZV_FIXED_ONE : -ZV_FIXED_ONE; break;        // full-scale square
        case 2: s = noise.Sample(ZV_FIXED_ONE / 64); break;
        case 3: s = (noise.Next() & 1) ? INT32_MAX : INT32_MIN; break;    // beyond all headroom
        case 4: s = 0; break;
        default: s = i == 0 ? ZV_FIXED_ONE : 0; break;
      }
    }
  }

 private:
  TestNoise rng_;
};

constexpr int32_t kMaxSamples = 2 * 1024;

bool RefuseAll(int64_t) { return true; }

}  // namespace

TEST(QelFxUnitsB, TypeStringsMakeTheirClasses) {
  QelFxRegisterCoreUnits();
  struct Case {
    const char* type;
    const char* className;
  } cases[] = {
      {"chorus", "QelFxPChorus"},           {"Chorus", "QelFxPChorus"},
      {"CHORUS", "QelFxPChorus"},           {"com/corvastrelle/chorus", "QelFxPChorus"},
      {"filter", "QelFxPFilter"},           {"COM/Corvastrelle/Filter", "QelFxPFilter"},
      {"reverb", "QelFxPReverb"},           {"com/corvastrelle/reverb", "QelFxPReverb"},
      {"fastreverb", "QelFxPFastReverb"},   {"com/corvastrelle/fastreverb", "QelFxPFastReverb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(QelFxP_CreateUnit(c.type, nullptr).ptr);
    ASSERT_TRUE(unit);
    EXPECT_STREQ(unit->GetClassName(), c.className);
    EXPECT_EQ(unit->GetRefCount(), 1);
  }
  QelFxCreateRecord probe;
  probe.probe = 1;
  auto made = QelFxP_CreateUnit("fastreverb", &probe);
  EXPECT_EQ(made.ptr, nullptr);
  EXPECT_EQ(made.code, ZV_OK);
}

// Random formats, parameter strings and blocks, now and then with memory
// running out: every result is one of the documented codes, and a unit that
// took its format never fails a block.
TEST(QelFxUnitsB, RandomParametersFormatsAndBlocksRunClean) {
  for (const UnitIds& u : Units()) {
    SCOPED_TRACE(u.type);
    Sweep sweep(0xC0FFEE + static_cast<uint32_t>(u.ids.size()));
    std::vector<int32_t> block(kMaxSamples);
    int processed = 0;
    for (int episode = 0; episode < 40; ++episode) {
      ZvRef<QelFxP> unit = MakeFxB(u.type, 44100, 2, 64);
      ASSERT_TRUE(unit);
      ZvResult formatResult = ZV_OK;
      for (int step = 0; step < 60; ++step) {
        const bool starve = sweep.Below(12) == 0;
        if (starve) QelFxB_SetAllocRefusal(RefuseAll);
        switch (sweep.Below(10)) {
          case 0: {
            ZvAudioFormat f = sweep.Format();
            formatResult = unit->SetFormat(&f);
            ASSERT_TRUE(formatResult == ZV_OK || formatResult == ZV_ERR_ARG ||
                        (starve && formatResult == ZV_ERR_NOMEM))
                << formatResult;
            break;
          }
          case 1:
          case 2: {
            std::string params = sweep.Params(u);
            unit->SetParamsString(params.c_str(), -1);
            break;
          }
          case 3: {
            int32_t id = u.ids[static_cast<size_t>(sweep.Below(static_cast<int32_t>(u.ids.size())))];
            QelFxNoteRecord note{8, sweep.Below(128)};
            intptr_t value = id == 512 ? reinterpret_cast<intptr_t>(&note)
                             : MakesLines(u.type, id) ? sweep.Below(2000)
                                                      : static_cast<int32_t>(sweep.Next());
            ZvResult r = unit->SetParam(id, value);
            ASSERT_TRUE(r == ZV_OK || r == ZV_ERR_ARG || (starve && r == ZV_ERR_NOMEM)) << r;
            break;
          }
          default: {
            const ZvAudioFormat& f = unit->Format();
            int32_t n = formatResult == ZV_OK ? f.samplesPerBlock : kMaxSamples;
            sweep.Fill(&block, n);
            ZvResult r = unit->Process(block.data(), nullptr);
            ASSERT_EQ(r, formatResult);
            processed += r == ZV_OK;
            break;
          }
        }
        QelFxB_SetAllocRefusal(nullptr);
      }
    }
    EXPECT_GT(processed, 500);
  }
}

// Process allocates nothing, whatever parameters arrive between blocks
// (those that make lines build them on the setting thread).
TEST(QelFxUnitsB, ProcessAllocatesNothing) {
  struct Case {
    const char* type;
    const char* setup;
    std::vector<int32_t> ids;  // set to fresh values between blocks
  } cases[] = {
      {"chorus", "1024=3;0=0.5", {1025, 1026, 1027, 1040, 1041, 514}},
      {"fastreverb", "1024=4;0=0.5", {1027, 1040, 1041}},
      {"reverb", "1024=16;0=0.5", {1025, 1027, 1028, 1029, 1031, 1032, 1040, 1041, 514}},
      {"filter", "0=0.5;1032=1", {1024, 1025, 1026, 1029, 1030, 1040, 1041, 1050, 1051, 1052}},
  };
  for (const Case& c : cases) {
    for (int32_t channels : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.type << " x " << channels);
      ZvRef<QelFxP> unit = MakeFxB(c.type, 44100, channels, 256, c.setup);
      ASSERT_TRUE(unit);
      std::vector<int32_t> block(512);
      Sweep sweep(99);
      QelFxNoteRecord note{8, 60};
      const int64_t before = ZvTestAllocationCount();
      const bool filter = std::string(c.type) == "filter";
      for (int i = 0; i < 200; ++i) {
        unit->SetParam(c.ids[static_cast<size_t>(i) % c.ids.size()], sweep.Below(128));
        if (filter) unit->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&note));
        sweep.Fill(&block, 256 * channels);
        unit->Process(block.data(), nullptr);
      }
      EXPECT_EQ(ZvTestAllocationCount() - before, 0);
    }
  }
}

// A second thread changes formats and rebuilding parameters while blocks run;
// the sanitizers watch the swaps.
TEST(QelFxUnitsB, ChangesFromAnotherThreadWhileBlocksRun) {
  for (const UnitIds& u : Units()) {
    SCOPED_TRACE(u.type);
    ZvRef<QelFxP> unit = MakeFxB(u.type, 44100, 2, 256);
    ASSERT_TRUE(unit);
    std::atomic<bool> done{false};
    std::thread control([&] {
      Sweep sweep(7);
      for (int i = 0; i < 150; ++i) {
        if (sweep.Below(3) == 0) {
          ZvAudioFormat f{};
          ZvAudioFormat_Make(sweep.Below(2) ? 22050 : 48000, 1 + sweep.Below(2),
                             1 + sweep.Below(1024), &f);
          unit->SetFormat(&f);
        } else {
          std::string params = sweep.Params(u);
          unit->SetParamsString(params.c_str(), -1);
        }
      }
      done = true;
    });
    std::vector<int32_t> block(kMaxSamples);
    Sweep sweep(8);
    int blocks = 0;
    while (!done || blocks < 100) {
      sweep.Fill(&block, kMaxSamples);
      ZvResult r = unit->Process(block.data(), nullptr);
      ASSERT_TRUE(r == ZV_OK || r == ZV_ERR_ARG) << r;
      ++blocks;
    }
    control.join();
  }
}
