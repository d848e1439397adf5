/*
 * Checks decoding of WAV, AU and Ogg input and the transcoder built on top of it, using files made
 * in memory. Most tests run a table of cases: each case is turned into a file, opened through Open
 * for block reads and seeks or through DecodeAll for the whole stream, and compared with the known
 * samples. IMA ADPCM files come from the encoder itself, so those tests cover the round trip. The
 * damaged inputs are valid files with a few bytes or fields changed, and they must give an error
 * code or a limited number of frames.
 */
#include "audio/qel_decode.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <string>

#include "codec_helper.h"

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Makes 64 bytes that look like the first page of an Ogg Vorbis stream. The byte before the word
// is the packet type 1. With a one-entry segment table the page header takes 28 bytes, which puts
// that type byte at 28 and the word at 29, the position the tests use for a valid page.
Bytes OggIdentification(size_t vorbisAt) {
  Bytes b = Text("OggS");
  b.resize(vorbisAt, 0);
  b[vorbisAt - 1] = 1;
  Bytes v = Text("vorbis");
  b.insert(b.end(), v.begin(), v.end());
  b.resize(64, 0);
  return b;
}

struct Opened {
  ZvRef<QelDecode> decoder;
  QelDecodeResult result;
  QelDecodeFormat format{};
};

// The local stream reference ends with this function, so the decoder must hold its own for the
// reads and seeks that follow. When Create refuses the file, the adopted pointer is null and the
// tests see an empty decoder next to the error in result.
Opened Open(const Bytes& file, int32_t framesPerBlock = 0) {
  Opened o;
  auto in = Reader(file);
  QelDecode::Create(&o.result, in.get(), framesPerBlock, &o.format);
  o.decoder = ZvRef<QelDecode>::Adopt(o.result.decoder);
  return o;
}

std::vector<int16_t> Samples16(const Decoded& d) { return FromBytes16(d.data.data(), d.data.size()); }

TEST(QelDecode, SniffsKindsByTheirFirstBytes) {
  struct Case {
    const char* name;
    Bytes bytes;
    QelDecodeKind kind;
  };
  Bytes wav = MakeWav({});
  Bytes ogg = OggIdentification(29);
  Bytes avi = wav;
  std::memcpy(avi.data() + 8, "AVI ", 4);
  // These cases sit on the edges of the rules. The Vorbis word ends at byte 35, so 34 bytes are
  // one too few. An MPEG sync needs eleven set bits: 0xFF 0xFB has them, while 0xFF 0xC0 has only
  // ten. The WAV check needs the form type at byte 8, so RIFF alone is not enough.
  const Case cases[] = {
      {"au", Text(".snd"), QelDecodeKind::kAu},
      {"wav", Bytes(wav.begin(), wav.begin() + 12), QelDecodeKind::kWav},
      {"wav needs WAVE", Bytes(avi.begin(), avi.begin() + 12), QelDecodeKind::kUnknown},
      {"ogg vorbis", OggIdentification(29), QelDecodeKind::kOgg},
      {"vorbis one byte late", OggIdentification(30), QelDecodeKind::kUnknown},
      {"ogg without enough bytes", Bytes(ogg.begin(), ogg.begin() + 34), QelDecodeKind::kUnknown},
      {"id3", Text("ID3\x04"), QelDecodeKind::kAac},
      {"adif", Text("ADIF"), QelDecodeKind::kAac},
      {"adts sync", Bytes{0xFF, 0xF1, 0x50, 0x80}, QelDecodeKind::kAac},
      {"mpeg sync", Bytes{0xFF, 0xFB, 0x90, 0x00}, QelDecodeKind::kAac},
      {"ten bits only", Bytes{0xFF, 0xC0, 0x00, 0x00}, QelDecodeKind::kUnknown},
      {"au needs four bytes", Text(".sn"), QelDecodeKind::kUnknown},
      {"text", Text("hello world, this is not audio at all"), QelDecodeKind::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QelDecode_Sniff(c.bytes.data(), c.bytes.size()), c.kind);
  }
}

TEST(QelDecode, CreateNamesTheDecoderOrRefuses) {
  struct Case {
    const char* name;
    Bytes file;
    ZvResult code;
    const char* mime;
    const char* className;
  };
  AuSpec au;
  au.data = Bytes(8, 0);
  WavSpec wav;
  wav.data = Bytes(8, 0);
  Bytes id3 = Text("ID3\x03");
  id3.resize(200, 0);
  Bytes mpeg{0xFF, 0xFB, 0x90, 0x00};
  mpeg.resize(200, 0);
  Bytes text(100, 'x');
  // An Ogg identification without a real stream behind it.
  Bytes fakeOgg = OggIdentification(29);
  fakeOgg.resize(500, 0x55);
  // The two error codes mean different things here: ZV_ERR_UNKNOWN is for bytes that match no
  // kind, and ZV_ERR_NOMEM is for a kind that is recognised but whose decoder cannot be opened.
  const Case cases[] = {
      {"au", MakeAu(au), ZV_OK, "audio/basic", "ave/qel/decode/au/class"},
      {"wav", MakeWav(wav), ZV_OK, "audio/wav", "ave/qel/decode/wav/class"},
      {"aac behind id3 is refused", id3, ZV_ERR_NOMEM, nullptr, nullptr},
      {"mpeg frames count as aac", mpeg, ZV_ERR_NOMEM, nullptr, nullptr},
      {"40 bytes of text", text, ZV_ERR_UNKNOWN, nullptr, nullptr},
      {"empty", Bytes{}, ZV_ERR_UNKNOWN, nullptr, nullptr},
      {"damaged ogg", fakeOgg, ZV_ERR_NOMEM, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = Open(c.file);
    EXPECT_EQ(o.result.code, c.code);
    if (c.code == ZV_OK) {
      ASSERT_TRUE(o.decoder);
      EXPECT_STREQ(o.result.mimeType, c.mime);
      EXPECT_STREQ(o.decoder->MimeType(1), c.mime);
      EXPECT_EQ(o.decoder->MimeType(0), nullptr);
      EXPECT_STREQ(o.decoder->GetClassName(), c.className);
    } else {
      EXPECT_FALSE(o.decoder);
      // On failure blockBytes carries the error code instead of a size, so it must not be used to
      // allocate a block before code is checked.
      EXPECT_EQ(o.result.blockBytes, c.code);
      ASSERT_NE(o.result.reason, nullptr);
      EXPECT_GT(std::strlen(o.result.reason), 0u);
    }
  }
}

TEST(QelDecode, WavBlockSizesFollowTheOutputFormat) {
  struct Case {
    uint16_t channels, bits;
    int32_t framesPerBlock;
    int32_t blockBytes, outBits;
  };
  // The block size is frames times channels times output bytes per sample. Stereo 24-bit input
  // gives 1024 * 2 * 2 = 4096, not 6144, because the output width counts and not the stored one.
  const Case cases[] = {
      {2, 16, 0, 4096, 16},    // 1024 frames by default
      {2, 16, 1024, 4096, 16},
      {1, 8, 100, 100, 8},
      {2, 24, 1024, 4096, 16},  // 24-bit is delivered as 16-bit
      {1, 16, 1000, 2000, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.bits << "bit");
    WavSpec s;
    s.channels = c.channels;
    s.bits = c.bits;
    // Ten frames in the file's own sample width, which TotalFrames must report whatever the output
    // width is.
    s.data = Bytes(static_cast<size_t>(c.channels) * c.bits / 8 * 10, 0);
    Opened o = Open(MakeWav(s), c.framesPerBlock);
    ASSERT_EQ(o.result.code, ZV_OK);
    EXPECT_EQ(o.result.blockBytes, c.blockBytes);
    EXPECT_EQ(o.format.bits, c.outBits);
    EXPECT_EQ(o.format.channels, c.channels);
    EXPECT_EQ(o.format.sampleRate, 44100);
    EXPECT_EQ(o.decoder->TotalFrames(), 10);
  }
}

TEST(QelDecode, WavSamplesDecode) {
  struct Case {
    const char* name;
    uint16_t bits;
    Bytes data;
    std::vector<int> expect;  // decoded samples
  };
  // WAV stores 8-bit samples with an offset of 128, so 0x80 becomes 0 and 0xFF becomes 127. For 24
  // bits the lowest byte is dropped without rounding: 0x80 0x34 0x12 gives 0x1234 although the
  // dropped byte is half a unit.
  const Case cases[] = {
      {"8-bit is made signed", 8, Bytes{0x80, 0xFF, 0x00, 0x81, 0x7F}, {0, 127, -128, 1, -1}},
      {"16-bit little-endian", 16, Bytes{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80},
       {1, -1, 32767, -32768}},
      {"24-bit keeps the upper two bytes", 24,
       Bytes{0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x80, 0x34, 0x12, 0xFF, 0xFF, 0xFF},
       {32767, -32768, 0x1234, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavSpec s;
    s.bits = c.bits;
    s.data = c.data;
    Decoded d = DecodeAll(MakeWav(s));
    ASSERT_EQ(d.code, ZV_OK);
    ASSERT_EQ(d.frames, static_cast<int64_t>(c.expect.size()));
    for (size_t i = 0; i < c.expect.size(); ++i) {
      int got = c.bits == 8 ? static_cast<int8_t>(d.data[i]) : Samples16(d)[i];
      EXPECT_EQ(got, c.expect[i]) << "sample " << i;
    }
  }
}

TEST(QelDecode, WavChunksAreWalkedByLengthAndPad) {
  std::vector<int16_t> pcm = Sine16(300, 2, 44100, 440, 10000);
  struct Case {
    const char* name;
    Bytes before;
    Bytes after;
    uint32_t fmtLength;
  };
  // A walk that ignored the pad byte would look for the next chunk one byte too early after a body
  // of 5, 3, 1 or 17 bytes and miss the data chunk. The last case makes sure that the bytes of a
  // following chunk are not taken for samples.
  const Case cases[] = {
      {"plain", {}, {}, 16},
      {"odd chunk before the data", MakeChunk("LIST", Bytes(5, 'z')), {}, 16},
      {"fact and an odd chunk", Cat(MakeChunk("fact", Bytes(4, 1)), MakeChunk("odd ", Bytes(3, 'o'))),
       {}, 16},
      {"format with extra bytes", MakeChunk("junk", Bytes(1, 'j')), {}, 18},
      {"odd format chunk", {}, {}, 17},
      {"a chunk after the data", {}, MakeChunk("LIST", Bytes(100, 0x7F)), 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavSpec s;
    s.channels = 2;
    s.before = c.before;
    s.after = c.after;
    s.fmtLength = c.fmtLength;
    s.data = ToBytes(pcm);
    Decoded d = DecodeAll(MakeWav(s));
    ASSERT_EQ(d.code, ZV_OK);
    EXPECT_EQ(d.frames, 300);
    EXPECT_EQ(Samples16(d), pcm);
  }
}

TEST(QelDecode, ExtensibleWavIsTakenOnlyForPcm) {
  const Bytes pcmGuid{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // The two identifiers differ in their first byte only, so the decoder has to look inside the
  // extension and cannot decide by the 0xFFFE tag.
  Bytes floatGuid = pcmGuid;
  floatGuid[0] = 0x03;
  struct Case {
    const char* name;
    Bytes guid;
    ZvResult code;
  };
  const Case cases[] = {{"pcm", pcmGuid, ZV_OK}, {"float", floatGuid, ZV_ERR_NOMEM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavSpec s;
    s.tag = 0xFFFE;
    s.bits = 24;
    // The size of 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask and 16 of
    // identifier. The whole format chunk is 40 bytes long.
    s.fmtExtra = {22, 0, 24, 0, 4, 0, 0, 0};  // extra size, valid bits, channel mask
    s.fmtExtra.insert(s.fmtExtra.end(), c.guid.begin(), c.guid.end());
    // Two mono 24-bit samples, low byte first. The upper bytes 0xCC 0xED form 0xEDCC, which is
    // -0x1234 as a signed 16-bit value.
    s.data = {0x00, 0x34, 0x12, 0x00, 0xCC, 0xED};
    Decoded d = DecodeAll(MakeWav(s));
    ASSERT_EQ(d.code, c.code);
    if (c.code == ZV_OK) {
      EXPECT_EQ(Samples16(d), (std::vector<int16_t>{0x1234, -0x1234}));
    }
  }
}

TEST(QelDecode, WavReadStopsAtTheEndOfTheData) {
  WavSpec s;
  s.data = ToBytes(Sine16(1500, 1, 44100, 440, 8000));
  // The chunk behind the data is longer than the 500 frames missing from the second block. A
  // reader that filled its block from the file without minding the data length would return 1000
  // again instead of 500.
  s.after = MakeChunk("LIST", Bytes(4000, 0x55));
  Opened o = Open(MakeWav(s), 1000);
  ASSERT_EQ(o.result.code, ZV_OK);
  std::vector<uint8_t> block(o.result.blockBytes);
  EXPECT_EQ(o.decoder->Read(block.data()), 1000);
  EXPECT_EQ(o.decoder->Read(block.data()), 500);
  EXPECT_EQ(o.decoder->Read(block.data()), 0);
  EXPECT_EQ(o.decoder->Tell(), 1500);
}

TEST(QelDecode, SeekPositionsWholeFrames) {
  std::vector<int16_t> pcm = Sine16(2000, 2, 22050, 300, 12000);
  WavSpec s;
  s.channels = 2;
  s.rate = 22050;
  s.data = ToBytes(pcm);
  Opened o = Open(MakeWav(s), 10);
  ASSERT_EQ(o.result.code, ZV_OK);
  std::vector<uint8_t> block(o.result.blockBytes);
  struct Case {
    int64_t to, reached;
  };
  // A target past the end is cut to the frame count, not refused: 5000 lands on 2000, where the
  // next read gives 0 frames. From 1999 exactly one frame is left. The step from 100 back to 0
  // covers seeking backwards.
  const Case cases[] = {{100, 100}, {0, 0}, {1999, 1999}, {2000, 2000}, {5000, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(o.decoder->Seek(c.to), c.reached);
    EXPECT_EQ(o.decoder->Tell(), c.reached);
    int32_t n = o.decoder->Read(block.data());
    EXPECT_EQ(n, std::min<int64_t>(10, 2000 - c.reached));
    if (n > 0) {
      // Four bytes are one stereo frame, enough to show that the seek landed on a frame boundary
      // with the channels in order.
      auto got = FromBytes16(block.data(), 4);
      EXPECT_EQ(got[0], pcm[c.reached * 2]);
      EXPECT_EQ(got[1], pcm[c.reached * 2 + 1]);
    }
  }
  EXPECT_LT(o.decoder->Seek(-1), 0);
}

TEST(QelDecode, ImaAdpcmReadsWhatTheEncoderWrites) {
  struct Case {
    int frames, channels;
  };
  const Case cases[] = {{505, 1}, {1000, 2}, {2000, 1}, {1, 1}, {514, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames " << c.channels << " ch");
    const std::vector<int16_t> pcm = Sine16(c.frames, c.channels, 11025, 440, 20000);
    // Input and output share one 16-bit format; the encoding name alone selects ADPCM. The stream
    // is null because Encode puts in its own.
    QelEncodeFormat f{16, 11025, c.channels, 0};
    const Bytes file = Encode(Settings("wav", nullptr, f, f, "ima_adpcm"), ToBytes(pcm));
    const Decoded d = DecodeAll(file);
    ASSERT_EQ(d.code, ZV_OK);
    EXPECT_EQ(d.format.bits, 16);
    EXPECT_EQ(d.format.channels, c.channels);
    EXPECT_EQ(d.format.sampleRate, 11025);
    ASSERT_EQ(d.frames, c.frames) << "the frames written, without the padding";
    const std::vector<int16_t> back = Samples16(d);
    // The step starts at its smallest and takes a few samples to grow; then
    // ADPCM follows within a few percent of the amplitude.
    const size_t settle = std::min<size_t>(pcm.size(), 32u * c.channels);
    double err = 0;
    for (size_t i = settle; i < pcm.size(); ++i) err += std::pow(back[i] - pcm[i], 2);
    // The single-frame case has nothing left after the settling samples, and this check keeps the
    // mean from dividing by zero. The limit of 600 is 3 percent of the amplitude of 20000.
    if (pcm.size() > settle) {
      EXPECT_LT(std::sqrt(err / (pcm.size() - settle)), 600.0);
    }
    EXPECT_EQ(back[0], pcm[0]) << "a block starts with its sample";
  }
}

TEST(QelDecode, ImaAdpcmSeeksInsideBlocks) {
  const std::vector<int16_t> pcm = Sine16(2000, 2, 22050, 300, 12000);
  QelEncodeFormat f{16, 22050, 2, 0};
  const Bytes file = Encode(Settings("wav", nullptr, f, f, "ima_adpcm"), ToBytes(pcm));
  // The codec is lossy, so the reads after a seek are compared with a full decode of the same file
  // and not with the source. They must match exactly. Each sample depends on the ones before it in
  // its block, so a seek into a block has to decode from the block's header up to the target.
  const std::vector<int16_t> all = Samples16(DecodeAll(file));
  Opened o = Open(file, 64);
  ASSERT_EQ(o.result.code, ZV_OK);
  EXPECT_EQ(o.decoder->TotalFrames(), 2000);
  std::vector<uint8_t> block(o.result.blockBytes);
  const int64_t cases[][2] = {{100, 100}, {0, 0}, {505, 505}, {1999, 1999}, {2000, 2000}, {9000, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(o.decoder->Seek(c[0]), c[1]);
    EXPECT_EQ(o.decoder->Tell(), c[1]);
    const int32_t n = o.decoder->Read(block.data());
    EXPECT_EQ(n, std::min<int64_t>(64, 2000 - c[1]));
    if (n > 0) {
      const std::vector<int16_t> got = FromBytes16(block.data(), static_cast<size_t>(n) * 4);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + c[1] * 2));
    }
  }
}

TEST(QelDecode, DamagedImaAdpcmEndsCleanly) {
  const std::vector<int16_t> pcm = Sine16(1200, 1, 8000, 300, 12000);
  QelEncodeFormat f{16, 8000, 1, 0};
  const Bytes good = Encode(Settings("wav", nullptr, f, f, "ima_adpcm"), ToBytes(pcm));
  // Returns a copy of the good file with one little-endian 16-bit field overwritten. Bytes 22, 32
  // and 34 are the channel count, block size and bits per sample of the format chunk.
  auto with = [&good](size_t at, uint16_t v) {
    Bytes b = good;
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    bool opens;
    // The data starts at byte 60 in 256-byte blocks of 505 frames. 1200 frames need two full
    // blocks and a third with 190 frames, rounded up to 24 groups: 100 bytes and 193 frames, hence
    // 1203 when the fact count is 0. Cutting 37 bytes leaves 63 in the third block, which is 14
    // whole groups or 113 frames, so 1010 + 113 = 1123. A cut 2 bytes into the second header
    // leaves only the first 505.
    int64_t frames;
  } cases[] = {
      {"no block size", with(32, 0), false, 0},
      {"a block size that is no whole group", with(32, 258), false, 0},
      {"8 bits per sample", with(34, 8), false, 0},
      {"three channels", with(22, 3), false, 0},
      {"a step index past the table", [&] { Bytes b = good; b[60 + 2] = 200; return b; }(), true, 1200},
      {"cut inside the last block", Bytes(good.begin(), good.end() - 37), true, 1123},
      {"cut inside a block header", Bytes(good.begin(), good.begin() + 60 + 256 + 2), true, 505},
      {"a fact chunk of 0: the blocks count", [&] { Bytes b = good; b[48] = b[49] = b[50] = b[51] = 0; return b; }(), true, 1203},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = DecodeAll(c.file);
    EXPECT_EQ(d.code == ZV_OK, c.opens);
    if (c.opens) {
      EXPECT_EQ(d.frames, c.frames);
    }
  }
}

TEST(QelDecode, AuEncodingsDecode) {
  struct Case {
    const char* name;
    uint32_t encoding;
    Bytes data;
    int32_t bits;
    std::vector<int> expect;
  };
  // Both companded forms widen to 16 bits. Mu-law has two codes for zero, 0xFF and 0x7F, while the
  // smallest A-law values are 8 and -8. AU's 8-bit samples are already signed, so they get no
  // offset of 128 as in WAV.
  const Case cases[] = {
      {"mu-law", 1, Bytes{0xFF, 0x00, 0x7F, 0x80}, 16, {0, -32124, 0, 32124}},
      {"a-law", 27, Bytes{0xD5, 0x55, 0x2A, 0xAA}, 16, {8, -8, -32256, 32256}},
      {"8-bit linear is signed", 2, Bytes{0x00, 0x7F, 0x80, 0xFF}, 8, {0, 127, -128, -1}},
      {"16-bit big-endian", 3, Bytes{0x12, 0x34, 0xFF, 0xFE, 0x80, 0x00}, 16, {0x1234, -2, -32768}},
      {"32-bit big-endian", 5, Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1}, 32,
       {0x7FFFFFFF, static_cast<int>(0x80000000u), 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuSpec s;
    s.encoding = c.encoding;
    s.data = c.data;
    Decoded d = DecodeAll(MakeAu(s));
    ASSERT_EQ(d.code, ZV_OK);
    EXPECT_EQ(d.format.bits, c.bits);
    ASSERT_EQ(d.frames, static_cast<int64_t>(c.expect.size()));
    for (size_t i = 0; i < c.expect.size(); ++i) {
      int got;
      if (c.bits == 8) {
        got = static_cast<int8_t>(d.data[i]);
      } else if (c.bits == 16) {
        got = Samples16(d)[i];
      } else {
        int32_t v;
        // The 32-bit samples keep their full width and arrive in the host's byte order, so they
        // can be copied straight into an int32_t.
        std::memcpy(&v, d.data.data() + 4 * i, 4);
        got = v;
      }
      EXPECT_EQ(got, c.expect[i]) << "sample " << i;
    }
  }
}

TEST(QelDecode, AuDataStartsAtTheHeaderOffset) {
  // 16-bit samples whose byte pairs would be split by an odd annotation if
  // the offset were ignored.
  Bytes be;
  std::vector<int16_t> pcm = {1000, -1000, 0x1234, -2, 32767, -32768};
  for (int16_t v : pcm) {
    be.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    be.push_back(static_cast<uint8_t>(v));
  }
  struct Case {
    const char* name;
    uint32_t offset;
    int64_t size;
    size_t frames;
  };
  // A size of -1 makes MakeAu write the real length, so the all-ones field has to be given as
  // 0xFFFFFFFF. A size beyond the file is limited by the bytes present, and a smaller one wins
  // over them: 6 bytes are 3 frames.
  const Case cases[] = {
      {"no annotation", 24, -1, 6},
      {"odd annotation", 24 + 7, -1, 6},
      {"long annotation", 24 + 200, -1, 6},
      {"size of all ones means to the end", 24 + 3, 0xFFFFFFFF, 6},
      {"size larger than the file", 24, 1000000, 6},
      {"size smaller than the file", 24, 6, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuSpec s;
    s.offset = c.offset;
    s.size = c.size;
    s.data = be;
    Decoded d = DecodeAll(MakeAu(s));
    ASSERT_EQ(d.code, ZV_OK);
    ASSERT_EQ(d.frames, static_cast<int64_t>(c.frames));
    EXPECT_EQ(Samples16(d), std::vector<int16_t>(pcm.begin(), pcm.begin() + c.frames));
  }
}

TEST(QelDecode, MalformedFilesEndInACleanError) {
  WavSpec good;
  good.channels = 2;
  good.data = ToBytes(Sine16(50, 2, 44100, 440, 5000));
  Bytes goodWav = MakeWav(good);
  AuSpec goodAuSpec;
  goodAuSpec.data = Bytes(40, 1);
  Bytes goodAu = MakeAu(goodAuSpec);

  struct Case {
    std::string name;
    Bytes file;
    bool opens;       // a decoder is made (reading then ends cleanly)
    int64_t maxFrames;
  };
  std::vector<Case> cases;
  // Every truncation of the headers.
  for (size_t n = 0; n < 44; ++n) {
    // The samples begin at byte 44, so each of these cuts loses part of the headers or of the data
    // chunk's length field.
    cases.push_back({"wav cut at " + std::to_string(n), Bytes(goodWav.begin(), goodWav.begin() + n),
                     false, 0});
  }
  for (size_t n = 0; n < 24; ++n) {
    cases.push_back({"au cut at " + std::to_string(n), Bytes(goodAu.begin(), goodAu.begin() + n),
                     false, 0});
  }
  // Each change works on a fresh copy of the good spec, so one case cannot leak into the next.
  auto wav = [&](auto change) {
    WavSpec s = good;
    change(s);
    return MakeWav(s);
  };
  auto au = [&](auto change) {
    AuSpec s = goodAuSpec;
    change(s);
    return MakeAu(s);
  };
  cases.push_back({"wav zero channels", wav([](WavSpec& s) { s.channels = 0; }), false, 0});
  cases.push_back({"wav three channels", wav([](WavSpec& s) { s.channels = 3; }), false, 0});
  cases.push_back({"wav 65535 channels", wav([](WavSpec& s) { s.channels = 65535; }), false, 0});
  cases.push_back({"wav zero bits", wav([](WavSpec& s) { s.bits = 0; }), false, 0});
  cases.push_back({"wav 12 bits", wav([](WavSpec& s) { s.bits = 12; }), false, 0});
  cases.push_back({"wav 32 bits", wav([](WavSpec& s) { s.bits = 32; }), false, 0});
  cases.push_back({"wav zero rate", wav([](WavSpec& s) { s.rate = 0; }), false, 0});
  cases.push_back({"wav huge rate", wav([](WavSpec& s) { s.rate = 0xFFFFFFFF; }), false, 0});
  cases.push_back({"wav adpcm", wav([](WavSpec& s) { s.tag = 17; }), false, 0});
  // Fourteen bytes leave out the bits-per-sample field.
  cases.push_back({"wav short fmt", wav([](WavSpec& s) { s.fmtLength = 14; }), false, 0});
  cases.push_back({"wav huge data size", wav([](WavSpec& s) { s.dataLength = 0xFFFFFFF0; }), true, 50});
  // A stereo 16-bit frame takes 4 bytes, so 7 bytes hold one whole frame and the rest is dropped.
  cases.push_back({"wav odd data size", wav([](WavSpec& s) { s.dataLength = 7; }), true, 1});
  cases.push_back({"wav huge chunk before data",
                   wav([](WavSpec& s) {
                     // A chunk header with the largest possible length and no body. The length is
                     // odd, and adding the pad byte in 32 bits would wrap it to 0, so that the
                     // walk would find the data chunk right behind it and open the file.
                     s.before = {'b', 'i', 'g', ' ', 0xFF, 0xFF, 0xFF, 0xFF};
                   }),
                   false, 0});
  Bytes noData = goodWav;
  // Byte 36 is where the data chunk's name stands after the 12-byte RIFF header and the 24-byte
  // format chunk.
  std::memcpy(noData.data() + 36, "dat4", 4);
  cases.push_back({"wav without data chunk", noData, false, 0});
  Bytes dataFirst = goodWav;
  // Renames the format chunk at byte 12, so a data chunk comes up before any format is known.
  std::memcpy(dataFirst.data() + 12, "data", 4);
  cases.push_back({"wav data before fmt", dataFirst, false, 0});
  cases.push_back({"au zero channels", au([](AuSpec& s) { s.channels = 0; }), false, 0});
  // Times 2 bytes per sample this count wraps to 2 in 32 bits, which would pass for the frame size
  // of a mono file.
  cases.push_back({"au huge channels", au([](AuSpec& s) { s.channels = 0x80000001; }), false, 0});
  cases.push_back({"au zero rate", au([](AuSpec& s) { s.rate = 0; }), false, 0});
  cases.push_back({"au unknown encoding", au([](AuSpec& s) { s.encoding = 4; }), false, 0});
  cases.push_back({"au offset inside the header", au([](AuSpec& s) { s.offset = 12; }), false, 0});
  Bytes farOffset = goodAu;
  // Byte 4 is the top byte of the big-endian offset, which becomes 0x7F000018.
  farOffset[4] = 0x7F;
  cases.push_back({"au offset past the end", farOffset, false, 0});
  cases.push_back({"au huge size", au([](AuSpec& s) { s.size = 0xFFFFFFF0; }), true, 20});
  cases.push_back({"au partial frame", au([](AuSpec& s) {
                     s.channels = 2;
                     s.data.resize(7);
                   }),
                   true, 1});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = Open(c.file);
    EXPECT_EQ(o.result.code == ZV_OK, c.opens) << (o.result.reason ? o.result.reason : "");
    // The same file goes through both entry points, because opening a decoder and reading a whole
    // stream must agree on what is refused.
    Decoded d = DecodeAll(c.file);
    if (c.opens) {
      EXPECT_EQ(d.code, ZV_OK);
      // Only an upper bound: the frames must not exceed what the bytes in the file can hold,
      // whatever its length field claims.
      EXPECT_LE(d.frames, c.maxFrames);
    } else {
      EXPECT_NE(d.code, ZV_OK);
      EXPECT_TRUE(d.code == ZV_ERR_NOMEM || d.code == ZV_ERR_UNKNOWN || d.code == ZV_ERR_ARG);
    }
  }
}

TEST(QelDecode, ReadAllKeepsEveryFrameOfALongFile) {
  struct Case {
    int frames;
    uint16_t channels;
  };
  // An empty data chunk is still a valid file and must give ZV_OK with 0 frames. The long stereo
  // case decodes to 493828 bytes, so the result has to be gathered without losing or repeating
  // frames.
  const Case cases[] = {{0, 1}, {1, 1}, {999, 2}, {1000, 2}, {1001, 1}, {123457, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    std::vector<int16_t> pcm = Sine16(c.frames, c.channels, 44100, 1000, 20000);
    WavSpec s;
    s.channels = c.channels;
    s.data = ToBytes(pcm);
    Decoded d = DecodeAll(MakeWav(s));
    ASSERT_EQ(d.code, ZV_OK);
    EXPECT_EQ(d.frames, c.frames);
    EXPECT_EQ(Samples16(d), pcm);
  }
}

TEST(QelDecode, ReadAllLeavesEightSpareZeroBytes) {
  WavSpec s;
  s.data = ToBytes({1, 2, 3});
  auto in = Reader(MakeWav(s));
  QelDecodeFormat f{};
  int64_t frames = 0;
  auto r = QelDecode_ReadAll(in.get(), &f, &frames);
  ASSERT_TRUE(r);
  ASSERT_EQ(frames, 3);
  // Three mono 16-bit frames take 6 bytes, so the spare ones are 6 to 13. DecodeAll copies just
  // the samples, which is why this test calls QelDecode_ReadAll directly and frees the buffer
  // itself.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.ptr[6 + i], 0);
  delete[] r.ptr;
}

TEST(QelDecode, OggNeedsAClearedFormatRecord) {
  QelDecode_Ogg ogg;
  ogg.Init();
  auto in = Reader(OggIdentification(29));
  // The record goes in with its bits already set to 16. Open is called on the Ogg class directly,
  // after Init, because Create would choose the decoder itself.
  QelDecodeFormat f{16, 0, 0, 0};
  int32_t blockBytes = 0;
  EXPECT_EQ(ogg.Open(in.get(), nullptr, 0, 0, &f, &blockBytes), 0);
}

TEST(QelDecode, BadArgumentsAreRefused) {
  QelDecodeResult r;
  QelDecodeFormat f{};
  auto in = Reader(MakeWav({}));
  EXPECT_EQ(QelDecode::Create(nullptr, in.get(), 0, &f), ZV_ERR_ARG);
  EXPECT_EQ(QelDecode::Create(&r, nullptr, 0, &f), ZV_ERR_ARG);
  EXPECT_EQ(QelDecode::Create(&r, in.get(), 0, nullptr), ZV_ERR_ARG);
  // A block size of 0 asks for the default, but a negative one is an error.
  EXPECT_EQ(QelDecode::Create(&r, in.get(), -1, &f), ZV_ERR_ARG);
  int64_t frames = 5;
  EXPECT_EQ(QelDecode_ReadAll(nullptr, &f, &frames).code, ZV_ERR_ARG);
  // The count is cleared even when the call is refused, so a caller never sees the old 5.
  EXPECT_EQ(frames, 0);
}

}  // namespace

namespace {

// Leaves the output stream null and the input format zeroed, so a test states only the wanted
// output. The tests keep the input's reference in scope for as long as the job is used.
QelTranscodeJob Job(ZvStream* in, const char* type, QelEncodeFormat out, int32_t clamp = 0) {
  QelTranscodeJob job;
  job.input = in;
  job.clampChannels = clamp;
  job.settings = Settings(type, nullptr, {}, out);
  return job;
}

TEST(QelTranscode, CountsTheFramesTheEncoderWrote) {
  struct Case {
    const char* type;
    QelEncodeFormat out;
    int32_t clamp;
    int64_t frames;
    int32_t rate, channels;
  };
  // The input is 2345 mono frames at 22050. Doubling the rate gives 4690, and changing the
  // channels leaves the count alone. A rate of 0 in the fifth column marks raw output, which has
  // no header and cannot be decoded again.
  const Case cases[] = {
      {"wav", {16, 0, 1, 0}, 0, 2345, 22050, 1},      // rate 0 keeps the input's
      {"au", {16, 22050, 2, 0}, 1, 2345, 22050, 1},   // clamped to the input's channels
      {"wav", {16, 22050, 2, 0}, 0, 2345, 22050, 2},  // not clamped: widened
      {"raw", {8, 22050, 1, 0}, 0, 2345, 0, 0},
      {"wav", {16, 44100, 1, 0}, 0, 4690, 44100, 1},  // about twice the frames
  };
  WavSpec s;
  s.rate = 22050;
  s.data = ToBytes(Sine16(2345, 1, 22050, 440, 9000));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.out.sampleRate);
    auto in = Reader(MakeWav(s));
    QelTranscodeJob job = Job(in.get(), c.type, c.out, c.clamp);
    size_t length = 0;
    uint8_t* data = nullptr;
    ASSERT_EQ(QelAudio_TranscodeToBuffer(&job, &length, &data), ZV_OK);
    ASSERT_NE(data, nullptr);
    // One zero byte must follow the output and is not counted in length.
    EXPECT_EQ(data[length], 0);
    // The margin of 2 frames allows for rounding at the ends when the rate changes.
    EXPECT_NEAR(static_cast<double>(job.framesWritten), static_cast<double>(c.frames), 2.0);
    if (c.rate != 0) {
      Decoded d = DecodeAll(Bytes(data, data + length));
      EXPECT_EQ(d.frames, job.framesWritten);
      EXPECT_EQ(d.format.sampleRate, c.rate);
      EXPECT_EQ(d.format.channels, c.channels);
    } else {
      // Raw 8-bit mono is one byte per frame, so the length is the frame count.
      EXPECT_EQ(static_cast<int64_t>(length), job.framesWritten);
    }
    delete[] data;
  }
}

TEST(QelTranscode, FullScaleSamplesSaturateInsteadOfWrapping) {
  // 32-bit AU samples at and near full scale, both signs.
  AuSpec s;
  s.encoding = 5;
  for (uint32_t v : {0x7FFFFFFFu, 0x80000000u, 0x7FFF0000u, 0x00010000u}) AppendBe32(&s.data, v);
  auto in = Reader(MakeAu(s));
  QelTranscodeJob job = Job(in.get(), "raw", {16, 0, 1, 0});
  size_t length = 0;
  uint8_t* data = nullptr;
  ASSERT_EQ(QelAudio_TranscodeToBuffer(&job, &length, &data), ZV_OK);
  // Rounding 0x7FFFFFFF to its upper 16 bits would give 0x8000, which wraps to -32768 and is heard
  // as a click; 32767 is expected instead. 0x00010000 is exactly one 16-bit step. Raw output has
  // no header, so the buffer holds just the samples.
  EXPECT_EQ(FromBytes16(data, length), (std::vector<int16_t>{32767, -32768, 32767, 1}));
  delete[] data;
}

TEST(QelTranscode, FailuresSayWhichSide) {
  struct Case {
    const char* name;
    Bytes input;
    const char* type;
    ZvResult code;
    bool outputFailed;
  };
  WavSpec s;
  s.data = ToBytes({1, 2, 3});
  const Case cases[] = {
      {"garbage input", Bytes(100, 'g'), "wav", ZV_ERR_UNKNOWN, false},
      {"empty input", Bytes{}, "wav", ZV_ERR_UNKNOWN, false},
      {"unknown output type", MakeWav(s), "ogg", ZV_ERR_ARG, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = Reader(c.input);
    QelTranscodeJob job = Job(in.get(), c.type, {16, 0, 1, 0});
    // Both outputs start with values that are neither 0 nor null, so the checks below prove that a
    // failed call clears them and leaves nothing to free.
    size_t length = 7;
    uint8_t* data = reinterpret_cast<uint8_t*>(&length);
    EXPECT_EQ(QelAudio_TranscodeToBuffer(&job, &length, &data), c.code);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(data, nullptr);
    // True only for the unknown output type; input that cannot be decoded leaves it false. The
    // reason is set in both cases.
    EXPECT_EQ(job.outputFailed, c.outputFailed);
    EXPECT_NE(job.reason, nullptr);
  }
}

}  // namespace
