/*
 * Checks the conversions between PCM formats and 8.24 blocks: G.711 coding, narrowing and
 * widening, channel mapping, and imports with gain and pan. G.711 results are compared with
 * reference functions built here from the level and decision formulas, and the other tests use
 * literal samples. Multi-format imports are described by ZvSampleSpan pairs made with Span, with
 * sources placed in exactly sized heap blocks. A last test checks that a chain of converters
 * leaves the allocation count unchanged.
 */
#include "audio/zv_pcm.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/common/alloc_count.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;

// G.711 written out from its definition, independently of the coder under
// test. mu-law: the code is stored inverted; segment seg (0..7) with mantissa
// m reconstructs the 14-bit magnitude ((2m + 33) << seg) - 33. A-law: the even
// bits are inverted; segment 0 reconstructs 2m + 1, segment s > 0
// (2m + 33) << (s - 1) on the 13-bit scale.
int RefULawLevel(int seg, int m) { return ((2 * m + 33) << seg) - 33; }
// The top level, segment 7 with mantissa 15, is 63 << 6 = 4032, which becomes 32256 once scaled to
// 16 bits.
int RefALawLevel(int seg, int m) { return seg == 0 ? 2 * m + 1 : (2 * m + 33) << (seg - 1); }

// The smallest magnitude that quantises to each level (its decision value).
int RefULawDecision(int seg, int m) { return ((2 * m + 32) << seg) - 33; }
// Each decision value lies just below its level. The last step of segment 0 starts at 30 and
// segment 1 starts at 32, so the steps join without a gap.
int RefALawDecision(int seg, int m) { return seg == 0 ? 2 * m : (2 * m + 32) << (seg - 1); }

int RefULawDecode(int code) {
  const int u = code ^ 0xFF;
  // Multiplying by 4 lifts the 14-bit magnitude to 16 bits. Code 0x00 inverts to 0xFF, segment 7
  // with mantissa 15: 8031 * 4 = 32124, negative because bit 7 is set after inversion.
  const int mag = RefULawLevel((u >> 4) & 7, u & 15) * 4;
  return (u & 0x80) ? -mag : mag;
}

int RefALawDecode(int code) {
  const int a = code ^ 0x55;
  // The 13-bit magnitude is scaled by 8. Code 0x00 becomes 0x55, segment 5 with mantissa 5: (43 <<
  // 4) * 8 = 5504. The sign bit works the other way round from mu-law: set means positive, so this
  // one is -5504.
  const int mag = RefALawLevel((a >> 4) & 7, a & 15) * 8;
  return (a & 0x80) ? mag : -mag;
}

// Searches the 128 levels, lowest first, for the last whose decision value
// the magnitude reaches.
template <typename Decision>
int RefQuantise(int mag, Decision decision) {
  // Decision values rise with the index, so the last match is the right level. Magnitude 0 stays
  // at index 0 under both laws.
  int index = 0;
  for (int seg = 0; seg < 8; ++seg)
    for (int m = 0; m < 16; ++m)
      if (mag >= decision(seg, m)) index = seg * 16 + m;
  return index;
}

// mu-law quantises |s| >> 2 (clipped at 8159, the top decision range), the
// sign taken so that -3..3 are all +0.
int RefULawEncode(int s) {
  // Division truncates toward zero where a shift would round down, so -3 gives magnitude 0 and not
  // 1.
  int mag = (s < 0 ? -s : s) / 4;
  if (mag > 8159) mag = 8159;
  const int index = RefQuantise(mag, RefULawDecision);
  // Takes the sign from the quantised value. -4 gives -1, hence index 1 with the sign bit, 0x81,
  // stored as 0x7E; -3 gives 0 and is stored as 0xFF like silence.
  const bool negative = s / 4 < 0;
  return ((negative ? 0x80 : 0x00) | index) ^ 0xFF;
}

// A-law has no zero level: -1 lies in the first negative step, so a negative
// sample's magnitude is (-s - 1) >> 3.
int RefALawEncode(int s) {
  const bool negative = s < 0;
  // Subtracting one first makes the negative steps mirror the positive ones shifted by one sample:
  // -16 still falls in the first step while 16 is already in the second. It also keeps -32768 in
  // range, as 32767 >> 3 = 4095.
  const int mag = (negative ? -s - 1 : s) >> 3;
  const int index = RefQuantise(mag, RefALawDecision);
  return (negative ? index : 0x80 | index) ^ 0x55;
}

TEST(ZvPcm, G711DecodeTablesAreTheStandardOnes) {
  std::vector<uint8_t> codes(256);
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  std::vector<int16_t> ulaw(256), alaw(256);
  // The first argument selects the law: 0 for mu-law, 1 for A-law. Feeding the codes in order
  // makes the output a copy of the decode table.
  ASSERT_EQ(ZvDsp_ExpandG711(0, codes.data(), 256, ulaw.data(), 1, 1), ZV_OK);
  ASSERT_EQ(ZvDsp_ExpandG711(1, codes.data(), 256, alaw.data(), 1, 1), ZV_OK);
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(ulaw[c], RefULawDecode(c));
    EXPECT_EQ(alaw[c], RefALawDecode(c));
  }
  struct Case {
    int alaw, code, value;
  };
  // Literal values pin the reference functions as well as the decoder, so an error common to both
  // would still be noticed. mu-law has two codes for zero, while the smallest A-law outputs are +8
  // and -8.
  const Case cases[] = {{0, 0x00, -32124}, {0, 0x80, 32124}, {0, 0xFF, 0},    {0, 0x7F, 0},
                        {1, 0x00, -5504},  {1, 0x80, 5504},  {1, 0xD5, 8},    {1, 0x55, -8},
                        {1, 0xAA, 32256},  {1, 0x2A, -32256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.alaw ? "A-law " : "mu-law ") << c.code);
    EXPECT_EQ((c.alaw ? alaw : ulaw)[c.code], c.value);
  }
}

TEST(ZvPcm, G711EncodersMatchTheReferenceForEverySample) {
  std::vector<int16_t> all(65536);
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
  std::vector<uint8_t> ulaw(65536), alaw(65536);
  ZvDsp_EncodeULaw(all.data(), 65536, ulaw.data());
  ZvDsp_EncodeALaw(all.data(), 65536, alaw.data());
  int uMismatch = 0, aMismatch = 0;
  for (int i = 0; i < 65536; ++i) {
    const int s = i - 32768;
    // The short circuit means the counter moves only on a mismatch. The first five are reported by
    // sample value and the rest are only counted, so a broken encoder does not flood the log.
    if (ulaw[i] != RefULawEncode(s) && uMismatch++ < 5) ADD_FAILURE() << "mu-law " << s;
    if (alaw[i] != RefALawEncode(s) && aMismatch++ < 5) ADD_FAILURE() << "A-law " << s;
  }
  EXPECT_EQ(uMismatch, 0);
  EXPECT_EQ(aMismatch, 0);

  struct Case {
    int16_t s;
    uint8_t ulaw, alaw;
  };
  // The rows sit at the sign and clipping edges. -3 and -4 fall on either side of the mu-law sign
  // change, while A-law already treats -1 as negative.
  const Case cases[] = {{0, 0xFF, 0xD5},        {-1, 0xFF, 0x55},       {-3, 0xFF, 0x55},
                        {-4, 0x7E, 0x55},       {4, 0xFE, 0xD5},        {32767, 0x80, 0xAA},
                        {-32768, 0x00, 0x2A},   {32124, 0x80, 0xAA},    {-5504, 0x29, 0x00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    uint8_t u = 0, a = 0;
    ZvDsp_EncodeULaw(&c.s, 1, &u);
    ZvDsp_EncodeALaw(&c.s, 1, &a);
    EXPECT_EQ(u, c.ulaw);
    EXPECT_EQ(a, c.alaw);
  }
}

TEST(ZvPcm, G711RoundTripsEveryCode) {
  for (int alawFlag = 0; alawFlag < 2; ++alawFlag) {
    for (int c = 0; c < 256; ++c) {
      SCOPED_TRACE(testing::Message() << alawFlag << " " << c);
      const uint8_t code = static_cast<uint8_t>(c);
      int16_t pcm = 0;
      uint8_t back = 0;
      // A decoded level must fall inside its own encoder step. A-law 0x55 decodes to -8, and (8 -
      // 1) >> 3 = 0 leads back to the first negative step and 0x55.
      ZvDsp_ExpandG711(alawFlag, &code, 1, &pcm, 1, 1);
      if (alawFlag) ZvDsp_EncodeALaw(&pcm, 1, &back);
      else ZvDsp_EncodeULaw(&pcm, 1, &back);
      // mu-law's negative zero decodes to 0, which encodes as positive zero.
      EXPECT_EQ(back, (!alawFlag && c == 0x7F) ? 0xFF : c);
    }
  }
}

TEST(ZvPcm, G711ExpandChannels) {
  const uint8_t src[4] = {0x00, 0xFF, 0x80, 0x7F};
  struct Case {
    int srcCh, dstCh, frames;
    std::vector<int16_t> want;
  };
  // Stereo to mono keeps the left code and drops the right: the first frame gives -32124, where an
  // average would give -16062. The count is in frames, so a stereo source reads two codes for
  // each.
  const Case cases[] = {
      {1, 1, 2, {-32124, 0}},
      {1, 2, 2, {-32124, -32124, 0, 0}},
      {2, 1, 2, {-32124, 32124}},
      {2, 2, 2, {-32124, 0, 32124, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcCh << "->" << c.dstCh);
    std::vector<int16_t> dst(c.want.size(), 1);
    EXPECT_EQ(ZvDsp_ExpandG711(0, src, c.frames, dst.data(), c.srcCh, c.dstCh), ZV_OK);
    EXPECT_EQ(dst, c.want);
  }
  int16_t dst = 5;
  // An unsupported channel count is refused before anything is written, which the untouched 5
  // confirms.
  EXPECT_EQ(ZvDsp_ExpandG711(0, src, 1, &dst, 3, 1), ZV_ERR_ARG);
  EXPECT_EQ(dst, 5);
}

TEST(ZvPcm, NarrowingSaturatesInsteadOfWrapping) {
  const std::vector<int32_t> src = {0,    kOne,      -kOne, kOne - 512, 512,  -512, -1,
                                    100 * kOne, -100 * kOne, INT32_MAX, INT32_MIN, kOne / 2};
  // Sixteen-bit output is the sample shifted right by 9 and then clamped. kOne would be 32768 and
  // clamps to 32767, while kOne - 512 reaches 32767 by itself. The shift rounds down, so -1 stays
  // -1 and does not become 0.
  const std::vector<int16_t> want16 = {0,     32767, -32768, 32767, 1,      -1, -1,
                                       32767, -32768, 32767, -32768, 16384};
  // Eight-bit output shifts by 17, so 512 vanishes to 0 but -512 still gives -1. kOne / 2 gives
  // 64.
  const std::vector<int8_t> want8 = {0, 127, -128, 127, 0, -1, -1, 127, -128, 127, -128, 64};
  const int32_t n = static_cast<int32_t>(src.size());
  std::vector<int16_t> s16(n);
  std::vector<int8_t> s8(n);
  std::vector<uint8_t> u8(n);
  ZvSampleConvert_To16(src.data(), n, s16.data());
  ZvSampleConvert_To8(src.data(), n, s8.data());
  ZvSampleConvert_ToU8(src.data(), n, u8.data());
  EXPECT_EQ(s16, want16);
  EXPECT_EQ(s8, want8);
  // Unsigned output is the signed byte with its top bit flipped, which moves silence to 0x80.
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(u8[i], static_cast<uint8_t>(want8[i]) ^ 0x80) << i;
  EXPECT_EQ(u8[0], 0x80);  // silence
}

TEST(ZvPcm, WideningFromSixteenBits) {
  const int16_t src[4] = {1, -1, 32767, -32768};
  int32_t dst[4];
  ZvDsp_S16ToFixed(4, dst, src, kOne);
  // One 16-bit step is 512 units, since full scale 32768 maps to 1.0 and 2^24 / 2^15 = 512.
  EXPECT_EQ(dst[0], 512);
  EXPECT_EQ(dst[3], -kOne);
  ZvDsp_S16ToFixed(4, dst, src, kOne / 2);
  EXPECT_EQ(dst[1], -256);
  EXPECT_EQ(dst[2], 32767 * 256);
  ZvDsp_S16ToFixed(4, dst, src, 0);
  EXPECT_EQ(dst[2], 0);
  int32_t stereo[4] = {9, 9, 9, 9};
  // The count is in output samples, not frames: 4 fills two stereo frames from the first two
  // source samples. Passing a frame count would convert only half of the block.
  ZvDsp_S16MonoToFixedStereo(4, stereo, src, kOne / 4);
  EXPECT_EQ(stereo[0], 128);
  EXPECT_EQ(stereo[1], 128);
  EXPECT_EQ(stereo[2], -128);
  EXPECT_EQ(stereo[3], -128);
}

TEST(ZvPcm, ChannelConversionRules) {
  struct Case {
    const char* name;
    int srcCh, dstCh;
    std::vector<int32_t> src, want;
  };
  const Case cases[] = {
      {"copy mono", 1, 1, {1, -2}, {1, -2}},
      {"copy stereo", 2, 2, {1, -2, 3, -4}, {1, -2, 3, -4}},
      {"duplicate", 1, 2, {5, -6}, {5, 5, -6, -6}},
      {"average rounds down", 2, 1, {-1, 0, 3, 4}, {-1, 3}},
      // The sum of two full-scale channels needs 33 bits.
      {"no wrap", 2, 1, {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Frames follow from the source length and its channel count, and the destination is sized
    // from the expected result.
    const int32_t frames = static_cast<int32_t>(c.src.size()) / c.srcCh;
    std::vector<int32_t> dst(c.want.size(), 99);
    ASSERT_EQ(ZvSampleConvert_Channels32(c.src.data(), dst.data(), frames, c.srcCh, c.dstCh),
              ZV_OK);
    EXPECT_EQ(dst, c.want);
  }
  int32_t one = 0;
  // Only mono and stereo are accepted on either side in these cases; 0 and 6 channels return an
  // argument error.
  EXPECT_EQ(ZvSampleConvert_Channels32(&one, &one, 1, 0, 1), ZV_ERR_ARG);
  EXPECT_EQ(ZvSampleConvert_Channels32(&one, &one, 1, 2, 6), ZV_ERR_ARG);

  const int8_t s8[4] = {-128, 127, 1, -1};
  int32_t out[4];
  ZvSampleConvert_S8ToFixed(s8, out, 2, 2, 1);
  // Samples are widened before averaging, so the half step survives: -1 * 131072 / 2 = -65536.
  // Averaging the bytes first would round it away.
  EXPECT_EQ(out[0], (-128 + 127) * 131072 / 2);
  EXPECT_EQ(out[1], 0);
  ZvSampleConvert_S8ToFixed(s8, out, 2, 1, 2);
  EXPECT_EQ(out[0], -kOne);
  EXPECT_EQ(out[1], -kOne);
  EXPECT_EQ(out[3], 127 * 131072);
  const int16_t s16[2] = {-32768, -1};
  ZvSampleConvert_S16ToFixed(s16, out, 1, 2, 1);
  EXPECT_EQ(out[0], (-32768 * 512 + -512) >> 1);
  ZvSampleConvert_S16ToFixed(s16, out, 2, 1, 1);
  EXPECT_EQ(out[1], -512);
}

// Source data in a heap block of exactly its own size, so that AddressSanitizer
// catches any read past the last sample.
template <typename T>
std::unique_ptr<T[]> Exact(std::initializer_list<T> values) {
  std::unique_ptr<T[]> p(new T[values.size()]);
  std::copy(values.begin(), values.end(), p.get());
  return p;
}

// Fills in the layout only. The gain and pan fields and their flags are set by the tests that use
// them. The span borrows data, so the buffer must outlive it.
ZvSampleSpan Span(int32_t channels, int32_t bits, int32_t frames, void* data) {
  ZvSampleSpan s;
  s.channels = channels;
  s.bits = bits;
  s.frames = frames;
  s.data = data;
  return s;
}

TEST(ZvPcm, ImportWidensEightSixteenAndTwentyFourBitSamples) {
  // The allocations match the sample data, so a converter that loads whole words for speed would
  // read past the end here.
  auto s8 = Exact<int8_t>({0, -128, 127});            // three bytes: no whole word to read
  auto s16 = Exact<int16_t>({-32768, 32767, 1});      // six bytes
  auto s24 = Exact<uint8_t>({0x00, 0x00, 0x80,        // -2^23
                             0xFF, 0xFF, 0x7F,        // 2^23 - 1
                             0x01, 0x00, 0x00,        // 1
                             0xFF, 0xFF, 0xFF});      // -1
  struct Case {
    const char* name;
    ZvSampleSpan src;
    std::vector<int32_t> want;
  };
  // Sources pass 0 frames and still convert fully, because the length is taken from the
  // destination span. One step is worth 131072 units at 8 bits, 512 at 16 and 2 at 24, so 2^23 - 1
  // becomes kOne - 2. The 24-bit bytes are little-endian.
  const Case cases[] = {
      {"8-bit signed", Span(1, 8, 0, s8.get()), {0, -kOne, 127 * 131072}},
      {"16-bit", Span(1, 16, 0, s16.get()), {-kOne, 32767 * 512, 512}},
      {"24-bit", Span(1, 24, 0, s24.get()), {-kOne, kOne - 2, 2, -2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> dst(c.want.size(), 7);
    const ZvSampleSpan to = Span(1, 32, static_cast<int32_t>(c.want.size()), dst.data());
    ASSERT_EQ(ZvDsp_ImportPcm(&c.src, &to, 1), ZV_OK);
    EXPECT_EQ(dst, c.want);
  }
  std::vector<int32_t> dst(1);
  const ZvSampleSpan to = Span(1, 32, 1, dst.data());
  // Import accepts 8, 16 and 24 bits. A 12-bit source, a 32-bit one and a null source span each
  // return an argument error.
  const ZvSampleSpan bad = Span(1, 12, 1, s16.get());
  EXPECT_EQ(ZvDsp_ImportPcm(&bad, &to, 1), ZV_ERR_ARG);
  const ZvSampleSpan thirtyTwo = Span(1, 32, 1, s16.get());
  EXPECT_EQ(ZvDsp_ImportPcm(&thirtyTwo, &to, 1), ZV_ERR_ARG);
  EXPECT_EQ(ZvDsp_ImportPcm(nullptr, &to, 1), ZV_ERR_ARG);
}

TEST(ZvPcm, ImportAppliesGainPanAndChannelRules) {
  auto mono = Exact<int16_t>({16384, -16384});              // +-0.5
  auto stereo = Exact<int16_t>({16384, -32768, 2, 4});      // (0.5, -1.0), (tiny, tiny)
  const int32_t half = kOne / 2, quarter = kOne / 4;
  const int32_t h = 16384 * 512;                            // 0.5 in 8.24
  struct Case {
    const char* name;
    int16_t* data;
    int srcCh, dstCh, gainFlag, panFlag;
    int32_t gain, left, right;
    std::vector<int32_t> want;  // written over a destination of 10s
  };
  // The flags decide whether the gains count: "mono copy" carries a gain of 0 with the flag clear
  // and is not silenced. In "gain to mono" the channels are summed, scaled and then halved: (0.5 -
  // 1.0) * 0.5 / 2 = -0.125, and for the small pair (1024 + 2048) * 0.5 / 2 = 768. Pan gains apply
  // only to stereo output.
  const Case cases[] = {
      {"mono copy", mono.get(), 1, 1, 0, 0, 0, 0, 0, {h, -h}},
      {"mono to both", mono.get(), 1, 2, 0, 0, 0, 0, 0, {h, h, -h, -h}},
      {"stereo average", stereo.get(), 2, 1, 0, 0, 0, 0, 0, {(h - kOne) >> 1, 3 * 512}},
      {"gain", mono.get(), 1, 1, 1, 0, half, 0, 0, {h / 2, -h / 2}},
      {"unity gain", mono.get(), 1, 1, 1, 0, kOne, 0, 0, {h, -h}},
      {"gain to mono", stereo.get(), 2, 1, 1, 0, half, 0, 0,
       {ZvWrap32(ZvMulShift64(int64_t{h} - kOne, half, 24) >> 1), 768}},
      {"pan stereo", stereo.get(), 2, 2, 1, 1, kOne, half, quarter,
       {h / 2, -kOne / 4, 512, 512}},
      {"pan mono", mono.get(), 1, 2, 0, 1, 0, half, quarter, {h / 2, h / 4, -h / 2, -h / 4}},
      {"pan ignored for mono out", mono.get(), 1, 1, 1, 1, quarter, half, half, {h / 4, -h / 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZvSampleSpan src = Span(c.srcCh, 16, 0, c.data);
    src.gainFlag = c.gainFlag;
    src.panFlag = c.panFlag;
    src.gain = c.gain;
    src.leftGain = c.left;
    src.rightGain = c.right;
    const int32_t frames = static_cast<int32_t>(c.want.size()) / c.dstCh;
    // Both buffers start at 10 to tell the modes apart. A last argument of 1 must overwrite the
    // 10, and 0 must add to it.
    std::vector<int32_t> written(c.want.size(), 10), added(c.want.size(), 10);
    const ZvSampleSpan w = Span(c.dstCh, 32, frames, written.data());
    const ZvSampleSpan a = Span(c.dstCh, 32, frames, added.data());
    ASSERT_EQ(ZvDsp_ImportPcm(&src, &w, 1), ZV_OK);
    ASSERT_EQ(ZvDsp_ImportPcm(&src, &a, 0), ZV_OK);
    EXPECT_EQ(written, c.want);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(added[i], c.want[i] + 10) << i;
  }
}

TEST(ZvPcm, CopyChannelsTakesThirtyTwoBitSources) {
  // The first pair sums past 32 bits and must still average to INT32_MAX; the second cancels to 0.
  std::vector<int32_t> src = {INT32_MAX, INT32_MAX, -kOne, kOne};
  std::vector<int32_t> dst(2, 0);
  const ZvSampleSpan from = Span(2, 32, 0, src.data());
  const ZvSampleSpan to = Span(1, 32, 2, dst.data());
  ASSERT_EQ(ZvDspLibSrconv_CopyChannels(&from, &to, 1), ZV_OK);
  EXPECT_EQ(dst, (std::vector<int32_t>{INT32_MAX, 0}));
  // The bit depth alone makes this fail: CopyChannels takes 32-bit sources, the depth that
  // ImportPcm refuses.
  const ZvSampleSpan sixteen = Span(2, 16, 0, src.data());
  EXPECT_EQ(ZvDspLibSrconv_CopyChannels(&sixteen, &to, 1), ZV_ERR_ARG);
}

TEST(ZvPcm, ConvertPcmBetweenEightAndSixteenBits) {
  struct Case {
    const char* name;
    std::vector<uint8_t> src;
    int frames, srcBits, srcCh, dstBits, dstCh;
    std::vector<uint8_t> want;
  };
  // Eight-bit data is unsigned around 0x80 and 16-bit data is signed little-endian. Going down
  // keeps the high byte and flips its top bit, without rounding: 0x1234 gives 0x12 ^ 0x80 = 0x92,
  // and -1 gives 0x7F. Going up does the reverse with a zero low byte, so 0xFF becomes 0x7F00.
  const Case cases[] = {
      {"8 to 16: 0x80 is silence", {0x80, 0x00, 0xFF}, 3, 8, 1, 16, 1,
       {0x00, 0x00, 0x00, 0x80, 0x00, 0x7F}},
      {"16 to 8: high byte", {0x34, 0x12, 0x00, 0x80, 0xFF, 0xFF}, 3, 16, 1, 8, 1,
       {0x92, 0x00, 0x7F}},
      {"stereo to mono keeps left", {0x10, 0x20, 0x30, 0x40}, 2, 8, 2, 8, 1, {0x10, 0x30}},
      {"mono to stereo", {0x01, 0x02, 0x03, 0x04}, 2, 16, 1, 16, 2,
       {0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0x03, 0x04}},
      {"8 stereo to 16 mono", {0x80, 0x00, 0x81, 0x00}, 2, 8, 2, 16, 1, {0x00, 0x00, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> dst(c.want.size(), 0xEE);
    ASSERT_EQ(ZvDsp_ConvertPcm(c.src.data(), dst.data(), c.frames, c.srcBits, c.srcCh, c.dstBits,
                               c.dstCh),
              ZV_OK);
    EXPECT_EQ(dst, c.want);
    // The caller owns the returned block, which is released here with delete[].
    std::unique_ptr<uint8_t[]> alloc(
        ZvDsp_ConvertPcmAlloc(c.src.data(), c.frames, c.srcBits, c.srcCh, c.dstBits, c.dstCh));
    ASSERT_TRUE(alloc);
    EXPECT_EQ(std::vector<uint8_t>(alloc.get(), alloc.get() + c.want.size()), c.want);
  }
  uint8_t b = 0;
  EXPECT_EQ(ZvDsp_ConvertPcm(&b, &b, 1, 24, 1, 8, 1), ZV_ERR_ARG);
  // The allocating form has no status code, so bad channel counts and negative frame counts come
  // back as a null pointer.
  EXPECT_EQ(ZvDsp_ConvertPcmAlloc(&b, 1, 8, 3, 8, 1), nullptr);
  EXPECT_EQ(ZvDsp_ConvertPcmAlloc(&b, -1, 8, 1, 8, 1), nullptr);
}

TEST(ZvPcm, AudioThreadConvertersDoNotAllocate) {
  std::vector<int16_t> pcm(2048, 1000);
  std::vector<int32_t> block(2048);
  std::vector<uint8_t> bytes(2048);
  ZvSampleSpan src = Span(2, 16, 0, pcm.data());
  src.panFlag = 1;
  src.leftGain = kOne / 3;
  // 1024 stereo frames fill the 2048 values of block, which the next conversion then reads as a
  // flat run of samples.
  const ZvSampleSpan dst = Span(2, 32, 1024, block.data());
  uint8_t code = 0;
  ZvDsp_ExpandG711(1, &code, 1, pcm.data(), 1, 1);  // tables exist before the count starts
  const int64_t before = ZvTestAllocationCount();
  ZvDsp_ImportPcm(&src, &dst, 0);
  ZvSampleConvert_To16(block.data(), 2048, pcm.data());
  ZvDsp_EncodeULaw(pcm.data(), 2048, bytes.data());
  ZvDsp_ExpandG711(0, bytes.data(), 2048, pcm.data(), 1, 1);
  EXPECT_EQ(ZvTestAllocationCount(), before);
}

}  // namespace
