// The codecs checked against independent programs: sox and soxi read what
// our encoders write and write what our decoders read; oggenc makes the Ogg
// Vorbis files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/qel_decode.h"
#include "audio/qel_encode.h"
#include "codec_helper.h"
#include "tests/common/fanotify_gate.h"
#include "tests/common/tool_run.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// The outcome of a shell command. A status of -1 means that the command could not be started or
// was ended by a signal, so it can't be mistaken for an exit status.
struct Run {
  int status = -1;
  Bytes out;
};

// Runs a shell command; its standard output and exit status.
Run Capture(const std::string& command) {
  Run r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  uint8_t buf[65536];
  // The pipe is drained to its end before pclose waits; a command with more output than the pipe
  // holds would otherwise block while writing.
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.insert(r.out.end(), buf, buf + n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Strips trailing newlines and spaces, so that the "44100\n" a tool prints compares equal to
// std::to_string(44100).
std::string Text(const Bytes& b) {
  std::string s(b.begin(), b.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A file that can't be opened gives empty bytes, not an error, so callers check the size or the
// decoder's code.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream closes on return, so a program started next sees the
// whole content.
void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Neither soxi's exit status nor its messages are kept: a failure shows up as an empty string,
// which matches no expected number.
std::string Soxi(const char* flag, const std::string& path) {
  return Text(Capture("/usr/bin/soxi " + std::string(flag) + " " + path + " 2>/dev/null").out);
}

// The file's samples as sox decodes them into a headerless host-order type
// ("s8", "s16", "s32").
Bytes SoxDecode(const std::string& path, const char* type) {
  // -D turns off sox's dithering. With it on, random noise could be added when samples lose bits,
  // and the exact comparisons in the tests would fail.
  Run r = Capture("/usr/bin/sox -D " + path + " -t " + type + " - 2>/dev/null");
  EXPECT_EQ(r.status, 0) << path;
  return r.out;
}

// Temporary files removed when the test ends.
class Files {
 public:
  // std::remove also deletes an empty folder, which the tests use for folders they register here.
  // Its result is ignored, since a test may register a path that was never created or is listed
  // twice.
  ~Files() {
    for (const auto& p : paths_) std::remove(p.c_str());
  }
  std::string operator()(const std::string& name) {
    paths_.push_back(TempPath(name));
    return paths_.back();
  }

 private:
  std::vector<std::string> paths_;
};

// Encodes into a file through a file stream; the frames written.
int64_t EncodeFile(const std::string& path, QelEncodeSettings s, const Bytes& input,
                   size_t writeBytes = 4000) {
  // The settings borrow the stream as a raw pointer. The reference to it is declared before the
  // encoder's, so on every return path the encoder is let go first.
  auto out = ZvRef<ZvStream>::Adopt(ZvStream_WriteOnly_File::Create(path.c_str(), 0));
  EXPECT_TRUE(out);
  if (!out) return -1;
  s.stream = out.get();
  int32_t frames = 0;
  auto made = QelEncode_Create(&frames, &s);
  EXPECT_TRUE(made);
  if (!made) return -1;
  ZvRef<QelEncode> e = ZvRef<QelEncode>::Adopt(made.ptr);
  // The input goes in as pieces to exercise the encoder's own buffering: 176400 bytes at 4000 each
  // make 44 full pieces and a last one of 400.
  for (size_t at = 0; at < input.size(); at += writeBytes) {
    size_t n = std::min(writeBytes, input.size() - at);
    EXPECT_GE(e->Write(input.data() + at, static_cast<int64_t>(n)), 0);
  }
  // Finish comes before the frame count is read, so that input still held back by the encoder is
  // counted too.
  EXPECT_EQ(e->Finish(), ZV_OK);
  return e->FramesWritten();
}

// Root mean square difference of two runs of 16-bit samples: differences of 3 and 4 give sqrt(25 /
// 2), about 3.5. The longer input is cut to the shorter, so callers that care about length compare
// sizes themselves.
double Rms16(const Bytes& a, const Bytes& b) {
  auto x = FromBytes16(a.data(), a.size());
  auto y = FromBytes16(b.data(), b.size());
  size_t n = std::min(x.size(), y.size());
  // With nothing to compare the result is huge, so that an upper limit in a test fails instead of
  // passing on empty data.
  if (n == 0) return 1e9;
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += std::pow(static_cast<double>(x[i]) - y[i], 2);
  return std::sqrt(e / static_cast<double>(n));
}

// Reads a little-endian number: E8 03 00 00 gives 1000. The top byte is made unsigned before the
// shift, as 0x80 shifted by 24 doesn't fit an int. There is no bounds check; the caller makes sure
// that the bytes exist.
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint32_t Le16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// Input for the encoders in the given format: a sine, as 8-bit signed, 16-bit
// or 8.24 samples.
Bytes Signal(QelEncodeFormat f, int frames) {
  std::vector<int16_t> s = Sine16(frames, f.channels, f.sampleRate, 441, 24000);
  if (f.bits == 16) return ToBytes(s);
  Bytes b;
  for (int16_t v : s) {
    if (f.bits == 8) {
      // 24000 / 256 gives 93 and -24000 gives -93, stored as the byte 0xA3.
      b.push_back(static_cast<uint8_t>(v / 256));
    } else {
      // In 8.24 full scale is 1 << 24, which is 32768 * 512. The peak of 24000 becomes 12288077,
      // and even times 128, as sox's 32-bit samples need, it stays below the int32_t limit.
      int32_t x = v * 512 + 77;  // 8.24 with bits below 16-bit precision
      b.insert(b.end(), reinterpret_cast<uint8_t*>(&x), reinterpret_cast<uint8_t*>(&x) + 4);
    }
  }
  return b;
}

// For each case soxi must agree on rate, channels and length. Then the samples are compared: with
// the input where the encoding loses nothing, otherwise with our own decoder's reading of the same
// file, since rate conversion, narrowing and companding change them.
TEST(CodecExternal, SoxReadsWhatTheEncodersWrite) {
  struct Case {
    const char* name;
    const char* type;
    const char* encoding;
    QelEncodeFormat in, out;
    int frames;
    const char* soxType;  // compare sox's samples with the input's; null: with our decoder's
  };
  const Case cases[] = {
      {"wav 16 stereo", "wav", nullptr, {16, 44100, 2, 0}, {16, 44100, 2, 0}, 44100, "s16"},
      {"wav 8 mono odd", "wav", nullptr, {8, 8000, 1, 0}, {8, 8000, 1, 0}, 1001, "s8"},
      {"wav 500 frames", "wav", nullptr, {16, 22050, 1, 0}, {16, 22050, 1, 0}, 500, "s16"},
      {"wav rate converted", "wav", nullptr, {16, 22050, 1, 0}, {16, 44100, 2, 0}, 22050, nullptr},
      {"wav 8-bit from 16", "wav", nullptr, {16, 11025, 2, 0}, {8, 11025, 2, 0}, 3000, nullptr},
      {"au 16 mono", "au", nullptr, {16, 8000, 1, 0}, {16, 8000, 1, 0}, 8000, "s16"},
      {"au 8 stereo", "au", nullptr, {8, 11025, 2, 0}, {8, 11025, 2, 0}, 5000, "s8"},
      {"au 32", "au", nullptr, {32, 48000, 1, 0}, {32, 48000, 1, 0}, 4800, "s32"},
      {"au mu-law", "au", "ulaw", {16, 8000, 2, 0}, {16, 8000, 2, 0}, 4000, nullptr},
      {"au a-law", "au", "alaw", {16, 8000, 1, 0}, {16, 8000, 1, 0}, 4000, nullptr},
      {"au mu-law from 44100", "au", "ulaw", {16, 44100, 2, 0}, {16, 8000, 1, 0}, 44100, nullptr},
  };
  Files files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases of one type share a path; each encode replaces the file of the case before.
    std::string path = files(std::string("enc.") + c.type);
    Bytes input = Signal(c.in, c.frames);
    int64_t frames = EncodeFile(path, Settings(c.type, nullptr, c.in, c.out, c.encoding), input);
    EXPECT_EQ(Soxi("-r", path), std::to_string(c.out.sampleRate));
    EXPECT_EQ(Soxi("-c", path), std::to_string(c.out.channels));
    EXPECT_EQ(Soxi("-s", path), std::to_string(frames));
    // A rate conversion changes the number of frames, so the input's count is a valid expectation
    // just for equal rates.
    if (c.in.sampleRate == c.out.sampleRate) {
      EXPECT_EQ(frames, c.frames);
    }
    Bytes fromSox = SoxDecode(path, c.soxType ? c.soxType : "s16");
    if (c.soxType && std::strcmp(c.soxType, "s32") == 0) {
      // The file holds full-scale 32-bit samples: 8.24 times 128.
      ASSERT_EQ(fromSox.size(), input.size());
      for (size_t i = 0; i < input.size(); i += 4) {
        int32_t a, b;
        std::memcpy(&a, input.data() + i, 4);
        std::memcpy(&b, fromSox.data() + i, 4);
        ASSERT_EQ(b, a * 128) << i;
      }
    } else if (c.soxType) {
      EXPECT_TRUE(fromSox == input);
    } else {
      Decoded ours = DecodeAll(ReadFile(path));
      ASSERT_EQ(ours.code, ZV_OK);
      Bytes ours16 = ours.data;
      // Our decoder hands out 8-bit files as signed bytes while sox was asked for 16 bits, so the
      // bytes are widened the same way: 93 becomes 23808. The cast to int8_t keeps the sign; 0xA3
      // must count as -93, not 163.
      if (ours.format.bits == 8) {
        ours16.clear();
        for (uint8_t b : ours.data) {
          int16_t v = static_cast<int16_t>(static_cast<int8_t>(b) * 256);
          ours16.insert(ours16.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 2);
        }
      }
      EXPECT_TRUE(fromSox == ours16);
    }
  }
}

// Checks the sizes in the header by hand: 44 bytes of header and 1000 of samples make 1044. The
// RIFF size at offset 4 leaves out the first 8 bytes, giving 1036; the data size at 40 is 1000, or
// 500 frames of 2 bytes.
TEST(CodecExternal, WavSizesAsSoxSeesThem) {
  Files files;
  std::string path = files("size.wav");
  QelEncodeFormat f{16, 8000, 1, 0};
  EncodeFile(path, Settings("wav", nullptr, f, f), Bytes(1000, 0x21));
  Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), 1044u);
  EXPECT_EQ(Le32(file, 4), 1036u);
  EXPECT_EQ(Le32(file, 40), 1000u);
  EXPECT_EQ(Soxi("-s", path), "500");
}

// Compares three readings of each IMA ADPCM file: sox's, the test helper's block decoder and our
// decoder. The header is checked first, as the later steps take the offset and size of the data
// from it.
TEST(CodecExternal, ImaAdpcmAsSoxDecodesIt) {
  struct Case {
    QelEncodeFormat in, out;
    int frames;
    // Bytes in a block. A block starts with 4 bytes per channel that hold one sample, then has two
    // samples per byte: (256 - 4) * 2 + 1 = 505 frames in mono, and 512 bytes give the same 505 in
    // stereo.
    uint32_t align;
  };
  // 11025 frames fill 21 blocks of 505 and leave 420 for a short last block; 505 * 4 ends exactly
  // on a block. The last case converts rate and channels on the way.
  const Case cases[] = {
      {{16, 11025, 1, 0}, {16, 11025, 1, 0}, 11025, 256},
      {{16, 11025, 1, 0}, {16, 11025, 1, 0}, 505 * 4, 256},
      {{16, 44100, 2, 0}, {16, 44100, 2, 0}, 30000, 512},
      {{16, 44100, 2, 0}, {16, 11025, 1, 0}, 44100, 256},
  };
  Files files;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.out.sampleRate << " Hz " << c.out.channels << " ch");
    std::string path = files("ima.wav");
    Bytes input = Signal(c.in, c.frames);
    int64_t frames =
        EncodeFile(path, Settings("wav", nullptr, c.in, c.out, "ima_adpcm"), input, 3000);
    Bytes file = ReadFile(path);
    // The fmt chunk with its extension and the fact chunk put the sound data at offset 60. This
    // check keeps the fixed offsets below inside the file.
    ASSERT_GE(file.size(), 60u);
    EXPECT_EQ(Le16(file, 32), c.align);
    // Frames per block, from the extension of the fmt chunk.
    EXPECT_EQ(Le16(file, 38), 505u);
    if (c.in.sampleRate == c.out.sampleRate) {
      EXPECT_EQ(frames, c.frames);
    }
    EXPECT_EQ(Le32(file, 48), static_cast<uint32_t>(frames)) << "the fact chunk";
    EXPECT_EQ(Soxi("-r", path), std::to_string(c.out.sampleRate));
    EXPECT_EQ(Soxi("-c", path), std::to_string(c.out.channels));
    EXPECT_NE(Soxi("-e", path).find("IMA ADPCM"), std::string::npos);
    // sox counts the samples of the blocks, a short last one padded to a
    // whole group of 8; the frames before the padding are ours.
    const int64_t soxFrames = std::stoll(Soxi("-s", path));
    // For 11025 frames the last block's 420 are one header sample and 419 more, padded to 53
    // groups of 8, or 425 in the block. sox then counts 11030, which is 5 over and within the
    // limit of 7.
    EXPECT_GE(soxFrames, frames);
    EXPECT_LT(soxFrames, frames + 8);
    Bytes fromSox = SoxDecode(path, "s16");
    EXPECT_EQ(static_cast<int64_t>(fromSox.size()), soxFrames * 2 * c.out.channels);
    // The helper decodes the data chunk block by block, padding included, so its output must equal
    // sox's whole output and not just the first frames.
    std::vector<int16_t> blocks =
        DecodeImaBlocks(file.data() + 60, Le32(file, 56), c.out.channels, static_cast<int>(c.align));
    EXPECT_TRUE(fromSox == ToBytes(blocks));
    // Our decoder gives the frames written, as sox decodes them.
    const Decoded ours = DecodeAll(file);
    ASSERT_EQ(ours.code, ZV_OK);
    EXPECT_EQ(ours.format.bits, 16);
    EXPECT_EQ(ours.format.channels, c.out.channels);
    EXPECT_EQ(ours.format.sampleRate, c.out.sampleRate);
    ASSERT_EQ(ours.frames, frames);
    // sox's output may run on into the padding, so it is cut to our length. The frame checks above
    // make sure that it is at least that long.
    EXPECT_TRUE(ours.data == Bytes(fromSox.begin(), fromSox.begin() + ours.data.size()));
  }
}

// The reverse direction: sox writes AU files in several encodings and our decoder must give the
// same samples. Companded and 16-bit files come out as 16 bits, the others in their own width.
TEST(CodecExternal, SoxWrittenAuDecodesLikeSox) {
  struct Case {
    const char* options;
    const char* soxType;
    int channels;
  };
  const Case cases[] = {
      {"-e signed-integer -b 16", "s16", 1}, {"-e signed-integer -b 16", "s16", 2},
      {"-e signed-integer -b 8", "s8", 2},   {"-e u-law", "s16", 1},
      {"-e a-law", "s16", 2},                {"-e signed-integer -b 32", "s32", 1},
  };
  Files files;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << " " << c.channels);
    std::string path = files("sox.au");
    std::string synth = c.channels == 1 ? "sine 300" : "sine 300 sine 450";
    // 0.7 seconds at 8000 Hz are the 5600 frames expected below. The comment makes the header
    // longer than its minimum, so a decoder that assumes sound at a fixed offset would fail.
    ASSERT_EQ(Capture("/usr/bin/sox -n -r 8000 -c " + std::to_string(c.channels) + " " + c.options +
                      " --comment 'a note of odd length' " + path + " synth 0.7 " + synth +
                      " vol 0.9 2>/dev/null")
                  .status,
              0);
    Bytes file = ReadFile(path);
    ASSERT_GT(file.size(), 28u);
    // AU headers are big-endian. Bytes 4 to 7 hold the offset of the sound, which is 24 when there
    // is no annotation.
    EXPECT_GT((file[4] << 24) | (file[5] << 16) | (file[6] << 8) | file[7], 24);  // annotated
    Decoded ours = DecodeAll(file);
    ASSERT_EQ(ours.code, ZV_OK);
    EXPECT_EQ(ours.frames, 5600);
    EXPECT_TRUE(ours.data == SoxDecode(path, c.soxType));
  }
}

TEST(CodecExternal, SoxWrittenWavDecodes) {
  struct Case {
    const char* name;
    const char* options;
    int channels;
    // 4 marks the IMA ADPCM cases and selects their comparison below; those decode to 16 bits.
    int bits;  // in the file
  };
  const Case cases[] = {
      {"8-bit mono", "-b 8", 1, 8},
      {"8-bit stereo", "-b 8", 2, 8},
      {"16-bit with a comment", "-b 16 --comment 'odd'", 2, 16},
      {"24-bit plain", "-b 24 -t wavpcm", 1, 24},
      {"24-bit extensible", "-b 24", 2, 24},
      {"IMA ADPCM mono", "-e ima-adpcm", 1, 4},
      {"IMA ADPCM stereo", "-e ima-adpcm", 2, 4},
  };
  Files files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = files("sox.wav");
    std::string synth = c.channels == 1 ? "sine 300" : "sine 300 sine 450";
    // Half a second at 16000 Hz gives the 8000 frames checked for every case, IMA included,
    // although its blocks hold more.
    ASSERT_EQ(Capture("/usr/bin/sox -n -r 16000 -c " + std::to_string(c.channels) + " " +
                      c.options + " " + path + " synth 0.5 " + synth + " vol 0.95 2>/dev/null")
                  .status,
              0);
    Decoded ours = DecodeAll(ReadFile(path));
    ASSERT_EQ(ours.code, ZV_OK);
    EXPECT_EQ(ours.frames, 8000);
    EXPECT_EQ(ours.format.channels, c.channels);
    if (c.bits == 4) {
      // sox decodes the padding of the last block too; the fact chunk says
      // where the sound ends.
      EXPECT_EQ(ours.format.bits, 16);
      const Bytes fromSox = SoxDecode(path, "s16");
      ASSERT_GE(fromSox.size(), ours.data.size());
      EXPECT_TRUE(ours.data == Bytes(fromSox.begin(), fromSox.begin() + ours.data.size()));
    } else if (c.bits == 8) {
      EXPECT_EQ(ours.format.bits, 8);
      EXPECT_TRUE(ours.data == SoxDecode(path, "s8"));  // 0x80 in the file is 0
    } else if (c.bits == 16) {
      EXPECT_TRUE(ours.data == SoxDecode(path, "s16"));
    } else {
      // The upper 16 bits of each 24-bit sample.
      EXPECT_EQ(ours.format.bits, 16);
      Bytes s32 = SoxDecode(path, "s32");
      // sox gives 4 bytes per sample and ours has 2, so the sizes must differ by a factor of two
      // before the loop indexes both.
      ASSERT_EQ(s32.size(), ours.data.size() * 2);
      for (size_t i = 0; i < ours.data.size() / 2; ++i) {
        int32_t v;
        std::memcpy(&v, s32.data() + 4 * i, 4);
        int16_t o;
        std::memcpy(&o, ours.data.data() + 2 * i, 2);
        // The low bits are cut off, not rounded: the 24-bit sample 0x123456 is 0x12345600 from sox
        // and must be 0x1234 from us.
        ASSERT_EQ(o, static_cast<int16_t>(v >> 16)) << i;
      }
    }
  }
}

// An Ogg Vorbis file made by oggenc from a WAV of our encoder: a sine, or
// noise when hz is 0. Each file gets its own stream serial number, so that
// files can be chained.
Bytes OggFile(Files& files, int rate, int channels, int frames, double hz = 441) {
  // Static, so that the numbers go on across tests as well as within one.
  static int serial = 1000;
  std::string wav = files("src.wav");
  std::string ogg = files("src.ogg");
  QelEncodeFormat f{16, rate, channels, 0};
  std::vector<int16_t> pcm = Sine16(frames, channels, rate, hz, 20000);
  // The sine call has already set the length; here its values are replaced. The fixed seed makes
  // the same noise on each run, and halving keeps it between -16384 and 16383.
  if (hz == 0) {
    uint32_t x = 12345;
    for (auto& v : pcm) {
      x = x * 1664525u + 1013904223u;
      v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 32768) / 2;
    }
  }
  EncodeFile(wav, Settings("wav", nullptr, f, f), ToBytes(pcm));
  // Messages go to standard output here, so that a failure can show what oggenc said.
  Run r = Capture("/usr/bin/oggenc -Q -q 3 -s " + std::to_string(++serial) + " -o " + ogg + " " +
                  wav + " 2>&1");
  EXPECT_EQ(r.status, 0) << Text(r.out);
  // The content is returned and not the path, because the next call with the same Files overwrites
  // src.ogg.
  return ReadFile(ogg);
}

// Decodes each file as a whole and compares it with sox, then opens it again to check that a seek
// lands where the whole decode says it should.
TEST(CodecExternal, OggencFilesDecodeLikeSox) {
  struct Case {
    int rate, channels, frames;
  };
  const Case cases[] = {{44100, 2, 132300}, {22050, 1, 30000}, {8000, 1, 12345}};
  Files files;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch");
    Bytes ogg = OggFile(files, c.rate, c.channels, c.frames);
    std::string path = files("check.ogg");
    WriteFile(path, ogg);
    Decoded ours = DecodeAll(ogg);
    ASSERT_EQ(ours.code, ZV_OK);
    EXPECT_EQ(ours.format.bits, 16);
    EXPECT_EQ(ours.format.sampleRate, c.rate);
    EXPECT_EQ(ours.format.channels, c.channels);
    EXPECT_EQ(std::to_string(ours.frames), Soxi("-s", path));
    EXPECT_EQ(ours.frames, c.frames);
    Bytes fromSox = SoxDecode(path, "s16");
    // Rms16 ignores surplus samples, so equal sizes have to be settled first.
    ASSERT_EQ(fromSox.size(), ours.data.size());
    // Tremor decodes in integers, sox's decoder in floating point.
    EXPECT_LT(Rms16(fromSox, ours.data), 4.0);

    // The second decoder reads blocks of 500 frames. The input is declared before the decoder's
    // reference and so outlives it.
    auto in = Reader(ogg);
    QelDecodeResult r;
    QelDecodeFormat f{};
    ASSERT_EQ(QelDecode::Create(&r, in.get(), 500, &f), ZV_OK);
    ZvRef<QelDecode> d = ZvRef<QelDecode>::Adopt(r.decoder);
    EXPECT_STREQ(r.mimeType, "application/ogg");
    EXPECT_EQ(d->TotalFrames(), c.frames);
    // A third of the way in, such as frame 44100 of 132300, so that 500 frames are left to read
    // after it in each case.
    const int64_t at = c.frames / 3;
    EXPECT_EQ(d->Seek(at), at);
    EXPECT_EQ(d->Tell(), at);
    Bytes block(static_cast<size_t>(r.blockBytes));
    ASSERT_EQ(d->Read(block.data()), 500);
    // Frames become byte offsets through 2 bytes per sample and the channel count: frame 44100 in
    // stereo starts at byte 176400.
    Bytes expect(ours.data.begin() + at * 2 * c.channels,
                 ours.data.begin() + (at + 500) * 2 * c.channels);
    EXPECT_LT(Rms16(block, expect), 2.0);
  }
}

// Joins complete Ogg files end to end. A second part in the same format must add its frames, 64100
// together; one with another rate and channel count must end the sound at 44100, as one result
// can't change its format midway.
TEST(CodecExternal, OggChainEndsWhereTheFormatChanges) {
  Files files;
  Bytes a = OggFile(files, 44100, 1, 44100);
  Bytes sameFormat = OggFile(files, 44100, 1, 20000, 600);
  Bytes otherFormat = OggFile(files, 22050, 2, 22050, 600);
  Bytes chainSame = a;
  chainSame.insert(chainSame.end(), sameFormat.begin(), sameFormat.end());
  Bytes chainOther = a;
  chainOther.insert(chainOther.end(), otherFormat.begin(), otherFormat.end());
  struct Case {
    const char* name;
    // A reference, so the chained bytes must stay alive and unchanged as long as the cases.
    const Bytes& file;
    int64_t frames;
  };
  const Case cases[] = {
      {"same format goes on", chainSame, 44100 + 20000},
      {"other format ends it", chainOther, 44100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = DecodeAll(c.file);
    ASSERT_EQ(d.code, ZV_OK);
    EXPECT_EQ(d.format.sampleRate, 44100);
    EXPECT_EQ(d.format.channels, 1);
    EXPECT_EQ(d.frames, c.frames);
    // The total must be right from the start, before a block has been read, and agree with what
    // the full decode above delivered.
    auto in = Reader(c.file);
    QelDecodeResult r;
    QelDecodeFormat f{};
    ASSERT_EQ(QelDecode::Create(&r, in.get(), 0, &f), ZV_OK);
    ZvRef<QelDecode> dec = ZvRef<QelDecode>::Adopt(r.decoder);
    EXPECT_EQ(dec->TotalFrames(), c.frames);
  }
}

// Ogg pages: offsets of each "OggS" page and its granule position.
struct Page {
  size_t at, length;
  int64_t granule;
};

// Walks from page to page by computed length and stops at the first place without the "OggS" mark
// or without room for a 27-byte header.
std::vector<Page> Pages(const Bytes& b) {
  std::vector<Page> pages;
  size_t at = 0;
  while (at + 27 <= b.size() && std::memcmp(b.data() + at, "OggS", 4) == 0) {
    // Byte 26 counts the entries of the table after the header, and the entries add up to the
    // body's length. Two entries of 255 and 10 give 27 + 2 + 265 = 294 bytes.
    size_t segments = b[at + 26];
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments && at + 27 + i < b.size(); ++i) length += b[at + 27 + i];
    int64_t granule = 0;
    // In Vorbis this is the number of frames finished by the end of the page. It is stored
    // little-endian at an unaligned offset, hence memcpy; the host is taken to be little-endian
    // too.
    std::memcpy(&granule, b.data() + at + 6, 8);
    pages.push_back({at, length, granule});
    at += length;
  }
  return pages;
}

// Takes one page out of the middle of a file. Noise is used because it compresses badly and so
// fills many pages.
TEST(CodecExternal, OggHoleIsSkippedNotTakenAsTheEnd) {
  Files files;
  Bytes ogg = OggFile(files, 22050, 1, 22050 * 6, 0);
  std::vector<Page> pages = Pages(ogg);
  // Enough pages that the middle one carries sound and has sound pages on both sides, not the
  // stream's headers.
  ASSERT_GT(pages.size(), 8u);
  size_t cut = pages.size() / 2;
  Bytes holed(ogg.begin(), ogg.begin() + pages[cut].at);
  holed.insert(holed.end(), ogg.begin() + pages[cut].at + pages[cut].length, ogg.end());
  // Granule positions are running totals, so the difference to the page before is what the missing
  // page finished.
  const int64_t lost = pages[cut].granule - pages[cut - 1].granule;
  // With one-frame blocks the hole is met at the start of a block, where it
  // must not read as the end.
  for (int32_t block : {1, 1000}) {
    SCOPED_TRACE(block);
    auto in = Reader(holed);
    QelDecodeResult r;
    QelDecodeFormat f{};
    ASSERT_EQ(QelDecode::Create(&r, in.get(), block, &f), ZV_OK);
    ZvRef<QelDecode> d = ZvRef<QelDecode>::Adopt(r.decoder);
    Bytes buffer(static_cast<size_t>(r.blockBytes));
    int64_t frames = 0;
    int32_t n;
    while ((n = d->Read(buffer.data())) > 0) frames += n;
    // Read gives 0 at the end and a negative number on an error, so this tells a proper end from a
    // loop stopped by the hole.
    EXPECT_EQ(n, 0);
    EXPECT_GT(frames, pages[cut].granule);  // decoding went on after the hole
    // More than the page's own frames may go, as packets that reach into it and the overlap of
    // neighbouring blocks are lost with it; 4096 frames are allowed for that.
    EXPECT_GE(frames, 22050 * 6 - lost - 4096);
    EXPECT_LT(frames, 22050 * 6);
  }
}

// ---------------------------------------------------------------------------
// The developer tool

const std::string kTool = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-transcode";

struct ToolRun {
  int status;
  std::string err;
};

// Runs the tool through the shell, so args may carry quotes and must quote what needs it. Standard
// error goes to a file to keep it apart from standard output, which is dropped.
ToolRun Tool(Files& files, const std::string& args) {
  std::string err = files("tool.err");
  Run r = Capture(kTool + " " + args + " 2>" + err + " >/dev/null");
  Bytes e = ReadFile(err);
  return {r.status, std::string(e.begin(), e.end())};
}

// Checks that the input's type comes from its bytes and the output's from its name, whatever the
// letters' case, as in o4.WAV. Expected numbers are kept as text, the form in which soxi prints
// them.
TEST(CodecExternal, ToolTranscodesByContentAndExtension) {
  Files files;
  std::string au = files("in.au");
  ASSERT_EQ(Capture("/usr/bin/sox -n -r 11025 -c 2 -b 16 --comment 'x' " + au +
                    " synth 1 sine 300 sine 500 vol 0.8 2>/dev/null")
                .status,
            0);
  std::string ogg = files("in.ogg");
  WriteFile(ogg, OggFile(files, 22050, 1, 30000));
  // A WAV under a misleading name: the first bytes decide.
  std::string wavNamedAu = files("really_a_wav.au");
  std::vector<int16_t> pcm = Sine16(7000, 1, 16000, 440, 12000);
  QelEncodeFormat f{16, 16000, 1, 0};
  EncodeFile(wavNamedAu, Settings("wav", nullptr, f, f), ToBytes(pcm));

  struct Case {
    std::string in, out, flags;
    const char* rate;
    const char* channels;
    const char* frames;
  };
  const Case cases[] = {
      {au, files("o1.wav"), "", "11025", "2", "11025"},
      {ogg, files("o2.au"), "", "22050", "1", "30000"},
      {wavNamedAu, files("o3.wav"), "", "16000", "1", "7000"},
      {au, files("o4.WAV"), "--ima", "11025", "2", "11025"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    ToolRun r = Tool(files, c.flags + " " + c.in + " " + c.out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Soxi("-r", c.out), c.rate);
    EXPECT_EQ(Soxi("-c", c.out), c.channels);
    if (c.flags.empty()) {
      EXPECT_EQ(Soxi("-s", c.out), c.frames);
      EXPECT_EQ(Soxi("-b", c.out), "16");
      // Samples from a lossless input must match exactly; Vorbis is decoded by two different
      // programs here and gets the same tolerance as above.
      if (c.in == ogg) {
        EXPECT_LT(Rms16(SoxDecode(c.out, "s16"), SoxDecode(c.in, "s16")), 4.0);
      } else {
        EXPECT_TRUE(SoxDecode(c.out, "s16") == SoxDecode(c.in, "s16"));
      }
    } else {
      EXPECT_NE(Soxi("-e", c.out).find("IMA ADPCM"), std::string::npos);
      // sox counts the padding of the last IMA block, up to 7 frames, so the length is not
      // compared exactly.
      EXPECT_NEAR(std::stoi(Soxi("-s", c.out)), std::stoi(c.frames), 8);
    }
  }
  // The raw output has no header, so the file must equal the samples byte for byte.
  std::string raw = files("o5.raw");
  ASSERT_EQ(Tool(files, wavNamedAu + " " + raw).status, 0);
  EXPECT_TRUE(ReadFile(raw) == ToBytes(pcm));
}

// Each way of failing must give status 1, a single line with the path at fault, and no output
// file.
TEST(CodecExternal, ToolFailsWithOneLineNamingTheFile) {
  Files files;
  std::string garbage = files("garbage.wav");
  WriteFile(garbage, Bytes(300, 'q'));
  std::string empty = files("empty.wav");
  WriteFile(empty, Bytes{});
  std::string aac = files("song.au");
  // The start of an ID3 tag under the name of an AU file: neither its bytes nor its name lead to a
  // usable input.
  Bytes id3{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  id3.resize(100, 0);
  WriteFile(aac, id3);
  std::string truncated = files("truncated.wav");
  WavSpec s;
  s.data = ToBytes({1, 2, 3, 4});
  Bytes w = MakeWav(s);
  // 30 bytes are less than the 44 of a plain WAV header, so the file starts well and breaks off
  // inside the header.
  WriteFile(truncated, Bytes(w.begin(), w.begin() + 30));
  std::string good = files("good.wav");
  WriteFile(good, w);
  // Not registered with Files, since it must never be created.
  std::string missing = TempPath("does_not_exist.wav");
  struct Case {
    std::string args;
    std::string named;
    std::string out;
  };
  // In the last case the input is good and the output's folder is missing, so the message must
  // name the output instead.
  const Case cases[] = {
      {missing + " " + files("x1.wav"), missing, TempPath("x1.wav")},
      {garbage + " " + files("x2.wav"), garbage, TempPath("x2.wav")},
      {empty + " " + files("x3.au"), empty, TempPath("x3.au")},
      {aac + " " + files("x4.wav"), aac, TempPath("x4.wav")},
      {truncated + " " + files("x5.wav"), truncated, TempPath("x5.wav")},
      {good + " /nonexistent/dir/x6.wav", "/nonexistent/dir/x6.wav", "/nonexistent/dir/x6.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = Tool(files, c.args);
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(access(c.out.c_str(), F_OK), 0);  // nothing left behind
  }
}

// An input that is no regular file is named for what it is, at once.
TEST(CodecExternal, ToolNamesAnInputThatIsNoFileForWhatItIs) {
  Files files;
  const std::string fifo = files("fifo.wav");
  // Nobody writes to this FIFO, so a tool that simply opened it for reading would wait without end
  // and hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = files("folder.wav");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const struct {
    std::string in;
    const char* what;
  } cases[] = {{fifo, "a FIFO"}, {folder, "a folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun r = Tool(files, "'" + c.in + "' " + files("out.wav"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tonmesh-transcode: " + c.in + ": is " + c.what + ", not a regular file\n");
    EXPECT_NE(access(TempPath("out.wav").c_str(), F_OK), 0);
  }
}

// A disk that fills up is named as the reason, whichever step of the
// encoder's writing met it: the device that is always full, and a small
// file system of its own (in a mount namespace, where the machine allows
// one) that fills during the data or is full before the header.
TEST(CodecExternal, ToolNamesAFullDiskAsTheReason) {
  Files files;
  const std::string in = files("long.wav");
  ASSERT_EQ(Capture("/usr/bin/sox -n -r 22050 -c 1 -b 16 " + in + " synth 1 sine 440 2>/dev/null")
                .status,
            0);
  const std::string full = files("full.wav");
  // symlink fails if the path exists, so a leftover from an earlier run is removed first.
  std::remove(full.c_str());
  // Writes to /dev/full fail with "No space left on device". The link gives it a name ending in
  // .wav, and the message must show the link's path, not its target.
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  ToolRun r = Tool(files, in + " " + full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tonmesh-transcode: " + full + ": No space left on device\n");

  const std::string dir = files("small");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string err = files("small.err");
  // The tool needs about 44 KB, so the 4 KB file system fills during the first run. dd then takes
  // whatever room is left, and the second run starts with none. Each echo prints a run's status;
  // 77 reports that the mount was refused.
  const auto run = Capture("unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs " + dir +
                          " 2>/dev/null || exit 77; " + kTool + " " + in + " " + dir +
                          "/filling.wav 2>" + err + "; echo $?; dd if=/dev/zero of=" + dir +
                          "/fill bs=1k count=8 2>/dev/null; " + kTool + " " + in + " " + dir +
                          "/full.wav 2>>" + err + "; echo $?' 2>/dev/null");
  // The mount was visible just inside the namespace and ended with it, so out here the folder is
  // empty and can be removed. This precedes the skip, so that the folder goes either way.
  rmdir(dir.c_str());
  // 77 comes from the script when mount fails, 1 from unshare when it may not make a namespace.
  if (run.status == 77 || run.status == 1) GTEST_SKIP() << "no file system of its own here";
  const Bytes said = ReadFile(err);
  EXPECT_EQ(std::string(run.out.begin(), run.out.end()), "1\n1\n");
  EXPECT_EQ(std::string(said.begin(), said.end()),
            "tonmesh-transcode: " + dir + "/filling.wav: No space left on device\n"
            "tonmesh-transcode: " + dir + "/full.wav: No space left on device\n");
}

// The temporary files beside OUT in folder, and the size of the last.
int TempFiles(const std::string& folder, int64_t* size) {
  int count = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().filename().string().rfind(".tonmesh-tmp-", 0) != 0) continue;
    ++count;
    // The tool may rename or delete the file between the listing and this call. The error code
    // form reports that instead of throwing.
    std::error_code ec;
    const auto n = std::filesystem::file_size(e.path(), ec);
    if (size && !ec) *size = static_cast<int64_t>(n);
  }
  return count;
}

// True once the process has ended (it is not reaped).
bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid == pid;
}

// SIGTERM or SIGINT ends a long transcode at once: the temporary file it
// was streaming into goes, what stood at OUT stays, one line says nothing
// was written, and the tool ends by that signal. The input is a 3 GiB WAV
// (sparse: silence that takes no room); where the kernel lets a test hold
// reads, the tool's reads of it wait while the signal is sent, so it cannot
// run ahead, and the signal goes once a megabyte has reached the temporary
// file.
TEST(CodecExternal, ToolLeavesNothingWhenASignalEndsIt) {
  ZvTempFolder dir;
  const std::string in = dir / "long.wav";
  // 3221225472 bytes, which fits an unsigned 32-bit size field but not a signed one; with the 36
  // added below it still fits.
  const uint32_t data = 3u << 30;
  Bytes header = {'R', 'I', 'F', 'F'};
  // Appends the low byte first: le(44100, 4) adds 44 AC 00 00.
  auto le = [&header](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) header.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le(36 + data, 4);
  for (char c : std::string("WAVEfmt ")) header.push_back(static_cast<uint8_t>(c));
  // The fmt chunk: 16 bytes long, PCM, 2 channels, 44100 Hz, 176400 bytes per second, 4 bytes per
  // frame, 16 bits.
  le(16, 4), le(1, 2), le(2, 2), le(44100, 4), le(44100 * 4, 4), le(4, 2), le(16, 2);
  for (char c : std::string("data")) header.push_back(static_cast<uint8_t>(c));
  le(data, 4);
  WriteFile(in, header);
  // Growing the file past its 44-byte header leaves a hole that reads as zeros, which is silence.
  ASSERT_EQ(::truncate(in.c_str(), off_t{44} + data), 0);

  struct Case {
    int sig;
    const char* word;
    const char* before;  // what stood at OUT; null: nothing
  };
  const Case cases[] = {{SIGTERM, "terminated", nullptr}, {SIGINT, "interrupted", "old"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string out = dir / "out.wav";
    std::remove(out.c_str());
    if (c.before) dir.Write("out.wav", c.before);
    // Atomic because the gate's callback may use them while this thread polls or waits. A tool of
    // 0 means not started yet; a streamed of -1 means that no signal has been sent.
    std::atomic<pid_t> tool{0};
    std::atomic<int64_t> streamed{-1};
    // Sends the signal once, when a single temporary file has reached a megabyte. The test for a
    // started tool comes first and matters: kill with pid 0 would signal the test's own process
    // group.
    auto stopWhenStreaming = [&] {
      int64_t size = 0;
      if (tool.load() <= 0 || streamed.load() >= 0 || TempFiles(dir.path(), &size) != 1 ||
          size < (1 << 20))
        return false;
      // Recorded before the signal goes out, so that a later call finds it set and doesn't send a
      // second one.
      streamed = size;
      ::kill(tool.load(), c.sig);
      return true;
    };
    // Set up before the tool starts, so that its first read of the input can already be held. It
    // stays in scope until the tool has been waited for.
    FanotifyGate gate(in, FAN_ACCESS_PERM, false, [&](const std::string&) { stopWhenStreaming(); });
    tool = ToolRun_Start({kTool, in, out}, {}, dir / "log");
    ASSERT_GT(tool.load(), 0);
    // Without the gate the tool is only as slow as 3 GiB is long.
    while (!gate.Ok() && !stopWhenStreaming() && !Ended(tool.load()))
      ::usleep(1000);
    const int status = ToolRun_Wait(tool.load(), 120);
    ASSERT_NE(status, -1) << "the tool did not end";
    EXPECT_GE(streamed.load(), 1 << 20) << "the temporary file held a megabyte before the signal";
    // The tool must really die by the signal, so that its parent can tell; an ordinary exit with
    // some error status doesn't pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    EXPECT_EQ(dir.Read("log"), "tonmesh-transcode: " + std::string(c.word) + ": " + out +
                                   ": nothing was written\n");
    EXPECT_EQ(TempFiles(dir.path(), nullptr), 0) << "the temporary file is gone";
    // A file that stood at OUT must survive with its old content, and where there was none, none
    // may appear.
    EXPECT_EQ(dir.Exists("out.wav"), c.before != nullptr);
    if (c.before) {
      EXPECT_EQ(dir.Read("out.wav"), c.before);
    }
  }
}

}  // namespace
