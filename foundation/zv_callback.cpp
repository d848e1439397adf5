#include "foundation/zv_callback.h"

void ZvCallback_Set(ZvCallback* slot, ZvCallbackFn function, intptr_t context) {
  if (!slot) return;
  slot->function = function;
  slot->context = context;
}

intptr_t ZvCallback_Invoke(const ZvCallback* slot, intptr_t a1, intptr_t a2, intptr_t a3,
                           intptr_t a4, intptr_t a5, intptr_t a6) {
  if (!slot || !slot->function) return 0;
  return slot->function(slot->context, a1, a2, a3, a4, a5, a6);
}
