/*
 * Keeps UTF-8 text in one owned, NUL-terminated buffer per string and walks such text one
 * character at a time. The character walks rest on a table of lead bytes read through Step, which
 * also stops at the NUL. New text is built in a fresh buffer, mostly by Assign, and Adopt then
 * swaps it in, frees the old one, rewinds the cursor and sets the character count, where -1 means
 * not yet counted. Edits that cannot lengthen the text work in place and mark the count stale
 * themselves. Empty strings share one static array, so code that frees or writes a buffer has to
 * keep clear of it.
 */
#include "foundation/zv_string.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// Trailing bytes announced by each lead byte. 0x80-0xBF (stray continuation
// bytes) announce none, so they step as one-byte characters.
constexpr std::array<uint8_t, 256> MakeTrailTable() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    // The thresholds follow the lead byte's high bits: 0xC3 announces 1 trailing byte, 0xE2
    // announces 2, 0xF0 announces 3. The 4 and 5 of the long forms are kept so that those also
    // step as one unit.
    t[b] = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kTrail = MakeTrailTable();

// Plain char may be signed, and then 0xC3 would be negative and index the table out of range.
inline uint8_t Byte(const char* p) { return static_cast<uint8_t>(*p); }

// Bytes of the character at p. A character whose trailing bytes would reach
// the terminating NUL is truncated: it ends at the NUL, so no walk passes it.
inline size_t Step(const char* p) {
  // At the NUL itself this gives 1, so a walk has to test for the end before it steps. For the
  // bytes E2 82 00 the table says 3, but the loop meets the NUL at index 2 and returns 2.
  size_t len = 1u + kTrail[Byte(p)];
  for (size_t i = 1; i < len; ++i) {
    if (p[i] == '\0') return i;
  }
  return len;
}

// Done by hand rather than with toupper, so the result does not depend on the locale and bytes
// from 0x80 up pass unchanged.
inline int UpperAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Whether the n bytes at p equal pattern ignoring ASCII case. Stops at the
// first difference, so a NUL in p ends the comparison.
bool EqualNoCase(const char* p, const char* pattern, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (UpperAscii(Byte(p + i)) != UpperAscii(Byte(pattern + i))) return false;
  }
  return true;
}

// One below the int32_t maximum, so that a length plus its NUL still fits in an int32_t.
constexpr size_t kMaxLength = static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1);

// The shared empty text: empty strings own no buffer, so making and clearing
// one never allocates and never fails.
char kEmptyText[1] = {'\0'};

}  // namespace

// ---------------------------------------------------------------------------
// ZvString

ZvString::ZvString() : data_(kEmptyText), cursor_(kEmptyText), byteLength_(0), charCount_(0) {}

ZvString::ZvString(const char* text) : ZvString() {
  if (text) Set(text);
}

// The source is read only up to its first NUL or len bytes, so it need not be terminated. ("ab",
// 5) stores a, b and three zero bytes: ByteLength() is 5, while GetCharCount() stops at the first
// zero and gives 2. A null buffer gives len zero bytes; without memory the string stays empty.
ZvString::ZvString(const char* buffer, int32_t len) : ZvString() {
  if (len <= 0) return;
  char* buf = new (std::nothrow) char[static_cast<size_t>(len) + 1];
  if (!buf) return;
  size_t n = buffer ? strnlen(buffer, static_cast<size_t>(len)) : 0;
  if (n) std::memcpy(buf, buffer, n);
  std::memset(buf + n, 0, static_cast<size_t>(len) + 1 - n);
  Adopt(buf, len, -1);
}

ZvString::ZvString(const ZvString& other) : ZvString() {
  // Assign leaves the count at -1; carrying over the source's cached count saves a second walk. If
  // Assign fails the text has not changed, so the count must not change either.
  if (Assign(other.data_, static_cast<size_t>(other.byteLength_), nullptr, 0)) {
    charCount_ = other.charCount_;
  }
}

ZvString::ZvString(const ZvString& first, const ZvString& second) : ZvString() {
  Assign(first.data_, static_cast<size_t>(first.byteLength_), second.data_,
         static_cast<size_t>(second.byteLength_));
}

ZvString::ZvString(ZvString&& other) noexcept : ZvString() { *this = std::move(other); }

ZvString& ZvString::operator=(const ZvString& other) {
  if (this != &other &&
      Assign(other.data_, static_cast<size_t>(other.byteLength_), nullptr, 0)) {
    charCount_ = other.charCount_;
  }
  return *this;
}

ZvString& ZvString::operator=(ZvString&& other) noexcept {
  if (this == &other) return *this;
  // Adopt frees this string's old buffer and takes the other's. The source is then reset field by
  // field, because calling Adopt on it would free the buffer just handed over.
  Adopt(other.data_, other.byteLength_, other.charCount_);
  other.data_ = kEmptyText;
  other.cursor_ = kEmptyText;
  other.byteLength_ = 0;
  other.charCount_ = 0;
  return *this;
}

ZvString::~ZvString() {
  // The shared empty text is a static array and must not reach delete[].
  if (data_ != kEmptyText) delete[] data_;
}

void ZvString::Adopt(char* buffer, int32_t len, int32_t charCount) {
  // The second test covers being handed the buffer already held, which must not be freed. The
  // cursor is reset below because it may point into the freed buffer.
  if (data_ != kEmptyText && data_ != buffer) delete[] data_;
  data_ = buffer;
  cursor_ = buffer;
  byteLength_ = len;
  charCount_ = charCount;
}

const char* ZvString::Assign(const char* a, size_t aLen, const char* b, size_t bLen) {
  // Subtracting from the limit instead of adding the lengths keeps the test itself from
  // overflowing.
  if (aLen > kMaxLength || bLen > kMaxLength - aLen) return nullptr;
  size_t total = aLen + bLen;
  if (total == 0) {
    Adopt(kEmptyText, 0, 0);
    return data_;
  }
  // The new text is complete before the old buffer goes, so a or b may point
  // into this string's own text.
  char* buf = new (std::nothrow) char[total + 1];
  if (!buf) return nullptr;
  if (aLen) std::memcpy(buf, a, aLen);
  if (bLen) std::memcpy(buf + aLen, b, bLen);
  buf[total] = '\0';
  Adopt(buf, static_cast<int32_t>(total), -1);
  return data_;
}

const char* ZvString::Set(const char* text) {
  return Assign(text, text ? std::strlen(text) : 0, nullptr, 0);
}

const char* ZvString::SetBytes(const char* buffer, int32_t len) {
  // Takes the bytes as they are, zero bytes included; a null buffer or a len below 1 empties the
  // string.
  size_t n = (buffer && len > 0) ? static_cast<size_t>(len) : 0;
  return Assign(buffer, n, nullptr, 0);
}

const char* ZvString::SetChars(const char* text, int32_t n) {
  int32_t bytes = text ? ZvUtf8_BytesOfChars(text, n) : 0;
  return Assign(text, static_cast<size_t>(bytes), nullptr, 0);
}

const char* ZvString::Append(const char* text) {
  // Returning early keeps the buffer, the cursor and the cached count. Any other append copies the
  // whole text into a new buffer, so pointers got earlier from Data() become invalid.
  if (!text || !*text) return data_;
  return Assign(data_, static_cast<size_t>(byteLength_), text, std::strlen(text));
}

const char* ZvString::AppendBytes(const char* text, int32_t len) {
  if (!text || len <= 0) return data_;
  return Assign(data_, static_cast<size_t>(byteLength_), text, static_cast<size_t>(len));
}

const char* ZvString::AppendInt(int32_t value) {
  // The longest value, -2147483648, takes 11 characters. to_chars writes no NUL, hence the append
  // by length.
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return AppendBytes(buf, static_cast<int32_t>(res.ptr - buf));
}

const char* ZvString::AppendCodePoint(uint32_t cp) {
  char buf[4];
  char* end = ZvUtf8_Encode(cp, buf);
  return AppendBytes(buf, static_cast<int32_t>(end - buf));
}

const char* ZvString::Clear() {
  Adopt(kEmptyText, 0, 0);
  return data_;
}

namespace {

// Changes the single-byte ASCII letters in [p, end) between lo and hi by
// delta; returns whether any changed.
bool ShiftAsciiLetters(char* p, char* end, char lo, char hi, int delta) {
  bool changed = false;
  // Stepping by character leaves alone a letter that sits in a trailing position: in C3 61 the
  // 0x61 belongs to the character begun by C3. An empty string never enters the loop, so the
  // shared empty text is not written.
  while (p < end) {
    size_t len = Step(p);
    if (len == 1 && *p >= lo && *p <= hi) {
      *p = static_cast<char>(*p + delta);
      changed = true;
    }
    p += len;
  }
  return changed;
}

}  // namespace

const char* ZvString::ToUpper() {
  if (ShiftAsciiLetters(data_, data_ + byteLength_, 'a', 'z', -32)) charCount_ = -1;
  return data_;
}

const char* ZvString::ToLower() {
  if (ShiftAsciiLetters(data_, data_ + byteLength_, 'A', 'Z', 32)) charCount_ = -1;
  return data_;
}

const char* ZvString::Replace(const char* from, const char* to) {
  if (!from || !*from) return data_;
  const size_t fromLen = std::strlen(from);
  const size_t toLen = to ? std::strlen(to) : 0;
  const char* end = data_ + byteLength_;

  // The first pass only counts hits, to size the buffer exactly. The second must match and step in
  // the same way, or it would write more or less than was allocated. Hits do not overlap: "aa"
  // occurs once in "aaa".
  uint64_t hits = 0;
  for (const char* p = data_; p < end;) {
    if (static_cast<size_t>(end - p) >= fromLen && std::memcmp(p, from, fromLen) == 0) {
      ++hits;
      p += fromLen;
    } else {
      p += Step(p);
    }
  }
  if (hits == 0) return data_;

  // Worked in 64 bits, signed because the text may shrink. Replacing "," by "--" in "a,b,c" gives
  // 5 + (2 - 1) * 2 = 7.
  const int64_t newLen = static_cast<int64_t>(byteLength_) +
                         (static_cast<int64_t>(toLen) - static_cast<int64_t>(fromLen)) *
                             static_cast<int64_t>(hits);
  if (newLen < 0 || static_cast<uint64_t>(newLen) > kMaxLength) return nullptr;
  if (newLen == 0) return Clear();
  char* buf = new (std::nothrow) char[static_cast<size_t>(newLen) + 1];
  if (!buf) return nullptr;

  char* out = buf;
  for (const char* p = data_; p < end;) {
    if (static_cast<size_t>(end - p) >= fromLen && std::memcmp(p, from, fromLen) == 0) {
      if (toLen) std::memcpy(out, to, toLen);
      out += toLen;
      p += fromLen;
    } else {
      size_t len = Step(p);
      std::memcpy(out, p, len);
      out += len;
      p += len;
    }
  }
  *out = '\0';
  // The old buffer goes only here, so from and to may point into this string's own text.
  Adopt(buf, static_cast<int32_t>(newLen), -1);
  return data_;
}

const char* ZvString::RemoveChar(char c) {
  if (byteLength_ == 0) return data_;
  // Compacts in place, as out never gets ahead of p. A string emptied this way keeps its own
  // buffer, which the destructor still frees.
  char* out = data_;
  for (const char* p = data_; p < data_ + byteLength_; ++p) {
    if (*p != c) *out++ = *p;
  }
  int32_t newLen = static_cast<int32_t>(out - data_);
  if (newLen != byteLength_) {
    data_[newLen] = '\0';
    byteLength_ = newLen;
    // Removing a lead or trailing byte can move character boundaries, so the count cannot simply
    // be lowered.
    charCount_ = -1;
    cursor_ = data_;
  }
  return data_;
}

ZvString ZvString::SubString(int32_t offset, int32_t len) const {
  ZvString sub;
  int64_t start = offset < 0 ? 0 : offset;
  // len counts from the given offset even when that is negative: SubString(-2, 5) ends at byte 3
  // and returns bytes 0 to 2. The sum is 64-bit so that large arguments do not overflow. The cut
  // is by bytes and may split a character.
  int64_t stop = static_cast<int64_t>(offset) + len;
  if (stop > byteLength_) stop = byteLength_;
  if (stop > start) sub.SetBytes(data_ + start, static_cast<int32_t>(stop - start));
  return sub;
}

char* ZvString::Duplicate() const {
  // The empty text gets an allocation of its own too, so the caller can use delete[] on every
  // result.
  char* copy = new (std::nothrow) char[static_cast<size_t>(byteLength_) + 1];
  if (copy) std::memcpy(copy, data_, static_cast<size_t>(byteLength_) + 1);
  return copy;
}

int32_t ZvString::GetCharCount() const {
  // Fills the cache from a const method, so threads sharing one string need a lock even for this
  // call.
  if (charCount_ < 0) charCount_ = ZvUtf8_CharCount(data_);
  return charCount_;
}

// ---------------------------------------------------------------------------
// Free functions on NUL-terminated UTF-8

int ZvUtf8_CodePointLength(uint32_t cp) {
  // Values above 0x10FFFF still get a length here, although ZvUtf8_Encode writes nothing for them.
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  if (cp < 0x200000) return 4;
  if (cp <= 0x3FFFFFF) return 5;
  return 6;
}

// Unlike Step, this does not look for the NUL, so for a character truncated at the end of a text
// the result can reach past it.
int ZvUtf8_CharLength(const char* p) { return p ? 1 + kTrail[Byte(p)] : 0; }

int ZvUtf8_WellFormedLength(const char* p, size_t left) {
  if (!p || left == 0) return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const unsigned char c = u[0];
  size_t n = 0;
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only spell values below 0x80 (C1 BF would be 0x7F),
  // and F5 upwards because they start past U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  // Must come before the loop, which reads up to u[n - 1].
  if (n > left) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((u[i] & 0xC0) != 0x80) return 0;
  }
  // For these four lead bytes the second byte decides: E0 9F BF would be 0x7FF, which fits in two
  // bytes, ED A0 80 would be U+D800, and F4 90 80 80 would be 0x110000.
  if (c == 0xE0 && u[1] < 0xA0) return 0;   // overlong
  if (c == 0xED && u[1] >= 0xA0) return 0;  // a surrogate
  if (c == 0xF0 && u[1] < 0x90) return 0;   // overlong
  if (c == 0xF4 && u[1] >= 0x90) return 0;  // past U+10FFFF
  return static_cast<int>(n);
}

bool ZvUtf8_IsWellFormed(const char* s, size_t n) {
  for (size_t i = 0; i < n;) {
    const int k = ZvUtf8_WellFormedLength(s + i, n - i);
    if (k == 0) return false;
    i += static_cast<size_t>(k);
  }
  return true;
}

std::string ZvUtf8_ShowBytes(const char* s, size_t n) {
  std::string out;
  if (!s) return out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    const int k = ZvUtf8_WellFormedLength(s + i, n - i);
    if (k == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so that a good character right after a broken one is kept: E2 82 41
      // becomes two replacement characters and "A". Each bad byte grows to three, so the result
      // can be longer than n.
      ++i;
    } else {
      out.append(s + i, static_cast<size_t>(k));
      i += static_cast<size_t>(k);
    }
  }
  return out;
}

char* ZvUtf8_Encode(uint32_t cp, char* out) {
  // out needs room for up to 4 bytes, and no NUL is added. For example 0xE9 becomes C3 A9: 0xC0 |
  // 3, then 0x80 | 0x29.
  if (!out || cp > 0x10FFFF) return out;
  auto put = [&out](uint32_t b) { *out++ = static_cast<char>(b); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
  return out;
}

int32_t ZvUtf8_CharCount(const char* s) {
  if (!s) return 0;
  int32_t n = 0;
  for (; *s; s += Step(s)) ++n;
  return n;
}

int32_t ZvUtf8_CharsOfBytes(const char* s, int32_t byteLimit) {
  if (!s || byteLimit < 1) return 0;
  int32_t n = 0;
  // A character cut by the limit still counts, since only its first byte has to lie below it: in
  // "aéb" a limit of 2 gives 2, though é ends at byte 3.
  for (const char* p = s; *p && p - s < byteLimit; p += Step(p)) ++n;
  return n;
}

int32_t ZvUtf8_BytesOfChars(const char* s, int32_t n) {
  if (!s || n < 1) return 0;
  return static_cast<int32_t>(ZvUtf8_Advance(s, n) - s);
}

const char* ZvUtf8_Advance(const char* s, int32_t n) {
  if (!s) return s;
  for (int32_t i = 0; i < n && *s; ++i) s += Step(s);
  return s;
}

char* ZvUtf8_Advance(char* s, int32_t n) {
  // The cast to const char* selects the const overload; without it this function would call itself
  // without end. The other char* overloads work the same way.
  return const_cast<char*>(ZvUtf8_Advance(static_cast<const char*>(s), n));
}

const char* ZvUtf8_LastChar(const char* s) {
  if (!s) return s;
  const char* last = s;
  for (const char* p = s; *p; p += Step(p)) last = p;
  return last;
}

char* ZvUtf8_LastChar(char* s) {
  return const_cast<char*>(ZvUtf8_LastChar(static_cast<const char*>(s)));
}

const char* ZvUtf8_FindChar(const char* s, int c) {
  if (!s) return nullptr;
  const uint8_t b = static_cast<uint8_t>(c);
  // The loop ends before the NUL is compared, so searching for 0 gives null, unlike strchr.
  for (const char* p = s; *p; p += Step(p)) {
    if (Byte(p) == b) return p;
  }
  return nullptr;
}

char* ZvUtf8_FindChar(char* s, int c) {
  return const_cast<char*>(ZvUtf8_FindChar(static_cast<const char*>(s), c));
}

const char* ZvUtf8_FindLastChar(const char* s, int c) {
  if (!s) return nullptr;
  const uint8_t b = static_cast<uint8_t>(c);
  const char* found = nullptr;
  for (const char* p = s; *p; p += Step(p)) {
    if (Byte(p) == b) found = p;
  }
  return found;
}

char* ZvUtf8_FindLastChar(char* s, int c) {
  return const_cast<char*>(ZvUtf8_FindLastChar(static_cast<const char*>(s), c));
}

int32_t ZvUtf8_CopyChars(char* dst, const char* src, int32_t n) {
  if (!dst || !src || n < 1) return 0;
  char* out = dst;
  for (int32_t i = 0; i < n; ++i) {
    if (*src == '\0') {
      *out = '\0';
      break;
    }
    size_t len = Step(src);
    // memmove, because dst may lie lower in the same buffer, as when text is shifted left over
    // itself.
    std::memmove(out, src, len);
    out += len;
    src += len;
  }
  return static_cast<int32_t>(out - dst);
}

int32_t ZvUtf8_AppendChars(char* dst, const char* src, int32_t n) {
  if (!dst) return 0;
  // The first byte copied overwrites dst's NUL. When src has more than n characters no new one is
  // written, so the bytes behind must already be zero for dst to stay terminated.
  return ZvUtf8_CopyChars(dst + std::strlen(dst), src, n);
}

int ZvUtf8_CompareChars(const char* a, const char* b, int32_t n) {
  if (!a || !b) return 0;
  // Only the end of a stops the loop, so the order of arguments matters: "ab" against "abc" gives
  // 0, but "abc" against "ab" gives 0 - 99 = -99.
  for (int32_t i = 0; i < n && *a; ++i) {
    // b's terminator compares as a one-byte character, so a difference is
    // found before b could be stepped past its end.
    size_t la = Step(a);
    size_t lb = *b ? Step(b) : 1;
    if (la != lb) return static_cast<int>(lb) - static_cast<int>(la);
    if (la == 1) {
      if (*a != *b) return Byte(b) - Byte(a);
    } else {
      int r = std::memcmp(a, b, la);
      if (r != 0) return r;
    }
    a += la;
    b += lb;
  }
  return 0;
}

int ZvUtf8_CompareNoCase(const char* a, const char* b, int32_t n) {
  if (!a || !b) return 0;
  for (int32_t i = 0; i < n; ++i) {
    // Trailing bytes are not looked at, so é (C3 A9) and è (C3 A8) count as equal here.
    int ua = UpperAscii(Byte(a));
    int ub = UpperAscii(Byte(b));
    if (ua != ub) return ua - ub;
    if (ua == 0) return 0;  // both ended together
    a += Step(a);
    b += Step(b);
  }
  return 0;
}

char* ZvUtf8_ToLowerAscii(char* s) {
  if (s) ShiftAsciiLetters(s, s + std::strlen(s), 'A', 'Z', 32);
  return s;
}

const char* ZvUtf8_FindNoCase(const char* s, const char* pattern) {
  if (!s || !pattern || !*s) return nullptr;
  const size_t n = std::strlen(pattern);
  for (const char* p = s; *p; p += Step(p)) {
    // The pattern holds no NUL within n, so a comparison near the end of s stops at its
    // terminator. An empty pattern matches at s itself.
    if (EqualNoCase(p, pattern, n)) return p;
  }
  return nullptr;
}

const char* ZvUtf8_ReplaceChar(ZvString* s, char from, char to) {
  if (!s) return nullptr;
  if (from == to) return s->data_;
  bool changed = false;
  char* end = s->data_ + s->byteLength_;
  for (char* p = s->data_; p < end;) {
    size_t len = Step(p);  // the character's extent before its lead byte changes
    if (*p == from) {
      *p = to;
      changed = true;
    }
    p += len;
  }
  // The new byte may announce a different number of trailing bytes than the old one, which would
  // change the count.
  if (changed) s->charCount_ = -1;
  return s->data_;
}

const char* ZvStrFindNoCase(const char* buffer, int32_t bufferLength, const char* pattern,
                            int32_t patternLength) {
  if (!buffer || !pattern || bufferLength < 0 || patternLength < 0) return nullptr;
  const char* p = buffer;
  int32_t remaining = bufferLength;
  // The buffer need not be terminated: every read stays within what remains.
  while (patternLength <= remaining) {
    // An empty pattern matches here at once, even in an empty buffer and without a read. Past this
    // line at least one byte therefore remains for the table lookup.
    if (EqualNoCase(p, pattern, static_cast<size_t>(patternLength))) return p;
    // Reads the table directly because Step looks for a NUL, which this buffer may not have. A
    // character that runs past the end of the buffer ends the search, so remaining never goes
    // negative.
    int32_t step = 1 + kTrail[Byte(p)];
    if (step > remaining) return nullptr;
    p += step;
    remaining -= step;
  }
  return nullptr;
}
