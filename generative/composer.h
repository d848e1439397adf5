#pragma once
// The Composer composes one run of a generative document: it owns the
// runtime objects of every object instance (the piece, the voices and the
// four kinds of rules), the MIDI channel pool, the random word, the run's
// time frame and the composer lock. ComposeUntil runs the compose ticks,
// fires bar triggers and has the voices compose their notes.
//
// The composer's events go to its owner (ComposerOwner): the playing file,
// or a test's recorder. Messages that handlers send at once go to tick 0, so
// that they leave with the next block.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_list.h"
#include "foundation/zv_midi_event_list.h"
#include "foundation/zv_mutex.h"
#include "generative/genwold_file.h"
#include "generative/kq_runtime_class.h"
#include "generative/voice.h"
#include "generative/zv_random.h"

// Where a composer's events go. Called under the composer lock.
class ComposerOwner {
 public:
  virtual ~ComposerOwner() = default;
  // Stores a message of length bytes (status in the low byte, then data 1
  // and data 2) at a tick. voice is the identity of the voice whose note-on
  // it is (0 for every other event), so that muting can cancel it. feedback
  // (may be null) is the owner's from now on. False when the event could
  // not be stored and is lost.
  virtual bool QueueComposedEvent(int64_t tick, uint32_t message, int32_t length, int32_t voice,
                                  NoteEventFeedback* feedback) = 0;
  // Marks every stored note-on (velocity above 0) of that voice identity as
  // cancelled.
  virtual void CancelNoteOns(int32_t voice) = 0;
  // Told of every note or rest a voice composed, with the voice's compose
  // state; nothing by default.
  virtual void NoteComposed(const Voice* /*voice*/, const VoiceComposedNote& /*note*/,
                            const VoiceComposeState& /*state*/) {}
};

// An owner that keeps every event in memory, in tick order, for tools and
// tests. Not for the render thread: it grows as it goes.
class ComposerEventLog : public ComposerOwner {
 public:
  struct Event {
    int64_t tick = 0;
    uint32_t message = 0;
    int32_t length = 0;
    int32_t voice = 0;
    bool cancelled = false;
    uint8_t Byte(int32_t i) const { return static_cast<uint8_t>(message >> (8 * i)); }
  };

  bool QueueComposedEvent(int64_t tick, uint32_t message, int32_t length, int32_t voice,
                          NoteEventFeedback* feedback) override;
  void CancelNoteOns(int32_t voice) override;

  // The events in tick order (events of one tick in the order they came),
  // without the cancelled ones.
  std::vector<Event> Events() const;
  void Clear() { events_.clear(); }
  // The feedback records, in the order they came.
  std::vector<ZvRef<NoteEventFeedback>> feedback;

 private:
  std::vector<Event> events_;
};

// For each of the 16 channels a use count and an owning voice.
class MidiChannelPool {
 public:
  // channel 0..15 is taken as given; anything else asks for a free channel
  // other than index 9, or one whose owner shares with this voice and plays
  // the same patch; when none is left, channel 0. Returns the channel.
  int32_t Allocate(Voice* voice, int32_t channel, int32_t patch);
  // One user fewer; the owner passes to another voice on the channel.
  void Release(Composer* composer, Voice* voice, int32_t channel);

  int32_t count[16] = {};
  Voice* owner[16] = {};
};

// Composed notes are taken from and given back to a pool that grows in
// blocks, so steady composing does not allocate.
class VoiceNotePool {
 public:
  VoiceNotePool() = default;
  VoiceNotePool(const VoiceNotePool&) = delete;
  VoiceNotePool& operator=(const VoiceNotePool&) = delete;
  // A cleared note, or null when memory ran out.
  VoiceComposedNote* Take();
  void Give(VoiceComposedNote* note);

 private:
  std::vector<std::unique_ptr<VoiceComposedNote[]>> blocks_;
  VoiceComposedNote* free_ = nullptr;
};

// The notes sounding on the output, counted per key and channel as the
// composer queues them: a key struck twice needs two note-offs.
struct ComposerSoundingNotes {
  uint16_t count[16][128] = {};
  // Follows a note-on (velocity above 0) or a note-off; other messages are
  // ignored.
  void Track(uint8_t status, uint8_t key, uint8_t velocity);
  void Clear();
};

class Composer : public ZvBase {
 public:
  // Builds the runtime objects of every instance of file, applies their
  // parameters, draws the run's length and gap, links voices by name and
  // computes the time frame of a run starting at startTicks. The owner
  // receives every event and must outlive the composer.
  static ZvPtrResult<Composer> Create(genwold_File* file, ComposerOwner* owner, int64_t startTicks);
  ~Composer() override;
  const char* GetClassName() const override { return "Composer"; }

  // Composes every event due up to until (ticks): cancellations, the compose
  // ticks (bar triggers, each voice's per-tick controllers), the voices'
  // notes by type, and the clean-up of old notes. from is the start of the
  // stretch (MIDI-in notes that pass through go there).
  void ComposeUntil(int64_t from, int64_t until);
  // Queues a message of up to 3 bytes at a tick through the owner. voice
  // (may be null) is the voice it belongs to: its latest tick moves, and a
  // note-on carries its identity. False when the owner lost it.
  bool QueueEvent(int64_t tick, uint8_t status, uint8_t data1, uint8_t data2, int32_t length,
                  Voice* voice = nullptr, NoteEventFeedback* feedback = nullptr);
  // The rule of a type (2 to 5) named name, ignoring case; when none is,
  // a random one of that type; null when the type has none.
  BaseRule* FindRule(const char* name, int32_t type);
  // Adds the runtime object of an instance added while playing and applies
  // its parameters. ZV_OK, ZV_ERR_NOMEM, or ZV_ERR_ARG when it has one.
  ZvResult CreateRuntimeObject(genwold_File_ObjectInstance* instance);
  // Removes the runtime object of an instance (its stop trigger runs);
  // selections and links that named it are applied again. With destroy the
  // object is destroyed.
  void RemoveRuntimeObject(genwold_File_ObjectInstance* instance, bool destroy);
  // An instance's name changed: the piece and voices that selected that
  // rule, or follow or repeat that voice, apply their selection again.
  void InstanceRenamed(genwold_File_ObjectInstance* instance);
  // Ends every sounding note at the latest tick of all voices + 1, and not
  // before earliest; with resetControllers each voice's channel also gets
  // controller 121 after its latest tick.
  void StopAll(bool resetControllers, int64_t earliest);
  // Drops composed notes that no voice can still look back to.
  void RemoveFinishedNotes();
  // One user fewer on a voice's channel; when none is left, controllers 123
  // (all notes off) and 121 (reset) go out after the voice's latest tick.
  void ReleaseChannel(Voice* voice, int32_t channel);
  // A note from the MIDI-in entry: held notes are harmonized against, and
  // every Listening voice on that channel answers it.
  void OnMidiInNote(bool on, int32_t channel, int32_t note, int32_t velocity);
  // Queues a MIDI-in note for one voice (scripts emit listening notes so).
  bool QueueListeningNote(Voice* voice, bool on, int32_t note, int32_t velocity);
  // Queues a voice whose waiting note-ons are to be cancelled.
  void CancelVoice(Voice* voice);

  // The time frame of the run.
  int64_t GetStartTicks() const { return startTicks_; }
  int64_t GetStart60() const { return start60_; }
  int64_t GetEnd60() const { return end60_; }          // length in 60ths
  int64_t GetRestart60() const { return restart60_; }  // length + gap in 60ths
  int64_t GetEndTicks() const { return endTicks_; }
  int64_t GetRestartTicks() const { return restartTicks_; }
  int64_t GetComposeTime() const { return composeTime_; }
  int64_t GetBar() const { return bar_; }
  int32_t GetPiecePercent() const { return piecePercent_; }
  // Milliseconds composed of the run.
  int64_t GetElapsedMs() const;
  int64_t TimeBase() const { return timeBase_; }
  int64_t TicksPerMinute() const;
  bool IsReady() const { return ready_; }

  genwold_File* GetFile() const { return file_; }
  ComposerOwner* GetOwner() const { return owner_; }
  Piece* GetPiece() const { return piece_; }
  ZvMutex& Lock() { return lock_; }
  // The voice of an instance name, or null.
  Voice* FindVoice(const char* name);
  // Voices in instance order.
  TZvElementList<Voice>& Voices() { return voices_; }
  TZvElementList<BaseRule>& Rules(int32_t type);

  ZvRandom random;
  MidiChannelPool channels;
  VoiceNotePool notePool;
  // Notes held on MIDI input, and notes sounding on the output (followed as
  // they are queued, so the owner need not follow them).
  ZvMidiNoteState heldInput;
  ComposerSoundingNotes sounding;
  // Harmony looks at every composed note instead of stopping early (tests
  // compare the two).
  bool fullHarmonyScan = false;

 private:
  Composer(genwold_File* file, ComposerOwner* owner, int64_t startTicks);
  ZvResult Build();
  // Makes, lists and applies the runtime object of an instance.
  ZvResult MakeRuntimeObject(genwold_File_ObjectInstance* instance);
  void ApplyParameters(KqRuntimeClass* object);
  void ComputeTimeFrame();
  void ComposeTicks(int64_t until);
  void ComposeVoices(int64_t from, int64_t until);
  void ReapplySelections(KqRuntimeClass* changed);
  void Reapply(KqRuntimeClass* object, int32_t paramId);
  int64_t SecondsTo60ths(int64_t seconds) const;
  int64_t RoundUpToBars(int64_t length60) const;

  genwold_File* file_;
  ComposerOwner* owner_;
  ZvMutex lock_;
  TZvElementList<BaseRule> rules_[4];  // types 2 to 5
  TZvElementList<Voice> voices_;
  Piece* piece_ = nullptr;
  // Draws which of a parameter's alternative values a run applies.
  ZvRandom chooser_;
  int32_t cancel_[VOICE_MIDI_IN_QUEUE] = {};
  int32_t cancelCount_ = 0;
  int32_t nextIdentity_ = 1;
  int64_t timeBase_ = 960;
  int64_t startTicks_ = 0;
  int64_t start60_ = 0;
  int64_t end60_ = 240;
  int64_t restart60_ = 240;
  int64_t endTicks_ = 0;
  int64_t restartTicks_ = 0;
  int64_t composeTime_ = 0;
  int64_t bar_ = 0;
  int32_t piecePercent_ = 0;
  bool ready_ = false;
};
