#pragma once
// A stored callback with a context word: the application context keeps one
// for the host window's soft-key setter, which the soft-key menu calls
// without knowing the window. The slot may be set while other threads
// invoke it: an invoke sees the old callback or the new one, whole.

#include <atomic>
#include <cstdint>

// Called with the stored context word and six argument words.
using ZvCallbackFn = intptr_t (*)(intptr_t context, intptr_t a1, intptr_t a2, intptr_t a3,
                                  intptr_t a4, intptr_t a5, intptr_t a6);

struct ZvCallback {
  std::atomic<ZvCallbackFn> function{nullptr};
  std::atomic<intptr_t> context{0};
};

// Stores function and context word in the slot (a null function clears it).
void ZvCallback_Set(ZvCallback* slot, ZvCallbackFn function, intptr_t context);
// Calls the stored function with the context word and the six words and
// returns its result; 0 and nothing happens when none is stored.
intptr_t ZvCallback_Invoke(const ZvCallback* slot, intptr_t a1, intptr_t a2, intptr_t a3,
                           intptr_t a4, intptr_t a5, intptr_t a6);
