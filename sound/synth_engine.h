#pragma once
// KSynthEngine: the heart of the software DLS synthesiser. It renders every
// audio block on the audio thread in sub-blocks of 10 ms, dispatches the MIDI
// events due in each sub-block to the channel instruments, mixes them into
// the output and the reverb and chorus buses, applies the master gain and
// hands the block to the optional master post unit and output observer. It
// also reads system-exclusive and marker messages: scalable-polyphony
// priorities, GM2 reverb and chorus parameters, effect-line texts and
// drum-line assignments.
//
// Threads: Render and HandleLongMessage run on the audio thread under the
// engine lock and allocate nothing. Effect-line texts are built into units
// on the caller's thread (Control commands, or when a marker is queued) and
// swapped in under the lock; units they displace are released outside it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_midi_event_list.h"
#include "foundation/zv_mutex.h"
#include "fx/qel_fx.h"
#include "sound/qel_mom.h"
#include "sound/synth_buses.h"
#include "sound/synth_instrument.h"
#include "sound/voice_pool.h"

class QelMomRSoftDls1;
class QelMomDls;

// Synth option flags of the renderer configuration.
constexpr int32_t KSYNTH_OPTION_ARTICULATION_FILTER = 1;
constexpr int32_t KSYNTH_OPTION_NO_SMOOTHING = 2;
constexpr int32_t KSYNTH_OPTION_NO_CONTROLLER_FILTER = 4;
constexpr int32_t KSYNTH_OPTION_REVERB = 8;
constexpr int32_t KSYNTH_OPTION_CHORUS = 16;

// Called with the caller's block chain before dispatch, and with every event
// as it is dispatched.
using KSynthPreDispatchFn = void (*)(intptr_t user, QelMomREvent* chain);
using KSynthEventFn = void (*)(intptr_t user, const QelMomREvent* event);

// The output smoothing filter of one sample from its input x and the three
// before it: 1.5 x (x1/2 + x2/2 - x/8 - x3/8) in shifts, wrapped to 32 bits.
// The sum v = (x2 >> 1) - (x >> 3) - (x3 >> 3) + (x1 >> 1) needs 33 bits; it
// is taken as p - q of two 32-bit halves, and v >> 1 as (p >> 1) - (q >> 1)
// less the borrow of an even p and odd q, so that 32-bit lanes give the
// exact wrapped result.
inline int32_t KSynth_SmoothOne(int32_t x, int32_t x1, int32_t x2, int32_t x3) {
  const int32_t p = (x2 >> 1) + (x1 >> 1);
  const int32_t q = (x >> 3) + (x3 >> 3);
  const uint32_t half = static_cast<uint32_t>(p >> 1) - static_cast<uint32_t>(q >> 1) -
                        (~static_cast<uint32_t>(p) & static_cast<uint32_t>(q) & 1u);
  return static_cast<int32_t>(static_cast<uint32_t>(p) - static_cast<uint32_t>(q) + half);
}

// The smoothing filter's memory of one channel: the last three inputs.
struct KSynthSmoothState {
  int32_t x1 = 0, x2 = 0, x3 = 0;
};

class KSynthEngine {
 public:
  static constexpr int32_t kSubBlocksPerSecond = 100;
  static constexpr int32_t kSubBlockMs = 1000 / kSubBlocksPerSecond;
  static constexpr int32_t kStartChannels = 16;

  KSynthEngine();
  virtual ~KSynthEngine();
  KSynthEngine(const KSynthEngine&) = delete;
  KSynthEngine& operator=(const KSynthEngine&) = delete;

  // 0, -999 without a config or DLS module, -998 when memory runs out.
  ZvResult Init(QelMomRSoftDls1* renderer, QelMomConfig* config);

  // One block of frames x channels 8.24 samples. info: none, or a caller
  // chain and mode 1 (add into the buffer). Audio thread.
  void Render(int32_t* buffer, int32_t frames, QelMomBlockInfo* info);
  // System exclusive and marker messages. Audio thread, engine lock held.
  void HandleLongMessage(const uint8_t* data, uint32_t length);
  // One short message (status below 0xF0) to its channel.
  void HandleShortMessage(uint32_t word);

  // Control entry points (any thread).
  void SetMasterVolume(int32_t index);
  // count >= 17 rebuilds the channels; smaller counts change nothing.
  ZvResult RebuildChannels(int32_t count);
  void SetObserver(QelFxP* unit);
  void SetOutputSmoothing(bool on);
  void SetPolyphony(int32_t voices);
  // post 0: the line's graph; 1: its post unit (line -1: the master post
  // unit). The engine formats the unit and keeps its own reference; the one
  // it replaces is released. ZV_ERR_ARG for a line that does not exist.
  ZvResult SetLineGraph(int32_t line, QelFxP* unit, int post);
  // Replaces the line's effect set (none clears it), as SetLineGraph.
  ZvResult SetLineSet(int32_t line, QelFxP* set);
  // An "<effects>" or "<fxms>" text from a Control command: built here, then
  // swapped in.
  ZvResult ApplyEffectsText(const char* text, int32_t length);
  ZvResult ApplySetText(const char* text, int32_t length);
  // (parameter, value) to a line unit: kind 0 graph, 1 post unit (line -1:
  // master), 2 set; bySetParam picks SetParam over SetNodeParams.
  ZvResult ForwardToLine(int kind, int32_t line, int32_t parameter, intptr_t value,
                         int32_t valueLength, bool bySetParam);
  void SetLineFlags(int32_t line, bool panOff, bool sendsOff);
  void SetPreDispatch(KSynthPreDispatchFn fn, intptr_t user);
  void SetEventCallback(KSynthEventFn fn, intptr_t user);
  void SetChannelMute(int32_t channel, bool muted);
  void SetTransposition(int32_t semitones);
  void SetOptionWord(int32_t word);
  void SetSelectionOption(int32_t option);
  // All channels: notes and sound off, controllers reset; buses and units
  // reset; carry and smoothing cleared.
  void Reset();
  // Every sounding note of every channel into its release (sustain or not);
  // the voices, reverb and chorus keep ringing as they are rendered.
  void ReleaseAll();
  // Every channel selects its program again; with stopChanged a channel
  // whose instrument changed has its notes and sound stopped.
  void ReselectPrograms(bool stopChanged);
  // A DLS set is going away: voices and channels drop every use of it. The
  // caller holds the engine lock.
  void ForgetDlsSet(const QelMomDls* set);

  // Marker texts that build units are prepared when they are queued (any
  // thread but the audio thread) and picked up when they play.
  void PrepareMarker(const uint8_t* data, uint32_t length);
  // Releases units displaced on the audio thread and drops stale
  // preparations (any thread but the audio thread).
  void ReleaseRetired();

  ZvMutex& Lock() { return lock_; }

  // For the channel instruments.
  const int32_t* VolumeTable() const { return volumeTable_; }
  KSynthDlsNotePool* Pool() const { return pool_.get(); }
  const QelMomDls* Dls() const { return dls_; }
  QelMomRSoftDls1* Renderer() const { return renderer_; }
  int32_t SampleRate() const { return rate_; }
  int32_t Channels() const { return channels_; }
  int32_t SubFrames() const { return subFrames_; }
  // Two sub-blocks of mono samples.
  int32_t* MonoScratch() const { return mono_.get(); }
  // While a queued event is dispatched: the frames into the sub-block at
  // which it falls, which a note it starts sounds late by; else 0.
  int32_t StartDelay() const { return startDelay_; }
  int32_t* StereoScratch() const { return stereo_.get(); }
  QelMomRSoftDls1Mixer* ReverbBus() const { return reverbOn_ ? reverb_.get() : nullptr; }
  QelMomRSoftDls1Mixer* ChorusBus() const { return chorusOn_ ? chorus_.get() : nullptr; }
  int32_t OptionWord() const { return optionWord_; }
  int32_t SelectionOption() const { return selectionOption_; }
  int32_t Transposition() const { return transposition_; }
  int32_t ReducedBank() const { return reducedBank_; }
  bool ArticulationFilter() const { return articulationFilter_ != 0; }
  bool ControllerFilter() const { return controllerFilter_ != 0; }
  uintptr_t Context() const { return context_; }

  // For tests and the renderer's queries.
  int32_t InstrumentCount() const { return static_cast<int32_t>(instruments_.size()); }
  KSynthInstrument* InstrumentAt(int32_t i) const {
    return i >= 0 && i < InstrumentCount() ? instruments_[size_t(i)].get() : nullptr;
  }
  int32_t Polyphony() const { return polyphony_; }
  int32_t MasterGain() const { return masterGain_; }
  int32_t CarriedFrames() const { return carried_; }
  bool ReverbOn() const { return reverbOn_ != 0; }
  bool ChorusOn() const { return chorusOn_ != 0; }
  bool SmoothingOn() const { return smoothing_ != 0; }
  int32_t ChorusToReverb() const { return chorusToReverb_; }
  QelFxP* MasterPost() const { return masterPost_.get(); }
  QelFxP* LineGraph(int32_t line) const;
  QelFxP* LinePost(int32_t line) const;
  QelFxP* LineSet(int32_t line) const;

 private:
  struct Prepared;
  struct Line {
    ZvRef<QelFxP> graph, post, set;
  };

  ZvResult BuildInstruments(int32_t count, std::vector<std::unique_ptr<KSynthInstrument>>* out);
  void InstallLineUnits();
  KSynthInstrument* ChannelFor(uint32_t word) const;
  void Dispatch(QelMomREvent* chain, int32_t until, bool stopLate, QelMomREvent** rest);
  // The queue's events of the sub-block that starts at frame `start` (time t
  // ms) of the renderer's clock; dispatched with each note starting at its
  // own frame in it. Audio thread.
  QelMomREvent* PopSubBlockEvents(int32_t t, int64_t start);
  void DispatchAtFrames(QelMomREvent* chain, int64_t start);
  static bool IsNoteOn(const QelMomREvent& e);
  void RenderSubBlock(int32_t* out, int32_t n);
  void Smooth(int32_t* samples, int32_t frames, KSynthSmoothState* states);
  void HandleMarker(const char* text, int32_t length);
  void HandleMip(const uint8_t* data, uint32_t length);
  void ApplyPolyphony();
  void ApplyEffectsPlan(KSynthEffectsPlan* plan, std::vector<ZvRef<QelFxP>>* displaced,
                        bool mayAllocate);
  void ApplySetPlan(KSynthSetPlan* plan);
  void ApplyLineParam(const KSynthLineParamMessage& msg);
  bool TakePrepared(const char* text, int32_t length, Prepared** out);
  void Retire(Prepared* p);
  KSynthLineFormats Formats() const;
  void TakeCarry(int32_t* buffer, int32_t frames, bool add);

  QelMomConfig config_{};
  const int32_t* volumeTable_ = nullptr;
  int32_t smoothing_ = 1;
  int32_t articulationFilter_ = 0;
  int32_t controllerFilter_ = 0;
  int32_t chorusOn_ = 0;
  int32_t reverbOn_ = 0;
  int32_t chorusToReverb_ = 0;
  KSynthSmoothState outSmooth_[2], reverbSmooth_[2], chorusSmooth_[2];

  std::unique_ptr<int32_t[]> carry_;
  int32_t carried_ = 0;
  int32_t rate_ = 0;
  int32_t channels_ = 2;
  int32_t subFrames_ = 0;
  int32_t blockFrames_ = 0;

  int32_t voices_ = 0;
  int32_t polyphony_ = 0;
  int32_t spMidi_ = 0;
  int32_t masterGain_ = ZV_FIXED_ONE;
  int32_t reducedBank_ = 0;
  QelMomRSoftDls1* renderer_ = nullptr;
  const QelMomDls* dls_ = nullptr;

  std::vector<std::unique_ptr<KSynthInstrument>> instruments_;
  std::unique_ptr<KSynthDlsNotePool> pool_;
  std::unique_ptr<int32_t[]> mono_, stereo_;
  int32_t startDelay_ = 0;
  ZvRef<QelMomRSoftDls1Mixer> reverb_, chorus_;

  std::vector<Line> lines_;
  ZvRef<QelFxP> masterPost_;
  int32_t optionWord_ = 0;
  ZvMutex lock_;
  ZvRef<QelFxP> observer_;

  KSynthPreDispatchFn preDispatch_ = nullptr;
  intptr_t preDispatchUser_ = 0;
  KSynthEventFn eventCallback_ = nullptr;
  intptr_t eventUser_ = 0;
  int32_t selectionOption_ = 0;
  int32_t transposition_ = 0;
  uintptr_t context_ = 0;

  // Marker preparations and what the audio thread gave back.
  ZvMutex prepLock_;
  Prepared* prepared_ = nullptr;  // oldest first
  int32_t preparedCount_ = 0;
  Prepared* retired_ = nullptr;
};
