#include "foundation/zv_callback.h"

void ZvCallback_Set(ZvCallback* slot, ZvCallbackFn function, intptr_t context) {
  if (!slot) return;
  // The function is what an invoke looks at first: a new one is published
  // after its context word, a cleared one before the word changes.
  if (function) {
    slot->context.store(context, std::memory_order_relaxed);
    slot->function.store(function, std::memory_order_release);
  } else {
    slot->function.store(nullptr, std::memory_order_release);
    slot->context.store(context, std::memory_order_relaxed);
  }
}

intptr_t ZvCallback_Invoke(const ZvCallback* slot, intptr_t a1, intptr_t a2, intptr_t a3,
                           intptr_t a4, intptr_t a5, intptr_t a6) {
  if (!slot) return 0;
  const ZvCallbackFn function = slot->function.load(std::memory_order_acquire);
  if (!function) return 0;
  return function(slot->context.load(std::memory_order_relaxed), a1, a2, a3, a4, a5, a6);
}
