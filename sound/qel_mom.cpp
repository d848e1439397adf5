#include "sound/qel_mom.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The data word of a short event keeps only the bytes its length covers.
uint32_t MaskToLength(uint32_t word, uint32_t length) {
  switch (length) {
    case 4: return word;
    case 3: return word & 0xFFFFFFu;
    case 2: return word & 0xFFFFu;
    default: return word & 0xFFu;
  }
}

uint32_t PackBytes(const uint8_t* bytes, uint32_t length) {
  uint32_t word = 0;
  for (uint32_t i = 0; i < length && i < 4; ++i) word |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return word;
}

// An event of `length` bytes: inline up to 4, else with its own byte buffer.
QelMomREvent* NewEvent(uint32_t length) {
  auto* e = new (std::nothrow) QelMomREvent();
  if (!e || length <= 4) return e;
  e->longData.reset(new (std::nothrow) uint8_t[length]);
  if (!e->longData) {
    delete e;
    return nullptr;
  }
  return e;
}

int32_t SaturateToInt32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

QelHeap* QelHeap::Create(int32_t blockSize, int32_t blockCount) {
  auto* heap = new (std::nothrow) QelHeap();
  if (!heap) return nullptr;
  heap->Init();
  heap->blockSize_ = blockSize;
  heap->blockCount_ = blockCount;
  return heap;
}

int QelMom::Init(QelContext*, const QelMomConfig*) { return ZvBase::Init(); }

QelMomR* QelMomR::Create(QelContext* context, const QelMomConfig* config) {
  return ZvCreate(new (std::nothrow) QelMomR(),
                  [&](QelMomR* r) { return r->Init(context, config); });
}

int QelMomR::Init(QelContext* context, const QelMomConfig* config) {
  warpMode_ = 0;
  warpFactor_ = 1.0f;
  warpT0_ = 0;
  warpRebase_ = 0;
  context_ = context;
  directNotify_ = (config && (config->mode == 1 || config->mode == 2)) ? 1 : 0;
  idleMode_ = 1;
  idle_ = QelMomRIdleRecord();
  idleArmed_ = 0;
  if (!QelMom::Init(context, config)) return 0;

  if (config && config->endCallback) {
    endCallback_.reset(new (std::nothrow) QelMomEndCallbackBlock());
    endStatus_.reset(new (std::nothrow) QelMomEndStatus());
    if (!endCallback_ || !endStatus_) {
      endCallback_.reset();
      endStatus_.reset();
      return 0;
    }
    endStatus_->endValue = config->endValue;
    endCallback_->callback = config->endCallback;
    endCallback_->status = endStatus_.get();
    endCallback_->user = config->endUser;
  }

  queue_.reset(new (std::nothrow) QelMomREventQueue());
  if (queue_) queue_->heap = ZvRef<QelHeap>::Adopt(QelHeap::Create(16, 1600));
  if (!queue_ || !queue_->heap || !queue_->mutex.IsValid()) {
    queue_.reset();
    endCallback_.reset();
    endStatus_.reset();
    return 0;
  }
  return 1;
}

QelMomR::~QelMomR() {
  endCallback_.reset();
  endStatus_.reset();
  FreeQueue();
  if (instanceLock_) {
    ZvMutexLock lock(instanceLock_->Mutex());
    // A renderer that goes away while sounding gives its instance back, so
    // the shared limit is not lost to it.
    if (instanceHeld_ && soundingCount_ && *soundingCount_ > 0) --*soundingCount_;
    instanceHeld_ = 0;
    if (attachCount_) --*attachCount_;
  }
}

void QelMomR::FreeQueue() {
  if (!queue_) return;
  QelMomREvent* chain;
  {
    ZvMutexLock lock(queue_->mutex);
    chain = queue_->head;
    queue_->head = queue_->tail = nullptr;
    queue_->count = 0;
  }
  ZvMidiEvent_DeleteChain(chain);
  queue_.reset();
}

ZvResult QelMomR::Insert(int64_t time, const uint8_t* bytes, uint32_t word, uint32_t length) {
  if (!queue_) return ZV_ERR_ARG;
  if (length > 4 && !bytes) return ZV_ERR_ARG;
  // Allocation happens before the lock so producers never hold it long.
  QelMomREvent* e = NewEvent(length);
  if (!e) return ZV_ERR_NOMEM;
  e->time = time;
  e->next = nullptr;
  e->length = length;
  if (length > 4) {
    std::memcpy(e->longData.get(), bytes, length);
  } else {
    e->data = MaskToLength(word, length);
  }

  ZvMutexLock lock(queue_->mutex);
  queue_->count.fetch_add(1);
  if (!queue_->head) {
    queue_->head = queue_->tail = e;
  } else if (time >= queue_->tail->time) {
    // Producers mostly queue in time order: append in constant time.
    queue_->tail->next = e;
    queue_->tail = e;
  } else {
    // Before the first strictly later event, so equal times keep their order.
    QelMomREvent** link = &queue_->head;
    while ((*link)->time <= time) link = &(*link)->next;
    e->next = *link;
    *link = e;
  }
  return ZV_OK;
}

ZvResult QelMomR::SendPackedNow(uint32_t packed, int32_t time) {
  return QueuePackedEvent(packed, time);
}

ZvResult QelMomR::SendShortNow(uint8_t status, uint8_t data1, uint8_t data2, uint8_t byte3,
                               int32_t time) {
  return QueueShortMessage(status, data1, data2, byte3, time);
}

ZvResult QelMomR::SendLongNow(const uint8_t* bytes, uint32_t length, int32_t time) {
  return QueueLongMessage(bytes, length, time);
}

ZvResult QelMomR::QueuePackedEvent(uint32_t packed, int32_t time) {
  return Insert(time, nullptr, packed, 4);
}

ZvResult QelMomR::QueueShortMessage(uint8_t status, uint8_t data1, uint8_t data2,
                                    uint8_t byte3, int32_t time) {
  uint32_t word = static_cast<uint32_t>(status) | static_cast<uint32_t>(data1) << 8 |
                  static_cast<uint32_t>(data2) << 16 | static_cast<uint32_t>(byte3) << 24;
  return Insert(time, nullptr, word, 4);
}

ZvResult QelMomR::QueueLongMessage(const uint8_t* bytes, uint32_t length, int32_t time) {
  if (!bytes && length > 0) return ZV_ERR_ARG;
  if (length <= 4) return Insert(time, nullptr, PackBytes(bytes, length), length);
  return Insert(time, bytes, 0, length);
}

int32_t QelMomR::GetTime() { return queue_ ? queue_->time : 0; }

intptr_t QelMomR::GetInfo(int32_t what, intptr_t) {
  switch (what) {
    case QELMOM_INFO_COUNT:
      return queue_ ? queue_->count.load(std::memory_order_relaxed) : 0;
    case QELMOM_INFO_LAST_TIME: {
      if (!queue_) return 0;
      ZvMutexLock lock(queue_->mutex);
      return queue_->tail ? queue_->tail->time : 0;
    }
    case QELMOM_INFO_CONTEXT:
      return reinterpret_cast<intptr_t>(context_);
    default:
      return 0;
  }
}

ZvResult QelMomR::Control(int32_t command, intptr_t argument) {
  if (command == QELMOM_CONTROL_IDLE_MODE) idleMode_ = static_cast<int32_t>(argument);
  return ZV_OK;
}

ZvResult QelMomR::Start() { return ZV_OK; }

ZvResult QelMomR::Flush() {
  FreeEventList(PopDueEvents(-1));
  return ZV_OK;
}

ZvResult QelMomR::Render(int32_t*, QelMomBlockInfo*) { return ZV_OK; }

ZvResult QelMomR::RenderBlock(int32_t*, QelMomBlockInfo*) { return ZV_OK; }

// t0 + (t - t0) x factor in 32-bit float, truncated (and saturated).
int32_t QelMomR::WarpTime(int64_t time, int32_t t0, float factor) const {
  float offset = static_cast<float>(time - t0);
  return SaturateToInt32(offset * factor + static_cast<float>(t0));
}

QelMomREvent* QelMomR::PopDueEvents(int32_t time) {
  if (!queue_) return nullptr;
  ZvMutexLock lock(queue_->mutex);
  if (!queue_->head) return nullptr;
  if (time == -1) {
    QelMomREvent* all = queue_->head;
    queue_->head = queue_->tail = nullptr;
    queue_->count = 0;
    return all;
  }

  int32_t due = time;
  int32_t mode = warpMode_.load();
  float factor = warpFactor_.load();
  if (mode > 0) {
    if (mode == 2) {
      warpMode_ = 1;
      warpT0_ = time;
    }
    if (warpRebase_.exchange(0)) warpT0_ = time;
    due = WarpTime(time, warpT0_, factor);
  }
  if (queue_->head->time > due) return nullptr;

  QelMomREvent* first = queue_->head;
  QelMomREvent* last = first;
  int32_t taken = 1;
  while (last->next && last->next->time <= due) {
    last = last->next;
    ++taken;
  }
  queue_->head = last->next;
  if (!queue_->head) queue_->tail = nullptr;
  queue_->count.fetch_sub(taken);
  last->next = nullptr;

  if (mode > 0) {
    for (QelMomREvent* e = first; e; e = e->next) e->time = WarpTime(e->time, warpT0_, factor);
  }
  return first;
}

float QelMomR::SetTempoFactor(int32_t value) {
  float factor = static_cast<float>(value) * 0.00001f;
  warpFactor_ = factor;
  warpMode_ = 2;
  return factor;
}

void QelMomR::SetFlag() { warpRebase_ = 1; }

int32_t QelMomR::QueueEventList(const QelMomREvent* chain) {
  int32_t count = 0;
  for (const QelMomREvent* e = chain; e; e = e->next) {
    ZvResult r = e->length > 4 ? Insert(e->time, e->longData.get(), 0, e->length)
                               : Insert(e->time, nullptr, e->data, e->length);
    if (r == ZV_OK) ++count;
  }
  return count;
}

void QelMomR::FreeEventList(QelMomREvent* chain) { ZvMidiEvent_DeleteChain(chain); }

ZvResult QelMomR::SetCustomInstrument(const QelMomCustomInstrumentRequest*) {
  return ZV_ERR_UNKNOWN;
}

void QelMomR::AttachInstanceCounter(ZvCriticalSection* lockHolder, int32_t* attachCount,
                                    int32_t limit, int32_t* soundingCount) {
  instanceLock_ = lockHolder;
  attachCount_ = attachCount;
  instanceLimit_ = limit;
  soundingCount_ = soundingCount;
  if (attachCount_) ++*attachCount_;
}

int QelMomR::AcquireInstance() {
  if (!instanceLock_) {
    instanceHeld_ = 0;
    return 1;
  }
  ZvMutexLock lock(instanceLock_->Mutex());
  if (instanceLimit_ != 0 && soundingCount_ && *soundingCount_ + 1 <= instanceLimit_) {
    ++*soundingCount_;
    instanceHeld_ = 1;
    return 1;
  }
  instanceHeld_ = 0;
  return instanceLimit_ == 0 ? 1 : 0;
}

void QelMomR::ReleaseInstance() {
  if (!instanceLock_) return;
  ZvMutexLock lock(instanceLock_->Mutex());
  // The flag is cleared so that a second release cannot give back a slot
  // this renderer no longer holds.
  if (instanceHeld_ == 1 && soundingCount_) --*soundingCount_;
  instanceHeld_ = 0;
}

void QelMomR::CheckIdle(int32_t final) {
  int32_t pending;
  if (final == 1) {
    pending = 0;
  } else if (idleMode_.load() == 1) {
    pending = static_cast<int32_t>(GetInfo(QELMOM_INFO_COUNT));
  } else {
    return;
  }
  if (!endCallback_ || pending != 0 || idleArmed_) return;
  if (directNotify_) {
    endCallback_->callback(0, endStatus_.get(), 0, endCallback_.get());
    return;
  }
  idle_.delay = static_cast<int64_t>(GetInfo(1)) * 1000 * 1000;
  idle_.callback = &QelMomR::IdleFired;
  idle_.owner = this;
  idle_.kind = 3;
  idleArmed_ = 1;
}

void QelMomR::IdleFired(QelMomR* owner) {
  if (!owner) return;
  owner->idleArmed_ = 0;
  if (owner->endStatus_) owner->endStatus_->state = 2;
}
