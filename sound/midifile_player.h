#pragma once
// QelMomMidifilePlayer is the transport of one playing piece: play, loop,
// stop, pause, seek, position and length over a renderer made through the
// renderer factory and a QelMomMidifile over the piece's data. Nothing runs
// per audio block: a start, or a seek while playing, clears the renderer's
// queue, silences every channel and queues the piece again from the new
// position; the renderer releases the events as it renders.
//
// The piece is parsed once, when the player is made: a plain MIDI file
// (file mode) straight into a song (QelMomSong), a converter-driven piece
// (list mode, a MOD module) into the renderer, whose queue then becomes the
// song. The song is immutable and shared with every other player of the
// same data and options (QelMomSong_Share); every start, seek and loop hands
// it to the renderer, which takes its events into its store as they fall
// due. The store is sized for the most the song brings due at once. A
// generative piece has a slave unit attached to the renderer; start, stop,
// seek, position and length go to that unit.
//
// Threads: every operation takes the player's mutex. The renderer tells the
// player about the end of its queue from the audio thread, inside rendering;
// the end handler takes the same mutex, ignores an end that a transport
// operation has overtaken, and restarts a looping piece from the kept
// song. A restart on the audio thread (a loop, a mixer cell starting again)
// allocates nothing: it only points the renderer at the song again.
//
// The data is not copied: the caller keeps it alive as long as the player.
// Whoever renders the player's renderer stops doing so before it releases
// the player.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/zv_base.h"
#include "foundation/zv_midi_event_list.h"
#include "foundation/zv_mutex.h"
#include "sound/midifile.h"
#include "sound/qel_mom.h"

class QelMomGenwoldUnit;
class QelMomR;
struct QelMomCustomInstrumentRequest;

// Song states.
constexpr int32_t QELMOM_SONG_STOPPED = 0;
constexpr int32_t QELMOM_SONG_PLAYING = 1;
constexpr int32_t QELMOM_SONG_PAUSED = 2;

// DispatchEvents kinds.
constexpr int32_t QELMOM_DISPATCH_NOTE_ON = 1;
constexpr int32_t QELMOM_DISPATCH_META = 2;     // meta events of types 1 to 7
constexpr int32_t QELMOM_DISPATCH_NOTE_OFF = 4;
constexpr int32_t QELMOM_DISPATCH_PROGRAM = 8;  // program changes and bank selects

// The song state. Times are ms.
struct QelMomMidifileSong {
  // The piece as parsed when the player was made, shared with the other
  // players of the same data: what every start, seek and loop queues.
  std::shared_ptr<const QelMomSong> events;
  int32_t startTime = 0;          // renderer time of song position 0
  int32_t position = 0;           // valid while stopped or paused
  int32_t state = QELMOM_SONG_STOPPED;
  int32_t length = 0;
  // The owner's end callback, as its configuration gave it. The owner's
  // status word becomes 2 at the end of the piece; its callback is not called.
  QelMomEndCallbackBlock ownerEnd;
  QelMomEndStatus ownerStatus;
};

// The record of Play.
struct QelMomMidifilePlayRecord {
  int32_t size = static_cast<int32_t>(sizeof(QelMomMidifilePlayRecord));
  int32_t loop = 0;   // 1: the piece restarts from 0 at its end
  int32_t tempo = 0;  // Control(44) value; 0 = none
};

class QelMomMidifilePlayer : public ZvBase {
 public:
  // Creates and initialises a player; null when Init fails. The caller owns
  // one reference.
  static QelMomMidifilePlayer* Create(const QelMomConfig* config, const uint8_t* data,
                                      int32_t size, const QelMomMidifileOptions* options);

  QelMomMidifilePlayer();
  // Unregisters the thru receiver, drops the renderer's queue (it may be
  // feeding from the song), releases the midifile, the song, the renderer
  // and the stores.
  ~QelMomMidifilePlayer() override;
  const char* GetClassName() const override { return "QelMomMidifilePlayer"; }

  using ZvBase::Init;
  // Makes the renderer (its end callback replaced by the player's end
  // handler; the config itself is not changed) and the midifile, queues the
  // piece once for its length (keeping the events in list mode) and leaves
  // the song stopped at 0 with nothing queued. 1, or 0 with everything
  // released.
  virtual int Init(const QelMomConfig* config, const uint8_t* data, int32_t size,
                   const QelMomMidifileOptions* options);
  // Plays without looping; -999 without a renderer.
  virtual ZvResult PlayOnce();
  // Stops; the position is kept. -999 without a song.
  virtual ZvResult Stop();
  virtual int32_t GetLength();
  // While playing the renderer's time since the song's start (or the slave's
  // position), never below 0; otherwise the stored position.
  virtual int32_t GetPosition(intptr_t a = 0, intptr_t b = 0);
  // While stopped or paused stores the position; while playing requeues from
  // it at once. Returns the position, or -999 without a song.
  virtual int32_t Seek(int32_t position);
  virtual ZvResult Pause();
  // Pauses as the song's own end does: the queue is dropped, every sounding
  // note goes into its release, and the released notes, reverb and chorus
  // ring on as the renderer is pulled. -999 without a song.
  ZvResult PauseRinging();
  // Renderer Control(command, argument); command 5 (the end notification) is
  // the player's own and is ignored.
  virtual ZvResult SendCommand(int32_t command, intptr_t argument);
  virtual int32_t GetState();
  // 7 and 8: the format code and MIME type; 24: 0 in file mode, else the
  // synthetic-file flag; anything else: the renderer's GetInfo.
  virtual intptr_t GetInfo(int32_t what, intptr_t argument = 0);
  // Copies the song's events up to `until` (ms) into target, by kind bits;
  // the number queued. until below 1 rewinds the cursor and returns 0.
  virtual int32_t DispatchEvents(QelMom* target, int32_t until, int32_t kinds);
  virtual ZvResult SetCustomInstrument(const QelMomCustomInstrumentRequest* request);
  // Plays with the record's loop flag, then sends its tempo value.
  virtual ZvResult Play(const QelMomMidifilePlayRecord* record);
  // what 43: the midifile's text of the record's index; otherwise 0.
  virtual intptr_t GetText(int32_t what, QelMomMidifileTextRecord* record);
  virtual QelMom* GetRenderer();
  // The renderer's sends and queue calls at renderer time 0.
  virtual ZvResult SendPackedNow(uint32_t packed);
  virtual ZvResult SendShortNow(uint8_t status, uint8_t data1, uint8_t data2, uint8_t byte3);
  virtual ZvResult SendLongNow(const uint8_t* bytes, uint32_t length);
  virtual ZvResult QueuePackedEvent(uint32_t packed);
  virtual ZvResult QueueShortMessage(uint8_t status, uint8_t data1, uint8_t data2, uint8_t byte3);
  virtual ZvResult QueueLongMessage(const uint8_t* bytes, uint32_t length);

  // Inspection.
  QelMomMidifile* Midifile() const { return midifile_.get(); }
  bool IsFileMode() const { return fileMode_ != 0; }
  bool HasSlave() const { return hasSlave_ != 0; }
  bool IsLooping() const { return loop_ != 0; }
  const QelMomMidifileSong* Song() const { return song_.get(); }
  // The owner's end-status block (state 2 after the end of the piece).
  const QelMomEndStatus* OwnerStatus() const { return song_ ? &song_->ownerStatus : nullptr; }

 private:
  static void EndHandler(intptr_t reserved, QelMomEndStatus* status, intptr_t reserved2,
                         QelMomEndCallbackBlock* block);
  static void ThruReceiver(intptr_t user, QelMomREvent* chain);

  // The transport; the caller holds the mutex. fromEnd: called by the end
  // handler on the audio thread.
  ZvResult DoPlay();
  ZvResult DoStop();
  ZvResult DoPause(bool fromEnd);
  int32_t DoSeek(int32_t position);
  // Queues the kept song from position, the channels silenced first.
  ZvResult Restart(int32_t position);
  void Requeue(int32_t position, bool skip, bool silence);
  void Silence(int32_t time);
  void ClearQueue();
  void OnEnd();
  void SlaveSet(int32_t id, intptr_t value);

  // Lock order: this mutex, then the renderer's. The renderer calls the end
  // handler with none of its own locks held, so OnEnd may take this one.
  ZvMutex mutex_;
  ZvRef<QelMomMidifile> midifile_;
  // A plain MIDI file's parse target, kept as long as the midifile that
  // knows it.
  ZvRef<QelMomSongBuilder> builder_;
  ZvRef<QelMom> renderer_;
  std::unique_ptr<QelMomMidifileSong> song_;
  size_t cursor_ = 0;  // DispatchEvents' place in the song
  int32_t loop_ = 0;
  QelMomGenwoldUnit* slave_ = nullptr;  // not owned
  int32_t hasSlave_ = 0;
  int32_t thruRegistered_ = 0;
  ZvRef<QelMomR> thruStore_;
  int32_t converterDriven_ = 0;
  int32_t fileMode_ = 1;
  QelContext* context_ = nullptr;
};
