/*
 * Builds the fixtures of the synthesiser tests and measures what they play. A root writes its bank
 * into a temporary folder and then makes the foundation context; Start points the configuration at
 * that context, creates the proxy and starts it, after which a test can queue messages and render
 * blocks. Render returns interleaved samples, and ChannelOf picks out the single channel that
 * Frequency needs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/sound/dls_test_helper.h"
#include "tests/sound/synth_test.h"

namespace synthtest {

const std::vector<uint8_t>& GeneratedBank() {
  // The static is filled on the first call, so the generator runs then and later calls get the
  // same bytes, even after a failed run.
  static const std::vector<uint8_t> bank = [] {
    std::string path = dlstest::TempPath("synth_gm.dls");
    int rc = dlstest::RunProgram({dlstest::ToolPath("tonmesh-dlsgen"), path});
    EXPECT_EQ(rc, 0) << "tonmesh-dlsgen failed";
    std::vector<uint8_t> bytes = dlstest::ReadFile(path);
    std::remove(path.c_str());
    return bytes;
  }();
  return bank;
}

Root::Root(bool bank, const std::string& description) {
  if (bank) {
    const std::vector<uint8_t>& b = GeneratedBank();
    folder_.Write(QELMOM_GM_BANK_PATH, std::string(b.begin(), b.end()));
  }
  if (!description.empty()) folder_.Write(QELMOM_GM_DESCRIPTION_PATH, description);
  context_.reset(new ZvContext());
}

Root::Root(const std::vector<uint8_t>& bank) {
  folder_.Write(QELMOM_GM_BANK_PATH, std::string(bank.begin(), bank.end()));
  context_.reset(new ZvContext());
}

QelMomRSoftDls1* Synth::Soft() const {
  return static_cast<QelMomRSoftDls1*>(mom->Renderer());
}

KSynthEngine* Synth::Engine() const { return Soft()->Engine(); }

std::vector<int32_t> Synth::Render(int32_t blocks) {
  // With 1024 frames and two channels a block is 2048 samples, so block 2 starts at sample 4096.
  size_t block = size_t(Frames()) * size_t(Channels());
  std::vector<int32_t> out(block * size_t(blocks));
  for (int32_t b = 0; b < blocks; ++b) mom->RenderBlock(out.data() + block * size_t(b), nullptr);
  return out;
}

void Synth::Send(uint8_t status, uint8_t data1, uint8_t data2, int32_t time) {
  ASSERT_EQ(mom->QueueShortMessage(status, data1, data2, 0, time), ZV_OK);
}

namespace {

std::unique_ptr<Synth> Start(std::unique_ptr<Synth> s, void (*tweak)(QelMomConfig*)) {
  s->config.mode = 1;
  // The pointer is borrowed from the root. Synth declares root before mom, so on destruction the
  // proxy reference goes first, while the context still exists.
  s->config.zvContext = s->root.Context();
  if (tweak) tweak(&s->config);
  s->mom = ZvRef<QelMomP>::Adopt(QelMomP_Create(nullptr, &s->config));
  EXPECT_TRUE(s->mom) << "no renderer";
  if (!s->mom) return nullptr;
  s->mom->Start();
  return s;
}

}  // namespace

std::unique_ptr<Synth> MakeSynth(void (*tweak)(QelMomConfig*)) {
  return Start(std::unique_ptr<Synth>(new Synth()), tweak);
}

std::unique_ptr<Synth> MakeSynthWithBank(const std::vector<uint8_t>& bank) {
  return Start(std::unique_ptr<Synth>(new Synth(bank)), nullptr);
}

std::vector<int32_t> ChannelOf(const std::vector<int32_t>& interleaved, int32_t channels,
                               int32_t channel, size_t from, size_t to) {
  std::vector<int32_t> out;
  size_t frames = interleaved.size() / size_t(channels);
  if (to > frames) to = frames;
  for (size_t i = from; i < to; ++i) out.push_back(interleaved[i * size_t(channels) + size_t(channel)]);
  return out;
}

double Frequency(const std::vector<int32_t>& s, int32_t rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      // Samples of -30 and 10 put the crossing 30 / 40 = 0.75 of the way from one to the other.
      // The 64-bit difference cannot overflow.
      double t = double(i - 1) + double(-s[i - 1]) / double(int64_t(s[i]) - s[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 3 || last <= first) return 0.0;
  // N crossings enclose N - 1 periods: five crossings over 200 samples at 22,050 Hz give 4 * 22050
  // / 200 = 441 Hz.
  return (crossings - 1) * double(rate) / (last - first);
}

int64_t FirstSound(const std::vector<int32_t>& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] != 0) return int64_t(i);
  return -1;
}

int64_t Peak(const std::vector<int32_t>& s) {
  int64_t p = 0;
  for (int32_t v : s) p = std::max<int64_t>(p, std::llabs(int64_t(v)));
  return p;
}

}  // namespace synthtest
