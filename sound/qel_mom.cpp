/*
 * Holds timed MIDI messages for a renderer and hands them out in time order as they come due.
 * Producers take an event from a preallocated store, fill it and link it into a sorted queue; the
 * consumer pops what is due and later returns the events for reuse. A recorded song can be
 * attached to the queue and is then copied out piece by piece, its waiting events included in the
 * count. The store does not grow on the audio thread, so room must be reserved from another one.
 * Finished songs are shared through a registry that does not keep them alive.
 */
#include "sound/qel_mom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>

#include "foundation/zv_thread.h"
#include "sound/sniffer.h"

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

// The first byte goes lowest, so the status ends up where IsNote is applied: 0x90 0x3C 0x7F
// becomes 0x7F3C90. Length 0 gives 0 without reading bytes.
uint32_t PackBytes(const uint8_t* bytes, uint32_t length) {
  uint32_t word = 0;
  for (uint32_t i = 0; i < length && i < 4; ++i) word |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return word;
}

// Matches note-off and note-on for all 16 channels: 0x80 to 0x9F give 0x80 under the mask, while
// 0xB0 gives 0xA0.
bool IsNote(uint32_t status) { return (status & 0xE0) == 0x80; }

int32_t ClampTime(int64_t t) {
  return t > INT32_MAX ? INT32_MAX : t < INT32_MIN ? INT32_MIN : static_cast<int32_t>(t);
}

// A byte block of the arena: a header word, then the bytes of one long
// message. The header holds the block's class while it is lent and the link
// to the next free block of its class while it is free.
constexpr size_t kBlockHeader = 8;

uint8_t* NextBlock(const uint8_t* block) {
  uint8_t* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}

// Overwrites the header, so the class of a lent block has to be read before the block is linked.
void LinkBlock(uint8_t* block, uint8_t* next) { std::memcpy(block, &next, sizeof next); }

// Converting an out-of-range float to an integer is undefined in C++, so the ends are tested
// first. The constant 2147483647.0f is really 2^31, hence the >= test.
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
  if (!heap->mutex_.IsValid() || (blockCount > 0 && !heap->GrowEvents(blockCount))) {
    heap->Destroy(1);
    return nullptr;
  }
  return heap;
}

QelHeap::~QelHeap() {
  // Arena blocks are not the events' own to free.
  for (auto& slab : eventSlabs_)
    for (QelMomREvent* e = slab.get(); e && e->store == this; ++e) {
      e->longData.release();
      e->next = nullptr;
      if (e->attached) e->attached->Destroy(1);
      e->attached = nullptr;
    }
}

// The smallest class whose 16 << cls bytes hold the length: 16 gives 0, 17 gives 1 and 100 gives
// 3, a block of 128 bytes. GrowBlocks sizes its blocks by the same formula, so the two must change
// together.
int QelHeap::ClassOf(uint32_t length) {
  int cls = 0;
  while ((16u << cls) < length) ++cls;
  return cls;
}

int32_t QelHeap::BlockCount() const {
  ZvMutexLock lock(mutex_);
  return capacity_;
}

int32_t QelHeap::FreeEvents() const {
  ZvMutexLock lock(mutex_);
  return freeCount_;
}

// The slab is allocated and chained with no lock held, and has its owner in eventSlabs_ before any
// of its events can be lent. mutex_, which Take also needs, is held just long enough to splice the
// chain in.
bool QelHeap::GrowEvents(int32_t count) {
  if (count <= 0) return true;
  // One more than asked: the last element marks the slab's end for the
  // destructor's walk.
  std::unique_ptr<QelMomREvent[]> slab(new (std::nothrow) QelMomREvent[size_t(count) + 1]);
  if (!slab) return false;
  for (int32_t i = 0; i < count; ++i) {
    slab[size_t(i)].store = this;
    slab[size_t(i)].next = i + 1 < count ? &slab[size_t(i) + 1] : nullptr;
  }
  QelMomREvent* first = &slab[0];
  QelMomREvent* last = &slab[size_t(count) - 1];
  {
    std::lock_guard<std::mutex> grow(growLock_);
    eventSlabs_.reserve(eventSlabs_.size() + 1);
    eventSlabs_.push_back(std::move(slab));
  }
  ZvMutexLock lock(mutex_);
  last->next = freeEvents_;
  freeEvents_ = first;
  freeCount_ += count;
  capacity_ += count;
  return true;
}

// Follows the steps of GrowEvents for the blocks of one class. A block is the 8-byte header plus
// 16 << cls bytes, so class 2 blocks lie 72 bytes apart.
bool QelHeap::GrowBlocks(int cls, int32_t count) {
  if (count <= 0) return true;
  const size_t size = kBlockHeader + (size_t{16} << cls);
  std::unique_ptr<uint8_t[]> slab(new (std::nothrow) uint8_t[size * size_t(count)]);
  if (!slab) return false;
  uint8_t* first = slab.get();
  for (int32_t i = 0; i < count; ++i)
    LinkBlock(first + size * size_t(i), i + 1 < count ? first + size * size_t(i + 1) : nullptr);
  uint8_t* last = first + size * size_t(count - 1);
  {
    std::lock_guard<std::mutex> grow(growLock_);
    byteSlabs_.reserve(byteSlabs_.size() + 1);
    byteSlabs_.push_back(std::move(slab));
  }
  ZvMutexLock lock(mutex_);
  ByteClass& c = classes_[cls];
  LinkBlock(last, c.free);
  c.free = first;
  c.freeCount += count;
  // Unlike freeCount, total does not fall when a block is lent; Reserve measures against it.
  c.total += count;
  return true;
}

// Lends one event, cleared except for its length, with a block if the message is over 4 bytes;
// shorter ones fit in the data word. Returns null when nothing fits and the store may not grow, as
// on the audio thread or while keepToSize_ is set. The caller fills in time and content.
QelMomREvent* QelHeap::Take(uint32_t length, bool countDropped) {
  const bool mayGrow = !ZvOnAudioThread() && !keepToSize_.load();
  if (length > kLargestBlock) {
    if (!mayGrow) {
      if (countDropped) dropped_.fetch_add(1);
      return nullptr;
    }
    // A message too long for the classes gets an event and a buffer of its own from the general
    // heap. It takes nothing from the free lists and does not add to lent_.
    std::unique_ptr<QelMomREvent> e(new (std::nothrow) QelMomREvent());
    if (e) e->longData.reset(new (std::nothrow) uint8_t[length]);
    if (!e || !e->longData) {
      dropped_.fetch_add(1);
      return nullptr;
    }
    e->length = length;
    return e.release();
  }
  // -1 means that no block is needed.
  const int want = length > 4 ? ClassOf(length) : -1;
  for (int attempt = 0;; ++attempt) {
    {
      ZvMutexLock lock(mutex_);
      // A long message takes a block of its own class or, on the audio
      // thread, of the next larger class that has one free: room reserved
      // for long messages of some length serves every shorter one.
      int cls = want;
      if (cls >= 0 && !mayGrow)
        while (cls < kClasses && !classes_[cls].free) ++cls;
      if (freeEvents_ && (cls < 0 || (cls < kClasses && classes_[cls].free))) {
        QelMomREvent* e = freeEvents_;
        freeEvents_ = e->next;
        --freeCount_;
        if (cls >= 0) {
          ByteClass& c = classes_[cls];
          uint8_t* block = c.free;
          c.free = NextBlock(block);
          --c.freeCount;
          // The block carries its real class, since on the audio thread it may be larger than the
          // length asks for. GiveBack uses this to return it to the right list.
          const uint64_t header = static_cast<uint64_t>(cls);
          std::memcpy(block, &header, sizeof header);
          e->longData.reset(block + kBlockHeader);
        }
        // Each lent event holds a share in the store's life until GiveBack takes it off again.
        lent_.fetch_add(1);
        e->next = nullptr;
        e->time = 0;
        e->length = length;
        e->data = 0;
        e->flag = 0;
        return e;
      }
    }
    // Off the audio thread the store doubles what ran out, and tries again.
    bool grown = false;
    // One growth per call: if other threads use up the new room before the second try, the call
    // fails instead of looping.
    if (mayGrow && attempt == 0) {
      bool needEvents, needBlocks;
      int32_t more;
      {
        ZvMutexLock lock(mutex_);
        needEvents = !freeEvents_;
        needBlocks = want >= 0 && !classes_[want].free;
        // As many again as the store has, but at least 64: 1600 events become 3200.
        more = std::max<int32_t>(capacity_, 64);
      }
      // Growth covers just what ran out. Blocks come 4096 >> class at a time and at least 4: class
      // 0 gets 4096 blocks of 16 bytes, class 5 gets 128 of 512.
      grown = (!needEvents || GrowEvents(more)) &&
              (!needBlocks || GrowBlocks(want, std::max<int32_t>(4, int32_t(4096 >> want))));
    }
    if (!grown) {
      if (countDropped) dropped_.fetch_add(1);
      return nullptr;
    }
  }
}

// Raises the store to the given totals instead of adding to them, and lent events count towards
// them. Asking for 2000 with 1600 present adds 400, and asking again adds nothing. It may
// allocate, so the audio thread is refused.
ZvResult QelHeap::Reserve(int32_t events, int32_t longEvents, uint32_t longBytes) {
  if (ZvOnAudioThread()) return ZV_ERR_ARG;
  const int32_t moreEvents = events - BlockCount();
  if (moreEvents > 0 && !GrowEvents(moreEvents)) return ZV_ERR_NOMEM;
  if (longEvents > 0 && longBytes > 4 && longBytes <= kLargestBlock) {
    const int cls = ClassOf(longBytes);
    int32_t total;
    {
      ZvMutexLock lock(mutex_);
      total = classes_[cls].total;
    }
    if (longEvents > total && !GrowBlocks(cls, longEvents - total)) return ZV_ERR_NOMEM;
  }
  return ZV_OK;
}

// Counts the song's long messages per class, so that short ones do not reserve blocks of the
// longest size. Each class is then reserved with its own block size, which ClassOf maps back to
// the same class.
ZvResult QelHeap::ReserveFor(const QelMomSong& song, int32_t events) {
  if (ZvOnAudioThread()) return ZV_ERR_ARG;
  int32_t perClass[kClasses] = {};
  for (size_t i = 0; i < song.Count(); ++i) {
    const uint32_t length = song.At(i).length;
    if (length > 4 && length <= kLargestBlock) ++perClass[ClassOf(length)];
  }
  ZvResult r = Reserve(events, 0, 0);
  for (int cls = 0; cls < kClasses && r == ZV_OK; ++cls)
    if (perClass[cls] > 0) r = Reserve(0, perClass[cls], 16u << cls);
  return r;
}

// The chain must lead from first to last through next and hold exactly count events, because the
// free and lent totals move by that number.
void QelHeap::GiveBack(QelMomREvent* first, QelMomREvent* last, int32_t count) {
  if (!first || !last || count <= 0) return;
  // The events are the caller's until they are linked in: cleared outside
  // the lock, their blocks gathered per class.
  uint8_t* heads[kClasses] = {};
  uint8_t* tails[kClasses] = {};
  int32_t blocks[kClasses] = {};
  for (QelMomREvent* e = first;; e = e->next) {
    if (uint8_t* data = e->longData.release()) {
      uint8_t* block = data - kBlockHeader;
      uint64_t header;
      // Has to be read here: LinkBlock writes the free-list link over the same bytes.
      std::memcpy(&header, block, sizeof header);
      const int cls = static_cast<int>(header);
      LinkBlock(block, heads[cls]);
      // Blocks are pushed at the front, so the first one of a class stays its tail, where the
      // store's old free list is joined on below.
      if (!heads[cls]) tails[cls] = block;
      heads[cls] = block;
      ++blocks[cls];
    }
    if (e->attached) e->attached->Destroy(1);
    e->attached = nullptr;
    e->length = 0;
    e->data = 0;
    if (e == last) break;
  }
  {
    ZvMutexLock lock(mutex_);
    last->next = freeEvents_;
    freeEvents_ = first;
    freeCount_ += count;
    for (int cls = 0; cls < kClasses; ++cls) {
      if (!heads[cls]) continue;
      ByteClass& c = classes_[cls];
      LinkBlock(tails[cls], c.free);
      c.free = heads[cls];
      c.freeCount += blocks[cls];
    }
  }
  // Whoever brings the count to 0 (the owner's share included) ends the
  // store; nothing touches it after its own decrement otherwise.
  if (lent_.fetch_sub(count) == count) ZvBase::Release();
}

// The store ends when both the owner and the last lent event are gone. With 3 events lent the
// count is 4: this call makes it 3, and the GiveBack that brings it to 0 ends the store.
void QelHeap::Release() {
  if (GetRefCount() > 1) {
    ZvBase::Release();
    return;
  }
  // The owner lets go: its share of the count goes; lent events keep the
  // store until the last of them is back.
  if (lent_.fetch_sub(1) == 1) ZvBase::Release();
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
  // In modes 1 and 2 CheckIdle calls the end callback itself; otherwise it arms the idle record.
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
    // The block points at the status, so the two are made and released as a pair.
    endCallback_->status = endStatus_.get();
    endCallback_->user = config->endUser;
  }

  queue_.reset(new (std::nothrow) QelMomREventQueue());
  // Starts with 1600 events and no blocks for long messages; those come with a reservation or with
  // growth.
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

// The chain is detached under the lock and deleted after it, so other threads wait for a few
// assignments and not for the whole deletion.
void QelMomR::FreeQueue() {
  if (!queue_) return;
  QelMomREvent* chain;
  {
    ZvMutexLock lock(queue_->mutex);
    chain = queue_->head;
    queue_->head = queue_->tail = nullptr;
    queue_->count = 0;
    queue_->song = nullptr;
    queue_->songLeft = 0;
  }
  ZvMidiEvent_DeleteChain(chain);
  queue_.reset();
}

// Empties the queue but leaves it usable. The attached song has to go as well, or its remaining
// events would still be fed.
void QelMomR::DropAllEvents() {
  if (!queue_) return;
  QelMomREvent* chain;
  {
    ZvMutexLock lock(queue_->mutex);
    chain = queue_->head;
    queue_->head = queue_->tail = nullptr;
    queue_->count = 0;
    queue_->song = nullptr;
    queue_->songLeft = 0;
  }
  FreeEventList(chain);
}

// Copies the message into a lent event, so the caller may reuse its bytes at once. Over 4 bytes
// the content comes from bytes, otherwise from word.
ZvResult QelMomR::Insert(int64_t time, const uint8_t* bytes, uint32_t word, uint32_t length) {
  if (!queue_) return ZV_ERR_ARG;
  if (length > 4 && !bytes) return ZV_ERR_ARG;
  // The event is taken and filled before the lock so producers never hold
  // it long.
  QelMomREvent* e = queue_->heap->Take(length);
  if (!e) return ZV_ERR_NOMEM;
  e->time = time;
  if (length > 4) {
    std::memcpy(e->longData.get(), bytes, length);
  } else {
    e->data = MaskToLength(word, length);
  }
  Link(e, e, 1);
  return ZV_OK;
}

// The chain must be in time order and last->next must be null: an empty queue and a plain append
// take last over as the tail without touching its link.
void QelMomR::Link(QelMomREvent* first, QelMomREvent* last, int32_t count) {
  ZvMutexLock lock(queue_->mutex);
  queue_->count.fetch_add(count);
  if (!queue_->head) {
    queue_->head = first;
    queue_->tail = last;
    return;
  }
  if (first->time >= queue_->tail->time) {
    // Producers mostly queue in time order: append in constant time.
    queue_->tail->next = first;
    queue_->tail = last;
    return;
  }
  // A merge of the two time-ordered chains. An event goes before the first
  // queued one that is strictly later, so equal times keep their order of
  // arrival.
  QelMomREvent** link = &queue_->head;
  // link addresses the pointer to change, be it head or some next, so the front is no special
  // case. It moves only forward, which makes the merge a single pass. New events at 20 and 25
  // merged into 10, 20, 30 give 10, 20, 20, 25, 30, with the new 20 second.
  QelMomREvent* e = first;
  while (e) {
    while (*link && (*link)->time <= e->time) link = &(*link)->next;
    QelMomREvent* next = e->next;
    e->next = *link;
    *link = e;
    link = &e->next;
    // An event without a successor was put at the end, so it is the new tail.
    if (!e->next) queue_->tail = e;
    e = next;
  }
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
  // Up to 4 bytes fit in the data word and need no block. An empty message is accepted, even with
  // null bytes.
  if (length <= 4) return Insert(time, nullptr, PackBytes(bytes, length), length);
  return Insert(time, bytes, 0, length);
}

int32_t QelMomR::GetTime() { return queue_ ? queue_->time : 0; }

intptr_t QelMomR::GetInfo(int32_t what, intptr_t) {
  switch (what) {
    case QELMOM_INFO_COUNT:
      // Includes the events of an attached song that have not been fed yet.
      return queue_ ? queue_->count.load(std::memory_order_relaxed) : 0;
    case QELMOM_INFO_LAST_TIME: {
      if (!queue_) return 0;
      ZvMutexLock lock(queue_->mutex);
      // The latest of the queue's tail, the attached song's end shifted by its start, and the last
      // time already fed. With nothing queued and no song left it is 0.
      int64_t last = queue_->tail ? queue_->tail->time : 0;
      if (queue_->song && queue_->songLeft > 0) {
        const int32_t fed = ClampTime(int64_t{queue_->songStart} + queue_->song->LastTime());
        last = std::max<int64_t>({last, fed, queue_->songLastTime});
      }
      return static_cast<intptr_t>(last);
    }
    case QELMOM_INFO_CONTEXT:
      return reinterpret_cast<intptr_t>(context_);
    case QELMOM_INFO_DROPPED:
      return queue_ ? static_cast<intptr_t>(queue_->heap->Dropped()) : 0;
    case QELMOM_INFO_FREE_EVENTS:
      return queue_ ? queue_->heap->FreeEvents() : 0;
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
  DropAllEvents();
  return ZV_OK;
}

ZvResult QelMomR::Render(int32_t*, QelMomBlockInfo*) { return ZV_OK; }

ZvResult QelMomR::RenderBlock(int32_t*, QelMomBlockInfo*) { return ZV_OK; }

// t0 + (t - t0) x factor in 32-bit float, truncated (and saturated).
int32_t QelMomR::WarpTime(int64_t time, int32_t t0, float factor) const {
  // With t0 1000 and factor 0.5, time 3000 becomes 2000 * 0.5 + 1000 = 2000. A float holds 24
  // significant bits, so offsets above 16777216 ms may be rounded.
  float offset = static_cast<float>(time - t0);
  return SaturateToInt32(offset * factor + static_cast<float>(t0));
}

namespace {

// Whether a song event is queued from a position: notes before it would
// sound late.
bool FedFrom(const QelMomSongEvent& e, int32_t position) {
  // A position below 1 feeds everything. A start at 5000 skips the note-ons and note-offs before
  // 5000 but still sends earlier programs, controllers and long messages, which set the channels
  // up.
  return !(position >= 1 && e.length <= 4 && e.time < position && IsNote(e.data & 0xFF));
}

}  // namespace

// Copies the song's events up to due into a new chain and returns its first event, or null. The
// caller must hold the queue's lock. With all set, due is ignored and the song is emptied.
QelMomREvent* QelMomR::FeedSong(int32_t due, bool all, QelMomREvent** last, int32_t* count) {
  QelMomREventQueue& q = *queue_;
  QelMomREvent* first = nullptr;
  QelMomREvent* tail = nullptr;
  *count = 0;
  const QelMomSong* song = q.song;
  while (song && q.songNext < song->Count()) {
    const QelMomSongEvent& e = song->At(q.songNext);
    if (!FedFrom(e, q.songPosition)) {
      // QueueSong did not count these notes, so songLeft stays as it is.
      ++q.songNext;
      continue;
    }
    int32_t t = ClampTime(int64_t{q.songStart} + e.time);
    if (t < q.songLastTime) t = q.songLastTime;
    if (!all && t > due) break;
    // A failed take counts as a drop only with all set; otherwise nothing is lost, because the
    // event stays next in the song.
    QelMomREvent* copy = q.heap->Take(e.length, all);
    if (!copy && !all) break;  // waits in the song for the next take
    ++q.songNext;
    // The event leaves the song's share of the count even if no copy could be made, so the count
    // cannot stay above 0 for an event that will not come.
    --q.songLeft;
    q.count.fetch_sub(1);
    if (!copy) continue;  // dropped and counted; the rest still come
    q.songLastTime = t;
    copy->time = t;
    if (e.length > 4) {
      std::memcpy(copy->longData.get(), song->LongData(e), e.length);
    } else {
      copy->data = e.data;
    }
    if (tail) {
      tail->next = copy;
    } else {
      first = copy;
    }
    tail = copy;
    ++*count;
  }
  if (song && q.songNext >= song->Count()) {
    // From here on the queue no longer needs the song to exist.
    q.song = nullptr;
    q.songLeft = 0;
  }
  *last = tail;
  return first;
}

// Detaches the due events and gives them to the caller, who returns them through FreeEventList. A
// time of -1 takes everything at once, the rest of the song included, and leaves the times
// unwarped.
QelMomREvent* QelMomR::PopDueEvents(int32_t time) {
  if (!queue_) return nullptr;
  ZvMutexLock lock(queue_->mutex);
  QelMomREvent* fedLast;
  int32_t fedCount;
  if (time == -1) {
    QelMomREvent* all = queue_->head;
    queue_->head = queue_->tail = nullptr;
    // Only the song's share is left at this point; FeedSong counts it down while it feeds.
    queue_->count = queue_->songLeft;
    return ZvMidiEvent_MergeChains(all, FeedSong(0, true, &fedLast, &fedCount));
  }

  int32_t due = time;
  int32_t mode = warpMode_.load();
  float factor = warpFactor_.load();
  if (mode > 0) {
    // Mode 2 marks a factor that has not been used yet. The time of this call becomes the anchor,
    // so due equals time here apart from float rounding, and mode 1 keeps the anchor for the calls
    // that follow.
    if (mode == 2) {
      warpMode_ = 1;
      warpT0_ = time;
    }
    if (warpRebase_.exchange(0)) warpT0_ = time;
    due = WarpTime(time, warpT0_, factor);
  }

  QelMomREvent* first = nullptr;
  if (queue_->head && queue_->head->time <= due) {
    first = queue_->head;
    QelMomREvent* last = first;
    int32_t taken = 1;
    // The queue is in time order, so the due events are a prefix and the first later one ends the
    // search.
    while (last->next && last->next->time <= due) {
      last = last->next;
      ++taken;
    }
    queue_->head = last->next;
    if (!queue_->head) queue_->tail = nullptr;
    queue_->count.fetch_sub(taken);
    last->next = nullptr;
  }
  first = ZvMidiEvent_MergeChains(first, FeedSong(due, false, &fedLast, &fedCount));

  if (mode > 0) {
    for (QelMomREvent* e = first; e; e = e->next) e->time = WarpTime(e->time, warpT0_, factor);
  }
  return first;
}

// 100000 stands for factor 1.0 and 50000 for 0.5. The factor is stored before the mode, so that a
// pop which sees mode 2 reads the new factor.
float QelMomR::SetTempoFactor(int32_t value) {
  float factor = static_cast<float>(value) * 0.00001f;
  warpFactor_ = factor;
  warpMode_ = 2;
  return factor;
}

// Asks for the warp anchor to be moved to the time of the next pop. The request waits while no
// tempo factor has been set.
void QelMomR::SetFlag() { warpRebase_ = 1; }

// Queues copies, so the chain stays the caller's. An event that cannot be queued is passed over,
// and the result tells how many went in.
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

ZvResult QelMomR::ReserveEvents(int32_t events, int32_t longEvents, uint32_t longBytes) {
  if (!queue_) return ZV_ERR_ARG;
  return queue_->heap->Reserve(events, longEvents, longBytes);
}

ZvResult QelMomR::ReserveSong(const QelMomSong* song, int32_t more) {
  if (!queue_ || !song) return ZV_ERR_ARG;
  // Added in 64 bits so that a large song plus more cannot wrap; a negative more counts as 0.
  const int64_t events = static_cast<int64_t>(song->Count()) + std::max(more, 0);
  if (events > INT32_MAX) return ZV_ERR_NOMEM;
  return queue_->heap->ReserveFor(*song, static_cast<int32_t>(events));
}

// Attaches the song without copying it, so the caller must keep it alive until it is fed through,
// replaced or dropped. A null song detaches the present one. The result is the number of events to
// be fed, found with the same FedFrom test that FeedSong uses; a different test would upset the
// count.
int32_t QelMomR::QueueSong(const QelMomSong* song, int32_t start, int32_t position) {
  if (!queue_) return 0;
  // Counted before the lock: a scan of the song, nothing taken from the store.
  int32_t left = 0;
  for (size_t i = 0; song && i < song->Count(); ++i)
    if (FedFrom(song->At(i), position)) ++left;
  ZvMutexLock lock(queue_->mutex);
  // The unfed events of the song being replaced leave the count before songLeft is overwritten.
  queue_->count.fetch_sub(queue_->songLeft);
  queue_->song = left > 0 ? song : nullptr;
  queue_->songNext = 0;
  queue_->songStart = start;
  queue_->songPosition = position;
  // The lowest value, so the first event fed keeps its own time.
  queue_->songLastTime = INT32_MIN;
  queue_->songLeft = left;
  queue_->count.fetch_add(left);
  return left;
}

// The lock and both counters stay the caller's and must outlive the renderer, because its
// destructor still changes them.
void QelMomR::AttachInstanceCounter(ZvCriticalSection* lockHolder, int32_t* attachCount,
                                    int32_t limit, int32_t* soundingCount) {
  instanceLock_ = lockHolder;
  attachCount_ = attachCount;
  instanceLimit_ = limit;
  soundingCount_ = soundingCount;
  if (attachCount_) ++*attachCount_;
}

// Returns 1 if the renderer may sound. Without a lock holder, or with limit 0, there is no limit
// and nothing is counted. With limit 4 and 3 sounding, this call makes it 4, and the next renderer
// gets 0. instanceHeld_ remembers a single slot, so each successful call needs its ReleaseInstance
// before another.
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

// Acts on the end of playing once nothing is pending. A final of 1 skips the look at the queue;
// otherwise only idle mode 1 looks, and unfed song events count as pending.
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
  // Prevents a second arming until IdleFired clears it.
  idleArmed_ = 1;
}

void QelMomR::IdleFired(QelMomR* owner) {
  if (!owner) return;
  owner->idleArmed_ = 0;
  if (owner->endStatus_) owner->endStatus_->state = 2;
}

// ---------------------------------------------------------------------------
// Songs

std::shared_ptr<const QelMomSong> QelMomSong::FromChain(const QelMomREvent* chain) {
  std::shared_ptr<QelMomSong> song(new (std::nothrow) QelMomSong());
  if (!song) return nullptr;
  // The first pass measures, so the second can fill the vectors without reallocating. Both leave
  // out long events that have no bytes.
  size_t events = 0;
  size_t bytes = 0;
  for (const QelMomREvent* e = chain; e; e = e->next) {
    if (e->length > 4 && !e->longData) continue;
    ++events;
    if (e->length > 4) bytes += e->length;
  }
  // Long messages are found by a 32-bit offset into bytes_, so more than that cannot be addressed.
  if (bytes > UINT32_MAX) return nullptr;
  song->events_.reserve(events);
  song->bytes_.reserve(bytes);
  for (const QelMomREvent* e = chain; e; e = e->next) {
    QelMomSongEvent s;
    s.time = ClampTime(e->time);
    s.length = e->length;
    if (e->length > 4) {
      if (!e->longData) continue;
      // For a long event data is the offset of its bytes; for a short one it is the message
      // itself.
      s.data = static_cast<uint32_t>(song->bytes_.size());
      song->bytes_.insert(song->bytes_.end(), e->longData.get(), e->longData.get() + e->length);
    } else {
      s.data = e->data;
    }
    song->events_.push_back(s);
  }
  song->Finish();
  return song;
}

// Puts the events in time order and works out burst_, an estimate of how many events playing needs
// at once. The sort is stable, so a program change stays ahead of a note at the same time.
void QelMomSong::Finish() {
  const auto earlier = [](const QelMomSongEvent& a, const QelMomSongEvent& b) {
    return a.time < b.time;
  };
  if (!std::is_sorted(events_.begin(), events_.end(), earlier))
    std::stable_sort(events_.begin(), events_.end(), earlier);
  events_.shrink_to_fit();
  bytes_.shrink_to_fit();
  // What a start from a position brings due at once, and the busiest
  // stretch of the playing after it.
  constexpr int32_t kWindowMs = 100;
  // Counts all events that are not notes: a start late in the song can bring every one of them due
  // together, since FedFrom leaves out only notes.
  int64_t state = 0;
  size_t busiest = 0;
  size_t from = 0;
  for (size_t i = 0; i < events_.size(); ++i) {
    const QelMomSongEvent& e = events_[i];
    if (e.length > 4 || !IsNote(e.data & 0xFF)) ++state;
    while (int64_t{e.time} - events_[from].time >= kWindowMs) ++from;
    // i + 1 - from is the number of events in the window that ends at event i. With times 0, 50,
    // 99 and 100 the first three share a window; at 100 the event at 0 drops out, so the maximum
    // stays 3.
    busiest = std::max(busiest, i + 1 - from);
  }
  burst_ = static_cast<int32_t>(std::min<int64_t>(state + static_cast<int64_t>(busiest), INT32_MAX));
}

// Reserves events for the busiest moment only, where ReserveSong takes room for the whole song,
// but blocks for all long messages up to kLargestBlock. Longer ones do not use blocks.
ZvResult QelMomSong::ReserveBurst(QelMom* renderer, int32_t more) const {
  if (!renderer) return ZV_ERR_ARG;
  int32_t perClass[16] = {};
  for (const QelMomSongEvent& e : events_)
    if (e.length > 4 && e.length <= QelHeap::kLargestBlock) ++perClass[QelHeap::ClassOf(e.length)];
  const int64_t events = int64_t{burst_} + std::max(more, 0);
  ZvResult r = renderer->ReserveEvents(static_cast<int32_t>(std::min<int64_t>(events, INT32_MAX)),
                                       0, 0);
  for (int cls = 0; cls < 16 && r == ZV_OK; ++cls)
    if (perClass[cls] > 0) r = renderer->ReserveEvents(0, perClass[cls], 16u << cls);
  return r;
}

QelMomSongBuilder* QelMomSongBuilder::Create() {
  return ZvCreate(new (std::nothrow) QelMomSongBuilder(),
                  [](QelMomSongBuilder* b) { return b->Init(nullptr, nullptr); });
}

int QelMomSongBuilder::Init(QelContext* context, const QelMomConfig* config) {
  // No queue and no store: nothing is ever queued here.
  song_.reset(new (std::nothrow) QelMomSong());
  return song_ && QelMom::Init(context, config);
}

ZvResult QelMomSongBuilder::Add(int32_t time, uint32_t data, uint32_t length,
                                const uint8_t* bytes) {
  if (!song_ || failed_) return ZV_ERR_NOMEM;
  QelMomSongEvent e;
  e.time = time;
  e.length = length;
  if (length > 4) {
    if (song_->bytes_.size() + length > UINT32_MAX) {
      // Stays set until TakeSong, so a song that lost an event is not handed out as complete.
      failed_ = true;
      return ZV_ERR_NOMEM;
    }
    e.data = static_cast<uint32_t>(song_->bytes_.size());
    song_->bytes_.insert(song_->bytes_.end(), bytes, bytes + length);
  } else {
    e.data = MaskToLength(data, length);
  }
  song_->events_.push_back(e);
  return ZV_OK;
}

ZvResult QelMomSongBuilder::QueuePackedEvent(uint32_t packed, int32_t time) {
  return Add(time, packed, 4, nullptr);
}

ZvResult QelMomSongBuilder::QueueShortMessage(uint8_t status, uint8_t data1, uint8_t data2,
                                              uint8_t byte3, int32_t time) {
  const uint32_t word = static_cast<uint32_t>(status) | static_cast<uint32_t>(data1) << 8 |
                        static_cast<uint32_t>(data2) << 16 | static_cast<uint32_t>(byte3) << 24;
  return Add(time, word, 4, nullptr);
}

ZvResult QelMomSongBuilder::QueueLongMessage(const uint8_t* bytes, uint32_t length,
                                             int32_t time) {
  if (!bytes && length > 0) return ZV_ERR_ARG;
  if (length <= 4) return Add(time, PackBytes(bytes, length), length, nullptr);
  return Add(time, 0, length, bytes);
}

// Hands over the finished song and puts an empty one in its place, so the builder can record
// again. After a failed Add it returns null and clears the failure.
std::shared_ptr<const QelMomSong> QelMomSongBuilder::TakeSong() {
  std::shared_ptr<QelMomSong> song = std::move(song_);
  song_.reset(new (std::nothrow) QelMomSong());
  if (failed_ || !song) {
    failed_ = false;
    return nullptr;
  }
  song->Finish();
  return song;
}

// A strict order over all fields, as std::map needs. The addresses go through std::less because
// plain < on unrelated pointers has no specified result.
bool QelMomSongKey::operator<(const QelMomSongKey& o) const {
  if (data != o.data) return std::less<const uint8_t*>()(data, o.data);
  if (size != o.size) return size < o.size;
  if (hash != o.hash) return hash < o.hash;
  return std::lexicographical_compare(options, options + 6, o.options, o.options + 6);
}

// The address is part of the key, so the same bytes in another buffer give another key. Null data
// leaves the hash at its starting value.
QelMomSongKey QelMomSong_KeyOf(const uint8_t* data, int32_t size,
                               const QelMomMidifileOptions* options) {
  QelMomSongKey key;
  key.data = data;
  key.size = size;
  // FNV-1a: a changed buffer at the same address is another song.
  uint64_t h = 0xcbf29ce484222325ull;
  for (int32_t i = 0; data && i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  key.hash = h;
  if (options) {
    key.options[0] = options->size;
    key.options[1] = options->word1;
    key.options[2] = options->word2;
    key.options[3] = options->tempo;
    key.options[4] = options->transpose;
    key.options[5] = static_cast<int64_t>(options->word5);
  }
  return key;
}

namespace {

struct SongRegistry {
  std::mutex lock;
  // Weak references: a song lives only as long as someone outside the registry holds it.
  std::map<QelMomSongKey, std::weak_ptr<const QelMomSong>> songs;
};

SongRegistry& Songs() {
  // Built once on first use, even if several threads arrive together.
  static SongRegistry registry;
  return registry;
}

}  // namespace

// Returns the song already held under the key, or else registers made and returns it. Callers must
// go on with the result, since their own copy is passed over when another thread came first. With
// a null made the call is a plain lookup.
std::shared_ptr<const QelMomSong> QelMomSong_Share(const QelMomSongKey& key,
                                                   std::shared_ptr<const QelMomSong> made) {
  SongRegistry& r = Songs();
  std::lock_guard<std::mutex> g(r.lock);
  auto found = r.songs.find(key);
  if (found != r.songs.end()) {
    // Testing and taking the reference are one step, so the song cannot disappear in between.
    if (std::shared_ptr<const QelMomSong> held = found->second.lock()) return held;
  }
  // Songs nobody holds any more leave the registry as new ones come.
  for (auto it = r.songs.begin(); it != r.songs.end();)
    it = it->second.expired() ? r.songs.erase(it) : std::next(it);
  if (made) r.songs[key] = made;
  return made;
}
