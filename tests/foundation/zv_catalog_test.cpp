// String catalogues: language choice, escapes, look-ups, and what malformed
// or truncated files leave behind. Every catalogue is written by the test into
// a temporary storage root.
#include "foundation/zv_catalog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/zv_context.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// Sets LANG (with LC_ALL and LC_MESSAGES unset) for one test.
class ScopedLang {
 public:
  // Clears all three variables before setting LANG, because LC_ALL and LC_MESSAGES take precedence
  // over LANG in the usual locale order and would hide the language under test. It must be built
  // before the catalogue is loaded, so that the load sees the test's language.
  explicit ScopedLang(const char* lang) {
    for (const char* n : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = ::getenv(n);
      // The value is copied before the variable is unset, since the pointer from getenv need not
      // stay valid after the environment changes.
      saved_.push_back({n, v ? v : "", v != nullptr});
      ::unsetenv(n);
    }
    ::setenv("LANG", lang, 1);
  }
  // Puts each variable back as it was, so the next test does not inherit this one's language.
  ~ScopedLang() {
    for (const Saved& s : saved_) {
      if (s.had) {
        ::setenv(s.name, s.value.c_str(), 1);
      } else {
        ::unsetenv(s.name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    std::string value;
    // Tells a variable that was set to an empty text from one that was not set; value is empty for
    // both.
    bool had;
  };
  std::vector<Saved> saved_;
};

// A catalogue block whose texts all begin with the block's language code, so
// a test sees which block answered.
std::string Block(const std::string& code) {
  // The two entries, ids 1 and 2, are what the tests rely on when they expect an entry count of 2.
  return "CATALOG_START \"messages\" \"" + code + "\"\n" +
         "CATALOG_STRING 1 \"" + code + " one\"\n" +
         "CATALOG_STRING 2 \"" + code + " two\"\n" +
         "CATALOG_END\n";
}

// One ZvStringResource loaded from a file, released at the end.
struct LoadedZvCatalog {
  // Must stay declared before loaded: members are initialised in the order of their declaration,
  // and loaded's initialiser already calls cat->Load.
  ZvStringResource* cat = new ZvStringResource;
  int loaded;
  LoadedZvCatalog(ZvContext* ctx, const char* name) : loaded(cat->Load(ctx, name)) {}
  ~LoadedZvCatalog() { cat->Release(); }
};

TEST(StringResource, ChoosesUiLanguageThenEnGb) {
  struct Case {
    const char* lang;
    std::string file;
    const char* expected;  // text of id 1; "" for an empty catalogue
  };
  // The language of LANG is tried first, so de_DE finds "de". Without it the search goes on to
  // en_gb and then to en, which is why fr_FR gets "en_gb one" even where an en block stands before
  // it. An en_us block is not taken in their place.
  const Case cases[] = {
      {"fr_FR.UTF-8", Block("de") + Block("en"), "en one"},
      {"de_DE.UTF-8", Block("de") + Block("en"), "de one"},
      {"fr_FR.UTF-8", Block("de") + Block("fr") + Block("en"), "fr one"},
      {"fr_FR.UTF-8", Block("de") + Block("en_gb"), "en_gb one"},
      {"fr_FR.UTF-8", Block("en") + Block("en_gb"), "en_gb one"},  // own code first
      {"fr_FR.UTF-8", Block("de") + Block("en_us"), ""},  // never a narrower block
      {"fr_FR.UTF-8", Block("de"), ""},
      {"en_US.UTF-8", Block("EN"), ""},  // codes are compared as bytes
      {"C", Block("de") + Block("en"), "en one"},
      {"de_DE.UTF-8", Block("fr") + Block("de") + Block("de"), "de one"},
      // One quoted text in the header is the language code.
      {"de_DE.UTF-8",
       "CATALOG_START \"de\"\nCATALOG_STRING 1 \"single\"\nCATALOG_STRING 2 \"b\"\nCATALOG_END\n",
       "single"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + "\n" + c.file);
    ScopedLang env(c.lang);
    ZvTempFolder root(true);
    root.Write("corvastrelle/tonmesh/messages.asm", c.file);
    ZvContext ctx;
    StringResource cat("corvastrelle/tonmesh/messages", &ctx);
    // Finding no suitable block is not an error: the catalogue is empty but its status is still
    // ZV_OK.
    EXPECT_EQ(cat.Status(), ZV_OK);
    EXPECT_STREQ(cat.GetString(1), c.expected);
    // The case with two de blocks also expects 2, so a repeated block does not add its entries
    // again.
    EXPECT_EQ(cat.EntryCount(), *c.expected ? 2 : 0);
  }
}

TEST(ZvStringResource, ReadsUiBlockElseFirstBlockPerId) {
  const std::string file =
      "CATALOG_START \"dialog\" \"de\"\n"
      "CATALOG_STRING 1 \"Eins\"\n"
      "CATALOG_STRING 2 \"Zwei\"\n"
      "CATALOG_END\n"
      "CATALOG_START \"dialog\" \"en\"\n"
      "CATALOG_STRING 1 \"One\"\n"
      "CATALOG_STRING 3 \"Three\"\n"
      "CATALOG_END\n";
  struct Case {
    const char* lang;
    const char* texts[5];  // ids 0..4
  };
  // With fr_FR neither block matches, so each id comes from the first block that has it: 1 and 2
  // from de, 3 from en. Once a block matches, it alone answers: en_GB gets an empty text for id 2
  // although the de block has one.
  const Case cases[] = {
      {"fr_FR.UTF-8", {"", "Eins", "Zwei", "Three", ""}},
      {"en_GB.UTF-8", {"", "One", "", "Three", ""}},
      {"de_AT.UTF-8", {"", "Eins", "Zwei", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    ScopedLang env(c.lang);
    ZvTempFolder root(true);
    root.Write("ui/dialog.asm", file);
    ZvContext ctx;
    LoadedZvCatalog z(&ctx, "ui/dialog");
    EXPECT_EQ(z.loaded, 1);
    EXPECT_EQ(z.cat->GetRefCount(), 1);
    for (int id = 0; id < 5; ++id) {
      SCOPED_TRACE(id);
      EXPECT_STREQ(z.cat->GetString(id), c.texts[id]);
    }
  }
}

TEST(ZvStringResource, LoadNamesAndMissingFiles) {
  ScopedLang env("en_GB.UTF-8");
  ZvTempFolder root(true);
  root.Write("ui/a.asm", Block("en"));
  root.Write("ui/b.txt", "CATALOG_START \"x\" \"en\"\nCATALOG_STRING 1 \"bee\"\nCATALOG_END\n");
  ZvContext ctx;
  struct Case {
    const char* name;
    int loaded;
    const char* text1;
  };
  // "ui/b" fails because it has no '.', so it is looked up as "ui/b.asm", and only "ui/b.txt"
  // exists.
  const Case cases[] = {
      {"ui/a", 1, "en one"},      // ".asm" appended
      {"ui/a.asm", 1, "en one"},
      {"ui/b.txt", 1, "bee"},     // a name with a '.' is taken as it is
      {"ui/b", 0, ""},
      {"ui/none", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedZvCatalog z(&ctx, c.name);
    EXPECT_EQ(z.loaded, c.loaded);
    // A catalogue whose load failed can still be asked, and answers with an empty text rather than
    // null.
    EXPECT_STREQ(z.cat->GetString(1), c.text1);
  }
  // A header with one quoted text is not a block for the GUI's catalogue.
  root.Write("ui/one.asm", "CATALOG_START \"en\"\nCATALOG_STRING 1 \"x\"\nCATALOG_END\n");
  // Load returns 1 although no entry was kept: its result tells of the file, not of the blocks
  // found in it. StringResource does take such a header, with the one text as the language code.
  LoadedZvCatalog z(&ctx, "ui/one");
  EXPECT_EQ(z.loaded, 1);
  EXPECT_EQ(z.cat->items.Head(), nullptr);
}

TEST(StringResource, MissingFileReportsAndServesNothing) {
  ScopedLang env("en_GB.UTF-8");
  ZvTempFolder root(true);
  root.Write("m.txt", Block("en"));
  ZvContext ctx;
  // Here "m.txt" is looked up as "m.txt.asm" and "m" as "m.asm"; neither exists, though "m.txt"
  // does. ZvStringResource differs in this and takes a name with a '.' as it stands.
  for (const char* name : {"none", "m.txt", "m"}) {  // ".asm" is always appended
    SCOPED_TRACE(name);
    StringResource cat(name, &ctx);
    EXPECT_NE(cat.Status(), ZV_OK);
    EXPECT_STREQ(cat.GetString(1), "");
    // An odd starting value, to show that a failed look-up leaves the caller's count alone.
    int32_t n = -5;
    EXPECT_EQ(cat.GetStringEx(1, &n), nullptr);
    EXPECT_EQ(n, -5);
  }
  StringResource noOwner("m", nullptr);
  EXPECT_EQ(noOwner.Status(), ZV_ERR_ARG);
}

TEST(StringResource, EscapesCountsAndAbsentIds) {
  ScopedLang env("en_GB.UTF-8");
  ZvTempFolder root(true);
  // Written forms: "\n" is two bytes in the file and one line feed after.
  root.Write("c.asm",
             "CATALOG_START \"c\" \"en\"\n"
             "CATALOG_STRING 30 \"first\\nsecond\"\n"
             "CATALOG_STRING 5 \"Gr\xC3\xBC\xC3\x9F" "e\\n\\n\"\n"
             "CATALOG_STRING\t1000\t\"back\\slash \\t stays\"\n"
             "CATALOG_STRING -2 \"\"\n"
             "CATALOG_STRING\n  17 \"id on the next line\"\n"
             "CATALOG_STRING 2147483648 \"saturated\"\n"
             "CATALOG_END\n");
  ZvContext ctx;
  StringResource cat("c", &ctx);
  ASSERT_EQ(cat.Status(), ZV_OK);
  // The empty text of id -2 counts as an entry, and so does the id beyond the 32-bit range, which
  // is held at 2147483647.
  EXPECT_EQ(cat.EntryCount(), 6);
  struct Case {
    int32_t id;
    const char* text;  // null: absent
    // Bytes between the quotes in the file, where a line feed is still a backslash and an n:
    // "first\nsecond" takes 5 + 2 + 6 = 13.
    int32_t writtenBytes;
    // Characters after the escapes are replaced, not bytes: id 5 has five letters, two of them two
    // bytes long in UTF-8, and two line feeds, which makes 7.
    int32_t chars;
  };
  // The ids are written out of order in the file, and the absent ones lie mostly right beside
  // present ones, so a look-up that settles for a near id would be caught.
  const Case cases[] = {
      {30, "first\nsecond", 13, 12},
      {5, "Gr\xC3\xBC\xC3\x9F" "e\n\n", 11, 7},
      {1000, "back\\slash \\t stays", 19, 19},
      {-2, "", 0, 0},
      {17, "id on the next line", 19, 19},
      {2147483647, "saturated", 9, 9},
      {0, nullptr, 0, 0},
      {6, nullptr, 0, 0},
      {29, nullptr, 0, 0},
      {1001, nullptr, 0, 0},
      {-3, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    int32_t chars = -1;
    const char* ex = cat.GetStringEx(c.id, &chars);
    // Only GetStringEx tells an absent id from an empty text: it gives null for 0 but "" for -2,
    // while GetString gives "" for both.
    if (!c.text) {
      EXPECT_EQ(ex, nullptr);
      EXPECT_STREQ(cat.GetString(c.id), "");
      continue;
    }
    ASSERT_NE(ex, nullptr);
    EXPECT_STREQ(ex, c.text);
    EXPECT_STREQ(cat.GetString(c.id, 1), c.text);
    EXPECT_EQ(chars, c.chars);
    // Counting line feeds in the result counts the escapes, because a text cannot run over a line
    // end in the file. Each escape makes the text one byte shorter: id 5 goes from 11 bytes to 9.
    const int32_t escapes = [&] {
      int n = 0;
      for (const char* p = c.text; *p; ++p) n += *p == '\n';
      return n;
    }();
    EXPECT_EQ(static_cast<int32_t>(std::strlen(ex)), c.writtenBytes - escapes);
  }
}

TEST(ZvStringResource, EscapesAndCounts) {
  ScopedLang env("en_GB.UTF-8");
  ZvTempFolder root(true);
  root.Write("c.asm",
             "CATALOG_START \"c\" \"en\"\n"
             "CATALOG_STRING 7 \"one\\ntwo\"\n"
             "CATALOG_STRING 8 \"\xE2\x82\xAC\\n\"\n"
             "CATALOG_STRING 7 \"second of 7\"\n"
             "CATALOG_END\n");
  ZvContext ctx;
  LoadedZvCatalog z(&ctx, "c");
  ASSERT_EQ(z.loaded, 1);
  struct Case {
    int32_t id;
    const char* text;
    int32_t byteLength;  // one less per written backslash-n
    int32_t charCount;
  };
  // The euro sign is three bytes but one character, so with its line feed id 8 has 4 bytes and 2
  // characters.
  const Case cases[] = {{7, "one\ntwo", 7, 7}, {8, "\xE2\x82\xAC\n", 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_STREQ(z.cat->GetString(c.id), c.text);
    const ZvStringListItem* item = nullptr;
    // Stops at the first item with the id. The file gives id 7 twice and the first must win;
    // "second of 7" would have 11 bytes, not 7.
    for (auto* n = z.cat->items.Head(); n; n = n->next) {
      if (n->element->id == c.id) {
        item = n->element;
        break;
      }
    }
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->byteLength, c.byteLength);
    EXPECT_EQ(item->charCount, c.charCount);
  }
}

TEST(Catalogues, MalformedEntryStopsKeepingEarlierEntries) {
  struct Case {
    const char* what;
    const char* bad;
  };
  // An id may follow its keyword on the next line, but the text must open and close on the line of
  // the id.
  const Case cases[] = {
      {"no id", "CATALOG_STRING \"3\"\n"},
      {"letters for an id", "CATALOG_STRING three \"3\"\n"},
      {"no quotes", "CATALOG_STRING 3 three\n"},
      {"text closed on the next line", "CATALOG_STRING 3 \"thr\nee\"\n"},
      {"text opened on the next line", "CATALOG_STRING 3\n\"three\"\n"},
      {"keyword glued to a letter", "CATALOG_STRINGS 3 \"three\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedLang env("en_GB.UTF-8");
    ZvTempFolder root(true);
    root.Write("c.asm", std::string("CATALOG_START \"c\" \"en\"\n"
                                    "CATALOG_STRING 1 \"one\"\n"
                                    "CATALOG_STRING 2 \"two\"\n") +
                            c.bad +
                            "CATALOG_STRING 4 \"four\"\n"
                            "CATALOG_END\n");
    ZvContext ctx;
    StringResource cat("c", &ctx);
    // A bad entry is not reported: the status stays ZV_OK and the entries before it are served.
    // Reading ends there, so the well-formed id 4 after it is absent as well.
    EXPECT_EQ(cat.Status(), ZV_OK);
    EXPECT_STREQ(cat.GetString(1), "one");
    EXPECT_STREQ(cat.GetString(2), "two");
    EXPECT_EQ(cat.GetStringEx(3, nullptr), nullptr);
    EXPECT_EQ(cat.GetStringEx(4, nullptr), nullptr);
    LoadedZvCatalog z(&ctx, "c");
    EXPECT_STREQ(z.cat->GetString(2), "two");
    EXPECT_STREQ(z.cat->GetString(3), "");
    EXPECT_STREQ(z.cat->GetString(4), "");
  }
}

TEST(Catalogues, MalformedBlocks) {
  ScopedLang env("de_DE.UTF-8");
  struct Case {
    const char* what;
    std::string file;
    ZvResult status;  // of StringResource
    const char* zvText1;  // ZvStringResource's text of id 1
  };
  // The two classes differ on a damaged file. StringResource refuses it as a whole, even when a
  // good en block comes first, while ZvStringResource still serves that block. A file with no
  // block at all is no error to either.
  const Case cases[] = {
      // The second block has no end: StringResource lists nothing; the GUI's
      // catalogue keeps what the good block before it gives.
      {"missing end", Block("en") + "CATALOG_START \"m\" \"de\"\nCATALOG_STRING 1 \"x\"\n",
       ZV_ERR_ARG, "en one"},
      {"empty code", Block("en") + "CATALOG_START \"m\" \"\"\nCATALOG_END\n", ZV_ERR_ARG, "en one"},
      {"no code at all", "CATALOG_START\nCATALOG_STRING 1 \"x\"\nCATALOG_END\n", ZV_ERR_ARG, ""},
      {"header without a line end", "CATALOG_START \"m\" \"de\" CATALOG_END", ZV_ERR_ARG, ""},
      {"no blocks", "just text\nCATALOG_STRING 1 \"stray\"\n", ZV_OK, ""},
      {"empty file", "", ZV_OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZvTempFolder root(true);
    root.Write("c.asm", c.file);
    ZvContext ctx;
    StringResource cat("c", &ctx);
    EXPECT_EQ(cat.Status(), c.status);
    EXPECT_EQ(cat.EntryCount(), 0);
    EXPECT_STREQ(cat.GetString(1), "");
    LoadedZvCatalog z(&ctx, "c");
    // Load succeeds for each of these files, so a caller cannot learn from it that a block was
    // malformed.
    EXPECT_EQ(z.loaded, 1);
    EXPECT_STREQ(z.cat->GetString(1), c.zvText1);
  }
}

// Every prefix of a catalogue, as a file and as an unterminated buffer: the
// scans stay inside the bytes given (the sanitizers watch) and whatever is
// served comes from whole entries.
TEST(Catalogues, TruncatedFilesAreSafe) {
  ScopedLang env("de_DE.UTF-8");
  // The German block is the one wanted, so a prefix that ends before it may still answer from the
  // English one. The text ends right after CATALOG_END, which shows that the last line needs no
  // line end.
  const std::string full = Block("en") +
                           "CATALOG_START \"m\" \"de\"\n"
                           "CATALOG_STRING 1 \"eins\\nx\"\n"
                           "CATALOG_STRING\n 2 \"zwei\"\n"
                           "CATALOG_END";
  ZvTempFolder root(true);
  ZvContext ctx;
  // Runs up to and including the full size, so the last round checks the undamaged file.
  for (size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE(len);
    const std::string part = full.substr(0, len);
    root.Write("t.asm", part);
    StringResource cat("t", &ctx);
    const bool complete = len == full.size();
    const char* s1 = cat.GetString(1);
    EXPECT_TRUE(!std::strcmp(s1, "") || !std::strcmp(s1, "en one") || !std::strcmp(s1, "eins\nx"))
        << s1;
    // CATALOG_START is 13 bytes long, so a shorter prefix cannot hold the whole keyword.
    if (len < 13) {
      EXPECT_EQ(cat.Status(), ZV_OK);  // no block begun
    }
    if (complete) {
      EXPECT_EQ(cat.Status(), ZV_OK);
      EXPECT_STREQ(cat.GetString(1), "eins\nx");
    }

    // A block of exactly len bytes lets a sanitizer catch a read one past the end; the string's
    // own buffer has a zero there that would hide it. Length 0 still gets one byte.
    std::unique_ptr<char[]> exact(new char[len ? len : 1]);
    std::memcpy(exact.get(), part.data(), len);
    ZvStringResource* z = new ZvStringResource;
    // Parse is called without Load here, so the count has to be set by hand: Release does nothing
    // on a ZvBase object that was never initialised, and each round would leak.
    z->Init();
    z->Parse(exact.get(), static_cast<uint32_t>(len), "de");
    const char* t1 = z->GetString(1);
    EXPECT_TRUE(!std::strcmp(t1, "") || !std::strcmp(t1, "en one") || !std::strcmp(t1, "eins\nx"))
        << t1;
    if (complete) {
      EXPECT_STREQ(z->GetString(2), "zwei");
    }
    z->Release();
  }
}

}  // namespace
