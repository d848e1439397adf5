#pragma once
// FxPGenwold: the generative engine as an effect unit. It makes no audio:
// each processed block advances the composition by the block's duration and
// queues the due MIDI messages, time-stamped in milliseconds since the piece
// started, into its own plain renderer; the block record's events then hold
// them, and the batch stays the unit's until the next block. The MIDI file
// player drives it as the slave of its renderer (sound/converters.h).
//
// Ticks follow tempo changes without jumps: each block starts where the
// last one ended, and its end advances by the block's milliseconds at the
// tempo in force, counted from the last change (an event's time is the
// change's time plus its ticks since then at that tempo). At one tempo that
// is tick x 60000 / ticks per minute.
//
// A piece that rests (a gap, or the end without restart) has finished: the
// next block reports it (parameter 3) and stays silent until parameter 14
// restarts a stopped unit.
//
// Process runs on the audio thread and allocates nothing in steady play;
// LoadPiece, SetParam, SetTempo and SetRoot come from other threads. Locks:
// the unit lock, then the document's playing-file lock, then the composer
// lock.

#include <cstdint>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_midi_event_list.h"
#include "foundation/zv_mutex.h"
#include "generative/genwold_file.h"
#include "sound/converters.h"
#include "sound/qel_mom.h"

// The unit's type strings.
constexpr const char* FXP_GENWOLD_CLASS_PATH = "ave/qel/fx/p/genwold/class";
constexpr const char* FXP_GENWOLD_CLASS_PATH2 = "corvastrelle/synvale/p/genwold/class";

// Gives the unit factory both type strings of the generative unit. May be
// called any number of times.
void FxPGenwold_Register();

class FxPGenwold : public QelMomGenwoldUnit {
 public:
  FxPGenwold();
  // Frees the handed-out batch, stops the piece, then lets the document and
  // the renderer go.
  ~FxPGenwold() override;
  const char* GetClassName() const override { return "FxPGenwold"; }

  // The lock and the renderer; 0 when either cannot be made.
  int Init(const QelFxCreateRecord* record) override;
  // Keeps the format, takes the block duration from it and starts the piece
  // from 0. ZV_ERR_ARG for a format without rate or frames.
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // One block: composes it and hands the renderer's events out in the block
  // record (a QelMomBlockInfo). The record's live input events, when it
  // carries any, are heard first (note listeners, listening voices,
  // controller listeners). The audio block is not written while the piece
  // plays, and zeroed once it has finished.
  ZvResult Process(int32_t* block, void* aux) override;
  // 10: accepted and ignored; 14: restart a stopped unit from 0 and clear
  // the finished flag; 15: stop (the notes still sounding get their
  // note-offs in the next block). Others as any unit.
  ZvResult SetParam(int32_t id, intptr_t value) override;
  // 3: 1 once the piece has finished; 9: the piece length in ms (1000 x the
  // first piece's "Piece Length"); 10: ms composed of the current run;
  // 16: the unit itself. Others as any unit.
  intptr_t GetParam(int32_t id) override;
  // Reads a generative document from a copy of (text, size) ending in NUL.
  // A text that does not read gives ZV_ERR_NOMEM and the old document stays;
  // otherwise the new one replaces it and, when the unit was playing, plays
  // on from where the old one was.
  ZvResult LoadPiece(const uint8_t* text, int32_t size) override;

  // The first piece's "Tempo" (and "Tempo Range" 0); a running composer
  // takes it at once.
  ZvResult SetTempo(int32_t bpm);
  // The first piece's "Piece Roots", and "Voice Root" of every voice whose
  // root is not "?".
  ZvResult SetRoot(const char* noteName);

  // Tools: the next start captures a Standard MIDI File, handed out when the
  // piece stops (TakeCapture); the piece rests after this many runs (0: as
  // the document says); and a rest is not the end (the piece plays on
  // through its gaps).
  void SetCapture(bool on);
  void SetRunLimit(int32_t runs);
  void SetPlayThroughRests(bool on);
  std::vector<uint8_t> TakeCapture();

  // Inspection (tests): the current document and the renderer.
  genwold_File* Document() const { return file_.get(); }
  QelMomR* Renderer() const { return renderer_.get(); }

 private:
  // A point from which ticks are counted at one tempo.
  struct Anchor {
    int64_t tick = 0;
    int64_t ms = 0;
    int64_t ticksPerMinute = 60 * 960;
  };
  static constexpr int32_t kAnchors = 40;

  // Starts the document playing with time running on from elapsedMs. The
  // unit lock is held.
  void Restart(double elapsedMs);
  // Stops the document; its remaining note-offs and controllers go to the
  // renderer, due at once. The unit lock is held.
  void StopToRenderer(genwold_File* file);
  void HandOut(QelMomBlockInfo* info);
  // Takes the tempo changes the last compose made (restarts, scripts) into
  // the block's anchors.
  void TakeTempoChanges();
  int64_t MsOfTick(int64_t tick) const;
  static void Emit(void* context, const uint8_t* bytes, int32_t length, int64_t tick);
  static void CaptureDone(void* context, const uint8_t* bytes, size_t length);

  ZvMutex lock_;
  ZvRef<genwold_File> file_;
  ZvRef<QelMomR> renderer_;
  QelMomREvent* batch_ = nullptr;  // handed out with the last block
  ZvMidiEventList stopEvents_;
  double elapsedMs_ = 0.0;
  double blockMs_ = 0.0;
  int32_t lengthMs_ = 0;
  bool formatSet_ = false;
  bool stopped_ = false;
  bool finished_ = false;
  int64_t nextFrom_ = 0;
  // The anchor in force, and during a block those of its tempo changes.
  Anchor anchors_[kAnchors];
  int32_t anchorCount_ = 1;
  bool changesTaken_ = false;
  int64_t blockStartMs_ = 0;
  // Tools.
  bool capture_ = false;
  int32_t runLimit_ = 0;
  bool throughRests_ = false;
  std::vector<uint8_t> captured_;
};
