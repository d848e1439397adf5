#pragma once
// Fixtures of the player and converter tests: pieces made from a few lines
// (a packed synth piece, a WAV of a sine, a MIDI file from our writer, a MOD
// module), and a rig that plays a player on the Offline device the way the
// mixer does: an output adaptor whose unit is an observer rendering the
// player's renderer.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/zv_device_audio.h"
#include "fx/adaptor_aom.h"
#include "fx/observer.h"
#include "sound/midifile_player.h"
#include "tests/sound/synth_test.h"

namespace playertest {

using Bytes = std::vector<uint8_t>;

// A "SYV2" container of (name, data) members, every one embedded.
Bytes Container(const std::vector<std::pair<std::string, Bytes>>& members);

// A mono 16-bit WAV of a sine from our encoder.
Bytes SineWav(double hz, int32_t rate, int32_t frames, double amplitude = 0.5);

// A format 0 MIDI file from our writer at 1 ms per tick: (tick, packed
// message) pairs in time order.
Bytes WriterSmf(const std::vector<std::pair<int64_t, uint32_t>>& events);

// Packs a short message.
constexpr uint32_t Msg(uint32_t status, uint32_t d1, uint32_t d2 = 0) {
  return status | d1 << 8 | d2 << 16;
}

// ---------------------------------------------------------------------------
// MOD modules

struct ModCell {
  int32_t sample = 0;  // 1..31, 0 none
  int32_t period = 0;
  int32_t effect = 0;
  int32_t param = 0;
};

struct ModSampleData {
  std::string name;
  std::vector<int8_t> data;  // an even number of bytes
  int32_t fineTune = 0;      // -8..7
  int32_t volume = 64;
  int32_t loopStart = 0;     // bytes
  int32_t loopLength = 2;    // bytes
};

struct ModFile {
  std::string title;
  std::string tag = "M.K.";
  int32_t channels = 4;
  std::vector<ModSampleData> samples;  // up to 31; the rest are empty
  std::vector<uint8_t> order;          // pattern numbers, the song length
  int32_t patterns = 1;

  // The cell of a pattern, made on first use.
  ModCell& Cell(int32_t pattern, int32_t row, int32_t channel);
  Bytes Write() const;

  std::vector<std::vector<ModCell>> cells;  // per pattern, 64 x channels
};

// A sample of n bytes of a square wave with the given period in bytes.
std::vector<int8_t> SquareSample(int32_t n, int32_t period);

// ---------------------------------------------------------------------------
// Playing on the Offline device

// An application context with the synthesiser's generated General MIDI bank
// below its storage root and one stereo 44.1 kHz device on the Offline
// backend.
class OfflineContext : public QelAudioContext {
 public:
  OfflineContext();
  ~OfflineContext();
  ZvContext* GetZvContext() override { return root.Context(); }
  ZvDeviceAudio* GetAudioDevice() override { return Device(); }
  ZvDeviceAudioWin32* Device();

  synthtest::Root root;

 private:
  std::unique_ptr<ZvDeviceAudioWin32> device_;
};

class Rig {
 public:
  static constexpr int32_t kRate = 22050;

  Rig();
  ~Rig();

  // A player over data (kept by the rig) rendering blocks of the rig's
  // size; null when it cannot be made. It is the one the rig renders.
  QelMomMidifilePlayer* Load(const Bytes& data, const QelMomMidifileOptions* options = nullptr);
  // Stops rendering the current player and releases it.
  void Drop();
  // Pumps device blocks until the renderer has rendered at least n blocks
  // (the device refills in pairs, so perhaps one more).
  void Pump(int32_t blocks);
  // Pumps until the player's position reaches ms or the state changes from
  // playing; at most limit blocks. The blocks pumped.
  int32_t PumpToPosition(int32_t ms, int32_t limit = 2000);

  QelMomMidifilePlayer* player() const { return player_.get(); }
  QelMomRSoftDls1* Soft() const;
  KSynthEngine* Engine() const;
  // The renderer output since the last Clear (interleaved stereo 8.24).
  const std::vector<int32_t>& Rendered() const { return rendered_; }
  void Clear() { rendered_.clear(); }
  int32_t Frames() const { return frames_; }
  double BlockMs() const { return frames_ * 1000.0 / kRate; }
  int32_t Blocks() const { return blocks_; }

  OfflineContext ctx;
  // The owner's end callback given to players (its status word is checked).
  static void OwnerEnd(intptr_t, QelMomEndStatus*, intptr_t, QelMomEndCallbackBlock*);

 private:
  static ZvResult OnBlock(QelFxPObserver* observer, int32_t* block, void* user, void* aux);

  ZvRef<QelFxP> observer_;
  ZvRef<QelFxAdaptorAom> adaptor_;
  AomBufferRequest request_;
  std::vector<std::unique_ptr<Bytes>> data_;
  ZvRef<QelMomMidifilePlayer> player_;
  std::vector<int32_t> rendered_;
  int32_t frames_ = 0;
  int32_t blocks_ = 0;
};

// Counts the note-ons (velocity above 0) a synthesiser dispatches, per note,
// through its per-event callback; the counting allocates nothing.
struct NoteOnCounter {
  int32_t perNote[128] = {};
  int32_t total = 0;
  // Installs the callback on a renderer (or a proxy) over a soft synthesiser.
  void Attach(QelMom* renderer);
  static void OnEvent(intptr_t user, const QelMomREvent* event);
};

// Crest factor (peak / RMS) of samples [from, to) of one channel.
double Crest(const std::vector<int32_t>& interleaved, size_t from, size_t to);

}  // namespace playertest
