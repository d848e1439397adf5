#pragma once
// Owned UTF-8 text (ZvString) and the functions that step through plain
// NUL-terminated UTF-8 buffers character by character.
//
// Character boundaries come from the lead byte alone (one 256-entry table);
// the text is never validated, so a stray continuation byte is a one-byte
// character. No stepping function ever passes the terminating NUL: a lead byte
// whose trailing bytes would reach past it (a character truncated at the end
// of a text) counts as one character that ends at the NUL.

#include <cstddef>
#include <cstdint>
#include <string>

class ZvString {
 public:
  // The empty text; its character count is known (0).
  ZvString();
  // A copy of a NUL-terminated text (null is the empty text).
  ZvString(const char* text);  // NOLINT(google-explicit-constructor): texts convert freely
  // The first len bytes of buffer; copying stops early at a NUL in the source
  // and pads with zero bytes, so the byte length is len either way. A negative
  // len gives the empty text.
  ZvString(const char* buffer, int32_t len);
  ZvString(const ZvString& other);
  // A copy of first with second's text appended.
  ZvString(const ZvString& first, const ZvString& second);
  ZvString(ZvString&& other) noexcept;
  ZvString& operator=(const ZvString& other);
  ZvString& operator=(ZvString&& other) noexcept;
  virtual ~ZvString();

  // The mutators return the new text, or null when memory ran out (the string
  // is then unchanged). Each copies its source before the old buffer goes, so
  // the source may lie inside this string's own text.
  const char* Set(const char* text);
  const char* SetBytes(const char* buffer, int32_t len);
  // The first n characters of text (fewer when it ends first; n < 1 empties).
  const char* SetChars(const char* text, int32_t n);
  const char* Append(const char* text);
  // Appends len bytes as they are; the source must hold len bytes.
  const char* AppendBytes(const char* text, int32_t len);
  const char* AppendInt(int32_t value);
  // A code point above 0x10FFFF appends nothing.
  const char* AppendCodePoint(uint32_t cp);
  const char* Clear();
  // ASCII letters only; other bytes stay as they are.
  const char* ToUpper();
  const char* ToLower();
  // Replaces every occurrence of the bytes of from by to, trying a match at
  // each character start. An empty from, or no match, changes nothing.
  const char* Replace(const char* from, const char* to);
  // Removes every byte equal to c.
  const char* RemoveChar(char c);

  // Bytes offset .. offset+len-1, cut at the end; empty when nothing remains.
  ZvString SubString(int32_t offset, int32_t len) const;
  // A NUL-terminated copy of the bytes; the caller frees it with delete[].
  // Null when memory ran out.
  char* Duplicate() const;
  // The number of UTF-8 characters, counted once and cached until the text
  // changes.
  int32_t GetCharCount() const;

  const char* Data() const { return data_; }
  const char* c_str() const { return data_; }
  int32_t ByteLength() const { return byteLength_; }
  bool IsEmpty() const { return byteLength_ == 0; }
  // The cached character count, -1 while not counted.
  int32_t CachedCharCount() const { return charCount_; }

  // A scanning position inside the text for callers; every assignment puts
  // it back at the start.
  const char* Cursor() const { return cursor_; }
  void SetCursor(const char* p) { cursor_ = p; }

 private:
  friend const char* ZvUtf8_ReplaceChar(ZvString* s, char from, char to);

  // Takes ownership of a buffer of len + 1 bytes whose byte len is NUL.
  void Adopt(char* buffer, int32_t len, int32_t charCount);
  // Builds the text from up to two byte ranges; copies before freeing.
  const char* Assign(const char* a, size_t aLen, const char* b, size_t bLen);

  char* data_ = nullptr;
  const char* cursor_ = nullptr;
  int32_t byteLength_ = 0;
  mutable int32_t charCount_ = 0;
};

// Bytes needed to encode cp: 1 below 0x80, 2 below 0x800, 3 below 0x10000,
// 4 below 0x200000, 5 up to 0x3FFFFFF, else 6.
int ZvUtf8_CodePointLength(uint32_t cp);
// 1 + the number of trailing bytes the lead byte at p announces.
int ZvUtf8_CharLength(const char* p);
// Writes cp as 1-4 bytes and returns the end; above 0x10FFFF writes nothing
// and returns out.
char* ZvUtf8_Encode(uint32_t cp, char* out);

// Strict well-formedness of bytes taken from outside (file names, files):
// the length of the character at p (1-4, at most left bytes), or 0 when p
// starts no whole character (a stray or missing trailing byte, an overlong
// form, a surrogate, a value past U+10FFFF).
int ZvUtf8_WellFormedLength(const char* p, size_t left);
// True when every byte of [s, s + n) belongs to a well-formed character.
bool ZvUtf8_IsWellFormed(const char* s, size_t n);
// The bytes with every byte that starts no well-formed character shown as
// U+FFFD, the replacement character: text that may be shown or written.
std::string ZvUtf8_ShowBytes(const char* s, size_t n);
inline std::string ZvUtf8_ShowBytes(const std::string& s) { return ZvUtf8_ShowBytes(s.data(), s.size()); }

int32_t ZvUtf8_CharCount(const char* s);
// Characters that start within the first byteLimit bytes; 0 for a limit < 1.
int32_t ZvUtf8_CharsOfBytes(const char* s, int32_t byteLimit);
// Bytes taken by the first n characters; 0 for n < 1.
int32_t ZvUtf8_BytesOfChars(const char* s, int32_t n);
// The n-th character (0-based) or the NUL; s itself for n < 1.
const char* ZvUtf8_Advance(const char* s, int32_t n);
char* ZvUtf8_Advance(char* s, int32_t n);
// The last character; s itself for the empty text.
const char* ZvUtf8_LastChar(const char* s);
char* ZvUtf8_LastChar(char* s);
// The first / last character whose lead byte equals the low 8 bits of c, or
// null.
const char* ZvUtf8_FindChar(const char* s, int c);
char* ZvUtf8_FindChar(char* s, int c);
const char* ZvUtf8_FindLastChar(const char* s, int c);
char* ZvUtf8_FindLastChar(char* s, int c);

// Copies at most n characters and returns the bytes of characters written
// (the NUL not counted). The NUL is written only when the source ends before
// n characters; a destination that must be terminated is cleared first by
// its caller. n < 1 writes nothing.
int32_t ZvUtf8_CopyChars(char* dst, const char* src, int32_t n);
// ZvUtf8_CopyChars at the end of the text already in dst.
int32_t ZvUtf8_AppendChars(char* dst, const char* src, int32_t n);

// Compares at most n characters; 0 when equal, for n < 1, or once a ends (a
// prefix of b is equal). At the first difference: characters of different
// lengths give length(b) - length(a); two single bytes give b - a; two
// multi-byte characters of one length give the byte comparison of a with b.
int ZvUtf8_CompareChars(const char* a, const char* b, int32_t n);
// Compares the ASCII-upper-cased lead bytes of the first n characters of each
// text; 0 for n < 1, when equal or when both end together, else
// upper(a) - upper(b) at the first difference.
int ZvUtf8_CompareNoCase(const char* a, const char* b, int32_t n);
// Lower-cases the single-byte characters in place; returns s.
char* ZvUtf8_ToLowerAscii(char* s);
// The first character position where the pattern's bytes follow, ignoring
// ASCII case; null when not found or s is empty.
const char* ZvUtf8_FindNoCase(const char* s, const char* pattern);
// Every character of s whose lead byte is from gets the byte to (for example
// '/' to '\\' for platform paths). Returns the text.
const char* ZvUtf8_ReplaceChar(ZvString* s, char from, char to);

// Bounded search: the first character position in buffer[0..bufferLength) at
// which patternLength bytes equal pattern ignoring ASCII case; null once the
// pattern is longer than what remains.
const char* ZvStrFindNoCase(const char* buffer, int32_t bufferLength, const char* pattern,
                            int32_t patternLength);
