/*
 * Passes timed MIDI events from producer threads to an audio thread through a sorted linked list.
 * AddEvent and AddMessage build an event outside the lock and give it to Insert; TakeDue cuts the
 * due events off the front, and Retire accepts them back once they are used. Retired chains wait
 * on an atomic stack until a later add or Clear frees them, which keeps memory work off the audio
 * thread. Head, tail and count change together under the mutex. A separate table tracks which
 * notes sound.
 */
#include "foundation/zv_midi_event_list.h"

#include <cstring>
#include <new>

QelMomREvent::~QelMomREvent() {
  // The link is dropped, not followed, so deleting one event leaves its neighbours alive.
  next = nullptr;
  if (attached) attached->Destroy(1);
  attached = nullptr;
}

uint8_t QelMomREvent::Byte(uint32_t i) const {
  if (i >= length) return 0;
  if (length > 4) return longData ? longData[i] : 0;
  // The message 90 3C 64 is packed as 0x00643C90; byte 1 is shifted down by 8 bits and gives 0x3C.
  return static_cast<uint8_t>(data >> (8 * i));
}

void ZvMidiEvent_DeleteChain(QelMomREvent* chain) {
  while (chain) {
    ZvMidiEventStore* store = chain->store;
    if (!store) {
      QelMomREvent* next = chain->next;
      delete chain;
      chain = next;
      continue;
    }
    QelMomREvent* last = chain;
    int32_t count = 1;
    // Gathers neighbours of the same store into one call: a chain from stores A, A, B makes two
    // calls, with counts 2 and 1.
    while (last->next && last->next->store == store) {
      last = last->next;
      ++count;
    }
    // The rest of the chain must be saved and cut off first, since after GiveBack the events
    // belong to the store.
    QelMomREvent* next = last->next;
    last->next = nullptr;
    store->GiveBack(chain, last, count);
    chain = next;
  }
}

QelMomREvent* ZvMidiEvent_MergeChains(QelMomREvent* a, QelMomREvent* b) {
  QelMomREvent* head = nullptr;
  QelMomREvent** link = &head;
  while (a && b) {
    // `from` is a reference to a or b itself, so advancing it moves that cursor. The strict
    // comparison lets a win ties: times 1, 5 merged with 1, 3 give a's 1, b's 1, 3, then 5.
    QelMomREvent*& from = b->time < a->time ? b : a;
    *link = from;
    link = &from->next;
    from = from->next;
  }
  *link = a ? a : b;
  return head;
}

ZvMidiEventList::~ZvMidiEventList() { Clear(); }

void ZvMidiEventList::SetLimit(int32_t events) { limit_.store(events > 0 ? events : 0); }

bool ZvMidiEventList::Full() {
  const int32_t limit = limit_.load();
  // An unbounded list returns before taking the mutex.
  if (limit <= 0) return false;
  ZvMutexLock lock(mutex_);
  if (count_ < limit) return false;
  dropped_.fetch_add(1);
  return true;
}

QelMomREvent* ZvMidiEventList::AddEvent(int64_t time, uint8_t status, uint8_t data1,
                                        uint8_t data2, int32_t length) {
  if (length < 0 || length > 4) return nullptr;
  FreeRetired();
  if (Full()) return nullptr;
  auto* event = new (std::nothrow) QelMomREvent;
  if (!event) return nullptr;
  uint32_t word = status | (uint32_t{data1} << 8) | (uint32_t{data2} << 16);
  // Length 2 gives the mask 0xFFFF and length 0 gives 0. Length 4 is handled apart because
  // shifting a 32-bit value by 32 is undefined.
  uint32_t keep = length >= 4 ? 0xFFFFFFFFu : (1u << (8 * length)) - 1u;
  event->length = static_cast<uint32_t>(length);
  event->data = word & keep;
  return Insert(time, event);
}

QelMomREvent* ZvMidiEventList::AddMessage(int64_t time, const uint8_t* bytes, uint32_t length) {
  if (!bytes || length == 0) return nullptr;
  FreeRetired();
  // Short messages need no separate storage; absent bytes are passed as 0 instead of being read
  // past the end.
  if (length <= 3)
    return AddEvent(time, bytes[0], length > 1 ? bytes[1] : 0, length > 2 ? bytes[2] : 0,
                    static_cast<int32_t>(length));
  if (Full()) return nullptr;
  auto* event = new (std::nothrow) QelMomREvent;
  if (!event) return nullptr;
  event->longData.reset(new (std::nothrow) uint8_t[length]);
  if (!event->longData) {
    delete event;
    return nullptr;
  }
  std::memcpy(event->longData.get(), bytes, length);
  event->length = length;
  // The first four bytes are packed as well, so the status can be read from data at any length.
  // Index 3 is valid because shorter messages returned above.
  event->data = bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
                (uint32_t{bytes[3]} << 24);
  return Insert(time, event);
}

QelMomREvent* ZvMidiEventList::Insert(int64_t time, QelMomREvent* event) {
  if (!event) return nullptr;
  // No other thread can see the event yet, so these fields are set before locking.
  event->time = time;
  event->next = nullptr;
  ZvMutexLock lock(mutex_);
  ++count_;
  if (!head_) {
    head_ = tail_ = event;
  } else if (time >= tail_->time) {
    // Producers mostly add in time order: the tail is the fast path.
    tail_->next = event;
    tail_ = event;
  } else if (time < head_->time) {
    event->next = head_;
    head_ = event;
  } else {
    // The tail is later than `time`, so the walk always stops before it.
    QelMomREvent* before = head_;
    while (before->next->time <= time) before = before->next;
    // Adding time 20 to 10, 20, 20, 30 passes both 20s and links in before 30, which preserves
    // arrival order.
    event->next = before->next;
    before->next = event;
  }
  return event;
}

QelMomREvent* ZvMidiEventList::DetachAllLocked() {
  QelMomREvent* chain = head_;
  head_ = tail_ = nullptr;
  count_ = 0;
  return chain;
}

QelMomREvent* ZvMidiEventList::TakeDue(int64_t time) {
  ZvMutexLock lock(mutex_);
  if (!head_) return nullptr;
  if (time == -1) return DetachAllLocked();
  if (head_->time > time) return nullptr;
  QelMomREvent* last = head_;
  int32_t taken = 1;
  // With times 5, 8, 12 and a limit of 8, the walk ends at 8 with two taken; 12 becomes the head
  // and the count falls from 3 to 1.
  while (last->next && last->next->time <= time) {
    last = last->next;
    ++taken;
  }
  // When everything is due the tail must be reset too; otherwise a later event remains and the
  // tail stays valid.
  if (!last->next) return DetachAllLocked();
  QelMomREvent* chain = head_;
  head_ = last->next;
  last->next = nullptr;
  count_ -= taken;
  return chain;
}

void ZvMidiEventList::MoveTo(ZvMidiEventList& other) {
  QelMomREvent* chain;
  {
    ZvMutexLock lock(mutex_);
    chain = DetachAllLocked();
  }
  while (chain) {
    // Insert overwrites next, so the successor is read beforehand.
    QelMomREvent* next = chain->next;
    other.Insert(chain->time, chain);
    chain = next;
  }
}

void ZvMidiEventList::Clear() {
  QelMomREvent* chain;
  {
    ZvMutexLock lock(mutex_);
    chain = DetachAllLocked();
  }
  // Runs after the lock is released, so attached objects and stores are never called with the
  // mutex held.
  ZvMidiEvent_DeleteChain(chain);
  FreeRetired();
}

void ZvMidiEventList::Retire(QelMomREvent* chain) {
  if (!chain) return;
  QelMomREvent* last = chain;
  while (last->next) last = last->next;
  // A push onto a stack the freeing side only ever empties whole.
  QelMomREvent* head = retired_.load(std::memory_order_relaxed);
  // A failed exchange reloads head with the current top, and the chain's end is linked to it
  // again. The release order makes these links visible to the thread that takes the stack with
  // acquire.
  do {
    last->next = head;
  } while (!retired_.compare_exchange_weak(head, chain, std::memory_order_release,
                                           std::memory_order_relaxed));
}

void ZvMidiEventList::FreeRetired() {
  // A cheap look that skips the exchange when nothing waits; a chain missed here is freed by a
  // later call.
  if (!retired_.load(std::memory_order_relaxed)) return;
  ZvMidiEvent_DeleteChain(retired_.exchange(nullptr, std::memory_order_acquire));
}

int32_t ZvMidiEventList::GetCount() {
  ZvMutexLock lock(mutex_);
  return count_;
}

void ZvMidiNoteState::SetNote(bool on, int channel, int note) {
  if (channel < 0 || channel > 15 || note < 0 || note > 127) return;
  uint8_t& flag = flags[channel][note];
  if (on) {
    // Counts move only when the flag changes, so a repeated note-on is counted once and a stray
    // note-off not at all.
    if (!flag) ++counts[channel];
    flag = 1;
    return;
  }
  if (flag && counts[channel] > 0) --counts[channel];
  flag = 0;
}

void ZvMidiNoteState::TrackMessage(uint8_t status, uint8_t note, uint8_t velocity) {
  uint8_t kind = status & 0xF0;
  if (kind != 0x80 && kind != 0x90) return;
  // Status 0x93 with velocity 0 has kind 0x90 and channel 3, and switches the note off.
  SetNote(kind == 0x90 && velocity > 0, status & 0x0F, note);
}

void ZvMidiNoteState::Clear() { *this = ZvMidiNoteState{}; }
