/*
 * Tests the string class and the UTF-8 functions that work on plain text. ZvString keeps a byte
 * length and a character count that is worked out on demand and dropped when the text changes. The
 * ZvUtf8 functions step from lead byte to lead byte, so a search or replacement does not hit the
 * inside of a character, and a character cut short by the end of the text must not carry them past
 * the NUL. Tables hold the cases, with malformed input beside valid text, and SCOPED_TRACE names
 * the row that failed.
 */
#include "foundation/zv_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The explicit length keeps bytes after a NUL in the comparison.
std::string Bytes(const char* p, int32_t n) { return std::string(p, static_cast<size_t>(n)); }

TEST(ZvString, CharCountIsKnownEmptyAndCountedLazily) {
  ZvString empty;
  EXPECT_EQ(empty.CachedCharCount(), 0);
  EXPECT_STREQ(empty.Data(), "");

  ZvString s("a\xC3\xA9");
  // -1 stands for not counted yet. GetCharCount then finds 2 characters in 3 bytes and keeps the
  // result until the text changes.
  EXPECT_EQ(s.CachedCharCount(), -1);
  EXPECT_EQ(s.ByteLength(), 3);
  EXPECT_EQ(s.GetCharCount(), 2);
  EXPECT_EQ(s.CachedCharCount(), 2);

  s.Append("b");
  EXPECT_EQ(s.CachedCharCount(), -1);
  EXPECT_EQ(s.GetCharCount(), 3);
  s.Append("");  // nothing to append: the count stays
  EXPECT_EQ(s.CachedCharCount(), 3);
  s.Clear();
  EXPECT_EQ(s.CachedCharCount(), 0);
  EXPECT_EQ(s.ByteLength(), 0);
  EXPECT_STREQ(s.Data(), "");
}

// Every setter and appender must read its source before the old buffer goes,
// so sources inside the string's own text work.
TEST(ZvString, SetterCopiesBeforeFreeing) {
  struct Case {
    const char* name;
    const char* (*op)(ZvString& s);
    const char* want;
  };
  // In the last row the text searched for is "bcdef" and its replacement "abcdef", both inside the
  // string being changed. Keeping the "a" and adding the replacement gives "aabcdef".
  const Case cases[] = {
      {"Set tail", [](ZvString& s) { return s.Set(s.Data() + 2); }, "cdef"},
      {"Set self", [](ZvString& s) { return s.Set(s.Data()); }, "abcdef"},
      {"SetBytes middle", [](ZvString& s) { return s.SetBytes(s.Data() + 1, 3); }, "bcd"},
      {"SetChars tail", [](ZvString& s) { return s.SetChars(s.Data() + 3, 2); }, "de"},
      {"Append self", [](ZvString& s) { return s.Append(s.Data()); }, "abcdefabcdef"},
      {"Append tail", [](ZvString& s) { return s.Append(s.Data() + 4); }, "abcdefef"},
      {"AppendBytes self", [](ZvString& s) { return s.AppendBytes(s.Data(), 2); }, "abcdefab"},
      {"Replace by own text",
       [](ZvString& s) { return s.Replace(s.Data() + 1, s.Data()); }, "aabcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZvString s("abcdef");
    const char* r = c.op(s);
    // The text may have moved to a new buffer, so the returned pointer must be the new start, and
    // the cursor is back there too.
    EXPECT_EQ(r, s.Data());
    EXPECT_STREQ(s.Data(), c.want);
    EXPECT_EQ(s.ByteLength(), static_cast<int32_t>(std::strlen(c.want)));
    EXPECT_EQ(s.Cursor(), s.Data());
  }
  ZvString s("xyz");
  const ZvString& alias = s;
  s = alias;  // self-assignment keeps the text
  EXPECT_STREQ(s.Data(), "xyz");
}

TEST(ZvString, ConstructorsAndSetters) {
  ZvString padded("ab\0cd", 5);  // copying stops at the NUL, the rest is zero
  EXPECT_EQ(padded.ByteLength(), 5);
  // Comparing six bytes takes in the terminator behind the five counted ones.
  EXPECT_EQ(Bytes(padded.Data(), 6), std::string("ab\0\0\0\0", 6));

  ZvString joined(ZvString("foo"), ZvString("bar"));
  EXPECT_STREQ(joined.Data(), "foobar");
  ZvString copy(joined);
  EXPECT_STREQ(copy.Data(), "foobar");
  // The copy has a buffer of its own, so a change to one string cannot reach the other.
  EXPECT_NE(copy.Data(), joined.Data());

  ZvString s;
  // The limit counts characters: two of them are the three-byte euro sign and "a", four bytes in
  // all. A limit beyond the end takes what there is.
  s.SetChars("\xE2\x82\xAC" "ab", 2);
  EXPECT_STREQ(s.Data(), "\xE2\x82\xAC" "a");
  s.SetChars("ab", 9);
  EXPECT_STREQ(s.Data(), "ab");
  s.SetChars("ab", 0);
  EXPECT_STREQ(s.Data(), "");

  s.Set("n=");
  // The smallest int, written as a subtraction because 2147483648 does not fit in an int.
  s.AppendInt(-2147483647 - 1);
  s.AppendCodePoint(0xE9);
  s.AppendCodePoint(0x110000);  // out of range: nothing
  EXPECT_STREQ(s.Data(), "n=-2147483648\xC3\xA9");

  s.Set("Mix-\xC3\xA9z");
  // Case changes touch ASCII letters alone, so the two bytes of the accented letter stay as they
  // are.
  s.ToUpper();
  EXPECT_STREQ(s.Data(), "MIX-\xC3\xA9Z");
  s.ToLower();
  EXPECT_STREQ(s.Data(), "mix-\xC3\xA9z");

  s.Set("a/b//c");
  s.RemoveChar('/');
  EXPECT_STREQ(s.Data(), "abc");
  EXPECT_EQ(s.ByteLength(), 3);

  // The duplicate belongs to the caller, who frees it with delete[].
  char* dup = s.Duplicate();
  EXPECT_STREQ(dup, "abc");
  delete[] dup;
}

TEST(ZvString, Replace) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* want;
  };
  // In "aaa" the match at 0 becomes "b" and the search goes on at 2, where a single "a" is left,
  // giving "ba". In the row of two accented letters, the bytes A9 C3 do occur at offset 1, but
  // that is inside the first character and does not count.
  const Case cases[] = {
      {"aXa", "a", "bb", "bbXbb"},
      {"aaa", "aa", "b", "ba"},              // a hit skips the whole match
      {"abc", "", "x", "abc"},               // empty from: unchanged
      {"abc", "z", "x", "abc"},              // no hit: unchanged
      {"a-b-c", "-", "", "abc"},             // removal
      {"--", "-", "", ""},                   // down to nothing
      {"\xC3\xA9\xC3\xA9", "\xA9\xC3", "X", "\xC3\xA9\xC3\xA9"},  // only at character starts
      {"x\xC3\xA9y", "\xC3\xA9", "e", "xey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ZvString s(c.text);
    // Fills the cached count first, so that its later value tells whether Replace dropped it.
    s.GetCharCount();
    bool changes = std::strcmp(c.text, c.want) != 0;
    s.Replace(c.from, c.to);
    EXPECT_STREQ(s.Data(), c.want);
    EXPECT_EQ(s.ByteLength(), static_cast<int32_t>(std::strlen(c.want)));
    // The row that ends empty is left out, because the count of an empty string can be known to be
    // 0.
    if (changes && *c.want) {
      EXPECT_EQ(s.CachedCharCount(), -1);
    }
    // Without a hit the text is the same, so the count must survive.
    if (!changes) {
      EXPECT_NE(s.CachedCharCount(), -1);
    }
  }
}

TEST(ZvString, SubString) {
  struct Case {
    int32_t offset, len;
    const char* want;
  };
  // The range is clipped to the text: {-2, 4} covers -2 to 2, of which 0 to 2 exists, giving "ab".
  // In the last row offset plus length does not fit in 32 bits, so the clipping must not depend on
  // that sum.
  const Case cases[] = {
      {0, 3, "abc"}, {3, 10, "def"}, {6, 1, ""}, {9, 2, ""},
      {2, 0, ""},    {2, -1, ""},    {-2, 4, "ab"}, {1, 0x7fffffff, "bcdef"},
  };
  const ZvString s("abcdef");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "," << c.len);
    ZvString sub = s.SubString(c.offset, c.len);
    EXPECT_STREQ(sub.Data(), c.want);
    EXPECT_EQ(sub.ByteLength(), static_cast<int32_t>(std::strlen(c.want)));
  }
}

TEST(ZvUtf8, ReplaceCharRewritesLeadBytesOnly) {
  ZvString s("a/b/\xC3\xA9");
  ZvUtf8_ReplaceChar(&s, '/', '\\');
  EXPECT_STREQ(s.Data(), "a\\b\\\xC3\xA9");
  // Here A9 is the second byte of the accented letter, so nothing may change.
  ZvUtf8_ReplaceChar(&s, '\xA9', 'x');  // a trailing byte is not a lead byte
  EXPECT_STREQ(s.Data(), "a\\b\\\xC3\xA9");
}

// Hand-made vectors, including bytes that are not valid UTF-8: a stray
// continuation byte is one character; a lead byte truncated by the end of the
// text is one character ending at the NUL.
TEST(ZvUtf8, SteppingAndCounting) {
  struct Case {
    const char* name;
    const char* text;
    int32_t chars;
    std::vector<int32_t> starts;  // byte offset of each character
  };
  // In the last row F8 claims five bytes, so "a" starts at 5 and FC at 6. A lone continuation byte
  // counts as one character, which is why "a", 80, BF, "z" makes four.
  const Case cases[] = {
      {"empty", "", 0, {}},
      {"ascii", "abc", 3, {0, 1, 2}},
      {"a e-acute", "a\xC3\xA9", 2, {0, 1}},
      {"euro and G clef", "\xE2\x82\xAC\xF0\x9D\x84\x9E", 2, {0, 3}},
      {"lone continuation", "\x80", 1, {0}},
      {"continuations between", "a\x80\xBFz", 4, {0, 1, 2, 3}},
      {"truncated 2-byte lead at end", "ab\xC3", 3, {0, 1, 2}},
      {"truncated 4-byte lead at end", "a\xF0\x9D\x84", 2, {0, 1}},
      {"5- and 6-byte leads", "\xF8\x81\x82\x83\x84" "a\xFC\x81\x82\x83\x84\x85", 3, {0, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t bytes = static_cast<int32_t>(std::strlen(c.text));
    EXPECT_EQ(ZvUtf8_CharCount(c.text), c.chars);
    EXPECT_EQ(ZvString(c.text).GetCharCount(), c.chars);
    for (int32_t i = 0; i < c.chars; ++i) {
      EXPECT_EQ(ZvUtf8_Advance(c.text, i) - c.text, c.starts[i]);
      EXPECT_EQ(ZvUtf8_BytesOfChars(c.text, i), c.starts[i]);
      // A character counts as soon as its first byte is inside the range. For "a" and an accented
      // letter, 2 bytes already give 2 characters.
      EXPECT_EQ(ZvUtf8_CharsOfBytes(c.text, c.starts[i] + 1), i + 1);
    }
    // Going past the end stops at the NUL for both functions, and a byte count that is too large
    // gives the full character count.
    EXPECT_EQ(ZvUtf8_Advance(c.text, c.chars + 5) - c.text, bytes);
    EXPECT_EQ(ZvUtf8_BytesOfChars(c.text, c.chars + 5), bytes);
    EXPECT_EQ(ZvUtf8_CharsOfBytes(c.text, bytes + 5), c.chars);
    // For empty text the last character is the start of the text, not null.
    EXPECT_EQ(ZvUtf8_LastChar(c.text) - c.text, c.chars ? c.starts.back() : 0);
  }
  EXPECT_EQ(ZvUtf8_Advance("abc", -1), ZvUtf8_Advance("abc", 0));
  EXPECT_EQ(ZvUtf8_BytesOfChars("abc", 0), 0);
  EXPECT_EQ(ZvUtf8_CharsOfBytes("abc", 0), 0);
  // The length comes from the lead byte alone: C3 claims 2 although one byte is there. Stepping
  // functions have to check for the NUL themselves.
  EXPECT_EQ(ZvUtf8_CharLength("\xC3"), 2);
  EXPECT_EQ(ZvUtf8_CharLength("\xFC"), 6);
  EXPECT_EQ(ZvUtf8_CharLength("\x80"), 1);
}

TEST(ZvUtf8, WellFormedBytesAndTheirShownText) {
  struct Case {
    const char* name;
    // Held as std::string with a length, since one row contains a NUL. Each byte that belongs to
    // no valid character is shown as its own U+FFFD, so the cut euro sign, E2 82, gives two of
    // them.
    std::string bytes;
    bool wellFormed;
    std::string shown;
  } cases[] = {
      {"ASCII and a euro", "a\xE2\x82\xAC", true, "a\xE2\x82\xAC"},
      {"four bytes", "\xF0\x9F\x8E\xB5", true, "\xF0\x9F\x8E\xB5"},
      {"a stray byte", "a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"a cut character", "x\xE2\x82", false, "x\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a NUL is a character", std::string("a\0b", 3), true, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZvUtf8_IsWellFormed(c.bytes.data(), c.bytes.size()), c.wellFormed);
    const std::string shown = ZvUtf8_ShowBytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(shown, c.shown);
    // Whatever went in, the shown text must be valid UTF-8.
    EXPECT_TRUE(ZvUtf8_IsWellFormed(shown.data(), shown.size()));
  }
  // All three bytes are in memory, but just two are offered, so the character is incomplete and
  // its length is 0.
  EXPECT_EQ(ZvUtf8_WellFormedLength("\xE2\x82\xAC", 2), 0) << "bounded by what is left";
}

TEST(ZvUtf8, EncodeAndCodePointLength) {
  struct Case {
    uint32_t cp;
    const char* want;  // null: nothing written
    int length;
  };
  // Above 0x10FFFF the encoder writes nothing and returns the start of the buffer, while the
  // length function goes on with the older scheme of up to 6 bytes. A length is therefore no sign
  // that a code point can be encoded.
  const Case cases[] = {
      {0x41, "A", 1},
      {0x7F, "\x7F", 1},
      {0x80, "\xC2\x80", 2},
      {0x7FF, "\xDF\xBF", 2},
      {0x800, "\xE0\xA0\x80", 3},
      {0xFFFF, "\xEF\xBF\xBF", 3},
      {0x10000, "\xF0\x90\x80\x80", 4},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", 4},
      {0x110000, nullptr, 4},
      {0x200000, nullptr, 5},
      {0x3FFFFFF, nullptr, 5},
      {0x4000000, nullptr, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.cp);
    char buf[8] = {};
    char* end = ZvUtf8_Encode(c.cp, buf);
    EXPECT_EQ(Bytes(buf, static_cast<int32_t>(end - buf)), c.want ? c.want : "");
    EXPECT_EQ(ZvUtf8_CodePointLength(c.cp), c.length);
  }
}

TEST(ZvUtf8, FindChars) {
  // By offset: "a" at 0, slashes at 1 and 4, the accented letter at 2 and 3, "b" at 5 and a stray
  // A9 at 6.
  const char* s = "a/\xC3\xA9/b\xA9";
  EXPECT_EQ(ZvUtf8_FindChar(s, '/') - s, 1);
  EXPECT_EQ(ZvUtf8_FindLastChar(s, '/') - s, 4);
  EXPECT_EQ(ZvUtf8_FindChar(s, 0x100 + '/') - s, 1);  // low 8 bits only
  EXPECT_EQ(ZvUtf8_FindChar(s, 0xA9) - s, 6);         // the stray byte, not the trailing one
  EXPECT_EQ(ZvUtf8_FindChar(s, 'z'), nullptr);
  EXPECT_EQ(ZvUtf8_FindLastChar(s, 'z'), nullptr);
  // Unlike strchr, a search for NUL finds nothing.
  EXPECT_EQ(ZvUtf8_FindChar(s, 0), nullptr);
}

TEST(ZvUtf8, CopyAndAppendChars) {
  struct Case {
    const char* src;
    int32_t n;
    int32_t written;
    std::string dst;  // the first 6 bytes of a destination filled with '#'
  };
  // The return value counts the copied bytes without the terminator: asking "ab" for 5 characters
  // gives 2, although a third byte, the NUL, is written. The '#' filling shows which bytes were
  // touched.
  const Case cases[] = {
      {"ab\xC3\xA9", 2, 2, "ab####"},  // no NUL when n characters were copied
      {"ab\xC3\xA9", 3, 4, "ab\xC3\xA9##"},
      {"ab", 5, 2, std::string("ab\0###", 6)},  // the source ended: NUL written
      {"ab", 0, 0, "######"},
      {"ab", -3, 0, "######"},
      {"a\xE2\x82", 3, 3, std::string("a\xE2\x82\0##", 6)},  // truncated character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    char dst[8];
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(ZvUtf8_CopyChars(dst, c.src, c.n), c.written);
    EXPECT_EQ(std::string(dst, 6), c.dst);
  }
  char buf[16] = "x";
  // Two characters add 3 bytes after the "x", so the end of the text is at 1 + 3 = 4, where the
  // caller sets the NUL.
  EXPECT_EQ(ZvUtf8_AppendChars(buf, "\xC3\xA9yz", 2), 3);
  buf[4] = '\0';
  EXPECT_STREQ(buf, "x\xC3\xA9y");
}

TEST(ZvUtf8, CompareChars) {
  struct Case {
    const char* a;
    const char* b;
    int32_t n;
    int sign;
  };
  // The sign is not that of strcmp: "abc" against "abd" is positive. Nor is it symmetric, since
  // "ab" against "abc" is 0 but the reverse is -1, so the result cannot serve as a sort order.
  const Case cases[] = {
      {"ab", "abc", 3, 0},            // a ends first: equal
      {"abc", "abd", 2, 0},           // only n characters
      {"abc", "abd", 3, 1},           // single bytes: b - a
      {"abd", "abc", 3, -1},
      {"abc", "ab", 3, -1},           // b ends first
      {"x", "y", 0, 0},
      {"x", "y", -1, 0},
      {"a\xC3\xA9", "a\xE2\x82\xAC", 2, 1},  // lengths 2 and 3: length(b) - length(a)
      {"\xC3\xA9", "\xC3\xA8", 1, 1},        // same length: bytes of a against b
      {"\xC3\xA8", "\xC3\xA9", 1, -1},
      {"\xC3\xA9", "\xC3", 1, -1},           // b truncated at its end: shorter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b << " n=" << c.n);
    int r = ZvUtf8_CompareChars(c.a, c.b, c.n);
    // Reduces the result to -1, 0 or 1, as the tests fix its sign and not its size.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(ZvUtf8, CompareNoCaseAndFindNoCase) {
  struct CmpCase {
    const char* a;
    const char* b;
    int32_t n;
    int sign;
  };
  // Here the sign does follow strcmp: the shorter "ab" sorts before "ABC", and "abd" after it. The
  // limit of 5 hides the extra "!" in the second row.
  const CmpCase cmp[] = {
      {"Hello", "hELLO", 5, 0},  {"Hello", "hELLO!", 5, 0}, {"ab", "AB", 9, 0},
      {"ab", "ABC", 9, -1},      {"abd", "ABC", 3, 1},      {"a", "b", 0, 0},
  };
  for (const auto& c : cmp) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    int r = ZvUtf8_CompareNoCase(c.a, c.b, c.n);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }

  struct FindCase {
    const char* s;
    const char* pattern;
    int32_t at;  // -1: not found
  };
  // An empty pattern matches at 0 in "ab" but is not found in empty text. The last row would match
  // at byte 1, inside a character, and so fails.
  const FindCase find[] = {
      {"<Mix><Track>", "<track", 5}, {"abc", "ABC", 0},  {"abc", "abcd", -1},
      {"", "a", -1},                 {"", "", -1},       {"ab", "", 0},
      {"\xC3\xA9" "A", "\xA9" "a", -1},  // only at character starts
  };
  for (const auto& c : find) {
    SCOPED_TRACE(testing::Message() << c.s << " / " << c.pattern);
    const char* p = ZvUtf8_FindNoCase(c.s, c.pattern);
    EXPECT_EQ(p ? p - c.s : -1, c.at);
  }

  // A writable array, because the text is changed in place. It ends in a lead byte without its
  // second byte, so stepping by the claimed length would jump over the NUL.
  char text[] = "MiX \xC3\x89T\xC3";
  EXPECT_STREQ(ZvUtf8_ToLowerAscii(text), "mix \xC3\x89t\xC3");
}

TEST(ZvStrFindNoCase, StaysInsideTheBuffer) {
  struct Case {
    std::string buffer;  // exactly the bytes handed over, never terminated in the search
    const char* pattern;
    int32_t patternLength;
    int32_t at;
  };
  // In "xx<track" the match starts at 8 - 6 = 2, the last place where it can fit. In the row with
  // E2 82, the lead byte at 1 claims three bytes, so the next step would reach 4 in a buffer of 3;
  // the search must end there.
  const Case cases[] = {
      {"<mix><track a=1>", "<TRACK", 6, 5},
      {"<tra", "<TRACK", 6, -1},           // pattern longer than the buffer
      {"xx<track", "<TRACK", 6, 2},        // match ending exactly at the end
      {"xx<trac", "<TRACK", 6, -1},
      {"\xE2\x82\xAC" "ab", "AB", 2, 3},
      {"a\xE2\x82", "\x82", 1, -1},        // a lead byte whose step leaves the buffer
      {"abc", "", 0, 0},
      {"", "a", 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffer);
    // A heap copy without terminator, so a read past the end is caught.
    std::vector<char> buf(c.buffer.begin(), c.buffer.end());
    const char* base = buf.data();
    const char* p = ZvStrFindNoCase(base, static_cast<int32_t>(buf.size()), c.pattern,
                                    c.patternLength);
    EXPECT_EQ(p ? p - base : -1, c.at);
  }
  // A negative buffer length finds nothing, even though the text itself would match.
  EXPECT_EQ(ZvStrFindNoCase("abc", -1, "a", 1), nullptr);
}

}  // namespace
