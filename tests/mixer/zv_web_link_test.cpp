/*
 * Checks what happens between a click on a link and the desktop opening it: the address is
 * checked, a mail link loses the fields that attach files, the person is asked, and only then does
 * the shell get the address. A fake parent window records questions and notices, and a recording
 * shell backend keeps the targets instead of opening them. The last test leaves that backend out
 * to see what happens when no program can open a link.
 */
#include "mixer/zv_web_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pf_shell.h"
#include "tests/common/stand_in_programs.h"

namespace {

// Says Yes unless told otherwise, and keeps each box as "title|text".
struct Asker : ZvLinkParent {
  bool AskYesNo(const char* title, const char* text) override {
    asked.push_back(std::string(title) + "|" + text);
    return answer;
  }
  void Tell(const char* title, const char* text) override {
    told.push_back(std::string(title) + "|" + text);
  }
  bool answer = true;
  std::vector<std::string> asked;
  std::vector<std::string> told;
};

// The shell's recording fake for the scope of a test.
struct ShellFake {
  // The recorded targets outlive a single test, so they are cleared before use.
  ShellFake() {
    PfShell_SetBackend(&kPfShellRecording);
    PfShellRecording_Clear();
  }
  ~ShellFake() { PfShell_SetBackend(nullptr); }
};

TEST(ZvOpenWebLink, YesOpensTheAddressAndNoOpensNothing) {
  ShellFake shell;
  Asker asker;
  EXPECT_EQ(ZvOpenWebLink(&asker, "http://t.test/"), ZV_OK);
  EXPECT_EQ(asker.asked, std::vector<std::string>{"http://t.test/|Access this web page?"});
  EXPECT_EQ(PfShellRecording_Targets(), std::vector<std::string>{"http://t.test/"});
  asker.answer = false;
  EXPECT_EQ(ZvOpenWebLink(&asker, "https://t.test/a?b=c&d"), ZV_ERR_ARG);
  // Still the one target from the first link: the No added nothing.
  EXPECT_EQ(PfShellRecording_Targets().size(), 1u);
}

TEST(ZvOpenWebLink, OnlyWebAndMailAddressesAreOffered) {
  ShellFake shell;
  Asker asker;
  // A known scheme is not enough: something must follow it, web links need the two slashes, and
  // spaces or line breaks are refused.
  const char* refused[] = {"file:///etc/passwd",
                           "/usr/bin/xterm",
                           "app.desktop",
                           "http://",
                           "mailto:",
                           "http://a b",
                           "http://a\nb",
                           "",
                           "javascript:x",
                           "HTTP:x"};
  for (const char* url : refused) EXPECT_EQ(ZvOpenWebLink(&asker, url), ZV_ERR_ARG) << url;
  EXPECT_EQ(ZvOpenWebLink(&asker, nullptr), ZV_ERR_ARG);
  EXPECT_EQ(ZvOpenWebLink(nullptr, "http://t.test/"), ZV_ERR_ARG);
  EXPECT_TRUE(asker.asked.empty()) << "nothing refused is even asked";
  // The scheme's case does not matter, and the address is passed on as it was spelled.
  EXPECT_EQ(ZvOpenWebLink(&asker, "HTTPS://T.TEST/"), ZV_OK);
  EXPECT_EQ(ZvOpenWebLink(&asker, "mailto:me@t.test"), ZV_OK);
  EXPECT_EQ(PfShellRecording_Targets(),
            (std::vector<std::string>{"HTTPS://T.TEST/", "mailto:me@t.test"}));
}

// A mail link from a help page, a skin or a document never asks the mail
// program to attach a local file: those fields go, the rest stays.
TEST(ZvOpenWebLink, MailLinksLoseTheFieldsThatAttachFiles) {
  // Field names are compared without regard to case and after percent-decoding, so "%61ttach"
  // counts as attach. Values are not searched: the word in a subject stays. Empty fields go as
  // well, and so does the question mark when no field is left. Web links are not touched.
  struct Case {
    const char* link;
    const char* opened;
  } cases[] = {
      {"mailto:a@b.test?subject=Hi&attach=/home/me/.ssh/id_rsa",
       "mailto:a@b.test?subject=Hi"},
      {"mailto:a@b.test?ATTACHMENT=~/x&body=yo&Attach=y", "mailto:a@b.test?body=yo"},
      {"mailto:a@b.test?%61ttach=/etc/passwd&cc=c@d.test", "mailto:a@b.test?cc=c@d.test"},
      {"mailto:?attachments=a;b", "mailto:"},
      {"mailto:a@b.test?file=/x", "mailto:a@b.test"},
      {"mailto:a@b.test?subject=attach%3D/x", "mailto:a@b.test?subject=attach%3D/x"},
      {"mailto:a@b.test?&&body=x&", "mailto:a@b.test?body=x"},
      {"mailto:a@b.test", "mailto:a@b.test"},
      {"http://t.test/?attach=x", "http://t.test/?attach=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(ZvWebLink_SafeMailto(c.link), c.opened);
  }
  ShellFake shell;
  Asker asker;
  EXPECT_EQ(ZvOpenWebLink(&asker, "mailto:a@b.test?attach=/etc/passwd&subject=Hi"), ZV_OK);
  // The question shows the shortened link, so the person agrees to exactly what is opened.
  EXPECT_EQ(asker.asked,
            std::vector<std::string>{"mailto:a@b.test?subject=Hi|Access this web page?"});
  EXPECT_EQ(PfShellRecording_Targets(), std::vector<std::string>{"mailto:a@b.test?subject=Hi"});
  // A link that keeps nothing to open is not offered.
  EXPECT_EQ(ZvOpenWebLink(&asker, "mailto:?attach=/etc/passwd"), ZV_ERR_ARG);
}

// Without the desktop's opener, OK says that no program can open the link,
// and names the address.
TEST(ZvOpenWebLink, WithoutAnOpenerTheUserIsTold) {
  StandInPrograms none;
  Asker asker;
  EXPECT_EQ(ZvOpenWebLink(&asker, "https://example.org/"), ZV_ERR_ARG);
  EXPECT_EQ(asker.told,
            std::vector<std::string>{std::string(ZV_WEB_LINK_NO_OPENER_TITLE) + "|" +
                                     ZV_WEB_LINK_NO_OPENER_TEXT + "https://example.org/"});
  // The result code is the same for No and for a missing opener; only the notice tells them apart.
  asker.answer = false;
  EXPECT_EQ(ZvOpenWebLink(&asker, "https://example.org/"), ZV_ERR_ARG);
  EXPECT_EQ(asker.told.size(), 1u) << "No says nothing more";
}

}  // namespace
