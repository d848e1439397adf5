/*
 * Turns a generative document into timed MIDI, block by block. Each block's span in milliseconds
 * becomes a tick range, the document composes that range, and its messages come back through a
 * callback that stamps them in milliseconds and queues them in the unit's renderer. Tempo anchors
 * link the two scales and carry over from block to block, so a tempo change bends the timeline
 * without a jump. Stopping or replacing a piece sends its leftover note-offs through the same
 * renderer, so the next block delivers them. The renderer must exist before a piece is stopped or
 * played, and a format must be set before time advances.
 */
#include "generative/fx_genwold.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fx/fx_factory.h"
#include "generative/composer.h"
#include "generative/genwold_values.h"
#include "generative/playing_file.h"

namespace {

QelFxP* MakeGenwold() { return new (std::nothrow) FxPGenwold(); }

// Renderer events a unit's store holds at first (a busy piece composes a
// few dozen per block; the batch handed out waits a block).
constexpr int32_t kRendererEvents = 4096;

// The first instance of a type, or null.
genwold_File_ObjectInstance* FirstInstance(genwold_File* file, int32_t type) {
  genwold_File_Object* object = file ? file->FindObject(type) : nullptr;
  return object ? object->GetInstance(0) : nullptr;
}

// The status sits in the low byte and the velocity in bits 16 to 23: 0x00403C90 is a note-on of
// key 0x3C at velocity 0x40. Velocity 0 counts as a note-off.
bool IsNoteOn(const QelMomREvent* e) {
  return (e->data & 0xF0) == 0x90 && ((e->data >> 16) & 0xFF) != 0;
}

}  // namespace

void FxPGenwold_Register() {
  QelFxP_RegisterType(FXP_GENWOLD_CLASS_PATH, MakeGenwold);
  QelFxP_RegisterType(FXP_GENWOLD_CLASS_PATH2, MakeGenwold);
}

FxPGenwold::FxPGenwold() = default;

FxPGenwold::~FxPGenwold() {
  // The batch belongs to the renderer's store, so it goes back before the renderer is released.
  if (batch_ && renderer_) renderer_->FreeEventList(batch_);
  batch_ = nullptr;
  // Stopped explicitly, because the run holds this unit as its callback context and a capture
  // writes into a member that must still exist.
  if (file_) file_->StopPlaying();
  file_.reset();
  stopEvents_.Clear();
  renderer_.reset();
}

int FxPGenwold::Init(const QelFxCreateRecord* record) {
  if (!QelFxP::Init(record) || !lock_.IsValid()) return 0;
  renderer_ = ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, nullptr));
  if (!renderer_) return 0;
  renderer_->ReserveEvents(kRendererEvents, 0, 0);
  return 1;
}

ZvResult FxPGenwold::SetFormat(const ZvAudioFormat* format) {
  if (!format || format->sampleRate <= 0 || format->framesPerBlock <= 0) return ZV_ERR_ARG;
  ZvMutexLock lock(lock_);
  const ZvResult r = QelFxP::SetFormat(format);
  if (r != ZV_OK) return r;
  // Kept as a fraction so that long runs do not drift: 480 frames at 48000 Hz give 10 ms, 512
  // frames at 44100 Hz about 11.61 ms.
  blockMs_ = format->framesPerBlock * 1000.0 / format->sampleRate;
  formatSet_ = true;
  Restart(0.0);
  return ZV_OK;
}

void FxPGenwold::Restart(double elapsedMs) {
  elapsedMs_ = elapsedMs;
  nextFrom_ = 0;
  stopped_ = false;
  finished_ = false;
  anchorCount_ = 1;
  anchors_[0] = Anchor();
  // The new run's tick 0 falls on the given time. With 2500 ms elapsed and 57600 ticks per minute,
  // tick 960 is due at 3500 ms.
  anchors_[0].ms = static_cast<int64_t>(elapsedMs);
  if (!file_) return;
  file_->Play(0, capture_ ? 1 : 0, capture_ ? &FxPGenwold::CaptureDone : nullptr, this);
  ZvMutexLock playLock(file_->playLock);
  if (PlayingFile* playing = file_->GetPlayingFile()) {
    // Play makes a new playing file, so the limit has to be handed over again on each restart.
    if (runLimit_ > 0) playing->SetRunLimit(runLimit_);
    if (playing->TicksPerMinute() > 0) anchors_[0].ticksPerMinute = playing->TicksPerMinute();
  }
}

void FxPGenwold::StopToRenderer(genwold_File* file) {
  if (!file) return;
  {
    ZvMutexLock playLock(file->playLock);
    // What is left must be collected before StopPlaying below, which stops without an event list
    // and lets the player go.
    if (PlayingFile* playing = file->GetPlayingFile()) playing->Stop(&stopEvents_);
    file->events.MoveTo(stopEvents_);
  }
  file->StopPlaying();
  // Whatever was to end the notes goes out with the next block; notes that
  // had not begun never will.
  QelMomREvent* rest = stopEvents_.TakeDue(-1);
  for (QelMomREvent* e = rest; e; e = e->next) {
    // Cancelled entries and lengths outside 1 to 3 are dropped along with the note-ons; note-offs
    // and controllers pass.
    if (e->flag == 1 || e->length < 1 || e->length > 3 || IsNoteOn(e)) continue;
    renderer_->QueueShortMessage(e->Byte(0), e->Byte(1), e->Byte(2), 0, 0);
  }
  ZvMidiEvent_DeleteChain(rest);
}

// Uses the latest anchor at or before the tick, or the first one for earlier ticks. From an anchor
// at tick 960 and 1000 ms with 57600 ticks per minute, tick 1440 gives 1000 + 480 x 60000 / 57600
// = 1500 ms. Anchors must hold a tempo above 0, since it is the divisor.
int64_t FxPGenwold::MsOfTick(int64_t tick) const {
  int32_t i = anchorCount_ - 1;
  while (i > 0 && anchors_[i].tick > tick) --i;
  const Anchor& a = anchors_[i];
  return a.ms + (tick - a.tick) * 60000 / a.ticksPerMinute;
}

void FxPGenwold::TakeTempoChanges() {
  // Both Emit and Process call this with the playing-file lock held; the flag makes the changes
  // count once per block.
  if (changesTaken_) return;
  changesTaken_ = true;
  PlayingFile* playing = file_ ? file_->GetPlayingFile() : nullptr;
  if (!playing) return;
  int32_t count = 0;
  const PlayingFile::TempoChange* changes = playing->TempoChanges(&count);
  for (int32_t i = 0; i < count; ++i) {
    if (changes[i].ticksPerMinute < 1) continue;
    Anchor a;
    a.tick = changes[i].tick;
    // Worked out from the anchors before it, so time stays continuous: a change at tick 960 after
    // 57600 ticks per minute lies at 1000 ms, and at 115200 from there tick 1920 lies at 1500 ms.
    a.ms = MsOfTick(a.tick);
    a.ticksPerMinute = changes[i].ticksPerMinute;
    // Anchors stay in tick order; beyond the last slot the latest wins.
    while (anchorCount_ > 1 && anchors_[anchorCount_ - 1].tick >= a.tick) --anchorCount_;
    if (anchorCount_ == kAnchors) --anchorCount_;
    anchors_[anchorCount_++] = a;
  }
}

void FxPGenwold::Emit(void* context, const uint8_t* bytes, int32_t length, int64_t tick) {
  auto* unit = static_cast<FxPGenwold*>(context);
  // The changes must be known before the first event is timed, as it may lie after one of them.
  unit->TakeTempoChanges();
  if (tick < 0) tick = 0;
  int64_t ms = unit->MsOfTick(tick);
  // Messages sent at once (tick 0) and anything late go with this block.
  if (ms < unit->blockStartMs_) ms = unit->blockStartMs_;
  // Limited before the narrowing cast; INT32_MAX milliseconds is a little under 25 days.
  if (ms > INT32_MAX) ms = INT32_MAX;
  unit->renderer_->QueueShortMessage(bytes[0], length > 1 ? bytes[1] : 0,
                                     length > 2 ? bytes[2] : 0, 0, static_cast<int32_t>(ms));
}

void FxPGenwold::HandOut(QelMomBlockInfo* info) {
  // Without a block record nothing is popped, so the events stay queued for a later block.
  if (!info) return;
  // The receiver's claim on the previous batch ends here.
  if (batch_) renderer_->FreeEventList(batch_);
  batch_ = renderer_->PopDueEvents(-1);
  info->events = batch_;
}

ZvResult FxPGenwold::Process(int32_t* block, void* aux) {
  ZvMutexLock lock(lock_);
  auto* info = static_cast<QelMomBlockInfo*>(aux);
  genwold_File* file = file_.get();
  const int32_t state = file ? file->GetPlayState() : PLAYING_FILE_STOPPED;
  const bool over = state == PLAYING_FILE_STOPPED || (state == PLAYING_FILE_RESTING && !throughRests_);
  // The finished flag latches: later blocks stay silent until Restart or the start parameter
  // clears it.
  if (finished_ || !formatSet_ || over) {
    finished_ = true;
    if (block && format_.bytesPerBlock > 0)
      std::memset(block, 0, static_cast<size_t>(format_.bytesPerBlock));
    // Still needed in a finished block, since a stop may have queued note-offs that have to go
    // out.
    HandOut(info);
    return ZV_OK;
  }
  int64_t ticksPerMinute = 0;
  {
    ZvMutexLock playLock(file->playLock);
    if (PlayingFile* playing = file->GetPlayingFile()) ticksPerMinute = playing->TicksPerMinute();
  }
  // A change made between blocks takes effect from this block's start.
  Anchor& anchor = anchors_[anchorCount_ - 1];
  if (ticksPerMinute > 0 && ticksPerMinute != anchor.ticksPerMinute) {
    Anchor a;
    a.tick = nextFrom_;
    // Must be computed while the old anchor is still in place; the new one overwrites it below.
    a.ms = MsOfTick(nextFrom_);
    a.ticksPerMinute = ticksPerMinute;
    anchors_[0] = a;
  } else {
    anchors_[0] = anchor;
  }
  anchorCount_ = 1;
  changesTaken_ = false;
  const Anchor& a = anchors_[0];
  const int64_t from = nextFrom_;
  // Counted from the anchor and not from the last block, so rounding does not add up: with 10 ms
  // blocks at 57600 ticks per minute the ends are ticks 9, 19 and 28.
  int64_t until = a.tick + static_cast<int64_t>(elapsedMs_ + blockMs_ - static_cast<double>(a.ms)) *
                               a.ticksPerMinute / 60000;
  // Rounding may put the end before the start; the block is then empty instead of composing a
  // stretch twice.
  if (until < from) until = from;
  blockStartMs_ = static_cast<int64_t>(elapsedMs_);
  // Live MIDI the renderer plays reaches the piece's listeners and
  // listening voices, which answer it in this block.
  const QelMomREvent* input = info ? info->input : nullptr;
  file->Process(from, until, &FxPGenwold::Emit, this, 0, nullptr,
                input ? GENWOLD_PROCESS_MIDI_IN : 0, input);
  {
    ZvMutexLock playLock(file->playLock);
    // A block may change tempo without emitting anything, in which case Emit has not taken the
    // change.
    TakeTempoChanges();
  }
  // The next block counts from the last change.
  anchors_[0] = anchors_[anchorCount_ - 1];
  anchorCount_ = 1;
  nextFrom_ = until;
  elapsedMs_ += blockMs_;
  HandOut(info);
  return ZV_OK;
}

ZvResult FxPGenwold::SetParam(int32_t id, intptr_t value) {
  switch (id) {
    case QELMOM_GENWOLD_POSITION:
      return ZV_OK;
    case QELMOM_GENWOLD_START: {
      ZvMutexLock lock(lock_);
      // A unit that was not stopped just loses its finished flag, and the next block sets it again
      // if the document is still at its end.
      if (stopped_ && formatSet_) Restart(0.0);
      finished_ = false;
      return ZV_OK;
    }
    case QELMOM_GENWOLD_STOP: {
      ZvMutexLock lock(lock_);
      // The finished flag is not set here; the next block finds the document stopped, sets it and
      // hands out the note-offs.
      StopToRenderer(file_.get());
      stopped_ = true;
      return ZV_OK;
    }
    default:
      return QelFxP::SetParam(id, value);
  }
}

intptr_t FxPGenwold::GetParam(int32_t id) {
  switch (id) {
    case QELMOM_GENWOLD_FINISHED: {
      ZvMutexLock lock(lock_);
      return finished_ ? 1 : 0;
    }
    case QELMOM_GENWOLD_LENGTH: {
      ZvMutexLock lock(lock_);
      return lengthMs_;
    }
    case QELMOM_GENWOLD_POSITION: {
      ZvMutexLock lock(lock_);
      if (!file_) return 0;
      ZvMutexLock playLock(file_->playLock);
      PlayingFile* playing = file_->GetPlayingFile();
      Composer* composer = playing ? playing->GetComposer() : nullptr;
      return composer && playing->GetState() != PLAYING_FILE_STOPPED
                 ? static_cast<intptr_t>(composer->GetElapsedMs())
                 : 0;
    }
    case 16:
      return reinterpret_cast<intptr_t>(this);
    default:
      return QelFxP::GetParam(id);
  }
}

ZvResult FxPGenwold::LoadPiece(const uint8_t* text, int32_t size) {
  if (size < 0 || (size > 0 && !text)) return ZV_ERR_NOMEM;
  // Members of containers are not terminated, and the readers scan texts.
  std::unique_ptr<char[]> copy(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
  if (!copy) return ZV_ERR_NOMEM;
  if (size > 0) std::memcpy(copy.get(), text, static_cast<size_t>(size));
  copy[size] = '\0';
  ZvRef<genwold_File> doc =
      ZvRef<genwold_File>::Adopt(genwold_File::Create(copy.get(), static_cast<size_t>(size)));
  if (!doc || doc->GetLoadResult() != 0) return ZV_ERR_NOMEM;
  copy.reset();
  // Done before the unit lock is taken, so that blocks of the old piece are not held up by these
  // allocations.
  doc->ReservePlayback();
  int64_t seconds = 0;
  if (genwold_File_ObjectInstance* piece = FirstInstance(doc.get(), GENWOLD_TYPE_PIECE)) {
    if (genwold_File_ParameterInstance* v = piece->FindParameterInstance(GENWOLD_PARAM_PIECE_LENGTH))
      seconds = Genwold_ParseInteger(v->GetValueText());
  }
  ZvRef<genwold_File> old;
  {
    ZvMutexLock lock(lock_);
    // Has to be read before the old document is stopped and moved away.
    const bool playing = formatSet_ && !stopped_ && file_;
    StopToRenderer(file_.get());
    old = std::move(file_);
    file_ = std::move(doc);
    // Seconds become milliseconds within 0 to INT32_MAX: a length of 180 gives 180000.
    lengthMs_ = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(seconds * 1000, INT32_MAX)));
    // Passing the elapsed time keeps event stamps running on, while the new piece starts at its
    // own tick 0.
    if (playing) Restart(elapsedMs_);
  }
  // The old document goes outside the lock: its scripts' stop triggers run.
  old.reset();
  return ZV_OK;
}

ZvResult FxPGenwold::SetTempo(int32_t bpm) {
  ZvMutexLock lock(lock_);
  genwold_File_ObjectInstance* piece = FirstInstance(file_.get(), GENWOLD_TYPE_PIECE);
  if (!piece) return ZV_ERR_ARG;
  genwold_File_ParameterInstance* tempo = piece->FindParameterInstance(GENWOLD_PARAM_TEMPO);
  genwold_File_ParameterInstance* range = piece->FindParameterInstance(GENWOLD_PARAM_TEMPO_RANGE);
  if (!tempo || !range) return ZV_ERR_ARG;
  const std::string text = std::to_string(bpm);
  ZvResult r = tempo->SetValueText(text.c_str());
  // The range is touched only after the tempo was accepted.
  if (r == ZV_OK) r = range->SetValueText("0");
  return r;
}

ZvResult FxPGenwold::SetRoot(const char* noteName) {
  if (!noteName) return ZV_ERR_ARG;
  ZvMutexLock lock(lock_);
  genwold_File_ObjectInstance* piece = FirstInstance(file_.get(), GENWOLD_TYPE_PIECE);
  genwold_File_ParameterInstance* roots =
      piece ? piece->FindParameterInstance(GENWOLD_PARAM_PIECE_ROOTS) : nullptr;
  if (!roots) return ZV_ERR_ARG;
  ZvResult r = roots->SetValueText(noteName);
  genwold_File_Object* voices = file_->FindObject(GENWOLD_TYPE_VOICE);
  const int32_t count = voices ? voices->GetInstanceCount() : 0;
  // The loop ends at the first failure; voices already changed keep the new root.
  for (int32_t i = 0; i < count && r == ZV_OK; ++i) {
    genwold_File_ObjectInstance* voice = voices->GetInstance(i);
    genwold_File_ParameterInstance* root =
        voice ? voice->FindParameterInstance(GENWOLD_PARAM_VOICE_ROOT) : nullptr;
    if (!root) continue;
    const char* t = root->GetValueText();
    while (*t == ' ') ++t;
    // A root of "?" alone or followed by a blank is left as it is, while "?x" is replaced.
    if (t[0] == '?' && (t[1] == '\0' || t[1] == ' ')) continue;
    r = root->SetValueText(noteName);
  }
  return r;
}

void FxPGenwold::SetCapture(bool on) {
  ZvMutexLock lock(lock_);
  capture_ = on;
}

void FxPGenwold::SetRunLimit(int32_t runs) {
  ZvMutexLock lock(lock_);
  runLimit_ = runs < 0 ? 0 : runs;
  if (!file_) return;
  ZvMutexLock playLock(file_->playLock);
  // Passed on even when 0, unlike in Restart, so that it replaces a limit set earlier on the
  // running player.
  if (PlayingFile* playing = file_->GetPlayingFile()) playing->SetRunLimit(runLimit_);
}

void FxPGenwold::SetPlayThroughRests(bool on) {
  ZvMutexLock lock(lock_);
  throughRests_ = on;
}

std::vector<uint8_t> FxPGenwold::TakeCapture() {
  ZvMutexLock lock(lock_);
  std::vector<uint8_t> out;
  out.swap(captured_);
  return out;
}

void FxPGenwold::CaptureDone(void* context, const uint8_t* bytes, size_t length) {
  // Each capture replaces the one before, so TakeCapture returns the latest.
  auto* unit = static_cast<FxPGenwold*>(context);
  if (unit && bytes) unit->captured_.assign(bytes, bytes + length);
}
