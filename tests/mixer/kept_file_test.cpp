// The program's own files below the storage root: why one could not be
// written is told from what its folder is like (a folder that cannot be
// read is named as such, not as read-only or full).
#include "mixer/kept_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/pf_kept_folder.h"
#include "tests/foundation/zv_temp_folder.h"

TEST(TonmeshKept, AFolderThatCannotBeReadIsNamedForWhatItIs) {
  ZvTempFolder top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  top.Write("unreadable/options.xml", "<options></options>");
  top.Write("readonly/options.xml", "<options></options>");
  top.Write("open/options.xml", "<options></options>");
  ASSERT_EQ(::chmod((top / "unreadable").c_str(), 0), 0);
  ASSERT_EQ(::chmod((top / "readonly").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((top / "open").c_str(), 0777), 0);
  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {top / "unreadable/options.xml", "its folder cannot be read"},
      {top / "readonly/options.xml", "its folder is read-only"},
      {top / "missing/options.xml", "its folder is missing"},
      {top / "open/options.xml", "it could not be written"},
  };
  // The superuser reads and writes anywhere: the checks run as nobody.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  std::string whys[4];
  for (size_t i = 0; i < 4; ++i) whys[i] = TonmeshKept_WhyNotWritten(cases[i].path);
  std::string readWhy;
  const TonmeshKeptState read =
      TonmeshKept_Read(top / "unreadable/options.xml", 1024, "options", nullptr, &readWhy);
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod((top / "unreadable").c_str(), 0755);
  ::chmod((top / "readonly").c_str(), 0755);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(whys[i], cases[i].why);
  }
  EXPECT_EQ(read, TonmeshKeptState::kUnreadable);
  EXPECT_EQ(readWhy, "is in a folder that cannot be read");
}

// A kept file that is a link leading out of the storage folder is the
// user's, whatever it leads to (a file the program could read, one it could
// not, nothing): never read, never moved aside, and the start says it leads
// out. A link that stays inside is read as the file it names.
TEST(TonmeshKept, ALinkLeadingOutOfTheStorageFolderIsNeitherReadNorWritten) {
  ZvTempFolder top;
  top.Write("outside/good.xml", "<options></options>");
  top.Write("outside/bad.xml", "not the program's");
  top.Write("store/inside.xml", "<options></options>");
  std::filesystem::create_symlink(top / "outside/good.xml", top / "store/good.xml");
  std::filesystem::create_symlink(top / "outside/bad.xml", top / "store/bad.xml");
  std::filesystem::create_symlink(top / "outside/missing.xml", top / "store/missing.xml");
  std::filesystem::create_symlink("inside.xml", top / "store/kept.xml");
  PfKeptFolder_Set((top / "store").c_str());
  struct Case {
    const char* name;
    TonmeshKeptState state;
    std::string why;
  };
  const Case cases[] = {
      {"good.xml", TonmeshKeptState::kNotAFile,
       "leads out of the storage folder (to " + (top / "outside/good.xml") + ")"},
      {"bad.xml", TonmeshKeptState::kNotAFile,
       "leads out of the storage folder (to " + (top / "outside/bad.xml") + ")"},
      {"missing.xml", TonmeshKeptState::kNotAFile,
       "leads out of the storage folder (to " + (top / "outside/missing.xml") + ")"},
      {"kept.xml", TonmeshKeptState::kRead, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text, why;
    EXPECT_EQ(TonmeshKept_Read(top / ("store/" + std::string(c.name)), 1024, "options", &text,
                               &why),
              c.state);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(text.empty(), c.state != TonmeshKeptState::kRead);
  }
  PfKeptFolder_Set(nullptr);
}
