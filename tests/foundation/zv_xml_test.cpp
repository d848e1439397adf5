#include "foundation/zv_xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

int32_t Len(const std::string& s) { return static_cast<int32_t>(s.size()); }

// The found value as a string, or "<null>".
std::string Found(const char* p, int32_t n) { return p ? std::string(p, static_cast<size_t>(n)) : "<null>"; }

// An exact-size heap copy without a terminator, so a read past the length is
// caught by the address sanitizer.
struct Unterminated {
  explicit Unterminated(const std::string& s) : bytes(new char[s.size() ? s.size() : 1]) {
    std::memcpy(bytes.get(), s.data(), s.size());
  }
  std::unique_ptr<char[]> bytes;
};

}  // namespace

TEST(ZvXml, FindValueReturnsTheQuotedTextAfterThePattern) {
  struct Case {
    std::string text;
    int32_t length;  // -1: the whole text
    std::string pattern;
    std::string want;
  } cases[] = {
      {"<a name=\"abc\"/>", -1, "name=\"", "abc"},
      {"<a NAME=\"x\">", -1, "name=\"", "x"},                 // case ignored
      {"<a name=\"\"/>", -1, "name=\"", "<null>"},            // empty counts as missing
      {"<a nom=\"1\"/>", -1, "name=\"", "<null>"},
      {"<a name=\"abc", -1, "name=\"", "<null>"},             // text ends inside the quote
      {"<a name=\"ab\"/>", 11, "name=\"", "<null>"},          // closing quote beyond length
      {"<a name=\"ab\"/>", 7, "name=\"", "<null>"},           // pattern beyond length
      {"<a xname=\"1\" name=\"2\"/>", -1, "name=\"", "1"},    // matches a longer name's end
      {"<a name=\"caf\xC3\xA9\"/>", -1, "name=\"", "caf\xC3\xA9"},
      // The quote scan steps by characters: a stray lead byte swallows the
      // byte after it.
      {"<a name=\"\xC3\"x\"/>", -1, "name=\"", "\xC3\"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.pattern);
    Unterminated buf(c.text);
    int32_t n = -5;
    const char* v = ZvXml_FindValue(buf.bytes.get(), c.length < 0 ? Len(c.text) : c.length,
                                    c.pattern.c_str(), Len(c.pattern), &n);
    EXPECT_EQ(Found(v, n), c.want);
  }
}

TEST(ZvXml, FindTagAttributeStaysInsideTheTag) {
  struct Case {
    std::string text;
    std::string pattern;
    std::string want;
  } cases[] = {
      {"<a x=\"1\" y=\"2\">", "y=\"", "2"},
      {"<a x=\"\">", "x=\"", ""},                    // empty value: pointer, length 0
      {"<a><b x=\"1\">", "x=\"", "<null>"},          // the pattern lies in the next tag
      {"<a x=\"1\"", "x=\"", "<null>"},              // no '>'
      {"<a x=\"1>", "x=\"", "<null>"},               // '>' but no closing quote
      // The first '>' ends the tag even inside a value; the value itself runs
      // to its quote.
      {"<a x=\">\" y=\"2\">", "y=\"", "<null>"},
      {"<a x=\">\" y=\"2\">", "x=\"", ">"},
      {">x=\"1\">", "x=\"", "1"},                    // the first character is not the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.pattern);
    Unterminated buf(c.text);
    int32_t n = -5;
    const char* v =
        ZvXml_FindTagAttribute(buf.bytes.get(), Len(c.text), c.pattern.c_str(), Len(c.pattern), &n);
    EXPECT_EQ(Found(v, n), c.want);
  }
}

TEST(ZvXml, GetAttributeSearchesBetweenOpeningAndClosing) {
  struct Case {
    std::string text;
    std::string element, attribute, want;
  } cases[] = {
      {"<mix vol=\"1\"></mix>", "mix", "vol", "1"},
      {"<mix><track vol=\"5\"/></mix>", "mix", "vol", "5"},           // nested included
      {"<MIX VOL=\"3\"></MIX>", "mix", "vol", "3"},
      {"<mix vol=\"1\"/>", "mix", "vol", "<null>"},                   // no closing text
      {"<mix></mix><x vol=\"1\"/>", "mix", "vol", "<null>"},          // after the closing
      {"<mixer vol=\"2\"></mixer>", "mix", "vol", "2"},               // prefix match
      {"<mix vol=\"\"></mix>", "mix", "vol", "<null>"},
      {"<mix vol=\"7</mix>", "mix", "vol", "<null>"},                 // text ends in the quote
      {"<a v=\"1\"></a><mix v=\"2\"></mix>", "mix", "v", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Unterminated buf(c.text);
    int32_t n = -5;
    const char* v = ZvXml_GetAttribute(buf.bytes.get(), Len(c.text), c.element.c_str(),
                                       c.attribute.c_str(), &n);
    EXPECT_EQ(Found(v, n), c.want);
  }
}

TEST(ZvXml, ExtractElementCopiesOpeningThroughClosing) {
  struct Case {
    std::string text;
    int32_t length;  // -1: whole
    int32_t wantOffset;
    std::string wantText;  // out was "old" before
  } cases[] = {
      {"xx<a k=\"1\">t</a>yy", -1, 2, "<a k=\"1\">t</a>"},
      {"<a>t</A>", -1, 0, "<a>t</A>"},
      {"..<a>t", -1, 2, ""},          // no closing text: cleared, offset kept
      {"<a></a>", 5, 0, ""},          // the closing text lies beyond the length
      {"<b></b>", -1, -1, "old"},     // no opening: untouched
      {"<a/></a>", -1, 0, "<a/></a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Unterminated buf(c.text);
    ZvString out("old");
    int32_t off = ZvXml_ExtractElement(buf.bytes.get(), c.length < 0 ? Len(c.text) : c.length,
                                       "a", &out);
    EXPECT_EQ(off, c.wantOffset);
    EXPECT_EQ(std::string(out.Data(), static_cast<size_t>(out.ByteLength())), c.wantText);
  }
}

TEST(ZvXml, FindElementSpanRunsToTheEndOfTheClosingMatch) {
  struct Case {
    std::string text, open, close;
    int32_t wantStart;  // -1: not found
    int32_t wantLength;
  } cases[] = {
      {"ab<x>1</x>cd", "<x", "</x>", 2, 8},
      {"<X>1</x>", "<x", "</X>", 0, 8},
      {"ab<x>1", "<x", "</x>", -1, 0},
      {"</x><x>", "<x", "</x>", -1, 0},        // the closing must follow the opening
      {"<x><x>", "<x", "<x", 0, 5},            // the next closing after the opening text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Unterminated buf(c.text);
    int32_t n = -5;
    const char* s = ZvXml_FindElementSpan(buf.bytes.get(), Len(c.text), c.open.c_str(),
                                          c.close.c_str(), &n);
    if (c.wantStart < 0) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s - buf.bytes.get(), c.wantStart);
      EXPECT_EQ(n, c.wantLength);
    }
  }
}

TEST(ZvXml, GetIntAttributeParsesOrFallsBack) {
  struct Case {
    std::string text;
    int32_t length;  // -1: whole
    int32_t want;
  } cases[] = {
      {"<a v=\"0x1F\"/>", -1, 31},
      {"<a v=\"0X1F\"/>", -1, 31},       // capital X is hexadecimal too
      {"<a v=\"-12\"/>", -1, -12},
      {"<a w=\"5\"/>", -1, 77},          // missing: default
      {"<a v=\"\"/>", -1, 77},           // empty: default
      {"<a v=\"12", -1, 77},             // text ends inside the quote
      {"<a v=\"12\"/>", 8, 77},          // closing quote beyond the length
      {"<a v=\"=5\"/>", -1, 5},          // a leading '=' is skipped
      {"<a v=\" 7\"/>", -1, 7},
      {"<a v=\"12abc\"/>", -1, 12},
      {"<a v=\"abc\"/>", -1, 0},
      {"<a v=\"99999999999\"/>", -1, kMax},
      {"<a v=\"-99999999999\"/>", -1, kMin},
      {"<a v=\"0xFFFFFFFF\"/>", -1, -1},
      {"<a V=\"4\"/>", -1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Unterminated buf(c.text);
    EXPECT_EQ(ZvXml_GetIntAttribute(buf.bytes.get(), c.length < 0 ? Len(c.text) : c.length, "v", 77),
              c.want);
  }
  EXPECT_EQ(ZvXml_GetIntAttribute(nullptr, 10, "v", 77), 77);
}

TEST(ZvXml, ParseIntReadsHexOrDecimal) {
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"0x1f", 31},        {"0XfF", 255},       {"0x", 0},           {"0x1G", 1},
      {"0x100000000", 0},  {"0x7FFFFFFF", kMax}, {"  -3", -3},        {"+4", 4},
      {"x", 0},            {"", 0},             {"2147483647", kMax}, {"2147483648", kMax},
      {"-2147483648", kMin}, {"-2147483649", kMin}, {"1.5", 1},       {" 0x10", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZvParseInt(c.text), c.want);
  }
  EXPECT_EQ(ZvParseInt(nullptr), 0);
}

TEST(ZvXml, GetIntTuplesReadsColonSeparatedTuples) {
  struct Case {
    std::string text;
    int32_t tupleSize;
    int32_t maxTuples;
    ZvResult wantResult;
    std::vector<int32_t> wantValues;  // only checked on success
  } cases[] = {
      {"<a p=\"1,2:3,4\"/>", 2, 8, ZV_OK, {1, 2, 3, 4}},
      {"<a p=\"1,2:\"/>", 2, 8, ZV_OK, {1, 2}},
      {"<a p=\"1:2\"/>", 2, 8, ZV_ERR_ARG, {}},
      {"<a p=\"5\"/>", 1, 8, ZV_OK, {5}},
      {"<a p=\"1,2,3:4,5,6\"/>", 3, 8, ZV_OK, {1, 2, 3, 4, 5, 6}},
      {"<a p=\"-1, 2:3,4\"/>", 2, 8, ZV_OK, {-1, 2, 3, 4}},
      {"<a p=\"0x10,2\"/>", 2, 8, ZV_OK, {0, 2}},              // decimal only
      {"<a q=\"1,2\"/>", 2, 8, ZV_ERR_ARG, {}},                // no pattern
      {"<a p=\"\"/>", 2, 8, ZV_ERR_ARG, {}},                   // empty value
      {"<a p=\"1,2:3,4", 2, 8, ZV_ERR_ARG, {}},                // ends inside the quote
      {"<a p=\"1:2\" q=\"3,4\"/>", 2, 8, ZV_ERR_ARG, {}},      // ',' only after the quote
      {"<a p=\"1,2:3,4:5,6\"/>", 2, 2, ZV_ERR_ARG, {}},        // more tuples than fit
      {"<a p=\"1,2:3,4\"/>", 2, 2, ZV_OK, {1, 2, 3, 4}},       // exactly fits
      {"<a p=\"1,2:3,4\"/>", 0, 8, ZV_ERR_ARG, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " size " + std::to_string(c.tupleSize));
    Unterminated buf(c.text);
    std::vector<int32_t> out(static_cast<size_t>(c.maxTuples * (c.tupleSize > 0 ? c.tupleSize : 1)), -7);
    int32_t count = -5;
    ZvResult r = ZvXml_GetIntTuples(buf.bytes.get(), Len(c.text), "p=\"", out.data(), c.maxTuples,
                                    c.tupleSize, &count);
    EXPECT_EQ(r, c.wantResult);
    if (r == ZV_OK) {
      ASSERT_EQ(count * c.tupleSize, static_cast<int32_t>(c.wantValues.size()));
      EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + count * c.tupleSize), c.wantValues);
    } else {
      EXPECT_EQ(count, 0);
    }
  }
}

TEST(ZvXml, GetIntTupleVectorAppendsOnlyOnSuccess) {
  struct Case {
    std::string text;
    int32_t tupleSize;
    ZvResult wantResult;
    std::vector<int32_t> want;  // after the leading 9
  } cases[] = {
      {"<a p=\"0x10,2:3,-4\"/>", 2, ZV_OK, {16, 2, 3, -4}},
      {"<a p=\"7:8:9\"/>", 1, ZV_OK, {7, 8, 9}},
      {"<a p=\"1,2:3\"/>", 2, ZV_ERR_ARG, {}},
      {"<a p=\"1,2", 2, ZV_ERR_ARG, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Unterminated buf(c.text);
    std::vector<int32_t> out{9};
    EXPECT_EQ(ZvXml_GetIntTupleVector(buf.bytes.get(), Len(c.text), "p=\"", &out, c.tupleSize),
              c.wantResult);
    std::vector<int32_t> want{9};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(out, want);
  }
}

TEST(ZvXml, EscapeReplacesTheFiveSpecialCharacters) {
  struct Case {
    const char* plain;
    const char* escaped;
  } cases[] = {
      {"a<b>c'd\"e&f", "a&lt;b&gt;c&apos;d&quot;e&amp;f"},
      {"caf\xC3\xA9 <1>", "caf\xC3\xA9 &lt;1&gt;"},
      {"", ""},
      {"&amp;", "&amp;amp;"},
      {"\xC3<", "\xC3&lt;"},  // a stray lead byte does not shield the '<'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_STREQ(ZvXml_Escape(c.plain).Data(), c.escaped);
    ZvString back = ZvXml_Unescape(c.escaped, static_cast<int32_t>(std::strlen(c.escaped)));
    EXPECT_STREQ(back.Data(), c.plain);
  }
  EXPECT_STREQ(ZvXml_Escape(nullptr).Data(), "");
}

TEST(ZvXml, UnescapeTakesOnlyTheFiveEntitiesWithinTheLength) {
  struct Case {
    const char* text;
    int32_t length;  // -1: strlen
    const char* want;
  } cases[] = {
      {"&AMP;", -1, "&"},
      {"&Lt;&gT;&QUOT;&Apos;", -1, "<>\"'"},
      {"&unknown; & &amp", -1, "&unknown; & &amp"},
      {"&#60;", -1, "&#60;"},                  // no numeric references
      {"&amp;lt;", -1, "&lt;"},                // one pass
      {"&amp;x", 4, "&amp"},                   // the entity does not fit the length
      {"ab&lt;", 6, "ab<"},
      {"abc", 0, ""},
      {"abc", -3, ""},
      {"a\0&lt;", 6, "a"},                     // ends at a NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t n = c.length == -1 ? static_cast<int32_t>(std::strlen(c.text)) : c.length;
    EXPECT_STREQ(ZvXml_Unescape(c.text, n).Data(), c.want);
  }
}

// An attribute named twice is found in work that grows with the number of
// attributes, not with its square: an element of tens of thousands of
// attributes (a hostile document) is judged as cheaply per attribute as
// one of ten. The work is counted as the names compared.
TEST(ZvXml, WellFormedCheckFindsARepeatedNameInWorkLinearInTheAttributes) {
  struct Case {
    int32_t attributes;
    int32_t repeated;  // the index of the name given again at the end, or -1
  } cases[] = {{10, -1}, {10, 3}, {20000, -1}, {20000, 0}, {20000, 19999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.attributes) + " attributes, repeated " +
                 std::to_string(c.repeated));
    std::string doc = "<a";
    for (int32_t i = 0; i < c.attributes; ++i) doc += " n" + std::to_string(i) + "=\"v\"";
    if (c.repeated >= 0) doc += " n" + std::to_string(c.repeated) + "='w'";
    doc += "><b x='1' y='2'/></a>";
    const Unterminated text(doc);
    uint64_t compared = 0;
    EXPECT_EQ(ZvXml_IsWellFormed(text.bytes.get(), doc.size(), &compared), c.repeated < 0);
    EXPECT_LE(compared, 4u * static_cast<uint64_t>(c.attributes) + 16u);
  }
}
