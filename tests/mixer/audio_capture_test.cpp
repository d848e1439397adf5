/*
 * Drives an AudioCapture through whole takes with GoogleTest: a ramp is fed as device input, the
 * take is closed, and the WAV on disk is compared sample by sample with the ramp it should hold.
 * Most tests build a CaptureRig, set chain, limit, skip or hold, then open, feed and close.
 * Closing comes before reading the file back. The remaining tests cover rate selection, opens that
 * fail, and input that is refused or was never probed. The fake format list lives in globals, so
 * each use has to fill them before the capture is built.
 */
#include "mixer/audio_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fx/fx_factory.h"
#include "platform/pf_audio.h"
#include "tests/mixer/recording_rig_helper.h"

namespace {

// A device format list of 8-word entries.
std::vector<int32_t> gFormats;
// Kept apart from the vector's size so that a test can report entries and still hand back no
// block: an empty vector with a count of 2 yields null and 2.
int32_t gFormatCount = 0;
int32_t* FakeFormats(AimSession*, int32_t* count) {
  *count = gFormatCount;
  if (gFormats.empty()) return nullptr;
  // A fresh new[] copy for each call, so the receiver never holds a pointer into gFormats, which
  // the next case overwrites.
  auto* block = new int32_t[gFormats.size()];
  std::copy(gFormats.begin(), gFormats.end(), block);
  return block;
}

// Each pair becomes one entry with the rate in word 2 and the channels in word 3. The last two
// words scale with the channels: {22050, 2} gives 1, 32, 22050, 2, 0, 1024, 8, 8192.
std::vector<int32_t> Entries(const std::vector<std::pair<int32_t, int32_t>>& rateChannels) {
  std::vector<int32_t> e;
  for (auto [rate, ch] : rateChannels)
    e.insert(e.end(), {1, 32, rate, ch, 0, 1024, 4 * ch, 4096 * ch});
  return e;
}

TonmeshRecordFormat Format(int32_t rate, int32_t channels, const char* encoding = "") {
  TonmeshRecordFormat f;
  f.displayName = "WAV";
  f.extension = "wav";
  f.bits = 16;
  f.encoding = encoding;
  f.rate = rate;
  f.channels = channels;
  return f;
}

// A capture on the rig's context (the Offline device), taking into a file
// below the root.
struct CaptureRig : RecordingRig {
  // The base is built first, so its context exists when the capture takes the address. As a member
  // of the derived struct, the capture is also destroyed before that context. The callback's user
  // pointer is this object, so a rig must stay where it was constructed.
  explicit CaptureRig(int32_t rate = 44100, int32_t channels = 2) : RecordingRig(rate, channels) {
    AudioCaptureCreate c;
    c.context = &g.rig.ctx;
    c.user = this;
    c.noInput = [](void* user, QelContext*, int32_t zero) {
      EXPECT_EQ(zero, 0);
      ++static_cast<CaptureRig*>(user)->noInputCalls;
    };
    capture.reset(new AudioCapture(c));
  }
  std::string Path(const char* name) const { return g.root / name; }
  // The samples of the take's channel 0.
  std::vector<int16_t> Left(const char* name, int32_t channels) const {
    std::vector<int16_t> all = WavSamples(name), left;
    for (size_t i = 0; i < all.size(); i += static_cast<size_t>(channels)) left.push_back(all[i]);
    return left;
  }
  std::unique_ptr<AudioCapture> capture;
  int noInputCalls = 0;
};

TEST(AudioCapture, TheDeviceRateIsTheHighestOfItsFormats) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> formats;
    int32_t count;
    bool session;
    int32_t rate, channels;
  };
  // The highest rate stands in the middle of the first list, so picking the first or last entry
  // would fail. With equal rates the earlier entry wins, which needs a strict comparison: 16000
  // with 1 channel stays ahead of 16000 with 2. The last two rows both return null and differ only
  // in the count, which alone decides whether there is a session.
  const Case cases[] = {
      {"8000, 22050, 11025", {{8000, 1}, {22050, 2}, {11025, 1}}, 3, true, 22050, 2},
      {"the first of equal rates", {{16000, 1}, {16000, 2}}, 2, true, 16000, 1},
      {"an error with entries keeps the defaults", {}, 2, true, 8000, 1},
      {"an error without entries: no session", {}, 0, false, 8000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRig r;
    gFormats = Entries(c.formats);
    gFormatCount = c.count;
    AudioCaptureCreate create;
    create.context = &r.g.rig.ctx;
    create.deviceFormats = FakeFormats;
    AudioCapture capture(create);
    EXPECT_EQ(capture.InputHandle() != nullptr, c.session);
    EXPECT_EQ(capture.GetRate(), c.rate);
    EXPECT_EQ(capture.GetChannels(), c.channels);
  }
  // The input manager reports the device as opened.
  RecordingRig r(22050, 1);
  // No deviceFormats is set here, so the rate and channels have to come from the rig's context,
  // opened as 22050 mono. Both differ from the 8000 and 44100 seen elsewhere.
  AudioCaptureCreate create;
  create.context = &r.g.rig.ctx;
  AudioCapture capture(create);
  EXPECT_EQ(capture.GetRate(), 22050);
  EXPECT_EQ(capture.GetChannels(), 1);
}

TEST(AudioCapture, WithoutInputEffectsTheRampReachesTheFileUnchanged) {
  CaptureRig r;
  // Probing comes before Open because a capture that knows of no input calls noInput on opening,
  // and this test ends by expecting no such call.
  ASSERT_EQ(r.capture->ProbeInput(), 1u);
  r.capture->SetInputFxEnabled(0);
  ASSERT_EQ(r.capture->Open(r.Path("t.wav").c_str(), Format(44100, 2)), ZV_OK);
  EXPECT_EQ(r.capture->IsOpen(), 1);
  EXPECT_EQ(r.capture->RecorderBusy(), 1);
  EXPECT_EQ(r.capture->LevelFlag(), 0) << "no length limit";
  EXPECT_NE(r.capture->GetStartTime(), 0u);
  r.FeedRamp(10 * 1024);
  ZvAudioFormat seen{};
  ASSERT_TRUE(r.capture->KnownFormat(&seen));
  EXPECT_EQ(seen.sampleRate, 44100);
  EXPECT_EQ(seen.channels, 2);
  EXPECT_EQ(r.capture->Close(), 1);
  // A second Close finds no take and returns 0, so closing twice is harmless to callers.
  EXPECT_EQ(r.capture->Close(), 0);
  EXPECT_EQ(r.capture->GetStartTime(), 0u);
  const std::vector<int16_t> s = r.WavSamples("t.wav");
  ASSERT_EQ(s.size(), 2u * 10 * 1024);
  // Samples are interleaved, so frame f sits at 2f and 2f + 1, and both channels must carry the
  // same ramp value.
  for (size_t f = 0; f < s.size() / 2; ++f) {
    ASSERT_EQ(s[2 * f], RampValue(static_cast<int64_t>(f))) << f;
    ASSERT_EQ(s[2 * f + 1], RampValue(static_cast<int64_t>(f))) << f;
  }
  EXPECT_EQ(r.noInputCalls, 0);
}

TEST(AudioCapture, TheInputChainProcessesWhatIsWritten) {
  struct Case {
    const char* name;
    const char* text;  // null: the default compressor
    int32_t failed;
    double gain;  // < 0: only "not the ramp"
  };
  const Case cases[] = {
      {"the default compressor changes the ramp", nullptr, 0, -1},
      {"an option's chain with apostrophes", "<fxm> <unit t='amplifier' p='1024=.5'/></fxm>", 0,
       0.5},
      {"a chain that builds nothing: written unprocessed", "nosuchunit", 1, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRig r(44100, 1);
    // A null text leaves the capture's own default chain in place, which is what the first case
    // measures.
    if (c.text) r.capture->SetInputChainText(c.text, static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_EQ(r.capture->GetInputChainText().find('\''), std::string::npos);
    ASSERT_EQ(r.capture->Open(r.Path("t.wav").c_str(), Format(44100, 1)), ZV_OK);
    // A chain that cannot be built does not fail the take: Open still returns ZV_OK, ChainFailed
    // is 1, the slot holds no chain, and the ramp is written at gain 1.0.
    EXPECT_EQ(r.capture->ChainFailed(), c.failed);
    EXPECT_EQ(r.capture->GetChainUnitSlot()->Chain() != nullptr, c.failed == 0);
    r.FeedRamp(8 * 1024);
    r.capture->Close();
    const std::vector<int16_t> s = r.WavSamples("t.wav");
    ASSERT_EQ(s.size(), 8u * 1024);
    int differing = 0;
    for (size_t f = 0; f < s.size(); ++f) {
      const int32_t ramp = RampValue(static_cast<int64_t>(f));
      if (s[f] != ramp) ++differing;
      if (c.gain >= 0) {
        // The tolerance of one step allows for rounding: at gain 0.5 a ramp value of 1001 may be
        // written as 500 or 501.
        ASSERT_NEAR(s[f], ramp * c.gain, 1.0) << f;
      }
    }
    if (c.gain < 0) {
      EXPECT_GT(differing, 1000);
    }
  }
}

TEST(AudioCapture, TheEditorsInputChainIsHeardAtOnceAndInTheNextTakes) {
  CaptureRig r(44100, 1);
  const char* amp = "<fxm> <unit t='amplifier' p='1024=1.'/></fxm>";
  r.capture->SetInputChainText(amp, static_cast<int32_t>(std::strlen(amp)));
  ASSERT_EQ(r.capture->Open(r.Path("t.wav").c_str(), Format(44100, 1)), ZV_OK);
  r.FeedRamp(4 * 1024);
  // The editor's chain, made for another format: the slot brings it to the
  // take's before the swap.
  ZvAudioFormat other{};
  ASSERT_EQ(ZvAudioFormat_Make(22050, 2, 512, &other), ZV_OK);
  ZvPtrResult<QelFxP> half = QelFxP_CreateFromText("amplifier 1024=.5", -1, &other);
  ASSERT_TRUE(half.ok());
  r.capture->SetEditorChain(half.ptr);
  r.FeedRamp(4 * 1024);
  r.capture->Close();
  EXPECT_EQ(r.capture->GetChainUnitSlot()->Chain(), nullptr) << "released with the take";
  // The next take runs the editor's chain too, until it is taken back.
  ASSERT_EQ(r.capture->Open(r.Path("u.wav").c_str(), Format(44100, 1)), ZV_OK);
  EXPECT_EQ(r.capture->GetChainUnitSlot()->Chain(), half.ptr);
  r.capture->Close();
  r.capture->SetEditorChain(nullptr);
  ASSERT_EQ(r.capture->Open(r.Path("u.wav").c_str(), Format(44100, 1)), ZV_OK);
  EXPECT_NE(r.capture->GetChainUnitSlot()->Chain(), half.ptr);
  r.capture->Close();
  // The test keeps its own reference until after the last pointer comparison. Released earlier,
  // the chain's address could be reused by a new one and the inequality check would mean nothing.
  half.ptr->Release();
  const std::vector<int16_t> s = r.WavSamples("t.wav");
  ASSERT_EQ(s.size(), 8u * 1024);
  for (size_t f = 0; f < s.size(); ++f) {
    // Frames 0 to 4095 were fed before the swap and 4096 to 8191 after it, so the gain must change
    // exactly at that boundary.
    const double gain = f < 4 * 1024 ? 1.0 : 0.5;
    ASSERT_NEAR(s[f], RampValue(static_cast<int64_t>(f)) * gain, 1.0) << f;
  }
}

TEST(AudioCapture, LimitSkipAndHoldSetBeforeOpenHoldForTheTake) {
  CaptureRig r(22050, 1);
  r.capture->SetInputFxEnabled(0);
  r.capture->SetLengthLimit(5000);
  r.capture->SetStartSkip(300);
  r.capture->Hold();
  ASSERT_EQ(r.capture->Open(r.Path("t.wav").c_str(), Format(22050, 1)), ZV_OK);
  EXPECT_EQ(r.capture->LevelFlag(), 1);
  // The device hands over two blocks at a time: whole pairs are held.
  r.FeedRamp(4 * 1024);  // held: nothing written
  r.capture->ReleaseHold();
  // Read after the held feed, so the expected values count from the first frame that arrives once
  // the hold is released.
  const int64_t from = r.fed;
  r.FeedRamp(10 * 1024);
  EXPECT_EQ(r.capture->IsLimitReached(), 1);
  r.capture->Close();
  const std::vector<int16_t> s = r.WavSamples("t.wav");
  ASSERT_EQ(s.size(), 5000u);
  // Held frames do not use up the skip, and skipped frames do not count towards the limit. Of
  // 10240 frames fed, 300 are dropped and 5000 written, ending at offset 5299.
  EXPECT_EQ(s[0], RampValue(from + 300));
  EXPECT_EQ(s.back(), RampValue(from + 300 + 4999));
  // The next take has no limit when told so.
  r.capture->SetLengthLimit(-1);
  ASSERT_EQ(r.capture->Open(r.Path("u.wav").c_str(), Format(22050, 1)), ZV_OK);
  r.FeedRamp(10 * 1024);
  EXPECT_EQ(r.capture->IsLimitReached(), 0);
  r.capture->Close();
  // The skip of 300 carries over to this take, unlike the limit, which was lifted: 10240 - 300 =
  // 9940 samples.
  EXPECT_EQ(r.WavSamples("u.wav").size(), 10u * 1024 - 300);
}

TEST(AudioCapture, ATakeThatCannotOpenLeavesNothing) {
  struct Case {
    const char* name;
    const char* path;
    TonmeshRecordFormat format;
  };
  const Case cases[] = {
      {"no such folder", "missing/t.wav", Format(44100, 2)},
      {"an encoding the encoder lacks", "t.wav", Format(44100, 2, "mp3")},
      {"a type no encoder writes", "t.xyz",
       [] {
         TonmeshRecordFormat f = Format(44100, 2);
         f.extension = "xyz";
         return f;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRig r;
    EXPECT_EQ(r.capture->Open(r.Path(c.path).c_str(), c.format), ZV_ERR_ARG);
    EXPECT_EQ(r.capture->IsOpen(), 0);
    EXPECT_FALSE(r.g.root.Exists(c.path));
    EXPECT_EQ(r.capture->Close(), 0);
  }
}

// Sets the headless backends to refuse input for a scope.
struct InputRefused {
  // The setting is global to the backend, so the destructor restores it even when a failed ASSERT
  // leaves the test early.
  InputRefused() { PfAudio_SetInputRefused(true); }
  ~InputRefused() { PfAudio_SetInputRefused(false); }
};

TEST(AudioCapture, RefusedInputProbesZeroAndTheMixStillPlays) {
  // The guard is declared before the rig, so input is already refused while the rig is built and
  // stays refused until it is gone.
  InputRefused refused;
  RecordingRig r;
  r.g.root.Write("loops/a.wav", [] {
    const std::vector<uint8_t> w = ConstantWav(88200, 5000);
    return std::string(w.begin(), w.end());
  }());
  ASSERT_EQ(r.core.SetCellFile(0, 0, "loops/a.wav"), ZV_OK);
  ASSERT_EQ(r.glue.CreateCapture(), ZV_OK);
  ASSERT_TRUE(r.glue.capture);
  EXPECT_EQ(r.glue.capture->ProbeResult(), 0u);
  EXPECT_EQ(r.glue.capture->ProbeInput(), 0u);
  r.SetVoiceFormat("WAV 16-bit,wav,16,;", "44100,2;");
  EXPECT_EQ(r.glue.StartTake(0), ZV_ERR_ARG);
  EXPECT_EQ(r.glue.StartTake(1), ZV_ERR_ARG);
  EXPECT_EQ(r.glue.ToggleTake(), 2);
  EXPECT_FALSE(r.g.root.Exists("corvastrelle/tonmesh/takes/take1.wav"));
  // The output opens and plays the loop.
  ASSERT_EQ(r.glue.Resume(), ZV_OK);
  auto* d = r.g.rig.ctx.GetAudioDevice();
  std::vector<int16_t> pcm(2 * 1024);
  ASSERT_EQ(d->PumpOutput(pcm.data(), 1024), 1024);
  ASSERT_EQ(d->PumpOutput(pcm.data(), 1024), 1024);
  // The second pump overwrites the first block, so this looks at frame 1024 of the output, where
  // the loop's constant 5000 must appear.
  EXPECT_EQ(pcm[0], 5000);
}

TEST(AudioCapture, ATakeWithoutInputTellsTheNoInputCallback) {
  CaptureRig r;
  // Never probed: the capture does not know of any input.
  ASSERT_EQ(r.capture->ProbeResult(), 0u);
  ASSERT_EQ(r.capture->Open(r.Path("t.wav").c_str(), Format(44100, 2)), ZV_OK);
  EXPECT_EQ(r.noInputCalls, 1);
  r.capture->Close();
  ASSERT_EQ(r.capture->ProbeInput(), 1u);
  ASSERT_EQ(r.capture->Open(r.Path("t.wav").c_str(), Format(44100, 2)), ZV_OK);
  // The count stays at 1: after a successful probe the second Open makes no further call.
  EXPECT_EQ(r.noInputCalls, 1);
}

}  // namespace
