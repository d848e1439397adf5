#pragma once
// The audio device: the only place that touches the platform's waveform
// audio. Output turns a pull-model render callback producing 8.24 blocks
// into 16-bit PCM for the platform stream; input turns captured 16-bit PCM
// into 8.24 blocks pushed to a capture callback. One client per direction:
// the audio output manager and the audio input manager.
//
// Output keeps the handset's pull order: 4 platform buffers of 2 blocks
// each, every finished buffer refilled at once from a ring that is kept
// rendered up to 3 blocks ahead, so a block is heard about 11 blocks (255 ms
// at the defaults) after it is rendered. What must be heard at once (live
// MIDI) goes to the head instead: the output client's head is rendered
// block by block as the platform plays and added to what it plays. Input
// mirrors the output with 8 buffers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/zv_audio_format.h"
#include "foundation/zv_base.h"
#include "platform/pf_audio.h"

class ZvContext;
class AomServer;
class AimServer;
class ZvSoundServerWaveOut;
class ZvSoundServerWaveIn;

// The reserved record handed with every block: first word 32, others 0.
struct ZvAudioBlockInfo {
  uint32_t size = 32;
  uint32_t reserved[7] = {};
};
static_assert(sizeof(ZvAudioBlockInfo) == 32, "the block info record is 32 bytes");

// Told once per open, before any block; the result is ignored.
using ZvAudioOpenNotifyFn = int32_t (*)(void* user, const ZvAudioFormat* format,
                                        int32_t sampleRate, int32_t bytesPerBlock);
// Fills one block of samplesPerBlock 8.24 words, cleared to 0 before the
// call (a client that writes nothing yields silence). Runs on the audio
// thread.
using ZvAudioRenderFn = int32_t (*)(void* user, int32_t* block, const ZvAudioBlockInfo* info);
// Fills one block for the head of the output: what is added to the output
// as it is played, after the blocks queued ahead of it. Cleared before the
// call; 1 when the block holds sound, 0 when there is nothing to add. Runs
// on the audio thread.
using ZvAudioHeadFn = int32_t (*)(void* user, int32_t* block, const ZvAudioBlockInfo* info);
// Receives one captured block of samplesPerBlock 8.24 words. Runs on the
// capture thread.
using ZvAudioCaptureFn = int32_t (*)(void* user, int32_t* block, const ZvAudioBlockInfo* info);

// The output's edges: a start from silence rises from 0 and a stop falls
// to 0 over a few milliseconds, so neither is heard as a click. Apply works
// on the span about to be played, after everything added to it; it runs
// on the audio thread (no allocation, no blocking). BeginIn and BeginOut
// may be called from any thread: the next Apply takes them up.
//
// A frame k of a rise plays at k / Frames() of its level, a frame k of a
// fall at (from - 1 - k) / Frames(), where from is the level the fall
// starts at (Frames() unless a rise was still under way): the last frame of
// a fall is 0. Whoever must hold what was heard (a recording) shapes its
// own copy with the same steps.
class ZvEdgeFade {
 public:
  // The length of a rise or fall in frames (at least 1).
  explicit ZvEdgeFade(int32_t frames = 1) : frames_(frames < 1 ? 1 : frames), level_(frames_) {}
  void BeginIn() { request_.store(kRise); }
  void BeginOut() { request_.store(kFall); }
  // The fall has been played to its end: all that follows is silence.
  bool IsSilent() const { return silent_.load(); }
  // Scales frames of interleaved 16-bit PCM by the fade's level. at is the
  // place of the span's first frame on the caller's count (the frames
  // played since the output opened), by which the fall is told below.
  void Apply(int16_t* pcm, uint32_t frames, int32_t channels, int64_t at = 0);
  int32_t Frames() const { return frames_; }
  // Where the last fall began and the level it began at, and the first
  // frame after its end, on the count Apply was given; -1 (level 0) while no
  // fall was taken up since the last rise or Forget.
  int64_t FallFrom() const { return fallFrom_.load(); }
  int32_t FallLevel() const { return fallLevel_.load(); }
  int64_t SilentFrom() const { return silentFrom_.load(); }
  // A new count begins (the output opens): no fall is known. Not while
  // Apply runs.
  void Forget();

 private:
  enum : int32_t { kNone, kRise, kFall };
  const int32_t frames_;
  // The audio thread's: the gain is level_ / frames_, the direction moving.
  int32_t level_;
  int32_t moving_ = kNone;
  std::atomic<int32_t> request_{kNone};
  std::atomic<bool> silent_{false};
  std::atomic<int64_t> fallFrom_{-1};
  std::atomic<int32_t> fallLevel_{0};
  std::atomic<int64_t> silentFrom_{-1};
};

// Where the output stands, counted in frames from its open, for whoever
// must hold what was heard: rendered frames are played in the order they
// were rendered, so a frame's place is the same on both counts.
struct ZvAudioOutputPlace {
  int64_t open = 0;         // which open of the output this is (from 1; 0: never opened)
  bool isOpen = false;
  bool heard = false;       // played as it is heard: its edges rise and fall
  int64_t played = 0;       // frames handed to the platform, their edges applied
  int64_t started = 0;      // where the sound last began to rise: 0, or the last splice
  int64_t fallFrom = -1;    // where a fall to silence began; -1: none since the start
  int32_t fallLevel = 0;    // the level it began at (of the fade's length)
  int64_t silentFrom = -1;  // the first frame after the fall, or where a close cut
                            // the sound without one; -1: it sounds
};

class ZvDeviceAudio {
 public:
  ZvDeviceAudio() = default;
  ZvDeviceAudio(const ZvDeviceAudio&) = delete;
  ZvDeviceAudio& operator=(const ZvDeviceAudio&) = delete;
  virtual ~ZvDeviceAudio() = default;

  // Set the one client of each direction before opening it.
  virtual void SetOutputClient(void* user, ZvAudioOpenNotifyFn openNotify, ZvAudioRenderFn render);
  // The output client's head (same user); none by default.
  void SetOutputHead(ZvAudioHeadFn head) { head_ = head; }
  virtual void SetInputClient(void* user, ZvAudioOpenNotifyFn openNotify,
                              ZvAudioCaptureFn capture);
  // Counted per direction; only the 0 -> 1 open and the 1 -> 0 close act.
  // Opening returns ZV_OK (also when already open), or ZV_ERR_ARG when the
  // platform stream could not be opened or started (the count stays 0).
  // Any thread may call them, but never a render or capture callback:
  // closing waits for the callback thread.
  virtual ZvResult OpenOutput() = 0;
  virtual void CloseOutput() = 0;
  virtual ZvResult OpenInput() = 0;
  virtual void CloseInput() = 0;
  virtual int32_t GetSampleRate() const = 0;
  virtual int32_t GetChannels() const = 0;
  // The optional-feature query; always 1.
  virtual int32_t QueryOptional(intptr_t argument) = 0;

 protected:
  void* outputUser_ = nullptr;
  ZvAudioOpenNotifyFn outputOpenNotify_ = nullptr;
  ZvAudioRenderFn render_ = nullptr;
  ZvAudioHeadFn head_ = nullptr;
  void* inputUser_ = nullptr;
  ZvAudioOpenNotifyFn inputOpenNotify_ = nullptr;
  ZvAudioCaptureFn capture_ = nullptr;
};

// The waveform device; here it runs on the platform audio streams of
// platform/pf_audio.h (SDL2, Null or Offline, chosen by TONMESH_AUDIO).
class ZvDeviceAudioWin32 : public ZvDeviceAudio {
 public:
  static constexpr int32_t kOutputBuffers = 4;
  static constexpr int32_t kInputBuffers = 8;
  static constexpr int32_t kOutputRingBlocks = 4;
  static constexpr int32_t kInputRingBlocks = 8;

  struct Defaults {
    int32_t outputRate;
    int32_t outputChannels;
    int32_t inputRate;
    int32_t inputChannels;
    int32_t framesPerBlock;
  };
  // Output and input 44100 Hz stereo, 1024 frames per block.
  static Defaults GetDefaults();

  // A closed device of that format; null for a rate outside 1..768000,
  // channels other than 1 or 2, frames outside 1..65536, or out of memory.
  static ZvDeviceAudioWin32* Create(ZvContext* context, int32_t sampleRate, int32_t channels,
                                    int32_t framesPerBlock);
  // Closes both directions.
  ~ZvDeviceAudioWin32() override;

  ZvResult OpenOutput() override;
  void CloseOutput() override;
  ZvResult OpenInput() override;
  void CloseInput() override;
  int32_t GetSampleRate() const override { return sampleRate_; }
  int32_t GetChannels() const override { return channels_; }
  int32_t QueryOptional(intptr_t argument) override;

  int32_t FramesPerBlock() const { return framesPerBlock_; }
  ZvContext* Context() const { return context_; }
  // The backend the open direction runs on ("sdl", "null", "offline"), or ""
  // while it is closed.
  const char* OutputDriverName();
  const char* InputDriverName();

  // Offline backend: plays `frames` frames of the open output, writing the
  // 16-bit interleaved PCM the device sends into pcm (may be null); or
  // captures `frames` frames of pcm into the open input. The frames pumped,
  // or -1 when that direction is not open on the Offline backend. Call from
  // one thread, never from a callback.
  int64_t PumpOutput(int16_t* pcm, int64_t frames);
  int64_t PumpInput(const int16_t* pcm, int64_t frames);

  // Where the output stands (any thread).
  ZvAudioOutputPlace OutputPlace() const;
  // For the output client, from inside its render (audio thread): where
  // the block being rendered will be played, on OutputPlace's count.
  int64_t RenderingFrame() const { return rendered_.load(); }
  // For the output client, from inside its render (audio thread): the
  // block being rendered starts new sound in place of what was rendered
  // before it (a mix played again from its beginning). Heard as it plays,
  // the frames before the block fall to silence over the edge fade and the
  // block rises from it, so the new sound follows the old at once.
  void SpliceThisBlock() { spliceHere_ = true; }
  // The length of the output's rises and falls in frames.
  int32_t EdgeFrames() const { return edgeFade_.Frames(); }

  // The ring operations the platform servers call back. Run on the audio
  // (capture) thread once the direction is started, on the opening thread
  // before: no allocation, no blocking.
  void RenderAhead();
  void ReadOutputRing(uint8_t* dst, uint32_t bytes);
  // Adds the head's blocks to a span of 16-bit PCM about to be played
  // (saturating; null pcm renders them into nothing).
  void MixHead(uint8_t* pcm, uint32_t bytes);
  // The span about to be played: the head added, then the edges faded.
  void FinishSpan(uint8_t* pcm, uint32_t bytes);
  // How long a rise or fall of the output lasts.
  static constexpr int32_t kEdgeFadeMs = 5;
  // A closing output that has played nothing for this long has stalled:
  // it is closed without waiting for its fall; none is waited for longer
  // than kFadeWaitMs.
  static constexpr int32_t kStalledMs = 500;
  static constexpr int32_t kFadeWaitMs = 2000;
  void WriteInputRing(const uint8_t* src, uint32_t bytes);
  void DeliverInput();

 private:
  ZvDeviceAudioWin32(ZvContext* context, int32_t sampleRate, int32_t channels,
                     int32_t framesPerBlock);
  bool Allocate();
  void ResetOutputRing();
  void ResetInputRing();
  // The close of one direction; the caller holds that direction's lock.
  void CloseOutputLocked();
  void CloseInputLocked();
  // Lets the open output fall to silence before it closes; the caller
  // holds the output lock, which the audio thread never takes.
  void FadeOutLocked();
  // The block just converted into the ring at outWritePos_ starts new
  // sound: the unplayed frames before it fall, its first frames rise.
  void SpliceAtWritePos();

  ZvAudioBlockInfo outputInfo_{};
  ZvAudioBlockInfo inputInfo_{};
  int32_t outputOpenCount_ = 0;
  int32_t inputOpenCount_ = 0;
  ZvContext* context_;
  int32_t sampleRate_;
  int32_t channels_;
  int32_t framesPerBlock_;
  int32_t samplesPerBlock_;
  uint32_t pcmBlockBytes_;

  // Serialise the opens and closes of each direction; the callbacks never
  // take them.
  std::mutex outputLock_;
  std::mutex inputLock_;

  std::unique_ptr<ZvSoundServerWaveOut> waveOut_;
  // Only streams heard as they play fade: an offline stream is a render,
  // which holds exactly what was rendered.
  std::atomic<bool> fadesEdges_{false};
  ZvEdgeFade edgeFade_;
  // The output's place (see ZvAudioOutputPlace): frames rendered and
  // played since the open, where the last splice began, which open this
  // is, and where the sound ended when it closed.
  std::atomic<int64_t> rendered_{0};
  std::atomic<int64_t> played_{0};
  std::atomic<int64_t> started_{0};
  std::atomic<int64_t> opens_{0};
  std::atomic<int64_t> closedSilentFrom_{-1};
  std::atomic<bool> isOpen_{false};
  bool spliceHere_ = false;  // the render's: set by SpliceThisBlock
  // Output ring: rendered 16-bit blocks not yet handed to the platform.
  uint32_t outFill_ = 0;
  uint32_t outReadPos_ = 0;
  uint32_t outWritePos_ = 0;
  uint32_t outTotalRead_ = 0;
  uint32_t outTotalWritten_ = 0;
  uint32_t outRingBytes_ = 0;
  std::unique_ptr<int16_t[]> outRing_;
  std::unique_ptr<int32_t[]> renderBlock_;
  // The head's block being played, and the frames of it played so far.
  std::unique_ptr<int32_t[]> headBlock_;
  int32_t headPlayed_ = 0;
  bool headSound_ = false;

  std::unique_ptr<ZvSoundServerWaveIn> waveIn_;
  std::unique_ptr<int32_t[]> captureBlock_;
  // Input ring: captured bytes in, whole blocks out, each exactly once.
  uint64_t inWritten_ = 0;
  uint64_t inRead_ = 0;
  uint32_t inRingBytes_ = 0;
  std::unique_ptr<int16_t[]> inRing_;
};

// What the audio managers need of the application context, which is built
// above them: the foundation context, the one audio device, and a place to
// keep the one output and one input server. The context deletes the servers
// (before its device) when it goes.
class QelAudioContext {
 public:
  virtual ZvContext* GetZvContext() = 0;
  // The context's device, made on first use; null when that fails.
  virtual ZvDeviceAudio* GetAudioDevice() = 0;

  std::mutex audioServersLock;  // guards the two pointers below
  AomServer* aomServer = nullptr;
  AimServer* aimServer = nullptr;

 protected:
  ~QelAudioContext() = default;
};
