/*
 * Turns interleaved PCM into AU, WAV (PCM or IMA ADPCM) or headerless output on a stream, and
 * recognises AU and WAV files of this kind that were left unfinished. QelEncode_Create picks the
 * class and calls Open, which has the class write its header before limits and buffers are worked
 * out from the choices made there. Write cuts the input into blocks that go either straight to
 * EmitDirect or through Widen, and the rate converter if the rates differ, to EmitFixed. Both
 * routes end in EmitBytes, whose byte and frame counts drive the size limit and the header fields
 * patched later. Finish must come last, since it empties the staging buffers before those fields
 * are written.
 */
#include "audio/qel_encode.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "audio/zv_pcm.h"
#include "audio/zv_srconv.h"

// Quantiser steps of IMA ADPCM, indexed by a step index kept within 0..88. A decoder rebuilds
// samples from the same steps, so changing one entry makes its output drift from what the encoder
// predicted.
const int16_t kQelImaStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Change of the step index for each 4-bit code. Bit 8 is the sign and does not matter here, so the
// two halves are equal; codes of small size lower the index by one, larger ones raise it by up to
// 8.
const int8_t kQelImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

namespace {

constexpr int32_t kDefaultFramesPerBlock = 1024;

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutBe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// An 8.24 sample as a full-scale 32-bit one (x 128), saturated.
uint32_t FixedToFull32(int32_t x) {
  // Multiplied in 64 bits because a sample at or beyond 1.0 leaves the 32-bit range: 0.5
  // (8,388,608) becomes 1,073,741,824, while 1.0 (16,777,216) would be 2,147,483,648 and is held
  // at 2,147,483,647.
  int64_t v = static_cast<int64_t>(x) * 128;
  if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) v = std::numeric_limits<int32_t>::min();
  return static_cast<uint32_t>(static_cast<int32_t>(v));
}

// Copies the bytes rather than casting the pointer, so the caller's data may lie at any address.
int16_t LoadS16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

int32_t LoadS32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool ValidChannels(int32_t c) { return c == 1 || c == 2; }
bool ValidRate(int32_t r) { return r > 0 && r <= QelEncode::kMaxRate; }

}  // namespace

// ---------------------------------------------------------------------------
// Common part

// Each class's destructor finishes the file while it is still whole.
QelEncode::~QelEncode() = default;

// Returns 1 when ready to write, else 0 with the cause in openCode_. Buffers come last because
// WriteHeader may change the block size, ask for a fixed number of output frames and set the
// stored sample width.
int QelEncode::Open(int32_t* framesPerBlockInOut, const QelEncodeSettings* settings) {
  // Preset so that an exit that sets no code of its own, such as a failed allocation or header
  // write, reports this one.
  openCode_ = ZV_ERR_NOMEM;
  // The size field must match this build's structure before anything else is used, which keeps out
  // a caller built with another layout.
  if (!settings || settings->size != static_cast<int32_t>(sizeof(QelEncodeSettings)) ||
      !settings->stream) {
    openCode_ = ZV_ERR_ARG;
    return 0;
  }
  settings_ = *settings;
  stream_ = settings_.stream;
  // These refer to the member copy, not to the caller's structure, which is left untouched by the
  // changes made below.
  const QelEncodeFormat& in = settings_.input;
  const QelEncodeFormat& out = settings_.output;
  if ((in.bits != 8 && in.bits != 16 && in.bits != 32) || !ValidChannels(in.channels) ||
      !ValidChannels(out.channels) || !ValidRate(in.sampleRate) || !ValidRate(out.sampleRate)) {
    openCode_ = ZV_ERR_ARG;
    return 0;
  }
  // A missing, zero or negative request gets the default; one that is too large is cut down rather
  // than refused.
  int32_t frames = framesPerBlockInOut && *framesPerBlockInOut > 0 ? *framesPerBlockInOut
                                                                   : kDefaultFramesPerBlock;
  if (frames > kMaxFramesPerBlock) frames = kMaxFramesPerBlock;
  settings_.inputFramesPerBlock = frames;

  // The class checks its encoding and output bits, may choose the block and
  // writes the header.
  if (!WriteHeader()) return 0;

  // Milliseconds times bits per second over 8000 gives bytes: 10,000 ms of 16-bit stereo at 44,100
  // Hz is 1,764,000. A duration replaces any byte limit in the settings, and it needs
  // storedBitsPerSample, which WriteHeader has just set.
  if (settings_.maxDurationMs > 0) {
    settings_.byteLimit = static_cast<int64_t>(settings_.maxDurationMs) *
                          settings_.storedBitsPerSample * out.channels * out.sampleRate / 8000;
  }

  int32_t outputFrames = settings_.inputFramesPerBlock;
  if (in.sampleRate != out.sampleRate) {
    // The converter works on the output's channel count, because Widen has already mapped the
    // channels by the time it runs.
    ZvSrconvSetup setup{24, out.channels, in.sampleRate, settings_.inputFramesPerBlock,
                        out.sampleRate, 0};
    // A class that needs an exact number of frames per converted block fixes the output side and
    // leaves the input side at 0. Both counts are read back from setup after Create.
    if (outputFramesGiven_ > 0) {
      setup.inputFrames = 0;
      setup.outputFrames = outputFramesGiven_;
    }
    srconv_ = ZvRef<ZvDspLibSrconv>::Adopt(ZvDspLibSrconv::Create(&setup));
    if (!srconv_ || setup.inputFrames > kMaxFramesPerBlock ||
        setup.outputFrames > kMaxFramesPerBlock) {
      return 0;
    }
    settings_.inputFramesPerBlock = setup.inputFrames;
    outputFrames = setup.outputFrames;
  }
  settings_.outputFramesPerBlock = outputFrames;
  settings_.inputBytesPerFrame = in.channels * in.bits / 8;
  settings_.inputBytesPerBlock = settings_.inputBytesPerFrame * settings_.inputFramesPerBlock;

  // Both buffers hold samples after the channel mapping, so they are sized by output channels even
  // when the input has a different count.
  size_t inSamples = static_cast<size_t>(settings_.inputFramesPerBlock) * out.channels;
  size_t outSamples = static_cast<size_t>(outputFrames) * out.channels;
  settings_.workBufferBytes = static_cast<int32_t>(std::max(inSamples, outSamples) * 4);
  work_.reset(new (std::nothrow) int32_t[inSamples]);
  resampled_.reset(new (std::nothrow) int32_t[outSamples]);
  // Rounded up to whole 32-bit words: a block of 505 bytes takes 127 words.
  aligned_.reset(new (std::nothrow) int32_t[(settings_.inputBytesPerBlock + 3) / 4]);
  if (!work_ || !resampled_ || !aligned_) return 0;
  // Decided once, after WriteHeader, because the overrides look at the encoding chosen there.
  direct_ = DirectPossible();
  // Tells the caller the block size really in force, which can differ from the one asked for.
  if (framesPerBlockInOut) *framesPerBlockInOut = settings_.inputFramesPerBlock;
  opened_ = true;
  openCode_ = ZV_OK;
  return 1;
}

// With equal formats the samples need no widening or rate conversion, only the file's own byte
// layout. Classes with a compressed encoding override this, since the output bits do not describe
// what they store.
bool QelEncode::DirectPossible() const {
  const QelEncodeFormat& in = settings_.input;
  const QelEncodeFormat& out = settings_.output;
  return in.bits == out.bits && in.sampleRate == out.sampleRate && in.channels == out.channels;
}

// Converts at most one block without writing it. *converted points into this object's own buffers,
// so it holds only until the next conversion or write.
ZvResult QelEncode::ConvertInput(const void* data, int32_t bytes, const int32_t** converted,
                                 int32_t* framesOut) {
  // Refused while input is staged for the rate converter: those samples sit in work_ and would be
  // overwritten.
  if (!opened_ || !data || bytes < 0 || !converted || !framesOut || staged_ != 0) {
    return ZV_ERR_ARG;
  }
  int32_t frames = bytes / settings_.inputBytesPerFrame;
  // More than one block would run past the end of work_.
  if (frames > settings_.inputFramesPerBlock) return -1;
  Widen(static_cast<const uint8_t*>(data), frames, work_.get());
  if (!srconv_) {
    *converted = work_.get();
    *framesOut = frames;
    return ZV_OK;
  }
  int32_t outFrames = ResampleBlock(frames);
  *converted = resampled_.get();
  *framesOut = outFrames;
  return ZV_OK;
}

// Converts width and channel count in one step, from the input format to 32-bit fixed point in
// output channels. frames must not exceed inputFramesPerBlock, because aligned_ has room for one
// block only.
void QelEncode::Widen(const uint8_t* data, int32_t frames, int32_t* dst) {
  const int32_t inCh = settings_.input.channels;
  const int32_t outCh = settings_.output.channels;
  size_t bytes = static_cast<size_t>(frames) * settings_.inputBytesPerFrame;
  // The sample converters read whole samples; a caller's block that is not
  // aligned for them is copied first.
  if (reinterpret_cast<uintptr_t>(data) % 4 != 0) {
    std::memcpy(aligned_.get(), data, bytes);
    data = reinterpret_cast<const uint8_t*>(aligned_.get());
  }
  switch (settings_.input.bits) {
    case 8:
      ZvSampleConvert_S8ToFixed(reinterpret_cast<const int8_t*>(data), dst, frames, inCh, outCh);
      break;
    case 16:
      ZvSampleConvert_S16ToFixed(reinterpret_cast<const int16_t*>(data), dst, frames, inCh, outCh);
      break;
    // 32-bit input is already in the working format, so only its channels are mapped.
    default:
      ZvSampleConvert_Channels32(reinterpret_cast<const int32_t*>(data), dst, frames, inCh, outCh);
      break;
  }
}

// Runs the converter over work_ into resampled_ and returns how many output frames count. A short
// block is filled up with silence first, as the converter takes whole blocks only.
int32_t QelEncode::ResampleBlock(int32_t frames) {
  const int32_t block = settings_.inputFramesPerBlock;
  const int32_t outBlock = settings_.outputFramesPerBlock;
  const int32_t ch = settings_.output.channels;
  if (frames < block) {
    std::fill(work_.get() + static_cast<size_t>(frames) * ch,
              work_.get() + static_cast<size_t>(block) * ch, 0);
  }
  srconv_->Process(work_.get(), resampled_.get(), 1);
  if (frames >= block) return outBlock;
  // Scales the output to the real input and adds one frame for the fraction cut off, never beyond
  // the block. With 1024 frames in and 941 out, 100 real frames give 91 + 1 = 92.
  int64_t n = static_cast<int64_t>(outBlock) * frames / block + 1;
  return static_cast<int32_t>(std::min<int64_t>(n, outBlock));
}

// Does nothing unless the settings ask for a stop record, and takes effect once: 1 is returned
// only by the call that made the record.
int QelEncode::Stop(int32_t reason) {
  if (settings_.stopRecord == 0 || stopped_) return 0;
  stopped_ = true;
  stopRecord_ = QelEncodeStopRecord{16, reason, 2, 0};
  return 1;
}

void QelEncode::StopAtLimit() {
  // Stop goes first because it refuses once stopped_ is set. The flag is then set here as well, so
  // that the limit also holds when no stop record was asked for.
  Stop(0);
  stopped_ = true;
}

// Returns the data bytes that reached the output during this call, not the input bytes taken. That
// can be 0 on success while a staging buffer is still filling, and is 0 once stopped. A failure is
// permanent: later calls are refused.
int64_t QelEncode::Write(const void* data, int64_t bytes) {
  if (!opened_ || finished_ || !data || bytes < 1 || failed_) return ZV_ERR_ARG;
  if (stopped_) return 0;
  const int64_t before = bytesWritten_;
  const int32_t frameBytes = settings_.inputBytesPerFrame;
  // Bytes after the last whole frame are ignored, not kept for the next call: 10 bytes of 16-bit
  // stereo are two frames and 2 bytes dropped.
  const int64_t frames = bytes / frameBytes;
  const auto* p = static_cast<const uint8_t*>(data);
  for (int64_t done = 0; done < frames && !stopped_;) {
    // No piece is larger than one block, the most that work_ and aligned_ can hold.
    int32_t n = static_cast<int32_t>(std::min<int64_t>(frames - done, settings_.inputFramesPerBlock));
    if (WriteFrames(p + done * frameBytes, n) != ZV_OK) {
      failed_ = true;
      return ZV_ERR_ARG;
    }
    done += n;
  }
  return bytesWritten_ - before;
}

// Takes at most one block and sends it the shortest way: unconverted, widened only, or widened and
// gathered for the rate converter.
ZvResult QelEncode::WriteFrames(const uint8_t* data, int32_t frames) {
  if (direct_) return EmitDirect(data, frames);
  if (!srconv_) {
    Widen(data, frames, work_.get());
    return EmitFixed(work_.get(), frames);
  }
  // The rate converter works on whole blocks: gather input until one is full.
  const int32_t block = settings_.inputFramesPerBlock;
  const int32_t ch = settings_.output.channels;
  while (frames > 0 && !stopped_) {
    // Input pieces need not line up with converter blocks. With 900 of 1024 frames staged, 300 new
    // ones are split into 124 that complete the block and 176 that start the next.
    int32_t n = std::min(frames, block - staged_);
    Widen(data, n, work_.get() + static_cast<size_t>(staged_) * ch);
    staged_ += n;
    data += static_cast<size_t>(n) * settings_.inputBytesPerFrame;
    frames -= n;
    if (staged_ == block) {
      staged_ = 0;
      // ResampleBlock runs while the arguments are evaluated, so resampled_ is filled before
      // EmitFixed reads it.
      ZvResult r = EmitFixed(resampled_.get(), ResampleBlock(block));
      if (r != ZV_OK) return r;
    }
  }
  return ZV_OK;
}

// Pushes the last, partly filled converter block out. It belongs at the end of the stream only,
// since the silence added behind it would otherwise land between samples.
ZvResult QelEncode::FlushRateStage() {
  if (!srconv_ || staged_ == 0) return ZV_OK;
  int32_t n = staged_;
  staged_ = 0;
  return EmitFixed(resampled_.get(), ResampleBlock(n));
}

// The one place where the data counts grow. unitBytes is the smallest piece that may be written
// alone: one frame of PCM or a whole ADPCM block. After a stop, data is dropped and still reported
// as success.
ZvResult QelEncode::EmitBytes(const uint8_t* bytes, size_t n, int32_t frames, size_t unitBytes) {
  if (stopped_ || n == 0) return ZV_OK;
  if (failed_) return ZV_ERR_ARG;
  // The tighter of the configured limit and the format's own maximum applies; zero or less means
  // no limit from that side.
  int64_t limit = settings_.byteLimit > 0 ? settings_.byteLimit : 0;
  int64_t cap = MaxDataBytes();
  if (cap > 0 && (limit == 0 || cap < limit)) limit = cap;
  size_t put = n;
  int32_t putFrames = frames;
  bool reached = false;
  // Reaching the limit exactly also counts, so the stop comes with this write and not with the
  // next one.
  if (limit > 0 && bytesWritten_ + static_cast<int64_t>(n) >= limit) {
    // Write the whole units that fit below the limit, then stop.
    size_t room = static_cast<size_t>(std::max<int64_t>(limit - bytesWritten_, 0));
    // Callers pass whole units and n is not zero here, so the division by units below is sound.
    // With a limit of 1000, 996 bytes written and four 4-byte frames offered, room is 4, so one
    // frame is written and counted.
    size_t units = n / unitBytes;
    size_t fit = std::min(units, room / unitBytes);
    put = fit * unitBytes;
    putFrames = static_cast<int32_t>(static_cast<int64_t>(frames) * static_cast<int64_t>(fit) /
                                     static_cast<int64_t>(units));
    reached = true;
  }
  if (put > 0) {
    if (!PutBytes(bytes, put)) {
      failed_ = true;
      return ZV_ERR_ARG;
    }
    bytesWritten_ += static_cast<int64_t>(put);
    framesWritten_ += putFrames;
  }
  if (reached) StopAtLimit();
  return ZV_OK;
}

// A short write is a failure. Headers are sent through here rather than EmitBytes, which keeps
// them out of bytesWritten_ and the limit.
bool QelEncode::PutBytes(const uint8_t* bytes, size_t n) {
  int64_t w = stream_->Write(bytes, n);
  return w == static_cast<int64_t>(n);
}

// Overwrites four bytes and leaves the stream just behind them. Whoever patches must seek back to
// the end before more data is written.
bool QelEncode::PatchWord(int64_t offset, uint32_t value, bool bigEndian) {
  uint8_t b[4];
  if (bigEndian) {
    PutBe32(b, value);
  } else {
    PutLe32(b, value);
  }
  return stream_->Seek(offset, 0) == 0 && stream_->Write(b, 4) == 4;
}

// Grows but never shrinks. Contents are not carried over, and a larger request invalidates
// pointers handed out earlier. If memory runs out, the old buffer stays in place.
uint8_t* QelEncode::OutputBuffer(size_t bytes) {
  if (bytes > outCapacity_) {
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[bytes]);
    if (!grown) return nullptr;
    out_ = std::move(grown);
    outCapacity_ = bytes;
  }
  return out_.get();
}

// Kept apart from OutputBuffer because 16-bit output needs both at once, one to read from and one
// to write to.
int16_t* QelEncode::NarrowBuffer(size_t samples) {
  if (samples > narrowCapacity_) {
    std::unique_ptr<int16_t[]> grown(new (std::nothrow) int16_t[samples]);
    if (!grown) return nullptr;
    narrow_ = std::move(grown);
    narrowCapacity_ = samples;
  }
  return narrow_.get();
}

// The new limit is compared with all data written so far, so a value already passed stops the
// encoder at its next output. Zero or less lifts the configured limit.
ZvResult QelEncode::SetOption(int32_t id, int64_t value) {
  if (id != 1) return ZV_ERR_ARG;
  settings_.byteLimit = value;
  return ZV_OK;
}

// Counts written frames at the output rate, so 66,150 frames at 44,100 Hz are 1500 ms. Samples
// still staged are not included.
int64_t QelEncode::DurationMs(int32_t which) {
  if (which != 0 || settings_.output.sampleRate <= 0) return 0;
  return framesWritten_ * 1000 / settings_.output.sampleRate;
}

// The order matters: staged input is emitted first, then the class completes its data and patches
// the sizes, which must see the final counts. A repeated call does no work and reports from
// failed_.
ZvResult QelEncode::Finish() {
  if (finished_) return failed_ ? ZV_ERR_ARG : ZV_OK;
  finished_ = true;
  if (!opened_) return ZV_ERR_ARG;
  if (!stopped_ && !failed_ && FlushRateStage() != ZV_OK) failed_ = true;
  // Runs even after a failed write, so that the header still gets the count of bytes that were
  // written.
  if (FinishFile() != ZV_OK) failed_ = true;
  if (!UsesCallback()) {
    if (stream_->Flush() != 0) failed_ = true;
    // Patching left the position inside the header; this puts it back behind the data.
    stream_->Seek(0, 2);
  }
  return failed_ ? ZV_ERR_ARG : ZV_OK;
}

// Brings the header up to date during recording, so the file is readable as it stands. Staged
// samples are neither flushed nor counted.
ZvResult QelEncode::PatchHeader() {
  if (!opened_ || finished_ || failed_) return ZV_ERR_ARG;
  if (UsesCallback()) return ZV_OK;
  ZvResult r = PatchSizes();
  // Without the seek to the end, the next block would be written over the header.
  if (stream_->Seek(0, 2) != 0 || stream_->Flush() != 0) r = ZV_ERR_ARG;
  return r;
}

// ---------------------------------------------------------------------------
// AU

int QelEncode_Au::WriteHeader() {
  // A named encoding decides the stored width by itself and output.bits is not consulted; without
  // a name, output.bits picks the linear format.
  const char* name = settings_.encoding;
  if (name && strcasecmp(name, "alaw") == 0) {
    encoding_ = 27;
    settings_.storedBitsPerSample = 8;
  } else if (name && strcasecmp(name, "ulaw") == 0) {
    encoding_ = 1;
    settings_.storedBitsPerSample = 8;
  } else if (name) {
    openCode_ = ZV_ERR_UNKNOWN;
    return 0;
  } else {
    switch (settings_.output.bits) {
      case 8: encoding_ = 2; break;
      case 16: encoding_ = 3; break;
      case 32: encoding_ = 5; break;
      default: openCode_ = ZV_ERR_UNKNOWN; return 0;
    }
    settings_.storedBitsPerSample = settings_.output.bits;
  }
  uint8_t h[24];
  std::memcpy(h, ".snd", 4);
  PutBe32(h + 4, 24);
  // The data size is not known yet; PatchSizes fills in this field at offset 8.
  PutBe32(h + 8, 0);
  PutBe32(h + 12, static_cast<uint32_t>(encoding_));
  PutBe32(h + 16, static_cast<uint32_t>(settings_.output.sampleRate));
  PutBe32(h + 20, static_cast<uint32_t>(settings_.output.channels));
  headerBytes_ = sizeof h;
  return PutBytes(h, sizeof h) ? 1 : 0;
}

bool QelEncode_Au::DirectPossible() const {
  const QelEncodeFormat& in = settings_.input;
  const QelEncodeFormat& out = settings_.output;
  if (IsG711()) {
    return in.bits == 16 && in.sampleRate == out.sampleRate && in.channels == out.channels;
  }
  return QelEncode::DirectPossible();
}

// Each sample becomes one byte, so a frame, and with it the unit for the limit, is as many bytes
// as there are channels.
ZvResult QelEncode_Au::EmitG711(const int16_t* samples, int32_t frames) {
  const int32_t ch = settings_.output.channels;
  size_t count = static_cast<size_t>(frames) * ch;
  uint8_t* out = OutputBuffer(count);
  if (!out) return ZV_ERR_NOMEM;
  if (encoding_ == 27) {
    ZvDsp_EncodeALaw(samples, static_cast<int32_t>(count), out);
  } else {
    ZvDsp_EncodeULaw(samples, static_cast<int32_t>(count), out);
  }
  return EmitBytes(out, count, frames, static_cast<size_t>(ch));
}

ZvResult QelEncode_Au::EmitFixed(const int32_t* samples, int32_t frames) {
  const int32_t ch = settings_.output.channels;
  const size_t count = static_cast<size_t>(frames) * ch;
  if (IsG711()) {
    int16_t* narrow = NarrowBuffer(count);
    if (!narrow) return ZV_ERR_NOMEM;
    ZvSampleConvert_To16(samples, static_cast<int32_t>(count), narrow);
    return EmitG711(narrow, frames);
  }
  const int32_t bytesPerSample = settings_.output.bits / 8;
  uint8_t* out = OutputBuffer(count * bytesPerSample);
  if (!out) return ZV_ERR_NOMEM;
  if (bytesPerSample == 1) {
    ZvSampleConvert_To8(samples, static_cast<int32_t>(count), reinterpret_cast<int8_t*>(out));
  } else if (bytesPerSample == 2) {
    int16_t* narrow = NarrowBuffer(count);
    if (!narrow) return ZV_ERR_NOMEM;
    ZvSampleConvert_To16(samples, static_cast<int32_t>(count), narrow);
    // AU is big-endian, so the samples are narrowed into a buffer of their own and then stored
    // byte by byte.
    for (size_t i = 0; i < count; ++i) PutBe16(out + 2 * i, static_cast<uint16_t>(narrow[i]));
  } else {
    for (size_t i = 0; i < count; ++i) PutBe32(out + 4 * i, FixedToFull32(samples[i]));
  }
  return EmitBytes(out, count * bytesPerSample, frames,
                   static_cast<size_t>(ch) * bytesPerSample);
}

ZvResult QelEncode_Au::EmitDirect(const uint8_t* data, int32_t frames) {
  const int32_t ch = settings_.output.channels;
  const size_t count = static_cast<size_t>(frames) * ch;
  if (IsG711()) {
    // The encoders read through a 16-bit pointer, so data at an odd address is copied to an
    // aligned buffer first.
    if (reinterpret_cast<uintptr_t>(data) % 2 != 0) {
      int16_t* copy = NarrowBuffer(count);
      if (!copy) return ZV_ERR_NOMEM;
      std::memcpy(copy, data, count * 2);
      return EmitG711(copy, frames);
    }
    return EmitG711(reinterpret_cast<const int16_t*>(data), frames);
  }
  const int32_t bytesPerSample = settings_.output.bits / 8;
  uint8_t* out = OutputBuffer(count * bytesPerSample);
  if (!out) return ZV_ERR_NOMEM;
  switch (bytesPerSample) {
    case 1:
      // 8-bit samples are signed both in the input and in AU, and need no change.
      std::memcpy(out, data, count);
      break;
    case 2:
      for (size_t i = 0; i < count; ++i) {
        PutBe16(out + 2 * i, static_cast<uint16_t>(LoadS16(data + 2 * i)));
      }
      break;
    default:
      // 32-bit input is 8.24; the file holds full-scale 32-bit samples.
      for (size_t i = 0; i < count; ++i) PutBe32(out + 4 * i, FixedToFull32(LoadS32(data + 4 * i)));
      break;
  }
  return EmitBytes(out, count * bytesPerSample, frames,
                   static_cast<size_t>(ch) * bytesPerSample);
}

ZvResult QelEncode_Au::FinishFile() { return PatchSizes(); }

ZvResult QelEncode_Au::PatchSizes() {
  if (!PatchWord(8, static_cast<uint32_t>(bytesWritten_), true)) return ZV_ERR_ARG;
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// WAV

int QelEncode_Wav::WriteHeader() {
  const char* name = settings_.encoding;
  const int32_t ch = settings_.output.channels;
  const uint32_t rate = static_cast<uint32_t>(settings_.output.sampleRate);
  if (name && strcasecmp(name, "ima_adpcm") == 0) {
    ima_ = true;
    blockAlign_ = kImaBlockAlignPerChannel * ch;
    // Each channel has a 4-byte block header that holds its first sample, then two codes per byte.
    // At 256 bytes per channel, for example, mono gives 252 * 8 / 4 + 1 = 505 frames.
    samplesPerBlock_ = (blockAlign_ - 4 * ch) * 8 / (4 * ch) + 1;
    settings_.storedBitsPerSample = 4;
    // The encoder is fed one ADPCM block per converter block.
    if (settings_.input.sampleRate == settings_.output.sampleRate) {
      settings_.inputFramesPerBlock = samplesPerBlock_;
    } else {
      // Open passes this to the rate converter as the wanted output count, and the input block
      // size follows from it.
      outputFramesGiven_ = samplesPerBlock_;
    }
    imaStage_.reset(new (std::nothrow) int16_t[static_cast<size_t>(samplesPerBlock_) * ch]);
    if (!imaStage_) return 0;
    uint8_t h[60];
    std::memcpy(h, "RIFF", 4);
    // This size, the fact chunk's frame count at 48 and the data size at 56 stay 0 until they are
    // patched.
    PutLe32(h + 4, 0);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 20);
    PutLe16(h + 20, 17);
    PutLe16(h + 22, static_cast<uint32_t>(ch));
    PutLe32(h + 24, rate);
    // Multiplied in 64 bits, as rate times block size can pass 32 bits. At 44,100 Hz, 256 bytes
    // and 505 frames a block the result is 22,355 bytes a second.
    PutLe32(h + 28, static_cast<uint32_t>(static_cast<uint64_t>(rate) * blockAlign_ /
                                          static_cast<uint32_t>(samplesPerBlock_)));
    PutLe16(h + 32, static_cast<uint32_t>(blockAlign_));
    PutLe16(h + 34, 4);
    PutLe16(h + 36, 2);
    PutLe16(h + 38, static_cast<uint32_t>(samplesPerBlock_));
    std::memcpy(h + 40, "fact", 4);
    PutLe32(h + 44, 4);
    PutLe32(h + 48, 0);
    std::memcpy(h + 52, "data", 4);
    PutLe32(h + 56, 0);
    headerBytes_ = sizeof h;
    return PutBytes(h, sizeof h) ? 1 : 0;
  }
  if (name) {
    openCode_ = ZV_ERR_UNKNOWN;
    return 0;
  }
  const int32_t bits = settings_.output.bits;
  if (bits != 8 && bits != 16) {
    openCode_ = ZV_ERR_UNKNOWN;
    return 0;
  }
  settings_.storedBitsPerSample = bits;
  // Replaces the block size the caller asked for; Open reports the value back.
  settings_.inputFramesPerBlock = 1024;
  const uint32_t align = static_cast<uint32_t>(ch * bits / 8);
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  PutLe32(h + 4, 0);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 16);
  PutLe16(h + 20, 1);
  PutLe16(h + 22, static_cast<uint32_t>(ch));
  PutLe32(h + 24, rate);
  PutLe32(h + 28, rate * align);
  PutLe16(h + 32, align);
  PutLe16(h + 34, static_cast<uint32_t>(bits));
  std::memcpy(h + 36, "data", 4);
  PutLe32(h + 40, 0);
  headerBytes_ = sizeof h;
  return PutBytes(h, sizeof h) ? 1 : 0;
}

bool QelEncode_Wav::DirectPossible() const {
  const QelEncodeFormat& in = settings_.input;
  const QelEncodeFormat& out = settings_.output;
  // The ADPCM encoder takes 16-bit samples, so output.bits plays no part in the test.
  if (ima_) return in.bits == 16 && in.sampleRate == out.sampleRate && in.channels == out.channels;
  return QelEncode::DirectPossible();
}

ZvResult QelEncode_Wav::EmitFixed(const int32_t* samples, int32_t frames) {
  const int32_t ch = settings_.output.channels;
  const size_t count = static_cast<size_t>(frames) * ch;
  if (ima_ || settings_.output.bits == 16) {
    int16_t* narrow = NarrowBuffer(count);
    if (!narrow) return ZV_ERR_NOMEM;
    ZvSampleConvert_To16(samples, static_cast<int32_t>(count), narrow);
    // StageIma copies the samples, so the narrow buffer can be reused straight away.
    if (ima_) return StageIma(narrow, frames);
    uint8_t* out = OutputBuffer(count * 2);
    if (!out) return ZV_ERR_NOMEM;
    for (size_t i = 0; i < count; ++i) PutLe16(out + 2 * i, static_cast<uint16_t>(narrow[i]));
    return EmitBytes(out, count * 2, frames, static_cast<size_t>(ch) * 2);
  }
  uint8_t* out = OutputBuffer(count);
  if (!out) return ZV_ERR_NOMEM;
  ZvSampleConvert_ToU8(samples, static_cast<int32_t>(count), out);
  return EmitBytes(out, count, frames, static_cast<size_t>(ch));
}

ZvResult QelEncode_Wav::EmitDirect(const uint8_t* data, int32_t frames) {
  const int32_t ch = settings_.output.channels;
  const size_t count = static_cast<size_t>(frames) * ch;
  if (ima_) {
    int16_t* copy = NarrowBuffer(count);
    if (!copy) return ZV_ERR_NOMEM;
    std::memcpy(copy, data, count * 2);
    return StageIma(copy, frames);
  }
  if (settings_.output.bits == 8) {
    // Our 8-bit samples are signed; WAV stores them offset by 128.
    uint8_t* out = OutputBuffer(count);
    if (!out) return ZV_ERR_NOMEM;
    // Flipping the top bit adds the offset: -128 (0x80) becomes 0x00, 0 becomes 0x80 and 127
    // (0x7F) becomes 0xFF.
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(data[i] ^ 0x80);
    return EmitBytes(out, count, frames, static_cast<size_t>(ch));
  }
  uint8_t* out = OutputBuffer(count * 2);
  if (!out) return ZV_ERR_NOMEM;
  for (size_t i = 0; i < count; ++i) PutLe16(out + 2 * i, static_cast<uint16_t>(LoadS16(data + 2 * i)));
  return EmitBytes(out, count * 2, frames, static_cast<size_t>(ch) * 2);
}

// Gathers frames across calls until an ADPCM block is full, because the last piece of a Write may
// be short. Only full blocks are encoded here; a remainder waits for FinishFile.
ZvResult QelEncode_Wav::StageIma(const int16_t* samples, int32_t frames) {
  const int32_t ch = settings_.output.channels;
  while (frames > 0 && !stopped_) {
    int32_t n = std::min(frames, samplesPerBlock_ - imaStaged_);
    std::memcpy(imaStage_.get() + static_cast<size_t>(imaStaged_) * ch, samples,
                static_cast<size_t>(n) * ch * sizeof(int16_t));
    imaStaged_ += n;
    samples += static_cast<size_t>(n) * ch;
    frames -= n;
    if (imaStaged_ == samplesPerBlock_) {
      imaStaged_ = 0;
      ZvResult r = EncodeImaBlock(samplesPerBlock_);
      if (r != ZV_OK) return r;
    }
  }
  return ZV_OK;
}

namespace {

// One IMA ADPCM code for sample s; updates the predictor and step index
// exactly as a decoder will.
uint8_t ImaEncodeSample(int32_t s, int32_t* predictor, int32_t* index) {
  // Starting from predictor 0 and index 0 (step 7), a sample of 100 passes all three tests: the
  // code is 7, delta is 0 + 7 + 3 + 1 = 11, the predictor becomes 11 and the index 8, so the next
  // step is 16.
  int32_t step = kQelImaStepTable[*index];
  int32_t diff = s - *predictor;
  uint8_t code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  // delta is what a decoder will rebuild from the code, with the same truncating shifts. The
  // predictor moves by delta and not by the true difference, so that quantisation errors do not
  // pile up.
  int32_t delta = step >> 3;
  if (diff >= step) {
    code |= 4;
    diff -= step;
    delta += step;
  }
  if (diff >= (step >> 1)) {
    code |= 2;
    diff -= step >> 1;
    delta += step >> 1;
  }
  if (diff >= (step >> 2)) {
    code |= 1;
    delta += step >> 2;
  }
  int32_t p = (code & 8) ? *predictor - delta : *predictor + delta;
  *predictor = std::clamp(p, -32768, 32767);
  *index = std::clamp(*index + kQelImaIndexTable[code], 0, 88);
  return code;
}

}  // namespace

ZvResult QelEncode_Wav::EncodeImaBlock(int32_t frames) {
  // Blocks hold the first sample in the header, then groups of 8 codes per
  // channel; a short last block is padded with its last sample to whole
  // groups. The frames counted (and so the fact chunk) are those written,
  // not the padding.
  const int32_t ch = settings_.output.channels;
  // The first frame goes into the header and the rest is rounded up to groups of 8: 11 frames make
  // 2 groups and are padded to 17, a single frame makes none.
  int32_t groups = (frames - 1 + 7) / 8;
  int32_t padded = groups * 8 + 1;
  int16_t* stage = imaStage_.get();
  // The padding is written in place, which fits imaStage_ as long as samplesPerBlock_ - 1 is a
  // multiple of 8.
  for (int32_t f = frames; f < padded; ++f) {
    for (int32_t c = 0; c < ch; ++c) stage[f * ch + c] = stage[(frames - 1) * ch + c];
  }
  const size_t bytes = static_cast<size_t>(4 + 4 * groups) * ch;
  uint8_t* out = OutputBuffer(bytes);
  if (!out) return ZV_ERR_NOMEM;
  // Needed because the codes are merged in with OR, and because the fourth byte of each channel
  // header is not set below.
  std::memset(out, 0, bytes);
  for (int32_t c = 0; c < ch; ++c) {
    int32_t predictor = stage[c];
    // The step index carries over from the previous block, while the predictor starts afresh from
    // the sample stored in the header.
    int32_t index = stepIndex_[c];
    PutLe16(out + 4 * c, static_cast<uint16_t>(stage[c]));
    out[4 * c + 2] = static_cast<uint8_t>(index);
    for (int32_t i = 1; i < padded; ++i) {
      uint8_t code = ImaEncodeSample(stage[i * ch + c], &predictor, &index);
      int32_t k = i - 1;  // code number within the channel
      // Channels alternate every 4 bytes, which hold 8 codes. Stereo, second channel, code 10: 8
      // bytes of headers + 8 for the first group + 4 for the channel + 1 = byte 21. Even codes
      // take the low half of the byte.
      size_t pos = static_cast<size_t>(4 * ch) + static_cast<size_t>(k / 8) * 4 * ch +
                   static_cast<size_t>(4 * c) + static_cast<size_t>((k % 8) / 2);
      out[pos] |= (k % 2) ? static_cast<uint8_t>(code << 4) : code;
    }
    stepIndex_[c] = index;
  }
  // The whole block is one unit, so a limit either admits it entirely or leaves it out.
  return EmitBytes(out, bytes, frames, bytes);
}

ZvResult QelEncode_Wav::FinishFile() {
  ZvResult r = ZV_OK;
  // Frames short of a full block are encoded now, unless output has stopped or failed.
  if (ima_ && imaStaged_ > 0 && !stopped_ && !failed_) {
    int32_t n = imaStaged_;
    imaStaged_ = 0;
    r = EncodeImaBlock(n);
  }
  // RIFF chunks are padded to even lengths.
  int64_t pad = bytesWritten_ & 1;
  if (pad && !failed_) {
    if (stream_->Seek(0, 2) != 0 || stream_->Write("", 1) != 1) r = ZV_ERR_ARG;
  }
  // The pad byte counts in the RIFF size but not in the data size: 101 bytes of 8-bit mono behind
  // a 44-byte header give 36 + 101 + 1 = 138 here and 101 in the data chunk.
  const int64_t riff = headerBytes_ - 8 + bytesWritten_ + pad;
  if (!PatchWord(4, static_cast<uint32_t>(riff), false)) r = ZV_ERR_ARG;
  // The ADPCM header is longer by its format extension and fact chunk, so its data size sits at 56
  // instead of 40.
  if (!PatchWord(ima_ ? 56 : 40, static_cast<uint32_t>(bytesWritten_), false)) r = ZV_ERR_ARG;
  if (ima_ && !PatchWord(48, static_cast<uint32_t>(framesWritten_), false)) r = ZV_ERR_ARG;
  return r;
}

ZvResult QelEncode_Wav::PatchSizes() {
  // Mid-recording the data may end on an odd byte; the pad byte comes with
  // the finish.
  ZvResult r = ZV_OK;
  // Staged ADPCM frames are left out, so until the finish the header describes whole blocks only,
  // which ReadLeftWavIma relies on.
  if (!PatchWord(4, static_cast<uint32_t>(headerBytes_ - 8 + bytesWritten_), false))
    r = ZV_ERR_ARG;
  if (!PatchWord(ima_ ? 56 : 40, static_cast<uint32_t>(bytesWritten_), false)) r = ZV_ERR_ARG;
  if (ima_ && !PatchWord(48, static_cast<uint32_t>(framesWritten_), false)) r = ZV_ERR_ARG;
  return r;
}

// ---------------------------------------------------------------------------
// Raw

int QelEncode_Raw::WriteHeader() {
  const int32_t bits = settings_.output.bits;
  if (bits != 8 && bits != 16 && bits != 32) {
    openCode_ = ZV_ERR_UNKNOWN;
    return 0;
  }
  settings_.storedBitsPerSample = bits;
  // Without a header nothing else sets the starting point, so the stream is rewound here. Output
  // through a callback is not positioned.
  if (!settings_.writeCallback && stream_->Seek(0, 0) != 0) return 0;
  return 1;
}

bool QelEncode_Raw::PutBytes(const uint8_t* bytes, size_t n) {
  // The callback is given an item size of 1 and n items, so it must return n; any other count is a
  // failed write.
  if (settings_.writeCallback) return settings_.writeCallback(bytes, 1, n, stream_) == n;
  return QelEncode::PutBytes(bytes, n);
}

ZvResult QelEncode_Raw::EmitFixed(const int32_t* samples, int32_t frames) {
  const int32_t ch = settings_.output.channels;
  const size_t count = static_cast<size_t>(frames) * ch;
  const int32_t bytesPerSample = settings_.output.bits / 8;
  uint8_t* out = OutputBuffer(count * bytesPerSample);
  if (!out) return ZV_ERR_NOMEM;
  if (bytesPerSample == 1) {
    ZvSampleConvert_To8(samples, static_cast<int32_t>(count), reinterpret_cast<int8_t*>(out));
  } else if (bytesPerSample == 2) {
    int16_t* narrow = NarrowBuffer(count);
    if (!narrow) return ZV_ERR_NOMEM;
    ZvSampleConvert_To16(samples, static_cast<int32_t>(count), narrow);
    for (size_t i = 0; i < count; ++i) PutLe16(out + 2 * i, static_cast<uint16_t>(narrow[i]));
  } else {
    // 32-bit raw output keeps the 8.24 scale, unlike AU, where samples are brought to full scale.
    for (size_t i = 0; i < count; ++i) PutLe32(out + 4 * i, static_cast<uint32_t>(samples[i]));
  }
  return EmitBytes(out, count * bytesPerSample, frames,
                   static_cast<size_t>(ch) * bytesPerSample);
}

ZvResult QelEncode_Raw::EmitDirect(const uint8_t* data, int32_t frames) {
  // The caller's samples are already in the output format, 8-bit ones signed.
  const int32_t ch = settings_.output.channels;
  const size_t frameBytes = static_cast<size_t>(ch) * (settings_.output.bits / 8);
  return EmitBytes(data, frameBytes * frames, frames, frameBytes);
}

ZvResult QelEncode_Raw::FinishFile() { return ZV_OK; }

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// A file left unfinished

namespace {

uint32_t Le32At(const uint8_t* p) {
  // Each byte is made unsigned before the shift, since a top byte of 0x80 or more shifted by 24
  // would overflow a signed int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t Le16At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t Be32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// The RIFF size the writer states for data bytes: up to date after every
// write, and with the pad byte once it finished.
bool RiffSizeFits(uint32_t riff, int64_t headerBytes, int64_t data) {
  // Behind a 44-byte header, 100 data bytes allow only 136, while 101 allow 137 during recording
  // and 138 after the finish.
  const int64_t plain = headerBytes - 8 + data;
  return riff == plain || ((data & 1) != 0 && riff == plain + 1);
}

// A PCM WAV header as QelEncode_Wav::WriteHeader writes it.
bool ReadLeftWavPcm(const uint8_t* h, uint64_t fileSize, QelEncodeLeftFile* out) {
  // Fields that follow from others, such as alignment and byte rate, are recomputed and must
  // agree, so a header laid out differently is turned down.
  const uint32_t channels = Le16At(h + 22), rate = Le32At(h + 24), bits = Le16At(h + 34);
  const uint32_t align = channels * bits / 8;
  if (Le32At(h + 16) != 16 || Le16At(h + 20) != 1 || channels == 0 || rate == 0 ||
      (bits != 8 && bits != 16) || Le16At(h + 32) != align ||
      Le32At(h + 28) != static_cast<uint32_t>(uint64_t{rate} * align) ||
      std::memcmp(h + 36, "data", 4) != 0)
    return false;
  const int64_t header = 44;
  const int64_t stated = Le32At(h + 40);
  const int64_t present = static_cast<int64_t>(fileSize) - header;
  // A stated size of 0 is refused, as is one that ends within a frame or claims more data than the
  // file has.
  if (stated <= 0 || stated % align != 0 || stated > present ||
      !RiffSizeFits(Le32At(h + 4), header, stated))
    return false;
  // A pad byte stated in the RIFF size came with the finish: nothing
  // follows it.
  const bool finished = Le32At(h + 4) != static_cast<uint32_t>(header - 8 + stated);
  // The largest run of whole frames whose RIFF size, pad byte included, still fits in 32 bits:
  // 4,294,967,256 bytes for 4-byte frames.
  const int64_t most = (int64_t{0xFFFFFFFF} - (header - 8) - 1) / align * align;
  // Takes in samples written after the last header update and leaves out a torn frame. With 800
  // bytes stated and 1006 present in 4-byte frames, the result is 1004.
  const int64_t whole = finished ? stated : std::min(present / align * align, most);
  out->headerBytes = header;
  out->statedBytes = stated;
  out->wholeBytes = std::max(whole, stated);
  std::memcpy(out->header, h, header);
  // The copy gets the sizes for the whole frames found; only out is filled in, and the file itself
  // is not touched.
  PutLe32(out->header + 4, static_cast<uint32_t>(header - 8 + out->wholeBytes));
  PutLe32(out->header + 40, static_cast<uint32_t>(out->wholeBytes));
  return true;
}

// An IMA ADPCM WAV header as QelEncode_Wav::WriteHeader writes it. While it
// is written its data is whole blocks; only the finish adds a short one.
bool ReadLeftWavIma(const uint8_t* h, uint64_t fileSize, QelEncodeLeftFile* out) {
  const uint32_t channels = Le16At(h + 22), rate = Le32At(h + 24);
  const uint32_t blockAlign = Le16At(h + 32);
  if (channels == 0 || channels > 2 || rate == 0 || Le32At(h + 16) != 20 ||
      blockAlign != static_cast<uint32_t>(QelEncode_Wav::kImaBlockAlignPerChannel) * channels)
    return false;
  // The same formula as in WriteHeader; the two must change together.
  const uint32_t perBlock = (blockAlign - 4 * channels) * 8 / (4 * channels) + 1;
  if (Le32At(h + 28) != static_cast<uint32_t>(uint64_t{rate} * blockAlign / perBlock) ||
      Le16At(h + 34) != 4 || Le16At(h + 36) != 2 || Le16At(h + 38) != perBlock ||
      std::memcmp(h + 40, "fact", 4) != 0 || Le32At(h + 44) != 4 ||
      std::memcmp(h + 52, "data", 4) != 0)
    return false;
  const int64_t header = 60;
  const int64_t stated = Le32At(h + 56);
  const int64_t frames = Le32At(h + 48);
  const int64_t present = static_cast<int64_t>(fileSize) - header;
  const int64_t blocks = stated / blockAlign;
  if (stated <= 0 || stated > present || !RiffSizeFits(Le32At(h + 4), header, stated)) return false;
  const bool finished = stated % blockAlign != 0;
  // The frame count must fall within the short last block. With 505 frames a block and three full
  // blocks before it, 1516 to 2020 are accepted; without a short block it must be exactly 1515.
  if (finished ? (frames <= blocks * perBlock || frames > (blocks + 1) * perBlock)
               : frames != blocks * perBlock)
    return false;
  out->headerBytes = header;
  out->statedBytes = stated;
  out->wholeBytes = stated;
  std::memcpy(out->header, h, header);
  // A finished file keeps its header and sizes as they are.
  if (finished) return true;
  const int64_t most = (int64_t{0xFFFFFFFF} - (header - 8) - 1) / blockAlign * blockAlign;
  // Only complete blocks count: 1000 bytes present with 256-byte blocks give 768 bytes, and so 3 *
  // 505 = 1515 frames in the fact chunk.
  out->wholeBytes = std::max(std::min(present / blockAlign * blockAlign, most), stated);
  PutLe32(out->header + 4, static_cast<uint32_t>(header - 8 + out->wholeBytes));
  PutLe32(out->header + 48, static_cast<uint32_t>(out->wholeBytes / blockAlign * perBlock));
  PutLe32(out->header + 56, static_cast<uint32_t>(out->wholeBytes));
  return true;
}

// An AU header as QelEncode_Au::WriteHeader writes it.
bool ReadLeftAu(const uint8_t* h, uint64_t fileSize, QelEncodeLeftFile* out) {
  const uint32_t encoding = Be32At(h + 12), rate = Be32At(h + 16), channels = Be32At(h + 20);
  uint32_t sampleBytes = 0;
  // Gives the bytes per sample for the encodings QelEncode_Au writes; others are refused.
  switch (encoding) {
    case 1: case 2: case 27: sampleBytes = 1; break;
    case 3: sampleBytes = 2; break;
    case 5: sampleBytes = 4; break;
    default: return false;
  }
  if (Be32At(h + 4) != 24 || rate == 0 || channels == 0 || channels > 0xFFFF) return false;
  const int64_t frame = int64_t{channels} * sampleBytes;
  const int64_t header = 24;
  const int64_t stated = Be32At(h + 8);
  const int64_t present = static_cast<int64_t>(fileSize) - header;
  // All ones is "size unknown": a writer that never states it.
  if (stated <= 0 || stated == int64_t{0xFFFFFFFF} || stated % frame != 0 || stated > present)
    return false;
  out->headerBytes = header;
  out->statedBytes = stated;
  // Stops short of all ones, so that a rewritten size cannot be read as "unknown". For 4-byte
  // frames the most is 4,294,967,292.
  const int64_t most = int64_t{0xFFFFFFFE} / frame * frame;
  // AU has no mark for a finished file, so whole frames behind the stated size are always taken as
  // samples.
  out->wholeBytes = std::max(std::min(present / frame * frame, most), stated);
  std::memcpy(out->header, h, header);
  PutBe32(out->header + 8, static_cast<uint32_t>(out->wholeBytes));
  return true;
}

}  // namespace

bool QelEncode_ReadLeftFile(const char* type, const uint8_t* head, size_t n, uint64_t fileSize,
                            QelEncodeLeftFile* out) {
  // As fileSize is at least n, and n is checked against each header length below, the readers
  // never get a negative count of data bytes.
  if (!type || !head || !out || fileSize < n) return false;
  *out = QelEncodeLeftFile();
  if (strcasecmp(type, "au") == 0)
    return n >= 24 && std::memcmp(head, ".snd", 4) == 0 && ReadLeftAu(head, fileSize, out);
  if (strcasecmp(type, "wav") != 0 || n < 44 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVEfmt ", 8) != 0)
    return false;
  if (Le16At(head + 20) == 1) return ReadLeftWavPcm(head, fileSize, out);
  // The ADPCM header is 60 bytes long, so the 44 checked above are not enough for it.
  return Le16At(head + 20) == 17 && n >= 60 && ReadLeftWavIma(head, fileSize, out);
}

// On success the caller gets an opened encoder whose header is already written. An unknown type
// gives ZV_ERR_NOMEM, whereas an encoding or sample width that a known type cannot write gives
// ZV_ERR_UNKNOWN.
ZvPtrResult<QelEncode> QelEncode_Create(int32_t* framesPerBlockInOut,
                                        const QelEncodeSettings* settings) {
  if (!settings || settings->size != static_cast<int32_t>(sizeof(QelEncodeSettings)) ||
      !settings->stream || !settings->type) {
    return ZvPtrResult<QelEncode>::Fail(ZV_ERR_ARG);
  }
  QelEncode* e = nullptr;
  if (strcasecmp(settings->type, "au") == 0) {
    e = new (std::nothrow) QelEncode_Au;
  } else if (strcasecmp(settings->type, "wav") == 0) {
    e = new (std::nothrow) QelEncode_Wav;
  } else if (strcasecmp(settings->type, "raw") == 0) {
    e = new (std::nothrow) QelEncode_Raw;
  } else {
    return ZvPtrResult<QelEncode>::Fail(ZV_ERR_NOMEM);
  }
  if (!e) return ZvPtrResult<QelEncode>::Fail(ZV_ERR_NOMEM);
  e->Init();
  if (!e->Open(framesPerBlockInOut, settings)) {
    // Only ZV_ERR_UNKNOWN is passed on; other causes, bad formats included, come out as
    // ZV_ERR_NOMEM. The code is read before Destroy because it lives in the object.
    ZvResult code = e->OpenCode() == ZV_ERR_UNKNOWN ? ZV_ERR_UNKNOWN : ZV_ERR_NOMEM;
    e->Destroy(1);
    return ZvPtrResult<QelEncode>::Fail(code);
  }
  return ZvPtrResult<QelEncode>::Ok(e);
}
