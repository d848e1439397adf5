#pragma once
// MIDI events in time order: the queued event record shared by event lists,
// renderer queues and their pop results; the mutex-guarded event list that
// producers fill and the audio thread drains; the table of sounding notes.

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"

class ZvMidiEventStore;

// One queued MIDI event. A message of up to 4 bytes is packed into `data`
// (status in the low byte, then data 1, data 2 and a fourth byte, which
// carries the port for sources of more than 16 channels); a longer message
// keeps its bytes in `longData`. Chains are linked through `next`; deleting
// an event never follows it (ZvMidiEvent_DeleteChain does).
struct QelMomREvent {
  QelMomREvent() = default;
  QelMomREvent(const QelMomREvent&) = delete;
  QelMomREvent& operator=(const QelMomREvent&) = delete;
  // Frees the long data and destroys the attached object.
  virtual ~QelMomREvent();

  // Data byte i (0 = status); 0 beyond the length.
  uint8_t Byte(uint32_t i) const;

  int64_t time = 0;  // milliseconds of the consumer's clock, or ticks
  QelMomREvent* next = nullptr;
  uint32_t length = 0;  // valid data bytes
  uint32_t data = 0;    // bytes beyond the length are 0
  std::unique_ptr<uint8_t[]> longData;  // `length` bytes when length > 4
  ZvBase* attached = nullptr;  // owned; destroyed through Destroy(1)
  uint8_t flag = 0;            // 0 when made; users mark events with 1
  // The store the event was taken from, which takes it back (its long data
  // too); none for an event made with new.
  ZvMidiEventStore* store = nullptr;
};

// A store of events that are not made with new, such as a renderer's pool:
// deleting a chain gives its events back to the store they came from.
class ZvMidiEventStore {
 public:
  // Takes back `count` events of this store, first to last linked through
  // next (last->next is none).
  virtual void GiveBack(QelMomREvent* first, QelMomREvent* last, int32_t count) = 0;

 protected:
  ~ZvMidiEventStore() = default;
};

using zv_midi_event = QelMomREvent;

// Frees every event of a detached chain, following next: events of a store
// go back to it (a run of them at a time), the others are deleted.
void ZvMidiEvent_DeleteChain(QelMomREvent* chain);
// Links two time-ordered chains into one, in time order; at equal times the
// first chain's events go first. Allocates nothing.
QelMomREvent* ZvMidiEvent_MergeChains(QelMomREvent* a, QelMomREvent* b);

// Events ordered by time ascending; events of equal time keep the order in
// which they were inserted. The list owns its events until they are taken.
// Every operation on head, tail or count holds the list's mutex; events are
// allocated and freed outside it.
class ZvMidiEventList {
 public:
  ZvMidiEventList() = default;
  ZvMidiEventList(const ZvMidiEventList&) = delete;
  ZvMidiEventList& operator=(const ZvMidiEventList&) = delete;
  virtual ~ZvMidiEventList();

  // At most `events` events are held from now on (0: no bound, the
  // default); an add beyond them makes nothing and is counted.
  void SetLimit(int32_t events);
  int64_t Dropped() const { return dropped_.load(); }

  // Makes an event of the first `length` of (status, data1, data2, 0) and
  // inserts it; null for a length outside 0..4, when memory runs out or the
  // list is full.
  QelMomREvent* AddEvent(int64_t time, uint8_t status, uint8_t data1, uint8_t data2,
                         int32_t length);
  // Makes an event of a whole message of any length (a system exclusive's
  // bytes go to longData) and inserts it; null for no bytes, when memory
  // runs out or the list is full.
  QelMomREvent* AddMessage(int64_t time, const uint8_t* bytes, uint32_t length);
  // Sets the event's time and links it in after every event of the same or
  // an earlier time; the list owns it from now on. Returns the event.
  QelMomREvent* Insert(int64_t time, QelMomREvent* event);
  // Detaches the leading events whose time is at or before `time` (every
  // event for -1) and hands them over as a chain in time order; null when
  // none is due. The caller deletes it with ZvMidiEvent_DeleteChain, or
  // hands it to Retire. Runs on the audio thread: no allocation; the lock is
  // held for the walk over the due events only.
  QelMomREvent* TakeDue(int64_t time);
  // Takes back a chain TakeDue gave out, from the audio thread, which frees
  // nothing and waits for no lock: the events are freed by the next AddEvent
  // or AddMessage (on the producer's thread), by Clear or by the destructor.
  void Retire(QelMomREvent* chain);
  // Moves every event into `other`, keeping their order; this list is left
  // empty. The events are detached first and inserted after this list's lock
  // is released, so two lists may be moved into each other from two threads.
  void MoveTo(ZvMidiEventList& other);
  // Deletes every event.
  void Clear();
  int32_t GetCount();

 private:
  // Unlinks the whole list; the caller holds the lock.
  QelMomREvent* DetachAllLocked();
  // Frees what Retire took back.
  void FreeRetired();
  // True (and counted) when the list holds its limit.
  bool Full();

  ZvMutex mutex_;
  int32_t count_ = 0;
  QelMomREvent* head_ = nullptr;
  QelMomREvent* tail_ = nullptr;
  // Chains given back by Retire, linked through next.
  std::atomic<QelMomREvent*> retired_{nullptr};
  std::atomic<int32_t> limit_{0};
  std::atomic<int64_t> dropped_{0};
};

// The notes sounding per channel, as followed from note-on and note-off
// messages. A count never drops below 0; a flag is 1 while its note sounds.
struct ZvMidiNoteState {
  int32_t counts[16] = {};
  uint8_t flags[16][128] = {};

  // Marks a note sounding (on) or silent; channels outside 0..15 and notes
  // outside 0..127 are ignored.
  void SetNote(bool on, int channel, int note);
  // Follows a note-on (0x90-0x9F, velocity above 0) or a note-off (0x80-0x8F,
  // or a note-on of velocity 0); every other message is ignored.
  void TrackMessage(uint8_t status, uint8_t note, uint8_t velocity);
  // All notes off: every flag and count back to 0.
  void Clear();
};
