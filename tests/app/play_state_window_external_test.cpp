// What the mixer shows of playing is what is heard, in the real window under
// Xvfb, driven by play_state_window_drive.sh: a recording of the stopped
// mix shows it playing and stops it again at its end; a recording of the
// playing mix starts it again without a gap; a recording holds what was
// heard, from the output's rise to the fall it ended with; Stop (Space or
// the soft key) falls to silence instead of cutting the sound, and Play
// rises from it. Judged with sox and the samples of all the program played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/window_test.h"
#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// Runs the walk; the folder's out.wav is what the program played.
void Walk(const ZvTempFolder& folder, const std::string& walk, const std::string& more = "") {
  const std::string out = folder.path();
  ASSERT_EQ(DriveProgram("tests/app/play_state_window_drive.sh", out, walk + " " + more), 0)
      << Read(out + "/xvfb.log");
  EXPECT_EQ(Read(out + "/log.txt"), "") << "stderr: " << Read(out + "/stderr");
}

// The left channel of `length` frames of out.wav from frame `from`, as sox
// reads them (-1..1).
std::vector<double> Samples(const std::string& out, long from, long length) {
  const std::string text = Output("sox '" + out + "/out.wav' -t dat - trim " +
                                      std::to_string(from) + "s " + std::to_string(length) + "s",
                                  out + "/dat.txt");
  std::vector<double> left;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == ';') continue;
    double time = 0, l = 0;
    std::istringstream(line) >> time >> l;
    left.push_back(l);
  }
  return left;
}

double Peak(const std::vector<double>& v, size_t from, size_t to) {
  double peak = 0;
  for (size_t i = from; i < to && i < v.size(); ++i) peak = std::max(peak, std::fabs(v[i]));
  return peak;
}

double RmsDb(const std::vector<double>& v, size_t from, size_t to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < to && i < v.size(); ++i, ++n) sum += v[i] * v[i];
  return n && sum > 0 ? 10.0 * std::log10(sum / static_cast<double>(n)) : -200.0;
}

long Number(const std::string& path) { return std::atol(Read(path).c_str()); }


// The left channel of a 16-bit stereo WAV file's data chunk.
std::vector<int32_t> WavLeft(const std::string& path) {
  const std::string wav = Read(path);
  std::vector<int32_t> left;
  for (size_t i = 12; i + 8 <= wav.size();) {
    uint32_t len = 0;
    std::memcpy(&len, &wav[i + 4], 4);
    if (std::memcmp(&wav[i], "data", 4) == 0) {
      const size_t end = std::min(wav.size(), i + 8 + len);
      for (size_t at = i + 8; at + 4 <= end; at += 4) {
        int16_t v = 0;
        std::memcpy(&v, &wav[at], 2);
        left.push_back(v);
      }
      break;
    }
    i += 8 + len + (len & 1);
  }
  return left;
}

// Where, from output frame `after` on, the recording's first 20 ms are
// found in what was heard (each sample within 2), or -1. The output's rise
// is in them: a bar that comes again in a looping mix does not rise.
int64_t FindIn(const std::vector<int32_t>& out, const std::vector<int32_t>& file, long after) {
  const size_t n = 882;
  for (size_t at = static_cast<size_t>(std::max(after, 0L)); at + n <= out.size() && file.size() >= n; ++at) {
    size_t k = 0;
    while (k < n && std::abs(out[at + k] - file[k]) <= 2) ++k;
    if (k == n) return static_cast<int64_t>(at);
  }
  return -1;
}

// The frames of the longest run of digital silence in out[from, to).
int64_t LongestSilence(const std::vector<int32_t>& out, int64_t from, int64_t to) {
  int64_t longest = 0, run = 0;
  for (int64_t i = std::max<int64_t>(from, 0); i < to && i < static_cast<int64_t>(out.size()); ++i) {
    run = out[static_cast<size_t>(i)] == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The recording in what was heard (after output frame `after`, where the
// record key was pressed): its first 20 ms (the output's rise with them) as
// heard; with the sound ending (quietUntil above 0), its last 10 ms too (the
// fall with them) and nothing heard after it up to output frame quietUntil;
// the file's last sample fallen to 0. Where it starts in the output, or -1.
int64_t ExpectHeldAsHeard(const std::vector<int32_t>& out, const std::vector<int32_t>& file,
                          long after, long quietUntil) {
  const size_t n = file.size();
  EXPECT_LE(std::abs(file[n - 1]), 2) << "the file's last sample";
  const int64_t at = FindIn(out, file, after);
  EXPECT_GE(at, 0) << "the recording's start is not in what was heard (it begins "
                   << file[0] << " " << file[1] << " " << file[2] << " " << file[3] << ")";
  if (at < 0) return at;
  auto heard = [&](size_t k) { return out[static_cast<size_t>(at) + k]; };
  if (quietUntil <= 0) return at;
  const int64_t end = at + static_cast<int64_t>(n);
  EXPECT_GE(static_cast<int64_t>(out.size()), end) << "the recording was not heard to its end";
  if (static_cast<int64_t>(out.size()) < end) return at;
  size_t differ = 0;
  for (size_t k = n - 441; k < n; ++k) differ += std::abs(file[k] - heard(k)) > 2;
  EXPECT_EQ(differ, 0u) << "the last 10 ms differ from what was heard";
  EXPECT_GE(quietUntil, end) << "the output stood still before the recording's end";
  EXPECT_EQ(LongestSilence(out, end, quietUntil), quietUntil - end)
      << "heard after the recording's end";
  return at;
}

// Recordings of `bars` bars into the recordings folder, numbered "mix".
// Four bars (8 s) leave a busy machine the time to see the recording shown
// before it ends.
void WriteRecordOptions(const ZvTempFolder& folder, int bars = 4) {
  const std::string out = folder.path();
  folder.Write("storage/corvastrelle/tonmesh/configuration/options.xml",
               "<?xml version=\"1.0\"?>\n<options>\n<version value=\"2\"></version>\n"
               "<ringtone numberbars=\"" + std::to_string(bars) +
                   "\" autonumber=\"1\" audiofilename=\"mix\" "
                   "folderpath=\"corvastrelle/tonmesh/recordings\"></ringtone>\n</options>\n");
  ASSERT_EQ(CommandStatus("mkdir -p '" + out + "/storage/corvastrelle/tonmesh/recordings'"), 0);
}

// The record cell's centre, "X Y": column 1 of row 0 in the shipped skin.
std::string RecordCell() {
  const std::string skin = Read(std::string(TONMESH_SOURCE_DIR) +
                                "/content/corvastrelle/tonmesh/skins/mesh480/skin.xml");
  return std::to_string(BoundsCentre(skin, "cellboundsx value", 1)) + " " +
         std::to_string(BoundsCentre(skin, "cellboundsy value", 0));
}

}  // namespace

TEST(TonmeshPlayStateWindow, ARecordingOfTheStoppedMixShowsItPlayingAndStopsItAtItsEnd) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "sox", "soxi"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  WriteRecordOptions(folder);
  Walk(folder, "record", RecordCell());
  const std::string recording = out + "/storage/corvastrelle/tonmesh/recordings/mix1.wav";
  const std::string stat = Output("sox '" + recording + "' -n stat", out + "/stat.txt");
  const size_t at = stat.find("RMS     amplitude:");
  ASSERT_NE(at, std::string::npos) << stat;
  EXPECT_GT(std::atof(stat.c_str() + at + 18), 0.01) << "the recording holds the mix";
  // What was heard while recording is the mix, and it ends with the
  // recording: the output stood still from the saved message on.
  const long start = Number(out + "/rec_start"), end = Number(out + "/rec_end");
  ASSERT_GT(end, start + 44100);
  const std::vector<double> heard = Samples(out, start, end - start);
  EXPECT_GT(RmsDb(heard, 0, heard.size()), -30.0);
  // The file is what was heard: the output's rise at its start, and the mix
  // heard to the recording's last frame, falling with it.
  ExpectHeldAsHeard(WavLeft(out + "/out.wav"), WavLeft(recording), Number(out + "/rec_press"),
                    end);
}

// A recording of the playing mix starts it again from its beginning with
// no gap in what is heard (a 5 ms fall, then a 5 ms rise), and the mix
// plays on after it; the file starts as heard and ends with a fall of its
// own.
TEST(TonmeshPlayStateWindow, ARecordingOfThePlayingMixStartsItAgainWithoutAGap) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "sox", "soxi"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  WriteRecordOptions(folder);
  Walk(folder, "record_playing", RecordCell());
  const std::vector<int32_t> heard = WavLeft(out + "/out.wav");
  const std::vector<int32_t> file =
      WavLeft(out + "/storage/corvastrelle/tonmesh/recordings/mix1.wav");
  ASSERT_GT(file.size(), 44100u);
  // From the record key to the saved message the mix sounded: the old one,
  // its fall, the new one's rise and the new one; at most 10 ms silent.
  const long press = Number(out + "/rec_press");
  EXPECT_LE(LongestSilence(heard, press, Number(out + "/rec_end")), 441)
      << "a gap at the new start";
  const int64_t at = ExpectHeldAsHeard(heard, file, press, 0);
  ASSERT_GE(at, 0);
  const int64_t end = at + static_cast<int64_t>(file.size());
  EXPECT_LT(LongestSilence(heard, end, end + 4410), 441) << "the mix did not play on";
}

// A recording ended by Space ends where the sound that was heard ended,
// with the same 5 ms fall.
TEST(TonmeshPlayStateWindow, ARecordingEndedBySpaceEndsWithTheFallThatWasHeard) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "sox", "soxi"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  // 16 bars (32 s): Space comes long before the end, however busy the
  // machine.
  WriteRecordOptions(folder, 16);
  Walk(folder, "record_early", RecordCell());
  const std::vector<int32_t> file =
      WavLeft(out + "/storage/corvastrelle/tonmesh/recordings/mix1.wav");
  ASSERT_GT(file.size(), 4410u);
  EXPECT_LT(file.size(), 32u * 44100u) << "not ended by Space";
  ExpectHeldAsHeard(WavLeft(out + "/out.wav"), file, Number(out + "/rec_press"),
                    Number(out + "/stop1"));
}

TEST(TonmeshPlayStateWindow, StopFallsToSilenceAndPlayRisesFromIt) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "sox", "soxi"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  Walk(folder, "stop");
  for (const char* stop : {"stop1", "stop2"}) {
    SCOPED_TRACE(stop);
    const long at = Number(out + "/" + stop);
    ASSERT_GT(at, 22050);
    // The half second before the stop was noted (a busy machine may play
    // more silence after the fall before the output closes) and what
    // follows it.
    const std::vector<double> v = Samples(out, at - 22050, 22050 + 441);
    ASSERT_GE(v.size(), 22050u);
    size_t last = 22050;  // the last sample heard before silence
    while (last > 0 && v[last - 1] == 0.0) --last;
    ASSERT_GT(last, 441u) << "the mix was heard before the stop";
    EXPECT_GT(RmsDb(v, last - 441, last - 220), -40.0) << "the mix sounded until the fall";
    EXPECT_LT(std::fabs(v[last - 1]), 0.01) << "the last sample before silence";
    EXPECT_LT(Peak(v, last - 44, last), 0.1) << "the last millisecond before silence";
    // The next play starts from silence.
    if (v.size() > 22050) {
      EXPECT_LT(std::fabs(v[22050]), 0.01) << "the first sample of Play";
    }
  }
}
