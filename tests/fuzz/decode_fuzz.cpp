// Fuzz target for the audio decoders (AU, WAV, Ogg Vorbis): sniffing, the
// whole-stream decode, block reads with seeking, and a transcode that
// changes the rate at exact positions.
//
// Seeds in corpus/decode/: short files written by our own encoders (WAV 8-
// and 16-bit PCM and IMA ADPCM, AU linear 8/16/32-bit, mu-law and A-law) and
// a 24-bit WAV built by hand, plus two Ogg Vorbis files that oggenc made from
// WAVs of our encoder (a few hundred frames each).
#include <cstddef>
#include <cstdint>

#include "audio/qel_decode.h"
#include "foundation/zv_stream.h"

namespace {

// Caps on the work one input may cause: Ogg Vorbis expands a lot.
constexpr size_t kWholeDecodeLimit = 16384;
constexpr int64_t kFrameLimit = 1 << 20;

void WholeDecode(const uint8_t* data, size_t size) {
  if (size > kWholeDecodeLimit) return;
  ZvRef<ZvStream> s = ZvRef<ZvStream>::Adopt(ZvStream_ReadOnly_MemoryBlock::Create(data, size, 0));
  if (!s) return;
  QelDecodeFormat format{};
  int64_t frames = 0;
  ZvPtrResult<uint8_t> r = QelDecode_ReadAll(s.get(), &format, &frames);
  delete[] r.ptr;
}

void BlockDecode(const uint8_t* data, size_t size) {
  ZvRef<ZvStream> s = ZvRef<ZvStream>::Adopt(ZvStream_ReadOnly_MemoryBlock::Create(data, size, 0));
  if (!s) return;
  const int32_t framesPerBlock = size ? 1 + data[size - 1] % 200 : 0;
  QelDecodeResult r;
  QelDecodeFormat format{};
  if (QelDecode::Create(&r, s.get(), framesPerBlock, &format) != ZV_OK) return;
  ZvRef<QelDecode> d = ZvRef<QelDecode>::Adopt(r.decoder);
  uint8_t* block = new uint8_t[static_cast<size_t>(r.blockBytes)];
  const int64_t total = d->TotalFrames();
  int64_t frames = 0;
  for (int pass = 0; pass < 2; ++pass) {
    int32_t n;
    while (frames < kFrameLimit && (n = d->Read(block)) > 0) frames += n;
    d->Seek(total / 2);
    d->Tell();
  }
  delete[] block;
}

// A transcode into 16-bit stereo at 44,100 Hz with the rate changed at
// exact positions (what the audio cache asks), whatever rate the input
// states; the encoder's byte limit bounds the work.
void ExactTranscode(const uint8_t* data, size_t size) {
  if (size > kWholeDecodeLimit) return;
  ZvRef<ZvStream> s = ZvRef<ZvStream>::Adopt(ZvStream_ReadOnly_MemoryBlock::Create(data, size, 0));
  if (!s) return;
  QelTranscodeJob job;
  job.input = s.get();
  job.clampChannels = 1;
  job.exactLength = true;
  job.blockFrames = size ? 1 + data[0] % 200 : 0;
  job.settings.size = sizeof(QelEncodeSettings);
  job.settings.type = "raw";
  job.settings.output = QelEncodeFormat{16, 44100, 2, 0};
  job.settings.byteLimit = 1 << 20;
  size_t length = 0;
  uint8_t* out = nullptr;
  QelAudio_TranscodeToBuffer(&job, &length, &out);
  delete[] out;
}

}  // namespace

// The Tremor library leaks a few bytes (its list of stream serial numbers)
// when it refuses a damaged header packet on open; that is its own, and
// outside what this target checks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisidec.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WholeDecode(data, size);
  BlockDecode(data, size);
  ExactTranscode(data, size);
  return 0;
}
