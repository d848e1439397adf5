/*
 * Renders MIDI blocks in software: a base class keeps the sample clock, the output format and an
 * optional slave, and the DLS class makes the sound through a synthesis engine. RenderBlock is the
 * audio path: it asks the slave or renders directly, advances the clock by one block, and gives
 * the end notice after letting its lock go. While the context collects due events, the DLS
 * renderer also feeds live events to a second, thru renderer, whose queue is merged with the
 * song's own when due events are popped. Init must succeed before use, and Start flushes before it
 * marks the renderer as running.
 */
#include "sound/qel_mom_rsoft.h"

#include <cstring>
#include <new>

#include "foundation/zv_context.h"
#include "foundation/zv_thread.h"
#include "sound/synth_engine.h"

namespace {

constexpr int32_t kDefaultFrames = 1024;
constexpr int32_t kDefaultRate = 22050;

}  // namespace

// ---------------------------------------------------------------------------
// QelMomRSoft

QelMomRSoft::QelMomRSoft() = default;

QelMomRSoft::~QelMomRSoft() {
  // Removable records go before the set user does (the DLS renderer has
  // already let its engine go, so nothing is left to tell).
  customs_.Remove(nullptr, nullptr);
  if (slave_) slave_->Release();
  slave_ = nullptr;
}

// Fails without a config, for mode 0 or without a valid lock. Each format field is taken from the
// config's output first, then for rate and channels from the config itself, then from a default,
// so the rate is positive before anything divides by it.
int QelMomRSoft::Init(QelContext* context, const QelMomConfig* config) {
  context_ = context;
  if (!QelMomR::Init(context, config)) return 0;
  if (!config || config->mode == 0) return 0;
  if (!slaveLock_.IsValid()) return 0;
  // Mode 2 matters while no slave is attached: RenderBlock then passes the caller's info on and
  // gives no end notice.
  slaveMode_ = config->mode == 2 ? 1 : 0;
  output_ = config->output;
  output_.size = static_cast<int32_t>(sizeof output_);
  if (output_.sampleRate <= 0) output_.sampleRate = config->sampleRate > 0 ? config->sampleRate : kDefaultRate;
  if (output_.channels <= 0) output_.channels = config->channels > 0 ? config->channels : 2;
  if (output_.framesPerBlock <= 0) output_.framesPerBlock = kDefaultFrames;
  rate_ = output_.sampleRate;
  // Multiplied in 64 bits so that a large block cannot overflow. The division rounds down: 1024
  // frames at 22050 Hz give 46 ms.
  blockMs_ = static_cast<int32_t>(int64_t{output_.framesPerBlock} * 1000 / rate_);
  output_.blockMs = blockMs_;
  blockMsSet_ = 0;
  running_ = 0;
  clock_ = 0;
  pushFormat_ = 1;
  return 1;
}

// Turns the frame clock into milliseconds: ten blocks of 1024 frames at 22050 Hz are 10240 frames,
// which give 464. Without a positive rate the answer is 0.
int32_t QelMomRSoft::GetTime() {
  if (rate_ <= 0) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(clock_.load() * 1000 / uint64_t(rate_)));
}

intptr_t QelMomRSoft::GetInfo(int32_t what, intptr_t argument) {
  switch (what) {
    case QELMOM_INFO_BLOCK_MS: return blockMs_;
    case QELMOM_INFO_KIND: return 2;
    case QELMOM_INFO_SLAVE: {
      ZvMutexLock lock(slaveLock_);
      // The pointer is handed out without an added reference, so it is good only while the slave
      // stays attached.
      return reinterpret_cast<intptr_t>(slave_);
    }
    // With a slave attached, the slave decides; otherwise an empty event queue counts as finished.
    // The lock keeps AttachSlave from releasing the slave during the query.
    case QELMOM_INFO_FINISHED: {
      ZvMutexLock lock(slaveLock_);
      if (slave_) return slave_->Query(3, 12) == 1 ? 1 : 0;
      return GetInfo(QELMOM_INFO_COUNT) == 0 ? 1 : 0;
    }
    default: return QelMomR::GetInfo(what, argument);
  }
}

// Takes its own reference and sets the format before the slave becomes visible to the audio
// thread. Null detaches the current one. Adding the new reference before dropping the old also
// keeps a slave alive when it is attached a second time.
void QelMomRSoft::AttachSlave(QelMomRSlave* slave) {
  if (slave) {
    slave->AddRef();
    if (pushFormat_) {
      ZvAudioFormat f{};
      ZvAudioFormat_Make(rate_, output_.channels, output_.framesPerBlock, &f);
      slave->SetFormat(&f);
    }
  }
  QelMomRSlave* old;
  {
    // RenderBlock holds this lock while it renders, so the swap waits for a running block. The old
    // slave is released after the lock, since that may destroy it.
    ZvMutexLock lock(slaveLock_);
    old = slave_;
    slave_ = slave;
  }
  if (old) old->Release();
}

ZvResult QelMomRSoft::Control(int32_t command, intptr_t argument) {
  switch (command) {
    case QELMOM_CONTROL_BLOCK_MS:
      // Replaces the value that QELMOM_INFO_BLOCK_MS answers; output_.blockMs keeps the one worked
      // out in Init.
      blockMs_ = static_cast<int32_t>(argument);
      blockMsSet_ = 1;
      return ZV_OK;
    case QELMOM_CONTROL_SLAVE:
      AttachSlave(reinterpret_cast<QelMomRSlave*>(argument));
      return ZV_OK;
    default:
      return QelMomR::Control(command, argument);
  }
}

ZvResult QelMomRSoft::Start() {
  // Flush is virtual, so a derived class resets its own state here too. It clears running_, which
  // is why the flag is set afterwards.
  Flush();
  running_ = 1;
  return ZV_OK;
}

// Stops and rewinds the clock only; queued events stay until DropAllEvents.
ZvResult QelMomRSoft::Flush() {
  running_ = 0;
  clock_ = 0;
  return ZV_OK;
}

ZvResult QelMomRSoft::RenderBlock(int32_t* buffer, QelMomBlockInfo* info) {
  // Whatever the render sets off (an end notice that loops the song, say)
  // runs as audio-thread work.
  ZvAudioThreadScope audio;
  renderCalls_.fetch_add(1);
  bool queuedBefore = false;
  bool slaveFinished = false;
  QelMomRSlave* slave;
  {
    ZvMutexLock lock(slaveLock_);
    // The slave is followed only while the lock is held. After the block the pointer is merely
    // tested for null, because another thread may have detached and released it by then.
    slave = slave_;
    if (slave) {
      // Stands in when the caller passes no info, since the slave needs a place for the live input
      // and Render one for the mode.
      QelMomBlockInfo local;
      QelMomBlockInfo* use = info ? info : &local;
      use->input = LiveInput();
      int answer = slave->RenderOrDecline(buffer, use);
      // Answers 0 and 1 have this renderer fill the buffer, with the answer passed on as the mode.
      // For other answers Render is not called, but the clock still advances.
      if (answer == 0 || answer == 1) {
        use->mode = answer;
        Render(buffer, use);
      }
    } else if (slaveMode_) {
      Render(buffer, info);
    } else {
      // Counted before rendering, so the block that uses up the last event still leads to
      // CheckIdle, while later blocks, which start with an empty queue, do not repeat it.
      queuedBefore = GetInfo(QELMOM_INFO_COUNT) != 0;
      Render(buffer, nullptr);
    }
    // Advanced after Render, so during a block the clock still stands at the block's first frame.
    clock_.fetch_add(static_cast<uint64_t>(output_.framesPerBlock));
    if (slave) slaveFinished = slave->Query(3, static_cast<intptr_t>(clock_.load() >> 32)) == 1;
  }
  // The end notice runs with none of our locks held: its handler takes the
  // player's lock, and the player calls in here holding it (player, then
  // synthesiser).
  if (slave) {
    if (slaveFinished) CheckIdle(1);
  } else if (!slaveMode_ && queuedBefore) {
    CheckIdle(0);
  }
  return ZV_OK;
}

ZvResult QelMomRSoft::SetCustomInstrument(const QelMomCustomInstrumentRequest* request) {
  if (!request) return ZV_ERR_ARG;
  return customs_.Apply(*request, SetUser());
}

const DlsInstrument* QelMomRSoft::FindCustomInstrument(QelMomDlsInstrumentLookup* lookup) {
  return lookup ? customs_.Find(lookup) : nullptr;
}

// The base class has no engine to inform; the DLS renderer overrides this.
ZvResult QelMomRSoft::EngineCommand(const QelMomDlsInstrumentRequest*) { return ZV_OK; }

// ---------------------------------------------------------------------------
// QelMomRSoftDls1

QelMomRSoftDls1::QelMomRSoftDls1() = default;

QelMomRSoftDls1::~QelMomRSoftDls1() {
  // The engine (and every voice reading a custom set's waves) goes before
  // the custom records let their sets go.
  thru_.reset();
  thruStore_.reset();
  engine_.reset();
}

// Copies only as many bytes as the config says it has, at most the size of this struct. The fields
// beyond a shorter config keep the values config_ had, and the size is then set to the full
// struct.
int QelMomRSoftDls1::Init(QelContext* context, const QelMomConfig* config) {
  if (!QelMomRSoft::Init(context, config)) return 0;
  size_t bytes = config->size > 0 ? static_cast<size_t>(config->size) : 0;
  if (bytes > sizeof config_) bytes = sizeof config_;
  std::memcpy(static_cast<void*>(&config_), config, bytes);
  config_.size = static_cast<int32_t>(sizeof config_);
  // The format completed by the base Init replaces the caller's, so the engine works with the
  // final rate, channels and block length.
  config_.output = OutputFormat();
  if (config_.sampleRate <= 0) config_.sampleRate = SampleRate();
  if (config_.channels <= 0) config_.channels = config_.output.channels;
  zvContext_ = config_.zvContext;
  engine_.reset(new (std::nothrow) KSynthEngine());
  if (!engine_) return 0;
  if (engine_->Init(this, &config_) != ZV_OK) {
    engine_.reset();
    return 0;
  }
  return 1;
}

intptr_t QelMomRSoftDls1::GetInfo(int32_t what, intptr_t argument) {
  if (what == QELMOM_INFO_DROPPED) {
    // The live events the thru renderer had no room for count too.
    intptr_t dropped = QelMomRSoft::GetInfo(what, argument);
    ZvMutexLock lock(BlockLock());
    return dropped + (thruStore_ ? thruStore_->GetInfo(what, argument) : 0);
  }
  if ((what == QELMOM_INFO_VOICES_PLAYING || what == QELMOM_INFO_VOICES_HELD) && engine_) {
    // The voices are counted under the engine's lock, so that the pool does not change during the
    // count.
    ZvMutexLock lock(engine_->Lock());
    return engine_->Pool()->CountAnswering(what == QELMOM_INFO_VOICES_PLAYING ? QEL_FX_TG_PLAYING
                                                                             : QEL_FX_TG_HELD);
  }
  return QelMomRSoft::GetInfo(what, argument);
}

// Needs an engine and a record whose size has been checked, both of which Control ensures. For the
// first three commands a non-zero parameter forwards a single setting to the line, with 0, 1 or 2
// naming the target, while parameter 0 applies the whole graph or text. A missing graph or text is
// no error.
ZvResult QelMomRSoftDls1::ControlRecord(int32_t command, const QelMomSynthControl* rec) {
  KSynthEngine& e = *engine_;
  switch (command) {
    case QELMOM_CONTROL_LINE_GRAPH:
      if (rec->parameter != 0)
        return e.ForwardToLine(0, rec->line, rec->parameter, reinterpret_cast<intptr_t>(rec->text),
                               rec->textLength, false);
      if (!rec->unit) return ZV_OK;
      {
        ZvResult r = e.SetLineGraph(rec->line, rec->unit, 0);
        // The flags are set only once the graph has been accepted, so a refused graph leaves them
        // as they were.
        if (r == ZV_OK) e.SetLineFlags(rec->line, rec->panOff != 0, rec->sendsOff != 0);
        return r;
      }
    case QELMOM_CONTROL_EFFECTS:
      if (rec->parameter != 0)
        return e.ForwardToLine(1, rec->line, rec->parameter, reinterpret_cast<intptr_t>(rec->text),
                               rec->textLength, false);
      return rec->text ? e.ApplyEffectsText(rec->text, rec->textLength) : ZV_OK;
    case QELMOM_CONTROL_EFFECT_SET:
      if (rec->parameter != 0)
        return e.ForwardToLine(2, rec->line, rec->parameter, reinterpret_cast<intptr_t>(rec->text),
                               rec->textLength, false);
      return rec->text ? e.ApplySetText(rec->text, rec->textLength) : ZV_OK;
    // These four commands forward one value of the record, value1 under 132 and value2 under 131.
    // A zero value does nothing and still answers ZV_OK.
    case QELMOM_CONTROL_POST_CONTROL:
      return rec->value1 ? e.ForwardToLine(1, rec->line, 132, rec->value1, 0, true) : ZV_OK;
    case QELMOM_CONTROL_POST_JUNCTION:
      return rec->value2 ? e.ForwardToLine(1, rec->line, 131, rec->value2, 0, true) : ZV_OK;
    case QELMOM_CONTROL_SET_CONTROL:
      return rec->value1 ? e.ForwardToLine(2, rec->line, 132, rec->value1, 0, true) : ZV_OK;
    case QELMOM_CONTROL_SET_JUNCTION:
      return rec->value2 ? e.ForwardToLine(2, rec->line, 131, rec->value2, 0, true) : ZV_OK;
    default:
      return ZV_OK;
  }
}

// The argument is a number or a pointer depending on the command, so rec may be followed only in
// the cases that expect a record. Without an engine nothing is done, not even the commands of the
// base class.
ZvResult QelMomRSoftDls1::Control(int32_t command, intptr_t argument) {
  if (!engine_) return ZV_OK;
  KSynthEngine& e = *engine_;
  e.ReleaseRetired();
  int32_t value = static_cast<int32_t>(argument);
  auto* rec = reinterpret_cast<const QelMomSynthControl*>(argument);
  switch (command) {
    case QELMOM_CONTROL_MASTER_VOLUME: e.SetMasterVolume(value); return ZV_OK;
    case QELMOM_CONTROL_CHANNELS: return e.RebuildChannels(value);
    case QELMOM_CONTROL_OBSERVER: e.SetObserver(reinterpret_cast<QelFxP*>(argument)); return ZV_OK;
    case QELMOM_CONTROL_SMOOTHING: e.SetOutputSmoothing(value == 1); return ZV_OK;
    case QELMOM_CONTROL_POLYPHONY: e.SetPolyphony(value); return ZV_OK;
    case QELMOM_CONTROL_LINE_GRAPH:
    case QELMOM_CONTROL_EFFECTS:
    case QELMOM_CONTROL_EFFECT_SET:
    case QELMOM_CONTROL_POST_CONTROL:
    case QELMOM_CONTROL_POST_JUNCTION:
    case QELMOM_CONTROL_SET_CONTROL:
    case QELMOM_CONTROL_SET_JUNCTION:
      // A record shorter than this struct would be read past its end, so it is ignored.
      if (!rec || rec->size < static_cast<int32_t>(sizeof(QelMomSynthControl))) return ZV_OK;
      return ControlRecord(command, rec);
    case QELMOM_CONTROL_PRE_DISPATCH:
      // Null removes the function, while a record that is too short leaves the present one in
      // place. The event callback below follows the same rule.
      if (!rec) {
        e.SetPreDispatch(nullptr, 0);
      } else if (rec->size >= static_cast<int32_t>(sizeof(QelMomSynthControl))) {
        e.SetPreDispatch(reinterpret_cast<KSynthPreDispatchFn>(rec->function), rec->user);
      }
      return ZV_OK;
    case QELMOM_CONTROL_EVENT_CALLBACK:
      if (!rec) {
        e.SetEventCallback(nullptr, 0);
      } else if (rec->size >= static_cast<int32_t>(sizeof(QelMomSynthControl))) {
        e.SetEventCallback(reinterpret_cast<KSynthEventFn>(rec->function), rec->user);
      }
      return ZV_OK;
    case QELMOM_CONTROL_OPTION_WORD: e.SetOptionWord(value); return ZV_OK;
    case QELMOM_CONTROL_SELECTION_OPTION: e.SetSelectionOption(value); return ZV_OK;
    case QELMOM_CONTROL_MUTE:
      // The top bit is the switch and the lower 31 bits are the channel: 0x80000005 passes channel
      // 5 with true, and plain 5 passes it with false.
      e.SetChannelMute(static_cast<int32_t>(static_cast<uint32_t>(value) & 0x7FFFFFFFu),
                       (static_cast<uint32_t>(value) & 0x80000000u) != 0);
      return ZV_OK;
    case QELMOM_CONTROL_TRANSPOSE: e.SetTransposition(value); return ZV_OK;
    case QELMOM_CONTROL_TEMPO:
      // Values up to 1000 are ignored without an error.
      if (argument > 1000) {
        ZvMutexLock lock(e.Lock());
        SetTempoFactor(value);
      }
      return ZV_OK;
    case QELMOM_CONTROL_RELEASE_ALL: e.ReleaseAll(); return ZV_OK;
    case QELMOM_CONTROL_TEMPO_RESTART: {
      ZvMutexLock lock(e.Lock());
      SetFlag();
      return ZV_OK;
    }
    default:
      return QelMomRSoft::Control(command, argument);
  }
}

ZvResult QelMomRSoftDls1::Start() {
  // The thru queue is swapped in under the block lock, since the audio
  // thread may be rendering.
  const bool collecting = zvContext_ && zvContext_->collectDueEvents.load() == 1;
  const int64_t start = collecting ? zvContext_->eventTimeCurrent.load() : 0;
  ZvRef<QelMomR> made;
  // The thru renderer is made outside the block lock and not on the audio thread, so creating it
  // does not hold up a block. A first start on the audio thread therefore runs without one.
  if (collecting && !ZvOnAudioThread()) {
    bool have;
    {
      ZvMutexLock lock(BlockLock());
      have = static_cast<bool>(thruStore_);
    }
    if (!have) made = ZvRef<QelMomR>::Adopt(QelMomR::Create(Context(), nullptr));
  }
  QelMomR* use;
  {
    ZvMutexLock lock(BlockLock());
    // Checked again under the lock, as another start may have stored a renderer meanwhile. The
    // spare one is then destroyed below, after the lock.
    if (made && !thruStore_) thruStore_ = std::move(made);
    // Without collecting, thru_ becomes empty and live events are not taken in, but thruStore_
    // keeps the renderer for a later start.
    use = collecting ? thruStore_.get() : nullptr;
    thru_ = ZvRef<QelMomR>::Share(use);
  }
  made.reset();
  // Live events of an earlier start are not played late.
  if (use) use->DropAllEvents();
  if (engine_) engine_->ReselectPrograms(false);
  const ZvResult result = QelMomRSoft::Start();
  // The start's flush zeroes the sample clock and the thru start together;
  // the thru start is set after it, or live events would wait as long as
  // the audio clock ran before this start.
  ZvMutexLock lock(BlockLock());
  thruStart_ = start;
  return result;
}

ZvResult QelMomRSoftDls1::Flush() {
  QelMomRSoft::Flush();
  if (engine_) engine_->Reset();
  ZvMutexLock lock(BlockLock());
  thruStart_ = 0;
  return ZV_OK;
}

ZvResult QelMomRSoftDls1::Render(int32_t* buffer, QelMomBlockInfo* info) {
  if (!engine_ || !buffer) return ZV_OK;
  if (thru_ && zvContext_) {
    // The context's live events of this block, timed from the thru start.
    for (const QelMomREvent* ev = zvContext_->dueEvents; ev; ev = ev->next) {
      // With a start of 5000, an event at 5200 is sent for 200, and one at 4990 for 0 instead of a
      // negative time.
      int64_t t = ev->time - thruStart_;
      int32_t time = t < 0 ? 0 : t > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t);
      if (ev->length >= 5 && ev->longData) {
        thru_->SendLongNow(ev->longData.get(), ev->length, time);
      } else {
        thru_->SendShortNow(ev->Byte(0), ev->Byte(1), ev->Byte(2), ev->Byte(3), time);
      }
    }
  }
  engine_->Render(buffer, FramesPerBlock(), info);
  return ZV_OK;
}

// The chain belongs to the context and is only lent to the slave for the block; it is null while
// no thru renderer is in use.
const QelMomREvent* QelMomRSoftDls1::LiveInput() const {
  return thru_ && zvContext_ ? zvContext_->dueEvents : nullptr;
}

QelMomREvent* QelMomRSoftDls1::PopDueEvents(int32_t time) {
  // The piece keeps playing from the own queue while live events come
  // through the thru renderer: both are due together, the piece's first.
  QelMomREvent* own = QelMomRSoft::PopDueEvents(time);
  if (!thru_) return own;
  return ZvMidiEvent_MergeChains(own, thru_->PopDueEvents(time));
}

// Lets the engine see the long messages ahead of time, away from the audio thread; on that thread
// the step is skipped and the events are queued all the same. Messages of up to 4 bytes have no
// long data and are passed over.
void QelMomRSoftDls1::PrepareMarkers(const QelMomREvent* chain) {
  if (!engine_ || ZvOnAudioThread()) return;
  for (const QelMomREvent* e = chain; e; e = e->next)
    if (e->length >= 5 && e->longData) engine_->PrepareMarker(e->longData.get(), e->length);
}

ZvResult QelMomRSoftDls1::QueueLongMessage(const uint8_t* bytes, uint32_t length, int32_t time) {
  if (engine_ && bytes && length >= 3 && !ZvOnAudioThread())
    engine_->PrepareMarker(bytes, length);
  return QelMomRSoft::QueueLongMessage(bytes, length, time);
}

int32_t QelMomRSoftDls1::QueueEventList(const QelMomREvent* chain) {
  // Comes before queueing, because once queued an event may be reached by the audio thread.
  // QueueLongMessage and QueueSong keep the same order.
  PrepareMarkers(chain);
  return QelMomRSoft::QueueEventList(chain);
}

void QelMomRSoftDls1::PrepareMarkers(const QelMomSong* song) {
  if (!engine_ || !song || ZvOnAudioThread()) return;
  for (size_t i = 0; i < song->Count(); ++i) {
    const QelMomSongEvent& e = song->At(i);
    if (e.length >= 5) engine_->PrepareMarker(song->LongData(e), e.length);
  }
}

int32_t QelMomRSoftDls1::QueueSong(const QelMomSong* song, int32_t start, int32_t position) {
  PrepareMarkers(song);
  return QelMomRSoft::QueueSong(song, start, position);
}

// Empties both queues, or live events would still come out of PopDueEvents after the song's were
// dropped.
void QelMomRSoftDls1::DropAllEvents() {
  if (thru_) thru_->DropAllEvents();
  QelMomRSoft::DropAllEvents();
}

ZvResult QelMomRSoftDls1::SetCustomInstrument(const QelMomCustomInstrumentRequest* request) {
  ZvResult r = QelMomRSoft::SetCustomInstrument(request);
  // Runs after the records have changed, and even when the request failed, so that programs are
  // chosen again from the records as they now stand.
  if (engine_) engine_->ReselectPrograms(true);
  return r;
}

ZvResult QelMomRSoftDls1::EngineCommand(const QelMomDlsInstrumentRequest* request) {
  if (!engine_ || !request) return ZV_OK;
  ZvMutexLock lock(engine_->Lock());
  engine_->ForgetDlsSet(request->set);
  return ZV_OK;
}

// Each call must be paired with UnlockEngine, as no scope object lets the lock go. Without an
// engine both do nothing.
void QelMomRSoftDls1::LockEngine() {
  if (engine_) engine_->Lock().Lock();
}

void QelMomRSoftDls1::UnlockEngine() {
  if (engine_) engine_->Lock().Unlock();
}

// Takes no lock here, unlike EngineCommand, which makes the same call under the engine's lock. A
// caller can hold that lock around it with LockEngine and UnlockEngine.
void QelMomRSoftDls1::ForgetDlsSet(const QelMomDls* set) {
  if (engine_) engine_->ForgetDlsSet(set);
}
