// The program left idle on the mixer of the default pack, as a person leaves
// it on the desktop: started in an X server (xvfb-run), the splash ended by
// a key, then looked at from outside. It shows its frame exactly (a
// screenshot equals the frame dump at the zoom), runs on a few threads,
// wakes the processor rarely, stays small, and takes a signal at once. The steps are in
// idle_window_drive.sh.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// "name value..." lines: the first value of each.
std::map<std::string, double> Figures(const std::string& text, double* seconds) {
  std::map<std::string, double> values;
  std::istringstream in(text);
  std::string name;
  double value = 0;
  while (in >> name >> value) {
    values[name] = value;
    if (name == "switches") in >> *seconds;
  }
  return values;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(TonmeshIdleWindow, ShowsItsFrameOnFewThreadsWakesRarelyStaysSmallAndEndsAtOnce) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "compare"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // Zoom 2: the frame is stretched on its way to the window.
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string script = std::string(TONMESH_SOURCE_DIR) + "/tests/app/idle_window_drive.sh";
  ASSERT_EQ(RunShellCommand("timeout 300 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1280x24' bash '" + script +
                       "' '" + out + "' '" + program + "' 2 > '" + out + "/xvfb.log' 2>&1"),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << "stderr: " << ReadWholeFile(out + "/stderr");

  double seconds = 0;
  std::map<std::string, double> f = Figures(ReadWholeFile(out + "/figures.txt"), &seconds);
  ASSERT_GT(seconds, 0) << ReadWholeFile(out + "/figures.txt");
  RecordProperty("threads", std::to_string(f["threads"]));
  RecordProperty("wakeups_per_s", std::to_string(f["switches"] / seconds));
  RecordProperty("peak_kb", std::to_string(f["peak_kb"]));
  // The window, the component thread, the timers: no GL driver's pool.
  EXPECT_LE(f["threads"], 8);
  EXPECT_LT(f["switches"] / seconds, 150) << "wake-ups a second of all threads";
  // The sanitizers' own bookkeeping outweighs the program.
  if (!kSanitized) {
    EXPECT_LT(f["peak_kb"], 64 * 1024);
  }
  // SIGTERM ends the idle program, which writes its state and options on
  // the way (the dumps' times are recorded too: they include the PNG's
  // writing). That a signal ends the window's wait at once is shown where
  // that wait is long (Headless.ASignalWakesTheWindowsWaitAtOnce); here the
  // bound only keeps an end that hangs from passing: half a minute, many
  // times what the sanitizer build takes even on a loaded machine (2.6 s).
  RecordProperty("dump_ms_max", std::to_string(f["dump_ms_max"]));
  RecordProperty("end_ms", std::to_string(f["end_ms"]));
  std::printf("SIGTERM ended the idle program in %.0f ms; the slowest dump took %.0f ms\n",
              f["end_ms"], f["dump_ms_max"]);
  ASSERT_TRUE(f.count("end_ms")) << ReadWholeFile(out + "/figures.txt");
  EXPECT_LT(f["end_ms"], 30000);
}

}  // namespace
