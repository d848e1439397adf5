/*
 * Recognises AU, WAV and Ogg Vorbis data in a stream and decodes it into blocks of interleaved
 * PCM, with whole-stream decoding and transcoding built on top. Create reads just enough bytes to
 * pick a decoder, then passes those bytes to its Open, which parses the header and fixes the
 * output format and block size. The AU and WAV decoders next mark out the sample bytes with
 * SetDataRegion, whose position fields their reads and seeks share, while the Ogg decoder leaves
 * positioning to Tremor. Open must succeed before reading; after that Read returns a frame count,
 * 0 at the end, or a negative error.
 */
#include "audio/qel_decode.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "audio/zv_pcm.h"
#include "audio/zv_resample.h"

namespace {

// Inclusive limit in frames per second, applied to the rates found in file headers.
constexpr int32_t kMaxRate = 1000000;
// A WAV file with more chunks than this before its data is not taken.
constexpr int kMaxWavChunks = 1 << 16;
constexpr int32_t kWaveFormatExtensible = 0xFFFE;
constexpr int32_t kWaveFormatImaAdpcm = 17;
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The bytes are widened before the shift: a uint8_t promotes to signed int, and a first byte of
// 0x80 or more shifted by 24 would not fit in one.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
// Both bytes fit in an int, so no cast is needed before the shift; 0x34 0x12 gives 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads a header that begins with bytes the sniffer already took and goes on
// in the stream.
class HeaderReader {
 public:
  // Borrows both the stream and the prefix, so they must outlive the reader. A null prefix counts
  // as empty whatever length comes with it.
  HeaderReader(ZvStream* s, const uint8_t* pre, size_t preLength)
      : stream_(s), pre_(pre), preLength_(pre ? preLength : 0) {}

  // Skips n bytes of the header (those the caller already knows).
  void SkipKnown(size_t n) { prePos_ = std::min(preLength_, prePos_ + n); }

  // All n bytes, or false at the end of the stream or on a read error.
  bool Read(uint8_t* dst, size_t n) {
    // The prefix is used up before the stream is touched. For AU the sniffer took 4 bytes, so a
    // 24-byte read copies 4 from the prefix and fetches 20.
    size_t fromPre = std::min(n, preLength_ - prePos_);
    std::memcpy(dst, pre_ + prePos_, fromPre);
    prePos_ += fromPre;
    size_t got = fromPre;
    // A stream may return fewer bytes than asked for, so the loop goes on until n are in. After a
    // failure the bytes already taken are gone, and the caller has to give up on the header.
    while (got < n) {
      int64_t r = stream_->Read(dst + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

  // Skips n bytes in the stream, refusing to pass its end.
  bool Skip(uint64_t n) {
    size_t fromPre = static_cast<size_t>(std::min<uint64_t>(n, preLength_ - prePos_));
    prePos_ += fromPre;
    n -= fromPre;
    // Returning here keeps a skip of nothing, or one within the prefix, working on streams that
    // cannot report a position or length.
    if (n == 0) return true;
    int64_t here = stream_->Tell();
    int64_t length = stream_->GetLength();
    // A stream of unknown length is refused, since the end could not be checked. Taking the
    // smaller of here and length keeps the difference from going negative when the position is
    // already past the end.
    if (here < 0 || length < 0 || n > static_cast<uint64_t>(length - std::min(here, length))) {
      return false;
    }
    return stream_->Seek(static_cast<int64_t>(n), 1) == 0;
  }

 private:
  ZvStream* stream_;
  const uint8_t* pre_;
  size_t preLength_;
  size_t prePos_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Sniffing and creation

QelDecodeKind QelDecode_Sniff(const uint8_t* b, size_t n) {
  // Create calls this again after each new byte, so every test checks first that n covers the
  // bytes it compares. Unknown therefore also means "not enough bytes yet".
  if (!b) return QelDecodeKind::kUnknown;
  if (n >= 4) {
    if (std::memcmp(b, ".snd", 4) == 0) return QelDecodeKind::kAu;
    // ADIF, an ADTS or MPEG frame sync (the first 11 bits set, which covers
    // 12 bits with layer 0), or an ID3 tag in front of the audio.
    if (std::memcmp(b, "ADIF", 4) == 0) return QelDecodeKind::kAac;
    if (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) return QelDecodeKind::kAac;
    if (std::memcmp(b, "ID3", 3) == 0) return QelDecodeKind::kAac;
  }
  // Bytes 4 to 7 hold the RIFF size, which plays no part in recognising the file.
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0) {
    return QelDecodeKind::kWav;
  }
  // An Ogg page header takes 27 bytes; with one segment table entry and the packet type byte after
  // it, the codec name starts at 29 and ends at 35.
  if (n >= 35 && std::memcmp(b, "OggS", 4) == 0 && std::memcmp(b + 29, "vorbis", 6) == 0) {
    return QelDecodeKind::kOgg;
  }
  return QelDecodeKind::kUnknown;
}

namespace {

// Puts the code in blockBytes as well as in code, and clears the decoder pointer, so no field
// keeps a stale value. The reason pointer is stored as given, not copied.
ZvResult FailCreate(QelDecodeResult* result, ZvResult code, const char* reason) {
  result->decoder = nullptr;
  result->code = code;
  result->blockBytes = code;
  result->mimeType = nullptr;
  result->reason = reason;
  return code;
}

}  // namespace

// The stream must stand at the first byte of the file. On success the caller owns result->decoder
// and has to adopt or destroy it; on failure nothing is left to release. A null result is the one
// failure that cannot be described through result.
ZvResult QelDecode::Create(QelDecodeResult* result, ZvStream* stream, int32_t framesPerBlock,
                           QelDecodeFormat* format) {
  if (!result) return ZV_ERR_ARG;
  if (!stream || !format || framesPerBlock < 0 || framesPerBlock > kMaxFramesPerBlock) {
    return FailCreate(result, ZV_ERR_ARG, "invalid arguments");
  }
  // Must hold at least 35 bytes, the number the Ogg test needs.
  uint8_t head[kSniffLimit];
  size_t n = 0;
  QelDecodeKind kind = QelDecodeKind::kUnknown;
  // Reading one byte at a time stops at the earliest point where the type is certain: after 4
  // bytes for AU, 12 for WAV, 35 for Ogg. The stream is not rewound; the bytes in head go to Open
  // instead, so a stream that cannot seek still works here.
  while (n < kSniffLimit && kind == QelDecodeKind::kUnknown) {
    int64_t r = stream->Read(head + n, 1);
    if (r < 0) return FailCreate(result, ZV_ERR_ARG, "read error");
    if (r == 0) break;
    ++n;
    kind = QelDecode_Sniff(head, n);
  }
  QelDecode* d = nullptr;
  switch (kind) {
    case QelDecodeKind::kUnknown:
      return FailCreate(result, ZV_ERR_UNKNOWN, "not a recognised audio file");
    case QelDecodeKind::kAac:
      return FailCreate(result, ZV_ERR_NOMEM, "AAC and MPEG audio are not supported");
    case QelDecodeKind::kAu: d = new (std::nothrow) QelDecode_Au; break;
    case QelDecodeKind::kWav: d = new (std::nothrow) QelDecode_Wav; break;
    case QelDecodeKind::kOgg: d = new (std::nothrow) QelDecode_Ogg; break;
  }
  if (!d) return FailCreate(result, ZV_ERR_NOMEM, "out of memory");
  d->Init();
  int32_t blockBytes = 0;
  if (!d->Open(stream, head, n, framesPerBlock, format, &blockBytes)) {
    // The reason is fetched before Destroy, because the decoder cannot be asked afterwards.
    const char* reason = d->FailureReason() ? d->FailureReason() : "cannot open the audio data";
    d->Destroy(1);
    return FailCreate(result, ZV_ERR_NOMEM, reason);
  }
  if (blockBytes <= 0) {
    d->Destroy(1);
    return FailCreate(result, ZV_ERR_ARG, "invalid block size");
  }
  result->decoder = d;
  result->code = ZV_OK;
  result->blockBytes = blockBytes;
  result->mimeType = d->MimeType(1);
  result->reason = nullptr;
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Common part

QelDecode::~QelDecode() = default;

// The base class knows no file format, so it only keeps the stream and fails. Each subclass
// replaces this with its own parsing.
int QelDecode::Open(ZvStream* stream, const uint8_t*, size_t, int32_t, QelDecodeFormat*,
                    int32_t*) {
  stream_ = ZvRef<ZvStream>::Share(stream);
  return Fail("no decoder");
}

// Takes the format delivered to the caller, which can differ from the one stored in the file. For
// 1000 frames of 16-bit stereo a frame is 16 / 8 * 2 = 4 bytes and a block 4000. The subclasses
// call this before sizing their own buffers, since it validates the channel count and replaces a
// block size of 0 by the default.
int QelDecode::SetOutputFormat(int32_t bits, int32_t rate, int32_t channels,
                               int32_t framesPerBlock) {
  if (channels < 1 || channels > 2) return Fail("unsupported channel count");
  if (rate <= 0 || rate > kMaxRate) return Fail("invalid sample rate");
  if (framesPerBlock == 0) framesPerBlock = kDefaultFramesPerBlock;
  if (framesPerBlock < 0 || framesPerBlock > kMaxFramesPerBlock) return Fail("invalid block size");
  format_ = QelDecodeFormat{bits, rate, channels, 0};
  framesPerBlock_ = framesPerBlock;
  outBytesPerFrame_ = bits / 8 * channels;
  blockBytes_ = framesPerBlock * outBytesPerFrame_;
  return 1;
}

// Call this with the stream at the first sample byte, because the current position becomes
// dataOffset_, the base for later seeks. Only whole frames count: 1003 bytes at 4 per frame give
// 250 frames and a region of 1000 bytes.
int QelDecode::SetDataRegion(uint64_t declared, int32_t sourceBytesPerFrame) {
  sourceBytesPerFrame_ = sourceBytesPerFrame;
  dataOffset_ = stream_->Tell();
  if (dataOffset_ < 0) return Fail("the stream cannot tell its position");
  int64_t length = stream_->GetLength();
  uint64_t bytes = declared;
  if (length >= 0) {
    // Sizes in headers are not trusted: only the bytes present count.
    uint64_t present = static_cast<uint64_t>(length - std::min(length, dataOffset_));
    bytes = std::min(bytes, present);
  } else if (declared == kDataToEnd) {
    bytes = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  }
  totalFrames_ = static_cast<int64_t>(bytes / static_cast<uint64_t>(sourceBytesPerFrame));
  // A total of 0 together with a non-empty region stands for an unknown length; Seek depends on
  // that pairing. The largest int64 as dataBytes_ then means no limit, and reading goes on until
  // the stream itself ends.
  if (length < 0 && declared == kDataToEnd) totalFrames_ = 0;  // unknown
  dataBytes_ = length < 0 && declared == kDataToEnd
                   ? std::numeric_limits<int64_t>::max()
                   : totalFrames_ * sourceBytesPerFrame;
  dataPosition_ = 0;
  currentFrame_ = 0;
  return 1;
}

// Returns whole source frames, 0 at the end of the region or stream, or a negative code. For IMA
// data a source frame is a single byte, so there the result and currentFrame_ count bytes.
int32_t QelDecode::ReadSourceFrames(uint8_t* dst, int32_t maxFrames) {
  if (atEnd_) return 0;
  // Limiting the read to the region keeps chunks that follow the samples from being played as
  // sound.
  int64_t left = (dataBytes_ - dataPosition_) / sourceBytesPerFrame_;
  int32_t frames = static_cast<int32_t>(std::min<int64_t>(left, maxFrames));
  size_t want = static_cast<size_t>(frames) * static_cast<size_t>(sourceBytesPerFrame_);
  size_t got = 0;
  while (got < want) {
    int64_t r = stream_->Read(dst + got, want - got);
    if (r < 0) return ZV_ERR_ARG;
    if (r == 0) {
      atEnd_ = true;  // a partial frame at the end is dropped
      break;
    }
    got += static_cast<size_t>(r);
  }
  frames = static_cast<int32_t>(got / static_cast<size_t>(sourceBytesPerFrame_));
  // The position counts every byte taken, including those of a partial last frame, while
  // currentFrame_ moves by whole frames only.
  dataPosition_ += static_cast<int64_t>(got);
  currentFrame_ += frames;
  return frames;
}

int64_t QelDecode::Seek(int64_t frame) {
  if (!stream_ || sourceBytesPerFrame_ <= 0 || frame < 0) return ZV_ERR_ARG;
  // With a known length a target past the end is moved to the end: of 250 frames, Seek(300)
  // returns 250 and the next read gives 0. The dataBytes_ test brings in the empty region, whose
  // total of 0 would otherwise look like an unknown length.
  if (totalFrames_ > 0 || dataBytes_ == 0) frame = std::min(frame, totalFrames_);
  int64_t offset = frame * sourceBytesPerFrame_;
  // The fields change only after the stream has moved, so a refused seek leaves them as they were.
  // Clearing atEnd_ below is what lets reading resume after the end was reached.
  if (stream_->Seek(dataOffset_ + offset, 0) != 0) return ZV_ERR_ARG;
  dataPosition_ = offset;
  currentFrame_ = frame;
  atEnd_ = false;
  return frame;
}

int64_t QelDecode::Tell() { return currentFrame_; }

void QelDecode::ReadG711(const uint8_t* src, int32_t frames, int16_t* dst, int alaw) {
  ZvDsp_ExpandG711(alaw, src, frames, dst, format_.channels, format_.channels);
}

// ---------------------------------------------------------------------------
// AU

int QelDecode_Au::Open(ZvStream* stream, const uint8_t* header, size_t headerLength,
                       int32_t framesPerBlock, QelDecodeFormat* format, int32_t* blockBytesOut) {
  // Parses the fixed 24-byte big-endian header, moves the stream to the samples, then fixes the
  // output format and the data region in that order.
  if (!stream || !format || !blockBytesOut) return Fail("invalid arguments");
  stream_ = ZvRef<ZvStream>::Share(stream);
  HeaderReader in(stream, header, headerLength);
  uint8_t h[24];
  if (!in.Read(h, sizeof h)) return Fail("truncated AU header");
  if (std::memcmp(h, ".snd", 4) != 0) return Fail("not an AU file");
  const uint32_t offset = Be32(h + 4);
  const uint32_t size = Be32(h + 8);
  encoding_ = static_cast<int32_t>(Be32(h + 12));
  const uint32_t rate = Be32(h + 16);
  const uint32_t channels = Be32(h + 20);
  int32_t sourceBits = 0;
  int32_t outBits = 0;
  // sourceBits is the width in the file and sizes the data region; outBits is the width delivered.
  // They differ for the two G.711 encodings, where 8 stored bits expand to 16.
  switch (encoding_) {
    case 1: sourceBits = 8; outBits = 16; break;   // mu-law
    case 2: sourceBits = 8; outBits = 8; break;
    case 3: sourceBits = 16; outBits = 16; break;
    case 5: sourceBits = 32; outBits = 32; break;
    case 27: sourceBits = 8; outBits = 16; break;  // A-law
    default: return Fail("unsupported AU encoding");
  }
  if (channels < 1 || channels > 2) return Fail("unsupported channel count");
  // Compared while still unsigned, so a rate above the int32_t range is refused here and does not
  // turn negative in the later cast.
  if (rate == 0 || rate > static_cast<uint32_t>(kMaxRate)) return Fail("invalid sample rate");
  // A smaller offset would make the unsigned subtraction in the skip below wrap round to a huge
  // distance.
  if (offset < sizeof h) return Fail("invalid AU data offset");
  // The data starts at the header's offset: writers put an annotation
  // (of any length, odd ones too) between the header and the samples.
  if (!in.Skip(offset - sizeof h)) return Fail("truncated AU header");
  const int32_t ch = static_cast<int32_t>(channels);
  if (!SetOutputFormat(outBits, static_cast<int32_t>(rate), ch, framesPerBlock)) return 0;
  // A size of all ones means "up to the end of the file".
  if (!SetDataRegion(size == 0xFFFFFFFFu ? kDataToEnd : size, sourceBits / 8 * ch)) return 0;
  if (encoding_ == 1 || encoding_ == 27) {
    // G.711 turns each byte into two, so the source gets its own buffer and is not overwritten
    // while being expanded. The size uses framesPerBlock_, not the parameter, which may still be 0
    // for "default".
    g711_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(framesPerBlock_) * ch]);
    if (!g711_) return Fail("out of memory");
  }
  *format = format_;
  *blockBytesOut = blockBytes_;
  return 1;
}

// The buffer must hold the block size reported by Open. All encodings but G.711 are read straight
// into it and converted in place.
int32_t QelDecode_Au::Read(void* buffer) {
  if (!buffer || !stream_) return ZV_ERR_ARG;
  auto* out = static_cast<uint8_t*>(buffer);
  const bool g711 = encoding_ == 1 || encoding_ == 27;
  int32_t frames = ReadSourceFrames(g711 ? g711_.get() : out, framesPerBlock_);
  if (frames <= 0) return frames;
  const size_t samples = static_cast<size_t>(frames) * format_.channels;
  if (g711) {
    ReadG711(g711_.get(), frames, static_cast<int16_t*>(buffer), encoding_ == 27);
  } else if (encoding_ == 3) {
    for (size_t i = 0; i < samples; ++i) {
      uint8_t* p = out + 2 * i;
      // Both bytes are read before the result is stored over them, so working in place is sound.
      // 0x12 0x34 becomes the number 0x1234 in the machine's own byte order, and memcpy avoids any
      // demand on the buffer's alignment.
      int16_t v = static_cast<int16_t>((p[0] << 8) | p[1]);
      std::memcpy(p, &v, 2);
    }
  } else if (encoding_ == 5) {
    for (size_t i = 0; i < samples; ++i) {
      uint8_t* p = out + 4 * i;
      int32_t v = static_cast<int32_t>(Be32(p));
      std::memcpy(p, &v, 4);
    }
  }
  return frames;
}

// ---------------------------------------------------------------------------
// WAV

int QelDecode_Wav::ReadChunks(Chunks* k, const uint8_t* header, size_t headerLength) {
  // Walks the chunks up to "data" and returns with the stream at its first byte, the position
  // SetDataRegion needs. Chunks after the data are not looked at.
  HeaderReader in(stream_.get(), header, headerLength);
  uint8_t riff[12];
  if (!in.Read(riff, sizeof riff)) return Fail("truncated WAV header");
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return Fail("not a WAV file");
  }
  bool haveFormat = false;
  for (int i = 0; i < kMaxWavChunks; ++i) {
    uint8_t c[8];
    if (!in.Read(c, sizeof c)) return Fail(haveFormat ? "no data chunk" : "no format chunk");
    const uint32_t length = Le32(c + 4);
    if (std::memcmp(c, "data", 4) == 0) {
      // Without the format the sample bytes cannot be interpreted, and the reader does not go back
      // for a format chunk that comes later.
      if (!haveFormat) return Fail("data chunk before the format chunk");
      k->dataBytes = length;
      return 1;
    }
    // Counts what is left of the chunk, and each partial read below subtracts what it took. It is
    // 64 bits wide so that a length of 0xFFFFFFFF plus its padding byte does not wrap to 0.
    uint64_t skip = uint64_t{length} + (length & 1);  // chunks are padded to even lengths
    if (std::memcmp(c, "fmt ", 4) == 0) {
      if (length < 16) return Fail("format chunk too short");
      uint8_t f[16];
      if (!in.Read(f, sizeof f)) return Fail("truncated format chunk");
      k->tag = Le16(f);
      k->channels = Le16(f + 2);
      // The cast needs a value that fits int32_t. Anything above the limit is cut to 1000001,
      // which SetOutputFormat still refuses as too high.
      k->rate = static_cast<int32_t>(std::min<uint32_t>(Le32(f + 4), kMaxRate + 1u));
      k->blockAlign = Le16(f + 12);
      k->bits = Le16(f + 14);
      haveFormat = true;
      skip -= 16;
      // A 40-byte chunk has 24 bytes left after the first 16. A shorter one keeps the extensible
      // tag, and Open then refuses it.
      if (k->tag == kWaveFormatExtensible && length >= 40) {
        // The extensible form names its sample format by a GUID; PCM in it is
        // plain PCM (writers use it for 24-bit data).
        uint8_t x[24];
        if (!in.Read(x, sizeof x)) return Fail("truncated format chunk");
        // x starts at byte 16 of the chunk, so x + 8 is byte 24, where the GUID begins. With any
        // other GUID the tag stays as it is and Open reports compressed data.
        if (std::memcmp(x + 8, kPcmSubFormat, sizeof kPcmSubFormat) == 0) k->tag = 1;
        skip -= sizeof x;
      } else if (k->tag == kWaveFormatImaAdpcm && length >= 20) {
        // The extra size, then the frames of each block.
        uint8_t x[4];
        if (!in.Read(x, sizeof x)) return Fail("truncated format chunk");
        k->samplesPerBlock = Le16(x + 2);
        skip -= sizeof x;
      }
    } else if (std::memcmp(c, "fact", 4) == 0 && length >= 4) {
      uint8_t f[4];
      if (!in.Read(f, sizeof f)) return Fail("no data chunk");
      k->factFrames = Le32(f);
      skip -= sizeof f;
    }
    // Also covers unknown chunks, which are passed over whole. For a "fmt " chunk of 40 bytes read
    // in full the skip is 40 - 16 - 24 = 0.
    if (!in.Skip(skip)) return Fail(haveFormat ? "no data chunk" : "no format chunk");
  }
  return Fail("too many chunks before the data");
}

int QelDecode_Wav::Open(ZvStream* stream, const uint8_t* header, size_t headerLength,
                        int32_t framesPerBlock, QelDecodeFormat* format, int32_t* blockBytesOut) {
  if (!stream || !format || !blockBytesOut) return Fail("invalid arguments");
  stream_ = ZvRef<ZvStream>::Share(stream);
  Chunks k;
  if (!ReadChunks(&k, header, headerLength)) return 0;
  if (k.tag == kWaveFormatImaAdpcm) {
    // SetOutputFormat has to come first: it limits the channels to 1 or 2, and OpenIma divides by
    // that number.
    if (!SetOutputFormat(16, k.rate, k.channels, framesPerBlock) || !OpenIma(k)) return 0;
  } else {
    if (k.tag != 1) return Fail("compressed WAV data is not supported");
    const int32_t bits = k.bits;
    if (bits != 8 && bits != 16 && bits != 24) return Fail("unsupported sample size");
    sourceBits_ = bits;
    // 24-bit samples are delivered as 16-bit ones.
    if (!SetOutputFormat(bits == 24 ? 16 : bits, k.rate, k.channels, framesPerBlock)) return 0;
    // Uses the width in the file, not the delivered one: a 24-bit stereo frame takes 6 bytes in
    // the file but 4 in the output.
    if (!SetDataRegion(k.dataBytes, bits / 8 * k.channels)) return 0;
    if (bits == 24) {
      // 24-bit source data is larger than the 16-bit output, so a full block would not fit in the
      // caller's buffer and is read here first.
      packed_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(framesPerBlock_) * 3 * k.channels]);
      if (!packed_) return Fail("out of memory");
    }
  }
  *format = format_;
  *blockBytesOut = blockBytes_;
  return 1;
}

// Expects a validated channel count in k and the stream at the first data byte. It sets up the
// block buffers and works out the length in frames.
int QelDecode_Wav::OpenIma(const Chunks& k) {
  const int32_t ch = k.channels;
  // Each block: a 4-byte header per channel, then groups of 4 bytes (8
  // codes) per channel.
  if (k.bits != 4) return Fail("unsupported sample size");
  // Guarantees room for the headers and a whole number of code groups after them, which the index
  // arithmetic in DecodeImaBlock takes for granted.
  if (k.blockAlign < 4 * ch || k.blockAlign % (4 * ch) != 0) return Fail("invalid ADPCM block size");
  ima_ = true;
  blockAlign_ = k.blockAlign;
  // Each byte holds two codes, and the header itself supplies the first frame, hence the + 1. A
  // mono block of 256 bytes gives (256 - 4) * 2 + 1 = 505 frames; a stereo one of 1024 gives 1016
  // * 2 / 2 + 1 = 1017.
  const int32_t whole = (blockAlign_ - 4 * ch) * 2 / ch + 1;
  // The count from the file may only lower the computed one. A larger count would make the decoder
  // read codes past the end of the block.
  samplesPerBlock_ = k.samplesPerBlock > 0 ? std::min(k.samplesPerBlock, whole) : whole;
  imaBlock_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(blockAlign_)]);
  imaFrames_.reset(new (std::nothrow) int16_t[static_cast<size_t>(samplesPerBlock_) * ch]);
  if (!imaBlock_ || !imaFrames_) return Fail("out of memory");
  // Byte by byte: a short last block counts too.
  if (!SetDataRegion(k.dataBytes, 1)) return 0;
  const int64_t bytes = dataBytes_;
  if (bytes == std::numeric_limits<int64_t>::max()) {
    totalFrames_ = 0;  // unknown
  } else {
    const int64_t rest = bytes % blockAlign_;
    // Whole blocks plus what a short last block can yield. For 600 bytes in mono blocks of 256
    // with 505 frames: 2 * 505 = 1010, and the remaining 88 bytes give 84 / 4 * 8 + 1 = 169, so
    // 1179 in all. A remainder too short for the headers adds nothing.
    totalFrames_ = bytes / blockAlign_ * samplesPerBlock_ +
                   (rest >= 4 * ch ? std::min<int64_t>((rest - 4 * ch) / (4 * ch) * 8 + 1, samplesPerBlock_) : 0);
    // The fact chunk counts the frames written; the last block may hold
    // padding after them.
    if (k.factFrames > 0) totalFrames_ = std::min(totalFrames_, k.factFrames);
  }
  imaDecoded_ = imaUsed_ = 0;
  imaFrame_ = 0;
  return 1;
}

// Loads the next block and decodes all of it into imaFrames_. Returns the number of frames, 0 when
// no usable block is left, or a negative code. No state carries over from the block before,
// because every block starts with its own predictor and step index; Seek builds on this.
int32_t QelDecode_Wav::DecodeImaBlock() {
  imaDecoded_ = imaUsed_ = 0;
  const int32_t bytes = ReadSourceFrames(imaBlock_.get(), blockAlign_);
  if (bytes < 0) return bytes;
  const int32_t ch = format_.channels;
  if (bytes < 4 * ch) return 0;
  const int32_t groups = (bytes - 4 * ch) / (4 * ch);
  // A short last block is decoded as far as its complete 8-code groups go; bytes of an incomplete
  // group are ignored.
  const int32_t frames = std::min(groups * 8 + 1, samplesPerBlock_);
  const uint8_t* b = imaBlock_.get();
  int16_t* out = imaFrames_.get();
  for (int32_t c = 0; c < ch; ++c) {
    // The cast to int16_t restores the sign: 0xFFFE is -2, not 65534.
    int32_t predictor = static_cast<int16_t>(Le16(b + 4 * c));
    // The index comes straight from the file and is limited to 88, so that the step lookup stays
    // inside the range used below.
    int32_t index = std::min<int32_t>(b[4 * c + 2], 88);
    out[c] = static_cast<int16_t>(predictor);
    for (int32_t i = 1; i < frames; ++i) {
      const int32_t k = i - 1;  // the code's number within the channel
      // Skips the headers, then the earlier groups of all channels, then the groups of the
      // channels before c. In stereo, code 11 of channel 1 is at 8 + 1 * 8 + 4 + 3 / 2 = 21.
      const uint8_t byte = b[4 * ch + (k / 8) * 4 * ch + 4 * c + (k % 8) / 2];
      // The lower half of a byte holds the earlier code, so even numbers take the low four bits
      // and odd ones the high four.
      const int32_t code = (k % 2) ? byte >> 4 : byte & 15;
      const int32_t step = kQelImaStepTable[index];
      // Three bits of the code add the step, its half and its quarter to a base of one eighth; bit
      // 3 is the sign. With a step of 80, code 5 gives 10 + 80 + 20 = 110, and code 13 gives -110.
      int32_t delta = step >> 3;
      if (code & 4) delta += step;
      if (code & 2) delta += step >> 1;
      if (code & 1) delta += step >> 2;
      // Limited to the 16-bit range before being stored and reused, because later codes build on
      // this value.
      predictor = std::clamp((code & 8) ? predictor - delta : predictor + delta, -32768, 32767);
      index = std::clamp(index + kQelImaIndexTable[code], 0, 88);
      out[i * ch + c] = static_cast<int16_t>(predictor);
    }
  }
  imaDecoded_ = frames;
  return frames;
}

// Fills one output block from as many ADPCM blocks as it takes, keeping the unused rest for the
// next call. With 505 frames per ADPCM block and 1000 wanted, it copies 505 and then 495, leaving
// 10.
int32_t QelDecode_Wav::ReadIma(int16_t* out) {
  const int32_t ch = format_.channels;
  int32_t done = 0;
  while (done < framesPerBlock_) {
    // Stops at the known total, so that padding in the last block is not delivered as sound.
    if (totalFrames_ > 0 && imaFrame_ >= totalFrames_) break;
    if (imaUsed_ == imaDecoded_) {
      const int32_t r = DecodeImaBlock();
      // Frames already copied are returned in preference to the error, so they are not lost to the
      // caller.
      if (r < 0) return done > 0 ? done : r;
      if (r == 0) break;
    }
    int64_t n = std::min(framesPerBlock_ - done, imaDecoded_ - imaUsed_);
    if (totalFrames_ > 0) n = std::min(n, totalFrames_ - imaFrame_);
    std::memcpy(out + static_cast<size_t>(done) * ch, imaFrames_.get() + static_cast<size_t>(imaUsed_) * ch,
                static_cast<size_t>(n) * ch * sizeof(int16_t));
    done += static_cast<int32_t>(n);
    imaUsed_ += static_cast<int32_t>(n);
    imaFrame_ += n;
  }
  return done;
}

// Codes depend on the ones before them, so the target can only be reached by decoding its block
// from the start. With 505 frames in blocks of 256 bytes, frame 1200 lies in block 2: the stream
// goes to offset 512, frame 1010, and 190 decoded frames are marked as used.
int64_t QelDecode_Wav::Seek(int64_t frame) {
  if (!ima_) return QelDecode::Seek(frame);
  if (!stream_ || frame < 0) return ZV_ERR_ARG;
  if (totalFrames_ > 0 || dataBytes_ == 0) frame = std::min(frame, totalFrames_);
  const int64_t block = frame / samplesPerBlock_;
  const int64_t offset = block * blockAlign_;
  if (stream_->Seek(dataOffset_ + offset, 0) != 0) return ZV_ERR_ARG;
  dataPosition_ = offset;
  atEnd_ = false;
  // Drops the frames of the old block; otherwise the next read would deliver them at the new
  // position.
  imaDecoded_ = imaUsed_ = 0;
  imaFrame_ = block * samplesPerBlock_;
  // A target on a block boundary needs no decoding yet, since the next read loads that block
  // anyway.
  if (frame > imaFrame_) {
    const int32_t r = DecodeImaBlock();
    if (r < 0) return r;
    // A short last block may not reach the target. The result is then the position really reached,
    // which can be lower than the one asked for.
    imaUsed_ = static_cast<int32_t>(std::min<int64_t>(frame - imaFrame_, imaDecoded_));
    imaFrame_ += imaUsed_;
  }
  return imaFrame_;
}

// The base class counts source frames, which are bytes for IMA data, so that case has its own
// counter.
int64_t QelDecode_Wav::Tell() { return ima_ ? imaFrame_ : QelDecode::Tell(); }

// The buffer must hold the block size reported by Open. 8-bit and 16-bit samples are converted in
// place, 24-bit ones come through packed_.
int32_t QelDecode_Wav::Read(void* buffer) {
  if (!buffer || !stream_) return ZV_ERR_ARG;
  auto* out = static_cast<uint8_t*>(buffer);
  if (ima_) return ReadIma(static_cast<int16_t*>(buffer));
  int32_t frames = ReadSourceFrames(sourceBits_ == 24 ? packed_.get() : out, framesPerBlock_);
  if (frames <= 0) return frames;
  const size_t samples = static_cast<size_t>(frames) * format_.channels;
  switch (sourceBits_) {
    case 8:
      // Unsigned with an offset of 128 in the file; signed for us.
      for (size_t i = 0; i < samples; ++i) out[i] ^= 0x80;
      break;
    case 16:
      for (size_t i = 0; i < samples; ++i) {
        // Converts from the file's little-endian order to the machine's own; where the two agree
        // the values stay the same.
        int16_t v = static_cast<int16_t>(Le16(out + 2 * i));
        std::memcpy(out + 2 * i, &v, 2);
      }
      break;
    default: {
      // Keep the upper two bytes of each 3-byte sample.
      const uint8_t* p = packed_.get();
      for (size_t i = 0; i < samples; ++i) {
        // The + 1 steps over the lowest byte: 0x56 0x34 0x12 becomes 0x1234. The low bits are cut
        // off, not rounded.
        int16_t v = static_cast<int16_t>(Le16(p + 3 * i + 1));
        std::memcpy(out + 2 * i, &v, 2);
      }
      break;
    }
  }
  return frames;
}

// ---------------------------------------------------------------------------
// Ogg Vorbis through Tremor

namespace {

// Follows the fread contract, so it returns whole items, not bytes. The count is first reduced so
// that size * count cannot overflow.
size_t OggRead(void* ptr, size_t size, size_t count, void* source) {
  if (size == 0 || count == 0) return 0;
  if (count > std::numeric_limits<size_t>::max() / size) count = std::numeric_limits<size_t>::max() / size;
  int64_t r = static_cast<ZvStream*>(source)->Read(ptr, size * count);
  if (r < 0) {
    errno = EIO;  // the decoder tells an error from the end by errno
    return 0;
  }
  return static_cast<size_t>(r) / size;
}

// Translates the C library's constants to the stream's 0, 1 and 2, whose values need not be the
// same. Any failure becomes -1, as Tremor expects from a seek callback.
int OggSeek(void* source, ogg_int64_t offset, int whence) {
  int w = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : -1;
  if (w < 0) return -1;
  return static_cast<ZvStream*>(source)->Seek(offset, w) == 0 ? 0 : -1;
}

int OggClose(void*) { return 0; }  // the stream belongs to the decoder's owner

long OggTell(void* source) { return static_cast<long>(static_cast<ZvStream*>(source)->Tell()); }

// Holes (lost pages) are skipped; this many in one block end it.
constexpr int kMaxHolesPerRead = 1 << 12;

}  // namespace

QelDecode_Ogg::QelDecode_Ogg() = default;

QelDecode_Ogg::~QelDecode_Ogg() {
  // Runs while file_ still exists, since members are destroyed after this body. It is skipped when
  // no open succeeded, because there is then no Tremor state to free.
  if (opened_) ov_clear(file_.get());
}

// On any failure after opened_ is set the destructor does the cleanup, so the early returns need
// none of their own.
int QelDecode_Ogg::Open(ZvStream* stream, const uint8_t* header, size_t headerLength,
                        int32_t framesPerBlock, QelDecodeFormat* format, int32_t* blockBytesOut) {
  if (!stream || !format || !blockBytesOut) return Fail("invalid arguments");
  if (format->bits != 0) return Fail("the format record must be cleared");
  stream_ = ZvRef<ZvStream>::Share(stream);
  file_.reset(new (std::nothrow) OggVorbis_File);
  if (!file_) return Fail("out of memory");
  std::memset(file_.get(), 0, sizeof(OggVorbis_File));
  ov_callbacks callbacks{OggRead, OggSeek, OggClose, OggTell};
  // The stream already stands behind the sniffed bytes, so they are handed over as initial data;
  // without them Tremor would miss the start of the first page.
  if (ov_open_callbacks(stream, file_.get(), reinterpret_cast<const char*>(header),
                        static_cast<long>(header ? headerLength : 0), callbacks) != 0) {
    return Fail("damaged Ogg Vorbis stream");
  }
  opened_ = true;
  // Opening a seekable stream scans its links and may leave the decoder in
  // the last one; reading starts at the beginning.
  if (ov_seekable(file_.get()) && ov_raw_seek(file_.get(), 0) != 0) {
    return Fail("damaged Ogg Vorbis stream");
  }
  // In a seekable stream link 0 is the first one. Otherwise only the current link is known, which
  // -1 asks for.
  vorbis_info* vi = ov_info(file_.get(), ov_seekable(file_.get()) ? 0 : -1);
  if (!vi) return Fail("damaged Ogg Vorbis stream");
  if (vi->rate > kMaxRate || vi->rate <= 0) return Fail("invalid sample rate");
  if (!SetOutputFormat(16, static_cast<int32_t>(vi->rate), vi->channels, framesPerBlock)) return 0;
  *format = format_;
  *blockBytesOut = blockBytes_;
  return 1;
}

// Compares a link with the format fixed in Open; -1 means the link being decoded at the moment.
bool QelDecode_Ogg::SameFormat(int link) {
  vorbis_info* vi = ov_info(file_.get(), link);
  return vi && vi->channels == format_.channels && vi->rate == format_.sampleRate;
}

// ov_read usually returns far less than a block, so it is called until the block is full or
// something ends it. A short block is therefore normal and does not by itself mean the end.
int32_t QelDecode_Ogg::Read(void* buffer) {
  if (!buffer || !opened_) return ZV_ERR_ARG;
  if (ended_) return 0;
  char* out = static_cast<char*>(buffer);
  int got = 0;
  int holes = 0;
  while (got < blockBytes_) {
    int bitstream = 0;
    long r = ov_read(file_.get(), out + got, blockBytes_ - got, &bitstream);
    if (r == OV_HOLE) {
      if (++holes > kMaxHolesPerRead) break;
      continue;
    }
    // With data already in the buffer the error is held back and the frames are returned; only a
    // call that has nothing to give reports it.
    if (r < 0) {
      if (got == 0) return ZV_ERR_ARG;
      break;
    }
    if (r == 0) break;
    // The format is looked up only when the link number changes. If the new link does not match,
    // got is not advanced, so the bytes just decoded from it are left out of the result.
    if (bitstream != link_) {
      // A chained stream may change its rate or channels; what follows such
      // a change is not ours to deliver, so the stream ends there.
      if (!SameFormat(-1)) {
        ended_ = true;
        break;
      }
      link_ = bitstream;
    }
    got += static_cast<int>(r);
  }
  int32_t frames = got / outBytesPerFrame_;
  currentFrame_ += frames;
  return frames;
}

// Adds up links from the first until one has a different format, which is where sequential reading
// stops as well. Tremor gives no total for a stream that cannot seek, so the result is then 0.
int64_t QelDecode_Ogg::TotalFrames() {
  if (!opened_) return 0;
  int64_t total = 0;
  long links = ov_streams(file_.get());
  for (long i = 0; i < links; ++i) {
    if (!SameFormat(static_cast<int>(i))) break;
    ogg_int64_t n = ov_pcm_total(file_.get(), static_cast<int>(i));
    if (n < 0) return i == 0 ? 0 : total;
    total += n;
  }
  return total;
}

int64_t QelDecode_Ogg::Tell() {
  if (!opened_) return ZV_ERR_ARG;
  return ov_pcm_tell(file_.get());
}

// Does not move a target past the end back to the end, unlike the other decoders; Tremor refuses
// it and its error code is returned.
int64_t QelDecode_Ogg::Seek(int64_t frame) {
  if (!opened_ || frame < 0) return ZV_ERR_ARG;
  int r = ov_pcm_seek(file_.get(), frame);
  if (r != 0) return r;
  ended_ = false;
  // No link has the number -1, so the next Read checks the format again. If the seek landed in a
  // link with another format, that read returns 0.
  link_ = -1;
  currentFrame_ = frame;
  return frame;
}

// ---------------------------------------------------------------------------
// Whole-stream decode

namespace {

// Frames per block for whole-stream decoding, and for a transcode whose job names no block size.
constexpr int32_t kWholeStreamBlock = 1000;
// The first buffer is made for the whole stream when its length is known,
// but a length claimed by a file does not buy more than this up front.
constexpr uint64_t kMaxFirstBuffer = uint64_t{64} << 20;
// Starting size in bytes when the decoder cannot tell its length.
constexpr uint64_t kUnknownFirstBuffer = uint64_t{1} << 20;
constexpr size_t kSpareBytes = 8;

}  // namespace

// Returns an array made with new[] that passes to the caller, followed by kSpareBytes zero bytes
// that framesOut does not count. A read error ends the loop just as the end of the stream does, so
// the result may hold only the part before it.
ZvPtrResult<uint8_t> QelDecode_ReadAll(ZvStream* stream, QelDecodeFormat* format,
                                       int64_t* framesOut) {
  if (framesOut) *framesOut = 0;
  if (!stream || !format || !framesOut) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
  *format = QelDecodeFormat{};
  QelDecodeResult r;
  if (QelDecode::Create(&r, stream, kWholeStreamBlock, format) != ZV_OK) {
    return ZvPtrResult<uint8_t>::Fail(r.code);
  }
  // Takes over the decoder from Create, so that every return below releases it.
  ZvRef<QelDecode> decoder = ZvRef<QelDecode>::Adopt(r.decoder);
  const size_t frameBytes = static_cast<size_t>(format->bits / 8 * format->channels);
  const size_t blockBytes = static_cast<size_t>(r.blockBytes);
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockBytes]);
  if (!block) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_NOMEM);

  // Sized from the total up front, so a long file is not copied over and
  // over while it grows; without a total it grows by doubling.
  const int64_t total = decoder->TotalFrames();
  // For 1000000 frames of 4 bytes this starts at 4000000 bytes. A longer stream than the limit
  // allows still decodes in full, through the growth step below.
  uint64_t first = total > 0 ? std::min(static_cast<uint64_t>(total) * frameBytes, kMaxFirstBuffer)
                             : kUnknownFirstBuffer;
  size_t capacity = static_cast<size_t>(std::max<uint64_t>(first, blockBytes));
  uint8_t* data = new (std::nothrow) uint8_t[capacity + kSpareBytes];
  if (!data) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_NOMEM);
  size_t used = 0;
  for (;;) {
    int32_t frames = decoder->Read(block.get());
    if (frames <= 0) break;
    size_t n = static_cast<size_t>(frames) * frameBytes;
    // capacity leaves out the spare bytes, and used never exceeds it, so the subtraction cannot
    // wrap.
    if (capacity - used < n) {
      size_t grown = std::max(capacity * 2, used + n);
      uint8_t* bigger = ZvRealloc(data, used, grown + kSpareBytes);
      // Relies on ZvRealloc leaving the old array intact when it fails, since data is still
      // returned to the caller.
      if (!bigger) break;  // keep what was decoded so far
      data = bigger;
      capacity = grown;
    }
    std::memcpy(data + used, block.get(), n);
    used += n;
  }
  // Fits even when used equals capacity, because each allocation adds kSpareBytes on top.
  std::memset(data + used, 0, kSpareBytes);
  *framesOut = static_cast<int64_t>(used / frameBytes);
  return ZvPtrResult<uint8_t>::Ok(data);
}

// ---------------------------------------------------------------------------
// Transcoding

namespace {

ZvResult FailJob(QelTranscodeJob* job, ZvResult code, const char* reason) {
  job->reason = reason;
  return code;
}

// Marks the failure as one of the output side, so the caller can tell it from trouble with the
// input.
ZvResult FailOutput(QelTranscodeJob* job, ZvResult code, const char* reason) {
  job->outputFailed = true;
  return FailJob(job, code, reason);
}

// The rate stage of a transcode whose length is exact: decoded frames are
// widened to 8.24 in the output's channels (as the encoder widens them) and
// converted by a ZvRateStream, a piece at a time, into the encoder.
struct ExactRate {
  // The most output frames one piece may make: the encoder's own bound on a
  // converted block.
  static constexpr int64_t kMaxOutFrames = QelEncode::kMaxFramesPerBlock;

  // Stays false until Init succeeds; the transcode uses it to choose between this stage and
  // writing to the encoder directly.
  bool on = false;
  QelDecodeFormat in{};
  int32_t outChannels = 0;
  int32_t pieceFrames = 0;  // input frames converted at a time
  ZvRateStream rate;
  std::unique_ptr<int32_t[]> wide;
  std::unique_ptr<int32_t[]> converted;

  // Must come before Allocate, which needs pieceFrames and the converter. It also precedes making
  // the encoder, whose block size is taken from pieceFrames.
  bool Init(const QelDecodeFormat& input, const QelEncodeFormat& output, int32_t blockFrames) {
    in = input;
    outChannels = output.channels;
    if (blockFrames < 1 || output.sampleRate <= 0 || output.sampleRate > QelEncode::kMaxRate ||
        !rate.Init(outChannels, in.sampleRate, output.sampleRate))
      return false;
    // A piece makes no more frames than the encoder would take in a block.
    const int64_t perFrame = rate.MaxOutputFrames(1);
    if (perFrame < 1 || perFrame > kMaxOutFrames) return false;
    pieceFrames = static_cast<int32_t>(
        std::min<int64_t>(blockFrames, std::max<int64_t>(1, (kMaxOutFrames - 1) / perFrame)));
    on = true;
    return true;
  }
  bool Allocate() {
    const int64_t most = rate.MaxOutputFrames(pieceFrames);
    if (most < 1) return false;
    wide.reset(new (std::nothrow) int32_t[static_cast<size_t>(pieceFrames) * outChannels]);
    converted.reset(new (std::nothrow) int32_t[static_cast<size_t>(most) * outChannels]);
    return wide && converted;
  }
  // A piece that yields no frames counts as success, and the encoder is not called for it. The
  // length passed on is in bytes, 4 per sample.
  bool Put(QelEncode* encoder, int64_t frames) {
    return frames <= 0 ||
           encoder->Write(converted.get(), frames * outChannels * 4) >= 0;
  }
  // n decoded frames (8.24 already when 32-bit) into the encoder.
  bool Write(QelEncode* encoder, const uint8_t* data, int32_t n) {
    const int64_t frameBytes = in.bits / 8 * in.channels;
    // A stopped encoder ends the loop early but still reports success; the caller asks IsStopped
    // itself to tell the two apart.
    for (int32_t done = 0; done < n && !encoder->IsStopped();) {
      const int32_t m = std::min(n - done, pieceFrames);
      const uint8_t* p = data + done * frameBytes;
      // Starts as an error, so a sample width without a branch below fails instead of converting
      // stale data.
      ZvResult widened = ZV_ERR_ARG;
      if (in.bits == 8) {
        widened = ZvSampleConvert_S8ToFixed(reinterpret_cast<const int8_t*>(p), wide.get(), m,
                                            in.channels, outChannels);
      } else if (in.bits == 16) {
        widened = ZvSampleConvert_S16ToFixed(reinterpret_cast<const int16_t*>(p), wide.get(), m,
                                             in.channels, outChannels);
      } else if (in.bits == 32) {
        widened = ZvSampleConvert_Channels32(reinterpret_cast<const int32_t*>(p), wide.get(), m,
                                             in.channels, outChannels);
      }
      if (widened != ZV_OK || !Put(encoder, rate.Process(wide.get(), m, converted.get())))
        return false;
      done += m;
    }
    return true;
  }
  // Sends on what the converter still holds. Call it once, after the last Write and before the
  // encoder is finished.
  bool Finish(QelEncode* encoder) { return Put(encoder, rate.Finish(converted.get())); }
};

}  // namespace

// Runs decoder, optional rate stage and encoder block by block, so memory use does not grow with
// the length of the input. The result fields are reset first, and framesWritten stays 0 unless
// everything succeeds.
ZvResult QelAudio_Transcode(QelTranscodeJob* job, ZvStream* outStream) {
  if (!job) return ZV_ERR_ARG;
  job->framesWritten = 0;
  job->reason = nullptr;
  job->outputFailed = false;
  if (!job->input || !outStream) return FailJob(job, ZV_ERR_ARG, "invalid arguments");
  QelDecodeFormat format{};
  QelDecodeResult r;
  const int32_t blockFrames = job->blockFrames > 0 ? job->blockFrames : kWholeStreamBlock;
  if (QelDecode::Create(&r, job->input, blockFrames, &format) != ZV_OK) {
    return FailJob(job, r.code, r.reason);
  }
  ZvRef<QelDecode> decoder = ZvRef<QelDecode>::Adopt(r.decoder);
  // The caller may refuse the job here, before an encoder exists. It is given a length of 0 when
  // the total is unknown.
  if (job->admit && !job->admit(std::max<int64_t>(decoder->TotalFrames(), 0), format))
    return FailJob(job, ZV_ERR_ARG, "refused");

  // Works on a copy, so the job's settings stay unchanged. The size, stream and input format set
  // there are overwritten.
  QelEncodeSettings settings = job->settings;
  settings.size = sizeof(QelEncodeSettings);
  settings.stream = outStream;
  // 32-bit decoded samples are full scale; the encoder takes 32-bit input as
  // 8.24, so they are brought down by 7 bits on the way.
  settings.input = QelEncodeFormat{format.bits, format.sampleRate, format.channels, 0};
  if (settings.output.sampleRate == 0) settings.output.sampleRate = format.sampleRate;
  if (job->clampChannels == 1) {
    // Only ever lowers the count: mono input with stereo output requested gives mono, while stereo
    // input does not widen a mono request.
    settings.output.channels = std::min(settings.output.channels, format.channels);
  }
  const int64_t frameBytes = format.bits / 8 * format.channels;
  // Frames in a decoded block, worked back from its size: 4000 bytes at 4 per frame are 1000. The
  // lower limit of 1 guards the division.
  const int32_t decodedFrames =
      static_cast<int32_t>(r.blockBytes / std::max<int64_t>(frameBytes, 1));
  // An exact length converts the rate here, before the encoder, which then
  // takes 8.24 frames at the output rate and channels.
  ExactRate exact;
  if (job->exactLength && settings.output.sampleRate != format.sampleRate) {
    if (!exact.Init(format, settings.output, decodedFrames))
      return FailOutput(job, ZV_ERR_ARG, "cannot make the encoder for this output format");
    // The encoder now sees input already at its output rate and channel count, so it has no rate
    // left to convert.
    settings.input = QelEncodeFormat{32, settings.output.sampleRate, settings.output.channels, 0};
  }
  int32_t frames = exact.on ? exact.pieceFrames : blockFrames;
  ZvPtrResult<QelEncode> made = QelEncode_Create(&frames, &settings);
  if (!made) return FailOutput(job, ZV_ERR_ARG, "cannot make the encoder for this output format");
  ZvRef<QelEncode> encoder = ZvRef<QelEncode>::Adopt(made.ptr);

  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(r.blockBytes)]);
  // Allocate runs only when the rate stage is in use, since it depends on a successful Init.
  if (!block || (exact.on && !exact.Allocate()))
    return FailJob(job, ZV_ERR_NOMEM, "out of memory");
  for (;;) {
    // Asked once per block, so a stop takes effect after the current block at the latest. The
    // encoder is not finished in that case.
    if (job->stop && job->stop()) return FailJob(job, ZV_ERR_ARG, "stopped");
    int32_t n = decoder->Read(block.get());
    if (n < 0) return FailJob(job, ZV_ERR_ARG, "read error");
    if (n == 0) break;
    if (format.bits == 32) {
      auto* s = reinterpret_cast<int32_t*>(block.get());
      // Full scale is 2^31 in the decoded samples and 2^24 in 8.24, hence 31 - 24 = 7. Half scale,
      // 0x40000000, becomes 0x00800000. Both paths below need this done first.
      for (int64_t i = 0; i < int64_t{n} * format.channels; ++i) s[i] >>= 7;
    }
    const bool written = exact.on ? exact.Write(encoder.get(), block.get(), n)
                                  : encoder->Write(block.get(), n * frameBytes) >= 0;
    if (!written) return FailOutput(job, ZV_ERR_ARG, "write error");
    // An encoder that has stopped by itself is not an error; it is still finished below and the
    // job succeeds.
    if (encoder->IsStopped()) break;
  }
  // The converter's last frames must reach the encoder before it is finished, or the end of the
  // sound would be cut off.
  if (exact.on && !encoder->IsStopped() && !exact.Finish(encoder.get()))
    return FailOutput(job, ZV_ERR_ARG, "write error");
  if (encoder->Finish() != ZV_OK) return FailOutput(job, ZV_ERR_ARG, "write error");
  job->framesWritten = encoder->FramesWritten();
  return ZV_OK;
}

// On success the caller owns an array made with new[]. Both outputs are cleared before the
// arguments are checked, so after a failure they hold 0 and null.
ZvResult QelAudio_TranscodeToBuffer(QelTranscodeJob* job, size_t* lengthOut, uint8_t** dataOut) {
  if (lengthOut) *lengthOut = 0;
  if (dataOut) *dataOut = nullptr;
  if (!job || !lengthOut || !dataOut) return ZV_ERR_ARG;
  ZvRef<ZvStream_ReadWrite_Memory> memory =
      ZvRef<ZvStream_ReadWrite_Memory>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  if (!memory) return ZV_ERR_NOMEM;
  ZvResult r = QelAudio_Transcode(job, memory.get());
  if (r != ZV_OK) return r;
  int64_t length = memory->GetLength();
  // Writing left the position behind the last byte, so the stream is rewound before it is copied
  // out.
  if (length < 0 || memory->Seek(0, 0) != 0) return ZV_ERR_ARG;
  auto* data = new (std::nothrow) uint8_t[static_cast<size_t>(length) + 9];
  if (!data) return ZV_ERR_NOMEM;
  if (memory->Read(data, static_cast<size_t>(length)) != length) {
    delete[] data;
    return ZV_ERR_ARG;
  }
  // The extra room in the allocation holds this zero byte, which lengthOut does not count.
  data[length] = 0;
  *lengthOut = static_cast<size_t>(length);
  *dataOut = data;
  return ZV_OK;
}
