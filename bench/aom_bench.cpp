// Cost of one device block of the output manager's mix: 1, 4 and 16 client
// buffers at mixed rates and formats (so several rate groups convert), with
// gain and pan on some, through the soft clip. Each iteration is one call of
// the device's render callback, as the audio thread makes it. The
// "x_realtime" counter says how many times faster than the block plays
// (1024 frames at 44100 Hz, 23.2 ms) the mix is computed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/aom_server.h"
#include "foundation/zv_context.h"
#include "mixer/qel_context.h"

namespace {

constexpr int32_t kBlock = 1024;

// A client that copies a precomputed tone, as a decoded file would.
struct Client {
  std::vector<uint8_t> tone;  // one pull
  static int32_t Fill(AomCBuffer*, AomFillInfo* info, void* data, void* user) {
    auto* c = static_cast<Client*>(user);
    std::memcpy(data, c->tone.data(), static_cast<size_t>(info->bytes));
    return 0;
  }
};

struct Rates {
  int32_t rate, bits, channels;
};
const Rates kMix[] = {{44100, 16, 2}, {22050, 16, 1}, {48000, 16, 2}, {32000, 32, 2},
                      {11025, 8, 1},  {44100, 32, 1}, {22050, 16, 2}, {8000, 16, 1}};

void BM_AomMixBlock(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  PfAudio_SetDriver("offline");
  ZvContext zv;
  auto ctx = std::make_unique<QelContext>();
  ctx->Init(&zv);
  AomSession* session = AomServer::OpenSession(ctx.get());
  std::vector<std::unique_ptr<Client>> owned;
  for (int i = 0; i < clients; ++i) {
    const Rates& f = kMix[i % 8];
    auto c = std::make_unique<Client>();
    AomBufferRequest r;
    r.bitsPerSample = f.bits;
    r.sampleRate = f.rate;
    r.channels = f.channels;
    r.fill = Client::Fill;
    r.user = c.get();
    AOMAudioBuffer* h = session->CreateClientBuffer(&r).ptr;
    if (!h) {
      state.SkipWithError("client buffer refused");
      break;
    }
    c->tone.resize(static_cast<size_t>(r.bytesPerPull));
    for (size_t k = 0; k < c->tone.size(); ++k)
      c->tone[k] = static_cast<uint8_t>(127 * std::sin(static_cast<double>(k) * 0.01 * (i + 1)));
    AomStartSettings s;
    s.volume = i % 3 == 0 ? 127 : 90;
    s.pan = i % 2 == 0 ? 64 : 20;
    session->StartClientBuffer(h, &s);
    owned.push_back(std::move(c));
  }
  DsfxDevice* device = ctx->aomServer->Device();
  std::vector<int32_t> block(static_cast<size_t>(kBlock) * 2);
  ZvAudioBlockInfo info;
  for (auto _ : state) {
    DsfxDevice::OnRender(device, block.data(), &info);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / 44100.0, benchmark::Counter::kIsRate);
  session->Release();
  ctx.reset();
  PfAudio_SetDriver(nullptr);
}
BENCHMARK(BM_AomMixBlock)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
