/*
 * Builds WAV and AU files byte by byte, makes test signals, and wraps the encoder and decoder in
 * single calls that trade in byte vectors. The Append functions grow a vector in a chosen byte
 * order, and MakeChunk, MakeWav and MakeAu are stacked on them. Encode writes to a memory stream
 * and returns its contents, and DecodeAll goes the other way, so a test can chain the two. Format
 * fields are written as given, even when they contradict the data, which is how damaged files are
 * made.
 */
#include "codec_helper.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/foundation/zv_temp_folder.h"

void AppendLe16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}

void AppendLe32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendBe32(Bytes* b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendText(Bytes* b, const char* four) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(four[i]));
}

Bytes MakeChunk(const char* id, const Bytes& body) {
  Bytes c;
  AppendText(&c, id);
  AppendLe32(&c, static_cast<uint32_t>(body.size()));
  c.insert(c.end(), body.begin(), body.end());
  // The pad byte is not counted in the length field: a 5-byte body is stored as length 5 followed
  // by 6 bytes.
  if (body.size() & 1) c.push_back(0);
  return c;
}

Bytes MakeWav(const WavSpec& s) {
  Bytes fmt;
  AppendLe16(&fmt, s.tag);
  AppendLe16(&fmt, s.channels);
  AppendLe32(&fmt, s.rate);
  AppendLe32(&fmt, s.rate * s.channels * s.bits / 8);
  AppendLe16(&fmt, s.channels * s.bits / 8);
  AppendLe16(&fmt, s.bits);
  if (s.fmtExtra.empty()) {
    fmt.resize(s.fmtLength, 0);  // cut short, or extra bytes of zero
  } else {
    fmt.insert(fmt.end(), s.fmtExtra.begin(), s.fmtExtra.end());
  }
  Bytes body;
  AppendText(&body, "WAVE");
  Bytes f = MakeChunk("fmt ", fmt);
  body.insert(body.end(), f.begin(), f.end());
  body.insert(body.end(), s.before.begin(), s.before.end());
  AppendText(&body, "data");
  // Only the length field can be overridden; the bytes and the pad below follow the real size of
  // the data.
  AppendLe32(&body, s.dataLength < 0 ? static_cast<uint32_t>(s.data.size())
                                     : static_cast<uint32_t>(s.dataLength));
  body.insert(body.end(), s.data.begin(), s.data.end());
  if (s.data.size() & 1) body.push_back(0);
  body.insert(body.end(), s.after.begin(), s.after.end());
  Bytes w;
  AppendText(&w, "RIFF");
  // The body starts with WAVE, so this is the file size less the 8 bytes of the RIFF header.
  AppendLe32(&w, static_cast<uint32_t>(body.size()));
  w.insert(w.end(), body.begin(), body.end());
  return w;
}

Bytes MakeAu(const AuSpec& s) {
  Bytes a;
  AppendText(&a, ".snd");
  AppendBe32(&a, s.offset);
  AppendBe32(&a, s.size < 0 ? static_cast<uint32_t>(s.data.size()) : static_cast<uint32_t>(s.size));
  AppendBe32(&a, s.encoding);
  AppendBe32(&a, s.rate);
  AppendBe32(&a, s.channels);
  // An offset below 24 adds no filler: the field then points into the header while the data still
  // follows at byte 24.
  for (uint32_t i = 24; i < s.offset; ++i) a.push_back(static_cast<uint8_t>('a' + i % 26));
  a.insert(a.end(), s.data.begin(), s.data.end());
  return a;
}

std::vector<int16_t> Sine16(int frames, int channels, int rate, double hz, double amplitude) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
  const double kPi = 3.14159265358979323846;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      double f = hz * (c == 0 ? 1.0 : 1.5);
      s[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * f * i / rate)));
    }
  }
  return s;
}

Bytes ToBytes(const std::vector<int16_t>& samples) {
  Bytes b(samples.size() * 2);
  if (!samples.empty()) std::memcpy(b.data(), samples.data(), b.size());
  return b;
}

std::vector<int16_t> FromBytes16(const uint8_t* data, size_t bytes) {
  std::vector<int16_t> s(bytes / 2);
  if (!s.empty()) std::memcpy(s.data(), data, s.size() * 2);
  return s;
}

ZvRef<ZvStream> Reader(const Bytes& bytes) {
  auto* copy = new uint8_t[bytes.size() ? bytes.size() : 1];
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  return ZvRef<ZvStream>::Adopt(ZvStream_ReadOnly_MemoryBlock::Create(copy, bytes.size(), 1));
}

ZvRef<ZvStream_ReadWrite_Memory> MemoryWriter() {
  return ZvRef<ZvStream_ReadWrite_Memory>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
}

Bytes Contents(ZvStream_ReadWrite_Memory* s) {
  Bytes b(static_cast<size_t>(s->GetLength()));
  int64_t here = s->Tell();
  s->Seek(0, 0);
  if (!b.empty()) s->Read(b.data(), b.size());
  // Puts the position back, so looking at the contents does not disturb later writes.
  s->Seek(here, 0);
  return b;
}

QelEncodeSettings Settings(const char* type, ZvStream* out, QelEncodeFormat in,
                           QelEncodeFormat outFormat, const char* encoding) {
  QelEncodeSettings s{};
  s.size = sizeof s;
  s.stream = out;
  s.type = type;
  s.input = in;
  s.output = outFormat;
  s.encoding = encoding;
  return s;
}

// The settings are a copy whose stream is replaced here, so callers may pass null for it.
// writeBytes must not be 0, or the loop would not advance. A failure gives an empty vector and
// leaves framesWritten untouched.
Bytes Encode(QelEncodeSettings settings, const Bytes& input, size_t writeBytes,
             int64_t* framesWritten) {
  auto out = MemoryWriter();
  settings.stream = out.get();
  int32_t frames = 0;
  auto made = QelEncode_Create(&frames, &settings);
  if (!made) return {};
  ZvRef<QelEncode> e = ZvRef<QelEncode>::Adopt(made.ptr);
  for (size_t at = 0; at < input.size(); at += writeBytes) {
    size_t n = std::min(writeBytes, input.size() - at);
    if (e->Write(input.data() + at, static_cast<int64_t>(n)) < 0) return {};
  }
  if (e->Finish() != ZV_OK) return {};
  if (framesWritten) *framesWritten = e->FramesWritten();
  return Contents(out.get());
}

Decoded DecodeAll(const Bytes& file) {
  Decoded d;
  auto in = Reader(file);
  auto r = QelDecode_ReadAll(in.get(), &d.format, &d.frames);
  d.code = r.code;
  if (r.ptr) {
    // The size comes from the decoded format, so spare bytes behind the samples are not copied.
    size_t n = static_cast<size_t>(d.frames) * (d.format.bits / 8) * d.format.channels;
    d.data.assign(r.ptr, r.ptr + n);
    delete[] r.ptr;
  }
  return d;
}

namespace {

// Bit 3 of the code is the sign and the lower bits the magnitude: with a step of 16, code 7 moves
// the predictor by 2 + 16 + 8 + 4 = 30. The index changes last, so it selects the step for the
// next nibble.
int16_t DecodeImaNibble(int code, int32_t* predictor, int32_t* index) {
  int32_t step = kQelImaStepTable[*index];
  int32_t delta = step >> 3;
  if (code & 4) delta += step;
  if (code & 2) delta += step >> 1;
  if (code & 1) delta += step >> 2;
  *predictor = std::clamp((code & 8) ? *predictor - delta : *predictor + delta, -32768, 32767);
  *index = std::clamp(*index + kQelImaIndexTable[code], 0, 88);
  return static_cast<int16_t>(*predictor);
}

}  // namespace

std::vector<int16_t> DecodeImaBlocks(const uint8_t* data, size_t bytes, int channels,
                                     int blockAlign) {
  std::vector<int16_t> out;
  for (size_t at = 0; at < bytes; at += static_cast<size_t>(blockAlign)) {
    size_t len = std::min(bytes - at, static_cast<size_t>(blockAlign));
    const uint8_t* b = data + at;
    // Each channel has a 4-byte header, then groups of 4 bytes holding 8 samples. A 256-byte mono
    // block gives 63 groups and 505 frames, the extra one from the header. The subtraction is
    // unsigned, so a block must hold at least 4 bytes per channel.
    size_t groups = (len / channels - 4) / 4;
    size_t frames = groups * 8 + 1;
    std::vector<int16_t> block(frames * channels);
    for (int c = 0; c < channels; ++c) {
      int32_t predictor = static_cast<int16_t>(b[4 * c] | (b[4 * c + 1] << 8));
      int32_t index = std::min<int32_t>(b[4 * c + 2], 88);
      block[c] = static_cast<int16_t>(predictor);
      for (size_t k = 0; k < groups * 8; ++k) {
        // Groups alternate by channel, low nibble first: in stereo, k = 9 of channel 1 is the high
        // nibble of byte 8 + 8 + 4 + 0 = 20.
        uint8_t byte = b[4 * channels + (k / 8) * 4 * channels + 4 * c + (k % 8) / 2];
        int code = (k % 2) ? byte >> 4 : byte & 15;
        block[(k + 1) * channels + c] = DecodeImaNibble(code, &predictor, &index);
      }
    }
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

std::string TempPath(const std::string& name) { return ZvProcessTempFolder() + "/" + name; }
