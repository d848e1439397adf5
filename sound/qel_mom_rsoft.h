#pragma once
// The renderers that make sound. QelMomRSoft turns the event-queue renderer
// into one that produces audio: a 64-bit sample clock, one block per
// RenderBlock call, time in milliseconds of that clock, custom instrument
// records, and an optional slave that may render instead. QelMomRSoftDls1
// is the software DLS synthesiser: it owns the synth engine, routes the
// synthesiser's Control commands, and can play the context's live events
// through a thru renderer instead of its own queue.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/zv_audio_format.h"
#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"
#include "sound/dls_custom.h"
#include "sound/qel_mom.h"

class KSynthEngine;
class QelFxP;
class ZvContext;

// The custom instrument request of SetCustomInstrument.
struct QelMomCustomInstrumentRequest : public QelMomDlsInstrumentRequest {};

// An object that may render in the renderer's place (a converter or a
// generative unit). Attached with Control(12).
class QelMomRSlave : public ZvBase {
 public:
  const char* GetClassName() const override { return "QelMomRSlave"; }
  // The renderer's block format.
  virtual void SetFormat(const ZvAudioFormat* format) = 0;
  // 0: the renderer renders the block, 1: it adds into what the slave
  // rendered; anything else renders nothing.
  virtual int RenderOrDecline(int32_t* buffer, QelMomBlockInfo* info) = 0;
  // (3, 12): 1 when the slave has finished; (3, clock high word): 1 when
  // the renderer's end is reached.
  virtual intptr_t Query(int32_t what, intptr_t argument) = 0;
};

// GetInfo queries of the soft renderers.
constexpr int32_t QELMOM_INFO_BLOCK_MS = 1;
constexpr int32_t QELMOM_INFO_KIND = 3;           // always 2
constexpr int32_t QELMOM_INFO_SLAVE = 12;
constexpr int32_t QELMOM_INFO_FINISHED = 13;
constexpr int32_t QELMOM_INFO_VOICES_PLAYING = 22;
constexpr int32_t QELMOM_INFO_VOICES_HELD = 23;

// Control commands of the soft renderers.
enum QelMomControl : int32_t {
  QELMOM_CONTROL_BLOCK_MS = 1,
  QELMOM_CONTROL_MASTER_VOLUME = 4,
  QELMOM_CONTROL_CHANNELS = 6,
  QELMOM_CONTROL_OBSERVER = 10,
  QELMOM_CONTROL_SMOOTHING = 11,
  QELMOM_CONTROL_SLAVE = 12,
  QELMOM_CONTROL_POLYPHONY = 14,
  QELMOM_CONTROL_LINE_GRAPH = 15,
  QELMOM_CONTROL_EFFECTS = 16,
  QELMOM_CONTROL_EFFECT_SET = 17,
  QELMOM_CONTROL_PRE_DISPATCH = 19,
  QELMOM_CONTROL_OPTION_WORD = 20,
  QELMOM_CONTROL_SELECTION_OPTION = 21,
  QELMOM_CONTROL_POST_CONTROL = 28,
  QELMOM_CONTROL_POST_JUNCTION = 29,
  QELMOM_CONTROL_SET_CONTROL = 30,
  QELMOM_CONTROL_SET_JUNCTION = 31,
  QELMOM_CONTROL_MUTE = 32,
  QELMOM_CONTROL_EVENT_CALLBACK = 35,
  QELMOM_CONTROL_TRANSPOSE = 36,
  QELMOM_CONTROL_TEMPO = 44,
  QELMOM_CONTROL_TEMPO_RESTART = 45,
  // Every sounding note goes into its release; released notes, reverb and
  // chorus ring on (a piece that played to its end).
  QELMOM_CONTROL_RELEASE_ALL = 46,
};

// The record of Control commands 15-17, 19, 28-31 and 35.
struct QelMomSynthControl {
  int32_t size = static_cast<int32_t>(sizeof(QelMomSynthControl));
  int32_t line = 0;
  uint8_t panOff = 0;     // 15: the line's pan off
  uint8_t sendsOff = 0;   // 15: the line's reverb and chorus sends off
  const char* text = nullptr;  // 16, 17: the text (none: forward the parameter)
  int32_t textLength = 0;      // bytes; < 0: up to the NUL
  QelFxP* unit = nullptr;      // 15: the graph to install (its reference is taken over)
  int32_t parameter = 0;       // 15-17: non-zero forwards (parameter, text) to the unit
  intptr_t value1 = 0;         // 28, 30: the QelFxNodeMessage of parameter 132
  intptr_t value2 = 0;         // 29, 31: the QelFxNodeMessage of parameter 131
  void* function = nullptr;    // 19, 35: the callback, none clears it
  intptr_t user = 0;
};

class QelMomRSoft : public QelMomR {
 public:
  QelMomRSoft();
  ~QelMomRSoft() override;

  using QelMomR::Init;
  const char* GetClassName() const override { return "QelMomRSoft"; }
  // 0 for a config whose mode is 0; mode 2 is slave mode. Takes the output
  // format and the block duration.
  int Init(QelContext* context, const QelMomConfig* config) override;
  // Milliseconds of the sample clock.
  int32_t GetTime() override;
  intptr_t GetInfo(int32_t what, intptr_t argument = 0) override;
  ZvResult Control(int32_t command, intptr_t argument) override;
  // Resets, then runs.
  ZvResult Start() override;
  // A soft renderer's slot 18 resets it: not running, clock 0. The queue is
  // left alone (clear it with PopDueEvents(-1)).
  ZvResult Flush() override;
  // One block of frames-per-block on the audio thread, then the clock moves;
  // the end notice of a finished queue or slave comes after the block lock
  // is given up.
  ZvResult RenderBlock(int32_t* buffer, QelMomBlockInfo* info) override;
  ZvResult SetCustomInstrument(const QelMomCustomInstrumentRequest* request) override;
  // The custom records in order; the first whose set has the (possibly
  // redirected) instrument wins. Audio thread: takes only the list lock.
  virtual const DlsInstrument* FindCustomInstrument(QelMomDlsInstrumentLookup* lookup);
  // The engine command of custom records (a set going away); nothing here.
  virtual ZvResult EngineCommand(const QelMomDlsInstrumentRequest* request);

  const QelMomOutputFormat& OutputFormat() const { return output_; }
  uint64_t SampleClock() const { return clock_.load(std::memory_order_relaxed); }
  bool Running() const { return running_.load() != 0; }
  uint32_t RenderCalls() const { return renderCalls_.load(); }

 protected:
  // Who forgets a set being removed (the DLS renderer: its engine).
  virtual QelMomDlsSetUser* SetUser() { return nullptr; }
  int32_t FramesPerBlock() const { return output_.framesPerBlock; }
  int32_t SampleRate() const { return rate_; }
  QelContext* Context() const { return context_; }
  // Held by RenderBlock for a whole block: state the render reads is swapped
  // under it.
  ZvMutex& BlockLock() { return slaveLock_; }
  // The live MIDI events of the block being rendered, handed to the slave
  // (a generative piece's listening voices answer them); the block lock is
  // held. None here.
  virtual const QelMomREvent* LiveInput() const { return nullptr; }

 private:
  void AttachSlave(QelMomRSlave* slave);

  int32_t blockMs_ = 0;
  int32_t blockMsSet_ = 0;
  std::atomic<int32_t> running_{0};
  QelMomDlsCustomInstruments customs_;
  QelMomOutputFormat output_;
  int32_t rate_ = 0;
  std::atomic<uint64_t> clock_{0};
  ZvMutex slaveLock_;  // held for a whole block and while the slave changes
  QelMomRSlave* slave_ = nullptr;  // one reference
  int32_t pushFormat_ = 0;
  int32_t slaveMode_ = 0;
  std::atomic<uint32_t> renderCalls_{0};
  QelContext* context_ = nullptr;
};

class QelMomRSoftDls1 : public QelMomRSoft, private QelMomDlsSetUser {
 public:
  QelMomRSoftDls1();
  ~QelMomRSoftDls1() override;

  using QelMomRSoft::Init;
  const char* GetClassName() const override { return "QelMomRSoftDls1"; }
  // Keeps a copy of the config and makes the engine; 0 when it fails.
  int Init(QelContext* context, const QelMomConfig* config) override;
  intptr_t GetInfo(int32_t what, intptr_t argument = 0) override;
  ZvResult Control(int32_t command, intptr_t argument) override;
  // Creates the thru renderer when the context collects live events; every
  // channel selects its program again; then runs.
  ZvResult Start() override;
  // Resets the clock and the engine (every channel silenced and reset).
  ZvResult Flush() override;
  // Sends the context's due live events to the thru renderer first, then
  // renders the engine. Audio thread.
  ZvResult Render(int32_t* buffer, QelMomBlockInfo* info) override;
  // From the own queue and, when there is one, the thru renderer, merged
  // in time order.
  QelMomREvent* PopDueEvents(int32_t time) override;
  // Marker texts that build effect units are prepared here, on the
  // producer's thread; queued on the audio thread they are not built (the
  // units an earlier pass built stay).
  ZvResult QueueLongMessage(const uint8_t* bytes, uint32_t length, int32_t time) override;
  int32_t QueueEventList(const QelMomREvent* chain) override;
  int32_t QueueSong(const QelMomSong* song, int32_t start, int32_t position) override;
  // The own queue and the thru renderer's.
  void DropAllEvents() override;
  ZvResult SetCustomInstrument(const QelMomCustomInstrumentRequest* request) override;
  ZvResult EngineCommand(const QelMomDlsInstrumentRequest* request) override;

  KSynthEngine* Engine() const { return engine_.get(); }
  const QelMomConfig& Config() const { return config_; }

 protected:
  QelMomDlsSetUser* SetUser() override { return this; }
  // While the thru renderer plays: the context's live events of this block.
  const QelMomREvent* LiveInput() const override;

 private:
  // QelMomDlsSetUser
  void LockEngine() override;
  void UnlockEngine() override;
  void ForgetDlsSet(const QelMomDls* set) override;

  ZvResult ControlRecord(int32_t command, const QelMomSynthControl* record);

  // Prepares the effect-line markers of a chain (off the audio thread only).
  void PrepareMarkers(const QelMomREvent* chain);
  void PrepareMarkers(const QelMomSong* song);

  ZvContext* zvContext_ = nullptr;
  std::unique_ptr<KSynthEngine> engine_;
  QelMomConfig config_{};
  // The thru renderer: made the first time a start off the audio thread
  // finds the context collecting live events, then kept, so a start on the
  // audio thread (a looping song) only empties it. thru_ is it while in use.
  ZvRef<QelMomR> thruStore_;
  ZvRef<QelMomR> thru_;
  int64_t thruStart_ = 0;
};
