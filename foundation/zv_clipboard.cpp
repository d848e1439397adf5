/*
 * Passes text to and from the platform's clipboard backend, handing reads out as bounded heap
 * copies.
 */
#include "foundation/zv_clipboard.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/pf_clipboard.h"

char* ZvClipboard_GetText(int32_t* outLength) {
  if (outLength) *outLength = 0;
  std::string text;
  if (!PfClipboard_Backend()->getText(&text)) return nullptr;
  // Whatever another program put there ends at its first NUL for us.
  size_t n = std::strlen(text.c_str());
  // The length is reported as int32_t, so a longer text is refused, not wrapped.
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
  char* copy = new (std::nothrow) char[n + 1];
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), n);
  // For "a\0b" n is 1, so the terminator is written here.
  copy[n] = '\0';
  if (outLength) *outLength = static_cast<int32_t>(n);
  return copy;
}

int ZvClipboard_SetText(const char* text) {
  if (!text || text[0] == '\0') return -1;
  // Failure is -1, which also tests as true: compare with 1.
  return PfClipboard_Backend()->setText(text) ? 1 : -1;
}
