#pragma once
// The cell streams: what turns the content of one grid cell into 8.24 sample
// blocks on request. They are effect units (QelFxP) driven through Process
// by the mixer's tracks:
//   - QelAppLibMidistream: a song (a Standard MIDI File, a generative piece,
//     a synth piece: whatever the MIDI file player accepts) rendered by that
//     player through its renderer;
//   - QelAppLibAudiostream: an audio file decoded and brought to the mixing
//     format through a "raw" encoder used as a converter;
//   - QelAppLibGenericstream: picks one of the two by file extension and adds
//     level, fades, looping and in-place or adding output; cells and previews
//     use it;
//   - QelAppLibGenericStreamAom: a generic stream played on its own client
//     of the audio output manager, for previews and editors.
//
// Process runs on the thread that pulls the blocks (the mixer's or the
// wrapper's output client): no file I/O, no allocation. Open, Start, Stop and
// Seek come from commands under the application lock, or for the wrapper
// from the screens' thread, which takes the output manager's lock around
// them.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/aom_server.h"
#include "audio/qel_decode.h"
#include "audio/qel_encode.h"
#include "audio/zv_audio_format.h"
#include "foundation/zv_base.h"
#include "foundation/zv_stream.h"
#include "fx/qel_fx.h"
#include "mixer/effect_slot.h"

class QelContext;
class QelMomMidifilePlayer;
class QelMom;
class QelMomDls;

// Stream states reported by GetState.
constexpr int32_t QEL_APPLIB_STREAM_STOPPED = 1;
constexpr int32_t QEL_APPLIB_STREAM_PLAYING = 3;

// GetParam ids of the MIDI stream.
constexpr int32_t QEL_APPLIB_PARAM_ENDED = 17;   // 1 when the song has ended
constexpr int32_t QEL_APPLIB_PARAM_STATE = 18;   // the player's state
constexpr int32_t QEL_APPLIB_PARAM_PLAYER = 19;  // the QelMomMidifilePlayer

// The progress record a stream's Process gets: its size, a word the stream
// reports in, six spare words.
struct QelAppLibProgress {
  int32_t size = 32;
  int32_t value = 0;
  int32_t words[6] = {0, 0, 0, 0, 0, 0};
};
static_assert(sizeof(QelAppLibProgress) == 32, "the progress record is 32 bytes");

// Set-up flag: a generic stream player (QelAppLibGenericStreamAom) plays at
// the rate of the set-up's format instead of the context's default rate.
constexpr int32_t QEL_APPLIB_SETUP_OWN_RATE = 128;

// The stream set-up record the application core fills for the streams it
// makes: the mixing format, the context and the capture the core works with.
struct QelAppLibStreamSetup {
  int32_t size = static_cast<int32_t>(sizeof(QelAppLibStreamSetup));
  int32_t flags = 0;
  ZvAudioFormat format{};
  QelContext* context = nullptr;
  void* owner = nullptr;
  void* capture = nullptr;
  // For the streams a generic stream player makes (QelAppLibGenericStreamAom):
  // the bank MIDI songs play on, kept alive by the caller while the stream
  // lives (none: the General MIDI bank), and the synthesiser's polyphony
  // limit (0: its own; above 0 the song's scalable-polyphony priorities are
  // honoured and the channels beyond the limit fall silent).
  QelMomDls* dls = nullptr;
  int32_t polyphony = 0;
  // 1: the player plays at the head of the output, heard as it renders
  // rather than after the output's queue, as a screen that plays live MIDI
  // must.
  int32_t atHead = 0;
};

// ---------------------------------------------------------------------------
// QelAppLibAudiostream

struct QelAppLibAudiostreamOpen {
  int32_t size = static_cast<int32_t>(sizeof(QelAppLibAudiostreamOpen));
  ZvStream* source = nullptr;  // the decoder's input; it keeps a reference
  QelContext* context = nullptr;
  ZvAudioFormat format{};      // the mixing format (8.24 blocks)
};

class QelAppLibAudiostream : public QelFxP {
 public:
  static constexpr int32_t kDecodeFrames = 1000;

  // Allocates and opens; null when the open fails.
  static QelAppLibAudiostream* Create(const QelAppLibAudiostreamOpen* record);

  QelAppLibAudiostream();
  ~QelAppLibAudiostream() override;
  const char* GetClassName() const override { return "QelAppLibAudiostream"; }

  // Fills one output block; silence once the file has ended. Runs on the
  // audio thread.
  ZvResult Process(int32_t* block, void* aux) override;

  // Opens the decoder (1000 frames a block) and the converter to the
  // mixing format; state stopped. 1, or 0 on failure.
  virtual int Open(const QelAppLibAudiostreamOpen* record);
  virtual ZvResult Start();
  virtual ZvResult Stop();
  // Positions the decoder at the frame of ms (64-bit: ms x rate passes 32
  // bits after 48.7 s at 44.1 kHz).
  virtual ZvResult SeekMs(int64_t ms);
  virtual int64_t GetPositionMs();
  virtual int32_t GetState() { return state_; }
  virtual int64_t GetLengthMs();

 private:
  static size_t Sink(const void* data, size_t size, size_t count, ZvStream* stream);
  // Takes converted bytes: into the output block first, the rest into the
  // overflow buffer.
  bool Take(const uint8_t* bytes, size_t n);
  void EmptyOverflow() { held_ = 0; readOffset_ = 0; }

  // The converter writes through Sink with this stream as its address.
  class SinkStream;
  std::unique_ptr<SinkStream> sink_;
  ZvRef<QelDecode> decoder_;
  ZvRef<QelEncode> converter_;
  QelDecodeFormat source_{};
  int32_t sourceFrameBytes_ = 0;
  std::unique_ptr<uint8_t[]> decodeBlock_;
  // Output cursor of the block being filled.
  uint8_t* cursor_ = nullptr;
  size_t cursorLeft_ = 0;
  // Converted bytes that did not fit the block they were made for.
  std::unique_ptr<uint8_t[]> overflow_;
  size_t overflowCapacity_ = 0;
  size_t held_ = 0;
  size_t readOffset_ = 0;
  int32_t state_ = QEL_APPLIB_STREAM_STOPPED;
  int64_t totalFrames_ = 0;
  int64_t framesToDecode_ = 0;
};

// ---------------------------------------------------------------------------
// QelAppLibMidistream

// What the song is made from and how it plays.
struct QelAppLibMidistreamOpen {
  int32_t size = static_cast<int32_t>(sizeof(QelAppLibMidistreamOpen));
  int32_t softClip = 0;          // 1: soft-clip every rendered block
  ZvAudioFormat format{};        // the mixing format
  const uint8_t* data = nullptr; // the song; kept by the caller while the stream lives
  uint32_t dataSize = 0;
  const char* name = nullptr;    // the song's file name, for messages
  QelContext* context = nullptr;
  int32_t voices = 0;            // 0: the synthesiser's default
  int32_t tempo = 0;             // forced tempo in bpm, 0: the song's own
  QelMomDls* dls = nullptr;      // none: the shared General MIDI bank
  int32_t polyphony = 0;         // scalable-polyphony limit; 0: none (the synthesiser's own)
};

class QelAppLibMidistream : public QelFxP {
 public:
  // Allocates and opens; null when the open fails.
  static QelAppLibMidistream* Create(const QelAppLibMidistreamOpen* record);

  QelAppLibMidistream();
  ~QelAppLibMidistream() override;
  const char* GetClassName() const override { return "QelAppLibMidistream"; }

  // Renders one block through the player's renderer (soft-clipped when
  // asked); ZV_ERR_ARG and nothing rendered without a progress record.
  // Runs on the audio thread.
  ZvResult Process(int32_t* block, void* aux) override;
  // 17: 1 when the song has ended; 18: the player's state; 19: the player.
  intptr_t GetParam(int32_t id) override;

  // Makes the player on the song. 1, or 0 on failure.
  virtual int Open(const QelAppLibMidistreamOpen* record);
  // Plays from the current position; loop 1 repeats the song.
  virtual ZvResult Start(int32_t loop);
  virtual ZvResult Stop();
  // Stops the song as its own end does: its notes go into their release and
  // the blocks rendered after it carry the released notes, reverb and chorus
  // until they have died away. The song counts as ended.
  ZvResult LetRing();
  virtual ZvResult Seek(int32_t ms);
  virtual int32_t GetPosition();
  virtual int32_t GetLength();
  virtual int32_t GetState();

  QelMomMidifilePlayer* Player() const { return player_; }

 private:
  QelMomMidifilePlayer* player_ = nullptr;  // owned reference
  QelMom* renderer_ = nullptr;              // the player's
  int32_t softClip_ = 0;
  int32_t started_ = 0;  // between Start and Stop
};

// ---------------------------------------------------------------------------
// QelAppLibGenericstream

struct QelAppLibGenericstreamOpen {
  int32_t size = static_cast<int32_t>(sizeof(QelAppLibGenericstreamOpen));
  ZvStream* input = nullptr;        // may be null
  const uint8_t* data = nullptr;    // the file's bytes, kept by the caller; may be null
  uint32_t dataSize = 0;
  const char* fileName = nullptr;   // its extension chooses the inner stream
  const QelAppLibStreamSetup* setup = nullptr;
  QelAppLibProgress* progress = nullptr;
  ZvAudioFormat format{};           // the mixing format
  QelContext* context = nullptr;
  void* second = nullptr;
  int32_t midiLevel = 0x1000000;    // 8.24
  int32_t audioLevel = 0x1000000;   // 8.24
  uint8_t mixInPlace = 0;           // 1: write the block; 0: add into it
  uint8_t softClip = 0;             // 1: soft-clip MIDI output
  QelMomDls* dls = nullptr;         // a MIDI song's bank; none: the General MIDI bank
  int32_t polyphony = 0;            // a MIDI song's scalable-polyphony limit; 0: none
};

class QelAppLibGenericstream : public QelFxP {
 public:
  // Allocates and opens; null when the open fails.
  static QelAppLibGenericstream* Create(const QelAppLibGenericstreamOpen* record);

  QelAppLibGenericstream();
  ~QelAppLibGenericstream() override;
  const char* GetClassName() const override { return "QelAppLibGenericstream"; }

  // One block of the inner stream at its level with the fades: written over
  // the block when mixing in place, else added into it. Returns 1 when it
  // added into the block, else 0. Runs on the audio thread.
  ZvResult Process(int32_t* block, void* aux) override;

  // Opens the inner stream. 1, or 0 on failure.
  virtual int Open(const QelAppLibGenericstreamOpen* record);
  virtual ZvResult Start(int32_t seekMs);
  // Clears the fades' progress; seeks (unless seekMs is -1) and starts the
  // inner stream (a MIDI one with loop = arg).
  virtual ZvResult Restart(int32_t arg, int32_t seekMs);
  virtual ZvResult Stop(int32_t arg);
  virtual int32_t GetPlayingCount();
  virtual int32_t GetState();
  virtual ZvResult Seek(int32_t ms);
  virtual int64_t GetPosition();
  virtual void SetLevelGain(int32_t gain);
  // 0 silences, 1-126 x 0x1000000 / 127, 127 and above unity.
  virtual void SetLevel(int32_t volume);
  virtual int64_t GetLengthMs() { return lengthMs_; }
  virtual void SetFadeIn(int32_t ms);
  // Fades out over the length ms that end at end ms (from 0 when that
  // would start before 0). A length of 0 or less is ignored.
  virtual void SetFadeOut(int32_t endMs, int32_t lengthMs);
  virtual void SetLoop(int32_t loop) { loop_ = loop; }

  int32_t MidiLevel() const { return midiLevel_; }
  int32_t AudioLevel() const { return audioLevel_; }
  bool HasMidi() const { return static_cast<bool>(midi_); }
  bool HasAudio() const { return static_cast<bool>(audio_); }
  QelAppLibMidistream* Midi() const { return midi_.get(); }

 private:
  int OpenFile(const QelAppLibGenericstreamOpen* record);
  void FadeStep(int32_t* block, int32_t samples, int64_t positionMs);

  ZvRef<ZvStream> ownStream_;
  std::unique_ptr<uint8_t[]> ownData_;
  ZvRef<QelAppLibAudiostream> audio_;
  int32_t audioPlaying_ = 0;
  ZvRef<QelAppLibMidistream> midi_;
  int32_t midiPlaying_ = 0;
  std::unique_ptr<int32_t[]> mix_;  // made at open when not mixing in place
  int32_t midiLevel_ = 0x1000000;
  int32_t audioLevel_ = 0x1000000;
  double blockMs_ = 0;
  double fadeInLength_ = 0, fadeInRemaining_ = 0, fadeInElapsed_ = 0;
  double fadeOutStart_ = 0, fadeOutLength_ = 0, fadeOutRemaining_ = 0, fadeOutElapsed_ = 0;
  int64_t lengthMs_ = 0;
  int32_t loop_ = 0;
  uint8_t mixInPlace_ = 0;
  uint8_t softClip_ = 0;
};

// ---------------------------------------------------------------------------
// QelAppLibGenericStreamAom

class QelAppLibGenericStreamAom : public ZvBase {
 public:
  // Opens a session on the context's output manager, a 32-bit stereo client
  // at the context's rate, and the generic stream on the file (its data, or
  // the input stream, or the file system). Null on failure, with everything
  // made so far released.
  static QelAppLibGenericStreamAom* Create(QelContext* context, const char* fileName,
                                           const QelAppLibStreamSetup* setup, ZvStream* input,
                                           const uint8_t* data, uint32_t size);

  QelAppLibGenericStreamAom() = default;
  ~QelAppLibGenericStreamAom() override;
  const char* GetClassName() const override { return "QelAppLibGenericStreamAom"; }

  // Starts the stream and the client (at the volume set, 86 until one is
  // set; pan 64).
  virtual ZvResult Start(int32_t a, int32_t b);
  virtual ZvResult Restart(int32_t a, int32_t b);
  // Stops the client, then seeks the stream to 0.
  virtual ZvResult Stop();
  virtual int32_t GetPlayingCount();
  virtual int32_t GetState();
  virtual ZvResult Seek(int32_t ms);
  virtual int64_t GetPosition();
  // The volume index 0..127 of the client, on the output manager's volume
  // curve as a track's volume is in the mixer: the one gain the stream is
  // played at (the stream itself plays at unity). Taken from the next block.
  virtual void SetLevel(int32_t volume);
  virtual int64_t GetLengthMs();
  virtual void SetFadeIn(int32_t ms);
  virtual void SetFadeOut(int32_t endMs, int32_t lengthMs);
  virtual void SetLoop(int32_t loop);

  // Blocks still to deliver as silence before the stream is pulled.
  void SetSilentBlocks(int32_t n) { silentBlocks_.store(n < 0 ? 0 : n); }
  // The last value the stream reported in its progress record.
  int32_t LastProgress() const { return lastProgress_.load(); }
  // Frames the output has pulled since the stream stopped playing (its
  // end): the output hears a block some blocks after it pulled it, so what
  // the stream gave is heard whole once this passes the output's depth.
  int64_t FramesAfterEnd() const { return framesAfterEnd_.load(); }
  QelAppLibGenericstream* Stream() const { return stream_.get(); }
  AomSession* Session() const { return session_; }
  // A unit that sees every block after the stream has rendered it (its
  // Process gets the block and this wrapper as its auxiliary record), and
  // the wrapper's format at once; null removes it. Taken under the output
  // manager's lock, so after the call the old unit is no longer called.
  void SetObserver(QelFxP* observer);
  // An effect the stream plays through: every block the stream has
  // rendered goes through the slot's chain before the observer sees it. The
  // slot is set to the wrapper's format; it must outlive the wrapper (or be
  // removed with null first).
  void SetEffect(TonmeshEffectSlot* slot);
  TonmeshEffectSlot* Effect() const { return effect_.load(); }
  const ZvAudioFormat& Format() const { return format_; }

 private:
  int Open(QelContext* context, const char* fileName, const QelAppLibStreamSetup* setup,
           ZvStream* input, const uint8_t* data, uint32_t size);
  // The output manager's fill callback; runs on the audio thread under the
  // manager's lock.
  static int32_t Fill(AomCBuffer* mixState, AomFillInfo* info, void* data, void* user);
  ZvResult StartClient();
  ZvMutex* OutputLock() const;

  AomSession* session_ = nullptr;  // one reference
  AOMAudioBuffer* buffer_ = nullptr;
  ZvAudioFormat format_{};
  ZvRef<QelAppLibGenericstream> stream_;
  QelAppLibProgress progress_;
  int64_t startedAtMs_ = 0;
  std::atomic<int32_t> silentBlocks_{0};
  std::atomic<int32_t> lastProgress_{0};
  std::atomic<int64_t> framesAfterEnd_{0};
  std::atomic<QelFxP*> observer_{nullptr};
  std::atomic<TonmeshEffectSlot*> effect_{nullptr};
  int32_t blockMs_ = 0;
  std::atomic<int32_t> volume_{86};
};

// Copies source (from its start) into destination chunk by chunk and
// flushes: ZV_OK, ZV_ERR_NOMEM without a buffer, ZV_ERR_ARG for a failed
// read or a short write.
ZvResult ZvCopyStream(ZvStream* source, ZvStream* destination, int32_t chunk);
// The same into a file at path, whole or not at all (TonmeshAtomicStream).
ZvResult ZvWriteStreamToFile(ZvStream* source, const char* path, int32_t chunk);
