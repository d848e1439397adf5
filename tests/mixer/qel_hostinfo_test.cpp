#include "mixer/qel_hostinfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "mixer/qel_context.h"
#include "tests/common/stand_in_programs.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// A host made over a storage root that holds the given hostinfo.xml (none
// for null).
struct Host {
  explicit Host(const char* file) {
    if (file) root.Write(QelAppLibHostinfo::kFile, file);
    EXPECT_EQ(ctx.Init(&zv), 1);
    QelAppLibHostinfoParams params;
    params.owner = &ctx;
    host = ZvRef<QelAppLibHostinfo>::Adopt(QelAppLibHostinfo::Create(&params));
    EXPECT_TRUE(host);
  }
  std::string Text(int32_t key) {
    // Text keys return 0 and put their answer in the buffer. The starting text reveals a call that
    // returned 0 without writing, since an empty answer would otherwise look the same.
    char buffer[QelAppLibHostinfo::kBufferSize] = "unchanged";
    EXPECT_EQ(host->GetValue(key, buffer), 0) << key;
    return buffer;
  }

  // The order of these members matters: the folder exists before the context and the host object,
  // and goes only after both have been destroyed.
  ZvTempFolder root{true};
  ZvContext zv;
  QelContext ctx;
  ZvRef<QelAppLibHostinfo> host;
};

TEST(QelAppLibHostinfo, WithoutTheFileTheStorageRootIsTheDocumentsFolder) {
  Host h(nullptr);
  EXPECT_EQ(h.Text(QEL_HOST_DOCUMENTS), h.root.path());
  EXPECT_EQ(h.Text(QEL_HOST_DOCUMENTS), ZvFile_GetStorageRoot().Data());
  // This default holds only while there is no hostinfo.xml; once the file exists, even without a
  // media element, the value is empty.
  EXPECT_EQ(h.Text(QEL_HOST_APP_SUBFOLDER), "/tonmesh");
  EXPECT_EQ(h.Text(QEL_HOST_DOCUMENTS_RELATIVE), "");
  EXPECT_EQ(h.Text(QEL_HOST_MUSIC), "");
  char untouched[QelAppLibHostinfo::kBufferSize] = "x";
  // Number keys answer through the return value alone. Keys such as 1000 and -1 are no error but
  // simply give 0.
  struct Number {
    int32_t key;
    int32_t value;
  } numbers[] = {{QEL_HOST_FILE_APPLIED, 0},
                 {QEL_HOST_KIND, 0},
                 {5, 0},
                 {QEL_HOST_ONE, 1},
                 {25, 0},
                 {26, 0},
                 {1000, 0},
                 {-1, 0}};
  for (const Number& n : numbers) {
    EXPECT_EQ(h.host->GetValue(n.key, untouched), n.value) << n.key;
    EXPECT_STREQ(untouched, "x") << "a number leaves the buffer";
  }
  EXPECT_EQ(h.host->IsAvailable(), ZV_ERR_UNKNOWN);
  EXPECT_EQ(h.host->Reserved(), 0);
  int calls = 0;
  EXPECT_EQ(h.host->EnumerateMedia(
                0, [](void* u, const char*) { ++*static_cast<int*>(u); }, &calls),
            0);
  EXPECT_EQ(calls, 0);
}

TEST(QelAppLibHostinfo, TheFileSetsTheFoldersAndTheirDocumentsRelativeForms) {
  // Dropping one letter makes room for the leading slash, so the paths are 254 and 255 bytes long.
  // They sit on either side of the limit: the first is stored whole, the second is ignored and its
  // key stays empty.
  const std::string long254(254, 'a');
  const std::string long255(255, 'b');
  const std::string file =
      "<hostinfo debug=\"7\">\n"
      "  <media documents=\"/d/Docs\" photos=\"/d/Docs/sub\" videos=\"/d/DocsMore/v\"\n"
      "         music=\"/e/Music &amp; more\" sounds=\"/" +
      long254.substr(1) +
      "\"\n"
      "         ringtones=\"/" +
      long255.substr(1) +
      "\" recordings=\"rec\">\n"
      "  </media>\n"
      "</hostinfo>\n";
  Host h(file.c_str());
  EXPECT_EQ(h.Text(QEL_HOST_DOCUMENTS), "/d/Docs");
  // The documents folder is not shortened against itself: its relative form is the full path, as
  // it is for folders outside it.
  EXPECT_EQ(h.Text(QEL_HOST_DOCUMENTS_RELATIVE), "/d/Docs");
  EXPECT_EQ(h.Text(QEL_HOST_PHOTOS), "/d/Docs/sub");
  // The documents path is cut off the front and the slash stays: /d/Docs/sub less /d/Docs leaves
  // /sub.
  EXPECT_EQ(h.Text(QEL_HOST_PHOTOS_RELATIVE), "/sub");
  // A folder that merely begins with the same letters is not inside it.
  EXPECT_EQ(h.Text(QEL_HOST_VIDEOS_RELATIVE), "/d/DocsMore/v");
  EXPECT_EQ(h.Text(QEL_HOST_MUSIC), "/e/Music & more");
  EXPECT_EQ(h.Text(QEL_HOST_MUSIC_RELATIVE), "/e/Music & more");
  EXPECT_EQ(h.Text(QEL_HOST_SOUNDS), "/" + long254.substr(1));
  EXPECT_EQ(h.Text(QEL_HOST_RINGTONES), "") << "255 bytes do not fit: ignored";
  EXPECT_EQ(h.Text(QEL_HOST_RECORDINGS), "rec");
  EXPECT_EQ(h.Text(QEL_HOST_APP_SUBFOLDER), "");
  // Number keys do not need a buffer, so null is allowed for them.
  EXPECT_EQ(h.host->GetValue(QEL_HOST_FILE_APPLIED, nullptr), 1);
  EXPECT_EQ(h.host->GetValue(QEL_HOST_KIND, nullptr), 7);

  ZipMount mount(h.host.get(), "corvastrelle/tonmesh/paks/zips");
  EXPECT_EQ(mount.texts[0], "/d/Docs");      // key 1
  EXPECT_EQ(mount.texts[3], "/sub");         // key 3
  EXPECT_EQ(mount.texts[6], "/d/Docs");      // key 6 with key 19 (empty) appended
  EXPECT_EQ(mount.texts[8], "/d/Docs/sub");  // key 7
  EXPECT_EQ(mount.texts[11], "");
  EXPECT_EQ(mount.hostKind, 7);
  EXPECT_EQ(mount.packFolder, "corvastrelle/tonmesh/paks/zips");
  EXPECT_EQ(mount.hostinfo.get(), h.host.get());
}

TEST(QelAppLibHostinfo, AFileWithoutMediaOnlyMarksItselfApplied) {
  Host h("<hostinfo> </hostinfo>");
  EXPECT_EQ(h.Text(QEL_HOST_DOCUMENTS), h.root.path());
  EXPECT_EQ(h.Text(QEL_HOST_APP_SUBFOLDER), "");
  EXPECT_EQ(h.host->GetValue(QEL_HOST_FILE_APPLIED, nullptr), 1);
  ZipMount mount(h.host.get(), "z");
  // The mount joins the documents folder and the application subfolder. The file has emptied the
  // subfolder, so only the root remains, whereas the host without a file below ends in /tonmesh.
  EXPECT_EQ(mount.texts[6], h.root.path());
  Host plain(nullptr);
  ZipMount plainMount(plain.host.get(), "z");
  EXPECT_EQ(plainMount.texts[6], plain.root.path() + "/tonmesh");
}

TEST(QelAppLibHostinfo, VirtualPathsMapAndCompare) {
  Host h(nullptr);
  // A known device prefix is dropped whatever its case and with or without a leading slash; the
  // rest is made to start with a slash, except after platfs, where C:/Data stays as it is. The
  // longer hostfsroot has to be told from hostfs, or its row would give root/etc/f. An unknown
  // name such as card is kept as an ordinary folder.
  struct Map {
    const char* in;
    const char* out;
  } maps[] = {{"device/hostfs/Music/a.mid", "/Music/a.mid"},
              {"/device/platfs/C:/Data", "C:/Data"},
              {"songs/a.mid", "/songs/a.mid"},
              {"/songs/a.mid", "/songs/a.mid"},
              {"DEVICE/Volume/x", "/x"},
              {"device/hostfsroot/etc/f", "/etc/f"},
              {"device/card/f", "/card/f"},
              {"/", "/"},
              {"", "/"}};
  for (const Map& m : maps) {
    std::string out;
    EXPECT_EQ(h.host->MapPath(m.in, &out), 0);
    EXPECT_EQ(out, m.out) << m.in;
  }
  // Both sides are mapped first and then compared without regard to case: device/volume/x becomes
  // /x and equals /X. The platfs row differs because its x gains no slash while the plain x
  // becomes /x. A null path on the left compares as unequal.
  struct Same {
    const char* a;
    const char* b;
    int32_t equal;
  } pairs[] = {{"device/volume/x", "/X", 1},
               {"/device/hostfs/A/b", "device/hostfsroot/a/B", 1},
               {"device/platfs/x", "x", 0},
               {"a", "ab", 0},
               {nullptr, "x", 0}};
  for (const Same& p : pairs)
    EXPECT_EQ(h.host->PathsEqual(p.a, p.b), p.equal) << (p.a ? p.a : "null") << " " << p.b;
}

TEST(QelAppLibHostinfo, WithoutTheDesktopsProgramsThereIsNoMailAndNoOpener) {
  StandInPrograms none;
  Host h(nullptr);
  // The old entry shows that the list is cleared even when no handler is found.
  std::vector<std::string> handlers = {"stale"};
  EXPECT_EQ(h.host->FindMailHandlers("anyfile.wav", "s", "b", &handlers), 0);
  EXPECT_TRUE(handlers.empty());
  const uint8_t data[1] = {0};
  EXPECT_EQ(h.host->SendMail("s", "b", "h", "a.wav", "/r/a.wav", data, 1), ZV_ERR_UNKNOWN);
  EXPECT_EQ(h.host->OpenFile("/x.pdf"), ZV_ERR_UNKNOWN);
}

TEST(QelAppLibHostinfo, MailGoesToXdgEmailAsAnArgumentVector) {
  StandInPrograms tools;
  tools.Add("xdg-email");
  Host h(nullptr);
  std::vector<std::string> handlers;
  EXPECT_EQ(h.host->FindMailHandlers("anyfile.wav", "s", "b", &handlers), 1);
  EXPECT_EQ(handlers, std::vector<std::string>{"E-mail"});
  const uint8_t data[1] = {0};
  // The blanks, quotes, line break and shell characters must arrive unchanged, each text as one
  // argument, which holds only if no shell reads the command. The attachment goes by its path; the
  // short file name does not appear among the arguments.
  EXPECT_EQ(h.host->SendMail("Süß; $(x)", "B\r\n'two'", "E-mail", "tm3abcde.wav",
                             "/r/my take.wav", data, 1),
            0);
  EXPECT_EQ(h.host->SendMail("S", "B", "E-mail", "", "", nullptr, 0), 0);
  EXPECT_EQ(tools.Calls("xdg-email"),
            (std::vector<std::vector<std::string>>{
                {"--subject", "Süß; $(x)", "--body", "B\r\n'two'", "--attach", "/r/my take.wav"},
                {"--subject", "S", "--body", "B"}}));
  // A mail program that fails is a failure.
  tools.Add("xdg-email", 2);
  EXPECT_EQ(h.host->SendMail("S", "B", "E-mail", "", "", nullptr, 0), ZV_ERR_ARG);
}

// The desktop's mail programs are listed by name, the user's default first,
// and the chosen one is started on a mailto address as an argument vector;
// xdg-email only takes the mail when no program is declared.
TEST(QelAppLibHostinfo, MailGoesToTheChosenDesktopMailProgram) {
  StandInPrograms tools;
  tools.Add("xdg-email");
  tools.Add("postbox");
  tools.Add("quill", 3);  // a mail program that refuses
  // In this command line %c stands for the program's name and %u for the mailto address; the
  // quotes keep the name together as one argument.
  tools.AddMailProgram("postbox.desktop", "Postbox", "postbox --compose \"%c\" %u");
  tools.AddMailProgram("quill.desktop", "Quill", "quill %U", true, true);
  tools.AddMailProgram("quill2.desktop", "Quill", "quill %U", false, true);
  Host h(nullptr);
  std::vector<std::string> handlers;
  EXPECT_EQ(h.host->FindMailHandlers("anyfile.wav", "s", "b", &handlers), 3);
  // Mail is sent by choosing one of these labels, so they have to differ: the second Quill has its
  // desktop file name added.
  EXPECT_EQ(handlers,
            (std::vector<std::string>{"Quill", "Postbox", "Quill (quill2.desktop)"}));
  const uint8_t data[1] = {0};
  EXPECT_EQ(h.host->SendMail("My Jam & co", "Line 1\r\nLine 2", "Postbox", "tm3abcde.wav",
                             "/r/my take.wav", data, 1),
            0);
  // SendMail can return before the started program has recorded its call, so the test waits for
  // the record before reading it.
  ASSERT_TRUE(tools.WaitForCalls("postbox", 1));
  // Reserved characters in the values are percent-encoded: the ampersand in the subject becomes
  // %26, otherwise it would start a new field. A line break becomes %0D%0A and a slash in the path
  // %2F.
  EXPECT_EQ(tools.Calls("postbox"),
            (std::vector<std::vector<std::string>>{
                {"--compose", "Postbox",
                 "mailto:?subject=My%20Jam%20%26%20co&body=Line%201%0D%0ALine%202"
                 "&attach=%2Fr%2Fmy%20take.wav"}}));
  // A program that fails at once is a failure; xdg-email was never asked.
  EXPECT_EQ(h.host->SendMail("S", "B", "Quill", "", "", nullptr, 0), ZV_ERR_ARG);
  EXPECT_EQ(tools.Calls("quill"),
            (std::vector<std::vector<std::string>>{{"mailto:?subject=S&body=B"}}));
  EXPECT_TRUE(tools.Calls("xdg-email").empty());
  // With a null attachment path the attach field is left out, while the body field is written even
  // with nothing in it.
  EXPECT_EQ(QelHost_MailtoAddress("a?b", "", nullptr), "mailto:?subject=a%3Fb&body=");
}

TEST(QelAppLibHostinfo, FilesOpenThroughXdgOpenAndItsFailureIsCounted) {
  StandInPrograms tools;
  tools.Add("xdg-open");
  Host h(nullptr);
  EXPECT_EQ(h.host->OpenFile(""), ZV_ERR_ARG);
  EXPECT_EQ(h.host->OpenFile("/docs/a b.pdf"), 0);
  ASSERT_TRUE(tools.WaitForCalls("xdg-open", 1));
  EXPECT_EQ(tools.Calls("xdg-open"), (std::vector<std::vector<std::string>>{{"/docs/a b.pdf"}}));
  tools.Add("xdg-open", 4);
  // Success means only that the program was started. Its exit status of 4 comes later and shows up
  // through TakeOpenFailures.
  EXPECT_EQ(h.host->OpenFile("/docs/c.pdf"), 0);
  // The exit is awaited elsewhere; the failure is counted once.
  int32_t failures = 0;
  // Polls for up to 6000 rounds of 10 milliseconds, about a minute, and stops at the first count
  // that is not zero.
  for (int i = 0; i < 6000 && failures == 0; ++i) {
    failures = h.host->TakeOpenFailures();
    if (failures == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(failures, 1);
  // Taking the count also resets it, so a second call finds nothing.
  EXPECT_EQ(h.host->TakeOpenFailures(), 0);
}

}  // namespace
