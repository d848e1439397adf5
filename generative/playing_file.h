#pragma once
// PlayingFile drives one playback of a generative document: it owns the run's
// Composer and the composed events, moves the piece through playing, resting
// between runs and restarting, keeps the optional Standard MIDI File capture
// and the lists of script triggers that listen to MIDI input.
//
// A run composes strictly before its end tick: its bars are 1..N and its
// sounding notes end at the later of (latest tick + 1) and the end tick, so
// the next run, which starts at the end tick (or after the gap), begins with
// bar 1 and no note of the old run overlaps it.
//
// Composed events come from the document's event store, which grows only off
// the audio thread: steady composing allocates nothing. A restart makes a new
// Composer (that allocates; its scripts' states come from the document's
// script arena).
//
// Locks: the playing-file lock (the document's playLock, which outlives each
// PlayingFile) covers every composer creation and destruction, every compose
// and every script call; inside it the composer lock.

#include <cstdint>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_list.h"
#include "foundation/zv_midi_event_list.h"
#include "foundation/zv_mutex.h"
#include "generative/composer.h"
#include "generative/genwold_file.h"
#include "sound/midi_file_writer.h"

class QelHeap;

// Playing states.
constexpr int32_t PLAYING_FILE_STOPPED = 0;
constexpr int32_t PLAYING_FILE_PLAYING = 1;
constexpr int32_t PLAYING_FILE_RESTING = 2;

class PlayingFile : public ZvBase, public ComposerOwner {
 public:
  // A playing file of file (not started), taking its events from store
  // (null: events made with new). Null when memory ran out.
  static PlayingFile* Create(genwold_File* file, QelHeap* store);
  // Stops (see Stop) when still playing.
  ~PlayingFile() override;
  const char* GetClassName() const override { return "PlayingFile"; }

  // Time 0, a composer at tick 0 and state playing. With capture a Standard
  // MIDI File is begun (the document's time base as division, 4/4, the
  // piece's tempo) and output receives it when playing stops. ZV_OK, or the
  // composer's failure with the state stopped.
  ZvResult Start(bool capture, PlayingFileOutputFn output, void* context);
  // Composes up to until (ticks) from the state the last call left, through
  // ends, gaps and restarts, then moves the events due by until to
  // destination. With allowSeek, a from earlier than the last call's until
  // starts a new composer at from (everything sounding ends first).
  void RenderUntil(int64_t from, int64_t until, ZvMidiEventList* destination, bool allowSeek);
  // State stopped: the composer goes (its notes end), the events left move
  // to destination when given (else they are dropped), and the capture is
  // finished and handed to the output.
  void Stop(ZvMidiEventList* destination);

  // Runs after which the piece rests as if "Piece Auto Restart" were No
  // (0: no limit). Tools play a single run so.
  void SetRunLimit(int32_t runs) { runLimit_ = runs; }

  int32_t GetState() const { return state_; }
  int64_t GetTime() const { return time_; }
  Composer* GetComposer() const { return composer_.get(); }
  // Runs begun since Start (1 for the first).
  int32_t GetRunCount() const { return runs_; }
  // The current run's ticks per minute (0 without a composer).
  int64_t TicksPerMinute() const;
  bool IsCapturing() const { return capturing_; }
  // The capture writer, while capturing.
  MidiFileWriter* Capture() { return capturing_ ? &writer_ : nullptr; }

  // Changes of ticks per minute during the last RenderUntil, in tick order:
  // restarts at their boundary, script changes at the tick composed.
  struct TempoChange {
    int64_t tick;
    int64_t ticksPerMinute;
    double tempo;
  };
  const TempoChange* TempoChanges(int32_t* count) const {
    *count = tempoChangeCount_;
    return tempoChanges_;
  }
  // Run starts (after the first) during the last RenderUntil, which the
  // capture marks with a tempo event.
  const TempoChange* RunStarts(int32_t* count) const {
    *count = runStartCount_;
    return runStarts_;
  }

  // Runtime objects whose scripts answer MIDI input. Thread-safe lists;
  // walk them holding their mutex.
  TZvElementList<KqRuntimeClass> controllerListeners;
  TZvElementList<KqRuntimeClass> noteListeners;

  // ComposerOwner
  bool QueueComposedEvent(int64_t tick, uint32_t message, int32_t length, int32_t voice,
                          NoteEventFeedback* feedback) override;
  void CancelNoteOns(int32_t voice) override;
  void AddListener(KqRuntimeClass* object, int32_t kind) override;
  void RemoveListener(KqRuntimeClass* object) override;
  void TempoChanged(int64_t tick) override;

 private:
  PlayingFile(genwold_File* file, QelHeap* store);
  // A composer starting at tick, which becomes the current one. False when
  // it cannot be made (the state is then stopped).
  bool NewComposer(int64_t tick);
  void DropComposer();
  bool AutoRestart() const;
  void MoveDue(int64_t until, ZvMidiEventList* destination);
  void NoteRunStart(int64_t tick);

  genwold_File* file_;
  QelHeap* store_;  // the document's, which outlives this
  ZvRef<Composer> composer_;
  ZvMidiEventList events_;
  int32_t state_ = PLAYING_FILE_STOPPED;
  int64_t time_ = 0;       // from of the last RenderUntil
  int64_t lastUntil_ = 0;  // its until
  int32_t runs_ = 0;
  int32_t runLimit_ = 0;
  bool rendering_ = false;

  // Note-ons still waiting in events_, with their voice, so that muting a
  // voice can cancel them. Entries of taken events are dropped at once.
  struct PendingNoteOn {
    QelMomREvent* event;
    int64_t tick;
    int32_t voice;
  };
  static constexpr int32_t kPendingNoteOns = 1024;
  PendingNoteOn pending_[kPendingNoteOns];
  int32_t pendingCount_ = 0;

  static constexpr int32_t kTempoChanges = 32;
  TempoChange tempoChanges_[kTempoChanges];
  int32_t tempoChangeCount_ = 0;
  TempoChange runStarts_[kTempoChanges];
  int32_t runStartCount_ = 0;

  // Capture.
  bool capturing_ = false;
  MidiFileMemorySink sink_;
  MidiFileWriter writer_;
  PlayingFileOutputFn output_ = nullptr;
  void* outputContext_ = nullptr;
};
