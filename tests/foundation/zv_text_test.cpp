/*
 * Checks the text helpers against fixed tables: blank characters, pointer-array search, UTF-8 and
 * UTF-16 conversion, Base64, stderr tracing and QelString. Table rows run in loops under
 * SCOPED_TRACE, so a failure names its row. Str and Bytes turn library values into standard
 * containers by length, which keeps embedded zero bytes in the comparison. The conversion and
 * Base64 tests mostly feed one function's output to its inverse as well as comparing it with a
 * literal. The trace test redirects the process's descriptor 2, so nothing else may write to
 * stderr while it runs.
 */
#include "foundation/zv_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Takes the size from ByteLength rather than from a terminator, so an encoder that miscounts its
// output fails the comparison.
std::string Str(const ZvString& s) { return std::string(s.Data(), static_cast<size_t>(s.ByteLength())); }

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

TEST(ZvText, BlankCharsAreSpaceTabLfVtCr) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r';
    EXPECT_EQ(ZvIsBlankChar(static_cast<unsigned char>(c)), blank ? 1 : 0);
  }
}

// The array holds pointers to the values, and the comparator receives the stored pointer itself,
// not the address of its slot. It gets the element first and the key second; swapping them would
// turn the sign and send the search the wrong way.
TEST(ZvText, BinarySearchFindsEachElementAndNothingElse) {
  static int values[] = {2, 3, 5, 8, 13, 21, 34};
  std::vector<void*> sorted;
  for (int& v : values) sorted.push_back(&v);
  auto cmp = [](const void* element, const void* key) {
    return *static_cast<const int*>(element) - *static_cast<const int*>(key);
  };
  // Only the first n elements may be searched. With n = 3 the key 8 must give null although it
  // sits at index 3, just past the end.
  for (int n = 0; n <= 7; ++n) {
    SCOPED_TRACE(n);
    for (int key = 0; key <= 40; ++key) {
      void* want = nullptr;
      for (int i = 0; i < n; ++i)
        if (values[i] == key) want = &values[i];
      EXPECT_EQ(ZvBinarySearch(sorted.data(), n, cmp, &key), want) << "key " << key;
    }
  }
  // The key 2 is the first element, so a valid search would find it; the null results come from
  // the missing array and the negative count alone.
  int key = 2;
  EXPECT_EQ(ZvBinarySearch(nullptr, 3, cmp, &key), nullptr);
  EXPECT_EQ(ZvBinarySearch(sorted.data(), -1, cmp, &key), nullptr);
}

TEST(ZvText, Utf16RoundTripsIncludingSurrogatePairs) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},           // first pair
      {"\xF0\x9D\x84\x9E x", u"\U0001D11E x"},        // G clef
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},           // last code point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    // A length of 0 means the input ends at its NUL, and Length then counts the terminator: "abc"
    // gives 4. U+10000 gives 3 on the wide side (two surrogates and the NUL) and 5 on the narrow
    // side (four bytes and the NUL).
    ZvMultibyteToWchar wide(c.utf8.c_str(), 0);
    ASSERT_NE(wide.Text(), nullptr);
    EXPECT_EQ(std::u16string(wide.Text()), c.utf16);
    EXPECT_EQ(wide.Length(), static_cast<int32_t>(c.utf16.size() + 1));  // with the NUL
    ZvWcharToMultibyte narrow(wide.Text());
    ASSERT_NE(narrow.Text(), nullptr);
    EXPECT_EQ(std::string(narrow.Text()), c.utf8);
    EXPECT_EQ(narrow.Length(), static_cast<int32_t>(c.utf8.size() + 1));
  }
}

TEST(ZvText, Utf8WithALengthConvertsThatManyBytes) {
  // With an explicit length the terminator is not counted, so the result is 3 and not 4. It is
  // still written after the text, which the check of index 3 below relies on.
  ZvMultibyteToWchar part("abcdef", 3);
  EXPECT_EQ(part.Length(), 3);
  EXPECT_EQ(std::u16string(part.Text()), u"abc");
  ZvMultibyteToWchar withNul("a\0b", 3);  // an embedded NUL is a character
  ASSERT_EQ(withNul.Length(), 3);
  EXPECT_EQ(withNul.Text()[2], u'b');
  EXPECT_EQ(withNul.Text()[3], u'\0');
  ZvMultibyteToWchar none(nullptr, 0);
  EXPECT_EQ(none.Text(), nullptr);
  EXPECT_EQ(none.Length(), 0);
}

TEST(ZvText, MalformedTextBecomesReplacementCharacters) {
  const char16_t R = 0xFFFD;
  // A cut-off but so far valid sequence collapses into one replacement: E2 82 gives one. Bytes
  // that cannot belong together are replaced one by one: A0 may not follow ED, so ED A0 80 gives
  // three.
  struct Case {
    std::string utf8;
    std::u16string want;
  } cases[] = {
      {"a\xC3", {u'a', R}},                       // truncated at the end
      {"\xE2\x82", {R}},                          // truncated three-byte character
      {"\xC0\xAF", {R, R}},                       // overlong
      {"\xED\xA0\x80", {R, R, R}},                // an encoded surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},         // above U+10FFFF
      {"\x80x", {R, u'x'}},                       // stray continuation byte
      {"\xC3(", {R, u'('}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    // The explicit size keeps the terminator out of Length, so the whole result can be compared
    // with the expected units.
    ZvMultibyteToWchar wide(c.utf8.data(), static_cast<int32_t>(c.utf8.size()));
    EXPECT_EQ(std::u16string(wide.Text(), static_cast<size_t>(wide.Length())), c.want);
  }
  struct Back {
    std::u16string utf16;
    std::string want;
  } backs[] = {
      {{0xD800, u'x'}, "\xEF\xBF\xBDx"},           // lone high surrogate
      {{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // pair in the wrong order
      {{u'a', 0xDBFF}, "a\xEF\xBF\xBD"},           // high surrogate at the end
  };
  for (const Back& b : backs) {
    // EF BF BD is U+FFFD in UTF-8. A surrogate without its partner costs one replacement and the
    // unit after it is still converted, as the x in the first row shows.
    ZvWcharToMultibyte narrow(b.utf16.c_str());
    EXPECT_EQ(std::string(narrow.Text()), b.want);
  }
}

TEST(ZvText, Base64EncodesGroupsWithPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
      {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  // The last row is built with an explicit size because it ends in a zero byte. FF FE 00 splits
  // into the six-bit values 63, 63, 56 and 0, which are "//4A".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Str(ZvBase64_Encode(Bytes(c.bytes), 0, 0)), c.text);
    EXPECT_EQ(ZvBase64_Decode(c.text.c_str()), Bytes(c.bytes));
  }
}

// Breaks go between lines and not after the last one. 114 bytes make 152 characters, two full
// lines with one break; 115 bytes make 156 characters, so a third line of four characters needs a
// second break.
TEST(ZvText, Base64WrapsEvery76Characters) {
  struct Case {
    size_t bytes;
    int mode;
    std::string wantBreak;
    size_t wantBreaks;
  } cases[] = {
      {57, 0, "\r\n", 0},      // exactly 76 characters: no break
      {60, 0, "\r\n", 1},      // 80 characters: one break after the 76th
      {60, 1, "\\\r\n", 1},    // backslash, CR, LF
      {114, 0, "\r\n", 1},     // 152 characters
      {115, 0, "\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<uint8_t> data(c.bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    std::string plain = Str(ZvBase64_Encode(data, c.mode, 0));
    std::string wrapped = Str(ZvBase64_Encode(data, c.mode, 1));
    std::string want;
    // Builds the expected text from the unwrapped output, putting a break before each slice except
    // the first.
    for (size_t i = 0; i < plain.size(); i += 76) {
      if (i) want += c.wantBreak;
      want += plain.substr(i, 76);
    }
    EXPECT_EQ(wrapped, want);
    size_t breaks = 0;
    // Both break styles hold exactly one LF, so counting LFs counts breaks in either mode.
    for (size_t p = wrapped.find('\n'); p != std::string::npos; p = wrapped.find('\n', p + 1)) ++breaks;
    EXPECT_EQ(breaks, c.wantBreaks);
    EXPECT_EQ(ZvBase64_Decode(wrapped.c_str()), data);
  }
}

TEST(ZvText, Base64DecodeSkipsForeignCharactersAndShortGroups) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"YW\r\nJj\\\r\nZA==", "abcd"},
      {" Y W J j ", "abc"},
      {"YWI", "ab"},          // unpadded groups decode as if padded
      {"YQ", "a"},
      {"YQ=", "a"},
      {"YWJjY", "abc"},        // a single leftover character holds no byte
      {"Y", ""},
      {"", ""},
      {"!!!", ""},
  };
  // Leftover characters yield only whole bytes: "YWI" carries 18 bits and gives two, "YQ" carries
  // 12 and gives one, and "Y" carries 6 and gives none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZvBase64_Decode(c.text.c_str()), Bytes(c.want));
  }
  EXPECT_TRUE(ZvBase64_Decode(nullptr).empty());
  // A length bounds the text: nothing after it is read.
  EXPECT_EQ(ZvBase64_Decode("YWJjZA==", 4), Bytes("abc"));
}

TEST(ZvText, Base64RoundTripsEveryByteValue) {
  // Steps of 37 reach all three remainders modulo 3 (0, 37, 74), so full and padded last groups
  // are both covered. Sizes 259 and 296 contain all 256 byte values.
  for (size_t n = 0; n < 300; n += 37) {
    for (int wrap = 0; wrap <= 1; ++wrap) {
      SCOPED_TRACE(n);
      std::vector<uint8_t> data(n);
      for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(255 - i);
      // The flag serves as mode and as wrap, so the wrapped pass also has to skip the backslash in
      // its breaks.
      ZvString text = ZvBase64_Encode(data, wrap, wrap);
      EXPECT_EQ(ZvBase64_Decode(text.Data()), data);
    }
  }
}

TEST(ZvText, TraceWritesAtMostAThousandCharactersToStderr) {
  std::string path = (std::filesystem::temp_directory_path() / "zv_trace_XXXXXX").string();
  int fd = mkstemp(&path[0]);
  ASSERT_GE(fd, 0);
  // Flushed before the descriptor changes, so earlier buffered output does not land in the capture
  // file. The flush before restoring does the reverse for the traced text.
  std::fflush(stderr);
  int saved = dup(2);
  dup2(fd, 2);
  std::string longText;
  // Two bytes per character, 3000 in all. The limit counts characters, so 1000 of them leave 2000
  // bytes; a limit in bytes would fail the comparison below.
  for (int i = 0; i < 1500; ++i) longText += "\xC3\xA9";
  ZvTrace("n=%d %s|", 42, "x");
  ZvTrace("%s", longText.c_str());
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
  std::fclose(f);
  close(fd);
  unlink(path.c_str());
  EXPECT_EQ(got, "n=42 x|" + longText.substr(0, 2000));
}

TEST(ZvText, QelStringAssignReusesABufferOfTheSameLength) {
  QelString s("abc", 0);
  ASSERT_EQ(s.Error(), ZV_OK);
  EXPECT_STREQ(s.Text(), "abc");
  const char* buffer = s.Text();
  EXPECT_EQ(s.Assign("xyz", 3), buffer);  // same length: in place
  EXPECT_STREQ(s.Text(), "xyz");
  // Source and destination share the buffer, so the copy has to cope with overlap. The three bytes
  // include the old terminator, which is why the result is compared by length and not as a C
  // string.
  EXPECT_EQ(s.Assign(s.Text() + 1, 3), buffer);  // overlapping source ("yz" + NUL)
  EXPECT_EQ(std::string(s.Text(), 3), std::string("yz\0", 3));

  struct Case {
    const char* text;
    int32_t length;
    std::string want;
  } cases[] = {
      {"hello", 0, "hello"}, {"hello", -2, "hello"}, {"hello", 2, "he"}, {nullptr, 5, ""},
  };
  // A length of zero or less means measure the text up to its NUL, a positive one takes that many
  // bytes, and null text gives an empty string whatever the length.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_NE(s.Assign(c.text, c.length), nullptr);
    EXPECT_EQ(std::string(s.Text()), c.want);
    EXPECT_EQ(s.Length(), static_cast<int32_t>(c.want.size()));
  }
  QelString empty(nullptr, 0);
  EXPECT_EQ(empty.Error(), ZV_OK);
  EXPECT_STREQ(empty.Text(), "");
  EXPECT_EQ(empty.Length(), 0);
}
