#include "mixer/mix_recording.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fx/fx_factory.h"
#include "mixer/tonmesh_core_glue.h"
#include "mixer/tonmesh_svr.h"
#include "platform/pf_audio.h"
#include "tests/common/alloc_count.h"
#include "tests/common/stand_in_programs.h"
#include "tests/mixer/recording_rig_helper.h"
#include "tests/platform/pf_fifo_reader.h"

namespace {

constexpr int32_t kBar = 88200;  // 120 bpm, 4/4, 44.1 kHz
const char* const kWav16 = "WAV 16-bit,wav,16,;";
const char* const kStereo = "44100,2;";

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// A recording rig with a loud loop in track 0 and a recordings folder.
struct MixRec : RecordingRig {
  MixRec() {
    g.root.Write("loops/a.wav", Bytes(ConstantWav(kBar, 4000)));
    EXPECT_EQ(core.SetCellFile(0, 0, "loops/a.wav"), ZV_OK);
    g.root.Write("rec/.keep", "");
    SetRecordFormat(kWav16, kStereo);
    glue.options.ringtone.folderPath = "rec";
    glue.options.ringtone.audioFileName = "stem";
    glue.options.ringtone.numberBars = 1;
  }
  // Starts a recording, the mix set playing first when asked.
  void StartRecording(bool mixPlaying) {
    if (mixPlaying) {
      ASSERT_EQ(glue.Resume(), ZV_OK);
    }
    ASSERT_EQ(glue.StartRecording(0), ZV_OK);
  }
  // Renders and drains until the recording stops by itself.
  void RecordToTheEnd() {
    for (int i = 0; i < 400 && core.recordingFlag == 1; ++i) {
      PumpOutput(2);
      glue.RecordingTick();
    }
    EXPECT_EQ(core.recordingFlag, 0);
  }
};

TEST(MixRecording, NumberedNamesTakeTheFirstFreeNumber) {
  MixRec r;
  r.g.root.Write("rec/stem1.wav", "one");
  r.g.root.Write("rec/stem2.wav", "two");
  ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
  EXPECT_EQ(r.glue.rec.path, "rec/stem3.wav");
  EXPECT_TRUE(r.g.root.Exists("rec/stem3.wav.part"));
  r.RecordToTheEnd();
  EXPECT_EQ(r.g.Listing("rec"),
            (std::vector<std::string>{".keep", "stem1.wav", "stem2.wav", "stem3.wav"}));
  EXPECT_EQ(r.g.root.Read("rec/stem1.wav"), "one");
  // One bar of 16-bit stereo, then the saved message with the file's size.
  EXPECT_EQ(r.g.root.Read("rec/stem3.wav").size(), 44u + 4u * kBar);
  const std::vector<std::string> m = r.g.TakeMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], "Saved (352844 bytes): stem3.wav was saved in rec.");
}

// Stopped before a frame of it was recorded (here: the grid is silent, and
// a recording begins with the mix's first sound): no header-only file is
// kept (an older file of a plain name stays), and the box says why.
TEST(MixRecording, ARecordingStoppedBeforeAFrameWasRecordedKeepsNoFile) {
  struct Case {
    const char* name;
    int32_t numbered;
  };
  const Case cases[] = {{"a numbered name", 1}, {"a plain name over an older file", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRig r;
    r.SetRecordFormat(kWav16, kStereo);
    r.glue.options.ringtone.folderPath = "rec";
    r.glue.options.ringtone.audioFileName = "stem";
    r.glue.options.ringtone.autoNumber = c.numbered;
    r.g.root.Write("rec/stem.wav", "older");
    ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
    r.PumpOutput(8);
    r.glue.FlushRecording();
    r.glue.StopRecording();
    EXPECT_EQ(r.core.recordingFlag, 0);
    EXPECT_EQ(r.g.Listing("rec"), std::vector<std::string>{"stem.wav"});
    EXPECT_EQ(r.g.root.Read("rec/stem.wav"), "older");
    EXPECT_EQ(r.g.TakeMessages(),
              std::vector<std::string>{
                  "Nothing recorded: The recording was stopped before any of the mix was heard, so "
                  "there was nothing to keep. No file was saved."});
  }
}

// A recording that comes to its end while a box waits for its answer (the
// tick under the box ends it): its file is finished and named at once and a
// mix it started stops, but its own box waits until the tick runs without
// a box, and is shown once.
TEST(MixRecording, ARecordingThatEndsUnderABoxIsFinishedAtOnceAndToldAfter) {
  struct Case {
    const char* name;
    bool playingBefore;
    std::vector<int32_t> shown;  // what the screens are told, in order
  };
  const Case cases[] = {
      {"a stopped mix stops again under the box", false, {1, 0}},
      {"a playing mix plays on", true, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixRec r;
    ASSERT_NO_FATAL_FAILURE(r.StartRecording(c.playingBefore));
    for (int i = 0; i < 400 && r.core.recordingFlag == 1; ++i) {
      r.PumpOutput(2);
      r.glue.FlushRecording();
      r.glue.EndRecordingUnderBox();
    }
    EXPECT_EQ(r.core.recordingFlag, 0);
    EXPECT_EQ(r.g.Listing("rec"), (std::vector<std::string>{".keep", "stem1.wav"}));
    EXPECT_EQ(r.g.root.Read("rec/stem1.wav").size(), 44u + 4u * kBar);
    EXPECT_EQ(r.screen.playChanges, c.shown);
    EXPECT_TRUE(r.g.TakeMessages().empty()) << "no box of its own over the open one";
    EXPECT_TRUE(r.glue.RecordingEndHeld());
    const int keys = r.screen.softKeys;
    r.glue.StopRecordingWhenDone();  // the tick once the box is closed
    EXPECT_EQ(r.g.TakeMessages(),
              std::vector<std::string>{"Saved (352844 bytes): stem1.wav was saved in rec."});
    EXPECT_GT(r.screen.softKeys, keys) << "the soft keys follow the end";
    r.glue.StopRecordingWhenDone();
    EXPECT_TRUE(r.g.TakeMessages().empty()) << "told once";
  }
}

// At the start, a recording a killed program left ("NAME.part", named as
// the recordings are with the options in effect) takes its name, or the
// first free number when a file has it, and is named in one line; any
// other ".part" in the folder is the user's and stays.
TEST(MixRecording, ARecordingAKilledProgramLeftIsKeptAtTheStart) {
  MixRec r;
  const std::string cut = Bytes(ConstantWav(1000, 3000));
  r.g.root.Write("rec/stem3.wav.part", cut);
  r.g.root.Write("rec/stem.wav.part", cut);
  r.g.root.Write("rec/stem.wav", "older");
  struct Left {
    const char* name;
    const char* bytes;  // null: a folder
  };
  const Left left[] = {{"song.wav.part", "a download"},
                       {"stem2.txt.part", "a text"},
                       {"stemx.wav.part", "not a number"},
                       {"stem4.wav.part", nullptr}};
  for (const Left& l : left) {
    if (l.bytes) {
      r.g.root.Write(std::string("rec/") + l.name, l.bytes);
    } else {
      ASSERT_EQ(::mkdir((r.g.root / std::string("rec/") + l.name).c_str(), 0755), 0);
    }
  }
  r.g.root.Write("elsewhere.wav", cut);
  ASSERT_EQ(::symlink((r.g.root / "elsewhere.wav").c_str(),
                      (r.g.root / "rec/stem5.wav.part").c_str()),
            0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.glue.KeepLeftRecordings(), (std::vector<std::string>{"stem1.wav", "stem3.wav"}));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("rec/stem3.wav.part is a recording a stopped program left, kept up to "
                      "where it was cut off as stem3.wav."),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("rec/stem.wav.part is a recording a stopped program left, kept up to "
                      "where it was cut off as stem1.wav."),
            std::string::npos)
      << said;
  EXPECT_EQ(r.g.Listing("rec"),
            (std::vector<std::string>{".keep", "song.wav.part", "stem.wav", "stem1.wav",
                                      "stem2.txt.part", "stem3.wav", "stem4.wav.part",
                                      "stem5.wav.part", "stemx.wav.part"}));
  EXPECT_EQ(r.g.root.Read("rec/stem3.wav"), cut);
  EXPECT_EQ(r.g.root.Read("rec/stem1.wav"), cut);
  EXPECT_EQ(r.g.root.Read("rec/stem.wav"), "older");
  for (const Left& l : left) {
    if (!l.bytes) continue;
    EXPECT_EQ(r.g.root.Read(std::string("rec/") + l.name), l.bytes) << l.name;
  }
  EXPECT_EQ(r.g.root.Read("elsewhere.wav"), cut);
  // The record list names them among the recordings.
  const std::vector<std::string> listed = r.glue.RecordingFiles();
  for (const char* name : {"stem1.wav", "stem3.wav"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
}

// What a start finds under a recording's name that this program's writer
// did not leave is no recording: another program's file (a download cut
// short, whose header states more than it holds), an empty file, bytes of
// no format, a header of ours that states no sound yet. Each stays byte
// for byte, takes no name and is not named.
TEST(MixRecording, AStartLeavesAPartThatIsNoRecordingOfOursAsItIs) {
  auto wavHeader = [](uint32_t data, uint32_t riff) {
    std::string h = Bytes(ConstantWav(0, 0));
    std::memcpy(&h[4], &riff, 4);
    std::memcpy(&h[40], &data, 4);
    return h;
  };
  std::string noise(1000, '\0');
  uint32_t x = 77;
  for (char& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  const std::string sound(4000, '\x11');
  std::string au = ".snd";
  for (uint32_t v : {24u, 0xFFFFFFFFu, 3u, 44100u, 2u})
    for (int shift = 24; shift >= 0; shift -= 8) au += static_cast<char>(v >> shift);
  std::string listFirst = Bytes(ConstantWav(1000, 3000));
  listFirst.insert(36, std::string("LIST\x04\0\0\0INFO", 12));
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
  };
  const Case cases[] = {
      {"a download cut short", "stem7.wav.part", wavHeader(1000000, 1000036) + sound},
      {"an empty file", "stem7.wav.part", ""},
      {"1,000 random bytes", "stem7.wav.part", noise},
      {"a header of ours with no sound yet", "stem7.wav.part", wavHeader(0, 36)},
      {"sound after a header that states none", "stem7.wav.part", wavHeader(0, 36) + sound},
      {"an AU of unknown length", "stem7.au.part", au + sound},
      {"a WAV of another writer's layout", "stem7.wav.part", listFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixRec r;
    r.SetRecordFormat("WAV 16-bit,wav,16,;AU 16-bit,au,16,;", kStereo);
    r.g.root.Write(std::string("rec/") + c.file, c.bytes);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(r.glue.KeepLeftRecordings().empty());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("stem7"), std::string::npos) << said;
    EXPECT_EQ(r.g.Listing("rec"), (std::vector<std::string>{".keep", c.file}));
    EXPECT_EQ(r.g.root.Read(std::string("rec/") + c.file), c.bytes);
  }
}

// A recording under way holds its part locked: a start (here the same
// program's look, which cannot take the lock any more than another
// process's could) leaves it to its writer, which then finishes it whole
// under its own name, over an older file of a plain name too. A part whose
// lock a live writer of another kind holds is left until it is let go.
TEST(MixRecording, ARecordingUnderWayIsLeftToItsWriter) {
  struct Case {
    const char* name;
    int32_t numbered;
    const char* file;
  };
  const Case cases[] = {{"a numbered name", 1, "stem1.wav"},
                        {"a plain name over an older file", 0, "stem.wav"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixRec r;
    r.glue.options.ringtone.autoNumber = c.numbered;
    if (!c.numbered) r.g.root.Write("rec/stem.wav", "older");
    ASSERT_NO_FATAL_FAILURE(r.StartRecording(false));
    r.PumpOutput(8);
    r.glue.FlushRecording();
    const std::string part = std::string("rec/") + c.file + ".part";
    const std::string before = r.g.root.Read(part);
    ASSERT_GT(before.size(), 44u);
    EXPECT_TRUE(r.glue.KeepLeftRecordings().empty());
    EXPECT_EQ(r.g.root.Read(part), before);
    r.RecordToTheEnd();
    EXPECT_EQ(r.g.Listing("rec"), (std::vector<std::string>{".keep", c.file}));
    EXPECT_EQ(r.g.root.Read(std::string("rec/") + c.file).size(), 44u + 4u * kBar);
    EXPECT_EQ(r.g.TakeMessages(),
              std::vector<std::string>{std::string("Saved (352844 bytes): ") + c.file +
                                       " was saved in rec."});
  }
  MixRec r;
  const std::string cut = Bytes(ConstantWav(1000, 3000));
  r.g.root.Write("rec/stem4.wav.part", cut);
  const int held = ::open((r.g.root / "rec/stem4.wav.part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_TRUE(r.glue.KeepLeftRecordings().empty()) << "held by a live writer";
  EXPECT_EQ(r.g.root.Read("rec/stem4.wav.part"), cut);
  ::close(held);
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.glue.KeepLeftRecordings(), std::vector<std::string>{"stem4.wav"}) << "let go";
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.g.root.Read("rec/stem4.wav"), cut);
}

// The part of a recording is made new: a plain name whose part is there
// (another program's file, or a recording under way) is not recorded, the
// file stays, and the line says why; a numbered name takes the next number,
// also past a part the look for a free number did not see (a link leading
// nowhere).
TEST(MixRecording, ARecordingNeverWritesOverAPartThatIsThere) {
  struct Case {
    const char* name;
    int32_t numbered;
    const char* part;
    bool link;
    const char* recorded;  // null: not recorded
  };
  const Case cases[] = {
      {"a plain name", 0, "stem.wav.part", false, nullptr},
      {"a numbered name", 1, "stem1.wav.part", true, "stem2.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixRec r;
    r.glue.options.ringtone.autoNumber = c.numbered;
    const std::string part = std::string("rec/") + c.part;
    if (c.link) {
      ASSERT_EQ(::symlink("nowhere", (r.g.root / part).c_str()), 0);
    } else {
      r.g.root.Write(part, "a download");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.glue.StartRecording(0) == ZV_OK, c.recorded != nullptr);
    if (c.recorded) r.RecordToTheEnd();
    const std::string said = testing::internal::GetCapturedStderr();
    std::vector<std::string> listing{".keep", c.part};
    if (c.recorded) listing.push_back(c.recorded);
    EXPECT_EQ(r.g.Listing("rec"), listing);
    if (c.recorded) {
      EXPECT_EQ(r.g.root.Read(std::string("rec/") + c.recorded).size(), 44u + 4u * kBar);
      continue;
    }
    EXPECT_EQ(r.g.root.Read(part), "a download");
    EXPECT_NE(said.find("rec/stem.wav cannot be written (File exists); stem.wav.part is there "
                        "already (a recording under way, or a file another program left) and "
                        "stays as it is; nothing is recorded."),
              std::string::npos)
        << said;
    EXPECT_EQ(r.g.TakeMessages(),
              std::vector<std::string>{
                  "Recording failed: The recording could not be written. Nothing was saved."});
  }
}

// A recording cut off between a write and the header's update (a kill in
// that moment) is kept with all it holds: its header then states the
// whole frames present; a part frame at its end is left past the data.
TEST(MixRecording, ARecordingCutOffBeforeItsHeaderCaughtUpKeepsAllItsFrames) {
  MixRec r;
  ASSERT_NO_FATAL_FAILURE(r.StartRecording(false));
  r.PumpOutput(8);
  r.glue.FlushRecording();
  std::string part = r.g.root.Read("rec/stem1.wav.part");
  r.RecordToTheEnd();
  ASSERT_GT(part.size(), 44u);
  const uint32_t stated = Le32(part, 40);
  ASSERT_EQ(stated, part.size() - 44);
  part += std::string(4 * 25 + 3, '\x22');  // 25 frames and a part of one
  r.g.root.Write("rec/stem2.wav.part", part);
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.glue.KeepLeftRecordings(), std::vector<std::string>{"stem2.wav"});
  testing::internal::GetCapturedStderr();
  const std::string kept = r.g.root.Read("rec/stem2.wav");
  ASSERT_EQ(kept.size(), part.size());
  EXPECT_EQ(Le32(kept, 40), stated + 4 * 25);
  EXPECT_EQ(Le32(kept, 4), 36 + stated + 4 * 25);
  EXPECT_EQ(kept.substr(44), part.substr(44));
}

// A storage folder that takes no more bytes (a full disk, here a file size
// limit): the recording is said at once (a box and a line) and stops,
// whether the first bytes or later ones cannot be written.
TEST(MixRecording, ARecordingThatCannotBeWrittenStopsAtOnce) {
  struct Case {
    const char* name;
    rlim_t limit;
    bool starts;
  };
  const Case cases[] = {{"nothing fits", 0, false}, {"a few blocks fit", 20000, true}};
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixRec r;
    struct rlimit full = was;
    full.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.glue.StartRecording(0) == ZV_OK, c.starts);
    for (int i = 0; i < 20 && r.core.recordingFlag == 1; ++i) {
      r.PumpOutput(2);
      r.glue.RecordingTick();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &was);
    EXPECT_EQ(r.core.recordingFlag, 0) << "stopped before its bar ended";
    // With no byte allowed, the captured stderr cannot be kept either.
    if (c.limit > 0) {
      EXPECT_NE(said.find("rec/stem1.wav cannot be written (File too large); nothing was kept"),
                std::string::npos)
          << said;
    }
    const std::vector<std::string> m = r.g.TakeMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("Recording"), std::string::npos) << m[0];
    EXPECT_EQ(r.g.Listing("rec"), std::vector<std::string>{".keep"});
  }
  ::sigaction(SIGXFSZ, &old, nullptr);
}

// The largest sample of one device block of the mix.
int32_t BlockPeak(RecordingRig* r) {
  auto* d = r->g.rig.ctx.GetAudioDevice();
  std::vector<int16_t> pcm(static_cast<size_t>(1024 * d->GetChannels()));
  EXPECT_EQ(d->PumpOutput(pcm.data(), 1024), 1024);
  int32_t peak = 0;
  for (int16_t v : pcm) peak = std::max(peak, std::abs(int32_t{v}));
  return peak;
}

TEST(MixRecording, TheMixIsShownPlayingAndEndsAsItWasBeforeTheRecording) {
  struct Case {
    const char* name;
    bool playingBefore;
    std::vector<int32_t> shown;  // what the screens are told, in order
    bool playingAfter;
  };
  const std::vector<Case> cases = {
      {"a playing mix plays on", true, {1, 1}, true},
      {"a stopped mix stops again", false, {1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixRec r;
    ASSERT_NO_FATAL_FAILURE(r.StartRecording(c.playingBefore));
    r.PumpOutput(4);
    const int32_t during = BlockPeak(&r);
    ASSERT_GT(during, 0);
    ASSERT_FALSE(r.screen.playChanges.empty()) << "the recording's mix is shown playing";
    EXPECT_EQ(r.screen.playChanges.back(), 1);
    r.RecordToTheEnd();
    EXPECT_EQ(r.screen.playChanges, c.shown);
    const bool running = r.core.Server() && r.core.Server()->Running();
    EXPECT_EQ(running, c.playingAfter);
    if (!c.playingAfter) continue;
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(BlockPeak(&r), during);
    }
  }
}

// One bar of a smooth tone over a slow slope: no stretch of it comes
// again, so a piece of a recording is found in the output by its values.
int16_t Tone(int32_t f) {
  return static_cast<int16_t>(
      std::lround(6000.0 * std::sin(2.0 * M_PI * f / 441.0) + 0.05 * (f - kBar / 2)));
}

// The left channel of interleaved stereo.
std::vector<int32_t> Left(const std::vector<int16_t>& stereo) {
  std::vector<int32_t> l;
  for (size_t i = 0; i < stereo.size(); i += 2) l.push_back(stereo[i]);
  return l;
}

// Where, from output frame `after` on, the recording's frames [from,
// from + n) are found in the output (within 2 of each value), or -1.
int64_t FindIn(const std::vector<int32_t>& out, const std::vector<int32_t>& file, size_t after,
               size_t from, size_t n) {
  for (size_t at = after; at + from + n <= out.size(); ++at) {
    size_t k = 0;
    while (k < n && std::abs(out[at + from + k] - file[from + k]) <= 2) ++k;
    if (k == n) return static_cast<int64_t>(at);
  }
  return -1;
}

// The frames in the longest run of digital silence in out[from, to).
int64_t LongestSilence(const std::vector<int32_t>& out, int64_t from, int64_t to) {
  int64_t longest = 0, run = 0;
  for (int64_t i = std::max<int64_t>(from, 0); i < to && i < static_cast<int64_t>(out.size()); ++i) {
    run = out[static_cast<size_t>(i)] == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// Heard as it plays (the WAV backend, paced like a sound card): a recording
// of a playing mix starts it again with no gap in what is heard, and the
// file holds what the output played, from its rise to where the sound
// ended and the fall it ended with. A mix the recording started is heard
// to the recording's end; a mix that plays on leaves the file ending with
// the fall a stop would have had.
TEST(MixRecording, TheFileHoldsWhatTheOutputPlayed) {
  struct Case {
    const char* name;
    bool playing;  // before the recording
    bool early;    // ended by a stop of the mix before its bar
  };
  const Case cases[] = {
      {"a playing mix starts again at once and plays on", true, false},
      {"a playing mix stopped during the recording", true, true},
      {"a stopped mix is heard to the recording's end", false, false},
      {"a stopped mix stopped during the recording", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRig r;
    r.g.root.Write("loops/a.wav", Bytes(TestWav(44100, 2, kBar, [](int32_t f, int32_t) {
      return Tone(f);
    })));
    ASSERT_EQ(r.core.SetCellFile(0, 0, "loops/a.wav"), ZV_OK);
    r.g.root.Write("rec/.keep", "");
    r.SetRecordFormat(kWav16, kStereo);
    r.glue.options.ringtone.folderPath = "rec";
    r.glue.options.ringtone.audioFileName = "stem";
    // A take ended early runs long enough for the stop to come first
    // however busy the machine.
    r.glue.options.ringtone.numberBars = c.early ? 8 : 1;
    const std::string heardPath = r.g.root / "out.wav";
    PfAudio_SetDriver(("wav:" + heardPath).c_str());
    auto heardFrames = [&] {
      struct stat st {};
      return ::stat(heardPath.c_str(), &st) == 0 ? (st.st_size - 44) / 4 : 0;
    };
    // The tick runs while the output plays on, until it has played `frames`
    // or the recording has ended.
    auto tickUntil = [&](const std::function<bool()>& done) {
      for (int i = 0; i < 60000 && !done(); ++i) {
        r.glue.RecordingTick();
        ::usleep(1000);
      }
      ASSERT_TRUE(done());
    };
    if (c.playing) {
      ASSERT_EQ(r.glue.Resume(), ZV_OK);
      tickUntil([&] { return heardFrames() >= 22050; });
    }
    const int64_t before = heardFrames();
    ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
    if (c.early) {
      tickUntil([&] { return heardFrames() >= before + 44100; });
      // As the mixer's Stop does: the output, then the recording.
      r.core.ServerCommand(TONMESH_CMD_STOP_ALL, 0);
      r.glue.StopRecordingIfActive();
    } else {
      tickUntil([&] { return r.core.recordingFlag == 0; });
      const int64_t ended = heardFrames();
      if (c.playing) tickUntil([&] { return heardFrames() >= ended + 22050; });
      r.core.ServerCommand(TONMESH_CMD_STOP_ALL, 0);
    }
    ASSERT_EQ(r.core.recordingFlag, 0);
    const std::vector<int32_t> out = Left(r.WavSamples("out.wav"));
    const std::vector<int32_t> file = Left(r.WavSamples("rec/stem1.wav"));
    ASSERT_GT(file.size(), 4410u);
    if (c.early) {
      EXPECT_LT(file.size(), static_cast<size_t>(8 * kBar)) << "cut by the stop";
    }
    // The mix's beginning played before it: the recording's is found after.
    const int64_t at = FindIn(out, file, static_cast<size_t>(before), 441, 441);
    if (at < 0) {
      ADD_FAILURE() << "the recording is not in what was heard";
      continue;
    }
    const size_t n = file.size();
    auto heardAs = [&](size_t k) { return out[static_cast<size_t>(at) + k]; };
    // Frames of the file in [from, to) unlike what was heard, scaled by
    // gain(k) / 220.
    auto unlike = [&](size_t from, size_t to, const std::function<int64_t(size_t)>& gain) {
      size_t differ = 0;
      for (size_t k = from; k < to; ++k)
        differ += std::abs(file[k] - static_cast<int32_t>(int64_t{heardAs(k)} * gain(k) / 220)) > 3;
      return differ;
    };
    auto whole = [](size_t) { return int64_t{220}; };
    EXPECT_EQ(unlike(0, 441, whole), 0u) << "the first 10 ms, the output's rise with them";
    if (c.playing) {
      EXPECT_LE(LongestSilence(out, at - 22050, at + 441), 441) << "a gap before the new start";
    }
    EXPECT_LE(std::abs(file[n - 1]), 2) << "the file's last sample";
    if (c.playing && !c.early) {
      // The mix plays on: the file falls over its last 5 ms on its own.
      ASSERT_GE(out.size(), static_cast<size_t>(at) + n + 441);
      EXPECT_EQ(unlike(n - 220, n, [n](size_t k) { return static_cast<int64_t>(n - 1 - k); }), 0u)
          << "the file's own fall";
      const int64_t end = at + static_cast<int64_t>(n);
      EXPECT_LT(LongestSilence(out, end, end + 441), 441) << "the mix plays on";
      continue;
    }
    // The output ended where the file ends: its last 10 ms, the fall with
    // them, as heard, and nothing heard after it.
    if (out.size() < static_cast<size_t>(at) + n) {
      ADD_FAILURE() << "the recording was not heard to its end: "
                    << static_cast<int64_t>(static_cast<size_t>(at) + n - out.size())
                    << " frames of it were not";
      continue;
    }
    EXPECT_EQ(unlike(n - 441, n, whole), 0u) << "the last 10 ms, the output's fall with them";
    const int64_t end = at + static_cast<int64_t>(n);
    EXPECT_EQ(LongestSilence(out, end, end + 4410),
              std::min<int64_t>(static_cast<int64_t>(out.size()) - end, 4410))
        << "heard after the recording's end";
  }
}

// Where a file of what was heard ends, from the output's place: a
// recording of 10000 frames played from output frame 1000 on, edges of 220
// frames.
TEST(MixRecording, TheFileEndsWhereTheOutputsSoundEnded) {
  struct Case {
    const char* name;
    int64_t open, played, fallFrom, silentFrom;
    int32_t fallLevel, edge;
    bool ranToItsLength;
    TonmeshRecordingCut cut;  // frames, fall frames, fall level
    int64_t writable;         // what a drain may write now
  };
  const Case cases[] = {
      {"plays on after an early end", 1, 5000, -1, -1, 0, 220, false, {10000, 220, 220, 220}, 4000},
      {"ran to its length", 1, 5000, -1, -1, 0, 220, true, {10000, 0, 0, 220}, 4000},
      {"fell silent", 1, 6000, 5000, 5220, 220, 220, false, {4220, 220, 220, 220}, 4000},
      {"fell during the output's rise", 1, 1500, 1100, 1200, 100, 220, false, {200, 100, 100, 220}, 100},
      {"after its length was heard", 1, 12000, 11500, 11720, 220, 220, true, {10000, 0, 0, 220}, 10000},
      {"a render", 1, 5000, -1, 3000, 0, 0, false, {10000, 0, 0, 0}, 10000},
      {"another open of the output", 2, 0, -1, -1, 0, 220, false, {10000, 0, 0, 220}, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvAudioOutputPlace place;
    place.open = c.open;
    place.played = c.played;
    place.fallFrom = c.fallFrom;
    place.fallLevel = c.fallLevel;
    place.silentFrom = c.silentFrom;
    const TonmeshRecordingCut cut =
        TonmeshRecording_HeardCut(place, 1000, 1, 10000, c.edge, c.ranToItsLength);
    EXPECT_EQ(cut.frames, c.cut.frames);
    EXPECT_EQ(cut.fallFrames, c.cut.fallFrames);
    EXPECT_EQ(cut.fallLevel, c.cut.fallLevel);
    EXPECT_EQ(TonmeshRecording_HeardFrames(place, 1000, 1, 10000, c.edge, 44100), c.writable);
    // The fall's steps: its first frame one step down, its last at 0.
    if (cut.fallFrames == 0) continue;
    std::vector<int32_t> tail(static_cast<size_t>(2 * cut.fallFrames), 1 << 24);
    TonmeshRecording_ApplyFall(cut, cut.frames - cut.fallFrames, tail.data(), cut.fallFrames, 2);
    EXPECT_EQ(tail[0], static_cast<int32_t>((int64_t{1} << 24) * (cut.fallLevel - 1) / cut.edge));
    EXPECT_EQ(tail.back(), 0);
  }
}

TEST(MixRecording, APlainNameReplacesTheOldFileOnlyWhenTheNewOneIsWhole) {
  MixRec r;
  r.glue.options.ringtone.autoNumber = 0;
  r.g.root.Write("rec/stem.wav", "old");
  ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
  EXPECT_EQ(r.glue.rec.path, "rec/stem.wav");
  r.PumpOutput(8);
  r.glue.RecordingTick();
  EXPECT_EQ(r.g.root.Read("rec/stem.wav"), "old") << "kept while the new one is written";
  r.RecordToTheEnd();
  EXPECT_EQ(r.g.root.Read("rec/stem.wav").size(), 44u + 4u * kBar);
}

// A pipe named as the recording gets its bytes; the saved message counts
// what the pipe took (a pipe's own size says nothing), and the pipe stays
// whatever the outcome.
TEST(MixRecording, APipeNamedAsTheRecordingIsSavedWithTheBytesItTook) {
  struct Case {
    const char* name;
    bool read;
    bool refuseSaving;
    size_t piped;
    std::vector<std::string> messages;
    std::vector<std::string> packMessages;
  };
  const Case cases[] = {
      {"read", true, false, 44u + 4u * kBar,
       {"Saved (352844 bytes): stem.wav was saved in rec."}, {}},
      {"nobody reads it", false, false, 0,
       {"Recording failed: The recording could not be written. Nothing was saved."}, {}},
      {"a pack that forbids saving", true, true, 0, {}, {"saving refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixRec r;
    RefusingPacks packs;
    packs.refuseSaving = c.refuseSaving;
    r.glue.packs = &packs;
    r.glue.options.ringtone.autoNumber = 0;
    const std::string pipe = r.g.root / "rec/stem.wav";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::unique_ptr<FifoReader> reader(c.read ? new FifoReader(pipe) : nullptr);
    ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
    r.RecordToTheEnd();
    EXPECT_EQ(reader ? reader->Finish().size() : 0u, c.piped);
    EXPECT_TRUE(IsFifo(pipe));
    EXPECT_EQ(r.g.Listing("rec"), (std::vector<std::string>{".keep", "stem.wav"}));
    EXPECT_EQ(r.g.TakeMessages(), c.messages);
    EXPECT_EQ(packs.shown, c.packMessages);
    EXPECT_EQ(r.glue.rec.kept, c.messages.empty() ? 0 : c.read ? 1 : 0);
  }
}

uint32_t Be32(const std::string& s, size_t at) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.data() + at);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

TEST(MixRecording, ARunningPartFileHasItsSizesAfterEveryDrain) {
  struct Case {
    const char* format;
    const char* part;
    size_t header;
  };
  const Case cases[] = {
      {kWav16, "rec/stem1.wav.part", 44},
      {"AU 16-bit,au,16,;", "rec/stem1.au.part", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    MixRec r;
    r.SetRecordFormat(c.format, kStereo);
    r.glue.options.ringtone.numberBars = 4;
    ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      r.PumpOutput(3);
      r.glue.RecordingTick();
      const std::string part = r.g.root.Read(c.part);
      ASSERT_GE(part.size(), c.header);
      const uint32_t data = static_cast<uint32_t>(part.size() - c.header);
      EXPECT_GT(data, 0u);
      if (c.header == 44) {
        EXPECT_EQ(Le32(part, 4), 36 + data);
        EXPECT_EQ(Le32(part, 40), data);
      } else {
        EXPECT_EQ(Be32(part, 8), data);
      }
    }
    r.RecordToTheEnd();
  }
}

TEST(MixRecording, WithoutTheMailOfferTheSavedMessageShows) {
  MixRec r;
  r.g.root.Write("rec/x.wav", "12345");
  r.glue.options.ringtone.folderPath = "rec";
  EXPECT_EQ(r.glue.AfterRecording("rec/x.wav"), ZV_ERR_UNKNOWN);
  EXPECT_EQ(r.g.TakeMessages(),
            std::vector<std::string>{"Saved (5 bytes): x.wav was saved in rec."});
  // The mail offer on, but the desktop host has no mail program.
  StandInPrograms none;
  r.glue.fixed.mailSendOn = 1;
  ASSERT_EQ(r.glue.CreateHostinfo(), ZV_OK);
  EXPECT_EQ(r.glue.AfterRecording("rec/x.wav"), ZV_OK);
  EXPECT_EQ(r.g.TakeMessages(),
            std::vector<std::string>{"Saved (5 bytes): x.wav was saved in rec."});
}

TEST(MixRecording, AChosenRecordingPlaysThroughItsOwnStream) {
  MixRec r;
  r.g.root.Write("rec/x.wav", Bytes(ConstantWav(44100, 6000)));
  ASSERT_EQ(r.glue.StartEngineStream("rec/x.wav"), ZV_OK);
  auto* d = r.g.rig.ctx.GetAudioDevice();
  std::vector<int16_t> pcm(2 * 1024);
  int64_t loud = 0;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(d->PumpOutput(pcm.data(), 1024), 1024);
    for (int16_t v : pcm) loud += v != 0;
  }
  EXPECT_GT(loud, 1000);
  EXPECT_EQ(r.glue.StopEngineStream(), 1);
  EXPECT_EQ(r.glue.StopEngineStream(), 0);
  EXPECT_NE(r.glue.StartEngineStream("rec/missing.wav"), ZV_OK);
  ASSERT_EQ(r.glue.StartEngineStream("rec/x.wav"), ZV_OK);
  r.glue.rec.listMode = 1;
  EXPECT_EQ(r.glue.FinishEngineStream(0, 0), 1);
  EXPECT_EQ(r.glue.rec.listMode, 0);
}

TEST(MixRecording, ATakePlaysThroughTheTakePlayersEffect) {
  MixRec r;
  r.g.root.Write("rec/x.wav", Bytes(ConstantWav(44100, 6000)));
  auto* d = r.g.rig.ctx.GetAudioDevice();
  std::vector<int16_t> pcm(2 * 1024);
  // The summed level of `blocks` device blocks.
  auto level = [&](int blocks) {
    int64_t sum = 0;
    for (int i = 0; i < blocks; ++i) {
      EXPECT_EQ(d->PumpOutput(pcm.data(), 1024), 1024);
      for (int16_t v : pcm) sum += std::abs(v);
    }
    return static_cast<double>(sum);
  };
  ASSERT_EQ(r.glue.StartEngineStream("rec/x.wav"), ZV_OK);
  level(2);
  const double plain = level(4);
  ASSERT_GT(plain, 0);
  auto install = [&](const char* text) {
    ZvPtrResult<QelFxP> chain = QelFxP_CreateFromText(text, -1, nullptr);
    ASSERT_TRUE(chain.ok());
    r.glue.takeEffect.Install(chain.ptr);
    chain.ptr->Release();
  };
  install("amplifier 1024=.5");
  ASSERT_EQ(r.glue.StartEngineStream("rec/x.wav", &r.glue.takeEffect), ZV_OK);
  level(2);
  EXPECT_NEAR(level(4) / plain, 0.5, 0.01);
  // A chain swapped in while the take plays is heard once the blocks the
  // output had rendered ahead (about a quarter second) are out, and the
  // render allocates nothing.
  install("amplifier 1024=.25");
  const int64_t before = ZvTestThreadAllocationCount();
  level(16);
  const double quarter = level(4);
  EXPECT_EQ(ZvTestThreadAllocationCount(), before);
  EXPECT_NEAR(quarter / plain, 0.25, 0.01);
  // A recording played without the slot is not touched by it.
  ASSERT_EQ(r.glue.StartEngineStream("rec/x.wav"), ZV_OK);
  level(2);
  EXPECT_NEAR(level(4) / plain, 1.0, 0.01);
  EXPECT_EQ(r.glue.StopEngineStream(), 1);
}

TEST(MixRecording, FailuresLeaveNoFileAndSaySo) {
  struct Case {
    const char* name;
    const char* format;
    bool refuseSaving;
    bool starve;
    std::vector<std::string> messages;
    std::vector<std::string> packMessages;
  };
  const Case cases[] = {
      {"an encoder that cannot be made",
       "WAV odd,wav,16,mp3;",
       false,
       false,
       {"Recording failed: The recording could not be written. Nothing was saved."},
       {}},
      {"a pack that forbids saving: only its message", kWav16, true, false, {}, {"saving refused"}},
      {"buffers dropped for want of nodes",
       kWav16,
       false,
       true,
       {"Recording failed: The disk could not keep up and the recording lost sound. Nothing was "
        "saved."},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixRec r;
    RefusingPacks packs;
    packs.refuseSaving = c.refuseSaving;
    r.glue.packs = &packs;
    r.SetRecordFormat(c.format, kStereo);
    // More buffers than the pool holds, for the starving case.
    if (c.starve) r.glue.options.ringtone.numberBars = 4;
    const ZvResult started = r.glue.StartRecording(0);
    if (std::string(c.format) == kWav16) {
      ASSERT_EQ(started, ZV_OK);
      // Without a drain for long enough the pool runs dry.
      if (c.starve) r.PumpOutput(300);
      r.RecordToTheEnd();
    } else {
      EXPECT_NE(started, ZV_OK);
      EXPECT_EQ(r.core.recordingFlag, 0);
    }
    EXPECT_EQ(r.g.Listing("rec"), std::vector<std::string>{".keep"});
    EXPECT_EQ(r.g.TakeMessages(), c.messages);
    EXPECT_EQ(packs.shown, c.packMessages);
    EXPECT_EQ(r.glue.rec.kept, 0);
  }
}

TEST(MixRecording, TheRemainingBytesCounterIsSigned64Bits) {
  struct Case {
    int64_t remaining;
    bool stops;
  };
  const Case cases[] = {
      {int64_t{1} << 32, false},        // high word 1, low word 0
      {(int64_t{1} << 32) + 5, false},  // both words set
      {5, false},                       // high word 0, low word 5
      {0, true},
      {-1, true},
      {INT64_MIN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remaining);
    MixRec r;
    ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
    r.core.StopPlayback(0);  // the render counts no more
    {
      ZvMutexLock lock(r.core.appLock);
      r.core.recordRemainingBytes = c.remaining;
    }
    r.glue.StopRecordingWhenDone();
    EXPECT_EQ(r.core.recordingFlag, c.stops ? 0 : 1);
    r.glue.StopRecordingIfActive();
  }
}

TEST(MixRecording, MidiModeWarnsAndWritesNoFile) {
  MixRec r;
  // An audio stream cell is left out of a MIDI recording.
  r.g.root.Write("loops/s.wav", Bytes(ConstantWav(kBar, 2000)));
  r.core.decodeAudio = 0;
  ASSERT_EQ(r.core.SetCellFile(0, 1, "loops/s.wav"), ZV_OK);
  ASSERT_TRUE(r.core.GetCell(0, 1)->content.second);
  ASSERT_EQ(r.glue.StartRecording(1), ZV_OK);
  EXPECT_EQ(r.core.recordingFlag, 1);
  EXPECT_EQ(r.core.recordingMode, 1);
  EXPECT_EQ(r.g.TakeMessages(),
            std::vector<std::string>{"MIDI recording: Only MIDI and generative content is recorded "
                                     "as MIDI. Audio loops, audio streams and effect chains are "
                                     "left out."});
  r.PumpOutput(10);
  r.glue.StopRecording();
  EXPECT_EQ(r.core.recordingFlag, 0);
  EXPECT_EQ(r.g.Listing("rec"), std::vector<std::string>{".keep"});
  EXPECT_TRUE(r.g.TakeMessages().empty()) << "no saved message";
}

TEST(MixRecording, NoFolderStartsNothingAndTheFallbackIsMadeForTheSelector) {
  MixRec r;
  r.glue.options.ringtone.folderPath.clear();
  ASSERT_EQ(r.glue.Resume(), ZV_OK);
  ASSERT_TRUE(r.core.Server() && r.core.Server()->Running());
  EXPECT_EQ(r.glue.StartRecording(0), ZV_OK);
  EXPECT_EQ(r.core.recordingFlag, 0);
  EXPECT_TRUE(r.core.Server()->Running()) << "the turned-down folder question leaves the mix playing";
  ASSERT_EQ(r.dialogs.folderStarts, std::vector<std::string>{"corvastrelle/tonmesh/recordings"});
  EXPECT_EQ(r.dialogs.folderCaptions,
            std::vector<std::string>{"Choose the folder for your recordings"})
      << "the selector says what it chooses";
  EXPECT_TRUE(r.g.root.Exists("corvastrelle/tonmesh/recordings"));
  // The user picks a folder: it is stored and the recording goes there.
  // The options keep it at once, so a program killed now does not ask again.
  r.dialogs.folderAnswer = "corvastrelle/tonmesh/recordings";
  ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
  EXPECT_EQ(r.glue.options.ringtone.folderPath, "corvastrelle/tonmesh/recordings");
  EXPECT_EQ(r.glue.rec.folderChosen, 1);
  EXPECT_NE(r.g.root.Read(TONMESH_OPTIONS_PATH)
                .find("folderpath=\"corvastrelle/tonmesh/recordings\""),
            std::string::npos)
      << r.g.root.Read(TONMESH_OPTIONS_PATH);
  r.RecordToTheEnd();
  EXPECT_TRUE(r.g.root.Exists("corvastrelle/tonmesh/recordings/stem1.wav"));
}

// A chosen recordings folder that is not there (its card not inserted) is
// not forgotten: it stays chosen, in the options too, while this run
// records into the program's own folder without asking, said once in a
// line; once the folder is there again, recordings go to it.
TEST(MixRecording, AChosenFolderThatIsNotThereStaysChosen) {
  MixRec r;
  r.glue.options.ringtone.folderPath = "card/recordings";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(r.glue.KeepLeftRecordings().empty());  // as the start looks
  EXPECT_EQ(r.glue.RecordingFiles(), std::vector<std::string>{});
  ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
  r.RecordToTheEnd();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.dialogs.folderCaptions.empty()) << "nothing asked";
  EXPECT_EQ(r.glue.options.ringtone.folderPath, "card/recordings");
  EXPECT_EQ(r.glue.rec.path, "corvastrelle/tonmesh/recordings/stem1.wav");
  EXPECT_EQ(r.g.root.Read("corvastrelle/tonmesh/recordings/stem1.wav").size(), 44u + 4u * kBar);
  EXPECT_EQ(r.g.TakeMessages(),
            std::vector<std::string>{"Saved (352844 bytes): stem1.wav was saved in recordings."});
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("the recordings folder " + (r.g.root / "card/recordings") +
                      " is not there; recordings go to " +
                      (r.g.root / "corvastrelle/tonmesh/recordings") +
                      " until it is, and it stays the chosen one."),
            std::string::npos)
      << said;
  ASSERT_EQ(r.glue.WriteOptions(), ZV_OK);
  EXPECT_NE(r.g.root.Read(TONMESH_OPTIONS_PATH).find("folderpath=\"card/recordings\""),
            std::string::npos)
      << r.g.root.Read(TONMESH_OPTIONS_PATH);
  // The card is back.
  r.g.root.Write("card/recordings/.keep", "");
  ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
  r.RecordToTheEnd();
  EXPECT_EQ(r.glue.rec.path, "card/recordings/stem1.wav");
  EXPECT_TRUE(r.g.root.Exists("card/recordings/stem1.wav"));
}

TEST(MixRecording, AttachmentNamesHaveADigitThenLettersOrDigits) {
  for (uint32_t seed = 0; seed < 1000; ++seed) {
    const std::string n = TonmeshRecording_AttachmentName("tm000000", seed * 7919u, "au");
    ASSERT_EQ(n.size(), 11u);
    ASSERT_EQ(n.substr(0, 2), "tm");
    ASSERT_TRUE(n[2] >= '0' && n[2] <= '9') << n;
    for (size_t i = 3; i < 8; ++i)
      ASSERT_TRUE((n[i] >= 'a' && n[i] <= 'z') || (n[i] >= '0' && n[i] <= '9')) << n;
    ASSERT_EQ(n.substr(8), ".au");
  }
  // The generator's first steps from seed 0; a short template is padded.
  EXPECT_EQ(TonmeshRecording_AttachmentName("tm000000", 0, ""),
            TonmeshRecording_AttachmentName("tm", 0, nullptr));
  EXPECT_EQ(TonmeshRecording_AttachmentName("ab", 0, nullptr).substr(8), ".wav");
  EXPECT_EQ(TonmeshRecording_AttachmentName("longer template", 1, "wav").substr(8), "emplate.wav");
}

TEST(MixRecording, MailHandlersArePrefixFiltered) {
  const std::vector<std::string> all = {"Outlook", "ActiveSync", "SMS", "sms2", "Gmail"};
  struct Case {
    const char* block;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"", all},
      {"sms", {"Outlook", "ActiveSync", "Gmail"}},
      {"SMS;active", {"Outlook", "Gmail"}},
      {";;out;", {"ActiveSync", "SMS", "sms2", "Gmail"}},
      {"Outlook2", all},
      {"o;a;s;g", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(TonmeshRecording_FilterHandlers(all, c.block), c.kept);
  }
}

TEST(MixRecording, CatalogueTextsAreFilledWithoutPrintf) {
  EXPECT_EQ(TonmeshText_Format("%s was %d%% %x done%s", {"it", "50"}), "it was 50% %x done");
  EXPECT_EQ(TonmeshText_Format("%s%s%s", {"a"}), "a");
  EXPECT_EQ(TonmeshText_Format("%n%p%", {}), "%n%p%");
}

// The mail offer with a host that has mail programs.
struct MailRec : MixRec {
  MailRec() {
    ZvRef<FakeMailHost> h = ZvRef<FakeMailHost>::Adopt(new FakeMailHost);
    QelAppLibHostinfoParams params;
    params.owner = &g.rig.ctx;
    EXPECT_EQ(h->Init(&params), 1);
    host = h.get();
    glue.hostinfo = ZvRef<QelAppLibHostinfo>::Adopt(h.release());
    glue.fixed.mailSendOn = 1;
    glue.fixed.mailSubject = "Subject";
    glue.fixed.mailBody = "Body";
    nowMs = 0;
  }
  FakeMailHost* host;
};

TEST(MixRecording, MailBodiesNameThePacksOfTheGrid) {
  struct Case {
    const char* name;
    std::vector<std::string> cells;
    bool tempoAndKey;
    std::string body;
  };
  const Case cases[] = {
      {"no pack", {}, false, "Body\r\n"},
      {"one pack twice",
       {"corvastrelle/tonmesh/paks/demo/a.wav", "/Corvastrelle/Tonmesh/Paks/DEMO/b.wav"},
       false,
       "Body\r\nSounds from the pack demo."},
      {"several packs with tempo and key",
       {"corvastrelle/tonmesh/paks/demo/a.wav", "loops/x.wav",
        "corvastrelle/tonmesh/paks/beats/b.wav"},
       true,
       "Body\r\nTempo 120 bpm, 4/4\r\nKey D# minor\r\nSounds from the packs demo, beats."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailRec r;
    r.core.ClearCell(0, 0);
    for (size_t i = 0; i < c.cells.size(); ++i) {
      ZvMutexLock lock(r.core.appLock);
      r.core.GetCell(static_cast<int32_t>(i), 1)->content.text = c.cells[i];
    }
    r.glue.showPackTempo = r.glue.showPackKey = c.tempoAndKey;
    r.glue.rootKey = "D#";
    r.glue.scaleName = "minor";
    EXPECT_EQ(r.glue.MailBody(), c.body);
  }
}

TEST(MixRecording, TheMailOfferHandsTheRecordingToTheChosenProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> handlers;
    const char* block;
    int32_t chosen;
    std::string handler;  // empty: none mailed
    std::vector<std::string> messages;
  };
  // The question does not count the programs in words a person would not
  // say ("1 programs").
  auto asking = [](int) {
    return std::string("Send the recording by mail?: Send stem1.wav from rec by mail?");
  };
  const Case cases[] = {
      {"no program: saved", {}, "", -1, "", {"Saved (352844 bytes): stem1.wav was saved in rec."}},
      {"one program: mailed at once",
       {"Mail"},
       "",
       -1,
       "Mail",
       {asking(1), "Mail sent: The recording was handed to the mail program."}},
      {"all blocked: saved",
       {"SMS", "MMS"},
       "sms;mms",
       -1,
       "",
       {asking(2), "Saved (352844 bytes): stem1.wav was saved in rec."}},
      {"one left after the filter",
       {"SMS", "Mail"},
       "sms",
       -1,
       "Mail",
       {asking(2), "Mail sent: The recording was handed to the mail program."}},
      {"several: the user chooses",
       {"A", "SMS", "B"},
       "sms",
       1,
       "B",
       {asking(3), "Mail sent: The recording was handed to the mail program."}},
      {"several: cancelled", {"A", "B"}, "", -1, "", {asking(2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailRec r;
    r.host->handlers = c.handlers;
    r.glue.fixed.mailBlock = c.block;
    r.dialogs.itemAnswer = c.chosen;
    r.glue.options.rtsendSelection = 7;  // out of range: back to 0
    ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
    r.RecordToTheEnd();
    EXPECT_EQ(r.g.TakeMessages(), c.messages);
    ASSERT_EQ(r.host->asked.size(), 1u);
    EXPECT_EQ(r.host->asked[0], "anyfile.wav|Subject|Body");
    if (c.handler.empty()) {
      EXPECT_TRUE(r.host->mails.empty());
      continue;
    }
    ASSERT_EQ(r.host->mails.size(), 1u);
    const FakeMailHost::Mail& m = r.host->mails[0];
    EXPECT_EQ(m.handler, c.handler);
    EXPECT_EQ(m.subject, "Subject");
    EXPECT_EQ(m.body, "Body\r\n");
    // The clock reads 0: the generator's name for seed 0.
    EXPECT_EQ(m.attachment, TonmeshRecording_AttachmentName("tm000000", 0, "wav"));
    EXPECT_EQ(Bytes(m.data), r.g.root.Read("rec/stem1.wav"));
    if (c.chosen >= 0) {
      ASSERT_EQ(r.dialogs.itemLists.size(), 1u);
      EXPECT_EQ(r.dialogs.itemLists[0], (std::vector<std::string>{"A", "B"}));
      EXPECT_EQ(r.dialogs.itemTitles[0], "Send with");
      EXPECT_EQ(r.dialogs.itemSelected[0], 0);
      EXPECT_EQ(r.glue.options.rtsendSelection, 1);
    }
  }
}

// The desktop host: the recording goes to the desktop's mail program by the
// path of its file, with the mail's subject and body.
TEST(MixRecording, ARecordingOfferedForMailAttachesItsFile) {
  StandInPrograms tools;
  struct Case {
    const char* name;
    int code;
    std::string result;
  } cases[] = {{"taken", 0, "Mail sent: The recording was handed to the mail program."},
               {"failed", 1, "Mail failed: The mail program could not take the recording."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools.Add("xdg-email", c.code);
    MixRec r;
    ASSERT_EQ(r.glue.CreateHostinfo(), ZV_OK);
    r.glue.fixed.mailSendOn = 1;
    r.glue.fixed.mailSubject = "Subject";
    r.glue.fixed.mailBody = "Body";
    ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
    r.RecordToTheEnd();
    EXPECT_EQ(r.g.TakeMessages(),
              (std::vector<std::string>{
                  "Send the recording by mail?: Send stem1.wav from rec by mail?", c.result}));
    EXPECT_EQ(tools.Calls("xdg-email").back(),
              (std::vector<std::string>{"--subject", "Subject", "--body", "Body\r\n", "--attach",
                                        r.g.root / "rec/stem1.wav"}));
  }
  EXPECT_EQ(tools.Calls("xdg-email").size(), 2u);
}

TEST(MixRecording, TheRecordListShowsTheSettingsOfTheMode) {
  MixRec r;
  r.glue.fixed.recordRates = kStereo;
  auto& o = r.glue.options.ringtone;
  // The first row names the file the next recording makes, its number
  // included.
  EXPECT_EQ(r.glue.BuildRecordListItems(),
            (std::vector<std::string>{"Record the mix into stem1.wav", "Play a recording..."}));
  r.g.root.Write("rec/stem1.wav", "x");
  r.g.root.Write("rec/stem2.wav.part", "x");
  o.showAdv = 1;
  EXPECT_EQ(r.glue.BuildRecordListItems(),
            (std::vector<std::string>{"Record the mix into stem3.wav", "Play a recording...",
                                      "More settings..."}));
  r.glue.rec.listExpanded = 1;
  o.numberBars = 8;
  EXPECT_EQ(r.glue.BuildRecordListItems(),
            (std::vector<std::string>{
                "Record the mix into stem3.wav", "Play a recording...", "Fewer settings",
                "Rename a recording...", "Delete a recording...", "Recordings folder...",
                "Bars to record: 8", "Numbered names: on", "Record: audio",
                "Rate: 44100 Hz, 2 channels", "Format: WAV 16-bit", "Name of the recordings..."}));
  o.recordToMidi = 1;
  o.autoNumber = 0;
  o.midiFileName = "tune";
  EXPECT_EQ(
      r.glue.BuildRecordListItems(),
      (std::vector<std::string>{"Record the mix as MIDI into tune.mid", "Play a recording...",
                                "Fewer settings",
                                "Rename a recording...", "Delete a recording...",
                                "Recordings folder...", "Bars to record: 8", "Numbered names: off",
                                "Record: MIDI", "Name of the recordings..."}));
  // The other list modes list the recordings.
  r.glue.listedExtensions = {"wav"};
  r.g.root.Write("rec/a.wav", "x");
  r.g.root.Write("rec/b.txt", "x");
  r.glue.rec.listMode = 1;
  std::vector<std::string> files = r.glue.BuildRecordListItems();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.wav", "stem1.wav"}));
}

}  // namespace
