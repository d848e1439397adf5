#pragma once
// Audio encoders: PCM handed over in blocks is written into a ZvStream as an
// AU file, a WAV file (PCM or IMA ADPCM) or raw headerless PCM, converted on
// the way from the caller's format (bits, rate, channels) to the requested
// one. An encoder can stop by itself at a byte limit or a duration.
//
// Input samples: 8 bits signed, 16 bits signed, or 32 bits in 8.24 fixed
// point, interleaved, host byte order. A failed write to the stream (a full
// disk) is returned as an error and not counted as written.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/zv_base.h"
#include "foundation/zv_stream.h"

class ZvDspLibSrconv;

// Bits, rate and channels of one side of an encoder.
struct QelEncodeFormat {
  int32_t bits;
  int32_t sampleRate;
  int32_t channels;
  int32_t reserved;
};

// For raw output: receives the data instead of the stream, called like fwrite
// as (data, 1, byte count, stream); returns the count it took.
using QelEncodeWriteCallback = size_t (*)(const void* data, size_t size, size_t count,
                                          ZvStream* stream);

// The settings an encoder is made from; copied into the encoder, whose Open
// fills in the working fields at the end.
struct QelEncodeSettings {
  int32_t size;          // sizeof(QelEncodeSettings)
  ZvStream* stream;      // the output
  const char* type;      // "au", "wav" or "raw" (any case)
  QelEncodeFormat input;
  QelEncodeFormat output;
  int64_t byteLimit;     // data bytes; 0 = none; reaching it stops the encoder
  int32_t maxDurationMs; // > 0: the byte limit is computed from it
  int32_t stopRecord;    // non-zero: Stop keeps a stop record for the owner
  int32_t reserved14;
  void* owner;           // the owner's context, null for the default
  int32_t reserved16;
  const char* encoding;  // null, "ulaw" or "alaw" (AU), "ima_adpcm" (WAV)
  QelEncodeWriteCallback writeCallback;  // raw output only; may be null

  // Working fields, filled by Open.
  int32_t inputBytesPerFrame;
  int32_t inputBytesPerBlock;
  int32_t inputFramesPerBlock;
  int32_t outputFramesPerBlock;
  int32_t workBufferBytes;
  int32_t storedBitsPerSample;  // 8 for G.711, 4 for IMA ADPCM, else output bits
};

// Kept by Stop for the owner: {16, reason, 2 (stopped)}.
struct QelEncodeStopRecord {
  int32_t size;
  int32_t reason;
  int32_t state;
  int32_t reserved;
};

class QelEncode : public ZvBase {
 public:
  // Rates beyond this are refused, so frame arithmetic stays far from overflow.
  static constexpr int32_t kMaxRate = 1000000;
  static constexpr int32_t kMaxFramesPerBlock = 1 << 16;

  ~QelEncode() override;

  // Copies the settings, writes the file header and sets up the conversion.
  // *framesPerBlockInOut (0 means 1024) is the caller's block; the encoder
  // may change it and reports the input frames per block back. 1 or 0.
  virtual int Open(int32_t* framesPerBlockInOut, const QelEncodeSettings* settings);
  virtual const QelEncodeSettings* GetSettings() const { return &settings_; }
  // Widens one block (at most InputFramesPerBlock frames) to 8.24 in the
  // output channel count and converts its rate; *converted points into the
  // encoder's work buffer. ZV_OK, or -1 for more frames than a block.
  virtual ZvResult ConvertInput(const void* data, int32_t bytes, const int32_t** converted,
                                int32_t* framesOut);
  // Stops the encoder: 1 when it was running (a stop record is kept when the
  // settings ask for one), else 0.
  virtual int Stop(int32_t reason);
  // Encodes bytes of input (whole frames; any number of them). Returns the
  // bytes that reached the output, 0 once stopped, ZV_ERR_ARG for bytes < 1
  // or a failed write.
  virtual int64_t Write(const void* data, int64_t bytes);
  // 1 sets the byte limit. ZV_OK, or ZV_ERR_ARG for another id.
  virtual ZvResult SetOption(int32_t id, int64_t value);
  // which 0: frames written x 1000 / output rate; else 0.
  virtual int64_t DurationMs(int32_t which);

  // Writes what is still held back (a part of a rate-converter block, a short
  // ADPCM block), patches the header, flushes the stream and seeks to its
  // end. ZV_OK, or ZV_ERR_ARG when any write so far failed. Runs once; the
  // destructor calls it when the owner has not.
  ZvResult Finish();
  // Writes the header's size fields for the data written so far, flushes
  // the stream and seeks back to its end, so a file cut off here (a crash)
  // still reads up to this point; writing goes on afterwards. Data still
  // held back (a part of a converter block) is not counted yet. ZV_OK, or
  // ZV_ERR_ARG when the stream refused (or once finished).
  ZvResult PatchHeader();

  // Why Open failed: ZV_ERR_UNKNOWN for an unsupported encoding or output
  // bit depth, else ZV_ERR_NOMEM or ZV_ERR_ARG.
  ZvResult OpenCode() const { return openCode_; }

  int64_t BytesWritten() const { return bytesWritten_; }
  int64_t FramesWritten() const { return framesWritten_; }
  bool IsStopped() const { return stopped_; }
  const QelEncodeStopRecord& GetStopRecord() const { return stopRecord_; }

 protected:
  // The class's part of Open: checks the encoding and output bits, sets the
  // stored bits per sample (and its block, when it has its own), writes the
  // header and sets headerBytes_. 1 or 0 (openCode_ says why).
  virtual int WriteHeader() = 0;
  // Writes frames of 8.24 samples (already in the output rate and channels).
  virtual ZvResult EmitFixed(const int32_t* samples, int32_t frames) = 0;
  // Writes frames of the caller's data when its format equals the output.
  virtual ZvResult EmitDirect(const uint8_t* data, int32_t frames) = 0;
  // Writes held-back data and patches the header.
  virtual ZvResult FinishFile() = 0;
  // Patches the header's size fields for the data written so far.
  virtual ZvResult PatchSizes() { return ZV_OK; }
  // Whether the caller's format can be written without the 8.24 stage.
  virtual bool DirectPossible() const;
  // The most data bytes the file format can describe; 0 for no bound.
  virtual int64_t MaxDataBytes() const { return 0; }
  // Whether the output goes to a callback instead of the stream.
  virtual bool UsesCallback() const { return false; }

  // Writes n encoded bytes holding `frames` output frames, in units of
  // unitBytes (a frame, or a whole ADPCM block) that are written whole or
  // not at all, honouring the byte limit: the units that fit below it are
  // written and reaching it stops the encoder. ZV_ERR_ARG on a failed write.
  ZvResult EmitBytes(const uint8_t* bytes, size_t n, int32_t frames, size_t unitBytes);
  // Raw stream or callback write of n bytes; false on any shortfall.
  virtual bool PutBytes(const uint8_t* bytes, size_t n);
  // Writes big- or little-endian 32-bit words at the given stream offset.
  bool PatchWord(int64_t offset, uint32_t value, bool bigEndian);
  // Scratch buffers, grown on demand (Open sizes them for a block).
  uint8_t* OutputBuffer(size_t bytes);
  int16_t* NarrowBuffer(size_t samples);
  void StopAtLimit();

  QelEncodeSettings settings_{};
  ZvStream* stream_ = nullptr;
  int64_t bytesWritten_ = 0;
  int64_t framesWritten_ = 0;
  int64_t headerBytes_ = 0;
  bool stopped_ = false;
  bool failed_ = false;
  bool finished_ = false;
  bool opened_ = false;
  bool direct_ = false;
  ZvResult openCode_ = ZV_ERR_NOMEM;
  // A class whose blocks are fixed on the output side (IMA ADPCM) asks the
  // rate converter for this many output frames per block.
  int32_t outputFramesGiven_ = 0;
  QelEncodeStopRecord stopRecord_{};

 private:
  ZvResult WriteFrames(const uint8_t* data, int32_t frames);
  ZvResult FlushRateStage();
  // Input frames to 8.24 in the output channel count.
  void Widen(const uint8_t* data, int32_t frames, int32_t* dst);
  // Converts the rate of work_'s first frames frames (a short block is padded
  // with silence) into resampled_; the output frames that carry them.
  int32_t ResampleBlock(int32_t frames);

  ZvRef<ZvDspLibSrconv> srconv_;
  std::unique_ptr<int32_t[]> work_;      // input frames in 8.24, output channels
  std::unique_ptr<int32_t[]> resampled_; // output frames in 8.24
  int32_t staged_ = 0;                   // frames held in work_ for the converter
  std::unique_ptr<int32_t[]> aligned_;   // the caller's block, when misaligned
  std::unique_ptr<uint8_t[]> out_;
  size_t outCapacity_ = 0;
  std::unique_ptr<int16_t[]> narrow_;
  size_t narrowCapacity_ = 0;
};

class QelEncode_Au : public QelEncode {
 public:
  ~QelEncode_Au() override { Finish(); }

 protected:
  int WriteHeader() override;
  ZvResult EmitFixed(const int32_t* samples, int32_t frames) override;
  ZvResult EmitDirect(const uint8_t* data, int32_t frames) override;
  ZvResult FinishFile() override;
  ZvResult PatchSizes() override;
  bool DirectPossible() const override;
  int64_t MaxDataBytes() const override { return 0xFFFFFFFEll; }

 private:
  bool IsG711() const { return encoding_ == 1 || encoding_ == 27; }
  ZvResult EmitG711(const int16_t* samples, int32_t frames);

  int32_t encoding_ = 0;
};

class QelEncode_Wav : public QelEncode {
 public:
  static constexpr int32_t kImaBlockAlignPerChannel = 256;

  ~QelEncode_Wav() override { Finish(); }

 protected:
  int WriteHeader() override;
  ZvResult EmitFixed(const int32_t* samples, int32_t frames) override;
  ZvResult EmitDirect(const uint8_t* data, int32_t frames) override;
  ZvResult FinishFile() override;
  ZvResult PatchSizes() override;
  bool DirectPossible() const override;
  // The RIFF size (header - 8 + data + pad byte) must fit in 32 bits.
  int64_t MaxDataBytes() const override { return 0xFFFFFFFFll - (headerBytes_ - 8) - 1; }

 private:
  ZvResult StageIma(const int16_t* samples, int32_t frames);
  ZvResult EncodeImaBlock(int32_t frames);

  bool ima_ = false;
  int32_t blockAlign_ = 0;
  int32_t samplesPerBlock_ = 0;
  int32_t stepIndex_[2] = {0, 0};
  std::unique_ptr<int16_t[]> imaStage_;  // one block of 16-bit frames
  int32_t imaStaged_ = 0;
};

class QelEncode_Raw : public QelEncode {
 public:
  ~QelEncode_Raw() override { Finish(); }

 protected:
  int WriteHeader() override;
  ZvResult EmitFixed(const int32_t* samples, int32_t frames) override;
  ZvResult EmitDirect(const uint8_t* data, int32_t frames) override;
  ZvResult FinishFile() override;
  bool PutBytes(const uint8_t* bytes, size_t n) override;
  bool UsesCallback() const override { return settings_.writeCallback != nullptr; }
};

// Makes an encoder for the settings (type "au", "wav" or "raw", any case).
// ZV_ERR_ARG when settings, its size, stream or type is missing;
// ZV_ERR_NOMEM for an unknown type or a failing Open (the encoder is
// deleted). *framesPerBlockInOut as for Open.
ZvPtrResult<QelEncode> QelEncode_Create(int32_t* framesPerBlockInOut,
                                        const QelEncodeSettings* settings);

// What a file an encoder was writing holds, read back after its writer
// died (a recording cut off by a kill). While it writes, an encoder of type
// "wav" or "au" brings its header's data sizes up to date after every
// write, so they never state more than the file holds, and always whole
// frames (whole blocks of IMA ADPCM).
struct QelEncodeLeftFile {
  int64_t headerBytes = 0;
  int64_t statedBytes = 0;  // the data the header states
  int64_t wholeBytes = 0;   // the data present in whole frames (blocks): at least statedBytes
  uint8_t header[60] = {};  // the header stating wholeBytes (headerBytes of it)
};
// True when head (the first n bytes of a file of fileSize bytes) is the
// header such an encoder writes for type, to the byte but for its sizes,
// and states data of at least one frame, all of it present. False for
// anything else: another program's file (a header of another layout, one
// stating more than the file holds, as a download cut short), bytes of no
// format, or a header stating no data (nothing was recorded yet).
bool QelEncode_ReadLeftFile(const char* type, const uint8_t* head, size_t n, uint64_t fileSize,
                            QelEncodeLeftFile* out);

// IMA ADPCM step table and index adjustments, shared with tests that decode.
extern const int16_t kQelImaStepTable[89];
extern const int8_t kQelImaIndexTable[16];
