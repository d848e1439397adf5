/*
 * Drives the mixer's cell streams with small WAVs and MIDI songs built in memory, and checks the
 * samples, lengths, states and error codes that come back. The stream tests open a stream over the
 * bytes, set level, fades or loop, start it and call Process block by block on a stereo mix
 * buffer. The preview wrapper is heard instead through its output device, pumped by hand under the
 * offline driver, which is chosen before the context is made and dropped at the end. Streams get
 * their source bytes by pointer, so the byte vectors are declared before the streams that read
 * them.
 */
#include "mixer/cell_streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/zv_device_audio.h"
#include "audio/zv_dsp.h"
#include "mixer/file_player.h"
#include "mixer/qel_context.h"
#include "platform/pf_audio.h"
#include "tests/mixer/mixer_rig_helper.h"

namespace {

constexpr int32_t kFrames = 1024;

// The defaults are the rate and channel count that the tests' arithmetic assumes: a time in ms is
// frames * 1000 / 44100, and frame f lies at samples 2f and 2f + 1.
ZvAudioFormat MixFormat(int32_t rate = 44100, int32_t channels = 2) {
  ZvAudioFormat f{};
  ZvAudioFormat_Make(rate, channels, kFrames, &f);
  return f;
}

// A generic stream over WAV bytes held by the caller.
ZvRef<QelAppLibGenericstream> Open(const std::vector<uint8_t>& wav, const char* name,
                                   uint8_t inPlace = 1) {
  QelAppLibGenericstreamOpen o;
  o.data = wav.data();
  o.dataSize = static_cast<uint32_t>(wav.size());
  o.fileName = name;
  o.format = MixFormat();
  // With 1 the stream overwrites the block it is given; with 0 it adds to what the block already
  // holds.
  o.mixInPlace = inPlace;
  // A failed Create shows as an empty reference, which the callers test before use.
  return ZvRef<QelAppLibGenericstream>::Adopt(QelAppLibGenericstream::Create(&o));
}

std::vector<int32_t> Block() { return std::vector<int32_t>(2 * kFrames + 2, 0); }

TEST(QelAppLibGenericstream, AudioNamesOpenAnAudioStream) {
  const std::vector<uint8_t> wav = ConstantWav(3000, 100);
  for (const char* name : {"x.wav", "X.WAV", "dir/Loop.Wav"}) {
    SCOPED_TRACE(name);
    ZvRef<QelAppLibGenericstream> s = Open(wav, name);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->HasAudio());
    // The length is cut to whole milliseconds: 3,000 frames are 68.03 ms, so 68.
    EXPECT_EQ(s->GetLengthMs(), 3000 * 1000 / 44100);
    EXPECT_EQ(s->GetState(), QEL_APPLIB_STREAM_STOPPED);
    ASSERT_EQ(s->Start(0), ZV_OK);
    EXPECT_EQ(s->GetState(), QEL_APPLIB_STREAM_PLAYING);
    std::vector<int32_t> b = Block();
    s->Process(b.data(), nullptr);
    // A 16-bit sample sits in the mix block times 512, so 100 becomes 51,200. The 3,000 frames
    // outlast the block, so its last sample must hold the same value.
    EXPECT_EQ(b[0], 100 * 512);
    EXPECT_EQ(b[2 * kFrames - 1], 100 * 512);
  }
}

TEST(QelAppLibGenericstream, OpenFailures) {
  const std::vector<uint8_t> junk(200, 3);
  EXPECT_FALSE(Open(junk, "x.wav"));
  // These bytes are a valid WAV, so it is the empty or null name that makes the open fail. The
  // temporary vector lives until the whole expression ends, long enough for Create to read it.
  EXPECT_FALSE(Open(ConstantWav(10, 1), ""));
  EXPECT_FALSE(Open(ConstantWav(10, 1), nullptr));
}

TEST(QelAppLibGenericstream, SetLevelMapsVolumeToGain) {
  struct Row {
    int32_t volume;
    int32_t gain;
  };
  // Volumes are clamped to 0..127 and scaled linearly to a gain where 0x1000000 is 1.0. The
  // division truncates: 1 gives 132,104 and 64 gives 8,454,660, while -5 ends at 0 and 200 at full
  // gain.
  const Row rows[] = {{-5, 0}, {0, 0}, {1, 0x1000000 / 127}, {64, 64 * 0x1000000 / 127},
                      {126, static_cast<int32_t>(int64_t{126} * 0x1000000 / 127)},
                      {127, 0x1000000}, {200, 0x1000000}};
  const std::vector<uint8_t> wav = ConstantWav(100, 1);
  ZvRef<QelAppLibGenericstream> s = Open(wav, "x.wav");
  ASSERT_TRUE(s);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.volume);
    s->SetLevel(r.volume);
    EXPECT_EQ(s->AudioLevel(), r.gain);
  }
}

// Gain of each block relative to the content, over a constant stream.
std::vector<double> BlockGains(QelAppLibGenericstream* s, int blocks, int16_t v) {
  std::vector<double> g;
  for (int i = 0; i < blocks; ++i) {
    std::vector<int32_t> b = Block();
    s->Process(b.data(), nullptr);
    // The first left sample alone stands for the block, so a fade is sampled once every 1,024
    // frames. The stream must already be started, and v must be the content's constant value and
    // not zero.
    g.push_back(b[0] / (v * 512.0));
  }
  return g;
}

TEST(QelAppLibGenericstream, FadesAndTheirLengths) {
  // Three seconds outlast the longest run below (100 blocks, about 2.3 s), so a gain of 0 comes
  // from a fade and not from the end of the content.
  const std::vector<uint8_t> wav = ConstantWav(44100 * 3, 1000);
  const double blockMs = kFrames * 1000.0 / 44100;
  {
    SCOPED_TRACE("a fade-out that would start before 0 fades from 0 to its end");
    ZvRef<QelAppLibGenericstream> s = Open(wav, "x.wav");
    // The arguments are the end and the length in ms. This fade would begin at 2000 - 3000 =
    // -1000, so it is cut to run from 0 to 2000 and falls over 2,000 ms, not 3,000.
    s->SetFadeOut(2000, 3000);
    s->Start(0);
    std::vector<double> g = BlockGains(s.get(), 100, 1000);
    // A fading-out block already starts at the gain due at its end: block 0 reads 1 - 23.2 / 2000
    // = 0.988. The tolerance of 0.01 is less than one block's step of 0.0116, so a gain of 1.0
    // here would fail.
    EXPECT_NEAR(g[0], 1.0 - blockMs / 2000, 0.01);
    EXPECT_NEAR(g[43], 1.0 - 44 * blockMs / 2000, 0.01);
    // Block 87 begins at 2,020 ms, past the fade's end, and from there on the gain must be exactly
    // 0.
    for (int i = 87; i < 100; ++i) EXPECT_EQ(g[static_cast<size_t>(i)], 0.0) << i;
  }
  {
    SCOPED_TRACE("fade-in rises from 0");
    ZvRef<QelAppLibGenericstream> s = Open(wav, "x.wav");
    s->SetFadeIn(1000);
    s->Start(0);
    std::vector<double> g = BlockGains(s.get(), 50, 1000);
    // A fade-in takes the gain due at the block's start, unlike the fade-out: block 0 is silent,
    // block 20 reads 0.464, and block 49, starting at 1,138 ms, is back at exactly 1.0.
    EXPECT_EQ(g[0], 0.0);
    EXPECT_NEAR(g[20], 20 * blockMs / 1000, 0.01);
    EXPECT_EQ(g[49], 1.0);
  }
  {
    SCOPED_TRACE("fades of no length are ignored");
    ZvRef<QelAppLibGenericstream> s = Open(wav, "x.wav");
    s->SetFadeIn(0);
    s->SetFadeOut(1000, 0);
    // An end at 0 leaves no room for the 500 ms once the start is cut to 0, so this too counts as
    // no fade. The 60 blocks run to 1,393 ms, beyond the 1,000 ms mark of the call above.
    s->SetFadeOut(0, 500);
    s->Start(0);
    std::vector<double> g = BlockGains(s.get(), 60, 1000);
    for (double x : g) ASSERT_EQ(x, 1.0);
  }
}

TEST(QelAppLibGenericstream, LoopRestartsOnTheNextProcess) {
  // Each frame holds its own number plus one, so a sample tells which frame was played, and a 0
  // can only be silence.
  const std::vector<uint8_t> wav = TestWav(44100, 2, 1500, [](int32_t f, int32_t) {
    return static_cast<int16_t>(f + 1);
  });
  ZvRef<QelAppLibGenericstream> s = Open(wav, "x.wav");
  s->SetLoop(1);
  s->Start(0);
  std::vector<int32_t> b = Block();
  s->Process(b.data(), nullptr);
  s->Process(b.data(), nullptr);  // frames 1024.. : ends after 476 frames
  EXPECT_EQ(b[2 * 475], 1500 * 512);
  // The loop does not wrap inside a block: the 548 frames after the last one stay silent, and the
  // content begins again at frame 0 with the next Process.
  EXPECT_EQ(b[2 * 476], 0);
  EXPECT_EQ(s->GetPlayingCount(), 1) << "looping: started again";
  s->Process(b.data(), nullptr);
  EXPECT_EQ(b[0], 1 * 512);
}

TEST(QelAppLibGenericstream, AddingStreamLeavesTheBlockWhenIdle) {
  const std::vector<uint8_t> wav = ConstantWav(100, 10);
  ZvRef<QelAppLibGenericstream> s = Open(wav, "x.wav", 0);
  std::vector<int32_t> b = Block();
  for (auto& x : b) x = 7;
  // Process returns 0 while idle and must leave the block alone; the 7s make both an overwrite and
  // a clear visible.
  EXPECT_EQ(s->Process(b.data(), nullptr), 0);
  EXPECT_EQ(b[5], 7);
  s->Start(0);
  EXPECT_EQ(s->Process(b.data(), nullptr), 1);
  EXPECT_EQ(b[5], 7 + 10 * 512);
  EXPECT_EQ(b[2 * 200], 7) << "after the end only silence is added";
}

// Positions and lengths in milliseconds pass 32 bits as products with the
// rate after 48.7 s at 44.1 kHz.
TEST(QelAppLibAudiostream, TimesBeyondFortyEightSeconds) {
  // At 61 s the products pass the signed 32-bit limit of 2,147,483,647: 60,000 ms * 44,100 is
  // 2,646,000,000. A 32-bit product would spoil the length, the seek or the position.
  const int32_t frames = 44100 * 61;
  const std::vector<uint8_t> wav = ConstantWav(frames, 5, 1);
  ZvRef<QelAppLibGenericstream> s = Open(wav, "long.wav");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetLengthMs(), 61000);
  ASSERT_EQ(s->Seek(60000), ZV_OK);
  EXPECT_EQ(s->GetPosition(), 60000);
  // A start of -1 plays on from the position Seek set, where 0 would name the beginning. The cap
  // of 100 blocks ends the loop should the stream never finish.
  s->Start(-1);
  int blocks = 0;
  for (; s->GetPlayingCount() > 0 && blocks < 100; ++blocks) {
    std::vector<int32_t> b = Block();
    s->Process(b.data(), nullptr);
  }
  // 44,100 frames fill 43.07 blocks, so the last, partly filled one makes it 44.
  EXPECT_EQ(blocks, (44100 + kFrames - 1) / kFrames) << "one second was left to play";
}

TEST(QelAppLibAudiostream, ConvertsRateAndChannels) {
  // One second of mono at half the mix rate must come out as about 44,100 stereo frames with both
  // sides equal. The 60 blocks hold 61,440 frames, so the end is seen as well.
  const std::vector<uint8_t> wav = ConstantWav(22050, 1000, 1, 22050);
  ZvRef<QelAppLibGenericstream> s = Open(wav, "half.wav");
  ASSERT_TRUE(s);
  s->Start(0);
  int64_t sounding = 0;
  for (int i = 0; i < 60; ++i) {
    std::vector<int32_t> b = Block();
    s->Process(b.data(), nullptr);
    for (int32_t f = 0; f < kFrames; ++f) {
      ASSERT_EQ(b[static_cast<size_t>(2 * f)], b[static_cast<size_t>(2 * f + 1)]);
      // Only frames within 20 of the content's level count, which leaves out silence and any ramp
      // the conversion makes at the ends; the allowance of 300 frames covers those.
      if (std::abs(b[static_cast<size_t>(2 * f)] - 1000 * 512) < 512 * 20) ++sounding;
    }
  }
  EXPECT_NEAR(static_cast<double>(sounding), 44100.0, 300.0);
}

// The preview wrapper plays on its own output client.
TEST(QelAppLibGenericStreamAom, PlaysOnItsOwnClientUntilStopped) {
  PfAudio_SetDriver("offline");
  // The context is initialised with zv, so zv is declared first and is destroyed last.
  ZvContext zv;
  QelContext ctx;
  ASSERT_EQ(ctx.Init(&zv), 1);
  const std::vector<uint8_t> wav = ConstantWav(22050 * 2, 4000, 2, 22050);
  QelAppLibStreamSetup setup;
  ZvRef<QelAppLibGenericStreamAom> w = ZvRef<QelAppLibGenericStreamAom>::Adopt(
      QelAppLibGenericStreamAom::Create(&ctx, "p.wav", &setup, nullptr, wav.data(),
                                        static_cast<uint32_t>(wav.size())));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->GetLengthMs(), 2000);
  ASSERT_EQ(w->Start(0, 0), ZV_OK);
  EXPECT_EQ(w->GetPlayingCount(), 1);
  auto* device = static_cast<ZvDeviceAudioWin32*>(ctx.GetAudioDevice());
  std::vector<int16_t> pcm(2 * 4096);
  ASSERT_EQ(device->PumpOutput(pcm.data(), 4096), 4096);
  // Frame 4,000 lies late in the pumped 4,096, well after the start. No level was set, so the
  // bounds of 1,000 and 4,000 show the default volume lowering the content's 4,000 without
  // silencing it.
  EXPECT_GT(pcm[2 * 4000], 1000) << "the stream sounds at volume 86";
  EXPECT_LT(pcm[2 * 4000], 4000);
  ASSERT_EQ(w->Stop(), ZV_OK);
  EXPECT_EQ(w->GetPosition(), 0) << "stopping seeks back to the start";
  // The wrapper is released while its context and the offline driver are still in place.
  w.reset();
  PfAudio_SetDriver(nullptr);
}

TEST(QelAppLibGenericStreamAom, ItsVolumeIsTheOneGainOfItsOutput) {
  // The owner's volume sets the client's level on the volume curve, as a
  // track's volume does in the mixer; nothing else scales the stream.
  struct Case {
    int32_t volume;
    int32_t changedTo;  // while playing; -1 none
  };
  const Case cases[] = {{127, -1}, {86, -1}, {40, -1}, {86, 127}};
  PfAudio_SetDriver("offline");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    ZvContext zv;
    QelContext ctx;
    ASSERT_EQ(ctx.Init(&zv), 1);
    const std::vector<uint8_t> wav = ConstantWav(22050 * 2, 4000, 2, 22050);
    QelAppLibStreamSetup setup;
    ZvRef<QelAppLibGenericStreamAom> w = ZvRef<QelAppLibGenericStreamAom>::Adopt(
        QelAppLibGenericStreamAom::Create(&ctx, "p.wav", &setup, nullptr, wav.data(),
                                          static_cast<uint32_t>(wav.size())));
    ASSERT_TRUE(w);
    w->SetLevel(c.volume);
    ASSERT_EQ(w->Start(0, 0), ZV_OK);
    auto* device = static_cast<ZvDeviceAudioWin32*>(ctx.GetAudioDevice());
    std::vector<int16_t> pcm(2 * 4096);
    auto expected = [](int32_t volume) {
      // The curve's values are gains where 16,777,216 is 1.0, so a value of half that would give
      // 2,000 from the content's 4,000.
      return static_cast<int>(std::lround(4000.0 * ZvDsp_VolumeCurve()[volume] / 16777216.0));
    };
    ASSERT_EQ(device->PumpOutput(pcm.data(), 4096), 4096);
    EXPECT_NEAR(pcm[2 * 4000], expected(c.volume), 2);
    if (c.changedTo >= 0) {
      // Blocks already in the device's ring play out first.
      w->SetLevel(c.changedTo);
      // Every pump overwrites pcm, so the check below sees only the fourth, after 12,288 frames
      // have played out.
      for (int i = 0; i < 4; ++i) ASSERT_EQ(device->PumpOutput(pcm.data(), 4096), 4096);
      EXPECT_NEAR(pcm[2 * 4000], expected(c.changedTo), 2);
    }
    w.reset();
  }
  PfAudio_SetDriver(nullptr);
}

ZvPtrResult<uint8_t> NoData(void*, const char*, uint32_t*) {
  return ZvPtrResult<uint8_t>::Fail(ZV_ERR_NOMEM);
}

ZvPtrResult<uint8_t> BadFile(void*, const char*, uint32_t*) {
  return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
}

// Returns a fresh new[] copy of the vector that user points to. No pointer to the copy is kept
// here, so releasing it falls to whoever receives it.
ZvPtrResult<uint8_t> GoodFile(void* user, const char*, uint32_t* size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(user);
  auto* p = new uint8_t[bytes->size()];
  std::memcpy(p, bytes->data(), bytes->size());
  *size = static_cast<uint32_t>(bytes->size());
  return ZvPtrResult<uint8_t>::Ok(p);
}

TEST(AudioFilePlayer, StatusFollowsTheLoader) {
  PfAudio_SetDriver("offline");
  ZvContext zv;
  QelContext ctx;
  ASSERT_EQ(ctx.Init(&zv), 1);
  std::vector<uint8_t> wav = ConstantWav(22050, 4000, 2, 22050);
  struct Row {
    AudioFilePlayerLoaderFn loader;
    int32_t status;
  };
  // Status reports the loader's own error code, but Play answers ZV_ERR_ARG after either failure,
  // and no wrapper exists then. The preview flag is set in the setup whether or not the file
  // loaded.
  for (const Row& r : {Row{NoData, ZV_ERR_NOMEM}, Row{BadFile, ZV_ERR_ARG}, Row{GoodFile, 0}}) {
    SCOPED_TRACE(r.status);
    AudioFilePlayerSource src;
    src.context = &ctx;
    src.fileName = "preview.wav";
    src.loader = r.loader;
    src.loaderUser = &wav;
    AudioFilePlayer player(src);
    EXPECT_EQ(player.Status(), r.status);
    EXPECT_EQ(player.Setup().flags & AudioFilePlayer::kSetupPreviewFlag,
              AudioFilePlayer::kSetupPreviewFlag);
    EXPECT_EQ(player.Play(), r.status == 0 ? ZV_OK : ZV_ERR_ARG);
    EXPECT_EQ(player.Wrapper() != nullptr, r.status == 0);
    if (r.status == 0) {
      EXPECT_EQ(player.Wrapper()->GetPlayingCount(), 1);
    }
  }
  PfAudio_SetDriver(nullptr);
}

TEST(ZvCopyStream, CopiesFromTheStartInChunks) {
  const uint8_t text[] = "the quick brown fox";
  ZvRef<ZvStream> src = ZvRef<ZvStream>::Adopt(
      ZvStream_ReadOnly_MemoryBlock::Create(text, sizeof text - 1, 0));
  uint8_t skip[4];
  // Moves the source off its start: the copy must rewind it, or only 15 of the 19 bytes would
  // arrive.
  src->Read(skip, 4);
  ZvRef<ZvStream_ReadWrite_Memory> dst =
      ZvRef<ZvStream_ReadWrite_Memory>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  // Chunks of 3 do not divide 19, so the last one carries a single byte. A chunk size of 0 or a
  // null source is refused with ZV_ERR_ARG.
  ASSERT_EQ(ZvCopyStream(src.get(), dst.get(), 3), ZV_OK);
  EXPECT_EQ(dst->GetLength(), static_cast<int64_t>(sizeof text - 1));
  EXPECT_EQ(ZvCopyStream(src.get(), dst.get(), 0), ZV_ERR_ARG);
  EXPECT_EQ(ZvCopyStream(nullptr, dst.get(), 8), ZV_ERR_ARG);
}

}  // namespace

#include "sound/midifile_player.h"
#include "sound/synth_engine.h"
#include "tests/mixer/midi_fixture_helper.h"

namespace {

// The renderers of MIDI songs are made for an application context.
struct MidiContext {
  MidiContext() { ctx.Init(&zv); }
  // Declared before ctx, so that it is built before Init takes its address and destroyed only
  // after ctx.
  ZvContext zv;
  QelContext ctx;
};

TEST(QelAppLibMidistream, RendersTheSongThroughItsPlayerAndEnds) {
  MidiContext mc;
  const std::vector<uint8_t> bankBytes = SineBankBytes();
  ZvRef<QelMomDls> bank = LoadBank(bankBytes);
  ASSERT_TRUE(bank);
  const std::vector<uint8_t> song = TestSong(2, 250);
  QelAppLibMidistreamOpen o;
  o.format = MixFormat();
  o.data = song.data();
  o.dataSize = static_cast<uint32_t>(song.size());
  o.dls = bank.get();
  o.context = &mc.ctx;
  ZvRef<QelAppLibMidistream> s = ZvRef<QelAppLibMidistream>::Adopt(QelAppLibMidistream::Create(&o));
  ASSERT_TRUE(s);
  // GetParam hands the player's address back as an integer; cast back, it must be the very object
  // Player() returns.
  auto* player = reinterpret_cast<QelMomMidifilePlayer*>(s->GetParam(QEL_APPLIB_PARAM_PLAYER));
  ASSERT_EQ(player, s->Player());
  EXPECT_NEAR(s->GetLength(), 500, 3);
  EXPECT_EQ(s->GetParam(QEL_APPLIB_PARAM_ENDED), 0) << "not started: not ended";
  ASSERT_EQ(s->Start(0), ZV_OK);
  QelAppLibProgress progress;
  // A value other than 0, so that the 0 read below proves Process wrote the record.
  progress.value = 5;
  std::vector<int32_t> b = Block();
  ASSERT_EQ(s->Process(b.data(), &progress), ZV_OK);
  EXPECT_EQ(progress.value, 0);
  int32_t peak = 0;
  // Starts at 1 because the Process call above already played a block. The song's 500 ms are about
  // 21.5 blocks, and the limit of 200 stops a song that never ends.
  int blocks = 1;
  for (; s->GetParam(QEL_APPLIB_PARAM_ENDED) == 0 && blocks < 200; ++blocks) {
    s->Process(b.data(), &progress);
    for (int32_t x : b) peak = std::max(peak, std::abs(x));
  }
  // 0x100000 is 2,048 on the 16-bit scale, since the block holds samples times 512.
  EXPECT_GT(peak, 0x100000) << "the notes sound";
  EXPECT_NEAR(blocks * kFrames * 1000.0 / 44100, 500, 60) << "it ends with its song";
  // A MIDI stream insists on the progress record, unlike the audio streams above, which are
  // processed with null.
  EXPECT_EQ(s->Process(b.data(), nullptr), ZV_ERR_ARG) << "no progress record: nothing";
  EXPECT_EQ(b[7], 0);
  ASSERT_EQ(s->Stop(), ZV_OK);
  EXPECT_EQ(s->GetParam(QEL_APPLIB_PARAM_ENDED), 0);
}

TEST(QelAppLibGenericstream, OtherNamesOpenAMidiStream) {
  MidiContext mc;
  const std::vector<uint8_t> bankBytes = SineBankBytes();
  ZvRef<QelMomDls> bank = LoadBank(bankBytes);
  const std::vector<uint8_t> song = TestSong(1, 1000);
  // Only an extension after the last slash counts: the ".wav" in a folder's name does not make the
  // song an audio file.
  for (const char* name : {"song.mid", "song", "dir.wav/song"}) {
    SCOPED_TRACE(name);
    QelAppLibGenericstreamOpen o;
    o.data = song.data();
    o.dataSize = static_cast<uint32_t>(song.size());
    o.fileName = name;
    o.format = MixFormat();
    o.mixInPlace = 1;
    o.dls = bank.get();
    o.context = &mc.ctx;
    ZvRef<QelAppLibGenericstream> s =
        ZvRef<QelAppLibGenericstream>::Adopt(QelAppLibGenericstream::Create(&o));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->HasMidi());
    EXPECT_NEAR(s->GetLengthMs(), 1000, 3);
    s->Start(0);
    QelAppLibProgress progress;
    std::vector<int32_t> b = Block();
    // Three blocks reach 70 ms, well inside the 1,000 ms song. Each overwrites b, so the peak is
    // that of the third.
    for (int i = 0; i < 3; ++i) s->Process(b.data(), &progress);
    int32_t peak = 0;
    for (int32_t x : b) peak = std::max(peak, std::abs(x));
    EXPECT_GT(peak, 0x100000);
  }
}

}  // namespace

namespace {

// A MIDI stream's synthesiser is made with the application context's
// settings: with its reverb switched on, a note sent to the reverb
// (controller 91 at 127) rings on after its release.
TEST(QelAppLibMidistream, TakesTheContextsSynthesiserSettings) {
  const std::vector<uint8_t> bankBytes = SineBankBytes();
  ZvRef<QelMomDls> bank = LoadBank(bankBytes);
  ASSERT_TRUE(bank);
  // 120 bpm, 480 ticks a beat: the note for 0.5 s, the song 1.5 s long.
  const std::vector<uint8_t> track = {0x00, 0xB0, 91,   127,  0x00, 0x90, 69,   100,
                                      0x83, 0x60, 0x80, 69,   0,    0x87, 0x40, 0xB0,
                                      7,    100,  0x00, 0xFF, 0x2F, 0x00};
  // The track's length goes into a single byte of its header, so the track must stay below 256
  // bytes; it has 22.
  std::vector<uint8_t> song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                               'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
  for (uint8_t byte : track) song.push_back(byte);
  // Plays the song in a context of its own with the given flags and returns the root mean square
  // of the late part on the 16-bit scale, or -1, which no real result can be, when the stream
  // cannot be made or started.
  auto tail = [&](int32_t flags) {
    MidiContext mc;
    // Set before Create, since the synthesiser takes the context's settings when it is made.
    mc.ctx.synthFlags = flags;
    QelAppLibMidistreamOpen o;
    o.format = MixFormat();
    o.data = song.data();
    o.dataSize = static_cast<uint32_t>(song.size());
    o.dls = bank.get();
    o.context = &mc.ctx;
    ZvRef<QelAppLibMidistream> s =
        ZvRef<QelAppLibMidistream>::Adopt(QelAppLibMidistream::Create(&o));
    if (!s || s->Start(0) != ZV_OK) return -1.0;
    QelAppLibProgress progress;
    std::vector<int32_t> b = Block();
    double sum = 0;
    int64_t n = 0;
    // From 0.8 s (0.3 s after the release) to 1.4 s.
    for (int32_t block = 0; block < 60; ++block) {
      s->Process(b.data(), &progress);
      // Skipped blocks are still processed, to move the song on. Blocks 0 to 34 start before frame
      // 35,280, so the sum covers blocks 35 to 59, or 51,200 samples.
      if (block * kFrames < 44100 * 8 / 10) continue;
      for (int32_t i = 0; i < 2 * kFrames; ++i) sum += (b[i] / 512.0) * (b[i] / 512.0);
      n += 2 * kFrames;
    }
    return std::sqrt(sum / static_cast<double>(n));
  };
  const double dry = tail(0);
  const double wet = tail(KSYNTH_OPTION_REVERB);
  // The first bound asks for a tail that sounds at all, the second for one that comes from the
  // reverb and not from the note's own release.
  EXPECT_GT(wet, 4.0);
  EXPECT_GT(wet, 4 * dry) << "dry " << dry;
}

}  // namespace
