#pragma once
// Text on the desktop clipboard, in UTF-8 (the platform clipboard keeps
// UTF-8 here, so no conversion is needed on the way in or out).

#include <cstdint>

// A new NUL-terminated copy of the clipboard text (the caller frees it with
// delete[]) and its byte length without the NUL; null and length 0 when the
// clipboard holds no text or cannot be reached.
char* ZvClipboard_GetText(int32_t* outLength);
// Replaces the clipboard contents with text: 1 on success; -1 for a null or
// empty text (the clipboard is left alone) or when the clipboard cannot be
// reached.
int ZvClipboard_SetText(const char* text);
