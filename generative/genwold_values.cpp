/*
 * Turns parameter texts into integers and fixed-point arrays, and writes weights and envelopes
 * back as text. Scalar parsers judge a text by its leading characters or by a whole-name match,
 * and malformed input gets a fallback value instead of an error. List parsers share one path:
 * NextToken cuts out an item, Genwold_ParseNumber or Genwold_ParseNoteName reads it, and for
 * numbers Clamp bounds the double before it is cast to fixed point in the caller's array. Weights
 * and envelope positions are 8.24 while envelope entries are 16.16, so the shifts differ between
 * the two. No changing state is kept between calls.
 */
#include "generative/genwold_values.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "foundation/zv_text.h"
#include "generative/genwold_tables.h"

namespace {

constexpr int64_t kOne824 = int64_t{1} << 24;
constexpr int64_t kOne1616 = int64_t{1} << 16;
// Weights beyond this many units are clamped so that a weight times 2^24
// times 2^24 still fits a signed 64-bit product during the rescale.
constexpr double kWeightMax = 32767.0;
// The band of largest weights that older texts used as their full scale.
constexpr int64_t kOldScaleLow = 2113929;
constexpr int64_t kOldScaleHigh = 2147483;

const char* Safe(const char* text) { return text ? text : ""; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool Blank(char c) { return ZvIsBlankChar(static_cast<unsigned char>(c)) != 0; }

// The loop ends at the shorter text, so the final comparison is true only when both ended
// together: "R" does not match "RB", and the order of a name table does not matter.
bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Lower(*a) != Lower(*b)) return false;
  return *a == *b;
}

// Unsigned decimal digits at p, saturated; *end after them.
int64_t Digits(const char* p, const char* end, const char** after) {
  int64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    // Growth stops once the value passes 2^40, which rules out overflow yet stays far above the
    // 100 that callers compare with. The remaining digits are still consumed.
    if (v < (int64_t{1} << 40)) v = v * 10 + (*p - '0');
    ++p;
  }
  *after = p;
  return v;
}

// The next blank-separated token of [p, end): its start and end; false at
// the end of the text.
bool NextToken(const char** p, const char* end, const char** start, const char** stop) {
  // The position is written back only on success, so a call at the end of the text leaves it
  // unchanged. Tokens are not NUL-terminated: callers must respect the stop pointer.
  const char* q = *p;
  while (q < end && Blank(*q)) ++q;
  if (q >= end) return false;
  *start = q;
  while (q < end && !Blank(*q)) ++q;
  *stop = q;
  *p = q;
  return true;
}

// A double clamped to lo..hi; a value that is not finite is 0.
double Clamp(double v, double lo, double hi) {
  // Must come before the comparisons: a NaN fails both of them and would reach the callers' casts
  // to integer, which are undefined for it.
  if (!std::isfinite(v)) return 0.0;
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

int32_t Genwold_ParseInteger(const char* text) {
  const char* p = Safe(text);
  while (Blank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Capping at 2^31, one above the largest int32, after each digit keeps the next multiplication
    // in range and lets "-2147483648" come out exactly; the positive case is lowered by one at the
    // end.
    if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1)
      v = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  }
  if (negative) return static_cast<int32_t>(-v);
  return v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                 : static_cast<int32_t>(v);
}

int32_t Genwold_ParseYesNo(const char* text) { return Lower(Safe(text)[0]) == 'y' ? 1 : 0; }

// Unlike Genwold_ParseInteger, the first-character parsers skip no blanks, so " b" gives 2, as
// does an empty text.
int32_t Genwold_ParseUnit(const char* text) {
  const char c = Lower(Safe(text)[0]);
  return c == 'b' ? 1 : (c == 's' ? 0 : 2);
}

int32_t Genwold_ParseChordUnit(const char* text) {
  const char c = Lower(Safe(text)[0]);
  return c == 'b' ? 1 : (c == 's' ? 0 : 3);
}

int32_t Genwold_ParseUpdateUnit(const char* text) { return Lower(Safe(text)[0]) == 's' ? 0 : 1; }

int32_t Genwold_ParseStrategy(const char* text) {
  const char c = Lower(Safe(text)[0]);
  return c == 'c' ? 0 : (c == 'i' ? 1 : 2);
}

// Only the exact text "?" is special; "? " falls through to the integer parser and gives 0.
int32_t Genwold_ParseControllerNumber(const char* text) {
  return std::strcmp(Safe(text), "?") == 0 ? 11 : Genwold_ParseInteger(text);
}

int32_t Genwold_ParseNoteName(const char* text) {
  static const int32_t kLetters[6] = {57, 59, 60, 62, 64, 65};  // a..f
  const char* p = Safe(text);
  const char c = Lower(p[0]);
  int32_t note = (c >= 'a' && c <= 'f') ? kLetters[c - 'a'] : 67;
  // Testing the first character keeps an empty text from being read past its terminator. "Bb"
  // gives 59 - 1 = 58.
  if (p[0] && p[1] == '#') ++note;
  if (p[0] && p[1] == 'b') --note;
  return note;
}

int32_t Genwold_CountNoteNames(const char* text) {
  const char* p = Safe(text);
  const char* end = p + std::strlen(p);
  const char *start, *stop;
  int32_t n = 0;
  while (NextToken(&p, end, &start, &stop)) ++n;
  return n;
}

int32_t Genwold_NoteNameAt(const char* text, int32_t n) {
  const char* p = Safe(text);
  const char* end = p + std::strlen(p);
  const char *start, *stop;
  for (int32_t i = 0; NextToken(&p, end, &start, &stop); ++i) {
    // A negative n never matches, so the whole list is walked and the fallback 60 is returned.
    if (i != n) continue;
    // The name is read from its first two characters only.
    char name[3] = {start[0], stop - start > 1 ? start[1] : '\0', '\0'};
    return Genwold_ParseNoteName(name);
  }
  return 60;
}

void Genwold_ParseMeter(const char* text, GenwoldMeter* out) {
  if (!out) return;
  const char* p = Safe(text);
  int32_t beats = Genwold_ParseInteger(p);
  if (beats < 1) beats = 4;
  if (beats > 100) beats = 100;
  const char* colon = std::strchr(p, ':');
  // The first integer parse stops at the colon, so "6:8" gives 6 beats of unit 8, a bar of 120 and
  // a sub-beat of 20. "4:" has a colon but no number, which reads as 0 and then becomes 4.
  int32_t unit = colon ? Genwold_ParseInteger(colon + 1) : 8;
  if (unit != 4 && unit != 8) unit = 4;
  out->beats = beats;
  out->unit = unit;
  out->barLength = unit == 4 ? beats * 60 : beats * 20;
  out->subBeat = unit == 4 ? 15 : 20;
}

int32_t Genwold_ParseVoiceType(const char* text) {
  struct Name {
    const char* text;
    int32_t type;
  };
  static const Name kNames[] = {
      {"Rhythmic", GENWOLD_VOICE_RHYTHMIC},
      {"R", GENWOLD_VOICE_RHYTHMIC},
      {"FixedPattern", GENWOLD_VOICE_FIXED_PATTERN},
      {"Fixed Pattern", GENWOLD_VOICE_FIXED_PATTERN},
      {"FP", GENWOLD_VOICE_FIXED_PATTERN},
      {"Ambient", GENWOLD_VOICE_AMBIENT},
      {"A", GENWOLD_VOICE_AMBIENT},
      {"Follows", GENWOLD_VOICE_FOLLOWS},
      {"F", GENWOLD_VOICE_FOLLOWS},
      {"RepeatBar", GENWOLD_VOICE_REPEAT_BAR},
      {"Repeat Bar", GENWOLD_VOICE_REPEAT_BAR},
      {"RB", GENWOLD_VOICE_REPEAT_BAR},
  };
  const char* p = Safe(text);
  // Whole texts are compared, so "Ambient" with a trailing blank matches nothing and ends up
  // rhythmic. Listening needs no table entry because its first letter decides.
  for (const Name& n : kNames)
    if (EqualsNoCase(p, n.text)) return n.type;
  return Lower(p[0]) == 'l' ? GENWOLD_VOICE_LISTENING : GENWOLD_VOICE_RHYTHMIC;
}

const char* Genwold_ParseNumber(const char* p, const char* end, double* out) {
  *out = 0.0;
  if (!p || p >= end) return p;
  const char* q = p;
  // from_chars takes no '+', and only a '-' right before the digits.
  bool negative = false;
  if (*q == '+' || *q == '-') negative = (*q++ == '-');
  // from_chars would accept a minus here, so without this test "+-5" would read as a number.
  if (q >= end || *q == '+' || *q == '-') return p;
  double v = 0.0;
  const std::from_chars_result r = std::from_chars(q, end, v, std::chars_format::general);
  if (r.ptr == q) return p;
  // On a range error from_chars leaves v untouched but still moves r.ptr past the number, so the
  // replacement value is picked from the characters: "1e400" becomes the largest double, "1e-400"
  // becomes 0.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: a digit other than 0 before the
    // point and no negative exponent means too large.
    bool large = false;
    for (const char* s = q; s < r.ptr && *s != '.' && *s != 'e' && *s != 'E'; ++s)
      large = large || (*s >= '1' && *s <= '9');
    for (const char* s = q; s < r.ptr; ++s)
      if ((*s == 'e' || *s == 'E') && s + 1 < r.ptr && s[1] == '-') large = false;
    v = large ? std::numeric_limits<double>::max() : 0.0;
  }
  *out = negative ? -v : v;
  return r.ptr;
}

int32_t Genwold_ParseWeights(const char* text, int32_t count, int32_t* out) {
  if (!out || count < 1) return 0;
  int64_t w[GENWOLD_WEIGHTS_MAX] = {};
  if (count > GENWOLD_WEIGHTS_MAX) count = GENWOLD_WEIGHTS_MAX;
  const char* p = Safe(text);
  const char* end = p + std::strlen(p);
  const char *start, *stop;
  int32_t n = 0;
  int64_t largest = 0;
  while (n < count && NextToken(&p, end, &start, &stop)) {
    double v = 0.0;
    // The returned end is ignored: a token that is no number stays 0 but keeps its place and is
    // counted, so "1 x 0.5" gives 1, 0, 0.5 and returns 3.
    Genwold_ParseNumber(start, stop, &v);
    w[n] = static_cast<int64_t>(Clamp(v, 0.0, kWeightMax) * static_cast<double>(kOne824));
    if (w[n] > largest) largest = w[n];
    ++n;
  }
  // When all weights are 0 this is false, which also keeps the division below from dividing by
  // zero. "0.5 0.25" stays as it is, while "0.127" is about 2130706, inside the old band, and
  // becomes 1.0.
  const bool rescale = largest > kOne824 || (largest >= kOldScaleLow && largest <= kOldScaleHigh);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t v = rescale ? w[i] * kOne824 / largest : w[i];
    out[i] = static_cast<int32_t>(v);
  }
  return n;
}

void Genwold_FormatWeights(const int32_t* weights, int32_t count, std::string* out) {
  out->clear();
  for (int32_t i = 0; i < count; ++i) {
    char buf[64];
    const double v = static_cast<double>(weights[i]) / static_cast<double>(kOne824);
    // Four decimals are coarser than 8.24, so parsing the text again can give slightly different
    // weights. An int32 weight is below 128 in magnitude, so the buffer is ample.
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    if (i) out->push_back(' ');
    out->append(buf, r.ptr);
  }
}

int32_t Genwold_ParseEnvelope(const char* text, int32_t* entries) {
  if (!entries) return 0;
  for (int32_t i = 0; i < GENWOLD_ENVELOPE_ENTRIES; ++i) entries[i] = 0;
  const char* p = Safe(text);
  const char* end = p + std::strlen(p);
  const char *start, *stop;
  int32_t items = 0;
  while (NextToken(&p, end, &start, &stop)) {
    const char* equals = static_cast<const char*>(std::memchr(start, '=', stop - start));
    if (!equals) break;
    const char* after;
    const int64_t a = Digits(start, equals, &after);
    if (a > 100) break;
    int64_t b = a;
    bool alone = true;
    // The search ends at the equals sign, so the minus in "5%=-3" belongs to the value, which is
    // clamped to 0, and does not make a range.
    const char* dash = static_cast<const char*>(std::memchr(start, '-', equals - start));
    if (dash) {
      b = Digits(dash + 1, equals, &after);
      alone = b < a;
    }
    double v = 0.0;
    Genwold_ParseNumber(equals + 1, stop, &v);
    const int32_t value =
        static_cast<int32_t>(Clamp(v, 0.0, 127.0) * static_cast<double>(kOne1616));
    // "90-150%=20" fills 90 to 100, and "50-20%=10" sets only entry 50 before parsing stops. As a
    // is at most 100 here, writes stay within the 101 entries; later items overwrite earlier ones.
    const int64_t last = alone ? a : (b > 100 ? 100 : b);
    for (int64_t i = a; i <= last; ++i) entries[i] = value;
    ++items;
    if (dash && b < a) break;
    if (b >= 100) break;
  }
  return items;
}

void Genwold_FormatEnvelope(const int32_t* entries, std::string* out) {
  out->clear();
  for (int32_t i = 0; i < GENWOLD_ENVELOPE_ENTRIES;) {
    // Runs are compared by integer part, so 64.0 and 64.5 share one item and the fractions are
    // lost in the text.
    const int32_t v = entries[i] >> 16;
    int32_t j = i;
    while (j + 1 < GENWOLD_ENVELOPE_ENTRIES && (entries[j + 1] >> 16) == v) ++j;
    if (!out->empty()) out->push_back(' ');
    char buf[48];
    int n = j > i ? std::snprintf(buf, sizeof buf, "%d-%d%%=%d", i, j, v)
                  : std::snprintf(buf, sizeof buf, "%d%%=%d", i, v);
    out->append(buf, static_cast<size_t>(n));
    i = j + 1;
  }
}

int32_t Genwold_EnvelopeValue(const int32_t* entries, int32_t percent824, int32_t step) {
  if (!entries) return 0;
  if (percent824 <= 0) return entries[0] >> 16;
  if (percent824 >= 100 * (1 << 24)) return entries[100] >> 16;
  // The two returns above leave i in 0..99, so reading entry i + 1 below stays inside the array.
  const int32_t i = percent824 >> 24;
  if (step) return entries[i] >> 16;
  // Shifting by 8 turns 8.24 into 16 fraction bits, giving 0..65535 past the whole percent. With
  // entries 10.0 and 20.0 at 50 and 51, percent 50.5 has fraction 32768 and yields 15. The 64-bit
  // operands matter, since the product below can exceed 32 bits.
  const int64_t fraction = (percent824 >> 8) - int64_t{i} * 65536;
  const int64_t e0 = entries[i];
  const int64_t e1 = entries[i + 1];
  const int64_t v = e0 + (e1 - e0) * fraction / 65536;
  return static_cast<int32_t>(v >> 16);
}
