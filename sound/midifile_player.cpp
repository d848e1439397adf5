#include "sound/midifile_player.h"

#include <cstring>
#include <new>

#include "sound/converters.h"
#include "sound/qel_mom_p.h"
#include "sound/qel_mom_rsoft.h"

namespace {

constexpr int32_t kControlIdleMode = QELMOM_CONTROL_IDLE_MODE;  // 0 suspends the end notice
constexpr int32_t kControlThru = 19;
constexpr int32_t kControlTempo = 44;
constexpr int32_t kControlRequeued = 45;

int32_t ClampTime(int64_t t) {
  if (t > INT32_MAX) return INT32_MAX;
  if (t < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(t);
}

// Room kept in the renderer's store beside a song: the channels' silence
// and what callers send at once.
constexpr int32_t kSilenceEvents = 32;
constexpr int32_t kSpareEvents = 256;

}  // namespace

QelMomMidifilePlayer* QelMomMidifilePlayer::Create(const QelMomConfig* config,
                                                   const uint8_t* data, int32_t size,
                                                   const QelMomMidifileOptions* options) {
  return ZvCreate(new (std::nothrow) QelMomMidifilePlayer(), [&](QelMomMidifilePlayer* p) {
    return p->Init(config, data, size, options);
  });
}

QelMomMidifilePlayer::QelMomMidifilePlayer() = default;

QelMomMidifilePlayer::~QelMomMidifilePlayer() {
  if (renderer_) {
    if (hasSlave_ && thruRegistered_) renderer_->Control(kControlThru, 0);
    // Whoever still holds the renderer gets no end notice addressed to a
    // player that is gone, nor a song to feed from that goes with it.
    renderer_->Control(kControlIdleMode, 0);
    renderer_->DropAllEvents();
  }
  midifile_.reset();
  builder_.reset();
  renderer_.reset();
  song_.reset();
  thruStore_.reset();
}

int QelMomMidifilePlayer::Init(const QelMomConfig* config, const uint8_t* data, int32_t size,
                               const QelMomMidifileOptions* options) {
  if (!ZvBase::Init() || !config || !mutex_.IsValid()) return 0;
  context_ = config->context;
  song_.reset(new (std::nothrow) QelMomMidifileSong());
  if (!song_) return 0;
  song_->ownerEnd.callback = config->endCallback;
  song_->ownerEnd.status = &song_->ownerStatus;
  song_->ownerEnd.user = config->endUser;
  song_->ownerStatus.endValue = config->endValue;

  // The renderer reports the end of its queue to the player.
  QelMomConfig own = *config;
  own.endCallback = &QelMomMidifilePlayer::EndHandler;
  own.endValue = reinterpret_cast<intptr_t>(this);
  auto fail = [this]() {
    midifile_.reset();
    builder_.reset();
    renderer_.reset();
    song_.reset();
    return 0;
  };
  renderer_ = ZvRef<QelMom>::Adopt(QelMomP_Create(context_, &own));
  if (!renderer_) return fail();
  // A plain MIDI file parses straight into a song; other content parses
  // into the renderer, as its converter may set the renderer up as well.
  const bool plain = data && size >= 4 && std::memcmp(data, "MThd", 4) == 0;
  if (plain) {
    builder_ = ZvRef<QelMomSongBuilder>::Adopt(QelMomSongBuilder::Create());
    if (!builder_) return fail();
  }
  QelMom* target = plain ? static_cast<QelMom*>(builder_.get()) : renderer_.get();
  midifile_ = ZvRef<QelMomMidifile>::Adopt(QelMomMidifile::CreateFromData(target, data, size, options));
  if (!midifile_) return fail();
  converterDriven_ = midifile_->GetProperty(QELMOMMIDIFILE_PROP_CONVERTER_DRIVEN) == 1 ? 1 : 0;
  fileMode_ = converterDriven_ == 1 ? 0 : 1;
  if (midifile_->Reparse(0, 0) != ZV_OK) return fail();

  // The parse is kept as the song: every start, seek and loop queues it, so
  // none parses the file again (nor allocates on the audio thread).
  std::shared_ptr<const QelMomSong> parsed;
  if (plain) {
    parsed = builder_->TakeSong();
    // The renderer is told the transposition the parse applied, as a parse
    // into it would have told it.
    renderer_->Control(36, options && options->size >= 16 ? options->transpose : 0);
  } else {
    QelMomREvent* chain = renderer_->PopDueEvents(-1);
    parsed = QelMomSong::FromChain(chain);
    renderer_->FreeEventList(chain);
  }
  if (!parsed) return fail();
  song_->events = plain && fileMode_ ? QelMomSong_Share(QelMomSong_KeyOf(data, size, options),
                                                         std::move(parsed))
                                     : std::move(parsed);
  cursor_ = 0;
  slave_ = QelMomGenwold_UnitOfSlave(
      reinterpret_cast<QelMomRSlave*>(renderer_->GetInfo(QELMOM_INFO_SLAVE)));
  if (slave_) {
    hasSlave_ = 1;
    song_->length = static_cast<int32_t>(slave_->GetParam(QELMOM_GENWOLD_LENGTH));
  } else {
    // In file mode the time of the last event queued.
    song_->length = song_->events->LastTime();
  }
  // The store holds what the song brings due at once beside the silence, so
  // that a restart on the audio thread finds room for it; a slave's
  // renderer takes the whole queue at once.
  const ZvResult reserved =
      slave_ ? renderer_->ReserveSong(song_->events.get(), kSilenceEvents + kSpareEvents)
             : song_->events->ReserveBurst(renderer_.get(), kSilenceEvents + kSpareEvents);
  if (reserved != ZV_OK) return fail();
  return 1;
}

// ---------------------------------------------------------------------------
// Queue helpers (the caller holds the mutex)

void QelMomMidifilePlayer::ClearQueue() { renderer_->DropAllEvents(); }

void QelMomMidifilePlayer::Silence(int32_t time) {
  // An event the store has no room for is counted there; the rest still go.
  for (uint8_t channel = 0; channel < 16; ++channel) {
    renderer_->QueueShortMessage(uint8_t(0xB0 + channel), 123, 0, 0, time);
    renderer_->QueueShortMessage(uint8_t(0xB0 + channel), 121, 0, 0, time);
  }
}

void QelMomMidifilePlayer::Requeue(int32_t position, bool skip, bool silence) {
  ClearQueue();
  if (silence) Silence(song_->startTime);
  renderer_->QueueSong(song_->events.get(), song_->startTime, skip ? position : 0);
}

void QelMomMidifilePlayer::SlaveSet(int32_t id, intptr_t value) {
  if (slave_) slave_->SetParam(id, value);
}

// ---------------------------------------------------------------------------
// Transport (the caller holds the mutex)

ZvResult QelMomMidifilePlayer::Restart(int32_t position) {
  song_->startTime = renderer_->GetTime() - position;
  Requeue(position, true, true);
  return renderer_->Control(kControlRequeued, 0);
}

ZvResult QelMomMidifilePlayer::DoPlay() {
  if (!song_ || !renderer_) return ZV_ERR_ARG;
  if (song_->state == QELMOM_SONG_PLAYING) return ZV_OK;
  // The renderer's start resets its clock, so it comes before the piece is
  // queued against that clock. The end notice waits until all is queued.
  renderer_->Control(kControlIdleMode, 0);
  ZvResult r = renderer_->Start();
  if (r == ZV_OK) r = Restart(song_->position);
  if (r == ZV_OK) r = renderer_->Control(kControlRequeued, 0);
  if (r != ZV_OK) {
    ClearQueue();
    renderer_->Flush();
    renderer_->Control(kControlIdleMode, 1);
    return r;
  }
  SlaveSet(QELMOM_GENWOLD_START, 1);
  renderer_->Control(kControlIdleMode, 1);
  song_->state = QELMOM_SONG_PLAYING;
  return ZV_OK;
}

ZvResult QelMomMidifilePlayer::DoStop() {
  if (!song_) return ZV_ERR_ARG;
  if (song_->state == QELMOM_SONG_STOPPED) return ZV_OK;
  ClearQueue();
  renderer_->Flush();
  song_->startTime = 0;
  SlaveSet(QELMOM_GENWOLD_STOP, 1);
  renderer_->Control(kControlRequeued, 0);
  song_->state = QELMOM_SONG_STOPPED;
  return ZV_OK;
}

ZvResult QelMomMidifilePlayer::DoPause(bool fromEnd) {
  if (!song_) return ZV_ERR_ARG;
  if (song_->state == QELMOM_SONG_STOPPED) {
    song_->state = QELMOM_SONG_PAUSED;
    return ZV_OK;
  }
  if (song_->state != QELMOM_SONG_PLAYING) return ZV_OK;
  const int32_t at = renderer_->GetTime() - song_->startTime;
  song_->position = at < 0 ? 0 : at;
  // Both modes clear the queue: the renderer's flush resets its clock and
  // its channels but leaves queued events, which would play on.
  ClearQueue();
  if (fromEnd) {
    // A piece that played to its end lets its last notes and its room ring
    // out: they go into their release, nothing is cut.
    renderer_->Control(QELMOM_CONTROL_RELEASE_ALL, 0);
  } else {
    if (!fileMode_) Silence(song_->startTime);
    renderer_->Flush();
  }
  SlaveSet(QELMOM_GENWOLD_STOP, 1);
  song_->state = QELMOM_SONG_PAUSED;
  return ZV_OK;
}

int32_t QelMomMidifilePlayer::DoSeek(int32_t position) {
  if (!song_) return ZV_ERR_ARG;
  if (position < 0) position = 0;
  if (song_->state != QELMOM_SONG_PLAYING) {
    song_->position = position;
    SlaveSet(QELMOM_GENWOLD_POSITION, position);
    return position;
  }
  renderer_->Control(kControlIdleMode, 0);
  ZvResult r = ZV_OK;
  if (slave_) {
    SlaveSet(QELMOM_GENWOLD_POSITION, position);
  } else {
    r = Restart(position);
    if (r == ZV_OK) r = renderer_->Control(kControlRequeued, 0);
  }
  renderer_->Control(kControlIdleMode, 1);
  return r == ZV_OK ? position : r;
}

// ---------------------------------------------------------------------------
// End of data

void QelMomMidifilePlayer::EndHandler(intptr_t, QelMomEndStatus* status, intptr_t,
                                      QelMomEndCallbackBlock*) {
  if (!status) return;
  status->state = 1;
  if (auto* player = reinterpret_cast<QelMomMidifilePlayer*>(status->endValue)) player->OnEnd();
}

void QelMomMidifilePlayer::OnEnd() {
  ZvMutexLock lock(mutex_);
  if (!song_ || !renderer_ || song_->state != QELMOM_SONG_PLAYING) return;
  // A transport call that ran while this notice waited for the lock has
  // queued the piece again: the end it reported is gone.
  if (!slave_ && renderer_->GetInfo(QELMOM_INFO_COUNT) != 0) return;
  song_->position = 0;
  DoPause(true);
  song_->position = song_->length;
  SlaveSet(QELMOM_GENWOLD_POSITION, song_->length);
  if (loop_) {
    song_->position = 0;
    SlaveSet(QELMOM_GENWOLD_POSITION, 0);
    DoPlay();
  }
  if (song_->ownerEnd.callback) song_->ownerStatus.state = 2;
}

void QelMomMidifilePlayer::ThruReceiver(intptr_t user, QelMomREvent* chain) {
  auto* player = reinterpret_cast<QelMomMidifilePlayer*>(user);
  if (player && player->thruStore_ && chain) player->thruStore_->QueueEventList(chain);
}

// ---------------------------------------------------------------------------
// Public operations

ZvResult QelMomMidifilePlayer::PlayOnce() {
  ZvMutexLock lock(mutex_);
  if (!renderer_) return ZV_ERR_ARG;
  loop_ = 0;
  return DoPlay();
}

ZvResult QelMomMidifilePlayer::Play(const QelMomMidifilePlayRecord* record) {
  ZvMutexLock lock(mutex_);
  if (!renderer_ || !record) return ZV_ERR_ARG;
  loop_ = record->loop;
  ZvResult r = DoPlay();
  if (record->size >= 12 && record->tempo != 0) renderer_->Control(kControlTempo, record->tempo);
  return r;
}

ZvResult QelMomMidifilePlayer::Stop() {
  ZvMutexLock lock(mutex_);
  return DoStop();
}

ZvResult QelMomMidifilePlayer::Pause() {
  ZvMutexLock lock(mutex_);
  return DoPause(false);
}

ZvResult QelMomMidifilePlayer::PauseRinging() {
  ZvMutexLock lock(mutex_);
  return DoPause(true);
}

int32_t QelMomMidifilePlayer::Seek(int32_t position) {
  ZvMutexLock lock(mutex_);
  return DoSeek(position);
}

int32_t QelMomMidifilePlayer::GetLength() {
  ZvMutexLock lock(mutex_);
  return song_ ? song_->length : 0;
}

int32_t QelMomMidifilePlayer::GetPosition(intptr_t, intptr_t) {
  ZvMutexLock lock(mutex_);
  if (!song_) return 0;
  if (song_->state != QELMOM_SONG_PLAYING) return song_->position;
  if (slave_) return static_cast<int32_t>(slave_->GetParam(QELMOM_GENWOLD_POSITION));
  const int32_t at = renderer_->GetTime() - song_->startTime;
  return at < 0 ? 0 : at;
}

int32_t QelMomMidifilePlayer::GetState() {
  ZvMutexLock lock(mutex_);
  return song_ ? song_->state : QELMOM_SONG_STOPPED;
}

ZvResult QelMomMidifilePlayer::SendCommand(int32_t command, intptr_t argument) {
  if (command == kControlIdleMode || !renderer_) return ZV_OK;
  return renderer_->Control(command, argument);
}

intptr_t QelMomMidifilePlayer::GetInfo(int32_t what, intptr_t argument) {
  ZvMutexLock lock(mutex_);
  if (what == QELMOMMIDIFILE_PROP_FORMAT || what == QELMOMMIDIFILE_PROP_MIME)
    return midifile_ ? midifile_->GetProperty(what) : ZV_ERR_ARG;
  if (what == QELMOMMIDIFILE_PROP_SYNTHETIC)
    return fileMode_ || !midifile_ ? 0 : midifile_->GetProperty(what);
  return renderer_ ? renderer_->GetInfo(what, argument) : 0;
}

int32_t QelMomMidifilePlayer::DispatchEvents(QelMom* target, int32_t until, int32_t kinds) {
  ZvMutexLock lock(mutex_);
  if (!target || !song_ || !renderer_) return 0;
  if (slave_ && !thruRegistered_) {
    thruStore_ = ZvRef<QelMomR>::Adopt(QelMomR::Create(context_, nullptr));
    if (thruStore_) {
      thruRegistered_ = 1;
      QelMomSynthControl receiver;
      receiver.function = reinterpret_cast<void*>(&QelMomMidifilePlayer::ThruReceiver);
      receiver.user = reinterpret_cast<intptr_t>(this);
      renderer_->Control(kControlThru, reinterpret_cast<intptr_t>(&receiver));
    }
  }
  target->DropAllEvents();

  // One event by kind bits; true when it was queued.
  auto dispatch = [&](int64_t time, uint32_t word, uint32_t length, const uint8_t* bytes) {
    const int32_t t = ClampTime(time);
    if (length > 4) {
      return (kinds & QELMOM_DISPATCH_META) && bytes[0] == 0xFF && bytes[1] >= 1 &&
             bytes[1] <= 7 && target->QueueLongMessage(bytes, length, t) == ZV_OK;
    }
    uint32_t type = word & 0xF0;
    if (type == 0x90 && ((word >> 16) & 0xFF) == 0) {
      word &= ~0x10u;  // a note-on of velocity 0 is a note-off
      type = 0x80;
    }
    const uint32_t controller = (word >> 8) & 0xFF;
    int32_t bit = 0;
    if (type == 0x90) bit = QELMOM_DISPATCH_NOTE_ON;
    if (type == 0x80) bit = QELMOM_DISPATCH_NOTE_OFF;
    if (type == 0xC0 || (type == 0xB0 && (controller == 0 || controller == 32)))
      bit = QELMOM_DISPATCH_PROGRAM;
    return (kinds & bit) && target->QueuePackedEvent(word, t) == ZV_OK;
  };
  int32_t count = 0;
  if (thruStore_) {
    QelMomREvent* thru = thruStore_->PopDueEvents(-1);
    for (const QelMomREvent* e = thru; e && e->time <= until; e = e->next)
      if (dispatch(e->time, e->data, e->length, e->longData.get())) ++count;
    thruStore_->FreeEventList(thru);
    return count;
  }
  if (until < 1) {
    cursor_ = 0;
    return 0;
  }
  const QelMomSong& song = *song_->events;
  for (; cursor_ < song.Count() && song.At(cursor_).time <= until; ++cursor_) {
    const QelMomSongEvent& e = song.At(cursor_);
    if (dispatch(e.time, e.data, e.length, e.length > 4 ? song.LongData(e) : nullptr)) ++count;
  }
  return count;
}

ZvResult QelMomMidifilePlayer::SetCustomInstrument(const QelMomCustomInstrumentRequest* request) {
  return renderer_ ? renderer_->SetCustomInstrument(request) : ZV_ERR_ARG;
}

intptr_t QelMomMidifilePlayer::GetText(int32_t what, QelMomMidifileTextRecord* record) {
  ZvMutexLock lock(mutex_);
  if (what != QELMOMMIDIFILE_PROP_TEXT || !midifile_) return 0;
  return midifile_->GetIndexedProperty(what, reinterpret_cast<intptr_t>(record));
}

QelMom* QelMomMidifilePlayer::GetRenderer() { return renderer_.get(); }

ZvResult QelMomMidifilePlayer::SendPackedNow(uint32_t packed) {
  return renderer_ ? renderer_->SendPackedNow(packed, 0) : ZV_ERR_ARG;
}
ZvResult QelMomMidifilePlayer::SendShortNow(uint8_t status, uint8_t data1, uint8_t data2,
                                            uint8_t byte3) {
  return renderer_ ? renderer_->SendShortNow(status, data1, data2, byte3, 0) : ZV_ERR_ARG;
}
ZvResult QelMomMidifilePlayer::SendLongNow(const uint8_t* bytes, uint32_t length) {
  return renderer_ ? renderer_->SendLongNow(bytes, length, 0) : ZV_ERR_ARG;
}
ZvResult QelMomMidifilePlayer::QueuePackedEvent(uint32_t packed) {
  return renderer_ ? renderer_->QueuePackedEvent(packed, 0) : ZV_ERR_ARG;
}
ZvResult QelMomMidifilePlayer::QueueShortMessage(uint8_t status, uint8_t data1, uint8_t data2,
                                                 uint8_t byte3) {
  return renderer_ ? renderer_->QueueShortMessage(status, data1, data2, byte3, 0) : ZV_ERR_ARG;
}
ZvResult QelMomMidifilePlayer::QueueLongMessage(const uint8_t* bytes, uint32_t length) {
  return renderer_ ? renderer_->QueueLongMessage(bytes, length, 0) : ZV_ERR_ARG;
}
