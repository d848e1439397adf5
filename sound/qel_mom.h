#pragma once
// The MIDI module interface every MIDI consumer talks to (QelMom) and its
// concrete base, the renderer QelMomR: a time-sorted queue of MIDI events that
// producers fill from any thread and the audio thread drains block by block,
// with a tempo warp over queue time, a shared instance counter and an
// end-of-data notification. A plain QelMomR makes no sound; it also serves as
// a MIDI thru sink.
//
// Times are milliseconds of the renderer's clock. Packed short messages are
// 32-bit words: status in the low byte, then data 1, data 2 and a fourth byte.
//
// Producers on the audio thread (a looping song, a live thru, a composing
// engine) queue through the same calls as any other: QueuePackedEvent,
// QueueShortMessage and QueueLongMessage take their events from the
// renderer's store (QelHeap) and never allocate there. A whole song
// (QelMomSong, parsed once and shared) is queued by reference: QueueSong
// only sets the queue to feed from it, and its events are taken from the
// store as they fall due. A store without
// room drops the event and counts it (GetInfo(QELMOM_INFO_DROPPED)); the
// call then answers ZV_ERR_NOMEM. ReserveEvents, off the audio thread, sizes
// the store for what will be queued on it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_midi_event_list.h"
#include "foundation/zv_mutex.h"

class QelContext;  // the application context; renderers only carry it
struct QelMomCustomInstrumentRequest;  // the soft renderer's instrument requests

struct QelMomEndStatus;
struct QelMomEndCallbackBlock;

// Called when the queue has run dry: (0, end-status block, 0, callback block).
using QelMomEndCallback = void (*)(intptr_t reserved, QelMomEndStatus* status,
                                   intptr_t reserved2, QelMomEndCallbackBlock* block);

// End-status block: its size word 16, a reserved word, the state (0 running,
// 1 and 2 set by the owners and by the idle record) and the config's end value.
struct QelMomEndStatus {
  int32_t size = 16;
  int32_t reserved = 0;
  int32_t state = 0;
  intptr_t endValue = 0;
};

struct QelMomEndCallbackBlock {
  QelMomEndCallback callback = nullptr;
  QelMomEndStatus* status = nullptr;
  intptr_t user = 0;
};

class QelMomDls;  // sound/dls.h
class QelMom;
class QelMomSong;
struct QelMomMidifileOptions;  // sound/sniffer.h
class ZvContext;  // foundation/zv_context.h

// The output block a soft renderer renders per RenderBlock call. Zero fields
// are completed from the configuration (rate, channels) or defaulted (1024
// frames).
struct QelMomOutputFormat {
  int32_t size = static_cast<int32_t>(sizeof(QelMomOutputFormat));
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t framesPerBlock = 0;
  int32_t blockMs = 0;  // written by the soft renderer: frames x 1000 / rate
};

// Renderer configuration. The size word stays as the record's version check.
// Mode: 0 none; 1 and 2 make the end notification direct (the soft renderer
// refuses 0 and treats 2 as slave mode).
struct QelMomConfig {
  int32_t size = static_cast<int32_t>(sizeof(QelMomConfig));
  int32_t mode = 0;
  QelMomEndCallback endCallback = nullptr;
  intptr_t endUser = 0;
  intptr_t endValue = 0;

  // The soft renderer's fields; zero ones are completed by the factory.
  int32_t flags = 0;          // 2: made through the proxy; 8: taken by a soft renderer
  QelMomOutputFormat output;
  int32_t sampleBits = 0;     // 16 by default; the synthesiser renders 32-bit 8.24
  int32_t sampleRate = 0;     // Hz, 22050 by default
  int32_t channels = 0;       // 1 or 2, 2 by default
  int32_t voices = 0;         // 64 by default
  int32_t reducedBank = 0;    // the GM bank's "r" value: 1 maps programs onto a reduced set
  int32_t spMidi = 0;         // 1: scalable-polyphony priorities are honoured
  int32_t synthFlags = 0;     // KSYNTH_OPTION_* (sound/synth_engine.h)
  QelMomDls* dls = nullptr;   // none: the shared General MIDI bank
  QelContext* context = nullptr;      // the application context, carried
  ZvContext* zvContext = nullptr;     // file system and the shared GM bank's home
};

// Block information of Render/RenderBlock: a caller event chain and a mode
// (1 = add into the buffer instead of overwriting it). A renderer that plays
// live MIDI hands its slave the block's live events in input (not owned,
// valid for the block only; null when none).
struct QelMomBlockInfo {
  intptr_t reserved = 0;
  QelMomREvent* events = nullptr;
  int32_t mode = 0;
  const QelMomREvent* input = nullptr;
};

// The renderer's event store. Every event a queue holds comes from here: a
// short message in an event of its own, a long one with its bytes in a
// block of the store's arena (powers of two from 16 bytes to 64 KiB; on the
// audio thread a larger free block serves when the message's own size has
// none left). The store is filled when it is made (blockCount events) and
// grows only off the audio thread (ZvOnAudioThread): there an event that
// finds no room is dropped and counted, never waited for, never allocated.
// Taking and giving back hold the store's lock for a few pointer moves;
// growing allocates outside it. Lent events keep the store alive after its
// owner lets it go.
class QelHeap : public ZvBase, public ZvMidiEventStore {
 public:
  static constexpr uint32_t kLargestBlock = 65536;

  // blockSize: what a short event takes (recorded); blockCount: the events
  // made at once. Null when out of memory.
  static QelHeap* Create(int32_t blockSize, int32_t blockCount);
  ~QelHeap() override;

  int32_t BlockSize() const { return blockSize_; }
  // Events the store holds, free and lent.
  int32_t BlockCount() const;
  int32_t FreeEvents() const;
  // Events dropped because no room was left (or memory ran out).
  int64_t Dropped() const { return dropped_.load(); }
  // A store kept to its size grows on no thread: what finds no room is
  // dropped and counted everywhere as on the audio thread, so a producer
  // off it (a tool rendering faster than time) queues no more than the
  // program would.
  void KeepToSize() { keepToSize_.store(true); }

  // An event with room for `length` data bytes (in longData when more than
  // 4), its other fields cleared; null, and counted as dropped, when none
  // can be had. A message beyond the largest block gets an event made with
  // new off the audio thread, and is dropped on it.
  // countDropped false: a failure is not counted (the caller takes it again
  // later).
  QelMomREvent* Take(uint32_t length, bool countDropped = true);
  // Room for at least `events` events in all and, when longEvents > 0, for
  // that many long messages of up to longBytes bytes at once (blocks of
  // longBytes' size, which shorter messages may use too). Allocates:
  // ZV_ERR_ARG on the audio thread, ZV_ERR_NOMEM when memory runs out.
  ZvResult Reserve(int32_t events, int32_t longEvents, uint32_t longBytes);
  // Room for `events` events at once and for every long message of the
  // song at once. The same rules as Reserve.
  ZvResult ReserveFor(const QelMomSong& song, int32_t events);
  // The byte class of a long message: blocks of 16 << class bytes.
  static int ClassOf(uint32_t length);
  // ZvMidiEventStore
  void GiveBack(QelMomREvent* first, QelMomREvent* last, int32_t count) override;

  // The store goes when its owner has let it go and every lent event is back.
  void Release() override;
  const char* GetClassName() const override { return "QelHeap"; }

 private:
  static constexpr int kClasses = 13;  // 16 << 0 .. 16 << 12
  static_assert((16u << (kClasses - 1)) == kLargestBlock, "the largest class is the largest block");
  struct ByteClass {
    uint8_t* free = nullptr;  // blocks linked through their first word
    int32_t freeCount = 0;
    int32_t total = 0;
  };
  // Adds events, or blocks of a class, off the audio thread; false when out
  // of memory.
  bool GrowEvents(int32_t count);
  bool GrowBlocks(int cls, int32_t count);

  int32_t blockSize_ = 4;
  mutable ZvMutex mutex_;    // the free lists
  QelMomREvent* freeEvents_ = nullptr;
  int32_t freeCount_ = 0;
  int32_t capacity_ = 0;
  ByteClass classes_[kClasses];
  std::mutex growLock_;      // the slabs; never taken on the audio thread
  // Every event and block ever made, freed with the store.
  std::vector<std::unique_ptr<QelMomREvent[]>> eventSlabs_;
  std::vector<std::unique_ptr<uint8_t[]>> byteSlabs_;
  std::atomic<int64_t> dropped_{0};
  std::atomic<bool> keepToSize_{false};
  // Events lent out, plus one while the owner holds the store.
  std::atomic<int32_t> lent_{1};
};

// The renderer's event queue. Head, tail and count change only under the
// mutex; the count is also read without it (GetInfo(0)), hence atomic.
struct QelMomREventQueue {
  int32_t time = 0;  // never advanced in the base renderer
  ZvMutex mutex;
  std::atomic<int32_t> count{0};
  QelMomREvent* head = nullptr;
  QelMomREvent* tail = nullptr;
  ZvRef<QelHeap> heap;  // where the queued events come from (16-byte blocks, 1600 at first)
  // The song being fed (QueueSong): its events join the queue's order as
  // they fall due. Not owned: whoever queued it keeps it alive while fed.
  const QelMomSong* song = nullptr;
  size_t songNext = 0;       // the next of its events to look at
  int32_t songStart = 0;     // queue time of the song's time 0
  int32_t songPosition = 0;  // notes before it are left out
  int32_t songLastTime = INT32_MIN;  // of the last event fed: times never go back
  int32_t songLeft = 0;      // events still to feed (counted in count)
};

class QelMom : public ZvBase {
 public:
  using ZvBase::Init;
  // Runs the ZvBase initialiser; 1 on success, 0 on failure.
  virtual int Init(QelContext* context, const QelMomConfig* config);

  virtual ZvResult SendPackedNow(uint32_t packed, int32_t time) = 0;
  virtual ZvResult SendShortNow(uint8_t status, uint8_t data1, uint8_t data2, uint8_t byte3,
                                int32_t time) = 0;
  virtual ZvResult SendLongNow(const uint8_t* bytes, uint32_t length, int32_t time) = 0;
  virtual ZvResult QueuePackedEvent(uint32_t packed, int32_t time) = 0;
  virtual ZvResult QueueShortMessage(uint8_t status, uint8_t data1, uint8_t data2,
                                     uint8_t byte3, int32_t time) = 0;
  virtual ZvResult QueueLongMessage(const uint8_t* bytes, uint32_t length, int32_t time) = 0;
  virtual int32_t GetTime() = 0;
  // Values may be objects (a slave unit, the context), hence pointer-sized.
  virtual intptr_t GetInfo(int32_t what, intptr_t argument = 0) = 0;
  virtual ZvResult Control(int32_t command, intptr_t argument) = 0;
  virtual ZvResult Start() = 0;
  virtual ZvResult Flush() = 0;
  virtual ZvResult Render(int32_t* buffer, QelMomBlockInfo* info) = 0;
  virtual ZvResult RenderBlock(int32_t* buffer, QelMomBlockInfo* info) = 0;
  // Takes the events due at `time` (-1: every event, the rest of a song
  // being fed too, as far as the store has room) out of the queue; the
  // caller frees the chain with FreeEventList.
  virtual QelMomREvent* PopDueEvents(int32_t time) = 0;
  virtual float SetTempoFactor(int32_t value) = 0;
  virtual void SetFlag() = 0;
  virtual int32_t QueueEventList(const QelMomREvent* chain) = 0;
  virtual void FreeEventList(QelMomREvent* chain) = 0;
  virtual ZvResult SetCustomInstrument(const QelMomCustomInstrumentRequest* request) = 0;

  // Makes room in the event store for at least `events` events at once and,
  // when longEvents > 0, for that many long messages of up to longBytes
  // bytes. Never on the audio thread: a producer that will queue there (a
  // restarting song, a composing engine) sizes the store first.
  virtual ZvResult ReserveEvents(int32_t events, int32_t longEvents, uint32_t longBytes) = 0;
  // Makes room for the whole song at once (as PopDueEvents(-1) takes it)
  // and `more` short events besides; the same rules as ReserveEvents.
  virtual ZvResult ReserveSong(const QelMomSong* song, int32_t more) = 0;
  // Queues the song's events, each at start + its time; with position above
  // 0, notes (note-ons and note-offs) earlier than position are left out,
  // everything else before it is due at once. The song is fed from, not
  // copied: each event is taken from the store when it falls due (one that
  // finds no room then waits for the next take), so the caller keeps the
  // song alive until the queue is dropped or fed from another song, which
  // this call also lets go. Returns the number of events it will queue.
  // Allocation-free on the audio thread.
  virtual int32_t QueueSong(const QelMomSong* song, int32_t start, int32_t position) = 0;
  // Frees every queued event and lets go of the song being fed, without
  // taking anything from the store.
  virtual void DropAllEvents() { FreeEventList(PopDueEvents(-1)); }

  const char* GetClassName() const override { return "QelMom"; }
};

// The record a renderer arms when its queue has run dry and end notification
// is not direct; whoever fires it calls callback(owner).
struct QelMomRIdleRecord {
  void (*callback)(class QelMomR* owner) = nullptr;
  int64_t delay = 0;  // GetInfo(1) x 1000 x 1000
  class QelMomR* owner = nullptr;
  int32_t kind = 0;   // always 3 once armed
};

// GetInfo queries of the base renderer.
constexpr int32_t QELMOM_INFO_COUNT = 0;      // queued events
constexpr int32_t QELMOM_INFO_LAST_TIME = 33; // time of the latest queued event
constexpr int32_t QELMOM_INFO_CONTEXT = 42;   // the context given to Init
constexpr int32_t QELMOM_INFO_DROPPED = 60;   // events the store had no room for
constexpr int32_t QELMOM_INFO_FREE_EVENTS = 61;  // events free in the store
// Control command of the base renderer: the idle mode (1 = notify when dry).
constexpr int32_t QELMOM_CONTROL_IDLE_MODE = 5;

class QelMomR : public QelMom {
 public:
  // Constructs, initialises and returns a renderer the caller owns, or null.
  static QelMomR* Create(QelContext* context, const QelMomConfig* config);

  QelMomR() = default;
  ~QelMomR() override;

  using QelMom::Init;
  int Init(QelContext* context, const QelMomConfig* config) override;

  ZvResult SendPackedNow(uint32_t packed, int32_t time) override;
  ZvResult SendShortNow(uint8_t status, uint8_t data1, uint8_t data2, uint8_t byte3,
                        int32_t time) override;
  ZvResult SendLongNow(const uint8_t* bytes, uint32_t length, int32_t time) override;
  ZvResult QueuePackedEvent(uint32_t packed, int32_t time) override;
  ZvResult QueueShortMessage(uint8_t status, uint8_t data1, uint8_t data2, uint8_t byte3,
                             int32_t time) override;
  ZvResult QueueLongMessage(const uint8_t* bytes, uint32_t length, int32_t time) override;
  int32_t GetTime() override;
  intptr_t GetInfo(int32_t what, intptr_t argument = 0) override;
  ZvResult Control(int32_t command, intptr_t argument) override;
  ZvResult Start() override;
  ZvResult Flush() override;
  ZvResult Render(int32_t* buffer, QelMomBlockInfo* info) override;
  ZvResult RenderBlock(int32_t* buffer, QelMomBlockInfo* info) override;
  // Runs on the audio thread: takes the queue lock once, allocates nothing.
  QelMomREvent* PopDueEvents(int32_t time) override;
  float SetTempoFactor(int32_t value) override;
  void SetFlag() override;
  int32_t QueueEventList(const QelMomREvent* chain) override;
  void FreeEventList(QelMomREvent* chain) override;
  ZvResult SetCustomInstrument(const QelMomCustomInstrumentRequest* request) override;
  ZvResult ReserveEvents(int32_t events, int32_t longEvents, uint32_t longBytes) override;
  ZvResult ReserveSong(const QelMomSong* song, int32_t more) override;
  int32_t QueueSong(const QelMomSong* song, int32_t start, int32_t position) override;
  void DropAllEvents() override;

  // The shared instance counter: every attached renderer shares the lock
  // holder's mutex, the attach count, the limit (0 = none) and the count of
  // sounding renderers.
  virtual void AttachInstanceCounter(ZvCriticalSection* lockHolder, int32_t* attachCount,
                                     int32_t limit, int32_t* soundingCount);
  // Notifies the end of data when nothing is pending (final = 1: regardless of
  // the queue); runs on the audio thread.
  virtual void CheckIdle(int32_t final);
  // 1 when this renderer may sound, 0 when the limit is reached.
  virtual int AcquireInstance();
  virtual void ReleaseInstance();

  const char* GetClassName() const override { return "QelMomR"; }

  // State for the owner that fires the idle record and for inspection.
  const QelMomRIdleRecord& GetIdleRecord() const { return idle_; }
  // Whether a tempo warp moves the popped events' times off the clock.
  bool Warping() const { return warpMode_.load() != 0; }
  bool IsIdleArmed() const { return idleArmed_ != 0; }
  QelMomEndStatus* GetEndStatus() const { return endStatus_.get(); }

 protected:
  // Queues one event; bytes are copied. 0, or -998 with nothing queued (no
  // room in the store: the event is counted as dropped).
  ZvResult Insert(int64_t time, const uint8_t* bytes, uint32_t word, uint32_t length);
  // Links a time-ordered chain of store events into the queue.
  void Link(QelMomREvent* first, QelMomREvent* last, int32_t count);
  // Under the queue's lock: the song's events due at `due` (all that are
  // left when all), as store events in time order; *count of them. Stops
  // at the first that finds no room (it stays to be fed; with all it is
  // dropped and counted).
  QelMomREvent* FeedSong(int32_t due, bool all, QelMomREvent** last, int32_t* count);

 private:
  static void IdleFired(QelMomR* owner);
  int32_t WarpTime(int64_t time, int32_t t0, float factor) const;
  void FreeQueue();

  std::unique_ptr<QelMomREventQueue> queue_;
  std::unique_ptr<QelMomEndCallbackBlock> endCallback_;
  int32_t directNotify_ = 0;
  std::unique_ptr<QelMomEndStatus> endStatus_;

  ZvCriticalSection* instanceLock_ = nullptr;
  int32_t* attachCount_ = nullptr;
  int32_t instanceLimit_ = 0;
  int32_t* soundingCount_ = nullptr;
  int32_t instanceHeld_ = 0;

  std::atomic<int32_t> idleMode_{1};
  QelMomRIdleRecord idle_;
  std::atomic<int32_t> idleArmed_{0};  // set on the audio thread, cleared by the firer
  QelContext* context_ = nullptr;

  // Tempo warp: written by SetTempoFactor/SetFlag on any thread, read by the
  // audio thread's pop; each a single-word store.
  std::atomic<int32_t> warpMode_{0};  // 0 off, 1 running, 2 factor just set
  std::atomic<float> warpFactor_{1.0f};
  int32_t warpT0_ = 0;                // touched only under the queue lock
  std::atomic<int32_t> warpRebase_{0};
};

// ---------------------------------------------------------------------------
// Songs

// One event of a song: a short message in data (status in the low byte,
// `length` bytes of it valid), or, with a length above 4, a long one whose
// bytes start at offset `data` of the song's byte store.
struct QelMomSongEvent {
  int32_t time = 0;  // ms from the song's start
  uint32_t data = 0;
  uint32_t length = 0;
};

// A parsed piece, immutable once made: its events in time order and the
// bytes of its long messages, each in one array sized to the piece. Held
// through std::shared_ptr by every player of the same data (QelMomSong_Share)
// and fed from by their renderers (QelMom::QueueSong), so a piece is kept
// once however often it restarts and however many cells play it.
class QelMomSong {
 public:
  // A song of a time-ordered chain; a long event without its bytes is left
  // out. Null when memory runs out.
  static std::shared_ptr<const QelMomSong> FromChain(const QelMomREvent* chain);

  size_t Count() const { return events_.size(); }
  const QelMomSongEvent& At(size_t i) const { return events_[i]; }
  // The bytes of a long event (length above 4).
  const uint8_t* LongData(const QelMomSongEvent& e) const { return bytes_.data() + e.data; }
  // The latest event time; 0 for an empty song.
  int32_t LastTime() const { return events_.empty() ? 0 : events_.back().time; }
  // The most events a start from any position brings due close together:
  // every event that is not a note (what comes before the position sets the
  // channels up, due at once) and the most that fall within any 100 ms.
  int32_t BurstEvents() const { return burst_; }
  // Off the audio thread: room in the renderer's store for a burst of the
  // song and `more` short events besides, and for every long message of it
  // at once.
  ZvResult ReserveBurst(QelMom* renderer, int32_t more) const;

 private:
  friend class QelMomSongBuilder;
  // Puts the events in time order (equal times as they came) and counts the
  // burst.
  void Finish();

  std::vector<QelMomSongEvent> events_;
  std::vector<uint8_t> bytes_;
  int32_t burst_ = 0;
};

// A renderer that makes no sound and keeps no queue: what is queued into it
// joins a song, so a midifile parses straight into one (a short message
// queued as a packed word is 4 bytes long, as in a renderer's queue).
class QelMomSongBuilder : public QelMomR {
 public:
  static QelMomSongBuilder* Create();
  using QelMomR::Init;
  int Init(QelContext* context, const QelMomConfig* config) override;
  ZvResult QueuePackedEvent(uint32_t packed, int32_t time) override;
  ZvResult QueueShortMessage(uint8_t status, uint8_t data1, uint8_t data2, uint8_t byte3,
                             int32_t time) override;
  ZvResult QueueLongMessage(const uint8_t* bytes, uint32_t length, int32_t time) override;
  const char* GetClassName() const override { return "QelMomSongBuilder"; }
  // The song queued so far; the builder starts an empty one. Null when
  // memory ran out on the way.
  std::shared_ptr<const QelMomSong> TakeSong();

 private:
  ZvResult Add(int32_t time, uint32_t data, uint32_t length, const uint8_t* bytes);
  std::shared_ptr<QelMomSong> song_;
  bool failed_ = false;
};

// What a song was parsed from: the data (its address, size and a hash of
// its bytes) and the parse's options.
struct QelMomSongKey {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  uint64_t hash = 0;
  int64_t options[6] = {};
  bool operator<(const QelMomSongKey& o) const;
};
// The key of data parsed with options (null: none).
QelMomSongKey QelMomSong_KeyOf(const uint8_t* data, int32_t size,
                               const QelMomMidifileOptions* options);
// The song already shared under key by a holder still alive, else `made`,
// now shared under it. Any thread (not the audio thread).
std::shared_ptr<const QelMomSong> QelMomSong_Share(const QelMomSongKey& key,
                                                   std::shared_ptr<const QelMomSong> made);
