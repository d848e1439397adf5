#pragma once
// QelFxPObserver: a unit that processes nothing itself but hands its format
// and every block to two callbacks of its owner. The mixer's output is an
// observer whose block callback renders the mix.

#include <cstdint>

#include "fx/qel_fx.h"

class QelFxPObserver;

// Called with (observer, format, user word) whenever the observer gets a format.
using QelFxObserverFormatFn = void (*)(QelFxPObserver* observer, const ZvAudioFormat* format,
                                       void* user);
// Called with (observer, block, user word, auxiliary record) for each block;
// its result is the result of Process.
using QelFxObserverBlockFn = ZvResult (*)(QelFxPObserver* observer, int32_t* block, void* user,
                                          void* aux);

// The record given to SetObserver; size = sizeof(QelFxObserverRecord).
struct QelFxObserverRecord {
  int32_t size = sizeof(QelFxObserverRecord);
  void* user = nullptr;
  QelFxObserverFormatFn formatCallback = nullptr;
  QelFxObserverBlockFn blockCallback = nullptr;
};

// The observer takes no lock: its block callback locks what it touches.
class QelFxPObserver : public QelFxP {
 public:
  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPObserver"; }
  int Init(const QelFxCreateRecord* record) override;
  // Keeps its own copy of the format and tells the format callback.
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // The block callback's result; 0 (block untouched) without one. Runs on
  // the audio thread.
  ZvResult Process(int32_t* block, void* aux) override;
  // ZV_ERR_ARG for a null record; a null callback switches that forwarding
  // off.
  ZvResult SetObserver(const QelFxObserverRecord* record) override;

  const ZvAudioFormat& ObservedFormat() const { return own_; }

 private:
  ZvAudioFormat own_{};
  void* user_ = nullptr;
  QelFxObserverFormatFn formatCallback_ = nullptr;
  QelFxObserverBlockFn blockCallback_ = nullptr;
};
