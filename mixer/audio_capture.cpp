/*
 * Records the live input into encoded files, one take at a time. The constructor opens the input
 * session and picks the device's rate; Open creates the file, a recorder on that session and the
 * effect path, then starts the recorder, and Close takes all of it down again. Captured blocks
 * pass from the recorder through UnitAdaptor to the observer, whose callbacks note the format and
 * run the input effect slot. Length limit, start skip and hold are kept in the object, so they
 * carry over from one take to the next.
 */
#include "mixer/audio_capture.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "audio/zv_device_audio.h"
#include "foundation/zv_file.h"
#include "foundation/zv_time.h"
#include "fx/fx_factory.h"
#include "mixer/kept_file.h"
#include "mixer/qel_context.h"
#include "platform/pf_audio.h"

namespace {

// Stride of the device list in words; word 2 of an entry is read as its rate and word 3 as its
// channels.
constexpr int32_t kEntryWords = 8;

uintptr_t CreationValue(QelContext* context) {
  return reinterpret_cast<uintptr_t>(context ? context->zvContext : nullptr);
}

}  // namespace

AudioCapture::AudioCapture(const AudioCaptureCreate& create)
    : context_(create.context), user_(create.user), noInput_(create.noInput) {
  // Without a context the session stays null, so ProbeInput gives 0 and Open refuses every take.
  if (!context_) return;
  session_ = AimServer::OpenSession(context_);
  if (!session_) return;
  int32_t count = 0;
  int32_t* entries = create.deviceFormats ? create.deviceFormats(session_, &count)
                                          : AimServer::GetDeviceFormat(session_, &count);
  if (!entries) {
    // An error with entries present keeps the session at the defaults.
    if (count <= 0) {
      session_->Release();
      session_ = nullptr;
    }
    return;
  }
  if (!ChooseDeviceFormat(entries, count, &rate_, &channels_)) {
    session_->Release();
    session_ = nullptr;
  }
  // The list is a new[] block handed over to this object, so it is freed whether or not a format
  // was chosen.
  delete[] entries;
}

AudioCapture::~AudioCapture() {
  // The recorder was made on the session, so it has to go before the session's reference does.
  Close();
  if (session_) session_->Release();
  session_ = nullptr;
}

bool AudioCapture::ChooseDeviceFormat(const int32_t* entries, int32_t count, int32_t* rate,
                                      int32_t* channels) {
  if (!entries || count <= 0) return false;
  int32_t best = -1;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t* e = entries + static_cast<size_t>(i) * kEntryWords;
    // Strictly greater, so the first of equal rates wins: with 44100, 48000, 48000 the entry at
    // index 1 is kept.
    if (best < 0 || e[2] > entries[static_cast<size_t>(best) * kEntryWords + 2]) best = i;
  }
  const int32_t* e = entries + static_cast<size_t>(best) * kEntryWords;
  *rate = e[2];
  *channels = e[3];
  return true;
}

uint32_t AudioCapture::ProbeInput() {
  probe_ = 0;
  if (!session_) return 0;
  AimBufferRequest request;
  request.bitsPerSample = 16;
  request.sampleRate = kProbeRate;
  request.channels = 1;
  request.capture = OnProbeBlock;
  request.user = this;
  ZvPtrResult<AIMAudioBuffer> buffer = session_->CreateClientBuffer(&request);
  if (!buffer) return 0;
  // Only a start that succeeds counts as an input; the buffer is stopped and destroyed on either
  // outcome.
  if (session_->StartClientBuffer(buffer.ptr) == ZV_OK) {
    probe_ = 1;
    ZvDeviceAudioWin32* device = context_->GetAudioDevice();
    silent_ = device && PfAudio_DriverCapturesSilence(device->InputDriverName());
  }
  session_->StopClientBuffer(buffer.ptr);
  session_->DestroyClientBuffer(buffer.ptr);
  return probe_;
}

// Copies exactly length bytes, so the text needs no NUL. The new text is parsed when
// BuildEffectPath next runs, at the following take.
void AudioCapture::SetInputChainText(const char* text, int32_t length) {
  if (!text || length < 0) return;
  chainText_.assign(text, static_cast<size_t>(length));
  // Option values cannot hold double quotes, so they write apostrophes.
  for (char& c : chainText_) {
    if (c == '\'') c = '"';
  }
}

// A null chain empties the slot of a running take; the chain text comes into use again only with
// the next take.
void AudioCapture::SetEditorChain(QelFxP* chain) {
  editorChain_ = ZvRef<QelFxP>::Share(chain);
  if (recorder_ && inputFx_) input_.Install(chain);
}

void AudioCapture::SetLengthLimit(int32_t frames) {
  // Every negative limit becomes -1, which Open takes as "none" and does not pass to a new
  // recorder.
  limit_ = frames < 0 ? -1 : frames;
  if (recorder_) recorder_->SetProperty(QelAimRecord::kFrameLimit, limit_);
}

void AudioCapture::SetStartSkip(int32_t frames) {
  skip_ = frames;
  if (recorder_) recorder_->SetProperty(QelAimRecord::kSkipFrames, skip_);
}

int32_t AudioCapture::IsLimitReached() {
  return recorder_ && recorder_->GetProperty(QelAimRecord::kLimitReached) == 1 ? 1 : 0;
}

int32_t AudioCapture::RecorderBusy() {
  return recorder_ && recorder_->State() == QelAimRecord::kRecord ? 1 : 0;
}

// The acquire load pairs with the release store in OnFormat: a caller that sees the flag set also
// sees the format written before it.
bool AudioCapture::KnownFormat(ZvAudioFormat* format) {
  if (!formatKnown_.load(std::memory_order_acquire)) return false;
  if (format) *format = format_;
  return true;
}

ZvResult AudioCapture::Open(const char* path, const TonmeshRecordFormat& format) {
  Close();
  if (!session_ || !path || !*path) return ZV_ERR_ARG;
  out_ = ZvStream_WriteOnly_File::Create(ZvFile(path), 0);
  if (!out_) return ZV_ERR_ARG;
  outPath_ = path;
  type_ = format.extension;
  encoding_ = format.encoding;
  settings_ = QelEncodeSettings{};
  settings_.size = static_cast<int32_t>(sizeof(QelEncodeSettings));
  settings_.stream = out_;
  // The settings hold plain pointers, so the strings are members that outlive this call; they must
  // not change while a recorder uses them.
  settings_.type = type_.c_str();
  settings_.input = QelEncodeFormat{format.bits, format.rate, format.channels, 0};
  settings_.encoding = encoding_.empty() ? nullptr : encoding_.c_str();
  settings_.owner = context_ ? context_->zvContext : nullptr;
  if (!probe_ && noInput_) noInput_(user_, context_, 0);

  recorder_ = QelAimRecord::Create(session_, &settings_);
  if (!recorder_) {
    // Close releases the file stream before the file is deleted. It also clears outPath_, hence
    // the use of path here.
    Close();
    TonmeshKept_DeleteOwnFile(path);
    return ZV_ERR_ARG;
  }
  // Flag, limit and skip are set before the record command, so they hold from the first captured
  // frame.
  recorder_->SetHoldFlag(&hold_);
  if (limit_ >= 0) recorder_->SetProperty(QelAimRecord::kFrameLimit, limit_);
  if (skip_ >= 0) recorder_->SetProperty(QelAimRecord::kSkipFrames, skip_);
  BuildEffectPath(format);
  startTime_ = ZvTime_TickMs();
  if (recorder_->Command(QelAimRecord::kRecord) != ZV_OK) {
    Close();
    TonmeshKept_DeleteOwnFile(path);
    return ZV_ERR_ARG;
  }
  open_.store(1);
  return ZV_OK;
}

// The unit is detached from the recorder before the old units are released. When no observer can
// be made, the method returns with no unit attached and the take records unprocessed audio.
void AudioCapture::BuildEffectPath(const TonmeshRecordFormat& format) {
  recorder_->SetEffectUnit(nullptr, 0);
  ReleaseUnits();
  chainFailed_ = 0;
  formatKnown_.store(0);
  QelFxCreateRecord record;
  record.creationValue = CreationValue(context_);
  ZvPtrResult<QelFxP> observer =
      QelFxP_CreateUnit("corvastrelle/synvale/p/observer/class", &record);
  if (!observer || !observer.ptr) return;
  observer_ = observer.ptr;
  observerRecord_.user = this;
  observerRecord_.formatCallback = OnFormat;
  observerRecord_.blockCallback = OnBlock;
  observer_->SetObserver(&observerRecord_);
  if (inputFx_ && editorChain_) {
    input_.Install(editorChain_.get());
  } else if (inputFx_) {
    ZvAudioFormat f{};
    // The chain is built for blocks of 1024 frames; OnFormat later gives the slot the format the
    // capture path really uses.
    ZvResult made = ZvAudioFormat_Make(format.rate, format.channels, 1024, &f);
    ZvPtrResult<QelFxP> chain{nullptr, ZV_ERR_ARG};
    QelFxLeftOut leftOut;
    if (made == ZV_OK && chainText_.size() < INT32_MAX)
      chain = QelFxP_CreateFromText(chainText_.data(), static_cast<int32_t>(chainText_.size()), &f,
                                    CreationValue(context_), &leftOut);
    if (leftOut.Any())
      std::fprintf(stderr, "Tonmesh: the input's effect chain asks more than a chain may hold; "
                           "left out: %s.\n",
                   QelFxLeftOut_Describe(leftOut).c_str());
    if (chain && chain.ptr) {
      input_.Install(chain.ptr);
      // Drops the reference that came from creation; from here on the slot keeps the chain alive.
      chain.ptr->Release();
    } else {
      chainFailed_ = 1;
    }
  }
  // The unit works on the take's own format.
  recorder_->SetEffectUnit(&adaptor_, 1);
}

// Call this only when the recorder is gone or has no unit attached. The editor's chain leaves the
// slot but stays referenced by editorChain_ for later takes.
void AudioCapture::ReleaseUnits() {
  if (observer_) observer_->Release();
  observer_ = nullptr;
  input_.Install(nullptr);
  input_.SetFormat(nullptr);
}

int32_t AudioCapture::Close() {
  startTime_ = 0;
  open_.store(0);
  if (recorder_) {
    recorder_->Command(QelAimRecord::kStop);
    // The capture buffer goes first, so no callback reaches the units
    // released below; the encoder then finishes the file.
    recorder_->Release();
    recorder_ = nullptr;
  }
  ReleaseUnits();
  if (!out_) return 0;
  // The encoder may write to the stream until the recorder is released, so flushing and releasing
  // the stream come last.
  out_->Flush();
  out_->Release();
  out_ = nullptr;
  outPath_.clear();
  return 1;
}

ZvResult AudioCapture::UnitAdaptor::SetFormat(const ZvAudioFormat* format) {
  // Without an observer the adaptor reports success and leaves the audio untouched, here and in
  // Process.
  return owner_->observer_ ? owner_->observer_->SetFormat(format) : ZV_OK;
}

ZvResult AudioCapture::UnitAdaptor::Process(int32_t* block) {
  return owner_->observer_ ? owner_->observer_->Process(block, nullptr) : ZV_OK;
}

void AudioCapture::OnFormat(QelFxPObserver*, const ZvAudioFormat* format, void* user) {
  auto* self = static_cast<AudioCapture*>(user);
  if (!format) return;
  // Clearing the flag first makes KnownFormat answer false while format_ is being rewritten.
  self->formatKnown_.store(0, std::memory_order_release);
  self->format_ = *format;
  self->formatKnown_.store(1, std::memory_order_release);
  self->input_.SetFormat(format);
}

ZvResult AudioCapture::OnBlock(QelFxPObserver*, int32_t* block, void* user, void*) {
  auto* self = static_cast<AudioCapture*>(user);
  self->input_.Process(block);
  // Reports success whatever the chain did, so an effect cannot end a take.
  return ZV_OK;
}
