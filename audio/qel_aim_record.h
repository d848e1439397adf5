#pragma once
// QelAimRecord: a recorder over one capture buffer of the input manager.
// What it receives goes through an encoder into a stream, with record,
// pause and stop, a number of frames skipped at the start of each recording
// and a frame limit.
//
// The UI thread drives it (commands, properties); the capture thread
// delivers blocks and writes them through the encoder. Everything the two
// share is guarded by the recorder's own lock, which is taken inside the
// input manager's mutex on the capture path and never held while calling
// into the input manager.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/aim_server.h"
#include "audio/qel_encode.h"
#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"

class QelAimRecord : public ZvBase {
 public:
  enum Command : int32_t { kStop = 1, kPause = 2, kRecord = 3 };
  enum Property : int32_t {
    kDurationMs = 0,    // get: the encoder's duration
    kByteLimit = 1,     // set: the encoder's byte limit
    kHold = 2,          // set: while non-zero captured blocks are not written
    kFrameLimit = 3,    // set: frames per recording, -1 = none
    kLimitReached = 4,  // get: 1 once the frame limit was reached
    kSkipFrames = 5,    // set: frames dropped at the start of each recording
  };

  // A stopped recorder for the session, capturing in the settings' input
  // format (bits, rate, channels) and writing through an encoder made from
  // the settings (zero output words take the input values). Null when the
  // capture buffer or the encoder cannot be made.
  static QelAimRecord* Create(AimSession* session, const QelEncodeSettings* settings);

  // Destroys the capture buffer, then releases the encoder, which finishes
  // the file.
  ~QelAimRecord() override;
  const char* GetClassName() const override { return "QelAimRecord"; }

  // 3 records (from stopped: a new count; from paused: resumes), 2 pauses
  // (blocks keep arriving and are ignored), 1 stops (writing what is staged).
  // Other transitions do nothing. ZV_ERR_ARG when the capture could not be
  // started, else ZV_OK.
  ZvResult Command(int32_t cmd);
  int64_t GetProperty(int32_t id);
  ZvResult SetProperty(int32_t id, int64_t value);
  ZvResult SetEffectUnit(AimEffectUnit* unit, int32_t flags);
  // Keeps the hold flag (property 2) in the owner's atomic instead of the
  // recorder's own, so the owner can lift the hold from a thread that must
  // not wait on the recorder's lock (the output's audio thread ending a
  // count-in). The flag must outlive the recorder; null goes back to the
  // recorder's own.
  void SetHoldFlag(std::atomic<int32_t>* flag);

  int32_t State();
  int64_t BytesWritten();
  const QelEncodeSettings& Settings() const { return settings_; }

 private:
  QelAimRecord() = default;
  using ZvBase::Init;
  int Init(AimSession* session, const QelEncodeSettings* settings);
  // The capture callback, on the capture thread.
  static int32_t OnCapture(AimCBuffer* mixState, AimDeliveryInfo* info, void* data, void* user);
  void Deliver(const uint8_t* data, int32_t bytes);
  // Skip, clamp to the limit, encode. The caller holds lock_.
  void WriteChunk(const uint8_t* data, int32_t bytes);
  // From the kept input format; the caller holds lock_.
  void ComputeLimits();

  AimSession* session_ = nullptr;
  AIMAudioBuffer* buffer_ = nullptr;
  QelEncodeSettings settings_{};
  ZvRef<QelEncode> encoder_;
  int32_t bytesPerFrame_ = 0;
  int32_t chunkBytes_ = 0;
  int32_t deliveryBytes_ = 0;

  // The hold flag read with each delivery; hold_ unless the owner lends
  // one.
  std::atomic<int32_t> hold_{0};
  std::atomic<std::atomic<int32_t>*> holdFlag_{&hold_};

  ZvMutex lock_;  // guards every field below
  int32_t state_ = kStop;
  int64_t frameLimit_ = -1;
  int64_t skipFrames_ = 0;
  int64_t limitBytes_ = -1;
  int64_t skipBytes_ = 0;
  int64_t skipped_ = 0;
  int64_t written_ = 0;
  int32_t limitReached_ = 0;
  std::unique_ptr<uint8_t[]> staging_;
  int32_t staged_ = 0;
};
