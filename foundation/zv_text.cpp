/*
 * Converts text between encodings and keeps small owned copies of it. Each converter does all its
 * work in its constructor: it builds the result in a growing standard string, then copies it into
 * an exact array that the destructor frees, so a failure shows only as null text with length 0.
 * Both UTF directions meet in single code points, decoded from one form and appended in the other.
 * Base64 works on groups of three bytes and four characters. Lengths are 32-bit, so sizes are
 * checked before they are narrowed.
 */
#include "foundation/zv_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

int ZvIsBlankChar(unsigned char c) {
  return (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r') ? 1 : 0;
}

// The array must already be ordered by the same rule as compare. Among several equal elements the
// one returned is whichever the halving meets first, not necessarily the lowest.
void* ZvBinarySearch(void* const* array, int32_t count, ZvCompareFn compare, const void* key) {
  if (!array || count <= 0 || !compare) return nullptr;
  int32_t lo = 0;
  int32_t hi = count - 1;
  while (lo <= hi) {
    // Halving the distance instead of the sum keeps lo + hi from overflowing int32_t.
    int32_t mid = lo + (hi - lo) / 2;
    int c = compare(array[mid], key);
    if (c == 0) return array[mid];
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes one code point from [p, end); malformed input gives U+FFFD and
// consumes the longest prefix that could have begun a valid sequence, so the
// next character starts where a fresh decoder would resynchronise.
char32_t DecodeUtf8(const uint8_t*& p, const uint8_t* end) {
  // Reads without a bounds check, so the caller must ensure p < end.
  uint8_t b0 = *p++;
  if (b0 < 0x80) return b0;
  int trail;
  char32_t cp;
  // Bounds for the second byte only; the lead bytes below narrow them where the plain continuation
  // range would admit a forbidden value.
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    trail = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    trail = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    trail = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // Stray continuation bytes, 0xC0 and 0xC1 (always overlong) and 0xF5 upwards cost one
    // replacement each.
    return kReplacement;
  }
  for (int i = 0; i < trail; ++i) {
    if (p >= end) return kReplacement;
    uint8_t b = *p;
    bool ok = (i == 0) ? (b >= lo && b <= hi) : IsContinuation(b);
    // The offending byte is not consumed: E2 82 41 gives one U+FFFD for the first two bytes, then
    // 'A'.
    if (!ok) return kReplacement;
    cp = (cp << 6) | (b & 0x3F);
    ++p;
  }
  return cp;
}

// Picks the shortest form, so the output is never overlong. U+20AC takes three bytes: E2, 82, AC.
// Surrogates are not checked here; the caller replaces them first.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

ZvWcharToMultibyte::ZvWcharToMultibyte(const char16_t* wide) {
  if (!wide) return;
  std::string out;
  for (const char16_t* p = wide; *p; ++p) {
    char32_t u = *p;
    // Reading p[1] stays in bounds because *p is not the NUL; at the end of the text p[1] is the
    // NUL, which fails the range test.
    if (u >= 0xD800 && u <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = kReplacement;
    }
    AppendUtf8(out, u);
  }
  if (out.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
  // The trailing parentheses zero the array, which supplies the terminator that the copy below
  // leaves out.
  text_ = new (std::nothrow) char[out.size() + 1]();
  if (!text_) return;
  std::memcpy(text_, out.data(), out.size());
  // Counts the NUL, so an empty text has length 1 and stays distinct from a failure.
  length_ = static_cast<int32_t>(out.size() + 1);
}

ZvWcharToMultibyte::~ZvWcharToMultibyte() { delete[] text_; }

ZvMultibyteToWchar::ZvMultibyteToWchar(const char* text, int32_t length) {
  if (!text) return;
  bool terminated = length <= 0;
  // With an explicit length a NUL is converted like any other character and does not end the text.
  size_t n = terminated ? std::strlen(text) : static_cast<size_t>(length);
  std::u16string out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + n;
  while (p < end) {
    char32_t cp = DecodeUtf8(p, end);
    if (cp >= 0x10000) {
      // The reverse of the pairing above: U+1F600 leaves 0xF600, whose upper bits give D83D and
      // lower ten bits DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  // Makes the NUL part of the counted text: "A" gives length 2 with length 0, but 1 when passed as
  // one byte.
  if (terminated) out += u'\0';
  if (out.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
  text_ = new (std::nothrow) char16_t[out.size() + 1]();
  if (!text_) return;
  std::memcpy(text_, out.data(), out.size() * sizeof(char16_t));
  length_ = static_cast<int32_t>(out.size());
}

ZvMultibyteToWchar::~ZvMultibyteToWchar() { delete[] text_; }

// ---------------------------------------------------------------------------
// Base64

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineChars = 76;

// 0-63 for an alphabet character, 64 for '=', -1 for anything else.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 64;
  return -1;
}

}  // namespace

ZvString ZvBase64_Encode(const uint8_t* bytes, size_t count, int mode, int wrap) {
  if (!bytes || count == 0) return ZvString();
  // Checked before any arithmetic so the sizes below cannot wrap.
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()) / 2) return ZvString();
  const char* lineBreak = (mode == 1) ? "\\\r\n" : "\r\n";
  size_t groups = (count + 2) / 3;
  std::string out;
  out.reserve(groups * 4 + (wrap == 1 ? (groups * 4 / kLineChars + 1) * 3 : 0));
  size_t written = 0;
  auto put = [&](char c) {
    // Breaking before a character rather than after it leaves no break at the end: 57 bytes fill
    // exactly 76 characters and get none, 58 bytes get one. Break characters are not counted in
    // written.
    if (wrap == 1 && written > 0 && written % kLineChars == 0) out += lineBreak;
    out += c;
    ++written;
  };
  for (size_t i = 0; i < count; i += 3) {
    size_t left = count - i;
    // Missing bytes stay zero: 4D 61 makes 0x4D6100, indices 19, 22 and 4, hence "TWE=".
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (left > 1) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) v |= bytes[i + 2];
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(left > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    put(left > 2 ? kAlphabet[v & 63] : '=');
  }
  if (out.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return ZvString();
  return ZvString(out.data(), static_cast<int32_t>(out.size()));
}

ZvString ZvBase64_Encode(const std::vector<uint8_t>& bytes, int mode, int wrap) {
  return ZvBase64_Encode(bytes.data(), bytes.size(), mode, wrap);
}

std::vector<uint8_t> ZvBase64_Decode(const char* text, size_t length) {
  std::vector<uint8_t> out;
  if (!text) return out;
  std::vector<uint8_t> values;  // 0-63, or 64 for '='
  values.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    int v = Base64Value(static_cast<unsigned char>(text[i]));
    if (v >= 0) values.push_back(static_cast<uint8_t>(v));
  }
  // A short last group: one character holds no whole byte; two or three are
  // read as if the missing padding were there.
  size_t rest = values.size() % 4;
  if (rest == 1) values.pop_back();
  else if (rest > 1) values.resize(values.size() + (4 - rest), 64);
  if (values.empty()) return out;

  size_t pad = 0;
  // The size is a nonzero multiple of four here, so subtracting 2 cannot wrap. The bound stops the
  // count at two.
  for (size_t i = values.size(); i > values.size() - 2 && values[i - 1] == 64; --i) ++pad;
  out.reserve(values.size() / 4 * 3);
  for (size_t i = 0; i < values.size(); i += 4) {
    uint32_t v = 0;
    // The mask turns '=' into zero bits: "TWE=" yields 4D 61 00, and the resize below trims the
    // last byte.
    for (size_t k = 0; k < 4; ++k) v = (v << 6) | (values[i + k] & 63u);
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  out.resize(out.size() - pad);
  return out;
}

std::vector<uint8_t> ZvBase64_Decode(const char* text) {
  return ZvBase64_Decode(text, text ? std::strlen(text) : 0);
}

// ---------------------------------------------------------------------------
// QelString

QelString::QelString(const char* text, int32_t length) {
  // The one place that sets error_; a later failed Assign reports only through its null result.
  if (!Assign(text, length)) error_ = ZV_ERR_NOMEM;
}

QelString::~QelString() { delete[] text_; }

const char* QelString::Assign(const char* text, int32_t length) {
  if (!text) {
    text = "";
    length = 0;  // whatever length came with it
  }
  size_t n = length < 1 ? std::strlen(text) : static_cast<size_t>(length);
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 1) return nullptr;
  // Testing text_ matters for a first empty text: length_ is already 0, yet a buffer must still be
  // allocated. On reuse the old terminator remains in place.
  if (text_ && n == static_cast<size_t>(length_)) {
    std::memmove(text_, text, n);  // the source may be this very text
    return text_;
  }
  char* fresh = new (std::nothrow) char[n + 1];
  if (!fresh) return nullptr;
  std::memcpy(fresh, text, n);
  fresh[n] = '\0';
  // Freed only after the copy, since text may point into the old buffer, and a failed allocation
  // must leave the old text intact.
  delete[] text_;
  text_ = fresh;
  length_ = static_cast<int32_t>(n);
  return text_;
}

// ---------------------------------------------------------------------------
// Debug trace

void ZvTrace(const char* format, ...) {
  // Room for 1000 characters even at four bytes each, so cutting the formatted text here does not
  // lower the character limit.
  constexpr size_t kBufferBytes = 10001;
  constexpr int32_t kMaxChars = 1000;
  if (!format) return;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferBytes]());
  if (!buffer) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer.get(), kBufferBytes, format, args);  // 10,000 bytes + NUL
  va_end(args);
  // fwrite counts bytes, so the character limit is turned into a byte count first.
  int32_t bytes = ZvUtf8_BytesOfChars(buffer.get(), kMaxChars);
  std::fwrite(buffer.get(), 1, static_cast<size_t>(bytes), stderr);
  std::fflush(stderr);
}
