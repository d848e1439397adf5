#pragma once
// Fixtures for the codec tests: WAV and AU files built from a few fields,
// test signals, memory streams and one-call encoding.

#include <cstdint>
#include <string>
#include <vector>

#include "audio/qel_decode.h"
#include "audio/qel_encode.h"
#include "foundation/zv_stream.h"

using Bytes = std::vector<uint8_t>;

void AppendLe16(Bytes* b, uint32_t v);
void AppendLe32(Bytes* b, uint32_t v);
void AppendBe32(Bytes* b, uint32_t v);
void AppendText(Bytes* b, const char* four);

// A WAV file: "RIFF" size "WAVE", a "fmt " chunk of fmtLength bytes (16 or
// more; extra bytes are zero) and a "data" chunk holding data, whose length
// field is dataLength (the real size when -1). `before` and `after` are
// whole chunks placed around the data chunk.
struct WavSpec {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  uint32_t fmtLength = 16;
  Bytes fmtExtra;  // appended to the 16 format bytes (fmtLength then unused)
  Bytes before;
  Bytes data;
  int64_t dataLength = -1;
  Bytes after;
};
Bytes MakeWav(const WavSpec& layout);
// One chunk with its header and, for odd lengths, the pad byte.
Bytes MakeChunk(const char* id, const Bytes& body);

// An AU file: the 24-byte header, `offset - 24` annotation bytes, the data.
struct AuSpec {
  uint32_t offset = 24;
  int64_t size = -1;  // the data's length when -1
  uint32_t encoding = 3;
  uint32_t rate = 8000;
  uint32_t channels = 1;
  Bytes data;
};
Bytes MakeAu(const AuSpec& layout);

// 16-bit samples of a sine (interleaved, the right channel a fifth higher).
std::vector<int16_t> Sine16(int frames, int channels, int rate, double hz, double amplitude);
Bytes ToBytes(const std::vector<int16_t>& samples);
std::vector<int16_t> FromBytes16(const uint8_t* data, size_t bytes);

// A read stream over a copy of the bytes (owned by the stream).
ZvRef<ZvStream> Reader(const Bytes& bytes);
// A fresh growable memory stream and its contents.
ZvRef<ZvStream_ReadWrite_Memory> MemoryWriter();
Bytes Contents(ZvStream_ReadWrite_Memory* s);

// Settings for one encoder: type, input and output formats.
QelEncodeSettings Settings(const char* type, ZvStream* out, QelEncodeFormat in,
                           QelEncodeFormat outFormat, const char* encoding = nullptr);
// Encodes the input whole (in writes of writeBytes) and returns the file.
Bytes Encode(QelEncodeSettings settings, const Bytes& input, size_t writeBytes = 4096,
             int64_t* framesWritten = nullptr);

// A whole-stream decode as a vector; frames and format filled.
struct Decoded {
  ZvResult code = ZV_ERR_ARG;
  QelDecodeFormat format{};
  int64_t frames = 0;
  Bytes data;
};
Decoded DecodeAll(const Bytes& file);

// IMA ADPCM WAV data blocks decoded back into 16-bit samples.
std::vector<int16_t> DecodeImaBlocks(const uint8_t* data, size_t bytes, int channels,
                                     int blockAlign);

// A path in the test process's own temporary folder, which is removed with
// what it holds when the process ends.
std::string TempPath(const std::string& name);
