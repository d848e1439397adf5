#pragma once
// QelFxAdaptorAom plays one effect unit (usually a graph, or an observer
// whose block callback renders a whole mix) straight into the audio output
// manager: it opens a session and a 32-bit client buffer in the unit's
// format, and every block the manager pulls is filled by the unit's Process.
//
// A generator unit may leave a chain of renderer events in the record it is
// handed with each block; the adaptor gives such chains back to its event
// owner (normally the renderer proxy the sound engine supplies), which frees
// them. This subsystem knows the proxy only through QelFxEventListOwner.

#include <atomic>
#include <cstdint>

#include "audio/aom_server.h"
#include "audio/zv_audio_format.h"
#include "foundation/zv_base.h"
#include "foundation/zv_midi_event_list.h"
#include "fx/qel_fx.h"

// The auxiliary record the adaptor hands to the unit's Process: its size, the
// word where a generator unit may leave a chain of renderer events, and six
// words Start clears. The event word sits where a renderer's block
// information keeps its caller chain, so a unit reads both alike.
struct QelFxEventRecord {
  int32_t size = static_cast<int32_t>(sizeof(QelFxEventRecord));
  QelMomREvent* events = nullptr;
  int32_t words[6] = {0, 0, 0, 0, 0, 0};
};

// What the adaptor needs of a renderer proxy: it takes back event chains the
// unit left in the record and frees every event of them. Runs on the audio
// thread.
class QelFxEventListOwner : public ZvBase {
 public:
  const char* GetClassName() const override { return "QelFxEventListOwner"; }
  virtual void FreeEventList(QelMomREvent* chain) = 0;
};

// Makes the event owner of an adaptor (one reference for the caller), or null.
using QelFxEventListOwnerMaker = QelFxEventListOwner* (*)(QelAudioContext* context);

// The adaptor's description. The request is the client buffer to create: its
// rate and channels are the caller's; the adaptor sets the sample width (32,
// 8.24), the fill callback and the user word, and the manager fills in the
// block size.
struct QelFxAdaptorAomDescription {
  int32_t size = static_cast<int32_t>(sizeof(QelFxAdaptorAomDescription));
  AomBufferRequest* request = nullptr;
  QelFxP* unit = nullptr;  // not owned: the adaptor never releases it
  // None: an owner that deletes the events itself.
  QelFxEventListOwnerMaker makeEventOwner = nullptr;
};

class QelFxAdaptorAom : public ZvBase {
 public:
  // Constructs and opens; null when Open fails.
  static QelFxAdaptorAom* Create(QelAudioContext* context,
                                 QelFxAdaptorAomDescription* description);

  QelFxAdaptorAom() = default;
  // Destroys the client buffer, the session and the event owner; the unit is
  // left alone.
  ~QelFxAdaptorAom() override;
  const char* GetClassName() const override { return "QelFxAdaptorAom"; }

  using ZvBase::Init;
  // Makes the event owner, opens a session and the client buffer, builds the
  // unit's format and gives it to the unit. 1, or 0 (what was made is undone,
  // except the owner, which the destructor releases).
  virtual int Open(QelAudioContext* context, QelFxAdaptorAomDescription* description);
  // Restarts the client buffer from a stopped state at volume 127 and pan 64,
  // with the record and the silent-block count cleared. Returns 0.
  virtual ZvResult Start();
  // Stops the client buffer (the output pauses). Returns 0.
  virtual ZvResult Stop();

  // The next n pulled blocks are silence and the unit is not called for them.
  // Start clears the count, so an owner sets it after starting.
  void SetSilentBlocks(int32_t n) { silentBlocks_.store(n < 0 ? 0 : n); }
  int32_t SilentBlocks() const { return silentBlocks_.load(); }

  QelFxP* Unit() const { return unit_; }
  QelFxEventListOwner* EventOwner() const { return eventOwner_; }
  AomSession* Session() const { return session_; }
  AOMAudioBuffer* ClientBuffer() const { return clientBuffer_; }
  const ZvAudioFormat& UnitFormat() const { return unitFormat_; }
  int32_t BlockMs() const { return blockMs_; }

 private:
  // The output manager's fill callback. Runs on the audio thread under the
  // manager's lock: no allocation, no blocking.
  static int32_t Fill(AomCBuffer* mixState, AomFillInfo* info, void* data, void* user);

  QelFxP* unit_ = nullptr;
  AomSession* session_ = nullptr;          // one reference
  AOMAudioBuffer* clientBuffer_ = nullptr;
  ZvAudioFormat unitFormat_{};
  QelFxEventRecord eventRecord_;
  QelFxEventListOwner* eventOwner_ = nullptr;  // one reference
  int32_t blockMs_ = 0;
  uint8_t flag_ = 0;
  std::atomic<int32_t> silentBlocks_{0};
  int32_t words_[3] = {0, 0, 0};
};
