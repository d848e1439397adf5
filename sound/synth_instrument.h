#pragma once
// KSynthInstrument: one MIDI channel of the soft synthesiser. It keeps the
// channel's program and bank, controllers, pitch bend, sustain, two
// low-frequency oscillators, the optional channel filter, pan and volume and
// its voices, and renders them into the output and the send buses once per
// sub-block. The engine owns one per channel and routes every short message
// to it.
//
// Everything here runs on the audio thread under the engine lock, except
// construction and Init (the engine's caller thread): no allocation after
// Init.

#include <cstdint>
#include <memory>

#include "foundation/zv_base.h"
#include "fx/qel_fx.h"
#include "fx/tone_generator.h"
#include "sound/voice_pool.h"

class KSynthEngine;
class QelMomDls;
class DlsInstrument;
class DlsRegion;
struct DlsVoiceShape;
struct DlsVoiceWave;
struct QelMomDlsArticulation;

// Where a sub-block goes: the first frames to the output, the rest of the
// sub-block to the carry buffer (both interleaved with the engine's channel
// count).
struct KSynthRenderTarget {
  int32_t* output = nullptr;
  int32_t* carry = nullptr;
  int32_t frames = 0;
};

// The gains a channel's mono signal is mixed out with: 8.24 gains >> 17
// applied to the sample >> 7, or the sample itself at unity.
struct KSynthPanGains {
  int32_t left = 0;
  int32_t right = 0;
  bool unity = false;
  int32_t channels = 2;
};

// Adds frames of the mono signal into dst (interleaved with the gains'
// channel count), panned. Audio thread.
void KSynth_AddPanned(int32_t* dst, const int32_t* mono, int32_t frames,
                      const KSynthPanGains& gains);

class KSynthInstrument : public KSynthVoiceOwner {
 public:
  KSynthInstrument(KSynthEngine* engine, int32_t channel);
  // Leaves the pool alone: the engine silences a channel (AllSoundOff) under
  // its lock before it lets the channel go.
  ~KSynthInstrument() override;
  KSynthInstrument(const KSynthInstrument&) = delete;
  KSynthInstrument& operator=(const KSynthInstrument&) = delete;

  // Allocates the voice list (room for every record of the pool) and makes
  // the channel filter when the engine may use one; channel 9 starts as a
  // drum channel. Then selects program 0. 0, or -998.
  ZvResult Init();

  // 1 when the message was handled, 0 when ignored.
  int HandleShortMessage(uint8_t status, uint8_t data1, uint8_t data2);
  void NoteOn(int32_t note, int32_t velocity);
  void NoteOff(int32_t note);
  void AllNotesOff();
  void AllSoundOff();
  void ResetControllers();
  // 1 when an instrument was found.
  int SelectProgram();
  // Renders one sub-block into the target and the buses; returns the chorus
  // send level (non-zero asks the engine to run the chorus bus).
  int32_t Render(const KSynthRenderTarget& target, bool reverbOn, bool chorusOn);

  // KSynthVoiceOwner
  int32_t OwnedVoiceCount() const override { return voiceCount_; }
  int32_t ReservedVoices() const override { return reserved_; }
  int32_t PriorityNumber() const override { return priority_; }

  // Engine-side state.
  int32_t Channel() const { return channel_; }
  bool HadNote() const { return hadNote_ != 0; }
  bool IsDrum() const { return drum_ != 0; }
  // Drum-line assignment: resets program and bank, sets the kind and selects
  // the program again.
  void AssignLine(bool drum);
  void SetPriority(int32_t priority, int32_t reserved, int32_t cumulative) {
    priority_ = priority;
    reserved_ = reserved;
    cumulativeMip_ = cumulative;
  }
  void ClearPriority() { SetPriority(kNoPriority, 0, 0); }
  bool HasPriority() const { return priority_ != kNoPriority; }
  int32_t CumulativeMip() const { return cumulativeMip_; }
  void SetSpMuted(bool muted) { spMuted_ = muted ? 1 : 0; }
  bool SpMuted() const { return spMuted_ != 0; }
  void SetMuted(bool muted) { muted_ = muted ? 1 : 0; }
  void SetPanEnabled(bool on) { panEnabled_ = on ? 1 : 0; }
  void SetSendsAllowed(bool on) { reverbAllowed_ = chorusAllowed_ = on ? 1 : 0; }
  // The line's units, owned by the engine and already given their format.
  void SetLineUnits(QelFxP* graph, QelFxP* post, QelFxP* set);
  // Drops the instrument when it came from this set (the set is going away).
  bool ForgetSet(const QelMomDls* set);
  const DlsInstrument* Instrument() const { return instrument_; }

  // For tests.
  int32_t BendRange() const { return bendRange_; }
  int32_t BendOffset() const;
  int32_t Sustain() const { return sustain_; }
  bool Enabled() const { return enabled_ != 0; }
  uint8_t KeyProgram() const { return keyProgram_; }
  uint8_t KeyBankMsb() const { return keyMsb_; }
  uint8_t KeyBankLsb() const { return keyLsb_; }

  static constexpr int32_t kNoPriority = INT32_MAX;
  // The most layers (overlapping regions) one note starts.
  static constexpr int32_t kMaxLayers = 8;

 private:
  void RefreshVoices();
  void ReleaseVoicesOf(int32_t note);
  void ReleaseHeldNotes();
  void ControlChange(uint8_t controller, uint8_t value);
  void ApplyRpn();
  void ChannelFilterControl(uint8_t controller, uint8_t value);
  int32_t LookupNote(int32_t note) const;
  // Ends the channel's voices of an exclusive group (0: none) at once.
  void CutKeyGroup(int32_t group);
  // The channel's LFOs and filter from a note's articulation words.
  void SetChannelArticulation(const int32_t* words);
  // Starts one layer of a note on a voice of the pool (or the channel's
  // effect set); false when no voice is free.
  bool StartVoice(int32_t note, int32_t lookup, int32_t velocity, const DlsVoiceWave& wave,
                  const DlsRegion* region, const QelMomDlsArticulation& art,
                  const DlsVoiceShape& shape, const QelMomDls* set);
  void AdvanceLfos(int32_t* lfoA, int32_t* lfoB);
  void MixOut(const KSynthRenderTarget& target, bool reverbOn, bool chorusOn);
  // The voices' sum for this sub-block into mono (two sub-blocks long).
  void RenderVoices(int32_t* mono, QelFxTgModRecord* mod);

  KSynthEngine* engine_;
  const int32_t* volumeTable_;
  KSynthDlsNotePool* pool_;

  const DlsInstrument* instrument_ = nullptr;
  const QelMomDls* instrumentSet_ = nullptr;

  std::unique_ptr<QelFxP*[]> voices_;
  std::unique_ptr<int32_t[]> voiceDelays_;  // each voice's start delay in frames
  // What the late voices rendered past the last sub-block's end: the head
  // of the next one (overhangFrames_ frames).
  std::unique_ptr<int32_t[]> overhang_;
  int32_t overhangFrames_ = 0;
  int32_t voiceCapacity_ = 0;
  int32_t voiceCount_ = 0;

  int32_t channel_;
  uint8_t keyProgram_ = 0, keyMsb_ = 0, keyLsb_ = 0, keyDrum_ = 0;
  uint8_t bankMsb_ = 0;     // as last received
  int32_t bankLsb_ = -1;    // -1: none received
  int32_t drum_ = 0;
  int32_t enabled_ = 1;

  int32_t volume_;          // 8.24
  int32_t sustain_ = 0;
  int32_t lastNote_ = -1;
  uint8_t heldNotes_[128] = {};
  int32_t panLeft_ = ZV_FIXED_ONE, panRight_ = ZV_FIXED_ONE;
  int32_t pan_ = 64, panOffset_ = 0;
  int32_t modulation_ = 0;
  uint8_t dataMsb_ = 0, dataLsb_ = 0, paramLsb_ = 127, paramMsb_ = 127;
  uint8_t nrpnSelected_ = 0, rpnSelected_ = 0;
  int32_t reverbSend_ = 40, chorusSend_ = 0;

  int32_t spMuted_ = 0;
  int32_t priority_;
  int32_t reserved_ = 0;
  int32_t cumulativeMip_ = 0;

  int32_t programOption_ = 0;  // 1 when the last program change's third byte was 1
  int32_t custom_ = 0;

  int32_t expression_ = ZV_FIXED_ONE;
  int32_t bendRange_ = 200;  // cents
  int32_t bendOn_ = 0;
  int32_t bend_ = 0;

  struct Lfo {
    int32_t depth = 0;       // 2^20 per semitone
    int32_t wheelDepth = 0;
    uint32_t phase = 0;      // 20 bits
    uint32_t increment = 0;  // per sub-block
  };
  Lfo lfoA_, lfoB_;

  QelFxP* filter_ = nullptr;  // owned, made at Init when the engine allows one
  int32_t filterInUse_ = 0;
  int32_t filterByController_ = 0;
  int32_t cutoffBase_ = QEL_FX_TG_ABSENT;
  int32_t cc74Factor_ = ZV_FIXED_ONE;

  int32_t panEnabled_ = 1, chorusAllowed_ = 1, reverbAllowed_ = 1;
  int32_t lastStarted_ = -1;
  int32_t hadNote_ = 0;

  QelFxP* lineGraph_ = nullptr;
  QelFxP* linePost_ = nullptr;
  QelFxP* lineSet_ = nullptr;
  int32_t muted_ = 0;
};
