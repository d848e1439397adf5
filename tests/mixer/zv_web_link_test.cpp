#include "mixer/zv_web_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pf_shell.h"

namespace {

struct Asker : ZvLinkParent {
  bool AskYesNo(const char* title, const char* text) override {
    asked.push_back(std::string(title) + "|" + text);
    return answer;
  }
  bool answer = true;
  std::vector<std::string> asked;
};

// The shell's recording fake for the scope of a test.
struct ShellFake {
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
  EXPECT_EQ(PfShellRecording_Targets().size(), 1u);
}

TEST(ZvOpenWebLink, OnlyWebAndMailAddressesAreOffered) {
  ShellFake shell;
  Asker asker;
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
  EXPECT_EQ(ZvOpenWebLink(&asker, "HTTPS://T.TEST/"), ZV_OK);
  EXPECT_EQ(ZvOpenWebLink(&asker, "mailto:me@t.test"), ZV_OK);
  EXPECT_EQ(PfShellRecording_Targets(),
            (std::vector<std::string>{"HTTPS://T.TEST/", "mailto:me@t.test"}));
}

}  // namespace
