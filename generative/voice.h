#pragma once
// Voices: the runtime object of a Voice instance. Once per compose tick a
// voice sends its envelope, damper, user-controller and micro controllers
// (Compose); note composition (ComposeNotes) decides note after note, on up
// to 64 layers (layer 0 the voice's own line, the others chord notes above
// it), whether the next event is a note or a rest, how long it lasts, its
// pitch and velocity, queues the note-off of the layer's previous note and
// the note-on of the new one, and remembers the note for harmony, repeated
// bars and followers.
//
// Musical time is in 60ths of a beat; event times are ticks of the
// document's time base. All of it runs under the composer lock.

#include <cstdint>
#include <string>
#include <vector>

#include "generative/kq_runtime_class.h"
#include "generative/npattern.h"
#include "generative/zv_random.h"

class Composer;
class Voice;

// Voice types.
constexpr int32_t VOICE_RHYTHMIC = GENWOLD_VOICE_RHYTHMIC;
constexpr int32_t VOICE_FIXED_PATTERN = GENWOLD_VOICE_FIXED_PATTERN;
constexpr int32_t VOICE_AMBIENT = GENWOLD_VOICE_AMBIENT;
constexpr int32_t VOICE_FOLLOWS = GENWOLD_VOICE_FOLLOWS;
constexpr int32_t VOICE_REPEAT_BAR = GENWOLD_VOICE_REPEAT_BAR;
constexpr int32_t VOICE_LISTENING = GENWOLD_VOICE_LISTENING;

// Layers: 0 is the voice's own line, 1..63 chord notes.
constexpr int32_t VOICE_LAYERS = 64;
// A voice's composed-note list keeps at most this many notes; the oldest go
// first (a document of very short notes with a long history would otherwise
// grow without bound).
constexpr int32_t VOICE_MAX_NOTES = 1 << 16;
// Composed notes a harmony choice looks at, over all voices, at most.
constexpr int32_t VOICE_HARMONY_SCAN_NOTES = 1 << 14;
// MIDI-in notes waiting for a Listening voice; further ones are dropped.
constexpr int32_t VOICE_MIDI_IN_QUEUE = 64;

// The rhythm table: the durations, in 60ths, of a rhythm rule's nine weights.
extern const int32_t VoiceRhythmDurations[GENWOLD_RHYTHM_WEIGHTS];

// Where a note's pitch came from.
enum VoicePitchSource : int32_t {
  VOICE_PITCH_NONE = 0,  // a rest
  VOICE_PITCH_RULES,     // the general choice over scale, next-note and harmony rules
  VOICE_PITCH_FOLLOW,    // a follow strategy: interval in the scale or semitone shift
  VOICE_PITCH_PATTERN,   // a pattern's scale degree or fixed pitch
  VOICE_PITCH_REPEAT,    // copied from an earlier bar
  VOICE_PITCH_DRUM,      // the drum key of the patch
};

// One composed note or rest.
struct VoiceComposedNote {
  int64_t start = 0;     // 60ths
  int64_t bar = 0;       // start div the bar length
  int64_t position = 0;  // 60ths elapsed in the bar when it started
  int64_t duration = 1;  // 60ths, at least 1
  int32_t pitch = 0;     // 0..127
  int32_t velocity = 0;
  int32_t layer = 0;
  uint8_t harmony = 0;  // counts when voices harmonize
  uint8_t isNote = 0;   // 0 for a rest
  // List links, and the latest start of this note and every older one in
  // the list: a backward scan may stop once that start plus the list's
  // longest duration lies at or before the time it looks at.
  int64_t startBound = 0;
  VoiceComposedNote* older = nullptr;
  VoiceComposedNote* newer = nullptr;
};

// What a voice decided for its latest note, as a note feedback reports it.
struct VoiceComposeState {
  const FJRule* nextNoteRule = nullptr;
  const HRule* harmonyRule = nullptr;
  const RRule* rhythmRule = nullptr;
  const SRule* scaleRule = nullptr;
  int32_t pitchClass = -1;     // (pitch - root) mod 12 of a note
  int32_t intervalClass = -1;  // |step| mod 12 of a rule-chosen pitch
  uint8_t sounding[12] = {};   // pitch classes heard when harmonizing
  int32_t rhythmIndex = -1;    // the rhythm weight chosen, -1 for the bar's rest
  int32_t pitchSource = VOICE_PITCH_NONE;
};

// A voice's composed notes, oldest to newest, in nodes of the composer's
// note pool.
struct VoiceNoteList {
  VoiceComposedNote* oldest = nullptr;
  VoiceComposedNote* newest = nullptr;
  int32_t count = 0;
  // An upper bound of the durations in the list (a Listening voice may
  // shorten notes), and how many notes had it when they were added.
  int64_t longest = 0;
  int32_t longestCount = 0;
};

// The state of one layer.
struct VoiceLayer {
  int32_t phraseState = -1;  // -1 not started, 0 in a phrase, 1 in a gap
  int64_t phraseLength = 0;
  int64_t notesPlayed = 0;
  int64_t gapLength = 0;
  int64_t gapsPlayed = 0;
  int32_t lastPitch = -256;  // negative: the last event was a rest there; -256 none yet
  int64_t lastEventTick = 0;
  int64_t lastNoteTick = 0;
  int64_t nextStart = 0;  // 60ths
  int64_t position = 0;   // 60ths into the bar, 0..bar length - 1
  int64_t elapsed = 0;    // 60ths composed in the current bar
  int64_t lastBar = INT64_MIN;
  int32_t lastVelocity = 64;
};

// A note from MIDI input or a script, waiting for a Listening voice.
struct VoiceMidiInNote {
  int32_t note = 0;
  int32_t velocity = 0;
  uint8_t on = 0;
};

// A user controller: a controller that drifts at random or follows an LFO
// or sawtooth between a minimum and minimum + range.
class MicroController {
 public:
  // Controller index 0 or 1 of a voice.
  void Setup(Voice* voice, int32_t index);
  // Moves the value at t (60ths) and queues the controller at tick when the
  // value changed.
  void Update(int64_t tick, int64_t t60);

 private:
  int32_t Step(int32_t mode, int32_t value, int32_t minimum, int32_t maximum);

  Voice* voice_ = nullptr;
  int32_t index_ = 0;
  int32_t value_ = 0;
  int32_t sent_ = -1;
  int64_t lastUpdate_ = 0;
  int64_t nextUpdate_ = 0;
  int32_t direction_ = 1;
  int64_t position_ = 0;
  bool initialised_ = false;
};

// The note-feedback record of one queued note event: which voice, which
// note, on or off, the voice's compose state and its type.
class NoteEventFeedback : public ZvBase {
 public:
  const char* GetClassName() const override { return "NoteEventFeedback"; }

  genwold_File_ObjectInstance* instance = nullptr;
  int32_t note = 0;
  uint8_t on = 0;
  VoiceComposeState state;
  int32_t voiceType = 0;
};

class Voice : public KqRuntimeClass {
 public:
  Voice(genwold_File_ObjectInstance* instance, Composer* composer, int32_t identity);
  ~Voice() override;
  const char* GetClassName() const override { return "Voice"; }

  // Per tick: envelope controllers, damper release, user controllers, micro
  // pitch and micro volume. tick and t60 are the tick's time, percent824 the
  // piece's elapsed percent in 8.24.
  void Compose(int64_t tick, int64_t t60, int32_t percent824);
  // Composes the notes of a layer that start up to until (ticks). With a
  // leader (followers, Listening voices, chord layers) exactly one note, the
  // answer to the leader's. Returns whether a note or rest was made, and
  // copies the last one made to made when given.
  bool ComposeNotes(int64_t from, int64_t until, int32_t layer, const VoiceComposedNote* leader,
                    VoiceComposedNote* made);
  // Multiplies twelve pitch-class weights (indexed from the root) by the
  // harmony rule for a pitch that sounds, and marks its class.
  void ApplyHarmony(int32_t soundingPitch, int32_t root, uint8_t* marks, int64_t* weights) const;
  // Ends the note of every sounding layer after the voice's latest tick (and
  // not before earliest) when asked, keeps each layer's melody position as a
  // rest, and stops repeating.
  void ResetComposeState(bool queueNoteOffs, int64_t earliest);
  // Works through the waiting MIDI-in notes of a Listening voice.
  void ComposeListening(int64_t from, int64_t until);
  // Queues a MIDI-in note; false when the queue is full.
  bool QueueMidiIn(bool on, int32_t note, int32_t velocity);
  // Drops composed notes of bars before the voice's last bar - keepBars.
  void RemoveNotesBefore(int64_t keepBars);
  // Gives every composed note back to the composer's pool.
  void ClearNotes();

  // Links "Follow Named Voice" and "Repeat Specific Voice" by name; a leader
  // whose own chain of leaders comes back to this voice is refused.
  void LinkFollow();
  void LinkRepeat();
  // Forgets links to and from other voices (the voice goes away).
  void Unlink();
  // Forgets links to a voice that goes away.
  void ForgetVoice(Voice* gone);

  // What the apply handlers do. A channel is taken after the old one is
  // released (1..16 as given, anything else from the pool) and gets the
  // voice's set-up at once: program, portamento, controllers 71, 91, 93 and
  // 64, bend range and bend.
  void ApplyMidiChannel(int32_t value);
  void ApplyPatch(const char* text);
  void ApplyVoiceType(int32_t type);
  void ApplyMute(bool mute);
  void ApplyPatterns(const char* text);
  void ApplyVolumePan(int32_t id, const int32_t* envelope);
  void ApplyEnvelope(int32_t id, const int32_t* envelope);
  // Chorus, reverb or harmonic content, by parameter id.
  void SendController(int32_t id);
  void SendDamper();
  void SendPortamento();
  void SendBendSensitivity();
  void SendBendOffset();

  int32_t GetIdentity() const { return identity_; }
  int32_t GetType() const { return type_; }
  int32_t GetChannel() const { return channel_; }
  bool IsAutoChannel() const { return requestedChannel_ < 0; }
  bool OwnsChannel() const;
  int32_t GetPatch() const { return patch_; }
  bool IsDrum() const { return drum_; }
  bool IsMuted() const;
  int64_t GetLatestTick() const { return latestTick_; }
  void NoteLatestTick(int64_t tick) {
    if (tick > latestTick_) latestTick_ = tick;
  }
  int64_t GetLastBar() const { return layers_[0].lastBar; }
  const VoiceNoteList& Notes() const { return notes_; }
  const VoiceLayer& Layer(int32_t i) const { return layers_[i]; }
  const VoiceComposeState& GetComposeState() const { return state_; }
  Voice* GetLeader() const { return leader_; }
  Voice* GetRepeatSource() const { return repeatSource_; }
  const std::vector<Voice*>& GetFollowers() const { return followers_; }
  NPattern* GetPattern() const { return pattern_; }
  // The bar length in 60ths: the voice's meter, or the piece's.
  int32_t GetBarLength() const;
  // The root's note number: the voice's own, else the piece's.
  int32_t RootNote() const;

  // Working values the handlers set directly.
  BaseRule* nextNoteRule = nullptr;
  BaseRule* harmonyRule = nullptr;
  BaseRule* rhythmRule = nullptr;
  BaseRule* scaleRule = nullptr;
  GenwoldMeter meter;  // all 0: the piece's meter applies
  int32_t root = -1;   // note number, -1 for the piece's root
  std::string followName = "?";
  std::string repeatName = "?";

 private:
  friend class MicroController;
  struct Pick;

  bool ComposeOne(int64_t from, int64_t until, int32_t layerIndex, const VoiceComposedNote* leader,
                  VoiceComposedNote* made);
  int64_t LeaderDelay(int32_t layerIndex);
  int32_t DrawVelocity(int32_t layerIndex, const VoiceComposedNote* leader, int32_t percent824);
  bool PhraseDecision(VoiceLayer& layer);
  void OnNewBar(int64_t bar);
  int64_t DrawDuration(const VoiceLayer& layer, int64_t barLength, int32_t* index);
  bool PlayPattern(VoiceLayer& layer, int64_t barLength, Pick* pick);
  bool FindRepeat(int64_t bar, int64_t elapsed, VoiceComposedNote* out) const;
  void ChoosePitch(int64_t t, int32_t layerIndex, const VoiceComposedNote* leader, int32_t base,
                   int32_t rootNote, Pick* pick);
  int32_t GeneralChoice(int64_t t, int64_t duration, int32_t base, int32_t rootNote);
  int32_t IntervalInScale(int32_t leaderPitch, int64_t steps, int32_t rootNote) const;
  void Harmonize(int64_t t, int64_t duration, int32_t rootNote, int64_t* weights);
  int32_t FoldIntoBand(int64_t pitch) const;
  int64_t MicroNoteDelay();
  void AppendNote(const VoiceComposedNote& note);
  // Gives the oldest composed note back; true when the last note of the
  // longest duration went.
  bool DropOldest();
  void RecountLongest();
  void EndChords(int64_t from);
  void QueueNoteOn(int64_t tick, int32_t pitch, int32_t velocity);
  void QueueNoteOff(int64_t tick, int32_t pitch);
  void QueueController(int64_t tick, int32_t controller, int32_t value);
  void QueueAtOnce(uint8_t status, int32_t data1, int32_t data2, int32_t length);
  void SendPatchMessages();
  void Allocate(int32_t channel);
  NoteEventFeedback* MakeFeedback(int32_t note, bool on) const;
  int64_t MsTo60ths(int64_t ms) const;
  int32_t PercentAt(int64_t t60) const;
  bool PercentYes(int32_t percent);
  void MicroPitch(int64_t tick, int64_t t60);
  void MicroVolume(int64_t t60);
  const int32_t* ScaleWeights() const;

  Composer* composer_;
  int32_t identity_;
  int32_t type_ = VOICE_RHYTHMIC;
  // Channel and patch.
  int32_t channel_ = -1;
  int32_t requestedChannel_ = -1;  // -1 automatic
  int32_t patch_ = -1;             // program or drum key
  bool drum_ = false;
  int32_t bankMsb_ = -1;
  int32_t bankLsb_ = -1;
  int32_t lastBendSent_ = 0;
  // Envelopes, copied when applied.
  int32_t envVelocity_[GENWOLD_ENVELOPE_ENTRIES] = {};
  int32_t envVelocityRange_[GENWOLD_ENVELOPE_ENTRIES] = {};
  int32_t envVelocityChange_[GENWOLD_ENVELOPE_ENTRIES] = {};
  int32_t envVelocityChangeRange_[GENWOLD_ENVELOPE_ENTRIES] = {};
  int32_t envVolume_[GENWOLD_ENVELOPE_ENTRIES] = {};
  int32_t envPan_[GENWOLD_ENVELOPE_ENTRIES] = {};
  // Layers and composed notes.
  VoiceLayer layers_[VOICE_LAYERS];
  VoiceNoteList notes_;
  VoiceComposeState state_;
  VoiceComposeState previousState_;
  int32_t chosenDepth_ = 0;
  int32_t highestChord_ = -1;
  // Patterns: the one playing, the one waiting for the next bar, whether it
  // plays this bar, the mutation countdown.
  NPattern* pattern_ = nullptr;
  NPattern* pendingPattern_ = nullptr;
  bool pendingSet_ = false;
  bool patternPlays_ = false;
  int64_t mutationCountdown_ = 0;
  // Repeated bars.
  bool repeating_ = false;
  int64_t barsRepeated_ = 0;
  int64_t barsToRepeat_ = 0;
  int64_t barsBack_ = 0;
  // Following.
  Voice* leader_ = nullptr;
  Voice* repeatSource_ = nullptr;
  std::vector<Voice*> followers_;
  // Listening.
  VoiceMidiInNote midiIn_[VOICE_MIDI_IN_QUEUE];
  int32_t midiInCount_ = 0;
  int32_t followedNote_ = -1;
  // Per-tick controllers.
  int32_t lastVolumeSent_ = -1;
  int32_t lastPanSent_ = -1;
  int64_t damperBar_ = INT64_MIN;
  int32_t microPitch_ = 0;
  int64_t microPitchNext_ = INT64_MIN;
  int32_t microVolume_ = 0;
  int64_t microVolumeNext_ = INT64_MIN;
  int32_t microDelay_ = 0;
  MicroController controllers_[2];
  int64_t latestTick_ = 0;
};
