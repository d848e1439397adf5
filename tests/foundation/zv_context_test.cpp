// The foundation context: the registry of named shared records, the cache of
// whole files, the user-interface language and what the destructor frees.
#include "foundation/zv_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/foundation/zv_temp_folder.h"

namespace {

// Sets the three locale variables for one test and puts the old values back.
class ScopedLocale {
 public:
  ScopedLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    for (int i = 0; i < 3; ++i) {
      const char* old = ::getenv(kNames[i]);
      saved_[i] = old ? old : "";
      had_[i] = old != nullptr;
    }
    Set("LC_ALL", lcAll);
    Set("LC_MESSAGES", lcMessages);
    Set("LANG", lang);
  }
  ~ScopedLocale() {
    for (int i = 0; i < 3; ++i) Set(kNames[i], had_[i] ? saved_[i].c_str() : nullptr);
  }
  static void Set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved_[3];
  bool had_[3] = {};
};

int CountNodes(TZvElementList<ZvNda>& list) {
  int n = 0;
  for (auto* node = list.Head(); node; node = node->next) ++n;
  return n;
}

TEST(ZvContext, AddNdaRefusesTakenAndOverlongNames) {
  ZvContext ctx;
  int first = 1, second = 2;
  const std::string longest(255, 'n');
  const std::string tooLong(256, 'n');
  struct Case {
    std::string name;
    void* data;
    bool accepted;
  };
  const Case cases[] = {
      {"AOM", &first, true},
      {"AOM", &second, false},  // taken: the first record stays as it is
      {"aom", &second, true},   // names are case-sensitive
      {"", &first, true},
      {longest, &first, true},  // 255 bytes and the NUL fill the field
      {tooLong, &first, false},
      {tooLong, &second, false},
  };
  std::vector<ZvNda*> made;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size() > 8 ? std::to_string(c.name.size()) + " bytes" : c.name);
    ZvNda* r = ctx.AddNda(c.name.c_str(), c.data, 8);
    EXPECT_EQ(r != nullptr, c.accepted);
    if (!r) continue;
    made.push_back(r);
    EXPECT_EQ(r->GetRefCount(), 1);
    EXPECT_EQ(r->owner, &ctx);
    EXPECT_EQ(r->size, 8u);
    EXPECT_EQ(ctx.FindNda(c.name.c_str()), r);
  }
  EXPECT_EQ(ctx.GetNdaData("AOM"), &first);
  EXPECT_EQ(ctx.GetNdaData("aom"), &second);
  EXPECT_EQ(ctx.GetNdaData("AIM"), nullptr);
  EXPECT_EQ(ctx.FindNda(tooLong.c_str()), nullptr);
  // A name that only shares the first 255 bytes is another name.
  EXPECT_EQ(ctx.FindNda((longest + "x").c_str()), nullptr);
  EXPECT_EQ(CountNodes(ctx.ndaRegistry), static_cast<int>(made.size()));
  for (ZvNda* r : made) r->Release();
  EXPECT_EQ(ctx.ndaRegistry.Head(), nullptr);
}

TEST(ZvContext, LastReleaseUnregistersBeforeDestroying) {
  ZvContext ctx;
  int server = 7;
  ZvNda* aom = ctx.AddNda("AOM", &server, 84);
  ASSERT_NE(aom, nullptr);
  // A second user finds it and takes its own reference.
  ZvNda* found = ctx.FindNda("AOM");
  ASSERT_EQ(found, aom);
  found->AddRef();

  aom->Release();
  EXPECT_EQ(ctx.FindNda("AOM"), aom);
  EXPECT_EQ(aom->GetRefCount(), 1);

  // The last release unlinks the record before it goes; a look-up after it
  // must not walk into freed memory (the sanitizers watch), and the context's
  // destructor must not destroy it a second time.
  found->Release();
  EXPECT_EQ(ctx.FindNda("AOM"), nullptr);
  EXPECT_EQ(ctx.GetNdaData("AOM"), nullptr);
  EXPECT_EQ(ctx.ndaRegistry.Head(), nullptr);

  // The name is free again.
  ZvNda* again = ctx.AddNda("AOM", &server, 84);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ctx.FindNda("AOM"), again);
  again->Release();
}

TEST(ZvContext, DestructorFreesWhatIsLeft) {
  ZvTempFolder root(true);
  root.Write("left.txt", "kept");
  auto* ctx = new ZvContext("", 0);
  EXPECT_EQ(ctx->fileSystem.owner, ctx);
  // A record with two references, one with one, a cached file, pending MIDI
  // events and a due chain: the leak checker sees anything not freed.
  ZvNda* shared = ctx->AddNda("AOMSes0", nullptr, 60);
  ASSERT_NE(shared, nullptr);
  shared->AddRef();
  ASSERT_NE(ctx->AddNda("AIM", nullptr, 84), nullptr);
  ASSERT_NE(ctx->LoadCachedFile("left.txt"), nullptr);
  ASSERT_NE(ctx->midiEvents.AddEvent(10, 0x90, 60, 100, 3), nullptr);
  ASSERT_NE(ctx->midiEvents.AddEvent(20, 0x80, 60, 0, 3), nullptr);
  ctx->dueEvents = ctx->midiEvents.TakeDue(10);
  ASSERT_NE(ctx->dueEvents, nullptr);
  delete ctx;
}

TEST(ZvContext, ConcurrentRegistrationsOfOneNameGiveOneRecord) {
  ZvContext ctx;
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ready{0};
    std::atomic<int> won{0};
    std::vector<ZvNda*> records(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) {
        }
        records[t] = ctx.AddNda("AOMBuf1", &records, 1);
        if (records[t]) ++won;
      });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(won.load(), 1);
    EXPECT_EQ(CountNodes(ctx.ndaRegistry), 1);
    for (ZvNda* r : records) {
      if (r) r->Release();
    }
    EXPECT_EQ(ctx.ndaRegistry.Head(), nullptr);
  }
}

TEST(ZvContext, CachedFilesLoadOnceByName) {
  ZvTempFolder root(true);
  root.Write("skins/a.txt", "alpha");
  root.Write("empty.txt", "");
  ZvContext ctx;

  ZvCachedFile* a = ctx.LoadCachedFile("skins/a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetRefCount(), 1);
  EXPECT_EQ(a->owner, &ctx);
  EXPECT_EQ(a->size, 5u);
  ASSERT_NE(a->data, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(a->data.get()), "alpha");

  // A second load of the name is refused; the first record serves.
  EXPECT_EQ(ctx.LoadCachedFile("skins/a.txt"), nullptr);
  EXPECT_EQ(ctx.FindCachedFile("skins/a.txt"), a);
  EXPECT_EQ(ctx.FindCachedFile("skins/A.txt"), nullptr);

  // A missing file, or a name too long to keep, leaves the cache as it was.
  EXPECT_EQ(ctx.LoadCachedFile("skins/none.txt"), nullptr);
  EXPECT_EQ(ctx.FindCachedFile("skins/none.txt"), nullptr);
  EXPECT_EQ(ctx.LoadCachedFile(std::string(300, 'x').c_str()), nullptr);
  ASSERT_NE(ctx.fileCache.Head(), nullptr);
  EXPECT_EQ(ctx.fileCache.Head()->next, nullptr);

  ZvCachedFile* empty = ctx.LoadCachedFile("empty.txt");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->data[0], 0);
  empty->Release();

  // The last release takes it out of the cache, so it can be loaded anew.
  a->AddRef();
  a->Release();
  EXPECT_EQ(ctx.FindCachedFile("skins/a.txt"), a);
  a->Release();
  EXPECT_EQ(ctx.FindCachedFile("skins/a.txt"), nullptr);
  EXPECT_EQ(ctx.fileCache.Head(), nullptr);
  ZvCachedFile* b = ctx.LoadCachedFile("skins/a.txt");
  ASSERT_NE(b, nullptr);
  b->Release();
}

TEST(ZvContext, UiLanguageFromLocaleVariables) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, "de_DE.UTF-8", "de"},
      {nullptr, nullptr, "FR_fr", "fr"},
      {nullptr, nullptr, "sr_RS@latin", "sr"},
      {nullptr, nullptr, "ja", "ja"},
      {nullptr, nullptr, "fil_PH", "fi"},  // only the first two letters count
      {nullptr, nullptr, "C", "en"},
      {nullptr, nullptr, "C.UTF-8", "en"},
      {nullptr, nullptr, "POSIX", "en"},
      {nullptr, nullptr, "", "en"},
      {nullptr, nullptr, "x", "en"},
      {nullptr, nullptr, "1a_B", "en"},
      {"it_IT.UTF-8", "es_ES", "de_DE", "it"},  // LC_ALL first
      {"", "es_ES", "de_DE", "es"},             // empty counts as unset
      {nullptr, "", "de_DE", "de"},
      {"C", nullptr, "de_DE", "en"},  // a C locale set first wins over LANG
      {nullptr, "POSIX", "de_DE", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " / " +
                 (c.lcMessages ? c.lcMessages : "-") + " / " + (c.lang ? c.lang : "-"));
    ScopedLocale env(c.lcAll, c.lcMessages, c.lang);
    ZvContext ctx;
    EXPECT_STREQ(ctx.GetUiLanguage(), c.expected);
  }
}

TEST(ZvContext, UiLanguageIsReadOnce) {
  ScopedLocale env(nullptr, nullptr, "de_DE.UTF-8");
  ZvContext ctx;
  const char* first = ctx.GetUiLanguage();
  EXPECT_STREQ(first, "de");
  ScopedLocale::Set("LANG", "fr_FR.UTF-8");
  ScopedLocale::Set("LC_ALL", "sv_SE.UTF-8");
  EXPECT_EQ(ctx.GetUiLanguage(), first);
  EXPECT_STREQ(ctx.GetUiLanguage(), "de");
  // A context made now reads the new setting.
  ZvContext later;
  EXPECT_STREQ(later.GetUiLanguage(), "sv");
}

}  // namespace
