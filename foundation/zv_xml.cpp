#include "foundation/zv_xml.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

struct Entity {
  char c;
  const char* text;
  int32_t length;
};

const Entity kEntities[] = {
    {'<', "&lt;", 4}, {'>', "&gt;", 4}, {'\'', "&apos;", 6}, {'"', "&quot;", 6}, {'&', "&amp;", 5},
};

int32_t Length32(const char* s) {
  size_t n = std::strlen(s);
  return n > static_cast<size_t>(kInt32Max) ? kInt32Max : static_cast<int32_t>(n);
}

// The first character c in [p, end), stepping by UTF-8 characters; null when
// the range or the text (a NUL) ends first.
const char* FindCharIn(const char* p, const char* end, char c) {
  if (p >= end) return nullptr;
  for (ptrdiff_t left = end - p; left > 0 && *p != '\0';) {
    if (*p == c) return p;
    int step = ZvUtf8_CharLength(p);
    if (step >= left) break;
    p += step;
    left -= step;
  }
  return nullptr;
}

const char* FindIn(const char* from, const char* end, const std::string& pattern) {
  if (from >= end || pattern.empty()) return nullptr;
  return ZvStrFindNoCase(from, static_cast<int32_t>(end - from), pattern.data(),
                         static_cast<int32_t>(pattern.size()));
}

// The value from valueStart to the next double quote before end.
const char* ValueUpToQuote(const char* valueStart, const char* end, bool allowEmpty,
                           int32_t* outLength) {
  const char* quote = FindCharIn(valueStart, end, '"');
  if (!quote || (!allowEmpty && quote == valueStart)) return nullptr;
  if (outLength) *outLength = static_cast<int32_t>(quote - valueStart);
  return valueStart;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal digits after optional blanks and a sign, saturated to 32 bits.
int32_t ParseDecimal(const char* p) {
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > int64_t{kInt32Max} + 1) v = int64_t{kInt32Max} + 1;  // saturated below
  }
  if (negative) return static_cast<int32_t>(-v);  // -2^31 fits
  return v > kInt32Max ? kInt32Max : static_cast<int32_t>(v);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// n bytes of p against the ASCII text t, ignoring ASCII case.
bool EqualsNoCase(const char* p, const char* t, int32_t n) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (int32_t i = 0; i < n; ++i)
    if (lower(p[i]) != lower(t[i])) return false;
  return true;
}

std::string AttributePattern(const char* attribute) { return std::string(attribute) + "=\""; }

// Walks a tuple text (the value between the quotes, NUL-terminated): tuples
// separated by ':', values inside one separated by ','. read(p) reads the
// value at p; sink(value) stores it and returns false when there is no room.
template <typename Read, typename Sink>
ZvResult WalkTuples(const std::string& value, int32_t tupleSize, Read read, Sink sink,
                    int32_t* outTuples) {
  const char* cur = value.c_str();
  const char* end = cur + value.size();
  int32_t tuples = 0;
  for (;;) {
    if (!sink(read(cur))) return ZV_ERR_ARG;
    for (int32_t k = 1; k < tupleSize; ++k) {
      // The ',' must lie inside the value: a tuple never borrows from what
      // follows the closing quote.
      const char* comma = FindCharIn(cur, end, ',');
      if (!comma) return ZV_ERR_ARG;
      cur = comma + 1;
      if (!sink(read(cur))) return ZV_ERR_ARG;
    }
    ++tuples;
    const char* colon = FindCharIn(cur, end, ':');
    if (!colon || colon + 1 == end) break;  // no ':' or the quote follows it
    cur = colon + 1;
  }
  *outTuples = tuples;
  return ZV_OK;
}

// The tuple text after pattern: copied, so that value reads end at its
// closing quote.
bool FindTupleText(const char* buffer, int32_t length, const char* pattern, int32_t tupleSize,
                   std::string* value) {
  if (!buffer || length <= 0 || !pattern || tupleSize < 1) return false;
  int32_t n = 0;
  const char* v = ZvXml_FindValue(buffer, length, pattern, Length32(pattern), &n);
  if (!v) return false;
  value->assign(v, static_cast<size_t>(n));
  return true;
}

}  // namespace

const char* ZvXml_FindValue(const char* buffer, int32_t length, const char* pattern,
                            int32_t patternLength, int32_t* outLength) {
  if (!buffer || length <= 0 || !pattern || patternLength <= 0) return nullptr;
  const char* end = buffer + length;
  const char* match = ZvStrFindNoCase(buffer, length, pattern, patternLength);
  if (!match) return nullptr;
  return ValueUpToQuote(match + patternLength, end, false, outLength);
}

const char* ZvXml_FindTagAttribute(const char* tag, int32_t length, const char* pattern,
                                   int32_t patternLength, int32_t* outLength) {
  if (!tag || length <= 1 || !pattern || patternLength <= 0) return nullptr;
  const char* end = tag + length;
  const char* close = FindCharIn(tag + ZvUtf8_CharLength(tag), end, '>');
  if (!close) return nullptr;
  const char* match = ZvStrFindNoCase(tag, static_cast<int32_t>(close - tag), pattern,
                                      patternLength);
  if (!match) return nullptr;
  return ValueUpToQuote(match + patternLength, end, true, outLength);
}

const char* ZvXml_GetAttribute(const char* buffer, int32_t length, const char* element,
                               const char* attribute, int32_t* outLength) {
  if (!buffer || length <= 0 || !element || !attribute) return nullptr;
  const char* end = buffer + length;
  std::string open = std::string("<") + element;
  std::string close = std::string("</") + element;
  const char* o = FindIn(buffer, end, open);
  if (!o) return nullptr;
  const char* afterOpen = o + open.size();
  const char* c = FindIn(afterOpen, end, close);
  if (!c) return nullptr;
  std::string pattern = AttributePattern(attribute);
  const char* a = FindIn(afterOpen, c, pattern);
  if (!a) return nullptr;
  return ValueUpToQuote(a + pattern.size(), end, false, outLength);
}

int32_t ZvXml_ExtractElement(const char* buffer, int32_t length, const char* element,
                             ZvString* out) {
  if (!buffer || length <= 0 || !element || !out) return -1;
  const char* end = buffer + length;
  std::string open = std::string("<") + element;
  std::string close = std::string("</") + element + ">";
  const char* o = FindIn(buffer, end, open);
  if (!o) return -1;
  const char* c = FindIn(o + open.size(), end, close);
  if (!c) {
    out->Clear();
  } else {
    out->SetBytes(o, static_cast<int32_t>(c + close.size() - o));
  }
  return static_cast<int32_t>(o - buffer);
}

const char* ZvXml_FindElementSpan(const char* buffer, int32_t length, const char* openPattern,
                                  const char* closePattern, int32_t* outLength) {
  if (!buffer || length <= 0 || !openPattern || !closePattern) return nullptr;
  const char* end = buffer + length;
  std::string open(openPattern);
  std::string close(closePattern);
  const char* o = FindIn(buffer, end, open);
  if (!o) return nullptr;
  const char* c = FindIn(o + open.size(), end, close);
  if (!c) return nullptr;
  if (outLength) *outLength = static_cast<int32_t>(c + close.size() - o);
  return o;
}

int32_t ZvXml_GetIntAttribute(const char* buffer, int32_t length, const char* attribute,
                              int32_t def) {
  if (!buffer || !attribute) return def;
  std::string pattern = AttributePattern(attribute);
  int32_t n = 0;
  const char* v = ZvXml_FindValue(buffer, length, pattern.c_str(),
                                  static_cast<int32_t>(pattern.size()), &n);
  if (!v) return def;
  // Copied so that the number ends at the closing quote.
  std::string value(v, static_cast<size_t>(n));
  const char* p = value.c_str();
  if (*p == '=') ++p;
  if (*p == '"') ++p;
  return ZvParseInt(p);
}

ZvResult ZvXml_GetIntTuples(const char* buffer, int32_t length, const char* pattern,
                            int32_t* out, int32_t maxTuples, int32_t tupleSize,
                            int32_t* outCount) {
  if (outCount) *outCount = 0;
  std::string value;
  if (!out || maxTuples < 1 || !FindTupleText(buffer, length, pattern, tupleSize, &value))
    return ZV_ERR_ARG;
  int64_t capacity = int64_t{maxTuples} * tupleSize;
  int64_t stored = 0;
  auto sink = [&](int32_t v) {
    if (stored >= capacity) return false;
    out[stored++] = v;
    return true;
  };
  int32_t tuples = 0;
  ZvResult r = WalkTuples(value, tupleSize, ParseDecimal, sink, &tuples);
  if (r == ZV_OK && outCount) *outCount = tuples;
  return r;
}

ZvResult ZvXml_GetIntTupleVector(const char* buffer, int32_t length, const char* pattern,
                                 std::vector<int32_t>* out, int32_t tupleSize) {
  std::string value;
  if (!out || !FindTupleText(buffer, length, pattern, tupleSize, &value)) return ZV_ERR_ARG;
  std::vector<int32_t> values;
  auto sink = [&](int32_t v) {
    values.push_back(v);
    return true;
  };
  int32_t tuples = 0;
  ZvResult r = WalkTuples(value, tupleSize, ZvParseInt, sink, &tuples);
  if (r == ZV_OK) out->insert(out->end(), values.begin(), values.end());
  return r;
}

int32_t ZvParseInt(const char* text) {
  if (!text) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    uint32_t v = 0;  // wraps like the 32-bit word it is stored in
    for (const char* p = text + 2; HexDigit(*p) >= 0; ++p)
      v = (v << 4) | static_cast<uint32_t>(HexDigit(*p));
    return static_cast<int32_t>(v);
  }
  return ParseDecimal(text);
}

ZvString ZvXml_Escape(const char* text) {
  if (!text) return ZvString();
  std::string out;
  // Byte by byte: the special characters are ASCII and never occur inside a
  // valid multi-byte character, and a malformed lead byte must not carry a
  // '<' or '"' through unescaped.
  for (const char* p = text; *p; ++p) {
    const Entity* hit = nullptr;
    for (const Entity& e : kEntities)
      if (*p == e.c) hit = &e;
    if (hit) {
      out.append(hit->text, static_cast<size_t>(hit->length));
    } else {
      out += *p;
    }
  }
  if (out.size() > static_cast<size_t>(kInt32Max)) return ZvString();
  return ZvString(out.data(), static_cast<int32_t>(out.size()));
}

ZvString ZvXml_Unescape(const char* text, int32_t length) {
  if (!text || length <= 0) return ZvString();
  std::string out;
  const char* end = text + length;
  for (const char* p = text; p < end && *p; ++p) {
    const Entity* hit = nullptr;
    if (*p == '&') {
      for (const Entity& e : kEntities) {
        if (end - p >= e.length && EqualsNoCase(p, e.text, e.length)) {
          hit = &e;
          break;
        }
      }
    }
    if (hit) {
      out += hit->c;
      p += hit->length - 1;
    } else {
      out += *p;
    }
  }
  return ZvString(out.data(), static_cast<int32_t>(out.size()));
}

// ---------------------------------------------------------------------------
// Well-formedness

namespace {

// The attribute names of one start tag, to find one named twice. The first
// few are compared with each other as they come. Past those each name's
// hash is kept (keyed by where this run's code and stack lie, so no
// document can make its names share hashes), and the tag is judged at its
// end: the hashes are spread over buckets by their top bits, about two to a
// bucket, each bucket is sorted on its own, and only names of equal hashes
// are compared. The work is in proportion to the names however many one
// element has, and memory is mostly gone through in order.
class NameSet {
 public:
  void Clear() {
    first_.clear();
    hashes_.clear();
    starts_.clear();
  }
  // Adds name; false when it is one of the first few and given already.
  bool Add(std::string_view name) {
    if (first_.size() < kCompared) {
      for (const std::string_view& n : first_) {
        ++comparisons;
        if (n == name) return false;
      }
      first_.push_back(name);
      if (first_.size() < kCompared) return true;
      for (const std::string_view& n : first_) Keep(n);
      return true;
    }
    Keep(name);
    return true;
  }
  // False when two of the names added are the same.
  bool AllDifferent() {
    const size_t n = hashes_.size();
    if (n == 0) return true;
    int bits = 1;
    while (bits < 40 && (size_t{1} << bits) < n / 2) ++bits;
    buckets_.assign((size_t{1} << bits) + 1, 0);
    for (uint64_t h : hashes_) ++buckets_[(h >> (64 - bits)) + 1];
    for (size_t b = 1; b < buckets_.size(); ++b) buckets_[b] += buckets_[b - 1];
    sorted_.resize(n);
    for (uint64_t h : hashes_) sorted_[buckets_[h >> (64 - bits)]++] = h;
    // Each bucket now ends where the next begins.
    size_t from = 0;
    for (size_t b = 0; b + 1 < buckets_.size(); ++b) {
      const size_t to = buckets_[b];
      std::sort(sorted_.begin() + from, sorted_.begin() + to, [this](uint64_t x, uint64_t y) {
        ++comparisons;
        return x < y;
      });
      for (size_t i = from + 1; i < to; ++i) {
        ++comparisons;
        if (sorted_[i] == sorted_[i - 1] && SameNamesOf(sorted_[i])) return false;
      }
      from = to;
    }
    return true;
  }
  uint64_t comparisons = 0;

 private:
  static constexpr size_t kCompared = 16;

  void Keep(std::string_view name) {
    hashes_.push_back(Hash(name));
    starts_.push_back(name.data());
  }
  static bool IsNameByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == ':' || c == '-' || c == '.' || u >= 0x80;
  }
  // The name beginning at p (it ends before the '=' or a blank).
  static std::string_view NameAt(const char* p) {
    const char* e = p;
    while (IsNameByte(*e)) ++e;
    return std::string_view(p, static_cast<size_t>(e - p));
  }
  static uint64_t Key() {
    static const uint64_t key = [] {
      int onStack = 0;
      return Fold(reinterpret_cast<uintptr_t>(&onStack) ^ 0x9E3779B97F4A7C15ull,
                  reinterpret_cast<uintptr_t>(&Key) | 1);
    }();
    return key;
  }
  static uint64_t Fold(uint64_t a, uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
  }
  static uint64_t Hash(std::string_view s) {
    uint64_t h = Key() ^ s.size();
    for (size_t i = 0; i < s.size(); i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, s.data() + i, std::min<size_t>(8, s.size() - i));
      h = Fold(h ^ word ^ 0xA0761D6478BD642Full, Key() ^ 0xE7037ED1A0B428DBull);
    }
    return Fold(h, 0x8EBC6AF09C88C6E3ull ^ Key());
  }
  // Whether two names of hash h are the same. Different names share a
  // hash next to never, so this runs about once, for a name given twice.
  bool SameNamesOf(uint64_t h) {
    std::vector<std::string_view> same;
    for (size_t i = 0; i < hashes_.size(); ++i) {
      if (hashes_[i] != h) continue;
      const std::string_view name = NameAt(starts_[i]);
      for (const std::string_view& earlier : same) {
        ++comparisons;
        if (earlier == name) return true;
      }
      same.push_back(name);
    }
    return false;
  }

  std::vector<std::string_view> first_;  // the first few names
  std::vector<uint64_t> hashes_;         // of every name once there are more
  std::vector<const char*> starts_;      // where each of those names begins
  std::vector<uint64_t> sorted_;         // the hashes by bucket
  std::vector<uint32_t> buckets_;        // where each bucket begins
};

// One pass over a document: pos moves forward only, so the check is linear
// in the length, and the open elements and one start tag's attribute names
// are the only memory it holds.
class WellFormedCheck {
 public:
  WellFormedCheck(const char* text, size_t length) : p_(text), end_(text + length) {}

  bool Run() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    if (!Misc(true)) return false;
    if (p_ >= end_ || *p_ != '<' || !Element()) return false;
    return Misc(false) && p_ == end_;
  }

 private:
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Bytes of multi-byte UTF-8 characters count as name characters; the text
  // as a whole is checked as UTF-8 by the caller.
  static bool IsNameStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80;
  }
  static bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }

  bool Starts(const char* word) const {
    const size_t n = std::strlen(word);
    return static_cast<size_t>(end_ - p_) >= n && std::memcmp(p_, word, n) == 0;
  }
  void SkipBlanks() {
    while (p_ < end_ && IsBlank(*p_)) ++p_;
  }
  bool Name(std::string_view* out) {
    const char* start = p_;
    if (p_ >= end_ || !IsNameStart(*p_)) return false;
    while (p_ < end_ && IsNameChar(*p_)) ++p_;
    *out = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }
  // Moves past the first occurrence of close; false when there is none.
  bool PastText(const char* close) {
    const size_t n = std::strlen(close);
    for (; static_cast<size_t>(end_ - p_) >= n; ++p_) {
      if (std::memcmp(p_, close, n) == 0) {
        p_ += n;
        return true;
      }
    }
    return false;
  }
  // "&...;" at p_: one of the five entities or a character reference.
  bool Reference() {
    static const char* const kNamed[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
    for (const char* n : kNamed) {
      if (Starts(n)) {
        p_ += std::strlen(n);
        return true;
      }
    }
    if (!Starts("&#")) return false;
    p_ += 2;
    const bool hex = p_ < end_ && *p_ == 'x';
    if (hex) ++p_;
    uint32_t cp = 0;
    int digits = 0;
    for (; p_ < end_ && *p_ != ';'; ++p_, ++digits) {
      const char c = *p_;
      uint32_t v;
      if (c >= '0' && c <= '9') {
        v = static_cast<uint32_t>(c - '0');
      } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
        v = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
      } else {
        return false;
      }
      if (digits >= 8) return false;  // past U+10FFFF either way
      cp = cp * (hex ? 16u : 10u) + v;
    }
    if (p_ >= end_ || digits == 0) return false;
    ++p_;
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    return allowed;
  }
  // Comments, processing instructions (the declaration among them) and
  // blanks; before the root, also one document type declaration.
  bool Misc(bool prolog) {
    for (;;) {
      SkipBlanks();
      if (Starts("<!--")) {
        if (!Comment()) return false;
      } else if (Starts("<?")) {
        p_ += 2;
        if (!PastText("?>")) return false;
      } else if (prolog && Starts("<!DOCTYPE")) {
        while (p_ < end_ && *p_ != '>' && *p_ != '[') ++p_;
        if (p_ >= end_ || *p_ != '>') return false;
        ++p_;
      } else {
        return true;
      }
    }
  }
  bool Comment() {
    p_ += 4;
    for (; end_ - p_ >= 2; ++p_) {
      if (p_[0] == '-' && p_[1] == '-') {
        if (end_ - p_ < 3 || p_[2] != '>') return false;
        p_ += 3;
        return true;
      }
    }
    return false;
  }
  // A start tag's attributes up to its '>' or "/>"; empty says which.
  bool Attributes(bool* empty) {
    names_.Clear();
    for (;;) {
      const bool blank = p_ < end_ && IsBlank(*p_);
      SkipBlanks();
      if (p_ >= end_) return false;
      if (*p_ == '>' || Starts("/>")) {
        *empty = *p_ == '/';
        p_ += *empty ? 2 : 1;
        return names_.AllDifferent();
      }
      std::string_view name;
      if (!blank || !Name(&name) || !names_.Add(name)) return false;
      SkipBlanks();
      if (p_ >= end_ || *p_ != '=') return false;
      ++p_;
      SkipBlanks();
      if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) return false;
      const char quote = *p_++;
      while (p_ < end_ && *p_ != quote) {
        if (*p_ == '<') return false;
        if (*p_ == '&') {
          if (!Reference()) return false;
        } else {
          ++p_;
        }
      }
      if (p_ >= end_) return false;
      ++p_;
    }
  }
  // The element at p_ ('<') with all it holds, its end tag included.
  bool Element() {
    std::vector<std::string_view> open;
    do {
      if (p_ >= end_) return false;
      if (*p_ == '<') {
        if (Starts("</")) {
          p_ += 2;
          std::string_view name;
          if (!Name(&name) || open.empty() || open.back() != name) return false;
          SkipBlanks();
          if (p_ >= end_ || *p_ != '>') return false;
          ++p_;
          open.pop_back();
        } else if (Starts("<!--")) {
          if (open.empty() || !Comment()) return false;
        } else if (Starts("<![CDATA[")) {
          p_ += 9;
          if (open.empty() || !PastText("]]>")) return false;
        } else if (Starts("<?")) {
          p_ += 2;
          if (open.empty() || !PastText("?>")) return false;
        } else {
          ++p_;
          std::string_view name;
          bool empty = false;
          if (!Name(&name) || !Attributes(&empty)) return false;
          if (!empty) open.push_back(name);
        }
      } else if (*p_ == '&') {
        if (!Reference()) return false;
      } else if (Starts("]]>")) {
        return false;  // outside a CDATA section
      } else {
        ++p_;
      }
    } while (!open.empty());
    return true;
  }
  const char* p_;
  const char* end_;
  NameSet names_;  // of the start tag being read; kept for its memory

 public:
  uint64_t Comparisons() const { return names_.comparisons; }
};

}  // namespace

bool ZvXml_IsWellFormed(const char* text, size_t length, uint64_t* nameComparisons) {
  if (nameComparisons) *nameComparisons = 0;
  if (!text) return false;
  // Only the characters XML text may hold (U+FFFE and U+FFFF excluded).
  for (size_t i = 0; i < length; ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return false;
    if (u == 0xEF && length - i >= 3 && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
      return false;
  }
  if (!ZvUtf8_IsWellFormed(text, length)) return false;
  WellFormedCheck check(text, length);
  const bool formed = check.Run();
  if (nameComparisons) *nameComparisons = check.Comparisons();
  return formed;
}
