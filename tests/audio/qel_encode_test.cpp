/*
 * Exercises the encoder from settings to finished bytes and checks the file contents, the byte and
 * frame counts, and the error codes. Data goes from PCM input through QelEncode_Create, Write and
 * Finish, or through the Encode helper where only the result matters, and lands in a memory
 * stream, a stream with limited room or a file. Expected values come from headers worked out by
 * hand, from the G.711 sample encoders, or from decoding the output again. Create's result has to
 * be tested before its pointer is adopted or released. The closing part leaves a file unfinished
 * and checks that QelEncode_ReadLeftFile recovers its size from the header.
 */
#include "audio/qel_encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audio/qel_decode.h"
#include "audio/zv_pcm.h"
#include "codec_helper.h"

namespace {

uint32_t Le32At(const Bytes& b, size_t at) {
  // Only the top byte needs the cast: the bytes promote to int, and a value of 0x80 or more
  // shifted left by 24 would not fit a signed int. The caller must make sure that at + 3 lies
  // inside b.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint32_t Le16At(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Be32At(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// A frame is 2 bytes here and 4 bytes in kStereo16. The byte counts in the tests below depend on
// that.
constexpr QelEncodeFormat kMono16{16, 44100, 1, 0};
constexpr QelEncodeFormat kStereo16{16, 44100, 2, 0};

// A stream that takes `room` bytes and then fails every write, like a full
// disk.
class FullStream : public ZvStream {
 public:
  explicit FullStream(size_t room) : room_(room) { Init(); }
  int64_t Read(void*, size_t) override { return -1; }
  // A write is taken whole or refused whole, so a refused one leaves the position and length as
  // they were. Room is measured from the start of the stream: after seeking back, bytes inside the
  // room can still be overwritten even when nothing more can be appended.
  int64_t Write(const void*, size_t n) override {
    if (position_ + n > room_) return -1;
    position_ += n;
    length_ = std::max(length_, position_);
    return static_cast<int64_t>(n);
  }
  int64_t Tell() override { return static_cast<int64_t>(position_); }
  // Needed for going back to a header already written. Any whence other than 0 or 1 counts from
  // the end, and the result is not checked against the length.
  int Seek(int64_t offset, int whence) override {
    int64_t base = whence == 0 ? 0 : whence == 1 ? position_ : length_;
    position_ = static_cast<size_t>(base + offset);
    return 0;
  }
  int GetError() override { return 0; }
  int64_t GetLength() override { return static_cast<int64_t>(length_); }

 private:
  size_t room_;
  size_t position_ = 0;
  size_t length_ = 0;
};

// The RIFF size is the file size less the 8 bytes of its own tag and size field, so 36 + data +
// pad. For 3 bytes of 8-bit mono that is 36 + 3 + 1 = 40 in a file of 48 bytes, while the data
// size stays 3.
TEST(QelEncode, WavPcmHeaderCountsTheData) {
  struct Case {
    QelEncodeFormat format;
    size_t dataBytes;
    uint32_t riff, align, byteRate;
    size_t fileBytes;
  };
  const Case cases[] = {
      {kMono16, 1000, 1036, 2, 88200, 1044},
      {kStereo16, 4000, 4036, 4, 176400, 4044},
      // Odd data gets a pad byte that the RIFF size counts and the data size
      // does not.
      {{8, 8000, 1, 0}, 3, 40, 1, 8000, 48},
      {{8, 8000, 2, 0}, 6, 42, 2, 16000, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataBytes);
    Bytes input(c.dataBytes, 0x11);
    Bytes f = Encode(Settings("wav", nullptr, c.format, c.format), input);
    // Stops the case here on a wrong size, because the fixed offsets below would otherwise read
    // past a short file.
    ASSERT_EQ(f.size(), c.fileBytes);
    EXPECT_EQ(std::memcmp(f.data(), "RIFF", 4), 0);
    EXPECT_EQ(Le32At(f, 4), c.riff);
    EXPECT_EQ(std::memcmp(f.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Le32At(f, 16), 16u);
    EXPECT_EQ(Le16At(f, 20), 1u);
    EXPECT_EQ(Le16At(f, 22), static_cast<uint32_t>(c.format.channels));
    EXPECT_EQ(Le32At(f, 24), static_cast<uint32_t>(c.format.sampleRate));
    EXPECT_EQ(Le32At(f, 28), c.byteRate);
    EXPECT_EQ(Le16At(f, 32), c.align);
    EXPECT_EQ(Le16At(f, 34), static_cast<uint32_t>(c.format.bits));
    EXPECT_EQ(std::memcmp(f.data() + 36, "data", 4), 0);
    EXPECT_EQ(Le32At(f, 40), c.dataBytes);
  }
}

// WAV stores 8-bit samples offset by 128, so 0x00 becomes 0x80 and 0x80 becomes 0x00; raw and AU
// keep them signed. Each type runs once with equal formats and once from 16 bits, so that copying
// and converting must agree.
TEST(QelEncode, EightBitSamplesAreSignedInAndUnsignedInWav) {
  const Bytes input{0x00, 0x7F, 0x80, 0xFF};  // 0, 127, -128, -1
  const QelEncodeFormat s8{8, 8000, 1, 0};
  const QelEncodeFormat s16{16, 8000, 1, 0};
  struct Case {
    const char* name;
    const char* type;
    QelEncodeFormat in, out;
    Bytes input;
    Bytes data;  // after the header
    size_t header;
  };
  // The same four values scaled by 256, so that the high byte of each 16-bit sample is the
  // expected signed 8-bit sample: -256 gives 0xFF, which is -1.
  const Bytes input16 = ToBytes({0, 127 * 256, -128 * 256, -256});
  const Case cases[] = {
      {"wav equal formats", "wav", s8, s8, input, {0x80, 0xFF, 0x00, 0x7F}, 44},
      {"wav from 16-bit", "wav", s16, s8, input16, {0x80, 0xFF, 0x00, 0x7F}, 44},
      {"raw equal formats", "raw", s8, s8, input, input, 0},
      {"raw from 16-bit", "raw", s16, s8, input16, input, 0},
      {"au equal formats", "au", s8, s8, input, input, 24},
      {"au from 16-bit", "au", s16, s8, input16, input, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = Encode(Settings(c.type, nullptr, c.in, c.out), c.input);
    ASSERT_GE(f.size(), c.header + 4);
    EXPECT_EQ(Bytes(f.begin() + c.header, f.begin() + c.header + 4), c.data);
  }
}

TEST(QelEncode, AuHeaderAndSampleOrder) {
  struct Case {
    const char* name;
    QelEncodeFormat in, out;
    const char* encoding;
    uint32_t code;
    Bytes input;
    Bytes data;
  };
  // 0x1234 has two different bytes, so a missed swap to big-endian shows up at once; -2 checks
  // that the sign survives as FF FE.
  const std::vector<int16_t> samples = {0x1234, -2};
  const Bytes pcm = ToBytes(samples);
  Bytes ulaw(2), alaw(2);
  ZvDsp_EncodeULaw(samples.data(), 2, ulaw.data());
  ZvDsp_EncodeALaw(samples.data(), 2, alaw.data());
  const QelEncodeFormat fixed{32, 8000, 1, 0};
  Bytes fullScale(8);
  // Going from 8.24 to full-scale 32-bit multiplies by 128. That makes -1.0 exactly 0x80000000,
  // but +1.0 would be 2^31, one more than an int32_t holds, so 0x7FFFFFFF is expected.
  int32_t f[2] = {0x1000000, -0x1000000};  // +-1.0 in 8.24
  std::memcpy(fullScale.data(), f, 8);
  // The code column is the encoding number in the AU header: 1 for mu-law, 27 for A-law, 3 for
  // 16-bit and 5 for 32-bit linear PCM. "ALAW" in capitals also requires that encoding names match
  // regardless of case.
  const Case cases[] = {
      {"16-bit big-endian", {16, 8000, 1, 0}, {16, 8000, 1, 0}, nullptr, 3, pcm,
       {0x12, 0x34, 0xFF, 0xFE}},
      {"mu-law", {16, 8000, 1, 0}, {16, 8000, 1, 0}, "ulaw", 1, pcm, ulaw},
      {"a-law", {16, 8000, 1, 0}, {16, 8000, 1, 0}, "ALAW", 27, pcm, alaw},
      {"32-bit is full scale", fixed, fixed, nullptr, 5, fullScale,
       {0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t frames = 0;
    Bytes file = Encode(Settings("au", nullptr, c.in, c.out, c.encoding), c.input, 4096, &frames);
    ASSERT_EQ(file.size(), 24 + c.data.size());
    EXPECT_EQ(std::memcmp(file.data(), ".snd", 4), 0);
    EXPECT_EQ(Be32At(file, 4), 24u);
    EXPECT_EQ(Be32At(file, 8), c.data.size());
    EXPECT_EQ(Be32At(file, 12), c.code);
    EXPECT_EQ(Be32At(file, 16), 8000u);
    EXPECT_EQ(Be32At(file, 20), 1u);
    EXPECT_EQ(Bytes(file.begin() + 24, file.end()), c.data);
    // Two samples of mono are two frames in every case, although they take 2 bytes in G.711, 4 in
    // 16-bit and 8 in 32-bit output.
    EXPECT_EQ(frames, 2);
  }
}

TEST(QelEncode, G711MatchesTheSampleEncoders) {
  std::vector<int16_t> pcm = Sine16(500, 2, 8000, 300, 30000);
  // One output byte for each sample, not for each frame: 500 stereo frames make 1000 bytes.
  std::vector<uint8_t> ulaw(pcm.size()), alaw(pcm.size());
  ZvDsp_EncodeULaw(pcm.data(), static_cast<int32_t>(pcm.size()), ulaw.data());
  ZvDsp_EncodeALaw(pcm.data(), static_cast<int32_t>(pcm.size()), alaw.data());
  QelEncodeFormat f{16, 8000, 2, 0};
  // One byte per sample, straight from the 16-bit input.
  Bytes u = Encode(Settings("au", nullptr, f, f, "ulaw"), ToBytes(pcm), 1000);
  Bytes a = Encode(Settings("au", nullptr, f, f, "alaw"), ToBytes(pcm), 1000);
  EXPECT_EQ(Bytes(u.begin() + 24, u.end()), ulaw);
  EXPECT_EQ(Bytes(a.begin() + 24, a.end()), alaw);
}

// A block is 256 bytes per channel. Each channel's 4-byte block header holds one sample and the
// other 252 bytes hold two samples each, so a block has 1 + 504 = 505 frames. The byte rate is
// rate * align / 505 rounded down: 11025 * 256 / 505 gives 5588.
TEST(QelEncode, ImaAdpcmHeader) {
  struct Case {
    int32_t channels, rate;
    uint32_t align, byteRate;
  };
  const Case cases[] = {{1, 11025, 256, 5588}, {2, 44100, 512, 44711}, {1, 8000, 256, 4055}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    QelEncodeFormat f{16, c.rate, c.channels, 0};
    auto out = MemoryWriter();
    int32_t frames = 0;
    QelEncodeSettings s = Settings("wav", out.get(), f, f, "ima_adpcm");
    auto e = QelEncode_Create(&frames, &s);
    ASSERT_TRUE(e);
    // Create replaces the 0 passed in with the number of frames in a block.
    EXPECT_EQ(frames, 505);
    EXPECT_EQ(e.ptr->GetSettings()->storedBitsPerSample, 4);
    e.ptr->Release();
    Bytes h = Contents(out.get());
    // No samples were written, so this is the header alone: 12 bytes of RIFF, 28 of fmt, 12 of
    // fact and 8 of data chunk header. The RIFF size is therefore 60 - 8 = 52.
    ASSERT_EQ(h.size(), 60u);
    EXPECT_EQ(Le32At(h, 4), 52u);
    EXPECT_EQ(Le32At(h, 16), 20u);
    EXPECT_EQ(Le16At(h, 20), 17u);
    EXPECT_EQ(Le16At(h, 22), static_cast<uint32_t>(c.channels));
    EXPECT_EQ(Le32At(h, 28), c.byteRate);
    EXPECT_EQ(Le16At(h, 32), c.align);
    EXPECT_EQ(Le16At(h, 34), 4u);
    EXPECT_EQ(Le16At(h, 36), 2u);
    EXPECT_EQ(Le16At(h, 38), 505u);
    EXPECT_EQ(std::memcmp(h.data() + 40, "fact", 4), 0);
    EXPECT_EQ(std::memcmp(h.data() + 52, "data", 4), 0);
  }
}

// The first frame of a block sits in the block header and the rest come in groups of 8. For 1000
// stereo frames, 505 fill one block and 495 remain: 1 + 494, rounded up to 1 + 496, so 505 + 497 =
// 1002 frames decode. A single frame needs no group and gets no padding.
TEST(QelEncode, ImaAdpcmFollowsTheSignal) {
  struct Case {
    int frames, channels;
    size_t writeBytes;
    int64_t padded;  // a short last block is padded to whole groups of 8
  };
  const Case cases[] = {
      {505, 1, 4096, 505},   {1010, 1, 1000, 1010}, {1000, 2, 4000, 1002},
      {2000, 1, 2000, 2004}, {1, 1, 2, 1},          {5000, 2, 4096, 5002},
      {514, 1, 100, 514},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames " << c.channels << " ch");
    std::vector<int16_t> pcm = Sine16(c.frames, c.channels, 11025, 440, 20000);
    QelEncodeFormat f{16, 11025, c.channels, 0};
    int64_t frames = 0;
    Bytes file = Encode(Settings("wav", nullptr, f, f, "ima_adpcm"), ToBytes(pcm), c.writeBytes,
                        &frames);
    ASSERT_GT(file.size(), 60u);
    // The frames written, and the fact chunk, do not count the padding.
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(Le32At(file, 48), static_cast<uint32_t>(c.frames));
    const uint32_t data = Le32At(file, 56);
    EXPECT_EQ(file.size(), 60 + data);
    EXPECT_EQ(Le32At(file, 4), 52 + data);
    // The block size has to match the 256 bytes per channel that the encoder uses, or the decoder
    // would take sample data for block headers.
    std::vector<int16_t> back =
        DecodeImaBlocks(file.data() + 60, data, c.channels, 256 * c.channels);
    ASSERT_EQ(back.size(), static_cast<size_t>(c.padded) * c.channels);
    // The step size starts at its smallest and takes a few samples to grow;
    // from then on ADPCM follows within a few percent.
    const size_t settle = std::min<size_t>(pcm.size(), 32u * c.channels);
    double err = 0;
    for (size_t i = settle; i < pcm.size(); ++i) err += std::pow(back[i] - pcm[i], 2);
    if (pcm.size() > settle) {
      EXPECT_LT(std::sqrt(err / (pcm.size() - settle)), 600.0);  // 3 % of the amplitude
    }
    // Padding repeats the last frame.
    for (size_t i = pcm.size(); i < back.size(); ++i) {
      // pcm.size() is a multiple of the channel count, so i % channels picks the same channel in
      // the last real frame. The tolerance allows for the loss in ADPCM.
      EXPECT_NEAR(back[i], pcm[pcm.size() - c.channels + i % c.channels], 1000);
    }
  }
}

// The limit is in bytes but is kept in whole frames: 3001 with 2-byte frames ends at 3000. The
// write that meets the limit returns only what it took, and later ones return 0, which is not an
// error. A limit of 0 means none.
TEST(QelEncode, ByteLimitWritesUpToTheLimitThenStops) {
  struct Case {
    const char* name;
    int64_t limit;
    int64_t written;
    int64_t firstReturn;
  };
  const Case cases[] = {
      {"limit equal to a block writes that block", 4096, 4096, 4096},
      {"limit inside a block writes whole frames up to it", 3001, 3000, 3000},
      {"limit after two blocks", 8192, 8192, 4096},
      {"no limit", 0, 3 * 4096, 4096},
  };
  Bytes block = ToBytes(Sine16(2048, 1, 44100, 440, 1000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = MemoryWriter();
    QelEncodeSettings s = Settings("raw", out.get(), kMono16, kMono16);
    s.byteLimit = c.limit;
    s.stopRecord = 1;
    int32_t frames = 2048;
    auto e = QelEncode_Create(&frames, &s);
    ASSERT_TRUE(e);
    // Adopt takes over the reference that Create handed out, so there is no Release call here. The
    // settings carry only a plain pointer to the stream; out is declared first and so outlives
    // enc.
    ZvRef<QelEncode> enc = ZvRef<QelEncode>::Adopt(e.ptr);
    EXPECT_EQ(enc->Write(block.data(), 4096), c.firstReturn);
    enc->Write(block.data(), 4096);
    enc->Write(block.data(), 4096);
    EXPECT_EQ(enc->BytesWritten(), c.written);
    EXPECT_EQ(enc->FramesWritten(), c.written / 2);
    EXPECT_EQ(enc->IsStopped(), c.limit != 0);
    if (c.limit != 0) {
      EXPECT_EQ(enc->Write(block.data(), 4096), 0);
      EXPECT_EQ(enc->GetStopRecord().size, 16);
      EXPECT_EQ(enc->GetStopRecord().state, 2);
    }
    EXPECT_EQ(enc->Finish(), ZV_OK);
    // Raw output has no header, so the stream's length must equal the bytes counted.
    EXPECT_EQ(out->GetLength(), c.written);
  }
}

// The duration becomes a byte limit when the encoder is created: 250 ms at 8000 Hz is 2000 frames,
// at 4 bytes each 8000 bytes. The single write below offers 8000 frames, and only the first 2000
// are kept.
TEST(QelEncode, DurationSetsTheByteLimit) {
  auto out = MemoryWriter();
  QelEncodeFormat f{16, 8000, 2, 0};
  QelEncodeSettings s = Settings("wav", out.get(), f, f);
  s.maxDurationMs = 250;
  int32_t frames = 0;
  auto e = QelEncode_Create(&frames, &s);
  ASSERT_TRUE(e);
  ZvRef<QelEncode> enc = ZvRef<QelEncode>::Adopt(e.ptr);
  EXPECT_EQ(enc->GetSettings()->byteLimit, 8000);  // 250 ms of 16-bit stereo at 8 kHz
  Bytes pcm = ToBytes(Sine16(8000, 2, 8000, 440, 1000));
  enc->Write(pcm.data(), static_cast<int64_t>(pcm.size()));
  EXPECT_TRUE(enc->IsStopped());
  EXPECT_EQ(enc->FramesWritten(), 2000);
  EXPECT_EQ(enc->DurationMs(0), 250);
  EXPECT_EQ(enc->DurationMs(1), 0);
  // Without a stop record the owner's Stop is not taken.
  EXPECT_EQ(enc->Stop(5), 0);
}

// The first Stop wins: it returns 1 and its reason stays, while a second one returns 0 and changes
// nothing. After it, Write takes no bytes and returns 0.
TEST(QelEncode, StopKeepsARecordWhenAsked) {
  auto out = MemoryWriter();
  QelEncodeSettings s = Settings("raw", out.get(), kMono16, kMono16);
  s.stopRecord = 1;
  int32_t frames = 0;
  auto e = QelEncode_Create(&frames, &s);
  ASSERT_TRUE(e);
  ZvRef<QelEncode> enc = ZvRef<QelEncode>::Adopt(e.ptr);
  EXPECT_EQ(enc->Stop(7), 1);
  EXPECT_EQ(enc->Stop(8), 0);
  EXPECT_EQ(enc->GetStopRecord().reason, 7);
  int16_t x[4] = {1, 2, 3, 4};
  EXPECT_EQ(enc->Write(x, sizeof x), 0);
  EXPECT_EQ(out->GetLength(), 0);
}

// The 44-byte WAV header does not fit in 10 bytes, so Create itself fails. With 44 + 3000 bytes of
// room one block of 2048 fits and the next does not. Raw has no header, so Create succeeds even
// with no room and the first Write fails.
TEST(QelEncode, WriteFailuresAreReportedNotCounted) {
  struct Case {
    const char* type;
    size_t room;
    bool openFails;
  };
  const Case cases[] = {{"wav", 10, true}, {"wav", 44 + 3000, false}, {"au", 24 + 100, false},
                        {"raw", 0, false}};
  Bytes block = ToBytes(Sine16(1024, 1, 44100, 440, 1000));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " room " << c.room);
    FullStream stream(c.room);
    QelEncodeSettings s = Settings(c.type, &stream, kMono16, kMono16);
    int32_t frames = 1024;
    auto e = QelEncode_Create(&frames, &s);
    if (c.openFails) {
      EXPECT_EQ(e.code, ZV_ERR_NOMEM);
      continue;
    }
    ASSERT_TRUE(e);
    ZvRef<QelEncode> enc = ZvRef<QelEncode>::Adopt(e.ptr);
    int64_t r = 0;
    // Four rounds are enough, as no case has room for more than one block.
    for (int i = 0; i < 4 && r >= 0; ++i) r = enc->Write(block.data(), 2048);
    EXPECT_EQ(r, ZV_ERR_ARG);
    EXPECT_LE(enc->BytesWritten(), static_cast<int64_t>(c.room));
    // A block that failed must not be counted in part, so the count stays at 0 or 2048.
    EXPECT_EQ(enc->BytesWritten() % 2048, 0);
    // The failure sticks: later writes and Finish report it too, so a caller that missed the first
    // error still learns of it.
    EXPECT_EQ(enc->Write(block.data(), 2048), ZV_ERR_ARG);
    EXPECT_EQ(enc->Finish(), ZV_ERR_ARG);
  }
}

TEST(QelEncode, FullDiskIsReportedAtTheLatestOnFinish) {
  // On Linux this device opens normally but refuses every write for lack of space. Where it does
  // not exist, the test is skipped.
  auto file = ZvRef<ZvStream>::Adopt(ZvStream_WriteOnly_File::Create("/dev/full", 0));
  if (!file) GTEST_SKIP() << "no /dev/full";
  QelEncodeSettings s = Settings("wav", file.get(), kMono16, kMono16);
  int32_t frames = 0;
  auto e = QelEncode_Create(&frames, &s);
  ASSERT_TRUE(e);  // the header still sits in the stdio buffer
  ZvRef<QelEncode> enc = ZvRef<QelEncode>::Adopt(e.ptr);
  Bytes block = ToBytes(Sine16(1024, 1, 44100, 440, 1000));
  bool failed = false;
  // Whether a Write already fails depends on when stdio flushes its buffer, so the loop result is
  // not asserted. Finish has to report the failure in either case.
  for (int i = 0; i < 64 && !failed; ++i) failed = enc->Write(block.data(), 2048) < 0;
  EXPECT_EQ(enc->Finish(), ZV_ERR_ARG);
}

TEST(QelEncode, RawWritesThroughTheCallback) {
  // Static so that the lambda below can reach it without a capture; a lambda with captures does
  // not convert to a plain function pointer. It outlives the test body, hence the clear for
  // repeated runs.
  static Bytes got;
  got.clear();
  auto out = MemoryWriter();
  QelEncodeSettings s = Settings("raw", out.get(), kStereo16, kMono16);
  s.writeCallback = [](const void* data, size_t size, size_t count, ZvStream*) -> size_t {
    const auto* p = static_cast<const uint8_t*>(data);
    got.insert(got.end(), p, p + size * count);
    // Returns the number of items taken, as fwrite does, not the number of bytes.
    return count;
  };
  std::vector<int16_t> pcm = {100, 300, -100, -301, 32767, 32767};
  int64_t frames = 0;
  Encode(s, ToBytes(pcm), 4096, &frames);
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(out->GetLength(), 0);
  // Stereo is mixed to mono as the average, rounded down: (-100 - 301) / 2 = -200.5 gives -201.
  // The sum 32767 + 32767 does not fit 16 bits, so it must be formed in a wider type. The stream
  // itself stays empty because the callback took the data.
  EXPECT_EQ(FromBytes16(got.data(), got.size()), (std::vector<int16_t>{200, -201, 32767}));
}

// A rate change gives about frames * out / in: 3000 at 22050 Hz become 6000 at 44100 Hz, and 800
// at 8000 Hz become about 1102 at 11025 Hz. The ranges leave room for the converter's handling of
// the ends; changing channels alone must keep the count exact.
TEST(QelEncode, ChannelsAndRatesAreConverted) {
  struct Case {
    const char* name;
    QelEncodeFormat in, out;
    int frames;
    int64_t minFrames, maxFrames;
  };
  const Case cases[] = {
      {"mono to stereo", {16, 22050, 1, 0}, {16, 22050, 2, 0}, 3000, 3000, 3000},
      {"stereo to mono", {16, 22050, 2, 0}, {16, 22050, 1, 0}, 3000, 3000, 3000},
      {"22050 to 44100", {16, 22050, 1, 0}, {16, 44100, 1, 0}, 3000, 6000, 6001},
      {"44100 to 22050 stereo", {16, 44100, 2, 0}, {16, 22050, 2, 0}, 3000, 1500, 1501},
      {"8-bit 8000 to 16-bit 11025", {8, 8000, 1, 0}, {16, 11025, 1, 0}, 800, 1100, 1110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input;
    if (c.in.bits == 8) {
      input.assign(c.frames, 0x20);
    } else {
      input = ToBytes(Sine16(c.frames, c.in.channels, c.in.sampleRate, 200, 10000));
    }
    int64_t frames = 0;
    Bytes file = Encode(Settings("wav", nullptr, c.in, c.out), input, 1000, &frames);
    EXPECT_GE(frames, c.minFrames);
    EXPECT_LE(frames, c.maxFrames);
    Decoded d = DecodeAll(file);
    ASSERT_EQ(d.code, ZV_OK);
    // The decoder finds the length from the file, so this ties the header to the encoder's own
    // count.
    EXPECT_EQ(d.frames, frames);
    EXPECT_EQ(d.format.sampleRate, c.out.sampleRate);
    EXPECT_EQ(d.format.channels, c.out.channels);
  }
}

TEST(QelEncode, EncodedFilesDecodeToTheSamePcm) {
  struct Case {
    const char* type;
    QelEncodeFormat f;
  };
  const Case cases[] = {
      {"wav", {16, 44100, 2, 0}}, {"wav", {8, 8000, 1, 0}},  {"au", {16, 22050, 1, 0}},
      {"au", {8, 11025, 2, 0}},   {"au", {32, 48000, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.f.bits);
    Bytes input;
    if (c.f.bits == 16) {
      input = ToBytes(Sine16(2500, c.f.channels, c.f.sampleRate, 500, 30000));
    } else if (c.f.bits == 8) {
      // 7 is odd, so i * 7 cut to a byte runs through all 256 values, including both extremes.
      for (int i = 0; i < 2500 * c.f.channels; ++i) input.push_back(static_cast<uint8_t>(i * 7));
    } else {
      for (int i = 0; i < 2500; ++i) {
        // Runs from -1.0 up to 127/128 and never reaches +1.0, so the scaling by 128 loses
        // nothing: the lowest value, -128 * 2^24, is exactly the smallest int32_t.
        int32_t v = (i % 256 - 128) * (1 << 17);  // 8.24
        input.insert(input.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
      }
    }
    Decoded d = DecodeAll(Encode(Settings(c.type, nullptr, c.f, c.f), input, 3000));
    ASSERT_EQ(d.code, ZV_OK);
    EXPECT_EQ(d.frames, 2500);
    if (c.f.bits == 32) {
      // Full-scale 32-bit in the file: 8.24 times 128.
      for (int i = 0; i < 2500; ++i) {
        int32_t v;
        std::memcpy(&v, d.data.data() + 4 * i, 4);
        ASSERT_EQ(v, (i % 256 - 128) * (1 << 24));
      }
    } else {
      EXPECT_EQ(d.data, input);
    }
  }
}

TEST(QelEncode, FullScaleInputSaturatesInsteadOfWrapping) {
  // 8.24 input at +1.0 and beyond must not come out as -32768 or -128.
  const int32_t fixed[] = {0x1000000, -0x1000000, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)};
  Bytes input(sizeof fixed);
  std::memcpy(input.data(), fixed, sizeof fixed);
  const QelEncodeFormat in{32, 8000, 1, 0};
  Bytes raw16 = Encode(Settings("raw", nullptr, in, {16, 8000, 1, 0}), input);
  // 16-bit output divides 8.24 by 512, so +1.0 gives 32768 and is clipped to 32767, while -1.0
  // gives exactly -32768. For 8 bits the divisor is 2^17, and +1.0 gives 128, clipped to 0x7F.
  EXPECT_EQ(FromBytes16(raw16.data(), raw16.size()),
            (std::vector<int16_t>{32767, -32768, 32767, -32768}));
  Bytes raw8 = Encode(Settings("raw", nullptr, in, {8, 8000, 1, 0}), input);
  EXPECT_EQ(raw8, (Bytes{0x7F, 0x80, 0x7F, 0x80}));
  Bytes au32 = Encode(Settings("au", nullptr, in, in), input);
  ASSERT_EQ(au32.size(), 24u + 16u);
  // The two extreme inputs matter most here: multiplied by 128 in 32 bits, 0x7FFFFFFF would wrap
  // to -128 and 0x80000000 to 0.
  EXPECT_EQ(Be32At(au32, 24), 0x7FFFFFFFu);
  EXPECT_EQ(Be32At(au32, 28), 0x80000000u);
  EXPECT_EQ(Be32At(au32, 32), 0x7FFFFFFFu);
  EXPECT_EQ(Be32At(au32, 36), 0x80000000u);
}

TEST(QelEncode, ReadsNoFurtherThanTheInput) {
  // Exact-size heap blocks, so the sanitizer sees any read past them; odd
  // sizes and odd addresses for every conversion path.
  struct Case {
    const char* type;
    QelEncodeFormat in, out;
    size_t bytes;
  };
  const Case cases[] = {
      {"wav", {8, 8000, 1, 0}, {16, 8000, 2, 0}, 3},  {"wav", {8, 8000, 1, 0}, {8, 8000, 1, 0}, 1},
      {"raw", {16, 8000, 1, 0}, {8, 8000, 1, 0}, 2},  {"au", {16, 8000, 2, 0}, {16, 11025, 1, 0}, 4},
      {"raw", {8, 8000, 2, 0}, {16, 22050, 2, 0}, 6}, {"au", {32, 8000, 1, 0}, {16, 8000, 1, 0}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.in.bits << " bits, " << c.bytes);
    for (size_t shift : {0, 1}) {
      // The block ends exactly at the last input byte for both shifts. A shift of 1 moves the
      // start to an odd address, so 16-bit and 32-bit samples are read unaligned.
      std::unique_ptr<uint8_t[]> block(new uint8_t[c.bytes + shift]);
      std::memset(block.get(), 0x40, c.bytes + shift);
      auto out = MemoryWriter();
      QelEncodeSettings s = Settings(c.type, out.get(), c.in, c.out);
      int32_t frames = 0;
      auto e = QelEncode_Create(&frames, &s);
      ASSERT_TRUE(e);
      ZvRef<QelEncode> enc = ZvRef<QelEncode>::Adopt(e.ptr);
      // How many bytes are accepted or produced is not the point here, only that Write reports no
      // error.
      EXPECT_GE(enc->Write(block.get() + shift, static_cast<int64_t>(c.bytes)), 0);
      EXPECT_EQ(enc->Finish(), ZV_OK);
    }
  }
}

TEST(QelEncode, CreateRefusesBadSettings) {
  auto out = MemoryWriter();
  struct Case {
    const char* name;
    QelEncodeSettings s;
    ZvResult code;
  };
  // Starts from settings that are otherwise valid, so a refusal can be traced to what the case
  // changes.
  auto with = [&](auto change) {
    QelEncodeSettings s = Settings("wav", out.get(), kMono16, kMono16);
    change(s);
    return s;
  };
  // The codes tell the kinds of refusal apart: missing or wrongly sized settings give ZV_ERR_ARG,
  // an unknown type or an unusable format ZV_ERR_NOMEM, and an encoding or depth the type cannot
  // store ZV_ERR_UNKNOWN. "AU" and "Raw" getting the last code shows that the type was recognised
  // regardless of case.
  const Case cases[] = {
      {"no stream", with([](QelEncodeSettings& s) { s.stream = nullptr; }), ZV_ERR_ARG},
      {"no type", with([](QelEncodeSettings& s) { s.type = nullptr; }), ZV_ERR_ARG},
      {"wrong size", with([](QelEncodeSettings& s) { s.size = 84; }), ZV_ERR_ARG},
      {"unknown type", with([](QelEncodeSettings& s) { s.type = "mp3"; }), ZV_ERR_NOMEM},
      {"wav with a-law", with([](QelEncodeSettings& s) { s.encoding = "alaw"; }), ZV_ERR_UNKNOWN},
      {"au with adpcm", with([](QelEncodeSettings& s) {
         s.type = "AU";
         s.encoding = "ima_adpcm";
       }),
       ZV_ERR_UNKNOWN},
      {"wav 32-bit output", with([](QelEncodeSettings& s) { s.output.bits = 32; }), ZV_ERR_UNKNOWN},
      {"raw 24-bit output", with([](QelEncodeSettings& s) {
         s.type = "Raw";
         s.output.bits = 24;
       }),
       ZV_ERR_UNKNOWN},
      {"input 24 bits", with([](QelEncodeSettings& s) { s.input.bits = 24; }), ZV_ERR_NOMEM},
      {"three channels", with([](QelEncodeSettings& s) { s.output.channels = 3; }), ZV_ERR_NOMEM},
      {"zero rate", with([](QelEncodeSettings& s) { s.input.sampleRate = 0; }), ZV_ERR_NOMEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t frames = 0;
    auto e = QelEncode_Create(&frames, &c.s);
    EXPECT_FALSE(e);
    EXPECT_EQ(e.code, c.code);
  }
  EXPECT_EQ(QelEncode_Create(nullptr, nullptr).code, ZV_ERR_ARG);
}

// Empty or null input is an error, unlike the 0 that a stopped encoder returns, and it does not
// stick: the later valid Write succeeds. Option 1 acts as a byte limit, so with the value 2 a
// single sample stops the encoder.
TEST(QelEncode, WriteNeedsBytes) {
  auto out = MemoryWriter();
  QelEncodeSettings s = Settings("raw", out.get(), kMono16, kMono16);
  int32_t frames = 0;
  auto e = QelEncode_Create(&frames, &s);
  ASSERT_TRUE(e);
  ZvRef<QelEncode> enc = ZvRef<QelEncode>::Adopt(e.ptr);
  int16_t x = 0;
  EXPECT_EQ(enc->Write(&x, 0), ZV_ERR_ARG);
  EXPECT_EQ(enc->Write(nullptr, 2), ZV_ERR_ARG);
  EXPECT_EQ(enc->SetOption(2, 5), ZV_ERR_ARG);
  EXPECT_EQ(enc->SetOption(1, 2), ZV_OK);
  EXPECT_EQ(enc->Write(&x, 2), 2);
  EXPECT_TRUE(enc->IsStopped());
}

}  // namespace

namespace {

// A file an encoder was writing, as its writer leaves it: the frames
// given written and the header brought up to date (running), then finished.
struct LeftFiles {
  Bytes running, finished;
};

// Input is 16-bit whatever the output format, so 8-bit output goes through conversion. A failed
// step leaves the members not yet filled empty, which the caller has to check.
LeftFiles WriteAndLeave(const char* type, const char* encoding, QelEncodeFormat format,
                        int frames) {
  LeftFiles left;
  auto out = MemoryWriter();
  const QelEncodeFormat in{16, format.sampleRate, format.channels, 0};
  QelEncodeSettings s = Settings(type, out.get(), in, format, encoding);
  int32_t block = 0;
  auto made = QelEncode_Create(&block, &s);
  if (!made) return left;
  ZvRef<QelEncode> e = ZvRef<QelEncode>::Adopt(made.ptr);
  const Bytes input = ToBytes(Sine16(frames, format.channels, format.sampleRate, 440, 0.5));
  if (e->Write(input.data(), static_cast<int64_t>(input.size())) < 0 ||
      e->PatchHeader() != ZV_OK)
    return left;
  // Copied before Finish, which may still change the stream; this is the state a killed writer
  // would leave.
  left.running = Contents(out.get());
  if (e->Finish() == ZV_OK) left.finished = Contents(out.get());
  return left;
}

}  // namespace

// A recording cut off by a kill is known by the header its encoder keeps
// up to date while it writes: the encoder's own layout, stating whole
// frames (whole blocks of IMA ADPCM) that are all there. What was written
// after the last update counts in whole frames, and the header given back
// states them; a file cut shorter than its header says, a header with no
// data behind it and a header of the other type are no file left by it.
TEST(QelEncode, AFileLeftUnfinishedIsKnownByItsUpToDateHeader) {
  struct Format {
    const char* name;
    const char* type;
    const char* other;
    const char* encoding;
    QelEncodeFormat format;
    int64_t unit;  // a frame's bytes, a block's for IMA ADPCM
    int64_t header;
  };
  const Format formats[] = {
      {"WAV 16-bit stereo", "wav", "au", nullptr, kStereo16, 4, 44},
      {"WAV 8-bit mono", "wav", "au", nullptr, {8, 8000, 1, 0}, 1, 44},
      {"WAV IMA ADPCM stereo", "wav", "au", "ima_adpcm", kStereo16, 512, 60},
      {"AU 16-bit stereo", "au", "wav", nullptr, kStereo16, 4, 24},
      {"AU mu-law mono", "au", "wav", "ulaw", kMono16, 1, 24},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    const LeftFiles left = WriteAndLeave(f.type, f.encoding, f.format, 3001);
    ASSERT_GT(left.running.size(), static_cast<size_t>(f.header));
    ASSERT_FALSE(left.finished.empty());
    const int64_t data = static_cast<int64_t>(left.running.size()) - f.header;
    QelEncodeLeftFile read;
    auto readBack = [&](const Bytes& b, const char* type) {
      // Only the start of the file is passed, up to the 60 bytes of the longest header in the
      // table, along with the full file length. Each call writes into the same read, so the checks
      // after it concern the latest call.
      return QelEncode_ReadLeftFile(type, b.data(), std::min<size_t>(b.size(), 60), b.size(),
                                    &read);
    };
    ASSERT_TRUE(readBack(left.running, f.type));
    EXPECT_EQ(read.headerBytes, f.header);
    EXPECT_EQ(read.statedBytes, data);
    EXPECT_EQ(read.wholeBytes, data);
    EXPECT_EQ(Bytes(read.header, read.header + f.header),
              Bytes(left.running.begin(), left.running.begin() + f.header));

    // Two frames and a part of one written after the last update.
    Bytes more = left.running;
    // With 4-byte frames this adds 9 bytes, of which 8 count. One-byte frames cannot be cut in
    // part, so they get just the two.
    more.insert(more.end(), static_cast<size_t>(2 * f.unit + (f.unit > 1 ? 1 : 0)), 0x22);
    ASSERT_TRUE(readBack(more, f.type));
    EXPECT_EQ(read.statedBytes, data);
    EXPECT_EQ(read.wholeBytes, data + 2 * f.unit);
    Bytes patched(read.header, read.header + f.header);
    patched.insert(patched.end(), more.begin() + f.header, more.end());
    // The stray bytes of the partial frame are still at the end of patched; the new header must
    // leave them out of its stated size.
    ASSERT_TRUE(readBack(patched, f.type));
    EXPECT_EQ(read.statedBytes, data + 2 * f.unit) << "the header given back states them";
    const Decoded decoded = DecodeAll(patched);
    EXPECT_EQ(decoded.code, ZV_OK);

    ASSERT_TRUE(readBack(left.finished, f.type)) << "finished but not yet named";
    // For 8-bit mono, 3001 data bytes are odd, so the finished WAV ends in a pad byte that must
    // not be taken for one more frame. A short last block of IMA ADPCM must count as stated too.
    EXPECT_EQ(read.wholeBytes, read.statedBytes);

    const Bytes shorter(left.running.begin(), left.running.end() - 1);
    EXPECT_FALSE(readBack(shorter, f.type)) << "cut shorter than its header says";
    const Bytes headerAlone(left.running.begin(), left.running.begin() + f.header);
    EXPECT_FALSE(readBack(headerAlone, f.type)) << "a header alone";
    EXPECT_FALSE(readBack(left.running, f.other)) << "the other type";
  }
}
