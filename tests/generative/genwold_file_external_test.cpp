// Generative documents checked from outside: xmllint (libxml2-utils) finds
// every written document well-formed, and tonmesh-compose --write turns texts
// into XML files or refuses them with one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/audio/command_helper.h"
#include "tests/common/german_locale.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/generative/genwold_test_helper.h"

namespace {

const std::string kCompose = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-compose";

// Single quotes keep blanks and other shell characters literal, as "no folder/x.genwold" needs;
// the path itself must not contain a single quote.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// --noout keeps the document itself out of the output, and the redirect puts xmllint's complaints
// into out, where a failing check prints them.
CommandRun Xmllint(const std::string& path) {
  return RunCommand("/usr/bin/xmllint --noout " + Quote(path) + " 2>&1");
}

// env goes in front of the command unchanged, so it must end in a blank, as "LC_ALL=de_DE.UTF-8 "
// does.
CommandRun Compose(const std::string& in, const std::string& out, const std::string& env = "") {
  return RunCommand(env + Quote(kCompose) + " --write " + Quote(in) + " " + Quote(out) + " 2>&1");
}

TEST(GenwoldFileExternal, WrittenDocumentsAreWellFormed) {
  ZvTempFolder dir;
  dir.Write("default.genwold", GenwoldRewrite(""));
  const CommandRun lint = Xmllint(dir / "default.genwold");
  EXPECT_EQ(lint.status, 0) << lint.out;
  for (const std::string& name : GenwoldFixtureNames()) {
    SCOPED_TRACE(name);
    dir.Write(name, GenwoldRewrite(GenwoldFixture(name)));
    const CommandRun r = Xmllint(dir / name);
    EXPECT_EQ(r.status, 0) << r.out;
  }
  // The hand-written XML fixtures themselves, all but the broken one.
  for (const char* name :
       {"drum.genwold", "root_only.genwold", "pattern_degrees.genwold", "pattern_pitches.genwold",
        "full_feature.genwold", "hostile_values.genwold"}) {
    const CommandRun r = Xmllint(GenwoldFixturePath(name));
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
  }
}

TEST(GenwoldFileExternal, ComposeWritesEveryFixture) {
  ZvTempFolder dir;
  dir.Write("empty", "");
  // An empty input is accepted and gives the default document, the same bytes as rewriting an
  // empty text in this process.
  ASSERT_EQ(Compose(dir / "empty", dir / "empty.genwold").status, 0);
  EXPECT_EQ(dir.Read("empty.genwold"), GenwoldRewrite(""));
  for (const std::string& name : GenwoldFixtureNames()) {
    SCOPED_TRACE(name);
    const std::string out = dir / ("out-" + name);
    const CommandRun r = Compose(GenwoldFixturePath(name), out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Read("out-" + name), GenwoldRewrite(GenwoldFixture(name)));
    // Written again from its own output: the same bytes.
    ASSERT_EQ(Compose(out, out).status, 0);
    EXPECT_EQ(dir.Read("out-" + name), GenwoldRewrite(GenwoldFixture(name)));
  }
  // The tool never turns to the locale for numbers.
  if (!TestLocale_EnsureGerman()) GTEST_SKIP() << "no German locale and no localedef";
  // Only the child process runs under the German locale, where a locale-bound print would write
  // 1,0000 instead of 1.0000. The expected text is made in this process.
  ASSERT_EQ(
      Compose(GenwoldFixturePath("full_feature.genwold"), dir / "de.genwold", "LC_ALL=de_DE.UTF-8 ")
          .status,
      0);
  EXPECT_EQ(dir.Read("de.genwold"), GenwoldRewrite(GenwoldFixture("full_feature.genwold")));
}

TEST(GenwoldFileExternal, ComposeRefusesWithOneLine) {
  ZvTempFolder dir;
  const std::string drum = GenwoldFixture("drum.genwold");
  // Half of the document still begins as XML, so it fails for its missing types and not for an
  // unknown form.
  dir.Write("truncated.genwold", drum.substr(0, drum.size() / 2));
  dir.Write("words.txt", "neither markup nor tabs\n");
  dir.Write("kept.genwold", "the old file");
  struct Case {
    std::string in;
    std::string out;
  };
  // The first three inputs fail in different ways over an existing target, the fourth has a target
  // that does not exist yet, and the last pairs a good input with a folder that is not there.
  const Case cases[] = {
      {dir / "truncated.genwold", dir / "kept.genwold"},
      {dir / "words.txt", dir / "kept.genwold"},
      {dir / "missing.genwold", dir / "kept.genwold"},
      {dir / "truncated.genwold", dir / "new.genwold"},
      {GenwoldFixturePath("drum.genwold"), dir / "no folder/x.genwold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    const CommandRun r = Compose(c.in, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.out.empty());
    // A newline anywhere in the captured output fails this check, so a second line of complaint
    // cannot slip through.
    EXPECT_EQ(r.out.find('\n'), std::string::npos) << r.out;
  }
  EXPECT_EQ(dir.Read("kept.genwold"), "the old file");
  EXPECT_FALSE(dir.Exists("new.genwold"));
  // Nothing is left behind beside the target.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  // The three are truncated.genwold, words.txt and kept.genwold. A leftover temporary file or a
  // newly made "no folder" would raise the count.
  EXPECT_EQ(files, 3);
  // Wrong arguments give status 2, which sets them apart from the 1 of a document that was
  // refused.
  EXPECT_EQ(RunCommand(Quote(kCompose) + " --write only-one 2>&1").status, 2);
  EXPECT_EQ(RunCommand(Quote(kCompose) + " 2>&1").status, 2);
}

}  // namespace
