/*
 * Runs a generative document as a series of composers and delivers the MIDI events they queue,
 * block by block. Start builds the first composer. RenderUntil lets it compose up to the block's
 * end, replaces it when a run ends and the piece restarts, then moves the due events to the
 * caller. Composers queue through QueueComposedEvent, which also records a voice's events as
 * pending so that they can be cancelled before they leave. Start, RenderUntil and Stop hold the
 * file's playLock throughout.
 */
#include "generative/playing_file.h"

#include <cmath>
#include <cstring>
#include <new>

#include "generative/genwold_file.h"
#include "sound/qel_mom.h"

namespace {

// The status is in the lowest byte and the velocity in the third: 0x403C90 is note 60 at velocity
// 64. A note-on status with velocity 0 means note-off in MIDI, so it is not counted.
bool IsNoteOn(const QelMomREvent* e) {
  return e->length >= 3 && (e->data & 0xF0) == 0x90 && ((e->data >> 16) & 0xFF) != 0;
}

// Takes every event of a chain out of it, in order.
template <typename Fn>
void ForEachDetached(QelMomREvent* chain, Fn fn) {
  while (chain) {
    // The link is read and cut before fn runs, because fn may free the event or insert it into
    // another list.
    QelMomREvent* next = chain->next;
    chain->next = nullptr;
    fn(chain);
    chain = next;
  }
}

}  // namespace

PlayingFile::PlayingFile(genwold_File* file, QelHeap* store) : file_(file), store_(store) {
  // The lists only refer to the objects, which must not be deleted when a list lets go of them.
  controllerListeners.ownsElements = 0;
  noteListeners.ownsElements = 0;
}

PlayingFile* PlayingFile::Create(genwold_File* file, QelHeap* store) {
  if (!file) return nullptr;
  auto* p = new (std::nothrow) PlayingFile(file, store);
  if (!p) return nullptr;
  p->Init();
  return p;
}

PlayingFile::~PlayingFile() {
  // Stop also finishes a capture, so destroying the object can still call the output function. It
  // locks file_, which therefore has to outlive this object.
  if (state_ != PLAYING_FILE_STOPPED || composer_ || capturing_) Stop(nullptr);
  events_.Clear();
}

int64_t PlayingFile::TicksPerMinute() const {
  return composer_ ? composer_->TicksPerMinute() : 0;
}

bool PlayingFile::AutoRestart() const {
  // A limit of 0 or less means no limit. runs_ already includes the current run, so a limit of 1
  // never restarts.
  if (runLimit_ > 0 && runs_ >= runLimit_) return false;
  const Piece* piece = composer_ ? composer_->GetPiece() : nullptr;
  return piece && piece->GetInt(GENWOLD_PARAM_AUTO_RESTART) != 0;
}

bool PlayingFile::NewComposer(int64_t tick) {
  // Listening voices mark their channels again as the composer is built.
  std::memset(file_->listenedChannels, 0, sizeof file_->listenedChannels);
  ZvPtrResult<Composer> made = Composer::Create(file_, this, tick);
  if (!made) {
    state_ = PLAYING_FILE_STOPPED;
    return false;
  }
  composer_ = ZvRef<Composer>::Adopt(made.ptr);
  ++runs_;
  // The first run after Start is not recorded, only those that follow it.
  if (runs_ > 1) NoteRunStart(tick);
  return true;
}

void PlayingFile::DropComposer() {
  // The composer ends its notes and runs its objects' stop triggers as it
  // goes, queueing here: it must be gone before the events are taken.
  composer_.reset();
}

void PlayingFile::NoteRunStart(int64_t tick) {
  if (!composer_) return;
  const Piece* piece = composer_->GetPiece();
  const TempoChange change = {tick, composer_->TicksPerMinute(),
                              piece ? piece->effectiveTempo : 60.0};
  // Entries beyond kTempoChanges are dropped; both lists are emptied at the start of each block.
  if (rendering_ && tempoChangeCount_ < kTempoChanges) tempoChanges_[tempoChangeCount_++] = change;
  if (runStartCount_ < kTempoChanges) runStarts_[runStartCount_++] = change;
}

void PlayingFile::TempoChanged(int64_t tick) {
  // Changes between blocks are seen by whoever times the next block; those
  // made while composing (a script) fall inside this block's ticks.
  if (!rendering_ || !composer_ || tempoChangeCount_ >= kTempoChanges) return;
  const Piece* piece = composer_->GetPiece();
  tempoChanges_[tempoChangeCount_++] = {tick, composer_->TicksPerMinute(),
                                        piece ? piece->effectiveTempo : 60.0};
}

ZvResult PlayingFile::Start(bool capture, PlayingFileOutputFn output, void* context) {
  ZvMutexLock lock(file_->playLock);
  // A null output keeps the function and context from an earlier call.
  if (output) {
    output_ = output;
    outputContext_ = context;
  }
  time_ = 0;
  lastUntil_ = 0;
  runs_ = 0;
  tempoChangeCount_ = 0;
  runStartCount_ = 0;
  DropComposer();
  events_.Clear();
  // Pending entries point at queued events, so they are cleared together with the queue.
  pendingCount_ = 0;
  state_ = PLAYING_FILE_PLAYING;
  if (!NewComposer(0)) return ZV_ERR_NOMEM;
  capturing_ = false;
  if (capture) {
    sink_ = MidiFileMemorySink();
    const Piece* piece = composer_->GetPiece();
    // A MIDI file header has 15 bits for ticks per quarter note; a time base that does not fit is
    // written as 960.
    const int64_t division = file_->timeBase >= 1 && file_->timeBase <= 0x7FFF ? file_->timeBase : 960;
    const int64_t bpm = piece ? std::llround(piece->effectiveTempo) : 60;
    capturing_ = writer_.Begin(static_cast<int32_t>(division), 0, &sink_, 4, 4, bpm) == ZV_OK;
  }
  return ZV_OK;
}

void PlayingFile::MoveDue(int64_t until, ZvMidiEventList* destination) {
  QelMomREvent* due = events_.TakeDue(until);
  if (!due) return;
  // Their pending entries go before the events can be freed.
  int32_t kept = 0;
  // Entries later than until are moved to the front in their order. One left behind for a
  // delivered event would let CancelNoteOns write to an event that is no longer held here.
  for (int32_t i = 0; i < pendingCount_; ++i)
    if (pending_[i].tick > until) pending_[kept++] = pending_[i];
  pendingCount_ = kept;
  if (!destination) {
    ZvMidiEvent_DeleteChain(due);
    return;
  }
  ForEachDetached(due, [&](QelMomREvent* e) { destination->Insert(e->time, e); });
}

void PlayingFile::RenderUntil(int64_t from, int64_t until, ZvMidiEventList* destination,
                              bool allowSeek) {
  ZvMutexLock lock(file_->playLock);
  tempoChangeCount_ = 0;
  runStartCount_ = 0;
  if (state_ == PLAYING_FILE_STOPPED || !composer_) return;
  rendering_ = true;
  // Blocks follow each other without a gap; a from before the last block's
  // end goes back in time.
  if (allowSeek && from < lastUntil_) {
    // Back in time: everything sounding ends at from, pending note-ons are
    // dropped, and a new run starts there.
    composer_->StopAll(true, from);
    QelMomREvent* all = events_.TakeDue(-1);
    pendingCount_ = 0;
    if (destination) destination->Clear();
    ForEachDetached(all, [&](QelMomREvent* e) {
      // Note-ons that have not sounded are discarded, while the other events are moved to from, so
      // that note-offs still reach the destination.
      if (!IsNoteOn(e) && destination) {
        destination->Insert(from, e);
      } else {
        ZvMidiEvent_DeleteChain(e);
      }
    });
    DropComposer();
    state_ = PLAYING_FILE_PLAYING;
    // If this fails, the state is stopped and the loop below does not run, but queued events are
    // still delivered.
    NewComposer(from);
  }
  time_ = from;
  int64_t cursor = from;
  // Each pass handles one boundary. With the end at 1000, restart at 1200 and a block of 800 to
  // 1500, the passes compose 800..999 and rest, start a new run at 1200, then compose 1200..1500
  // if that run lasts long enough.
  while (state_ != PLAYING_FILE_STOPPED && composer_) {
    Composer* c = composer_.get();
    // Asked again on every pass, since a new composer changes both the run count and the piece.
    const bool restart = AutoRestart();
    if (state_ == PLAYING_FILE_RESTING && !restart) break;
    const int64_t end = c->GetEndTicks();
    const int64_t boundary = state_ == PLAYING_FILE_PLAYING ? end : c->GetRestartTicks();
    const bool gap = state_ == PLAYING_FILE_PLAYING && c->GetRestartTicks() > end;
    if (until < boundary) {
      if (state_ == PLAYING_FILE_PLAYING) c->ComposeUntil(cursor, until);
      break;
    }
    if (state_ == PLAYING_FILE_PLAYING) {
      // The end tick belongs to the next run.
      c->ComposeUntil(cursor, boundary - 1);
      c->StopAll(false, boundary);
      // Without a gap but with a restart, the code falls through and the next run begins on the
      // same tick.
      if (gap || !restart) {
        state_ = PLAYING_FILE_RESTING;
        cursor = boundary;
        continue;
      }
    }
    DropComposer();
    state_ = PLAYING_FILE_PLAYING;
    if (!NewComposer(boundary)) break;
    cursor = boundary;
  }
  // Runs however the loop ended, so note ends queued by a finished run are delivered even when no
  // composer is left.
  MoveDue(until, destination);
  lastUntil_ = until;
  rendering_ = false;
}

void PlayingFile::Stop(ZvMidiEventList* destination) {
  ZvMutexLock lock(file_->playLock);
  state_ = PLAYING_FILE_STOPPED;
  // Dropping the composer can queue more events, so it comes before the queue is emptied.
  DropComposer();
  QelMomREvent* rest = events_.TakeDue(-1);
  pendingCount_ = 0;
  ForEachDetached(rest, [&](QelMomREvent* e) {
    // The capture ends with the notes that were still to end.
    if (capturing_) writer_.WriteEvent(e);
    if (destination) {
      destination->Insert(e->time, e);
    } else {
      ZvMidiEvent_DeleteChain(e);
    }
  });
  if (capturing_) {
    capturing_ = false;
    // The bytes belong to sink_, which the next capture replaces, so the receiver must copy what
    // it wants to keep. The call is made with playLock held.
    if (writer_.EndTrack() == ZV_OK && output_)
      output_(outputContext_, sink_.Bytes().data(), sink_.Bytes().size());
  }
}

bool PlayingFile::QueueComposedEvent(int64_t tick, uint32_t message, int32_t length,
                                     int32_t voice, NoteEventFeedback* feedback) {
  QelMomREvent* e = store_ ? store_->Take(static_cast<uint32_t>(length))
                           : new (std::nothrow) QelMomREvent();
  if (!e) {
    // Ownership of feedback passes to this call even when it fails, so the caller must not free
    // it.
    if (feedback) feedback->Destroy(1);
    return false;
  }
  e->length = static_cast<uint32_t>(length);
  e->data = message;
  e->attached = feedback;
  events_.Insert(tick, e);
  // Voice 0 is not tracked. When the pending table is full the event is still queued, but
  // CancelNoteOns can no longer find it.
  if (voice != 0 && pendingCount_ < kPendingNoteOns) pending_[pendingCount_++] = {e, tick, voice};
  return true;
}

void PlayingFile::CancelNoteOns(int32_t voice) {
  // The event is flagged and stays in the queue. Note-offs are left alone so that notes already
  // sounding still end.
  for (int32_t i = 0; i < pendingCount_; ++i)
    if (pending_[i].voice == voice && IsNoteOn(pending_[i].event)) pending_[i].event->flag = 1;
}

void PlayingFile::AddListener(KqRuntimeClass* object, int32_t kind) {
  TZvElementList<KqRuntimeClass>& list =
      kind == KQ_LISTEN_CONTROLLERS ? controllerListeners : noteListeners;
  // Removing first keeps an object from being listed twice when it binds a trigger again.
  list.Remove(object);
  list.Insert(object);
}

void PlayingFile::RemoveListener(KqRuntimeClass* object) {
  controllerListeners.Remove(object);
  noteListeners.Remove(object);
}
