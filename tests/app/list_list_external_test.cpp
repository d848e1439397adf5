// XSPF playlists checked by xmllint: escaped locations round-trip, schemes
// are read without case, other schemes skipped, and a failed write keeps
// the old file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/list_list.h"
#include "tests/app/app_rig_helper.h"

namespace {

// Returns the raw status of std::system: 0 when xmllint ran and accepted the file, non-zero when
// it rejected it and also when xmllint is not installed, so a machine without it fails these tests
// instead of skipping them. The path stands in single quotes, so it must not contain one.
int XmlLint(const std::string& path) {
  const std::string cmd = "xmllint --noout '" + path + "' 2>/dev/null";
  return std::system(cmd.c_str());
}

TEST(ListListXspf, EscapedLocationsPassXmllintAndRoundTrip) {
  AppRig rig;
  const std::vector<std::string> paths = {"loops/a&b \"c\".wav", "x<y z.mid", "plain/\xc3\xa9t\xc3\xa9.ogg",
                                          "q'uote>.mid"};
  {
    // The block ends the list's life: its destructor writes the playlist, so the checks must stand
    // outside.
    ListList list(3, "pl/list.xspf", &rig.qel);
    for (const std::string& p : paths) list.FindOrAddItem(p.c_str(), LISTLIST_LAST, -1);
  }
  EXPECT_EQ(XmlLint(rig.folder / "pl/list.xspf"), 0) << rig.folder.Read("pl/list.xspf");
  ListList back(3, "pl/list.xspf", &rig.qel);
  std::vector<std::string> read;
  for (const auto& item : back.Items()) read.push_back(item->Text());
  EXPECT_EQ(read, paths);
}

TEST(ListListXspf, SchemesWithoutCaseAndOthersSkipped) {
  AppRig rig;
  rig.folder.Write("p.xspf",
                   "<?xml version=\"1.0\"?>\n<playlist version=\"1\" "
                   "xmlns=\"http://xspf.org/ns/0/\"><trackList>\n"
                   "<track><LOCATION>FILE://Music/A.MID</LOCATION></track>\n"
                   "<track><location>http://example.org/b.mid</location></track>\n"
                   "<track><location>file://c%20d &amp; e.wav</location></track>\n"
                   "</trackList></playlist>\n");
  ASSERT_EQ(XmlLint(rig.folder / "p.xspf"), 0);
  ListList list(0, nullptr, &rig.qel);
  ASSERT_EQ(list.ReadPlaylist("p.xspf"), ZV_OK);
  ASSERT_EQ(list.Items().size(), 2u);
  EXPECT_STREQ(list.Items()[0]->Text(), "Music/A.MID");
  // XML references are decoded but percent escapes are not: "c%20d &amp; e.wav" is read as "c%20d
  // & e.wav".
  EXPECT_STREQ(list.Items()[1]->Text(), "c%20d & e.wav");
}

TEST(ListListXspf, AWriteIntoAReadOnlyFolderKeepsTheOldFile) {
  AppRig rig;
  rig.folder.Write("ro/list.xspf", "old playlist");
  // The user switched to below must be able to pass through the rig's folder to reach ro.
  ASSERT_EQ(::chmod(rig.folder.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((rig.folder / "ro").c_str(), 0555), 0);
  ListList list(0, nullptr, &rig.qel);
  list.FindOrAddItem("a.mid", LISTLIST_LAST, -1);
  // The superuser writes anywhere: the write runs as nobody.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  const ZvResult r = list.WritePlaylist("ro/list.xspf");
  // Only the effective id was changed, so root can be taken back; this has to come before the
  // folder's mode is restored.
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod((rig.folder / "ro").c_str(), 0755);
  EXPECT_EQ(r, ZV_ERR_ARG);
  EXPECT_EQ(rig.folder.Read("ro/list.xspf"), "old playlist");
  // The same list writes once the folder allows it, so the error came from the folder's mode and
  // not from the list.
  EXPECT_EQ(list.WritePlaylist("ro/list.xspf"), ZV_OK);
  EXPECT_EQ(XmlLint(rig.folder / "ro/list.xspf"), 0);
}

}  // namespace
