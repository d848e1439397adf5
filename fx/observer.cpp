/*
 * Forwards formats and blocks to two optional callbacks, passing the owner's user word with each
 * call.
 */
#include "fx/observer.h"

int QelFxPObserver::Init(const QelFxCreateRecord* record) {
  own_ = ZvAudioFormat{};
  user_ = nullptr;
  formatCallback_ = nullptr;
  blockCallback_ = nullptr;
  return QelFxP::Init(record);
}

ZvResult QelFxPObserver::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  own_ = *format;
  // own_ is stored first, so a callback that reads ObservedFormat sees the new format.
  if (formatCallback_) formatCallback_(this, format, user_);
  return ZV_OK;
}

ZvResult QelFxPObserver::Process(int32_t* block, void* aux) {
  return blockCallback_ ? blockCallback_(this, block, user_, aux) : ZV_OK;
}

ZvResult QelFxPObserver::SetObserver(const QelFxObserverRecord* record) {
  if (!record) return ZV_ERR_ARG;
  // A format received earlier is not replayed to the new callback.
  user_ = record->user;
  formatCallback_ = record->formatCallback;
  blockCallback_ = record->blockCallback;
  return ZV_OK;
}
