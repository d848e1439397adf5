#pragma once
// A stored callback with a context word: the application context keeps one
// for the host window's soft-key setter, which the soft-key menu calls
// without knowing the window.

#include <cstdint>

// Called with the stored context word and six argument words.
using ZvCallbackFn = intptr_t (*)(intptr_t context, intptr_t a1, intptr_t a2, intptr_t a3,
                                  intptr_t a4, intptr_t a5, intptr_t a6);

struct ZvCallback {
  ZvCallbackFn function = nullptr;
  intptr_t context = 0;
};

// Stores function and context word in the slot (a null function clears it).
// Set it before other threads invoke the slot.
void ZvCallback_Set(ZvCallback* slot, ZvCallbackFn function, intptr_t context);
// Calls the stored function with the context word and the six words and
// returns its result; 0 and nothing happens when none is stored.
intptr_t ZvCallback_Invoke(const ZvCallback* slot, intptr_t a1, intptr_t a2, intptr_t a3,
                           intptr_t a4, intptr_t a5, intptr_t a6);
