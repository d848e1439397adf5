// The desktop's programs for a kind of address: desktop entries found in
// made-up XDG folders, the user's default first, and Exec lines expanded
// into argument vectors.

#include "platform/pf_desktop_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/stand_in_programs.h"

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Entry(const std::string& name, const std::string& exec, const std::string& more = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + more;
}

std::vector<std::string> Ids(const std::vector<PfDesktopEntry>& entries) {
  std::vector<std::string> ids;
  for (const PfDesktopEntry& e : entries) ids.push_back(e.id);
  return ids;
}

}  // namespace

TEST(PfDesktopEntry, ExecLinesBecomeArgumentVectors) {
  PfDesktopEntry e;
  e.name = "Post Office";
  e.path = "/apps/post.desktop";
  e.icon = "post";
  const std::vector<std::string> one = {"mailto:?subject=a%20b"};
  struct Case {
    const char* exec;
    std::vector<std::string> urls;
    bool ok;
    std::vector<std::string> argv;
  } cases[] = {
      {"post %u", one, true, {"post", "mailto:?subject=a%20b"}},
      {"post --compose %U", {"a", "b"}, true, {"post", "--compose", "a", "b"}},
      {"post %F", {}, true, {"post"}},
      {"post %i %c %k", one, true, {"post", "--icon", "post", "Post Office", "/apps/post.desktop"}},
      {"post \"--to=%u\" 100%%", one, true, {"post", "--to=mailto:?subject=a%20b", "100%"}},
      // Quoting keeps blanks, and a backslash takes the next character as it is.
      {"\"/opt/my post/post\" \"a \\\"b\\\" \\$c \\\\ d\" %u", one, true,
       {"/opt/my post/post", "a \"b\" $c \\ d", "mailto:?subject=a%20b"}},
      // Shell words are only text: nothing is interpreted.
      {"post ; rm -rf ~ $(x) %u", one, true, {"post", ";", "rm", "-rf", "~", "$(x)", one[0]}},
      {"post %d %D %n %N %v %m %u", one, true, {"post", one[0]}},
      {"post \"unclosed %u", one, false, {}},
      {"", one, false, {}},
      {"   ", one, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exec);
    e.exec = c.exec;
    std::vector<std::string> argv = {"stale"};
    EXPECT_EQ(PfDesktop_ExpandExec(e, c.urls, &argv), c.ok);
    if (c.ok) {
      EXPECT_EQ(argv, c.argv);
    }
  }
  EXPECT_EQ(PfDesktop_UnescapeValue("a\\sb\\tc\\\\d\\ne\\$"), "a b\tc\\d\ne\\$");
}

TEST(PfDesktopEntry, MailProgramsAreListedTheUsersDefaultFirst) {
  StandInPrograms tools;  // also points the XDG folders at empty ones
  for (const char* p : {"alpha", "beta", "gamma", "delta", "hidden", "noarg"}) tools.Add(p);
  const std::string xdg = tools.Folder() + "/xdg";
  const std::string user = xdg + "/data/applications/";
  const std::string system = xdg + "/system/applications/";
  const std::string mailto = "MimeType=x-scheme-handler/mailto;\n";
  WriteFile(system + "alpha.desktop", Entry("Alpha Mail", "alpha %u", mailto));
  WriteFile(system + "vendor/beta.desktop", Entry("Beta Mail", "beta --url=%u", mailto));
  // Declared only by the folder's cache, not by its own MimeType line.
  WriteFile(system + "gamma.desktop", Entry("Gamma Mail", "gamma %U"));
  WriteFile(system + "mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/mailto=gamma.desktop;\n");
  // The user's copy of an entry wins over the system's.
  WriteFile(user + "alpha.desktop", Entry("Alpha Mail (mine)", "alpha --mine %u", mailto));
  // Not usable: hidden, no place for the address, program missing, TryExec
  // missing, not an application, the association removed.
  WriteFile(system + "hidden.desktop", Entry("Hidden", "hidden %u", mailto + "Hidden=true\n"));
  WriteFile(system + "noarg.desktop", Entry("No Arg", "noarg", mailto));
  WriteFile(system + "missing.desktop", Entry("Missing", "not-there %u", mailto));
  WriteFile(system + "tryexec.desktop",
            Entry("Try", "alpha %u", mailto + "TryExec=/nowhere/alpha\n"));
  WriteFile(system + "link.desktop", "[Desktop Entry]\nType=Link\nName=L\nExec=alpha %u\n" + mailto);
  WriteFile(system + "delta.desktop", Entry("Delta Mail", "delta %u", mailto));
  // The user's default, then the system's list with an added and a removed
  // association.
  WriteFile(xdg + "/config/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/mailto=gone.desktop;vendor-beta.desktop;\n");
  WriteFile(xdg + "/systemconfig/mimeapps.list",
            "[Added Associations]\nx-scheme-handler/mailto=gamma.desktop;\n"
            "[Removed Associations]\nx-scheme-handler/mailto=delta.desktop;\n");

  const std::vector<PfDesktopEntry> found = PfDesktop_HandlersOf("x-scheme-handler/mailto");
  EXPECT_EQ(Ids(found), (std::vector<std::string>{"vendor-beta.desktop", "gamma.desktop",
                                                  "alpha.desktop"}));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "Beta Mail");
  EXPECT_EQ(found[0].path, system + "vendor/beta.desktop");
  EXPECT_EQ(found[2].name, "Alpha Mail (mine)");
  EXPECT_EQ(found[2].exec, "alpha --mine %u");
  EXPECT_TRUE(PfDesktop_HandlersOf("x-scheme-handler/irc").empty());
  EXPECT_TRUE(PfDesktop_HandlersOf("").empty());
}

TEST(PfDesktopEntry, NoFoldersNoPrograms) {
  StandInPrograms tools;
  tools.Add("alpha");
  EXPECT_TRUE(PfDesktop_HandlersOf("x-scheme-handler/mailto").empty());
  // A FIFO where a list is looked for is never opened to wait on.
  const std::string list = tools.Folder() + "/xdg/config/mimeapps.list";
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
  EXPECT_TRUE(PfDesktop_HandlersOf("x-scheme-handler/mailto").empty());
}
