#pragma once
// Audio decoders: AU (Sun/NeXT ".snd"), WAV (RIFF PCM and IMA ADPCM) and Ogg
// Vorbis read through a ZvStream into blocks of PCM. The decoder is chosen by the first
// bytes of the stream, never by a file name. On top sit the whole-stream
// decode into one buffer and the transcoder into an encoder.
//
// Decoded samples are interleaved, in host byte order: 8 bits signed, 16 bits
// signed, or 32 bits signed full scale (32-bit AU only). Everything read from
// the stream is untrusted: sizes are checked against the bytes present, and a
// damaged file ends in an error code, never in a read past a buffer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/qel_encode.h"
#include "foundation/zv_base.h"
#include "foundation/zv_stream.h"

// The output format a decoder's Open fills in.
struct QelDecodeFormat {
  int32_t bits;        // 8, 16 or 32 bits per sample
  int32_t sampleRate;  // Hz
  int32_t channels;    // 1 or 2
  int32_t reserved;
};

class QelDecode;

// What QelDecode::Create hands back: a decoder (the caller owns one
// reference) with its block size and MIME type, or a code and a short reason
// fit for a message ("not a recognised audio file").
struct QelDecodeResult {
  QelDecode* decoder = nullptr;
  ZvResult code = ZV_ERR_ARG;  // ZV_OK exactly when decoder is set
  int32_t blockBytes = 0;
  const char* mimeType = nullptr;
  const char* reason = nullptr;
};

// The content kinds the sniffer tells apart.
enum class QelDecodeKind {
  kUnknown,  // no match yet
  kAu,
  kWav,
  kOgg,
  kAac,  // recognised, but there is no decoder for it
};

// The kind named by the first n bytes of a file; kUnknown until enough bytes
// are there (AU and AAC need 4, WAV 12, Ogg Vorbis 35).
QelDecodeKind QelDecode_Sniff(const uint8_t* bytes, size_t n);

class QelDecode : public ZvBase {
 public:
  static constexpr int32_t kDefaultFramesPerBlock = 1024;
  // Larger blocks are refused, so a block's byte count always fits in 32 bits.
  static constexpr int32_t kMaxFramesPerBlock = 1 << 20;
  // The sniffer gives up after this many bytes without a match.
  static constexpr size_t kSniffLimit = 40;

  // Sniffs the stream (read from its current position), makes and opens the
  // decoder and fills *result. framesPerBlock 0 means 1024. Returns
  // result->code: ZV_OK; ZV_ERR_UNKNOWN when nothing matched within 40 bytes;
  // ZV_ERR_NOMEM for a kind without a decoder (AAC) or a file the decoder
  // cannot open; ZV_ERR_ARG for bad arguments, an invalid block size or a
  // stream read error. The decoder keeps a reference to the stream.
  static ZvResult Create(QelDecodeResult* result, ZvStream* stream, int32_t framesPerBlock,
                         QelDecodeFormat* format);

  ~QelDecode() override;

  // Opens the decoder on a stream whose first headerLength bytes (already
  // read, the stream positioned after them) are given. Fills *format and
  // *blockBytesOut; 1 on success, 0 on failure (FailureReason says why).
  virtual int Open(ZvStream* stream, const uint8_t* header, size_t headerLength,
                   int32_t framesPerBlock, QelDecodeFormat* format, int32_t* blockBytesOut);
  // Positions the decoder at a frame (clamped to the total); the frame
  // reached, or a negative code.
  virtual int64_t Seek(int64_t frame);
  virtual int64_t Tell();
  // Expands frames frames of G.711 bytes (A-law when alaw is non-zero) into
  // 16-bit samples of the decoder's channel count.
  virtual void ReadG711(const uint8_t* src, int32_t frames, int16_t* dst, int alaw);
  // Decodes up to one block into buffer (BlockBytes() bytes); the frames
  // decoded, 0 at the end, or a negative code.
  virtual int32_t Read(void* buffer) { (void)buffer; return ZV_ERR_ARG; }
  // Frames in the stream; 0 when the stream cannot tell.
  virtual int64_t TotalFrames() { return totalFrames_; }
  // The MIME type text when which is 1, else null.
  virtual const char* MimeType(int which) { (void)which; return nullptr; }

  int32_t BlockBytes() const { return blockBytes_; }
  int32_t FramesPerBlock() const { return framesPerBlock_; }
  const QelDecodeFormat& Format() const { return format_; }
  const char* FailureReason() const { return failure_; }

 protected:
  // Checks and stores the output format and the block size; 0 (with a
  // reason) when the channels, rate or block size are out of range.
  int SetOutputFormat(int32_t bits, int32_t rate, int32_t channels, int32_t framesPerBlock);
  int Fail(const char* reason) {
    failure_ = reason;
    return 0;
  }
  // Sets the data region of a PCM file: it starts at the stream's current
  // position and holds `declared` bytes, cut to the bytes actually present
  // (all of the rest for kDataToEnd); 0 when the stream cannot tell where it
  // is.
  static constexpr uint64_t kDataToEnd = ~uint64_t{0};
  int SetDataRegion(uint64_t declared, int32_t sourceBytesPerFrame);
  // Reads up to maxFrames whole source frames of the data region into dst;
  // the frames read, 0 at the end, or ZV_ERR_ARG on a stream error.
  int32_t ReadSourceFrames(uint8_t* dst, int32_t maxFrames);

  ZvRef<ZvStream> stream_;
  QelDecodeFormat format_{};
  int32_t framesPerBlock_ = kDefaultFramesPerBlock;
  int32_t blockBytes_ = 0;
  int32_t outBytesPerFrame_ = 0;
  int32_t sourceBytesPerFrame_ = 0;
  int64_t currentFrame_ = 0;
  int64_t dataOffset_ = 0;     // stream offset of the first data byte
  int64_t dataBytes_ = 0;      // whole frames' bytes in the data region
  int64_t dataPosition_ = 0;   // bytes of the data region consumed
  int64_t totalFrames_ = 0;    // whole frames in the data region; 0 = unknown
  bool atEnd_ = false;         // the stream ended inside the data region
  const char* failure_ = nullptr;
};

class QelDecode_Au : public QelDecode {
 public:
  const char* GetClassName() const override { return "ave/qel/decode/au/class"; }
  int Open(ZvStream* stream, const uint8_t* header, size_t headerLength, int32_t framesPerBlock,
           QelDecodeFormat* format, int32_t* blockBytesOut) override;
  int32_t Read(void* buffer) override;
  int64_t TotalFrames() override { return totalFrames_; }
  const char* MimeType(int which) override { return which == 1 ? "audio/basic" : nullptr; }

 private:
  int32_t encoding_ = 0;
  std::unique_ptr<uint8_t[]> g711_;  // one block of G.711 bytes
};

class QelDecode_Wav : public QelDecode {
 public:
  const char* GetClassName() const override { return "ave/qel/decode/wav/class"; }
  // PCM (8, 16 or 24 bits) and IMA ADPCM (format tag 17, 4 bits), both
  // delivered as 16-bit samples (8-bit PCM as 8-bit ones).
  int Open(ZvStream* stream, const uint8_t* header, size_t headerLength, int32_t framesPerBlock,
           QelDecodeFormat* format, int32_t* blockBytesOut) override;
  int64_t Seek(int64_t frame) override;
  int64_t Tell() override;
  int32_t Read(void* buffer) override;
  int64_t TotalFrames() override { return totalFrames_; }
  const char* MimeType(int which) override { return which == 1 ? "audio/wav" : nullptr; }

  // The fields of the format and fact chunks.
  struct Chunks {
    int32_t tag = 0, channels = 0, rate = 0, bits = 0;
    int32_t blockAlign = 0;
    int32_t samplesPerBlock = 0;  // of an ADPCM format chunk; 0 when absent
    int64_t factFrames = -1;      // -1 without a fact chunk
    uint64_t dataBytes = 0;
  };

 private:
  // Walks the chunks up to "data", keeping the format and fact chunks'
  // fields.
  int ReadChunks(Chunks* chunks, const uint8_t* header, size_t headerLength);
  int OpenIma(const Chunks& chunks);
  // The next ADPCM block decoded into imaFrames_: its frame count, 0 at the
  // end of the data, or a negative code.
  int32_t DecodeImaBlock();
  int32_t ReadIma(int16_t* out);

  int32_t sourceBits_ = 0;
  std::unique_ptr<uint8_t[]> packed_;  // one block of 24-bit source bytes
  // IMA ADPCM: blocks of blockAlign_ bytes, each samplesPerBlock_ frames
  // (the last may be shorter), decoded one block at a time.
  bool ima_ = false;
  int32_t blockAlign_ = 0;
  int32_t samplesPerBlock_ = 0;
  std::unique_ptr<uint8_t[]> imaBlock_;
  std::unique_ptr<int16_t[]> imaFrames_;
  int32_t imaDecoded_ = 0;  // frames in imaFrames_
  int32_t imaUsed_ = 0;     // of them delivered
  int64_t imaFrame_ = 0;    // the next frame to deliver
};

struct OggVorbis_File;

class QelDecode_Ogg : public QelDecode {
 public:
  QelDecode_Ogg();
  ~QelDecode_Ogg() override;
  const char* GetClassName() const override { return "ave/qel/decode/ogg/class"; }
  // Fails unless format->bits is 0 on entry.
  int Open(ZvStream* stream, const uint8_t* header, size_t headerLength, int32_t framesPerBlock,
           QelDecodeFormat* format, int32_t* blockBytesOut) override;
  int64_t Seek(int64_t frame) override;
  int64_t Tell() override;
  int32_t Read(void* buffer) override;
  int64_t TotalFrames() override;
  const char* MimeType(int which) override { return which == 1 ? "application/ogg" : nullptr; }

 private:
  // Whether a link (-1: the current one) has the rate and channels we deliver.
  bool SameFormat(int link);

  std::unique_ptr<OggVorbis_File> file_;
  bool opened_ = false;
  bool ended_ = false;  // a link of another format was reached
  int link_ = -1;       // the link being read
};

// Decodes a whole stream into one new[] buffer (8 spare zero bytes after the
// samples; the caller frees it with delete[]). Fills *format and *framesOut.
// The failure codes are those of QelDecode::Create, and ZV_ERR_NOMEM when the
// first buffer cannot be had; a later allocation failure or read error ends
// the decode with the frames so far.
ZvPtrResult<uint8_t> QelDecode_ReadAll(ZvStream* stream, QelDecodeFormat* format,
                                       int64_t* framesOut);

// A transcode: the input stream, whether the output may not have more
// channels than the input (clampChannels 1), the encoder settings (their
// input format is filled from the decoder; an output rate of 0 keeps the
// input rate) and, filled in, the frames the encoder wrote.
struct QelTranscodeJob {
  ZvStream* input = nullptr;
  int32_t clampChannels = 0;
  int64_t framesWritten = 0;
  QelEncodeSettings settings{};
  // Why the transcode failed, for messages, and whether the fault lies with
  // the output (the encoder or its stream) rather than the input.
  const char* reason = nullptr;
  bool outputFailed = false;
  // Frames a block (0: the transcode's own choice); stop is asked between
  // blocks, and true ends the transcode (ZV_ERR_ARG, "stopped").
  int32_t blockFrames = 0;
  std::function<bool()> stop;
  // Asked once the input is open, before a sample is decoded, with the
  // frames the input states (0 when it states none) and its format: false
  // refuses it (ZV_ERR_ARG, "refused").
  std::function<bool(int64_t statedFrames, const QelDecodeFormat& format)> admit;
  // Whether a change of rate keeps the exact length: n input frames make
  // ZvFramesAtRate(n, input rate, output rate) frames (a ZvRateStream ahead
  // of the encoder), where the encoder's block converter rounds every block
  // up (0.02 % longer at 48,000 -> 44,100 Hz).
  bool exactLength = false;
};

// Decodes job->input and writes it through an encoder made from job->settings
// into outStream. ZV_OK; the code of QelDecode::Create when the input cannot
// be decoded; ZV_ERR_NOMEM when memory runs out; ZV_ERR_ARG for bad
// arguments, an encoder that cannot be made, or a failed read or write. A
// transcode ends early (successfully) when the encoder reaches its limit.
ZvResult QelAudio_Transcode(QelTranscodeJob* job, ZvStream* outStream);
// The same into memory: *dataOut gets a new[] buffer of *lengthOut bytes and
// a NUL after them (freed with delete[]). On failure *lengthOut is 0 and
// *dataOut null.
ZvResult QelAudio_TranscodeToBuffer(QelTranscodeJob* job, size_t* lengthOut, uint8_t** dataOut);
