/*
 * Runs one reference-counted effect chain over a player's blocks: Install prepares a chain and
 * swaps the pointer under the lock, while Process and SetFormat reach the installed chain under
 * that same lock.
 */
#include "mixer/effect_slot.h"

#include <utility>

TonmeshEffectSlot::~TonmeshEffectSlot() {
  if (chain_) chain_->Release();
  chain_ = nullptr;
}

void TonmeshEffectSlot::SetFormat(const ZvAudioFormat* format) {
  ZvMutexLock lock(lock_);
  hasFormat_ = format != nullptr;
  if (format) format_ = *format;
  if (chain_ && format) chain_->SetFormat(format);
}

void TonmeshEffectSlot::Process(int32_t* block) {
  if (!block) return;
  ZvMutexLock lock(lock_);
  if (chain_) chain_->Process(block, nullptr);
}

void TonmeshEffectSlot::Install(QelFxP* chain) {
  ZvAudioFormat format{};
  bool known;
  {
    ZvMutexLock lock(lock_);
    known = hasFormat_;
    format = format_;
  }
  if (chain) {
    // Taken before the old reference goes, so installing the chain already in place never drops
    // its count to zero.
    chain->AddRef();
    if (known) chain->SetFormat(&format);
  }
  QelFxP* old;
  {
    ZvMutexLock lock(lock_);
    // A format that changed meanwhile (a new stream started) is set here.
    if (chain && hasFormat_ &&
        (format_.sampleRate != format.sampleRate || format_.channels != format.channels ||
         format_.framesPerBlock != format.framesPerBlock))
      chain->SetFormat(&format_);
    old = std::exchange(chain_, chain);
  }
  if (old) old->Release();
}
