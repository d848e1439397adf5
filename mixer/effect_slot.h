#pragma once
// TonmeshEffectSlot: an effect chain that a player runs on every block it
// renders (the take player's output, the capture's input), shared with the
// chain's editor.
//
// The player's thread holds the slot's lock only while it runs the chain;
// the editor holds it only while it changes a parameter of the chain or
// swaps the chain pointer. Anything that allocates happens outside it: a
// new chain is made and set to the player's format on the editor's thread
// before it is swapped in, and the old one is released after the swap. The
// one exception is a change of the player's format, which sets the chain
// under the lock (the player's thread is then between streams).

#include <cstdint>

#include "audio/zv_audio_format.h"
#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"
#include "fx/qel_fx.h"

class TonmeshEffectSlot {
 public:
  TonmeshEffectSlot() = default;
  ~TonmeshEffectSlot();
  TonmeshEffectSlot(const TonmeshEffectSlot&) = delete;
  TonmeshEffectSlot& operator=(const TonmeshEffectSlot&) = delete;

  // The lock the chain is run and changed under.
  ZvMutex& Lock() { return lock_; }

  // Player side: the format the player renders in from now on (null: none
  // known yet). The chain is set to it.
  void SetFormat(const ZvAudioFormat* format);
  // Player side: runs the chain over the block in place; nothing without a
  // chain. Never allocates.
  void Process(int32_t* block);

  // Editor side: takes a reference to the chain (null removes it), sets it
  // to the player's format when one is known, and swaps it in.
  void Install(QelFxP* chain);
  // The chain now installed (no reference), or null. Use it under Lock().
  QelFxP* Chain() const { return chain_; }

 private:
  ZvMutex lock_;
  ZvAudioFormat format_{};
  bool hasFormat_ = false;
  QelFxP* chain_ = nullptr;  // one reference
};
