#pragma once
// Shared fixtures of the synthesiser tests: a storage root holding the small
// generated General MIDI bank, renderers made through the proxy over it,
// rendering into a sample vector and measuring the pitch of the result.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "sound/qel_mom.h"
#include "sound/qel_mom_p.h"
#include "sound/qel_mom_rsoft.h"
#include "sound/synth_engine.h"
#include "tests/foundation/zv_temp_folder.h"

namespace synthtest {

// The bank tonmesh-dlsgen writes: sine, saw and square 64-sample loops at
// unity note 69 and 28,160 Hz, and a drum kit. Made once per process.
const std::vector<uint8_t>& GeneratedBank();

// A temporary storage root with the bank at QELMOM_GM_BANK_PATH, and the
// foundation context over it.
class Root {
 public:
  // With bank false nothing is written; description is written as
  // zv_gm.xml when not empty.
  explicit Root(bool bank = true, const std::string& description = "");
  // With these bytes as the bank.
  explicit Root(const std::vector<uint8_t>& bank);
  ZvContext* Context() { return context_.get(); }
  ZvTempFolder& Folder() { return folder_; }

 private:
  ZvTempFolder folder_{true};
  std::unique_ptr<ZvContext> context_;
};

// A renderer through the proxy with the default configuration (22,050 Hz,
// stereo, 64 voices, 1024 frames per block) unless the config says more.
struct Synth {
  Synth() = default;
  explicit Synth(const std::vector<uint8_t>& bank) : root(bank) {}
  Root root;
  QelMomConfig config;
  ZvRef<QelMomP> mom;

  QelMomRSoftDls1* Soft() const;
  KSynthEngine* Engine() const;
  int32_t Channels() const { return config.output.channels; }
  int32_t Frames() const { return config.output.framesPerBlock; }
  // Renders blocks and appends them to out; returns the samples rendered.
  std::vector<int32_t> Render(int32_t blocks);
  // Queues a short message at a time (ms).
  void Send(uint8_t status, uint8_t data1, uint8_t data2, int32_t time = 0);
};

// A started synthesiser; null (with a failed expectation) when it could not
// be made. tweak may change the configuration first.
std::unique_ptr<Synth> MakeSynth(void (*tweak)(QelMomConfig*) = nullptr);
// The same over a bank of the test's own.
std::unique_ptr<Synth> MakeSynthWithBank(const std::vector<uint8_t>& bank);

// Samples of one channel from interleaved frames [from, to).
std::vector<int32_t> ChannelOf(const std::vector<int32_t>& interleaved, int32_t channels,
                               int32_t channel, size_t from = 0, size_t to = SIZE_MAX);
// The frequency of a steady tone from its rising zero crossings (linear
// interpolation between samples); 0 with fewer than three crossings.
double Frequency(const std::vector<int32_t>& samples, int32_t rate);
// The first sample index that is not zero, or -1.
int64_t FirstSound(const std::vector<int32_t>& samples);
// The largest magnitude.
int64_t Peak(const std::vector<int32_t>& samples);

}  // namespace synthtest
