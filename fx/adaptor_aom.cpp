/*
 * Bridges an effect unit to the audio output manager's pull callback. Open must succeed first,
 * since it sets up the event owner, session, client buffer and block format that the other methods
 * rely on. Start and Stop then only switch the buffer, while Fill does the work for each block,
 * either writing zeros or running the unit and handing its events back. The silent-block count is
 * atomic because it is set from outside and counted down in Fill.
 */
#include "fx/adaptor_aom.h"

#include <cstring>
#include <new>

namespace {

// The owner used when the description names none: it deletes the events.
class PlainEventListOwner : public QelFxEventListOwner {
 public:
  const char* GetClassName() const override { return "PlainEventListOwner"; }
  void FreeEventList(QelMomREvent* chain) override { ZvMidiEvent_DeleteChain(chain); }
};

QelFxEventListOwner* MakePlainOwner() {
  auto* owner = new (std::nothrow) PlainEventListOwner();
  if (owner) owner->Init();
  return owner;
}

}  // namespace

QelFxAdaptorAom* QelFxAdaptorAom::Create(QelAudioContext* context,
                                         QelFxAdaptorAomDescription* description) {
  return ZvCreate(new (std::nothrow) QelFxAdaptorAom(),
                  [&](QelFxAdaptorAom* a) { return a->Open(context, description); });
}

QelFxAdaptorAom::~QelFxAdaptorAom() {
  // Fill uses the event owner, so the buffer that calls Fill is destroyed before the owner is
  // released.
  if (session_) {
    if (clientBuffer_) session_->DestroyClientBuffer(clientBuffer_);
    session_->Release();
  }
  clientBuffer_ = nullptr;
  session_ = nullptr;
  if (eventOwner_) eventOwner_->Release();
  eventOwner_ = nullptr;
}

int QelFxAdaptorAom::Open(QelAudioContext* context, QelFxAdaptorAomDescription* description) {
  if (!ZvBase::Init()) return 0;
  if (!context || !description || !description->unit || !description->request) return 0;

  eventOwner_ = description->makeEventOwner ? description->makeEventOwner(context)
                                            : MakePlainOwner();
  if (!eventOwner_) return 0;

  unit_ = description->unit;
  session_ = AomServer::OpenSession(context);
  if (!session_) return 0;

  AomBufferRequest* request = description->request;
  request->bitsPerSample = 32;
  request->fill = &QelFxAdaptorAom::Fill;
  request->user = this;
  ZvPtrResult<AOMAudioBuffer> buffer = session_->CreateClientBuffer(request);
  // The session is undone here and nulled so that the destructor does not release it a second
  // time.
  if (!buffer) {
    session_->Release();
    session_ = nullptr;
    return 0;
  }
  clientBuffer_ = buffer.ptr;

  // Read only after the buffer exists, because the manager fills in framesPerPull. With 256 frames
  // and 2 channels, a block is 512 samples, or 2048 bytes at 4 bytes each.
  unitFormat_.size = static_cast<int32_t>(sizeof(ZvAudioFormat));
  unitFormat_.sampleRate = request->sampleRate;
  unitFormat_.channels = request->channels;
  unitFormat_.framesPerBlock = request->framesPerPull;
  unitFormat_.samplesPerBlock = request->framesPerPull * request->channels;
  unitFormat_.bytesPerBlock = unitFormat_.samplesPerBlock * 4;
  unit_->SetFormat(&unitFormat_);
  // The cast drops the fraction: 256 frames at 48000 Hz last 5.33 ms and give 5.
  blockMs_ = static_cast<int32_t>(static_cast<float>(request->framesPerPull) * 1000.0f /
                                  static_cast<float>(request->sampleRate));
  return 1;
}

ZvResult QelFxAdaptorAom::Start() {
  if (!session_ || !clientBuffer_) return ZV_OK;
  // Stopped first, so the audio thread is out of Fill while the record and
  // the counters are cleared.
  session_->StopClientBuffer(clientBuffer_);
  eventRecord_ = QelFxEventRecord();
  flag_ = 0;
  silentBlocks_.store(0);
  std::memset(words_, 0, sizeof words_);
  session_->StartClientBuffer(clientBuffer_, nullptr);
  return ZV_OK;
}

ZvResult QelFxAdaptorAom::Stop() {
  if (session_ && clientBuffer_) session_->StopClientBuffer(clientBuffer_);
  return ZV_OK;
}

int32_t QelFxAdaptorAom::Fill(AomCBuffer*, AomFillInfo* info, void* data, void* user) {
  auto* self = static_cast<QelFxAdaptorAom*>(user);
  if (!self || !data) return 0;
  const int32_t bytes = self->unitFormat_.bytesPerBlock;
  int32_t silent = self->silentBlocks_.load();
  // A count of 2 gives two zeroed blocks, and the third pull reaches Process again.
  if (silent > 0) {
    self->silentBlocks_.store(silent - 1);
    std::memset(data, 0, static_cast<size_t>(info && info->bytes > 0 ? info->bytes : bytes));
    return 0;
  }
  // Cleared before each call, so a chain found afterwards was left by this block.
  self->eventRecord_.events = nullptr;
  self->unit_->Process(static_cast<int32_t*>(data), &self->eventRecord_);
  if (QelMomREvent* events = self->eventRecord_.events) {
    self->eventRecord_.events = nullptr;
    self->eventOwner_->FreeEventList(events);
  }
  return 0;
}
