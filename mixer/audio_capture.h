#pragma once
// AudioCapture: the application's one live input. Made once at start, it
// learns whether the device can capture (a trial capture at 16000 Hz) and
// the device's best rate; for each take it opens a recorder of the audio
// input manager that writes what is captured, through an observer unit and
// optionally the input effect chain, into an encoded file. It also carries
// the take controls: hold (capture runs, nothing is written), a length
// limit and frames skipped at the start, passed on as the recorder's
// properties 2, 3 and 5.
//
// Threads. Open, Close and the settings come from the screens' thread. The
// observer's callbacks run on the capture thread and touch only the
// observer, the input effect slot and the format copy; the input effect
// editor reaches the running chain through the slot, under its lock. The hold flag and the open
// flag are atomics that the output's audio thread may read and the hold
// flag it may clear (the end of a count-in): the recorder reads the same
// atomic with every delivery, so lifting the hold takes no input-side lock.

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/aim_server.h"
#include "audio/qel_aim_record.h"
#include "audio/qel_encode.h"
#include "audio/zv_audio_format.h"
#include "foundation/zv_base.h"
#include "foundation/zv_stream.h"
#include "fx/observer.h"
#include "fx/qel_fx.h"
#include "mixer/effect_slot.h"
#include "mixer/record_formats.h"

class QelContext;

// Called when a take opens although the probe found no input: (user word,
// context, 0).
using AudioCaptureNoInputFn = void (*)(void* user, QelContext* context, int32_t zero);
// The device's format list: a new[] block of 8-word entries {reserved,
// bits, rate, channels, reserved, frames, bytes per frame, bytes per block}
// and their count in *count; null for an error (*count may still say
// entries are present).
using AudioCaptureFormatsFn = int32_t* (*)(AimSession* session, int32_t* count);

struct AudioCaptureCreate {
  int32_t size = static_cast<int32_t>(sizeof(AudioCaptureCreate));
  QelContext* context = nullptr;
  void* user = nullptr;  // the application core
  AudioCaptureNoInputFn noInput = nullptr;
  int32_t spare = 0;
  // Null: the input manager's own list (one entry: the device as opened).
  AudioCaptureFormatsFn deviceFormats = nullptr;
};

class AudioCapture {
 public:
  // The input chain until the options give another.
  static constexpr const char* kDefaultChainText =
      "<fxm> <unit t=\"compressor\" "
      "p=\"1024=0;1025=.022;1026=.344;1027=2.6;1028=-20.;1029=-2.;1030=6.4;1031=6.4\"/></fxm>";
  static constexpr int32_t kProbeRate = 16000;

  // Opens the input session and reads the device's best format; without a
  // session every take fails to open.
  explicit AudioCapture(const AudioCaptureCreate& create);
  // Closes a take and releases the session.
  virtual ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // The rate and channels of the entry with the highest rate (the first of
  // equal ones); false when there is none.
  static bool ChooseDeviceFormat(const int32_t* entries, int32_t count, int32_t* rate,
                                 int32_t* channels);

  // One trial capture (16-bit mono at 16000 Hz, started and stopped): 1
  // when the input opened, else 0. Kept as the probe result.
  uint32_t ProbeInput();
  uint32_t ProbeResult() const { return probe_; }
  // Whether the probe found an input that captures only silence (a paced
  // stand-in of the platform, not a device).
  bool InputIsSilent() const { return silent_; }

  // Opens a take: closes one still open, creates the file at path (a
  // platform path; its folder must exist) and a recorder writing the format
  // (the extension names the file type: "wav", "au" or "raw"). ZV_OK, or
  // ZV_ERR_ARG with nothing left behind (the file it created is deleted)
  // when there is no session, the file cannot be created, the encoder or
  // recorder cannot be made, or the input does not start. An input chain
  // that fails to build does not stop the take: the audio is then written
  // unprocessed, and ChainFailed() says so.
  ZvResult Open(const char* path, const TonmeshRecordFormat& format);
  // Stops and releases the recorder (which finishes the file) and the
  // units, then the file: 1 when a file was open, else 0.
  int32_t Close();
  int32_t IsOpen() const { return open_.load(); }

  // Hold: capture runs, nothing is written. Kept for the next take when
  // none is open.
  void Hold() { hold_.store(1); }
  void ReleaseHold() { hold_.store(0); }
  int32_t IsHeld() const { return hold_.load(); }
  // Frames of a take (-1 none) and frames skipped at its start, in the
  // take's rate; applied to the open take at once, else to the next.
  void SetLengthLimit(int32_t frames);
  void SetStartSkip(int32_t frames);
  int32_t LengthLimit() const { return limit_; }
  int32_t StartSkip() const { return skip_; }
  // 1 once the open take has reached its length limit.
  int32_t IsLimitReached();

  // The input chain text ("'" in an options value stands for '"').
  const std::string& GetInputChainText() const { return chainText_; }
  void SetInputChainText(const char* text, int32_t length);
  int32_t IsInputFxEnabled() const { return inputFx_; }
  void SetInputFxEnabled(int32_t on) { inputFx_ = on ? 1 : 0; }
  // The slot holding the open take's chain unit; the input effect editor
  // changes the chain under its lock.
  TonmeshEffectSlot* GetChainUnitSlot() { return &input_; }
  // The input effect editor's chain (null: none): takes run it in place of
  // one built from the chain text (the editor keeps the text alike), and a
  // take open with input effects switches to it at once.
  void SetEditorChain(QelFxP* chain);
  int32_t ChainFailed() const { return chainFailed_; }

  uint32_t GetStartTime() const { return startTime_; }
  int32_t GetRate() const { return rate_; }
  int32_t GetChannels() const { return channels_; }
  // What the screens ask: 1 while a timed take (with a length limit) is
  // open; 1 while the recorder records; the input handle (null without a
  // session).
  int32_t LevelFlag() const { return open_.load() && limit_ >= 0 ? 1 : 0; }
  int32_t RecorderBusy();
  AimSession* InputHandle() const { return session_; }
  // The format the observer last saw on the capture path; false before one.
  bool KnownFormat(ZvAudioFormat* format);
  void* User() const { return user_; }

 private:
  // The observer as the input manager's effect unit.
  class UnitAdaptor : public AimEffectUnit {
   public:
    explicit UnitAdaptor(AudioCapture* owner) : owner_(owner) {}
    ZvResult SetFormat(const ZvAudioFormat* format) override;
    ZvResult Process(int32_t* block) override;

   private:
    AudioCapture* owner_;
  };

  static void OnFormat(QelFxPObserver* observer, const ZvAudioFormat* format, void* user);
  static ZvResult OnBlock(QelFxPObserver* observer, int32_t* block, void* user, void* aux);
  static int32_t OnProbeBlock(AimCBuffer*, AimDeliveryInfo*, void*, void*) { return 0; }
  // Makes the observer and, with input effects on, the chain, and attaches
  // the observer to the recorder.
  void BuildEffectPath(const TonmeshRecordFormat& format);
  void ReleaseUnits();

  QelContext* context_ = nullptr;
  void* user_ = nullptr;
  AudioCaptureNoInputFn noInput_ = nullptr;
  ZvStream* out_ = nullptr;  // one reference while a take is open
  std::string outPath_;
  AimSession* session_ = nullptr;  // one reference
  int32_t rate_ = 8000;
  int32_t channels_ = 1;
  uint32_t probe_ = 0;
  bool silent_ = false;
  QelAimRecord* recorder_ = nullptr;  // one reference while a take is open
  uint32_t startTime_ = 0;
  QelFxP* observer_ = nullptr;  // one reference
  QelFxObserverRecord observerRecord_;
  UnitAdaptor adaptor_{this};
  std::atomic<int32_t> formatKnown_{0};
  ZvAudioFormat format_{};  // written on the capture thread before formatKnown_
  int32_t inputFx_ = 1;
  TonmeshEffectSlot input_;  // the input chain of the open take
  ZvRef<QelFxP> editorChain_;
  int32_t chainFailed_ = 0;
  std::string chainText_ = kDefaultChainText;
  QelEncodeSettings settings_{};
  std::string type_;  // the settings point into these
  std::string encoding_;
  std::atomic<int32_t> hold_{0};
  std::atomic<int32_t> open_{0};
  int32_t limit_ = -1;
  int32_t skip_ = -1;
};
