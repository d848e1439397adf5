#pragma once
// KSynthDlsNotePool: the voices of the soft synthesiser. Every voice is a
// tone-generator unit made once by the unit factory; the pool hands a free
// one to a channel for each note and steals one when the polyphony is used
// up, honouring scalable-polyphony channel priorities.

#include <cstdint>
#include <memory>

#include "foundation/zv_base.h"
#include "fx/qel_fx.h"

// What the pool asks of a voice's owner (a channel instrument).
class KSynthVoiceOwner {
 public:
  virtual ~KSynthVoiceOwner() = default;
  // Voices in the owner's list.
  virtual int32_t OwnedVoiceCount() const = 0;
  // Voices the owner keeps in priority mode.
  virtual int32_t ReservedVoices() const = 0;
  // Its priority: a higher number loses voices first.
  virtual int32_t PriorityNumber() const = 0;
};

// The voice type every pool voice is made of.
constexpr const char* KSYNTH_VOICE_TYPE = "corvastrelle/synvale/p/tg/class";

class KSynthDlsNotePool {
 public:
  static constexpr uint64_t kNotReleased = ~uint64_t{0};
  // Records beyond the voice count, so that stolen voices can finish while
  // the sounding limit holds.
  static constexpr int32_t kSpareRecords = 4;

  // Makes voices + 4 tone generators with the mono sub-block format
  // {rate, 1, frames}; the context is the creation value of every voice.
  // A record whose voice could not be made stays empty (IsValid() tells
  // whether any voice exists at all).
  KSynthDlsNotePool(int32_t voices, int32_t rate, int32_t frames, uintptr_t context);
  virtual ~KSynthDlsNotePool();
  KSynthDlsNotePool(const KSynthDlsNotePool&) = delete;
  KSynthDlsNotePool& operator=(const KSynthDlsNotePool&) = delete;

  bool IsValid() const { return records_ != nullptr && madeVoices_ > 0; }
  int32_t RecordCount() const { return recordCount_; }
  int32_t ConfiguredVoices() const { return configured_; }
  uint32_t SoundingLimit() const { return limit_; }
  // The limit on sounding voices (at most the configured count).
  void SetSoundingLimit(uint32_t limit);
  // On: only released voices of channels above their reservation are stolen.
  void SetPriorityMode(bool on) { priorityMode_ = on ? 1 : 0; }
  bool PriorityMode() const { return priorityMode_ != 0; }

  // A voice for a new note, stealing when the sounding limit is reached;
  // null when none can be had. The audio thread calls it: no allocation.
  QelFxP* Allocate(KSynthVoiceOwner* owner, int32_t channel, int32_t priority);
  // Marks the voice's record free.
  void Free(QelFxP* voice);
  // The owner's voices in record order, and their start delays when delays
  // is given; at most capacity (RecordCount() always suffices). Returns the
  // count.
  int32_t CollectVoices(const KSynthVoiceOwner* owner, QelFxP** out, int32_t capacity,
                        int32_t* delays = nullptr) const;
  // A note that falls `frames` into a sub-block: its voice sounds that many
  // frames late for its whole life (below the sub-block's length; a voice
  // starts with none).
  void SetStartDelay(QelFxP* voice, int32_t frames);
  // Stamps a note-off: the record's release serial is the counter's value.
  void StampRelease(QelFxP* voice);
  // Owned records whose voice does not report finished.
  int32_t CountSounding() const;
  // Owned records whose voice answers the query non-zero.
  int32_t CountAnswering(int32_t query) const;
  // Sends (id, value) to every voice, owned or not.
  void SendToAll(int32_t id, intptr_t value);

  int32_t HandedOut() const { return handedOut_; }
  // A record's voice and whether a channel owns it (for queries and tests).
  QelFxP* VoiceAt(int32_t i) const {
    return i >= 0 && i < recordCount_ ? records_[size_t(i)].voice : nullptr;
  }
  bool IsOwned(int32_t i) const {
    return i >= 0 && i < recordCount_ && records_[size_t(i)].owner != nullptr;
  }

 private:
  struct Record {
    QelFxP* voice = nullptr;  // one reference, or null
    KSynthVoiceOwner* owner = nullptr;
    int32_t channel = 0;
    int32_t priority = 0;
    uint64_t allocationSerial = kNotReleased;
    uint64_t releaseSerial = kNotReleased;
    int32_t delay = 0;  // frames
  };

  Record* FindRecord(const QelFxP* voice) const;
  Record* ChooseVictim(bool any) const;
  bool Better(const Record& candidate, const Record& best, bool any) const;

  int32_t configured_ = 0;
  int32_t recordCount_ = 0;
  int32_t madeVoices_ = 0;
  int32_t allocationCount_ = 0;
  uint32_t limit_ = 0;
  int32_t handedOut_ = 0;
  uint64_t releaseCounter_ = 0;  // 64 bits: it never reaches the "not released" mark
  uint64_t allocationCounter_ = 0;
  int32_t priorityMode_ = 0;
  int32_t frames_ = 0;
  std::unique_ptr<Record[]> records_;
};
