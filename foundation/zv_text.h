#pragma once
// Small text services shared across the system: UTF-8 <-> UTF-16 conversion
// at the platform boundary, base64, a small owned text (QelString), the
// blank-character test, a binary search over sorted pointer arrays and the
// debug trace.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_string.h"

// 1 for space, tab, LF, VT and CR; else 0 (form feed is not blank here).
int ZvIsBlankChar(unsigned char c);

// Orders an element against the key: negative when the element sorts before
// the key, 0 when it matches, positive when it sorts after.
using ZvCompareFn = int (*)(const void* element, const void* key);

// Binary search of a sorted pointer array; calls compare(element, key).
// Returns the matching element, or null (also for a null or empty array).
void* ZvBinarySearch(void* const* array, int32_t count, ZvCompareFn compare, const void* key);

// UTF-16 text to a new UTF-8 buffer. A lone surrogate becomes U+FFFD, as the
// platform conversion does.
class ZvWcharToMultibyte {
 public:
  // Converts a NUL-terminated UTF-16 text; Length() counts bytes including
  // the terminating NUL (0 for a null text or when memory ran out).
  explicit ZvWcharToMultibyte(const char16_t* wide);
  virtual ~ZvWcharToMultibyte();
  ZvWcharToMultibyte(const ZvWcharToMultibyte&) = delete;
  ZvWcharToMultibyte& operator=(const ZvWcharToMultibyte&) = delete;

  // The converted text, NUL-terminated; null when there is none.
  const char* Text() const { return text_; }
  int32_t Length() const { return length_; }

 private:
  char* text_ = nullptr;
  int32_t length_ = 0;
};

// UTF-8 text to a new UTF-16 buffer. Malformed, overlong or truncated
// sequences and encoded surrogates become U+FFFD; code points above U+FFFF
// become surrogate pairs.
class ZvMultibyteToWchar {
 public:
  // Converts length bytes (0: up to the NUL). The buffer always holds one
  // zeroed character more than converted. Length() is the number of UTF-16
  // units converted, including the NUL when the source was NUL-terminated
  // (length 0); 0 for a null text or when memory ran out.
  ZvMultibyteToWchar(const char* text, int32_t length);
  virtual ~ZvMultibyteToWchar();
  ZvMultibyteToWchar(const ZvMultibyteToWchar&) = delete;
  ZvMultibyteToWchar& operator=(const ZvMultibyteToWchar&) = delete;

  const char16_t* Text() const { return text_; }
  int32_t Length() const { return length_; }

 private:
  char16_t* text_ = nullptr;
  int32_t length_ = 0;
};

// Base64 with the standard alphabet and '=' padding. With wrap 1 a line break
// goes before every further 76 output characters: backslash, CR, LF for
// mode 1 (a break inside a quoted text), else CR, LF.
ZvString ZvBase64_Encode(const uint8_t* bytes, size_t count, int mode, int wrap);
ZvString ZvBase64_Encode(const std::vector<uint8_t>& bytes, int mode, int wrap);

// Decodes a base64 text; every character that is neither in the alphabet nor
// '=' is skipped (line breaks, blanks, backslashes). One or two '=' at the
// end shorten the result. A last group of two or three characters without
// padding decodes as if it were padded; a single leftover character carries
// no whole byte and is dropped.
std::vector<uint8_t> ZvBase64_Decode(const char* text, size_t length);
// The same for a NUL-terminated text (null decodes to nothing).
std::vector<uint8_t> ZvBase64_Decode(const char* text);

// An owned NUL-terminated text with its byte length.
class QelString {
 public:
  // Starts empty and assigns text; Error() is ZV_ERR_NOMEM when that failed.
  QelString(const char* text, int32_t length);
  virtual ~QelString();
  QelString(const QelString&) = delete;
  QelString& operator=(const QelString&) = delete;

  // Replaces the text by length bytes of text (a length below 1 means up to
  // its NUL; a null text is the empty text, whatever the length). A text of the current
  // length is copied into the existing buffer. Returns the text, or null
  // when memory ran out (the old text stays).
  const char* Assign(const char* text, int32_t length);

  const char* Text() const { return text_; }
  int32_t Length() const { return length_; }
  ZvResult Error() const { return error_; }

 private:
  char* text_ = nullptr;
  int32_t length_ = 0;
  ZvResult error_ = ZV_OK;
};

// Debug trace: formats into a 10,000-byte buffer and writes at most 1000
// characters of it to standard error. Nothing goes to a file.
void ZvTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
