// Whole-stream decoding (QelDecode_ReadAll) of a 3-minute 44.1 kHz stereo
// file from memory: a WAV written by our encoder, and an Ogg Vorbis file
// that oggenc makes from it (skipped when oggenc is not installed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/qel_decode.h"
#include "audio/qel_encode.h"
#include "foundation/zv_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
// 44,100 × 180 gives 7,938,000 frames, which fits an int. The byte count is four times that,
// 31,752,000.
constexpr int kFrames = kRate * 180;

// A chord with a little noise, so that the Ogg encoder has work to do.
Bytes Pcm() {
  // Interleaved 16-bit samples: 2 bytes for each channel of each frame.
  Bytes b(static_cast<size_t>(kFrames) * kChannels * 2);
  uint32_t x = 1;
  const double kTwoPi = 6.283185307179586;
  for (int i = 0; i < kFrames; ++i) {
    for (int c = 0; c < kChannels; ++c) {
      // Unsigned arithmetic wraps modulo 2^32, and the fixed seed of 1 gives the same noise on
      // every run, so results stay comparable.
      x = x * 1664525u + 1013904223u;
      // The first channel gets 220 Hz and the second 330 Hz, both with 277.2 Hz on top. The top 12
      // bits of x give noise from -2048 to 2047, so the sum stays within about ±16,048 and the
      // cast to int16_t can't overflow.
      double v = 8000 * std::sin(kTwoPi * (220.0 + 110 * c) * i / kRate) +
                 6000 * std::sin(kTwoPi * 277.2 * i / kRate) +
                 static_cast<double>(static_cast<int32_t>(x >> 20) - 2048);
      int16_t s = static_cast<int16_t>(std::lround(v));
      std::memcpy(b.data() + (static_cast<size_t>(i) * kChannels + c) * 2, &s, 2);
    }
  }
  return b;
}

// Encodes into a memory stream and copies the result out. It returns an empty vector when the
// encoder can't be created, which ReadAll reports as a skipped benchmark.
Bytes EncodeWav() {
  ZvRef<ZvStream_ReadWrite_Memory> out =
      ZvRef<ZvStream_ReadWrite_Memory>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  QelEncodeSettings s{};
  s.size = sizeof s;
  s.stream = out.get();
  s.type = "wav";
  s.input = QelEncodeFormat{16, kRate, kChannels, 0};
  s.output = s.input;
  int32_t frames = 0;
  ZvPtrResult<QelEncode> e = QelEncode_Create(&frames, &s);
  if (!e) return {};
  Bytes pcm = Pcm();
  e.ptr->Write(pcm.data(), static_cast<int64_t>(pcm.size()));
  // Finish comes before the length is taken, so that the copy holds the completed file.
  e.ptr->Finish();
  e.ptr->Release();
  Bytes file(static_cast<size_t>(out->GetLength()));
  // Writing moved the stream's position, so go back to the start before reading.
  out->Seek(0, 0);
  out->Read(file.data(), file.size());
  return file;
}

const Bytes& Wav() {
  // Built on the first call and kept. The benchmarks call this before ReadAll's loop starts, so
  // encoding is never timed.
  static const Bytes wav = EncodeWav();
  return wav;
}

Bytes EncodeOgg() {
  if (access("/usr/bin/oggenc", X_OK) != 0) return {};
  // The process id keeps two runs at the same time from overwriting each other's files.
  const std::string base = "/tmp/tonmesh_codec_bench_" + std::to_string(getpid());
  const std::string wav = base + ".wav", ogg = base + ".ogg";
  {
    std::ofstream f(wav, std::ios::binary);
    f.write(reinterpret_cast<const char*>(Wav().data()), static_cast<std::streamsize>(Wav().size()));
  }
  Bytes file;
  if (std::system(("/usr/bin/oggenc -Q -q 4 -o " + ogg + " " + wav).c_str()) == 0) {
    std::ifstream f(ogg, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::remove(wav.c_str());
  std::remove(ogg.c_str());
  return file;
}

const Bytes& Ogg() {
  static const Bytes ogg = EncodeOgg();
  return ogg;
}

void ReadAll(benchmark::State& state, const Bytes& file) {
  if (file.empty()) {
    state.SkipWithError("no input file (oggenc missing?)");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    // A fresh stream for each pass, so that decoding begins at the first byte every time.
    ZvRef<ZvStream> in = ZvRef<ZvStream>::Adopt(
        ZvStream_ReadOnly_MemoryBlock::Create(file.data(), file.size(), 0));
    QelDecodeFormat format{};
    ZvPtrResult<uint8_t> r = QelDecode_ReadAll(in.get(), &format, &frames);
    benchmark::DoNotOptimize(r.ptr);
    // The decoded buffer belongs to the caller. Freeing it is part of the measured time.
    delete[] r.ptr;
  }
  state.counters["frames"] = static_cast<double>(frames);
  // Seconds of audio decoded per second of run time: 180 s decoded in 90 ms shows as 2,000.
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(frames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(state.iterations() * frames * kChannels * 2);
}

void BM_ReadAllWav3Minutes(benchmark::State& state) { ReadAll(state, Wav()); }
void BM_ReadAllOgg3Minutes(benchmark::State& state) { ReadAll(state, Ogg()); }

BENCHMARK(BM_ReadAllWav3Minutes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAllOgg3Minutes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
