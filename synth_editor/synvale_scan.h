#pragma once
// Byte-wise, bounded searches over the texts of synth pieces (the <syv>
// document and its sections). Every search stops at an end pointer, so the
// texts need not be NUL-terminated; names and patterns match ignoring ASCII
// case. Attribute values are written in double quotes and read that way.

#include <cstddef>
#include <cstdint>

// The end of a text of length bytes: at its first NUL when one comes
// earlier, so nothing past a NUL is ever taken for text.
const char* QelSynvaleScan_End(const char* text, size_t length);

// The first place in [from, end) where pattern starts, or null.
const char* QelSynvaleScan_Find(const char* from, const char* end, const char* pattern);

// True when p (just after a '<') holds name followed by white space, '>' or
// '/', as the player reads element names.
bool QelSynvaleScan_NameIs(const char* p, const char* end, const char* name);

// The first "<name" element in [from, end), or null.
const char* QelSynvaleScan_FindElement(const char* from, const char* end, const char* name);

// Where "name=" of an attribute starts in [tag, tagEnd): the name must
// follow white space and stand outside every quoted value. Null when absent.
const char* QelSynvaleScan_FindName(const char* tag, const char* tagEnd, const char* name);

// The value of name="..." in [tag, tagEnd), found as QelSynvaleScan_FindName
// finds it; the closing quote must lie before tagEnd. False when absent.
bool QelSynvaleScan_Attribute(const char* tag, const char* tagEnd, const char* name,
                              const char** value, const char** valueEnd);

// A decimal integer attribute read like the standard library's integer parse
// (blanks, a sign, digits; saturated), or false when absent.
bool QelSynvaleScan_IntAttribute(const char* tag, const char* tagEnd, const char* name,
                                 int32_t* out);

// A decimal integer at p, bounded by end.
int32_t QelSynvaleScan_Int(const char* p, const char* end);
