// The soak: the sanitizer build of the program in an X server for five
// minutes (TONMESH_SOAK_SECONDS), playing the default pack of a fresh
// storage root under seeded random keys and taps (TONMESH_SOAK_SEED, else
// one from the clock; printed either way, so a failing run can be repeated).
// It fails on a sanitizer report, a crash, an end other than the program's
// own Exit, or a window that does not write its frame dump within 3 s of
// SIGUSR1. The steps are in soak_window_drive.sh; every action taken is in
// its steps.txt. TONMESH_SOAK_KEEP=DIR keeps the run's folder (steps, every
// 25th frame, the program's output) in DIR.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end && *end == 0 && n >= 0 ? n : fallback;
}

// The soak is worth its minutes only where a sanitizer watches the program:
// the AddressSanitizer build, or the ThreadSanitizer one for races.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(TonmeshSoakWindow, RandomKeysAndTapsFindNoFault) {
  if (!kSanitized) GTEST_SKIP() << "the soak runs a sanitizer build (build-asan or build-tsan)";
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const long seconds = EnvNumber("TONMESH_SOAK_SECONDS", 300);
  const long clockSeed = static_cast<long>(
      std::chrono::steady_clock::now().time_since_epoch().count() % 32768);
  const long seed = EnvNumber("TONMESH_SOAK_SEED", clockSeed) % 32768;
  std::printf("soak seed: %ld (TONMESH_SOAK_SEED=%ld), %ld s\n", seed, seed, seconds);
  std::fflush(stdout);
  RecordProperty("seed", static_cast<int>(seed));

  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string script = std::string(TONMESH_SOURCE_DIR) + "/tests/app/soak_window_drive.sh";
  const long limit = seconds + 600;
  ASSERT_EQ(RunShellCommand("timeout " + std::to_string(limit) +
                       " bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" + script + "' '" + out +
                       "' '" + program + "' " + std::to_string(seconds) + " " +
                       std::to_string(seed) + " > '" + out + "/xvfb.log' 2>&1"),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  const std::string faults = ReadWholeFile(out + "/log.txt");
  std::string stderrs;
  for (int run = 1; run <= 20; ++run) {
    const std::string text = ReadWholeFile(out + "/stderr." + std::to_string(run));
    if (!text.empty()) stderrs += "--- start " + std::to_string(run) + ":\n" + text;
  }
  const std::string steps = ReadWholeFile(out + "/steps.txt");
  const size_t tail = steps.size() > 3000 ? steps.size() - 3000 : 0;
  EXPECT_EQ(faults, "") << "seed " << seed << "\nprogram's stderr:\n"
                        << stderrs << "\nlast steps:\n"
                        << steps.substr(tail);
  std::printf("soak seed %ld: %s", seed, ReadWholeFile(out + "/summary.txt").c_str());
  // The whole run (steps, frames, the program's output) kept where asked.
  if (const char* keep = std::getenv("TONMESH_SOAK_KEEP"); keep && *keep)
    RunShellCommand("rm -rf '" + std::string(keep) + "' && cp -r '" + out + "' '" + keep + "'");
}

}  // namespace
