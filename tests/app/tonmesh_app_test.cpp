// The application without a window: start-up (override files, the
// auto-delete list, the archives mounted), the master volume, the pen on the
// grid against a recording sink, the track states, the state text, the menu
// and the exit, and what a first start shows.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_texts.h"
#include "app/menu_dialog.h"
#include "app/tonmesh_names.h"
#include "audio/zv_dsp.h"
#include "fx/adaptor_aom.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_time.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget.h"
#include "gui/msmobile/zv_host.h"
#include "gui/zv_host_surface.h"
#include "mixer/export_hub.h"
#include "mixer/kept_file.h"
#include "mixer/tonmesh_svr.h"
#include "platform/pf_audio.h"
#include "platform/pf_file.h"
#include "tests/app/tonmesh_app_rig_helper.h"
#include "tests/common/peak_memory.h"
#include "tests/common/scoped_env.h"
#include "tests/common/test_zip.h"
#include "tests/common/text_boxes.h"

namespace {

// The lines of the program's own words ("Tonmesh: ...") in what it wrote
// on standard error.
size_t TonmeshLines(const std::string& said) {
  size_t n = 0;
  for (size_t at = said.find("Tonmesh: "); at != std::string::npos; at = said.find("Tonmesh: ", at + 1))
    n += at == 0 || said[at - 1] == '\n' ? 1 : 0;
  return n;
}

// The mesh480 skin as shipped, from the built content.
std::string ShippedSkin() {
  ZvContext zv;
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  zv.fileSystem.MountZip(zip.c_str(), "", nullptr);
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data(
      zv.fileSystem.LoadFile("corvastrelle/tonmesh/skins/mesh480/skin.xml", &size));
  return data ? std::string(reinterpret_cast<const char*>(data.get()), size) : std::string();
}

// ---------------------------------------------------------------------------
// Names and lists from outside

TEST(TonmeshNames, OneCheckForOutsideNames) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {{"take 1.wav", true}, {"", false},       {"a/b", false},  {"a\\b", false},
               {"a\"b", false},      {"..", false},     {"x..y", false}, {"a\tb", false},
               {"a\rb", false},      {"\x7f", false},   {".hidden", true}, {"Mix é", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TonmeshName_IsSafe(std::string(c.name)), c.safe);
  }
  // Auto-delete entries reach only the program's own tree.
  const struct {
    std::string entry;
    const char* path;  // below the storage root; empty: refused
  } entries[] = {
      {"/corvastrelle/tonmesh/a.tmp", "corvastrelle/tonmesh/a.tmp"},
      {"\\corvastrelle\\tonmesh\\recordings\\a.wav.part",
       "corvastrelle/tonmesh/recordings/a.wav.part"},
      {"corvastrelle/tonmesh/a", "corvastrelle/tonmesh/a"},
      {"\\a.tmp", ""},
      {"/thesis.odt", ""},
      {"/corvastrelle/tonmesh", ""},
      {"/corvastrelle/tonmesh/", ""},
      {"/corvastrelle/tonmesh/../../x", ""},
      {"/corvastrelle/tonmesh/./x", ""},
      {"/corvastrelle/other/x", ""},
      {"//corvastrelle/tonmesh/x", ""},
      {"/corvastrelle/tonmesh/x\r", ""},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.entry);
    EXPECT_EQ(TonmeshName_AutoDeleteEntry(e.entry.data(), e.entry.size()), e.path);
  }
}

TEST(TonmeshAdaptor, StaleTemporaryFilesGoOnlyFromTheProgramsFolders) {
  ZvTempFolder top;
  const std::string root = top / "store";
  // A process number that no process has now: a killed import's.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  struct Case {
    std::string path;
    bool removed;
  };
  const std::string ours = ".tonmesh-tmp-" + dead;
  const Case cases[] = {
      {"store/corvastrelle/tonmesh/mixes/" + ours + "-1", true},
      {"store/corvastrelle/tonmesh/configuration/" + ours + "-2", true},
      // The top of the storage folder is the user's documents folder.
      {"store/" + ours + "-0", false},
      {"store/mixes/" + ours + "-0", false},
      {"store/corvastrelle/media/web/" + ours + "-5", false},
      {"store/corvastrelle/tonmesh/mixes/Imported.tonmesh", false},
      {"store/Music/" + ours + "-3", false},  // not a folder of ours
      {"store/corvastrelle/other/" + ours + "-6", false},
      {"outside/" + ours + "-4", false},
      {"outside/tree/" + ours + "-7", false},  // reached through a link
      // Names a person gives, in the root and in the mixes folder.
      {"store/report.tmp-2024-05", false},
      {"store/corvastrelle/tonmesh/mixes/My song.tmp-1-2", false},
      {"store/state.xml.tmp-" + dead + "-0", false},
  };
  for (const Case& c : cases) top.Write(c.path, "x");
  std::filesystem::create_directory_symlink(top / "outside/tree",
                                            top / "store/corvastrelle/tonmesh/linked");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Tonmesh_RemoveStaleTemporaryFiles(root), 2);
  const std::string said = testing::internal::GetCapturedStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(top.Exists(c.path), !c.removed);
    // Each deletion is named in one line of its own.
    const std::string line = "Tonmesh: deleted a temporary file a killed writer left: " +
                             c.path.substr(6) + "\n";
    EXPECT_EQ(said.find(line) != std::string::npos, c.removed) << said;
  }
  EXPECT_EQ(TonmeshLines(said), 2u) << said;

  // A tree of the program's that is itself a link is not entered.
  ZvTempFolder other;
  other.Write("elsewhere/tonmesh/mixes/" + ours + "-1", "x");
  std::filesystem::create_directories(other / "store");
  std::filesystem::create_directory_symlink(other / "elsewhere", other / "store/corvastrelle");
  EXPECT_EQ(Tonmesh_RemoveStaleTemporaryFiles(other / "store"), 0);
  EXPECT_TRUE(other.Exists("elsewhere/tonmesh/mixes/" + ours + "-1"));
}

// The auto-delete list is the program's own, in its own tree: it deletes
// regular files below "corvastrelle/tonmesh/" and nothing through a link,
// then goes, and one line says what went. A list of that name at the top of
// the storage folder (the user's documents) is the user's: it deletes
// nothing and stays.
TEST(TonmeshAdaptor, AutoDeleteListDeletesOnlyListedFilesOfTheProgramsTree) {
  namespace fs = std::filesystem;
  ZvTempFolder top;
  const std::string root = top / "store";
  const std::string tree = "store/corvastrelle/tonmesh/";
  top.Write("store/thesis.odt", "the user's thesis");
  top.Write("store/holiday.jpg", "the user's photo");
  const std::string usersList = "/thesis.odt\n\\holiday.jpg\n/corvastrelle/tonmesh/recordings/kept.wav\n";
  top.Write("store/tonmesh_autodelete.dat", usersList);
  top.Write(tree + "recordings/a.wav.part", "a");
  top.Write(tree + "recordings/b.wav", "b");
  top.Write(tree + "recordings/kept.wav", "c");
  top.Write("outside/theirs", "the user's");
  fs::create_directories(top / (tree + "takes"));
  fs::create_directories(top / (tree + "folder"));
  fs::create_symlink(top / "outside/theirs", top / (tree + "takes/link.wav"));
  fs::create_directory_symlink(top / "outside", top / (tree + "linked"));
  ASSERT_EQ(::mkfifo((top / (tree + "fifo.wav")).c_str(), 0600), 0);
  // Each line as the program writes it: the name, a tab, the file's mark.
  auto line = [&](const std::string& entry, const std::string& file) {
    return entry + "\t" + PfFile_Mark((top / file).c_str());
  };
  top.Write(tree + "tonmesh_autodelete.dat",
            line("/corvastrelle/tonmesh/recordings/b.wav", tree + "recordings/b.wav") + "\n\n" +
                line("\\corvastrelle\\tonmesh\\recordings\\kept.wav", tree + "recordings/kept.wav") +
                "\r\n" + line("/thesis.odt", "store/thesis.odt") + "\n" +
                line("/corvastrelle/tonmesh/../../holiday.jpg", "store/holiday.jpg") + "\n" +
                "/corvastrelle/tonmesh/takes/link.wav\t1:2:3.4\n"
                "/corvastrelle/tonmesh/linked/theirs\t1:2:3.4\n"
                "/corvastrelle/tonmesh/fifo.wav\t1:2:3.4\n/corvastrelle/tonmesh/folder\t1:2:3.4\n" +
                line("corvastrelle/tonmesh/recordings/a.wav.part", tree + "recordings/a.wav.part"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(Tonmesh_AutoDeleteFiles(root), 2);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "Tonmesh: deleted what an earlier run could not: corvastrelle/tonmesh/recordings/b.wav, "
            "corvastrelle/tonmesh/recordings/a.wav.part\n");
  EXPECT_FALSE(top.Exists(tree + "recordings/b.wav"));
  EXPECT_FALSE(top.Exists(tree + "recordings/a.wav.part"));
  EXPECT_FALSE(top.Exists(tree + "tonmesh_autodelete.dat"));
  EXPECT_EQ(top.Read(tree + "recordings/kept.wav"), "c") << "\"\\r\" stays part of its line";
  EXPECT_EQ(top.Read("store/thesis.odt"), "the user's thesis");
  EXPECT_EQ(top.Read("store/holiday.jpg"), "the user's photo");
  EXPECT_EQ(top.Read("store/tonmesh_autodelete.dat"), usersList);
  EXPECT_EQ(top.Read("outside/theirs"), "the user's");
  EXPECT_TRUE(fs::is_symlink(top / (tree + "takes/link.wav")));
  EXPECT_TRUE(fs::is_fifo(top / (tree + "fifo.wav")));
  EXPECT_TRUE(fs::is_directory(top / (tree + "folder")));
  testing::internal::CaptureStderr();
  EXPECT_EQ(Tonmesh_AutoDeleteFiles(root), 0) << "no list of its own: nothing";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(top.Read("store/thesis.odt"), "the user's thesis");
}

// A list made by hand, naming a person's mix and recording, or a line whose
// file was replaced by another of its name since it was listed, deletes
// nothing: only a file still as the program listed it goes.
TEST(TonmeshAdaptor, AnAutoDeleteListDeletesOnlyFilesStillAsTheProgramListedThem) {
  ZvTempFolder top;
  const std::string tree = "corvastrelle/tonmesh/";
  top.Write(tree + "mixes/Summer Jam.tonmesh", "the user's mix");
  top.Write(tree + "recordings/gig 2026.wav", "the user's recording");
  top.Write(tree + "recordings/take.wav.part", "a part the program discarded");
  const std::string listed = PfFile_Mark((top / (tree + "recordings/take.wav.part")).c_str());
  top.Write(tree + "recordings/old.wav.part", "listed once");
  const std::string replaced = PfFile_Mark((top / (tree + "recordings/old.wav.part")).c_str());
  std::filesystem::remove(top / (tree + "recordings/old.wav.part"));
  top.Write(tree + "recordings/old.wav.part", "a new file of that name");
  top.Write(TONMESH_AUTODELETE_PATH,
            "/corvastrelle/tonmesh/mixes/Summer Jam.tonmesh\n"
            "/corvastrelle/tonmesh/recordings/gig 2026.wav\n"
            "/corvastrelle/tonmesh/recordings/gig 2026.wav\t\n"
            "/corvastrelle/tonmesh/recordings/gig 2026.wav\tmine\n"
            "/corvastrelle/tonmesh/recordings/old.wav.part\t" + replaced + "\n" +
            "/corvastrelle/tonmesh/recordings/take.wav.part\t" + listed + "\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Tonmesh_AutoDeleteFiles(top.path()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Tonmesh: deleted what an earlier run could not: "
            "corvastrelle/tonmesh/recordings/take.wav.part\n");
  EXPECT_FALSE(top.Exists(tree + "recordings/take.wav.part"));
  EXPECT_EQ(top.Read(tree + "mixes/Summer Jam.tonmesh"), "the user's mix");
  EXPECT_EQ(top.Read(tree + "recordings/gig 2026.wav"), "the user's recording");
  EXPECT_EQ(top.Read(tree + "recordings/old.wav.part"), "a new file of that name");
}

// A list the program did not write as a regular file of its tree is not
// read, not waited on and not deleted, and is named in one line; one of
// that name at the top of the storage folder, or behind a folder that is a
// link, is none of the program's and passes in silence. A list larger than
// any the program writes (a sparse 3 GiB one) is named before a byte of it
// is read.
TEST(TonmeshAdaptor, AnAutoDeleteListThatIsNoFileOfTheTreeIsLeftUnread) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    void (*make)(const ZvTempFolder& top);
    const char* list;  // what stands at the list's place afterwards
    const char* why;   // what the line says of the list; null: no line
  };
  const std::string names = "/corvastrelle/tonmesh/recordings/kept.wav\n";
  static std::string text;
  text = names;
  const Case cases[] = {
      {"a FIFO",
       [](const ZvTempFolder& top) {
         ::mkfifo((top / "store/corvastrelle/tonmesh/tonmesh_autodelete.dat").c_str(), 0600);
       },
       "corvastrelle/tonmesh/tonmesh_autodelete.dat", "is a FIFO"},
      {"3 GiB",
       [](const ZvTempFolder& top) {
         top.Write("store/corvastrelle/tonmesh/tonmesh_autodelete.dat", text);
         const std::string list = top / "store/corvastrelle/tonmesh/tonmesh_autodelete.dat";
         EXPECT_EQ(::truncate(list.c_str(), 3LL << 30), 0);
       },
       "corvastrelle/tonmesh/tonmesh_autodelete.dat", "is larger than 64 KiB"},
      {"a link to a list elsewhere",
       [](const ZvTempFolder& top) {
         top.Write("outside/list", text);
         fs::create_symlink(top / "outside/list",
                            top / "store/corvastrelle/tonmesh/tonmesh_autodelete.dat");
       },
       "corvastrelle/tonmesh/tonmesh_autodelete.dat", "is a link"},
      {"a link to /dev/zero",
       [](const ZvTempFolder& top) {
         fs::create_symlink("/dev/zero", top / "store/corvastrelle/tonmesh/tonmesh_autodelete.dat");
       },
       "corvastrelle/tonmesh/tonmesh_autodelete.dat", "is a link"},
      {"a FIFO at the top of the storage folder",
       [](const ZvTempFolder& top) {
         ::mkfifo((top / "store/tonmesh_autodelete.dat").c_str(), 0600);
       },
       "tonmesh_autodelete.dat", nullptr},
      {"a link to /dev/zero at the top of the storage folder",
       [](const ZvTempFolder& top) {
         fs::create_symlink("/dev/zero", top / "store/tonmesh_autodelete.dat");
       },
       "tonmesh_autodelete.dat", nullptr},
      {"the program's folder a link",
       [](const ZvTempFolder& top) {
         top.Write("elsewhere/tonmesh/tonmesh_autodelete.dat", text);
         top.Write("elsewhere/tonmesh/recordings/kept.wav", "c");
         fs::remove_all(top / "store/corvastrelle/tonmesh");
         fs::create_directory_symlink(top / "elsewhere/tonmesh", top / "store/corvastrelle/tonmesh");
       },
       "corvastrelle/tonmesh/tonmesh_autodelete.dat", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvTempFolder top;
    top.Write("store/corvastrelle/tonmesh/recordings/kept.wav", "c");
    c.make(top);
    testing::internal::CaptureStderr();
    std::string deleted;
    const long grownKb = PeakMemory_GrowthKb(
        [&top] { return std::to_string(Tonmesh_AutoDeleteFiles(top / "store")); }, &deleted);
    EXPECT_EQ(deleted, "0");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.why ? "Tonmesh: " + top / ("store/" + std::string(c.list)) + " " + c.why +
                          "; it is not read and left as it is.\n"
                    : std::string());
    EXPECT_GE(grownKb, 0);
    EXPECT_LT(grownKb, 64 * 1024);
    EXPECT_TRUE(fs::exists(fs::symlink_status(top / ("store/" + std::string(c.list)))));
    for (const char* kept :
         {"store/corvastrelle/tonmesh/recordings/kept.wav", "elsewhere/tonmesh/recordings/kept.wav"}) {
      if (top.Exists(kept)) {
        EXPECT_EQ(top.Read(kept), "c");
      }
    }
  }
}

// What the program could not delete of its own goes on its list and goes at
// the next start; nothing else is ever listed.
TEST(TonmeshAdaptor, OwnFilesThatCannotBeDeletedGoAtTheNextStart) {
  ZvTempFolder top;
  ScopedEnv root("TONMESH_STORAGE_ROOT", top.path());
  const std::string tree = "corvastrelle/tonmesh/";
  top.Write(tree + "recordings/take.wav.part", "part");
  top.Write("thesis.odt", "the user's");
  auto fail = [](const char*) { return -1; };
  EXPECT_EQ(TonmeshKept_DeleteOwnFile(top / (tree + "recordings/take.wav.part"), fail), 1);
  EXPECT_EQ(TonmeshKept_DeleteOwnFile(top / (tree + "recordings/take.wav.part"), fail), 1);
  EXPECT_EQ(TonmeshKept_DeleteOwnFile(top / "thesis.odt", fail), -1) << "not of the tree";
  EXPECT_EQ(TonmeshKept_DeleteOwnFile(top / (tree + "recordings/gone.wav"), fail), 0);
  EXPECT_EQ(top.Read(TONMESH_AUTODELETE_PATH),
            "/corvastrelle/tonmesh/recordings/take.wav.part\t" +
                PfFile_Mark((top / (tree + "recordings/take.wav.part")).c_str()) + "\n")
      << "listed once, with its mark";
  testing::internal::CaptureStderr();
  EXPECT_EQ(Tonmesh_AutoDeleteFiles(top.path()), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(top.Exists(tree + "recordings/take.wav.part"));
  EXPECT_EQ(top.Read("thesis.odt"), "the user's");
  // A deletion that works lists nothing.
  top.Write(tree + "recordings/b.wav", "b");
  EXPECT_EQ(TonmeshKept_DeleteOwnFile(top / (tree + "recordings/b.wav")), 0);
  EXPECT_FALSE(top.Exists(tree + "recordings/b.wav"));
  EXPECT_FALSE(top.Exists(TONMESH_AUTODELETE_PATH));
}

TEST(TonmeshAdaptor, MountsZipsByTheirExtensionInAnyCase) {
  REQUIRE_CONTENT();
  ZvTempFolder top;
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  std::filesystem::create_directories(top / "virizazo");
  std::filesystem::copy_file(zip, top / "virizazo/Songs.ZIP");
  std::filesystem::copy_file(zip, top / "virizazo/songs.zip.bak");
  ZvContext zv;
  EXPECT_EQ(Tonmesh_MountZipsInFolder(&zv.fileSystem, top / "virizazo"), 1);
  ASSERT_NE(zv.fileSystem.mounts.Head(), nullptr);
  EXPECT_EQ(zv.fileSystem.mounts.Head(), zv.fileSystem.mounts.Tail());
  EXPECT_NE(std::string(zv.fileSystem.mounts.Head()->element->zip.GetPath().GetPath()).find(
                "Songs.ZIP"),
            std::string::npos);
  EXPECT_EQ(Tonmesh_MountZipsInFolder(&zv.fileSystem, top / "absent"), 0);
  // A FIFO named like an archive is skipped with a line, never waited on
  // (in a child with an alarm, so a wait fails instead of hanging).
  ASSERT_EQ(::mkfifo((top / "virizazo/x.zip").c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(5);
    ZvContext other;
    ::_exit(Tonmesh_MountZipsInFolder(&other.fileSystem, top / "virizazo"));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(WIFEXITED(status)) << "the FIFO was waited on";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(said.find("x.zip is not a regular file"), std::string::npos) << said;
  // The storage folders are made when asked, and their archives mounted.
  EXPECT_EQ(Tonmesh_MountStorageFolders(&zv.fileSystem, top.path(), 1), 0);
  EXPECT_TRUE(top.Exists("corvastrelle/tonmesh/paks"));
  EXPECT_TRUE(top.Exists("corvastrelle/tonmesh/zips"));
  std::filesystem::copy_file(zip, top / "corvastrelle/tonmesh/zips/more.zip");
  EXPECT_EQ(Tonmesh_MountStorageFolders(&zv.fileSystem, top.path(), 0), 1);
}

TEST(TonmeshAdaptor, PacksOnAStorageCardJoinThePackListAndTheCardIsLeftAsItWas) {
  REQUIRE_CONTENT();
  ZvTempFolder media;
  std::filesystem::create_directories(media / "MY CARD/corvastrelle/tonmesh/paks");
  ASSERT_TRUE(WriteZip(media / "MY CARD/corvastrelle/tonmesh/paks/cardpacks.zip",
                       {{"corvastrelle/tonmesh/paks/cardpak/pak.xml", "<pak> </pak>"}}));
  std::filesystem::create_directories(media / "OTHER");
  // Links on cards that lead out of them, to zips elsewhere: a folder of
  // packs, a zip, and the program's whole folder on the card.
  ZvTempFolder elsewhere;
  auto outside = [&](const std::string& pack) {
    const std::filesystem::path folder = elsewhere / pack;
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(WriteZip(folder / (pack + ".zip"),
                         {{"corvastrelle/tonmesh/paks/" + pack + "/pak.xml", "<pak> </pak>"}}));
    return folder;
  };
  std::filesystem::create_directories(media / "LINKS/corvastrelle/tonmesh/paks");
  std::filesystem::create_directory_symlink(outside("folderlinked"),
                                            media / "LINKS/corvastrelle/tonmesh/zips");
  std::filesystem::create_symlink(outside("ziplinked") / "ziplinked.zip",
                                  media / "LINKS/corvastrelle/tonmesh/paks/ziplinked.zip");
  const std::filesystem::path tree = outside("treelinked");
  std::filesystem::create_directories(tree / "tonmesh/paks");
  std::filesystem::rename(tree / "treelinked.zip", tree / "tonmesh/paks/treelinked.zip");
  std::filesystem::create_directories(media / "TREE/corvastrelle");
  std::filesystem::create_directory_symlink(tree / "tonmesh", media / "TREE/corvastrelle/tonmesh");
  {
    ScopedEnv cards("TONMESH_MEDIA_ROOT", media.path());
    TonmeshAppHarness h;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.Start());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(h.Core()->Packs().FindFolder("cardpak"), nullptr);
    for (const char* pack : {"folderlinked", "ziplinked", "treelinked"}) {
      SCOPED_TRACE(pack);
      EXPECT_EQ(h.Core()->Packs().FindFolder(pack), nullptr);
      EXPECT_NE(said.find(std::string(pack) + ".zip leads out of its storage card"),
                std::string::npos)
          << said;
    }
    EXPECT_EQ(TonmeshLines(said), 3u) << said;
    h.Stop();
  }
  EXPECT_FALSE(media.Exists("OTHER/corvastrelle"));
}

// An archive of the storage folder that cannot be mounted is named in one
// line and left as it is.
TEST(TonmeshAdaptor, ArchivesThatCannotBeMountedAreNamed) {
  REQUIRE_CONTENT();
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  ZvTempFolder top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  std::filesystem::create_directories(top / "corvastrelle/tonmesh/paks");
  std::string bytes;
  {
    std::ifstream in(zip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  top.Write("corvastrelle/tonmesh/paks/cut.zip", bytes.substr(0, bytes.size() / 2));
  top.Write("corvastrelle/tonmesh/paks/locked.zip", bytes);
  ASSERT_EQ(::chmod((top / "corvastrelle/tonmesh/paks/locked.zip").c_str(), 0), 0);
  top.Write("corvastrelle/tonmesh/paks/whole.zip", bytes);
  ZvContext zv;
  testing::internal::CaptureStderr();
  // The superuser reads anything: the mount runs as nobody.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  const int32_t mounted = Tonmesh_MountStorageFolders(&zv.fileSystem, top.path(), 0);
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(mounted, 1);
  EXPECT_EQ(TonmeshLines(said), 2u) << said;
  EXPECT_NE(said.find("cut.zip is cut short or is no zip archive; it is skipped"), std::string::npos)
      << said;
  EXPECT_NE(said.find("locked.zip cannot be read (Permission denied)"), std::string::npos) << said;
  EXPECT_EQ(top.Read("corvastrelle/tonmesh/paks/cut.zip"), bytes.substr(0, bytes.size() / 2));
}

// Archives of the storage folder at the entry limit mount, whichever way
// their end record states 65,535 entries; one whose count wrapped past it
// (65,536 recorded as 0, 65,537 as 1) is named in one line as any archive
// over the limit is, never mounted empty or with one entry.
TEST(TonmeshAdaptor, ArchivesAtTheEntryLimitMountAndWrappedCountsAreNamed) {
  struct Case {
    const char* name;
    uint64_t entries, stated;
    bool zip64;
    bool mounts;
  };
  const Case cases[] = {
      {"at-limit.zip", 65535, 65535, false, true},
      {"at-limit-zip64.zip", 65535, 65535, true, true},
      {"wrapped-to-none.zip", 65536, 65536, false, false},
      {"wrapped-to-one.zip", 65537, 65537, false, false},
  };
  ZvTempFolder top;
  for (const Case& c : cases)
    top.Write(std::string("corvastrelle/tonmesh/paks/") + c.name,
              ZipOfEmptyEntries(c.entries, c.stated, c.zip64));
  ZvContext zv;
  testing::internal::CaptureStderr();
  const int32_t mounted = Tonmesh_MountStorageFolders(&zv.fileSystem, top.path(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(mounted, 2);
  EXPECT_EQ(TonmeshLines(said), 2u) << said;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = top / "corvastrelle/tonmesh/paks/" + c.name;
    const std::string line = "Tonmesh: the archive " + path +
                             " holds more than 65535 entries, the most an archive may; it is "
                             "skipped and left as it is.\n";
    bool found = false;
    for (auto* m = zv.fileSystem.mounts.Head(); m; m = m->next)
      found = found || m->element->zip.GetPath().GetPath() == path;
    EXPECT_EQ(found, c.mounts);
    if (c.mounts) {
      EXPECT_EQ(said.find(path), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find(line), std::string::npos) << said;
    }
  }
}

// ---------------------------------------------------------------------------
// Start-up

// A skin of the storage folder the program cannot use, or a skin an
// override file names that is not there, gives way to the shipped skin: the
// program starts and says so in a box once the splash has gone.
TEST(TonmeshApp, AnUnusableSkinGivesWayToTheShippedOneWithAWord) {
  REQUIRE_CONTENT();
  std::string noList;
  {
    const std::string skin = ShippedSkin();
    ASSERT_FALSE(skin.empty());
    std::istringstream lines(skin);
    for (std::string line; std::getline(lines, line);)
      if (line.find("<list") == std::string::npos) noList += line + "\n";
    ASSERT_NE(noList.size(), skin.size());
  }
  struct Case {
    const char* path;
    std::string text;
    const char* said;
  };
  const Case cases[] = {
      {"corvastrelle/tonmesh/skins/mesh480/skin.xml", noList, "corvastrelle/tonmesh/skins"},
      {"mm_forceskinprefix.tmp", "nosuchskin_", "\"nosuchskin_\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TonmeshAppHarness h;
    h.rig.folder.Write(c.path, c.text);
    ASSERT_TRUE(h.Start());
    ASSERT_NE(h.Core()->Skin(), nullptr);
    EXPECT_EQ(h.Core()->Skin()->DesignWidth(), 480);
    EXPECT_TRUE(h.ui.boxes.empty()) << "not over the splash";
    h.Advance(3100);
    ASSERT_EQ(h.ui.boxes.size(), 1u);
    EXPECT_NE(h.ui.boxes[0].find("the shipped skin is shown"), std::string::npos) << h.ui.boxes[0];
    EXPECT_NE(h.ui.boxes[0].find(c.said), std::string::npos) << h.ui.boxes[0];
  }
}

// Files the start reads larger than their kind can be (sparse, 3 GiB): an
// archive in the program's own folder, the auto-delete list, the fixed
// options and a pack's pak.xml are each named in one line, kept as they
// are, and the program starts.
TEST(TonmeshApp, TheStartNamesEachFileItRefusesForItsSize) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ZvTempFolder program;
  std::filesystem::create_directories(program / "ui");
  std::filesystem::create_symlink(std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip",
                                  program / "ui/tonmesh_content.zip");
  ScopedEnv appDir("TONMESH_APP_DIR", program.path());
  const ZvTempFolder& root = h.rig.folder;
  const std::vector<std::pair<std::string, std::string>> huge = {
      {program / "ui/huge.zip", "the archive " + program / "ui/huge.zip" +
                                    " is cut short or is no zip archive; it is skipped and left "
                                    "as it is."},
      {root / TONMESH_AUTODELETE_PATH,
       root / TONMESH_AUTODELETE_PATH +
           " is larger than 64 KiB; it is not read and left as it is."},
      {root / "corvastrelle/tonmesh/fixedoptions.xml",
       "the fixed options file " + root / "corvastrelle/tonmesh/fixedoptions.xml" +
           " is larger than 1 MiB; it is not read and left as it is, and the program's own "
           "fixed options are in effect."},
      {root / "corvastrelle/tonmesh/paks/big/pak.xml",
       root / "corvastrelle/tonmesh/paks/big/pak.xml" +
           " is larger than 64 KiB; it is not read and left as it is."},
  };
  for (const auto& f : huge) {
    std::filesystem::create_directories(std::filesystem::path(f.first).parent_path());
    std::ofstream(f.first).close();
    ASSERT_EQ(::truncate(f.first.c_str(), 3LL << 30), 0) << f.first;
  }
  testing::internal::CaptureStderr();
  const bool started = h.Start();
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started);
  for (const auto& f : huge) {
    SCOPED_TRACE(f.first);
    EXPECT_NE(said.find("Tonmesh: " + f.second + "\n"), std::string::npos) << said;
    struct stat st {};
    ASSERT_EQ(::stat(f.first.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3LL << 30);
  }
  EXPECT_EQ(TonmeshLines(said), huge.size()) << said;
  EXPECT_EQ(h.Core()->Packs().FindFolder("big"), nullptr);
  // The program's own fixed options stand in for the refused file: without
  // them a recording was offered as MIDI and failed.
  EXPECT_NE(h.Core()->Glue().fixed.recordFormats.find("wav"), std::string::npos)
      << h.Core()->Glue().fixed.recordFormats;
  h.Stop();
}

// Fixed options of the user's that cannot be used whole, or that lie behind
// a link leading out of the storage folder (not read, as the options and
// the state are not), are named in one line and left as they are; the
// program's own are in effect, so Record offers a WAV recording, never the
// MIDI file that failed.
TEST(TonmeshApp, FixedOptionsOfTheUsersThatCannotBeUsedLeaveTheProgramsOwn) {
  REQUIRE_CONTENT();
  const std::string fixed = "corvastrelle/tonmesh/fixedoptions.xml";
  // Fixed options the program could use, outside the storage folder.
  ZvTempFolder outside;
  outside.Write("fixedoptions.xml",
                "<fixedoptions><rtformats rates=\"8000,1;\" formats=\"AU 16-bit,au,16,;\"> "
                "</rtformats><recformats rates=\"8000,1;\" formats=\"AU 16-bit,au,16,;\"> "
                "</recformats><product name=\"Mine\"> </product></fixedoptions>");
  struct Case {
    const char* name;
    std::function<void(ZvTempFolder&)> make;
    std::string why;
    bool asRootOnly = false;  // a case the superuser cannot make
  };
  const Case cases[] = {
      {"a folder", [&](ZvTempFolder& f) { std::filesystem::create_directories(f / fixed); },
       "is a folder"},
      {"a FIFO",
       [&](ZvTempFolder& f) {
         f.Write(fixed, "");
         std::filesystem::remove(f / fixed);
         ASSERT_EQ(::mkfifo((f / fixed).c_str(), 0600), 0);
       },
       "is a FIFO"},
      {"unreadable: a link to itself",
       [&](ZvTempFolder& f) {
         f.Write(fixed, "");
         std::filesystem::remove(f / fixed);
         std::filesystem::create_symlink("fixedoptions.xml", f / fixed);
       },
       "is a link that leads to no file (Too many levels of symbolic links)"},
      {"unreadable: no read permission",
       [&](ZvTempFolder& f) {
         f.Write(fixed, "<fixedoptions> </fixedoptions>");
         ::chmod((f / fixed).c_str(), 0);
       },
       "cannot be read (Permission denied)", true},
      {"not well-formed", [&](ZvTempFolder& f) { f.Write(fixed, "<fixedoptions><rtformats"); },
       "is no well-formed XML"},
      {"empty", [&](ZvTempFolder& f) { f.Write(fixed, ""); }, "is empty"},
      {"one byte", [&](ZvTempFolder& f) { f.Write(fixed, "x"); }, "is no well-formed XML"},
      {"too large",
       [&](ZvTempFolder& f) {
         f.Write(fixed, "<fixedoptions> </fixedoptions>");
         ASSERT_EQ(::truncate((f / fixed).c_str(), (1 << 20) + 1), 0);
       },
       "is larger than 1 MiB"},
      {"a link leading out of the storage folder",
       [&](ZvTempFolder& f) {
         f.Write(fixed, "");
         std::filesystem::remove(f / fixed);
         std::filesystem::create_symlink(outside / "fixedoptions.xml", f / fixed);
       },
       "leads out of the storage folder (to " + outside / "fixedoptions.xml" + ")"},
      {"no recording formats",
       [&](ZvTempFolder& f) {
         f.Write(fixed, "<fixedoptions><product name=\"Mine\"> </product></fixedoptions>");
       },
       "holds no format and rate to record the mix in (rtformats)"},
      {"no formats for takes",
       [&](ZvTempFolder& f) {
         f.Write(fixed,
                 "<fixedoptions><rtformats rates=\"8000,1;\" formats=\"AU,au,16,;\"> "
                 "</rtformats><product name=\"Mine\"> </product></fixedoptions>");
       },
       "holds no format and rate to record takes in (recformats)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asRootOnly && ::geteuid() == 0) continue;  // the superuser reads it all the same
    TonmeshAppHarness h;
    c.make(h.rig.folder);
    struct stat before {};
    ::lstat((h.rig.folder / fixed).c_str(), &before);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.Start());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(TonmeshLines(said), 1u) << said;
    EXPECT_NE(said.find("Tonmesh: the fixed options file " + h.rig.folder / fixed + " " + c.why +
                        "; it is not read and left as it is, and the program's own fixed "
                        "options are in effect.\n"),
              std::string::npos)
        << said;
    QelAppTonmeshCoreGlue& glue = h.Core()->Glue();
    EXPECT_EQ(glue.recordFormat.extension, "wav");
    EXPECT_EQ(glue.voiceFormat.extension, "wav");
    EXPECT_EQ(glue.fixed.productName, "Tonmesh") << "nothing of the refused file is taken";
    const std::vector<std::string> offered = glue.BuildRecordListItems();
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered[0], "Record the mix into mix1.wav");
    h.Stop();
    struct stat after {};
    ASSERT_EQ(::lstat((h.rig.folder / fixed).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "left as it is";
    EXPECT_EQ(after.st_size, before.st_size);
    ::chmod((h.rig.folder / fixed).c_str(), 0644);
  }
}

// The state's values not taken are each named in one line: a mode the
// program never writes opens the mixer, an external-MIDI word that is no
// number leaves it off.
TEST(TonmeshApp, AStateValueNotTakenIsNamed) {
  REQUIRE_CONTENT();
  const std::string pack = "ZV_GenMix1_DMaj";
  struct Case {
    std::string state;
    std::string said;  // after "in the state file PATH, "
  };
  const Case cases[] = {
      {"<qmstate mode=\"0x7fffffff\" qmpath=\"\" qmpak=\"" + pack + "\"> </qmstate>",
       "qmstate mode=\"0x7fffffff\" is neither mixer nor synvale; it is not taken, and mixer "
       "stands."},
      {"<qmstate mode=\"Mixer \" qmpath=\"\" qmpak=\"" + pack + "\"> </qmstate>",
       "qmstate mode=\"Mixer \" is neither mixer nor synvale; it is not taken, and mixer stands."},
      {"<qmstate mode=\"synvale\" qmpath=\"\" qmpak=\"" + pack +
           "\"><synvale svpath=\"\" extmidi=\"0x100000001\"> </synvale></qmstate>",
       "synvale extmidi=\"0x100000001\" is no whole number of 32 bits; it is not taken, and 0 "
       "stands."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    TonmeshAppHarness h;
    h.rig.folder.Write(TONMESH_STATE_PATH, c.state);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.Start());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(TonmeshLines(said), 1u) << said;
    EXPECT_NE(said.find("Tonmesh: in the state file " + h.rig.folder / TONMESH_STATE_PATH + ", " +
                        c.said + "\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(h.Core()->Glue().externalMidi, 0);
    EXPECT_EQ(h.Core()->Glue().mixPath, "corvastrelle/tonmesh/paks/" + pack + "/opening.tonmesh");
    h.Stop();
  }
}

// Without the program's content the start fails, says what failed, and
// leaves nothing behind (the shut-down of a half-made start included).
TEST(TonmeshApp, AStartWithoutTheProgramsContentFailsSayingSo) {
  TonmeshAppHarness h;
  ZvTempFolder empty;
  ::setenv("TONMESH_APP_DIR", empty.path().c_str(), 1);
  auto* adaptor = new Tonmesh_AppAdaptor(&h.rig.qel, 0);
  adaptor->SetTimerless(true);
  EXPECT_EQ(adaptor->Attach(h.rig.host), 0);
  EXPECT_NE(adaptor->GetStartFailure().find("program's content"), std::string::npos)
      << adaptor->GetStartFailure();
  EXPECT_NE(adaptor->GetStartFailure().find(empty.path()), std::string::npos);
  if (adaptor->GetRefCount() >= 1) {
    adaptor->Release();
  } else {
    adaptor->Destroy(1);
  }
}

TEST(TonmeshApp, OverrideFilesActOnceAndTheStartArgumentsWin) {
  REQUIRE_CONTENT();
  const std::string skin = ShippedSkin();
  ASSERT_FALSE(skin.empty());
  {
    TonmeshAppHarness h;
    h.rig.folder.Write("corvastrelle/tonmesh/skins/tst_480/skin.xml", skin);
    h.rig.folder.Write("corvastrelle/tonmesh/myfixedoptions.xml",
                       "<fixedoptions><rtformats rates=\"8000,1;\" formats=\"AU,au,16,;\"> "
                       "</rtformats><recformats rates=\"8000,1;\" formats=\"AU,au,16,;\"> "
                       "</recformats><web site=\"http://prefixed.test/\"> </web></fixedoptions>");
    h.rig.folder.Write("mm_forceskinprefix.tmp", "tst_");
    h.rig.folder.Write("mm_forcefixedoptionsprefix.tmp", "my");
    ASSERT_TRUE(h.Start());
    EXPECT_EQ(h.Core()->Skin()->CurrentFolder(), "corvastrelle/tonmesh/skins/tst_480");
    EXPECT_EQ(h.Core()->Glue().fixed.webSite, "http://prefixed.test/");
    EXPECT_FALSE(h.rig.folder.Exists("mm_forceskinprefix.tmp"));
    EXPECT_FALSE(h.rig.folder.Exists("mm_forcefixedoptionsprefix.tmp"));
    h.Stop();
    // A second start has the defaults again.
    ASSERT_TRUE(h.Start());
    EXPECT_EQ(h.Core()->Skin()->CurrentFolder(), "corvastrelle/tonmesh/skins/mesh480");
    EXPECT_EQ(h.Core()->Glue().fixed.webSite, "") << "the shipped options name no web site";
  }
  // Start arguments are read after the files and win.
  QelAppTonmeshCoreScreens core(nullptr, nullptr);
  core.skinPrefix_ = "fromfile";
  static const char* const args[] = {"SP=abc_ rest", "fp=x y", "ds=\"quoted\" tail", "v=9.9",
                                     "s=elsewhere/skin.xml", "psi=1", nullptr};
  core.ParseStartArgs(args);
  EXPECT_EQ(core.skinPrefix_, "abc_");
  EXPECT_EQ(core.fixedPrefix_, "x");
  EXPECT_EQ(core.dsText_, "quoted");
  EXPECT_EQ(core.version_, "9.9");
  EXPECT_EQ(core.skinPath_, "elsewhere/skin.xml");
  EXPECT_EQ(core.skinPinned_, 1);
  EXPECT_EQ(core.createDataFolder_, 0);
}

TEST(TonmeshApp, AFirstStartShowsTheDefaultPacksOpeningMix) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  QelAppTonmeshCoreScreens* c = h.Core();
  ASSERT_NE(c->Packs().Current(), nullptr);
  EXPECT_EQ(c->Packs().Current()->folder, "ZV_GenMix1_DMaj");
  EXPECT_EQ(c->Engine().tempo.tempo, 120);
  EXPECT_EQ(c->Engine().mixRate, 44100);
  EXPECT_EQ(c->Engine().quantum, 88200) << "a bar at 120 bpm";
  EXPECT_EQ(c->Glue().mixPath, "corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/opening.tonmesh");
  int32_t filled = 0;
  for (int32_t t = 0; t < 12; ++t) {
    const TonmeshGridCell* cell = c->Engine().GetCell(1, 1 + t);
    if (cell && cell->content.loaded) ++filled;
  }
  EXPECT_GE(filled, 5);
  EXPECT_EQ(c->playing_.load(), 0) << "the first start is stopped";
  EXPECT_EQ(static_cast<QelHostDialogsStandIn*>(h.rig.qel.hostDialogs.get())->messageBoxes, 0)
      << "every cell loaded";
  // The grid paints: a cell with content in its track's colour, an empty
  // one not.
  h.Advance(3100);  // the splash ends
  h.Paint();
  const uint32_t colour = AppRig::As565(static_cast<uint32_t>(c->Skin()->GetTrackColour(0)));
  for (int32_t column : {1, 3}) {
    const TonmeshGridCell* cell = c->Engine().GetCell(column, 1);
    const uint32_t pixel = h.rig.Pixel(cell->right - 3, (cell->top + cell->bottom) / 2);
    EXPECT_EQ(pixel == colour, column == 1) << column;
  }
}

TEST(TonmeshApp, TheMixPlaysThroughAnAdaptorWhoseEventsGoBackToARendererProxy) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  QelAppTonmeshCoreScreens* c = h.Core();
  h.Advance(3100);  // the splash ends
  h.Key(' ');
  h.Deliver();
  ASSERT_EQ(c->playing_.load(), 1);
  TonmeshSvr* server = c->Engine().Server();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(server->Adaptor(), nullptr);
  ASSERT_NE(server->Adaptor()->EventOwner(), nullptr);
  // The shipped General MIDI bank makes the proxy.
  EXPECT_STREQ(server->Adaptor()->EventOwner()->GetClassName(), "QelMomPEventListOwner");
}

// The splash's lines of text stand below its picture, inside the screen,
// in both skins.
TEST(TonmeshApp, TheSplashCaptionStandsBelowItsPicture) {
  REQUIRE_CONTENT();
  for (const auto& size : {std::pair<int32_t, int32_t>{480, 536}, {240, 268}}) {
    SCOPED_TRACE(size.first);
    TonmeshAppHarness h(size.first, size.second);
    ASSERT_TRUE(h.Start());
    TonmeshSkin* skin = h.Core()->Skin();
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->GetWidth(), size.first);
    TonmeshSkinBox picture;
    ASSERT_TRUE(h.Core()->Draw()->LoadImageBox(&picture));
    const TonmeshSkinClose& close = skin->Close();
    EXPECT_GE(close.ty, picture.y + picture.h + 1) << "below the picture's frame";
    EXPECT_LE(close.ty + 3 * close.ts + close.tfs + 2, skin->GetHeight()) << "inside the screen";
    h.Stop();
  }
}

// The splash's soft keys say what they do: Menu ends the splash and opens
// the menu, Skip only ends the splash.
TEST(TonmeshApp, TheSplashsSoftKeysSayWhatTheyDo) {
  REQUIRE_CONTENT();
  struct Shown {
    std::string left, right;
    int32_t leftCode = 0, rightCode = 0;
  } shown;
  auto record = [](intptr_t ctx, intptr_t, intptr_t, intptr_t lc, intptr_t ll, intptr_t rc,
                   intptr_t rl) -> intptr_t {
    auto* s = reinterpret_cast<Shown*>(ctx);
    s->leftCode = static_cast<int32_t>(lc);
    s->rightCode = static_cast<int32_t>(rc);
    s->left = reinterpret_cast<const char*>(ll);
    s->right = reinterpret_cast<const char*>(rl);
    return 0;
  };
  struct Case {
    int32_t key;
    int32_t menus;  // menus opened by it
  };
  for (const Case& c : {Case{ZV_KEY_SOFT_APP2, 1}, Case{ZV_KEY_SOFT_APP1, 0}}) {
    SCOPED_TRACE(c.key);
    TonmeshAppHarness h;
    ASSERT_TRUE(h.Start());
    ASSERT_EQ(h.Core()->splash_.load(), 1);
    // The window's soft-key menu, which shows the labels through the callback.
    h.rig.qel.hostMenu.reset(new AveQelHostMenuClass(&h.rig.qel));
    ZvCallback_Set(&h.Core()->Context()->softKeyCallback, +record,
                   reinterpret_cast<intptr_t>(&shown));
    h.Core()->UpdateSoftKeys();
    EXPECT_EQ(shown.left, "Menu");
    EXPECT_EQ(shown.leftCode, ZV_KEY_SOFT_APP2);
    EXPECT_EQ(shown.right, "Skip");
    EXPECT_EQ(shown.rightCode, ZV_KEY_SOFT_APP1);
    h.Key(c.key);
    EXPECT_EQ(h.Core()->splash_.load(), 0);
    EXPECT_EQ(h.ui.menus, c.menus);
    ZvCallback_Set(&h.Core()->Context()->softKeyCallback, nullptr, 0);
    h.Stop();
  }
}

TEST(TonmeshApp, SplashEndsOnItsTimeOrAtTheFirstKey) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  EXPECT_EQ(h.Core()->splash_.load(), 1);
  h.Advance(2900);
  EXPECT_EQ(h.Core()->splash_.load(), 1);
  h.Advance(150);
  EXPECT_EQ(h.Core()->splash_.load(), 0);
  h.Stop();
  ASSERT_TRUE(h.Start());
  h.RecordCommands();
  h.Key(' ');
  EXPECT_EQ(h.Core()->splash_.load(), 0);
  EXPECT_TRUE(h.commands.empty()) << "the key that ends the splash does nothing else";
  h.Key(' ');
  ASSERT_FALSE(h.commands.empty());
  EXPECT_EQ(h.commands.back().first, TONMESH_CMD_PLAY);
}

// The window took a new host area: the tree scales to it and the skin made
// for that size takes over, and back.
TEST(TonmeshApp, ANewHostAreaBringsTheSkinMadeForIt) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(4000);
  ASSERT_EQ(h.Core()->Skin()->DesignWidth(), 480);
  struct Step {
    int32_t w, h;
  };
  for (const Step st : {Step{240, 268}, Step{480, 536}, Step{240, 268}}) {
    SCOPED_TRACE(std::to_string(st.w) + "x" + std::to_string(st.h));
    h.rig.host->SetClientSize(st.w, st.h);
    h.rig.host->PostMessage(ZV_MESSAGE_WINDOW_RESIZED, h.Adaptor(), nullptr);
    h.Deliver();
    EXPECT_EQ(h.Core()->Skin()->DesignWidth(), st.w);
    EXPECT_EQ(h.Core()->Skin()->GetWidth(), st.w);
    EXPECT_EQ(h.Core()->Skin()->GetHeight(), st.h);
    EXPECT_EQ(h.App()->GetWidth(), st.w);
    EXPECT_EQ(h.App()->GetHeight(), st.h);
    EXPECT_EQ(h.Adaptor()->GetWidth(), st.w);
    // The grid's cells lie inside the new area.
    int32_t x = 0, y = 0;
    h.CellCentre(0, 0, &x, &y);
    EXPECT_LT(x, st.w);
    EXPECT_LT(y, st.h);
  }
  h.Stop();
}

// A saved mix whose files fail to load: the start goes on to the splash
// without a box, and once the splash has gone one box lists the files.
TEST(TonmeshApp, TheStartsLoadProblemsComeInOneBoxAfterTheSplash) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  const std::string mix = "corvastrelle/tonmesh/mixes/broken.tonmesh";
  h.rig.folder.Write(
      mix,
      "<?xml version=\"1.0\"?>\n<tonmesh>\n<global tempo=\"100\" pak=\"genmix2\"></global>\n"
      "<track id=\"0\"><cell id=\"0\" file=\"corvastrelle/tonmesh/mixes/gone1.wav\"> </cell>"
      "<cell id=\"1\" file=\"corvastrelle/tonmesh/mixes/gone2.mid\"> </cell></track>\n"
      "<track id=\"1\"><cell id=\"0\" file=\"corvastrelle/tonmesh/mixes/gone1.wav\"> </cell>"
      "</track>\n</tonmesh>\n");
  h.rig.folder.Write(TONMESH_STATE_PATH,
                     "<qmstate mode=\"mixer\" qmpath=\"" + mix + "\" qmpak=\"genmix2\"> </qmstate>");
  ASSERT_TRUE(h.Start());
  EXPECT_EQ(h.Core()->Glue().mixPath, mix);
  EXPECT_TRUE(h.ui.boxes.empty()) << "no box before the first paint: " << h.ui.boxes.front();
  EXPECT_EQ(h.Core()->splash_.load(), 1);
  h.Advance(3100);
  ASSERT_EQ(h.Core()->splash_.load(), 0);
  ASSERT_EQ(h.ui.boxes.size(), 1u);
  EXPECT_EQ(h.ui.boxes[0],
            "Problem loading file|corvastrelle/tonmesh/mixes/gone1.wav: is missing\n"
            "corvastrelle/tonmesh/mixes/gone2.mid: is missing");
  // Once: later problems are boxes of their own again, at once.
  h.Advance(4000);
  EXPECT_EQ(h.ui.boxes.size(), 1u);
  h.Core()->MessageBox("Problem loading file", "later.wav", 0);
  ASSERT_EQ(h.ui.boxes.size(), 2u);
  EXPECT_EQ(h.ui.boxes[1], "Problem loading file|later.wav");
  h.Stop();
}

// The start's box gives each file that was not loaded its one reason, in
// the words of its line: missing, not a file, too long for a cell (the
// limit and its length, judged by the length the file states), not audio,
// not a MIDI file or piece.
TEST(TonmeshApp, TheStartsLoadProblemsBoxGivesEachFileItsReason) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  const std::vector<UnloadableCell> cells = WriteUnloadableMix(h.rig.folder.path());
  ASSERT_FALSE(cells.empty());
  std::string want = "Problem loading file|";
  for (size_t i = 0; i < cells.size(); ++i)
    want += (i ? "\n" : "") + cells[i].path + ": " + cells[i].why;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(h.Start());
  h.Advance(3100);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(h.ui.boxes.size(), 1u);
  EXPECT_EQ(h.ui.boxes[0], want);
  // Each file's line says the same.
  for (const UnloadableCell& c : cells) {
    SCOPED_TRACE(c.path);
    EXPECT_NE(err.find("Tonmesh: " + c.path + " " + c.why + ";"), std::string::npos) << err;
  }
  h.Stop();
}

// ---------------------------------------------------------------------------
// Volume

TEST(TonmeshApp, MasterVolumeGainAndReciprocal) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  QelAppTonmeshCoreScreens* c = h.Core();
  c->SetVolumeIndex(127);
  EXPECT_EQ(c->volumeReciprocal_, 135274560);
  EXPECT_EQ(c->Engine().masterVolume, ZvDsp_VolumeCurve()[127]);
  c->SetVolumeIndex(0);
  EXPECT_EQ(c->Engine().masterVolume, ZvDsp_VolumeCurve()[0]);
  EXPECT_EQ(c->volumeReciprocal_, 0);
  c->SetVolumeIndex(64);
  EXPECT_EQ(c->volumeReciprocal_, (int64_t{1} << 34) / 64);
}

// ---------------------------------------------------------------------------
// The pen

class PenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "content not built";
    ASSERT_TRUE(h.Start());
    h.Advance(3100);
    h.RecordCommands();
  }
  void TapCell(int32_t column, int32_t row) {
    int32_t x, y;
    h.CellCentre(column, row, &x, &y);
    h.Tap(x, y);
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const auto& c : h.commands) codes.push_back(c.first);
    return codes;
  }
  void SetFlags(int32_t track, int32_t flags) {
    ZvMutexLock lock(h.Core()->Engine().appLock);
    h.Core()->Engine().trackFlags[static_cast<size_t>(track)] = flags;
  }
  TonmeshAppHarness h;
};

TEST_F(PenTest, TapsQueuePlayNowAndStop) {
  // Track 0 is row 1; its cells 0 and 1 (columns 1 and 2) hold loops.
  TapCell(2, 1);
  EXPECT_EQ(Codes(), std::vector<int32_t>{TONMESH_CMD_QUEUE_CELL});
  EXPECT_EQ(h.Core()->Engine().commandColumn, 2);
  EXPECT_EQ(h.Core()->Engine().commandRow, 1);
  h.commands.clear();
  // Queued again without flags: queued once more.
  TapCell(2, 1);
  EXPECT_TRUE(h.commands.empty()) << "the queued cell tapped again unqueues it";
  TapCell(2, 1);
  EXPECT_EQ(Codes(), std::vector<int32_t>{TONMESH_CMD_QUEUE_CELL});
  h.commands.clear();
  // Flag 8 plays at once.
  SetFlags(0, TONMESH_TRIGGER_NOW);
  TapCell(1, 1);
  EXPECT_EQ(Codes(), std::vector<int32_t>{TONMESH_CMD_PLAY_CELL_NOW});
  h.commands.clear();
  // Flag 4: the queued cell tapped again stops the track at the boundary.
  SetFlags(1, TONMESH_TRIGGER_STOP);
  TapCell(1, 2);
  TapCell(1, 2);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{TONMESH_CMD_QUEUE_CELL, TONMESH_CMD_STOP_TRACK}));
  EXPECT_EQ(h.Core()->queuedColumn_[1].load(), -1);
}

// The queued mark shows until the queued cell starts at the bar's end; a
// tap on the cell that plays then plays it again from the next bar, as the
// help page says.
TEST(TonmeshQueue, TheQueuedMarkClearsWhenTheCellStartsAndATapReplaysIt) {
  REQUIRE_CONTENT();
  PumpedOutput output;
  TonmeshAppHarness h;
  ASSERT_TRUE(h.StartPlaying(output));
  output.Play(0.5);
  // Track 0 (row 1) plays its first cell; its second one is queued.
  int32_t x, y;
  h.CellCentre(2, 1, &x, &y);
  h.Tap(x, y);
  h.Advance(100);
  EXPECT_EQ(h.Core()->queuedColumn_[0].load(), 2);
  // Past the bar's end at 120 bpm (2 s), inside the one-bar fill: the
  // switch has been made.
  output.Play(2.0);
  h.Advance(100);
  EXPECT_EQ(h.Core()->queuedColumn_[0].load(), -1);
  {
    ZvMutexLock lock(h.Core()->Engine().appLock);
    EXPECT_EQ(h.Core()->Engine().displayedCell[0], 1) << "the queued cell plays";
  }
  // The one-bar fill, tapped while it plays, plays again at the next bar
  // instead of handing over to the track's next cell.
  h.Tap(x, y);
  h.Advance(100);
  EXPECT_EQ(h.Core()->queuedColumn_[0].load(), 2);
  output.Play(2.0);
  h.Advance(100);
  EXPECT_EQ(h.Core()->queuedColumn_[0].load(), -1);
  ZvMutexLock lock(h.Core()->Engine().appLock);
  EXPECT_EQ(h.Core()->Engine().displayedCell[0], 1);
}

// The playing mark sits on the one cell each track plays and moves only
// when the track goes on to its next cell, on a bar: painted every 20 ms
// for 12 s of the opening mix, no row's mark moves twice within a bar.
TEST(TonmeshQueue, ThePlayingMarkIsSteadyOnTheCellThatPlays) {
  REQUIRE_CONTENT();
  PumpedOutput output;
  TonmeshAppHarness h;
  ASSERT_TRUE(h.StartPlaying(output));
  QelAppTonmeshCoreScreens* core = h.Core();
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  const uint32_t white = AppRig::As565(0xFFFFFF);
  core->SetSelection(0, 0);  // no focus frame over the tracks' cells
  // The column of the row's marked cell, -1 none, -2 more than one.
  auto marked = [&](int32_t row) {
    int32_t at = -1;
    for (int32_t c = l->firstTrackCellX; c < l->firstTrackCellX + l->cellsInTrack; ++c) {
      const TonmeshGridCell* cell = core->Engine().GetCell(c, row);
      if (h.rig.Pixel((cell->left + cell->right) / 2, cell->bottom - 1) == white) at = at == -1 ? c : -2;
    }
    return at;
  };
  std::vector<int32_t> last(static_cast<size_t>(l->trackCount), -1), since(last.size(), 0);
  int32_t moves = 0;
  for (int32_t ms = 0; ms < 12000; ms += 20) {
    output.Play(0.02);
    h.Advance(20);
    h.Paint();
    for (int32_t t = 0; t < 5; ++t) {
      SCOPED_TRACE(testing::Message() << "track " << t << " at " << ms << " ms");
      const int32_t now = marked(l->firstTrackCellY + t);
      ASSERT_GE(now, l->firstTrackCellX) << "one cell of the playing track is marked";
      const size_t i = static_cast<size_t>(t);
      if (now != last[i] && last[i] >= 0) {
        EXPECT_GE(ms - since[i], 1900) << "moved within a bar";
        ++moves;
      }
      if (now != last[i]) {
        last[i] = now;
        since[i] = ms;
      }
    }
  }
  EXPECT_GE(moves, 3) << "the drums and the bass go on to their next cells";
}

// However a cell is queued while the mix plays (a tap, Enter, the key 3),
// it shows in the queued colour until its bar, and not after.
TEST(TonmeshQueue, EveryRoadThatQueuesACellMarksItUntilItsBar) {
  REQUIRE_CONTENT();
  PumpedOutput output;
  TonmeshAppHarness h;
  ASSERT_TRUE(h.StartPlaying(output));
  QelAppTonmeshCoreScreens* core = h.Core();
  const uint32_t queued = AppRig::As565(static_cast<uint32_t>(core->Skin()->FixedColours()[0]));
  // Track 0 (row 1): its second cell, at column 2.
  const TonmeshGridCell* cell = core->Engine().GetCell(2, 1);
  const int32_t px = cell->right - 4, py = cell->top + 4;
  int32_t x, y;
  h.CellCentre(2, 1, &x, &y);
  const struct {
    const char* name;
    std::function<void()> queue;
  } roads[] = {
      {"tap", [&] { h.Tap(x, y); }},
      {"Enter", [&] { core->SetSelection(2, 1); h.Key(ZV_KEY_ACTION); }},
      {"3", [&] { core->SetSelection(2, 1); h.Key('3'); }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    output.Play(0.3);
    road.queue();
    // No block is rendered until the output plays on: the bar cannot come.
    h.Advance(100);
    h.Paint();
    EXPECT_EQ(core->queuedColumn_[0].load(), 2);
    EXPECT_EQ(h.rig.Pixel(px, py), queued);
    output.Play(2.1);
    h.Advance(100);
    h.Paint();
    EXPECT_EQ(core->queuedColumn_[0].load(), -1);
    EXPECT_NE(h.rig.Pixel(px, py), queued);
  }
}

// On an empty grid Play stays stopped and the help line says how to fill
// it; a tap on an empty cell opens what it can play.
TEST_F(PenTest, AnEmptyGridDoesNotPlayAndSaysHowToFillIt) {
  QelAppTonmeshCoreScreens* c = h.Core();
  c->ShowMixList();
  ASSERT_NE(c->CurrentList(), nullptr);
  c->CurrentList()->SelectIndex(0, 0);  // "New Empty"
  EXPECT_EQ(c->OnMixListRow(), 1);
  c->SetScreen(TONMESH_SCREEN_MIXER);
  h.commands.clear();
  h.Key(' ');
  EXPECT_EQ(c->playing_.load(), 0);
  EXPECT_TRUE(h.commands.empty());
  h.Paint();
  EXPECT_EQ(c->GetHelpLineText(), c->GetText(TONMESH_TXT_NOTHING_TO_PLAY));
  // Once the selection's time is over the idle line (it scrolls) says it
  // too.
  h.Advance(3100);
  TextBoxRecorder texts;
  h.Paint();
  bool said = false;
  for (const ZvTextBox& b : texts.Boxes()) said = said || b.text.find("to play yet") != std::string::npos;
  EXPECT_TRUE(said);
  TapCell(2, 3);
  h.Advance(100);
  EXPECT_EQ(c->screen_.load(), TONMESH_SCREEN_CONTENT);
}

TEST_F(PenTest, AHoldIsALongPressOnceAndSendsNothing) {
  int32_t longPresses = 0;
  h.Core()->SetKindAction(TONMESH_KIND_FILE, [&longPresses] {
    ++longPresses;
    return 0;
  });
  int32_t x, y;
  h.CellCentre(1, 1, &x, &y);
  h.Down(x, y);
  h.Advance(450);
  EXPECT_EQ(longPresses, 0);
  h.Advance(100);
  EXPECT_EQ(longPresses, 1);
  h.Advance(500);
  h.Up();
  EXPECT_EQ(longPresses, 1);
  EXPECT_TRUE(h.commands.empty());
  // A short tap is a tap again.
  h.Down(x, y);
  h.Advance(100);
  h.Up();
  EXPECT_EQ(Codes(), std::vector<int32_t>{TONMESH_CMD_QUEUE_CELL});
  EXPECT_EQ(longPresses, 1);
}

// A scene: 'l' on a cell starts every track's cell of its column on the
// next bar (the stopped mix starts playing); so does a tap on a cell with
// the cell action "Start a whole column" armed.
TEST_F(PenTest, AWholeColumnStartsByItsKeyAndByTheArmedCellAction) {
  QelAppTonmeshCoreScreens* core = h.Core();
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  auto playable = [&](int32_t column) {
    std::vector<int32_t> tracks;
    for (int32_t t = 0; t < l->trackCount; ++t) {
      const TonmeshGridCell* cell = core->Engine().GetCell(column, l->firstTrackCellY + t);
      if (cell && cell->kind == TONMESH_KIND_FILE && cell->content.loaded && cell->content.type != 1)
        tracks.push_back(t);
    }
    return tracks;
  };
  auto queued = [&](int32_t column) {
    std::vector<int32_t> tracks;
    for (int32_t t = 0; t < l->trackCount; ++t)
      if (core->queuedColumn_[static_cast<size_t>(t)].load() == column) tracks.push_back(t);
    return tracks;
  };
  const std::vector<int32_t> first = playable(1);
  ASSERT_GE(first.size(), 2u) << "the opening mix fills column 1 on several tracks";
  ASSERT_EQ(core->playing_.load(), 0);
  core->SetSelection(1, l->firstTrackCellY);
  h.Key('l');
  // Stopped: the mix starts with the column's cells as its first sound.
  EXPECT_EQ(Codes(), std::vector<int32_t>{TONMESH_CMD_PLAY});
  EXPECT_EQ(core->playing_.load(), 1);
  // Playing: the column is queued for the next bar, and marked.
  h.commands.clear();
  h.Key('l');
  EXPECT_EQ(Codes(), std::vector<int32_t>(first.size(), TONMESH_CMD_QUEUE_CELL));
  EXPECT_EQ(queued(1), first);
  // Queued already: the key again sends nothing more.
  h.commands.clear();
  h.Key('l');
  EXPECT_TRUE(h.commands.empty());
  for (auto& q : core->queuedColumn_) q.store(-1);

  // The pen: the cell action button, the row, then a tap on any cell of
  // the column.
  const std::vector<int32_t> second = playable(2);
  ASSERT_FALSE(second.empty());
  int32_t actions = -1;
  for (int32_t c = 0; c < l->columns; ++c)
    if (core->Engine().GetCell(c, 0)->kind == TONMESH_KIND_CELL_ACTIONS) actions = c;
  ASSERT_GE(actions, 0);
  TapCell(actions, 0);
  ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_CELL_ACTIONS);
  ListList* list = core->ListOfScreen(TONMESH_SCREEN_CELL_ACTIONS);
  ASSERT_NE(list, nullptr);
  int32_t row = -1;
  for (int32_t r = 0; r < list->GetRowCount(); ++r)
    if (std::string(list->GetItemText(r)) == core->GetText(270)) row = r;
  ASSERT_GE(row, 0);
  list->SelectIndex(row, 0);
  h.Key(ZV_KEY_ACTION);
  h.Deliver();
  ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER);
  h.commands.clear();
  TapCell(2, l->firstTrackCellY + second.back());
  EXPECT_EQ(Codes(), std::vector<int32_t>(second.size(), TONMESH_CMD_QUEUE_CELL));
  EXPECT_EQ(queued(2), second);
}

// A whole column started on a stopped mix is its first sound: nothing of
// the tracks' first cells is heard before it and cut.
TEST(TonmeshScene, AColumnStartedOnAStoppedMixIsItsFirstSound) {
  REQUIRE_CONTENT();
  PumpedOutput output;
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Key(' ');  // ends the splash
  QelAppTonmeshCoreScreens* core = h.Core();
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  // One track: a loud loop in the first column, a silent one in the second.
  std::string silent = TestWav(88200);
  std::fill(silent.begin() + 44, silent.end(), '\0');
  h.rig.folder.Write("scene/loud.wav", TestWav(88200));
  h.rig.folder.Write("scene/silent.wav", silent);
  core->ClearFileCells(0);
  const int32_t row = l->firstTrackCellY, first = l->firstTrackCellX;
  ASSERT_EQ(core->SetCellText(first, row, (h.rig.folder / "scene/loud.wav").c_str()), 2);
  ASSERT_EQ(core->SetCellText(first + 1, row, (h.rig.folder / "scene/silent.wav").c_str()), 2);
  // The loudest sample of the first bar (at 120 bpm, 2 s) less a block.
  auto firstBarPeak = [&] {
    std::vector<int16_t> pcm;
    output.Play((88200 - 2048) / 44100.0, &pcm);
    int32_t peak = 0;
    for (int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int32_t>(v)));
    return peak;
  };
  const struct {
    int32_t column;
    bool loud;
  } cases[] = {{first + 1, false}, {first, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    core->StopPlayback(1);
    core->SetSelection(c.column, row);
    h.Key('l');
    ASSERT_EQ(core->playing_.load(), 1);
    ASSERT_NE(output.stream, nullptr);
    {
      ZvMutexLock lock(core->Engine().appLock);
      EXPECT_EQ(core->Engine().displayedCell[0], c.column - first) << "the column's cell plays";
    }
    const int32_t peak = firstBarPeak();
    if (c.loud) {
      EXPECT_GT(peak, 100) << "the column is heard from the start";
    } else {
      EXPECT_EQ(peak, 0) << "the first column was heard before the chosen one";
    }
  }
  core->StopPlayback(1);
}

// "Start a whole column", once armed, says so on screen in both skins: the
// help line and, once the selection has rested, the status line say what a
// tap does, and the selected cell's column is framed in the skin's colour
// of operation targets, until the cell action button ends it.
TEST(TonmeshScene, AnArmedWholeColumnStartSaysSoOnScreenInBothSkins) {
  REQUIRE_CONTENT();
  for (const auto& size : {std::pair<int32_t, int32_t>{480, 536}, {240, 268}}) {
    SCOPED_TRACE(size.first);
    TonmeshAppHarness h(size.first, size.second);
    ASSERT_TRUE(h.Start());
    h.Advance(3100);
    QelAppTonmeshCoreScreens* core = h.Core();
    const TonmeshGridLayout* l = core->Engine().GridLayout();
    const std::string armed = core->GetText(271);
    ASSERT_EQ(armed.rfind("Tap a cell", 0), 0u) << armed;
    // Pixels of the operation colour in the column's band below its third
    // track (the selection is on the first).
    const TonmeshGridCell* top = core->Engine().GetCell(2, l->firstTrackCellY + 2);
    const TonmeshGridCell* bottom = core->Engine().GetCell(2, l->firstTrackCellY + l->trackCount - 1);
    const uint32_t target = AppRig::As565(static_cast<uint32_t>(core->Skin()->Ui().macrotargcol));
    auto framed = [&] {
      int32_t n = 0;
      for (int32_t y = top->top; y <= bottom->bottom; ++y)
        for (int32_t x = std::max(top->left - 8, 0); x <= top->right + 8; ++x)
          n += h.rig.Pixel(x, y) == target;
      return n;
    };
    // A text too long for the line scrolls: its beginning is looked for.
    auto drawn = [&](const std::string& text) {
      TextBoxRecorder texts;
      h.Paint();
      for (const ZvTextBox& b : texts.Boxes())
        if (b.text.rfind(text.substr(0, 16), 0) == 0) return true;
      return false;
    };
    core->SetSelection(2, l->firstTrackCellY);
    h.Paint();
    EXPECT_EQ(framed(), 0);
    int32_t actions = -1;
    for (int32_t c = 0; c < l->columns; ++c)
      if (core->Engine().GetCell(c, 0)->kind == TONMESH_KIND_CELL_ACTIONS) actions = c;
    ASSERT_GE(actions, 0);
    int32_t x, y;
    h.CellCentre(actions, 0, &x, &y);
    h.Tap(x, y);
    ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_CELL_ACTIONS);
    ListList* list = core->ListOfScreen(TONMESH_SCREEN_CELL_ACTIONS);
    ASSERT_NE(list, nullptr);
    for (int32_t r = 0; r < list->GetRowCount(); ++r)
      if (std::string(list->GetItemText(r)) == core->GetText(270)) list->SelectIndex(r, 0);
    h.Key(ZV_KEY_ACTION);
    h.Deliver();
    ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER);
    core->SetSelection(2, l->firstTrackCellY);
    EXPECT_EQ(core->GetHelpLineText(), armed);
    h.Paint();
    EXPECT_GT(framed(), 2 * (bottom->bottom - top->top)) << "the column is framed";
    h.Advance(3100);
    EXPECT_TRUE(drawn(armed)) << "the rested status line says it";
    // A tap starts the column; the action stays armed until its button ends
    // it.
    int32_t cx, cy;
    h.CellCentre(2, l->firstTrackCellY, &cx, &cy);
    h.Tap(cx, cy);
    EXPECT_EQ(core->playing_.load(), 1);
    h.Tap(x, y);
    h.Advance(3100);
    EXPECT_FALSE(drawn(armed));
    EXPECT_EQ(framed(), 0);
    core->StopPlayback(1);
  }
}

TEST_F(PenTest, SolosSilenceTheRestAndTheLastUnsoloRestoresThem) {
  auto modes = [this] {
    ZvMutexLock lock(h.Core()->Engine().appLock);
    return std::vector<int32_t>(h.Core()->Engine().trackMode.begin(),
                                h.Core()->Engine().trackMode.begin() + 4);
  };
  TapCell(0, 1);
  EXPECT_EQ(modes(), (std::vector<int32_t>{3, 1, 1, 1}));
  TapCell(0, 2);
  EXPECT_EQ(modes(), (std::vector<int32_t>{3, 3, 1, 1}));
  TapCell(0, 1);
  EXPECT_EQ(modes(), (std::vector<int32_t>{1, 3, 1, 1})) << "silenced while another solos";
  TapCell(0, 2);
  EXPECT_EQ(modes(), (std::vector<int32_t>{0, 0, 0, 0}));
  // The mode button makes the track buttons mute.
  h.Core()->Glue().muteSoloTool = TONMESH_TRACK_MUTED;
  TapCell(0, 3);
  EXPECT_EQ(modes(), (std::vector<int32_t>{0, 0, 2, 0}));
}

TEST_F(PenTest, AnInertCellDoesNothing) {
  // Between cells and past the grid nothing happens.
  const std::vector<int32_t> before = h.Core()->Engine().trackMode;
  h.Tap(33, 50);
  h.Tap(478, 120);
  EXPECT_TRUE(h.commands.empty());
  EXPECT_EQ(h.Core()->Engine().trackMode, before);
}

// ---------------------------------------------------------------------------
// State text

TEST(TonmeshApp, SavingStartsWithTheTitleAndAsksBeforeReplacingAnotherMix) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(4000);
  QelAppTonmeshCoreScreens* core = h.Core();
  const std::string mixes = "corvastrelle/tonmesh/mixes/";
  const std::string other = "<?xml version=\"1.0\"?>\n<tonmesh><global tempo=\"90\"></global></tonmesh>\n";
  h.rig.folder.Write(mixes + "Other.tonmesh", other);
  // The pack's opening mix: the box starts with the title shown.
  h.ui.entries = {"Mine"};
  ASSERT_EQ(core->SaveMixTitled(), ZV_OK);
  ASSERT_EQ(h.ui.entryStarts.size(), 1u);
  EXPECT_EQ(h.ui.entryStarts[0], "Mesh in D");
  EXPECT_TRUE(h.rig.folder.Exists(mixes + "Mine.tonmesh"));
  // A mix of its own starts with its name, and is saved again unasked.
  h.ui.entries = {"Mine"};
  ASSERT_EQ(core->SaveMixTitled(), ZV_OK);
  EXPECT_EQ(h.ui.entryStarts.at(1), "Mine");
  EXPECT_TRUE(h.ui.boxes.empty());
  // Another saved mix's title asks first: No keeps it, Yes replaces it.
  h.ui.entries = {"Other"};
  h.ui.boxAnswer = 0;
  EXPECT_EQ(core->SaveMixTitled(), ZV_ERR_ARG);
  ASSERT_EQ(h.ui.boxes.size(), 1u);
  EXPECT_EQ(h.ui.boxes[0], std::string(core->GetText(1183)) + "|" + core->GetText(1184));
  EXPECT_EQ(h.rig.folder.Read(mixes + "Other.tonmesh"), other);
  EXPECT_EQ(core->Glue().mixName, "Mine");
  EXPECT_EQ(core->mixTitle_, "Mine") << "the title shown stays";
  h.ui.entries = {"Other"};
  h.ui.boxAnswer = 1;
  ASSERT_EQ(core->SaveMixTitled(), ZV_OK);
  EXPECT_EQ(h.ui.boxes.size(), 2u);
  EXPECT_NE(h.rig.folder.Read(mixes + "Other.tonmesh"), other);
  EXPECT_EQ(core->Glue().mixName, "Other");
  h.Stop();
}

// A mix saved under a title of its own keeps it: at the next start, when
// opened from the list, and when exported and imported back. The pack's
// opening mix is titled by its pack.
TEST(TonmeshApp, AMixKeepsItsTitleThroughRestartOpenExportAndImport) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(4000);
  EXPECT_EQ(h.Core()->mixTitle_, "Mesh in D");
  h.ui.entries = {"My Jam 1"};
  ASSERT_EQ(h.Core()->SaveMixTitled(), ZV_OK);
  EXPECT_EQ(h.Core()->mixTitle_, "My Jam 1");
  h.Stop();

  ASSERT_TRUE(h.Start());
  h.Advance(4000);
  QelAppTonmeshCoreScreens* core = h.Core();
  EXPECT_EQ(core->mixTitle_, "My Jam 1") << "after a restart";
  core->ShowMixList();
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  list->SelectIndex(list->FindRow("My Jam 1.tonmesh", 0), 0);
  EXPECT_EQ(core->OnMixListRow(), 1);
  EXPECT_EQ(core->mixTitle_, "My Jam 1") << "after Open";
  std::string text;
  ASSERT_EQ(core->Glue().ExportText(TONMESH_EXPORT_MAIL, 0, &text), 1);
  EXPECT_EQ(core->Glue().ImportText(text.data(), text.size()), 2);
  EXPECT_EQ(core->mixTitle_, "My Jam 1") << "after an import";
  h.ui.entries = {"My Jam 1"};
  h.ui.entryStarts.clear();
  h.ui.boxAnswer = 1;  // the imported copy replaces the saved mix of that title
  ASSERT_EQ(core->SaveMixTitled(), ZV_OK);
  ASSERT_EQ(h.ui.entryStarts.size(), 1u);
  EXPECT_EQ(h.ui.entryStarts[0], "My Jam 1") << "Save proposes the mix's own title";
  // A title that cannot name a file says why, and the title stays.
  struct Refused {
    std::string title;
    std::string why;
  } refused[] = {
      {std::string(290, 'a'),
       "The title is too long to name a file. Use at most 247 letters (fewer with accents)."},
      {"a/b", "A title names the mix's file, so it cannot hold a slash, a backslash or a double "
              "quote, nor two dots in a row, nor begin with a dot."},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.title.substr(0, 10));
    h.ui.entries = {r.title};
    h.ui.boxes.clear();
    EXPECT_EQ(core->SaveMixTitled(), ZV_ERR_ARG);
    EXPECT_EQ(h.ui.boxes, std::vector<std::string>{"Save failed|" + r.why});
    EXPECT_EQ(core->mixTitle_, "My Jam 1");
  }
  h.Stop();
}

TEST(TonmeshApp, AnEditedMixIsReopenedFromItsBackupAtTheNextStart) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(4000);
  const std::string backup = "corvastrelle/tonmesh/mixes/opening.autosave";
  h.Core()->Engine().trackPan[1] = 99;  // an edit, never saved
  h.Stop();
  ASSERT_TRUE(h.rig.folder.Exists(backup));
  EXPECT_NE(h.rig.folder.Read(TONMESH_STATE_PATH).find("qmpath=\"" + backup + "\""),
            std::string::npos)
      << h.rig.folder.Read(TONMESH_STATE_PATH);
  // The next start opens the edited mix as the pack's opening mix it was.
  ASSERT_TRUE(h.Start());
  h.Advance(4000);
  EXPECT_EQ(h.Core()->Engine().trackPan[1], 99);
  EXPECT_EQ(h.Core()->Glue().mixPath, "corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/opening.tonmesh");
  // Saved, the backup goes and the state points at the mix.
  h.ui.entries = {"opening"};
  ASSERT_EQ(h.Core()->SaveMixTitled(), ZV_OK);
  EXPECT_FALSE(h.rig.folder.Exists(backup));
  h.Stop();
  EXPECT_FALSE(h.rig.folder.Exists(backup));
  EXPECT_NE(h.rig.folder.Read(TONMESH_STATE_PATH).find("mixes/opening.tonmesh"), std::string::npos);
}

// While a box waits for its answer (the host's modal count is up) the tick
// keeps only what must not wait: the playing time counts on and an edit
// reaches its backup, named by the state, so a killed program keeps it. A
// long press, which would open a screen under the box, waits for the box
// to go.
TEST(TonmeshApp, UnderABoxTheClockCountsAndTheBackupComesButNoScreenOpens) {
  REQUIRE_CONTENT();
  PumpedOutput output;
  TonmeshAppHarness h;
  ASSERT_TRUE(h.StartPlaying(output));
  QelAppTonmeshCoreScreens* c = h.Core();
  h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 200);
  const std::string backup = "corvastrelle/tonmesh/mixes/opening.autosave";
  ASSERT_FALSE(h.rig.folder.Exists(backup));
  int32_t x, y;
  h.CellCentre(3, 3, &x, &y);
  h.Down(x, y);
  c->Engine().trackPan[1] = 99;  // an edit, never saved
  h.rig.host->IncrementModal();
  const int64_t before = c->elapsedMs_.load();
  h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 1000);
  EXPECT_GE(c->elapsedMs_.load(), before + QelAppTonmeshCoreGlue::kBackupDelayMs)
      << "the playing time counts on";
  EXPECT_TRUE(h.rig.folder.Exists(backup));
  EXPECT_NE(h.rig.folder.Read(TONMESH_STATE_PATH).find("qmpath=\"" + backup + "\""),
            std::string::npos);
  EXPECT_EQ(c->screen_.load(), TONMESH_SCREEN_MIXER) << "the held press waits";
  h.rig.host->DecrementModal();
  h.Advance(100);
  EXPECT_EQ(c->screen_.load(), TONMESH_SCREEN_CONTENT) << "then acts";
  h.Up();
  h.Stop();
}

// The last mix, when the start cannot read it, is named in one line and in
// a box after the splash; the pack's opening mix is shown meanwhile and the
// state keeps naming the user's mix, so it opens again once it can be read.
TEST(TonmeshApp, ALastMixThatCannotBeReadIsNamedAndTheStateKeepsIt) {
  REQUIRE_CONTENT();
  const std::string mix = "corvastrelle/tonmesh/mixes/Walk five.tonmesh";
  const std::string pack = "ZV_GenMix1_DMaj";
  const std::string good = "<?xml version=\"1.0\"?>\n<tonmesh><global tempo=\"90\" pak=\"" + pack +
                           "\"></global></tonmesh>\n";
  struct Case {
    const char* name;
    std::function<void(ZvTempFolder&)> spoil;
    const char* why;
  };
  const Case cases[] = {
      {"bytes that hold no mix", [&](ZvTempFolder& f) { f.Write(mix, "\x89PNG\r\n\x1a\n"); },
       "holds no mix"},
      {"a folder in its place",
       [&](ZvTempFolder& f) { std::filesystem::create_directories(f / mix); }, "is a folder"},
      {"gone", [](ZvTempFolder&) {}, "cannot be read (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TonmeshAppHarness h;
    const std::string state = TonmeshState_Write(mix, pack);
    h.rig.folder.Write(TONMESH_STATE_PATH, state);
    c.spoil(h.rig.folder);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.Start());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(TonmeshLines(said), 1u) << said;
    EXPECT_NE(said.find(std::string("mixes/Walk five.tonmesh ") + c.why), std::string::npos) << said;
    EXPECT_EQ(h.Core()->Glue().mixPath, "corvastrelle/tonmesh/paks/" + pack + "/opening.tonmesh");
    h.Advance(3100);
    ASSERT_EQ(h.ui.boxes.size(), 1u);
    EXPECT_EQ(h.ui.boxes[0], std::string("Last mix not opened|The last mix Walk five.tonmesh ") +
                                 c.why + ". It is kept as it is, and the next start tries it again.");
    // An edit of what is shown, kept in its backup, leaves the state alone.
    h.Core()->Engine().trackPan[1] = 99;
    h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 200);
    h.Stop();
    EXPECT_EQ(h.rig.folder.Read(TONMESH_STATE_PATH), state);
    // Mended, it opens again.
    std::filesystem::remove_all(h.rig.folder / mix);
    h.rig.folder.Write(mix, good);
    ASSERT_TRUE(h.Start());
    EXPECT_EQ(h.Core()->Glue().mixPath, mix);
    EXPECT_EQ(h.Core()->Engine().tempo.tempo, 90);
    h.Stop();
  }
}

// A last mix whose pack is not installed (zipped on a card that is not
// inserted), or that names no pack, is not opened: one line and the "Last
// mix not opened" box say so, the pack's opening mix is shown meanwhile,
// and the state keeps naming the user's mix until another is opened.
TEST(TonmeshApp, ALastMixWhosePackIsNotHereIsNamedAndTheStateKeepsIt) {
  REQUIRE_CONTENT();
  const std::string mix = "corvastrelle/tonmesh/mixes/Alpha.tonmesh";
  const std::string shipped = "ZV_GenMix1_DMaj";
  struct Case {
    const char* name;
    std::string pack;
    std::string why;
  };
  const Case cases[] = {
      {"a pack that is not installed", "OnTheCard",
       "needs the pack \"OnTheCard\", which is not installed"},
      {"no pack", "", "names no pack to open it with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TonmeshAppHarness h;
    h.rig.folder.Write(mix, "<?xml version=\"1.0\"?>\n<tonmesh><global tempo=\"90\" pak=\"" +
                                c.pack + "\"></global></tonmesh>\n");
    const std::string state = TonmeshState_Write(mix, c.pack);
    h.rig.folder.Write(TONMESH_STATE_PATH, state);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.Start());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(TonmeshLines(said), 1u) << said;
    EXPECT_NE(said.find("mixes/Alpha.tonmesh " + c.why + "; it is kept as it is"),
              std::string::npos)
        << said;
    EXPECT_EQ(h.Core()->Glue().mixPath,
              "corvastrelle/tonmesh/paks/" + shipped + "/opening.tonmesh");
    h.Advance(3100);
    ASSERT_EQ(h.ui.boxes.size(), 1u);
    EXPECT_EQ(h.ui.boxes[0], "Last mix not opened|The last mix Alpha.tonmesh " + c.why +
                                 ". It is kept as it is, and the next start tries it again.");
    // An edit of what is shown, kept in its backup, leaves the state alone.
    h.Core()->Engine().trackPan[1] = 99;
    h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 200);
    h.Stop();
    EXPECT_EQ(h.rig.folder.Read(TONMESH_STATE_PATH), state);
    // Opening another mix makes that one the state's.
    ASSERT_TRUE(h.Start());
    h.Advance(3100);
    const std::string other = "corvastrelle/tonmesh/paks/" + shipped + "/opening.tonmesh";
    ASSERT_EQ(h.Core()->Glue().OpenMixByPath(other.c_str(), nullptr, 0, 0), ZV_OK);
    h.Stop();
    EXPECT_EQ(h.rig.folder.Read(TONMESH_STATE_PATH).find("Alpha"), std::string::npos)
        << h.rig.folder.Read(TONMESH_STATE_PATH);
  }
}

// A recording a killed program left is kept at the start and the window
// says so in a box once the splash is gone (and in a line); a file of
// another program under such a name is neither kept nor named. A chosen
// recordings folder that is not there (its card out) stays in the options
// through the start and a later write of them, said in one line.
TEST(TonmeshApp, TheStartNamesTheRecordingItKeptAndKeepsAChosenFolderThatIsNotThere) {
  REQUIRE_CONTENT();
  const std::string recordings = "corvastrelle/tonmesh/recordings/";
  struct Case {
    const char* name;
    const char* folder;  // the chosen recordings folder in the options
    std::vector<std::string> boxes;
    size_t lines;                    // stderr's lines
    std::vector<std::string> pieces;  // what they say
  };
  const Case cases[] = {
      {"the program's own folder", recordings.c_str(),
       {"Recording kept|A recording cut off when Tonmesh was stopped is kept as mix2.wav in "
        "recordings."},
       1,
       {"mix2.wav.part is a recording a stopped program left, kept up to where it was cut off "
        "as mix2.wav."}},
      {"a chosen folder on a card that is out", "card/recordings",
       {"Recording kept|A recording cut off when Tonmesh was stopped is kept as mix2.wav in "
        "recordings."},
       2,
       {"the recordings folder ", "card/recordings is not there; recordings go to ",
        "mix2.wav.part is a recording a stopped program left"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TonmeshAppHarness h;
    std::string folder = c.folder;
    if (folder.back() == '/') folder.pop_back();
    h.rig.folder.Write(TONMESH_OPTIONS_PATH,
                       "<?xml version=\"1.0\"?>\n<options>\n<version value=\"2\"></version>\n"
                       "<ringtone audiofilename=\"mix\" folderpath=\"" + folder +
                           "\"></ringtone>\n</options>\n");
    const std::string ours = TestWav(2000);
    std::string download = TestWav(2000);
    download[40] = '\x7f';  // states far more than it holds
    h.rig.folder.Write(recordings + "mix2.wav.part", ours);
    h.rig.folder.Write(recordings + "mix7.wav.part", download);
    h.rig.folder.Write(recordings + "mix8.wav.part", "");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.Start());
    const std::string said = testing::internal::GetCapturedStderr();
    h.Advance(3100);
    EXPECT_EQ(h.ui.boxes, c.boxes);
    EXPECT_EQ(TonmeshLines(said), c.lines) << said;
    for (const std::string& piece : c.pieces)
      EXPECT_NE(said.find(piece), std::string::npos) << said;
    EXPECT_EQ(said.find("mix7"), std::string::npos) << said;
    EXPECT_EQ(said.find("mix8"), std::string::npos) << said;
    EXPECT_EQ(h.rig.folder.Read(recordings + "mix2.wav"), ours);
    EXPECT_EQ(h.rig.folder.Read(recordings + "mix7.wav.part"), download);
    EXPECT_EQ(h.rig.folder.Read(recordings + "mix8.wav.part"), "");
    EXPECT_FALSE(h.rig.folder.Exists(recordings + "mix7.wav"));
    EXPECT_FALSE(h.rig.folder.Exists(recordings + "mix8.wav"));
    h.Core()->Glue().SetVolumeIndex(61);  // a change: the options are written
    h.Stop();
    const std::string options = h.rig.folder.Read(TONMESH_OPTIONS_PATH);
    EXPECT_NE(options.find("<volume midi=\"61\""), std::string::npos) << options;
    EXPECT_NE(options.find("folderpath=\"" + folder + "\""), std::string::npos) << options;
  }
}

// A last mix the state names where no document may lead says so: a path
// outside the storage folder (whether or not anything is there), a link in
// it to a device or out of it. The pack's opening mix is shown.
TEST(TonmeshApp, ALastMixOutsideTheStorageFolderIsSaidToBeSo) {
  REQUIRE_CONTENT();
  const std::string pack = "ZV_GenMix1_DMaj";
  const std::string mix = "corvastrelle/tonmesh/mixes/Walk five.tonmesh";
  struct Case {
    std::string path;
    std::function<void(ZvTempFolder&)> make;
    const char* why;
  };
  const Case cases[] = {
      {"/etc/passwd", [](ZvTempFolder&) {}, "lies outside the storage folder and its cards"},
      {"corvastrelle/tonmesh/mixes/../../../../../../etc/passwd", [](ZvTempFolder&) {},
       "lies outside the storage folder and its cards"},
      {"corvastrelle/tonmesh/mixes/../../../../../../nowhere/at/all.tonmesh", [](ZvTempFolder&) {},
       "lies outside the storage folder and its cards"},
      {"/nowhere/at/all.tonmesh", [](ZvTempFolder&) {},
       "lies outside the storage folder and its cards"},
      {mix,
       [&](ZvTempFolder& f) {
         std::filesystem::create_directories(f / "corvastrelle/tonmesh/mixes");
         std::filesystem::create_symlink("/dev/zero", f / mix);
       },
       "is not a regular file"},
      {mix,
       [&](ZvTempFolder& f) {
         std::filesystem::create_directories(f / "corvastrelle/tonmesh/mixes");
         std::filesystem::create_symlink("/etc/hostname", f / mix);
       },
       "leads out of the storage folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TonmeshAppHarness h;
    h.rig.folder.Write(TONMESH_STATE_PATH, TonmeshState_Write(c.path, pack));
    c.make(h.rig.folder);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.Start());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(TonmeshLines(said), 1u) << said;
    EXPECT_NE(said.find(c.path.substr(c.path.rfind('/')) + " " + c.why), std::string::npos)
        << said;
    EXPECT_EQ(said.find("No such file"), std::string::npos) << said;
    EXPECT_EQ(h.Core()->Glue().mixPath, "corvastrelle/tonmesh/paks/" + pack + "/opening.tonmesh");
    h.Stop();
  }
}

// A mix of the list that does not open says which and why; a new mix that
// was never saved leaves the state nothing to complain of at the next start.
TEST(TonmeshApp, AMixThatDoesNotOpenSaysWhyAndANewOneLeavesNoPathBehind) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  h.rig.folder.Write("corvastrelle/tonmesh/mixes/Broken.tonmesh", "\x89PNG");
  ASSERT_TRUE(h.Start());
  h.Advance(3100);
  QelAppTonmeshCoreScreens* core = h.Core();
  core->ShowMixList();
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  list->SelectIndex(list->FindRow("Broken.tonmesh", 0), 0);
  EXPECT_EQ(core->OnMixListRow(), 0);
  EXPECT_EQ(h.ui.boxes, std::vector<std::string>{"Mix not opened|The mix Broken.tonmesh holds no mix."});
  list->SelectIndex(0, 0);  // "New mix"
  EXPECT_EQ(core->OnMixListRow(), 1);
  h.Stop();
  EXPECT_NE(h.rig.folder.Read(TONMESH_STATE_PATH).find("qmpath=\"\""), std::string::npos)
      << h.rig.folder.Read(TONMESH_STATE_PATH);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(h.Start());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(TonmeshLines(said), 0u) << said;
  h.Stop();
}

// A mix cut short opens with the part that was read and a warning; the
// save that would replace its file asks first, and No keeps the file.
TEST(TonmeshApp, AMixReadInPartAsksBeforeItsFileIsReplaced) {
  REQUIRE_CONTENT();
  const std::string mix = "corvastrelle/tonmesh/mixes/Walk five.tonmesh";
  std::string whole = "<?xml version=\"1.0\"?>\n<tonmesh>\n<global tempo=\"90\" pak=\"ZV_GenMix1_DMaj\">"
                      "</global>\n";
  for (int t = 0; t < 8; ++t)
    whole += "  <track id=\"" + std::to_string(t) + "\" pan=\"" + std::to_string(20 + t) +
             "\"> </track>\n";
  whole += "</tonmesh>\n";
  const std::string cut = whole.substr(0, whole.find("<track id=\"2\""));
  TonmeshAppHarness h;
  h.rig.folder.Write(mix, cut);
  h.rig.folder.Write(TONMESH_STATE_PATH, TonmeshState_Write(mix, "ZV_GenMix1_DMaj"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(h.Start());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Walk five.tonmesh is cut short"), std::string::npos) << said;
  QelAppTonmeshCoreScreens* core = h.Core();
  EXPECT_EQ(core->Glue().mixPath, mix);
  EXPECT_EQ(core->Engine().trackPan[1], 21);
  h.Advance(3100);
  ASSERT_EQ(h.ui.boxes.size(), 1u);
  EXPECT_EQ(h.ui.boxes[0].rfind("Mix read in part|Walk five.tonmesh\n", 0), 0u) << h.ui.boxes[0];
  h.ui.boxes.clear();
  // Its own title asks: No keeps the file and the title.
  h.ui.entries = {"Walk five"};
  h.ui.boxAnswer = 0;
  EXPECT_EQ(core->SaveMixTitled(), ZV_ERR_ARG);
  ASSERT_EQ(h.ui.boxes.size(), 1u);
  EXPECT_EQ(h.ui.boxes[0].rfind("Replace the damaged file?|", 0), 0u) << h.ui.boxes[0];
  EXPECT_EQ(h.rig.folder.Read(mix), cut);
  EXPECT_EQ(core->mixTitle_, "Walk five");
  // Another title saves without a question; the damaged file stays.
  h.ui.entries = {"Walk five part"};
  ASSERT_EQ(core->SaveMixTitled(), ZV_OK);
  EXPECT_EQ(h.ui.boxes.size(), 1u);
  EXPECT_EQ(h.rig.folder.Read(mix), cut);
  EXPECT_TRUE(h.rig.folder.Exists("corvastrelle/tonmesh/mixes/Walk five part.tonmesh"));
  h.Stop();
}

// A save that fails (a full disk) leaves the mix's title and name as they
// were, and speaks of a previous file only when there was one.
TEST(TonmeshApp, AFailedSaveKeepsTheTitleAndSaysWhatWasKept) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(4000);
  QelAppTonmeshCoreScreens* core = h.Core();
  const std::string mixes = "corvastrelle/tonmesh/mixes/";
  // The title shown while the save runs (and its box is up) is the old one.
  static QelAppTonmeshCoreScreens* saving;
  static std::string titleWhileSaving;
  saving = core;
  auto failRename = [](const char*, const char*) {
    std::lock_guard<std::mutex> g(saving->textLock_);
    titleWhileSaving = saving->mixTitle_;
    return -1;
  };
  core->Glue().renameFile = failRename;
  h.ui.entries = {"Night Drive"};
  EXPECT_EQ(core->SaveMixTitled(), ZV_ERR_ARG);
  EXPECT_EQ(titleWhileSaving, "Mesh in D");
  EXPECT_EQ(h.ui.boxes, std::vector<std::string>{
                            "Save failed|The mix could not be saved. No file was written under "
                            "this title."});
  EXPECT_EQ(core->mixTitle_, "Mesh in D");
  EXPECT_EQ(core->Glue().mixPath, "corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/opening.tonmesh");
  EXPECT_FALSE(h.rig.folder.Exists(mixes + "Night Drive.tonmesh"));
  core->Glue().renameFile = nullptr;
  h.ui.entries = {"Night Drive"};
  ASSERT_EQ(core->SaveMixTitled(), ZV_OK);
  const std::string saved = h.rig.folder.Read(mixes + "Night Drive.tonmesh");
  core->Glue().renameFile = failRename;
  h.ui.boxes.clear();
  h.ui.entries = {"Night Drive"};
  EXPECT_EQ(core->SaveMixTitled(), ZV_ERR_ARG);
  EXPECT_EQ(h.ui.boxes, std::vector<std::string>{
                            "Save failed|The mix could not be saved. The previous file was kept."});
  EXPECT_EQ(h.rig.folder.Read(mixes + "Night Drive.tonmesh"), saved);
  h.ui.boxes.clear();
  h.ui.entries = {"Dawn"};
  EXPECT_EQ(core->SaveMixTitled(), ZV_ERR_ARG);
  EXPECT_EQ(core->mixTitle_, "Night Drive");
  EXPECT_EQ(core->Glue().mixName, "Night Drive");
  core->Glue().renameFile = nullptr;
  h.Stop();
}

// A state file that cannot be read is named in one line at the start; a
// run that changes nothing leaves it as it is, and a change saved at the
// exit keeps it beside the new one.
TEST(TonmeshApp, AStateFileThatCannotBeReadIsNamedAndKept) {
  REQUIRE_CONTENT();
  struct Case {
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"<qmstate mode=\"mixer\" qmpath=\"corvastrelle/tonmesh/mi", "is cut short"},
      {std::string("\xff\xfe<\0q", 5), "does not hold what the program writes there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TonmeshAppHarness h;
    h.rig.folder.Write(TONMESH_STATE_PATH, c.text);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.Start());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(TonmeshLines(said), 1u) << said;
    EXPECT_NE(said.find(std::string("configuration/state.xml ") + c.why), std::string::npos) << said;
    h.Stop();
    EXPECT_EQ(h.rig.folder.Read(TONMESH_STATE_PATH), c.text);
    EXPECT_FALSE(h.rig.folder.Exists(std::string(TONMESH_STATE_PATH) + ".bad"));
    ASSERT_TRUE(h.Start());
    h.Advance(3100);
    h.ui.entries = {"Kept"};
    ASSERT_EQ(h.Core()->SaveMixTitled(), ZV_OK);
    h.Stop();
    EXPECT_EQ(h.rig.folder.Read(std::string(TONMESH_STATE_PATH) + ".bad"), c.text);
    EXPECT_NE(h.rig.folder.Read(TONMESH_STATE_PATH).find("mixes/Kept.tonmesh"), std::string::npos);
  }
}

// Trying packs one after another leaves no backups: a pack's opening mix
// that was never changed has nothing to keep.
TEST(TonmeshApp, TryingPacksLeavesNoBackups) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(3100);
  QelAppTonmeshCoreScreens* core = h.Core();
  for (const char* folder : {"genmix1", "genmix2", "demo", "ZV_GenMix1_DMaj"}) {
    SCOPED_TRACE(folder);
    h.ui.menuResults = {TONMESH_MENU_NEW};
    h.Key('*');
    ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_PACKS);
    ListList* list = core->CurrentList();
    ASSERT_NE(list, nullptr);
    const TonmeshPakRecord* r = core->Packs().FindFolder(folder);
    ASSERT_NE(r, nullptr);
    list->SelectIndex(list->FindRow(TonmeshPak_ListRowText(*r).c_str(), 0), 0);
    EXPECT_EQ(core->OnPackChosen(), 1);
    core->ReturnFromList();
    EXPECT_FALSE(core->Glue().HasUnsavedChanges());
    h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 200);
  }
  h.Stop();
  std::error_code none;
  for (const auto& e :
       std::filesystem::directory_iterator(h.rig.folder / "corvastrelle/tonmesh/mixes", none))
    EXPECT_NE(e.path().extension(), ".autosave") << e.path();
  EXPECT_TRUE(h.ui.boxes.empty());
}

// A backup of a pack's opening mix, changed and left at SIGTERM, brings
// the mix back under the pack's title, as it was shown before; a mix of the
// user's saved under the opening mix's file name keeps its own.
TEST(TonmeshApp, ABackupOfAPacksOpeningMixReopensUnderThePacksTitle) {
  REQUIRE_CONTENT();
  struct Case {
    const char* pack;   // chosen through New; null: the start's default pack
    const char* saved;  // a title the mix is saved under first, or null
    const char* title;  // shown after the restart
  };
  for (const Case& c : {Case{nullptr, nullptr, nullptr}, Case{"genmix2", nullptr, nullptr},
                        Case{nullptr, "opening", "opening"}}) {
    SCOPED_TRACE(c.pack ? c.pack : "default");
    TonmeshAppHarness h;
    ASSERT_TRUE(h.Start());
    h.Advance(3100);
    QelAppTonmeshCoreScreens* core = h.Core();
    if (c.pack) {
      h.ui.menuResults = {TONMESH_MENU_NEW};
      h.Key('*');
      ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_PACKS);
      ListList* list = core->CurrentList();
      ASSERT_NE(list, nullptr);
      const TonmeshPakRecord* r = core->Packs().FindFolder(c.pack);
      ASSERT_NE(r, nullptr);
      list->SelectIndex(list->FindRow(TonmeshPak_ListRowText(*r).c_str(), 0), 0);
      EXPECT_EQ(core->OnPackChosen(), 1);
      core->ReturnFromList();
    }
    if (c.saved) {
      h.ui.entries = {c.saved};
      ASSERT_EQ(core->SaveMixTitled(), ZV_OK);
    }
    const std::string before = core->mixTitle_;
    EXPECT_EQ(before.find("opening"), c.saved ? 0u : std::string::npos) << before;
    core->Engine().trackPan[1] = core->Engine().trackPan[1] == 99 ? 98 : 99;
    h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 200);
    ASSERT_FALSE(core->Glue().writtenBackup.empty());
    h.Stop();
    ASSERT_TRUE(h.Start());
    h.Advance(3100);
    core = h.Core();
    EXPECT_NE(core->Glue().pendingBackup, "") << "reopened from the backup";
    EXPECT_EQ(core->mixTitle_, c.title ? std::string(c.title) : before);
    EXPECT_EQ(core->Glue().HasUnsavedChanges(), true);
    h.Stop();
  }
}

// A mix of mode 600 saved again under its title stays 600, and so is the
// backup written beside it: a private mix never becomes world-readable. A
// new mix follows the umask.
TEST(TonmeshApp, APrivateMixStaysPrivateSavedAgainAndBackedUp) {
  REQUIRE_CONTENT();
  const std::string mixes = "corvastrelle/tonmesh/mixes/";
  const mode_t umask = ::umask(022);
  auto mode = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(3100);
  QelAppTonmeshCoreScreens* core = h.Core();
  h.ui.entries = {"Private"};
  ASSERT_EQ(core->SaveMixTitled(), ZV_OK);
  const std::string mix = h.rig.folder / (mixes + "Private.tonmesh");
  EXPECT_EQ(mode(mix), 0644u) << "a new file follows the umask";
  ASSERT_EQ(::chmod(mix.c_str(), 0600), 0);
  core->Engine().trackPan[1] = 99;
  h.ui.entries = {"Private"};
  ASSERT_EQ(core->SaveMixTitled(), ZV_OK);
  EXPECT_NE(h.rig.folder.Read(mixes + "Private.tonmesh").find("pan=\"99\""), std::string::npos);
  EXPECT_EQ(mode(mix), 0600u) << std::oct << mode(mix);
  core->Engine().trackPan[1] = 98;
  h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 200);
  ASSERT_EQ(core->Glue().writtenBackup, mixes + "Private.autosave");
  const std::string backup = h.rig.folder / (mixes + "Private.autosave");
  EXPECT_EQ(mode(backup), 0600u) << std::oct << mode(backup);
  h.Stop();
  EXPECT_EQ(mode(backup), 0600u) << std::oct << mode(backup);
  ::umask(umask);
}

// A mix text imported over a pack's opening mix (New, then another pack)
// backs that mix up only when it was changed, and then exactly as it was
// shown, under its own name: the pack, tempo and key the import brings are
// no change of it. The imported mix's own backup holds exactly the mix
// shown, under the imported mix's name.
TEST(TonmeshApp, AnImportBacksUpTheMixItReplacesOnlyWhenChangedAndAsItWasShown) {
  REQUIRE_CONTENT();
  const std::string mixes = "corvastrelle/tonmesh/mixes/";
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "a changed mix" : "an unchanged mix");
    TonmeshAppHarness h;
    ASSERT_TRUE(h.Start());
    h.Advance(3100);
    QelAppTonmeshCoreScreens* core = h.Core();
    std::string text;
    ASSERT_EQ(core->Glue().ExportText(TONMESH_EXPORT_MAIL, 0, &text), 1);  // Mesh in D's
    const std::string exported = core->Glue().MixText(mixes + "x.autosave");
    h.ui.menuResults = {TONMESH_MENU_NEW};
    h.Key('*');
    ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_PACKS);
    ListList* list = core->CurrentList();
    ASSERT_NE(list, nullptr);
    const TonmeshPakRecord* demo = core->Packs().FindFolder("demo");
    ASSERT_NE(demo, nullptr);
    list->SelectIndex(list->FindRow(TonmeshPak_ListRowText(*demo).c_str(), 0), 0);
    EXPECT_EQ(core->OnPackChosen(), 1);
    core->ReturnFromList();
    h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 200);
    ASSERT_EQ(core->Engine().tempo.tempo, 100);
    std::string shown;
    if (changed) {
      // Imported before the backup's timer comes: the import itself
      // backs the change up.
      core->Engine().trackPan[1] = 77;
      shown = core->Glue().MixText(mixes + "demo.autosave");
      ASSERT_NE(shown.find("pan=\"77\""), std::string::npos);
    }

    ASSERT_EQ(core->Glue().ImportText(text.data(), text.size()), 2);
    if (changed) {
      const std::string kept = h.rig.folder.Read(mixes + "demo.autosave");
      EXPECT_EQ(kept, shown);
      EXPECT_NE(kept.find("tempo=\"100\" root=\"A\""), std::string::npos) << kept.substr(0, 300);
      EXPECT_NE(kept.find("filename=\"demo.tonmesh\" pak=\"demo\""), std::string::npos)
          << kept.substr(0, 300);
    } else {
      EXPECT_FALSE(h.rig.folder.Exists(mixes + "demo.autosave"))
          << h.rig.folder.Read(mixes + "demo.autosave");
    }
    h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 200);
    EXPECT_EQ(core->Engine().tempo.tempo, 120);
    const std::string backup = core->Glue().writtenBackup;
    EXPECT_EQ(backup, mixes + "opening.autosave");
    EXPECT_EQ(h.rig.folder.Read(backup), exported);
    h.Stop();
    std::vector<std::string> backups;
    std::error_code none;
    for (const auto& e : std::filesystem::directory_iterator(h.rig.folder / mixes, none))
      if (e.path().extension() == ".autosave") backups.push_back(e.path().filename().string());
    std::sort(backups.begin(), backups.end());
    std::vector<std::string> expected = {"opening.autosave"};
    if (changed) expected.insert(expected.begin(), "demo.autosave");
    EXPECT_EQ(backups, expected);
  }
}

// A backup that had to take another name (another mix's backup of the
// title was there) brings its mix back under the mix's own title; Exit
// answered "don't save" drops the changes and the backup with them.
TEST(TonmeshApp, ABackupBringsBackItsMixsTitleAndGoesWhenTheChangesAreDropped) {
  REQUIRE_CONTENT();
  const std::string mixes = "corvastrelle/tonmesh/mixes/";
  const std::string other = "<?xml version=\"1.0\"?>\n<tonmesh><global tempo=\"77\" "
                            "filename=\"Night Drive.tonmesh\"></global></tonmesh>\n";
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(3100);
  h.ui.entries = {"Night Drive"};
  ASSERT_EQ(h.Core()->SaveMixTitled(), ZV_OK);
  h.rig.folder.Write(mixes + "Night Drive.autosave", other);  // another session's
  h.Core()->Engine().trackPan[1] = 99;
  h.Stop();  // as at SIGTERM: the changes go to a backup of their own
  EXPECT_TRUE(h.rig.folder.Exists(mixes + "Night Drive-2.autosave"));
  ASSERT_TRUE(h.Start());
  h.Advance(3100);
  QelAppTonmeshCoreScreens* core = h.Core();
  EXPECT_EQ(core->Engine().trackPan[1], 99);
  EXPECT_EQ(core->mixTitle_, "Night Drive");
  EXPECT_EQ(core->Glue().ExportTitle(), "Night Drive");
  // Exit, "Save changes?" answered "don't save": nothing of this mix is kept.
  h.ui.choiceAnswer = 0;
  h.ui.menuResults = {TONMESH_MENU_EXIT};
  h.Key('*');
  EXPECT_EQ(core->exitState_.load(), 1);
  EXPECT_EQ(h.ui.boxes, std::vector<std::string>{
                            "Save changes?|This mix has changes that are not saved. Save keeps "
                            "them under a title; Don't save goes on without them; Escape goes "
                            "back to the mix."});
  EXPECT_EQ(h.ui.choices, std::vector<std::string>{"Save|Don't save"});
  h.Stop();
  EXPECT_FALSE(h.rig.folder.Exists(mixes + "Night Drive-2.autosave"));
  EXPECT_EQ(h.rig.folder.Read(mixes + "Night Drive.autosave"), other) << "another mix's backup";
  EXPECT_NE(h.rig.folder.Read(TONMESH_STATE_PATH).find("qmpath=\"" + mixes + "Night Drive.tonmesh\""),
            std::string::npos)
      << h.rig.folder.Read(TONMESH_STATE_PATH);
}

// A run that changes nothing writes nothing back: neither the options
// nor the state are rewritten at its end.
TEST(TonmeshApp, ARunThatChangesNothingWritesNothingBack) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  auto inode = [&](const char* relative) {
    struct stat st;
    return ::stat((h.rig.folder / relative).c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  ASSERT_TRUE(h.Start());
  h.Advance(1000);
  h.Core()->Glue().SetVolumeIndex(61);  // a change: the options are written
  const std::string state = h.App()->GetStateText();
  h.Stop();  // a first state is written too
  const ino_t options = inode(TONMESH_OPTIONS_PATH);
  const ino_t stateFile = inode(TONMESH_STATE_PATH);
  ASSERT_NE(options, ino_t(0));
  ASSERT_NE(stateFile, ino_t(0));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(h.Start());
    h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 500);
    h.Stop();
    EXPECT_EQ(inode(TONMESH_OPTIONS_PATH), options);
    EXPECT_EQ(inode(TONMESH_STATE_PATH), stateFile);
  }
  EXPECT_NE(h.rig.folder.Read(TONMESH_OPTIONS_PATH).find("<volume midi=\"61\""), std::string::npos);
  EXPECT_EQ(h.rig.folder.Read(TONMESH_STATE_PATH), state);
}

// A FIFO in the state file's place is named once at start for what it is,
// and never opened or waited on, however the state changes; the end comes
// and lists nothing as not saved.
TEST(TonmeshApp, AFifoAsTheStateFileIsNamedOnceAndNeverWaitedOn) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  std::filesystem::create_directories(
      std::filesystem::path(h.rig.folder / TONMESH_STATE_PATH).parent_path());
  ASSERT_EQ(::mkfifo((h.rig.folder / TONMESH_STATE_PATH).c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(h.Start());
  h.Advance(1000);
  h.Core()->Engine().trackPan[1] = 97;  // an edit: its backup moves the state
  h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 500);
  ASSERT_FALSE(h.Core()->Glue().writtenBackup.empty());
  // A write to a FIFO nobody reads would wait for ever: the end comes at
  // all, within a minute however busy the machine. (An end still waiting
  // then is released by a reader, so the test ends.)
  const std::string fifo = h.rig.folder / TONMESH_STATE_PATH;
  std::promise<void> stopped;
  std::future<void> ended = stopped.get_future();
  std::thread stopper([&] {
    h.Stop();
    stopped.set_value();
  });
  const bool endedAtAll = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const int reader = endedAtAll ? -1 : ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  stopper.join();
  if (reader >= 0) ::close(reader);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(endedAtAll) << "the end waited on the FIFO";
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("state.xml is a FIFO"), std::string::npos) << said;
  EXPECT_TRUE(h.rig.qel.unsavedAtExit.empty());
  struct stat st;
  ASSERT_EQ(::lstat((h.rig.folder / TONMESH_STATE_PATH).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(TonmeshApp, StateTextReadWriteReadIsAFixedPoint) {
  struct Case {
    const char* name;
    std::string text;
    std::string path;  // as read
  } cases[] = {
      {"a path that is not UTF-8", "<qmstate qmpath=\"mixes/\xFF.tonmesh\" qmpak=\"p\"> </qmstate>", ""},
      {"a control character", "<qmstate qmpath=\"a&#2;\" qmpak=\"p\"> </qmstate>", ""},
      {"text", "<qmstate qmpath=\"mixes/\xC3\xA9.tonmesh\" qmpak=\"p\"> </qmstate>",
       "mixes/\xC3\xA9.tonmesh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TonmeshStateValues v = TonmeshState_Read(c.text.data(), c.text.size());
    EXPECT_EQ(v.path, c.path);
    const std::string written = TonmeshState_Write(v.path, v.pack);
    const TonmeshStateValues w = TonmeshState_Read(written.data(), written.size());
    EXPECT_EQ(w.path, v.path);
    EXPECT_EQ(w.pack, v.pack);
  }
  EXPECT_EQ(TonmeshState_Write("mixes/\xFF", "p"), TonmeshState_Write("", "p"));
}

TEST(TonmeshApp, StateTextIsExactAndRoundTrips) {
  EXPECT_EQ(TonmeshState_Write("P", "K"), "<qmstate mode=\"mixer\" qmpath=\"P\" qmpak=\"K\"> </qmstate>");
  const std::string odd = "corvastrelle/tonmesh/paks/p1/a\"b&c.tonmesh";
  const std::string text = TonmeshState_Write(odd, "p1");
  const TonmeshStateValues v = TonmeshState_Read(text.data(), text.size());
  EXPECT_EQ(v.path, odd);
  EXPECT_EQ(v.pack, "p1");
  EXPECT_EQ(v.mode, "mixer");
  REQUIRE_CONTENT();
  // Through the application: the mix of that odd name opens at the next
  // start.
  TonmeshAppHarness h;
  h.rig.folder.Write("corvastrelle/tonmesh/paks/p1/pak.xml", "<pak tempo=\"120\" root=\"D\"/>");
  h.rig.folder.Write("corvastrelle/tonmesh/paks/p1/a\"b&c.tonmesh",
                     "<?xml version=\"1.0\"?>\n<tonmesh><global tempo=\"120\" root=\"D\">"
                     "</global></tonmesh>\n");
  h.rig.folder.Write(TONMESH_STATE_PATH, text);
  ASSERT_TRUE(h.Start());
  EXPECT_EQ(h.Core()->Glue().mixPath, odd);
  EXPECT_EQ(h.App()->GetStateText(), text);
  h.Stop();
  EXPECT_EQ(h.rig.folder.Read(TONMESH_STATE_PATH), text) << "written again at shut-down";
}

// ---------------------------------------------------------------------------
// The menu and the exit

TEST(TonmeshApp, MenuExitQuitsAtTheNextTickAndCancelDoesNothing) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(3100);
  h.ui.menuResults = {-1};
  h.Key(ZV_KEY_SOFT_APP2);
  EXPECT_EQ(h.ui.menus, 1);
  h.Advance(100);
  h.Deliver();
  EXPECT_EQ(h.rig.host->GetQuitState(), 0);
  // A dialog the root widget owns (the recent files, the folder selector)
  // tells it of its close: no quit.
  ZvWidget* closed = new ZvWidget;
  ASSERT_EQ(closed->Init(), 1);
  ASSERT_NE(h.rig.host->PostMessage(ZV_MESSAGE_CLOSED, h.rig.host->GetRootWidget(), closed), nullptr);
  h.Deliver();
  EXPECT_EQ(h.rig.host->GetQuitState(), 0);
  closed->Release();
  // A box owned by the top-level window says it closed: no reason to end.
  ZvWidget* top = h.App()->GetParent();
  ASSERT_NE(top, nullptr);
  h.rig.host->PostMessage(ZV_MESSAGE_CLOSED, top, nullptr);
  h.Deliver();
  EXPECT_EQ(h.rig.host->GetQuitState(), 0);
  h.ui.menuResults = {TONMESH_MENU_EXIT};
  h.Key('*');
  EXPECT_EQ(h.ui.menus, 2);
  EXPECT_EQ(h.Core()->exitState_.load(), 1);
  h.Advance(50);
  EXPECT_EQ(h.Core()->exitState_.load(), 2);
  h.Deliver();  // the adaptor takes the Exit and asks the host to quit
  EXPECT_EQ(h.rig.host->GetQuitState(), 1);
  // Exit from the soft-key command too.
  TonmeshAppHarness g;
  ASSERT_TRUE(g.Start());
  g.Advance(3100);
  g.Key(TONMESH_KEY_EXIT);
  EXPECT_EQ(g.Core()->exitState_.load(), 1);
}

// Exit and New ask "Save changes?" when the mix has changes that are not
// saved: backing out (Escape) stays with the mix, its changes and its
// backup; "don't save" goes on without them (the backup goes too); Save
// saves under the title asked for, and a save that does not happen keeps
// the program where it was. An unchanged mix is left without a question. The backup of
// a change is written a few seconds after it by the tick.
TEST(TonmeshApp, ExitAndNewAskToSaveAChangedMix) {
  REQUIRE_CONTENT();
  const std::string question = "Save changes?|";
  auto asked = [&](const ScriptedUi& ui) {
    size_t n = 0;
    for (const std::string& b : ui.boxes) n += b.rfind(question, 0) == 0 ? 1 : 0;
    return n;
  };
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(3100);
  QelAppTonmeshCoreScreens* core = h.Core();
  // Unchanged: no question.
  h.ui.menuResults = {TONMESH_MENU_NEW};
  h.Key('*');
  EXPECT_EQ(asked(h.ui), 0u);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_PACKS);
  core->ReturnFromList();
  // A change: the backup follows within seconds.
  core->Engine().trackPan[1] = core->Engine().trackPan[1] == 99 ? 98 : 99;
  ASSERT_TRUE(core->Glue().HasUnsavedChanges());
  h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 200);
  const std::string backup = core->Glue().writtenBackup;
  ASSERT_FALSE(backup.empty());
  EXPECT_TRUE(h.rig.folder.Exists(backup));
  const std::string state = h.rig.folder.Read("corvastrelle/tonmesh/configuration/state.xml");
  EXPECT_NE(state.find(backup), std::string::npos) << "the state points at the backup: " << state;
  // Backed out of Exit and of New: everything stays as it was.
  h.ui.choiceAnswer = -1;
  for (int32_t item : {TONMESH_MENU_EXIT, TONMESH_MENU_NEW}) {
    SCOPED_TRACE(item);
    const size_t before = asked(h.ui);
    h.ui.menuResults = {item};
    h.Key('*');
    EXPECT_EQ(asked(h.ui), before + 1);
    EXPECT_EQ(core->exitState_.load(), 0);
    EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER);
    EXPECT_TRUE(core->Glue().HasUnsavedChanges());
    EXPECT_EQ(core->Glue().writtenBackup, backup);
    EXPECT_TRUE(h.rig.folder.Exists(backup));
  }
  EXPECT_TRUE(h.ui.entryStarts.empty()) << "no title was asked for";
  // Save, but the title entry is cancelled: nothing saved, no exit.
  h.ui.choiceAnswer = 1;
  h.ui.menuResults = {TONMESH_MENU_EXIT};
  h.Key('*');
  EXPECT_EQ(asked(h.ui), 3u);
  EXPECT_EQ(core->exitState_.load(), 0);
  // Don't save: New goes on without the changes, and their backup goes too.
  h.ui.choiceAnswer = 0;
  h.ui.menuResults = {TONMESH_MENU_NEW};
  h.Key('*');
  EXPECT_EQ(asked(h.ui), 4u);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_PACKS);
  EXPECT_FALSE(h.rig.folder.Exists(backup));
  EXPECT_FALSE(core->Glue().HasUnsavedChanges());
  core->ReturnFromList();
  core->Engine().trackPan[1] = core->Engine().trackPan[1] == 99 ? 98 : 99;
  // Save with a title: saved, then Exit.
  h.ui.choiceAnswer = 1;
  h.ui.entries = {"Kept Jam"};
  h.ui.menuResults = {TONMESH_MENU_EXIT};
  h.Key('*');
  EXPECT_EQ(asked(h.ui), 5u);
  EXPECT_TRUE(h.rig.folder.Exists("corvastrelle/tonmesh/mixes/Kept Jam.tonmesh"));
  EXPECT_EQ(core->exitState_.load(), 1);
}

TEST(TonmeshApp, MenuDialogHasItsButtonsAndClosesWithItsResults) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  for (int32_t hide : {0, 1}) {
    SCOPED_TRACE(hide);
    auto* d = new TonmeshMenuDialog;
    ASSERT_EQ(d->Build(h.App(), h.App(), hide), 1);
    for (const char* name : {"newbutton", "openbutton", "savebutton", "importbutton",
                             "exportbutton", "morebutton", "appsbutton", "helpbutton",
                             "settingsbutton", "cancelbutton", "sharebutton", "sharetext"}) {
      ZvGadget* g = d->FindGadget(name);
      ASSERT_NE(g, nullptr) << name;
      EXPECT_TRUE(g->IsVisible()) << name;
    }
    for (const char* name : {"copybutton", "tidybutton"})
      EXPECT_FALSE(d->FindGadget(name)->IsVisible()) << name;
    // All alike: plain labels, none with a preset's picture.
    for (const char* name : {"newbutton", "openbutton", "savebutton", "importbutton",
                             "exportbutton", "morebutton", "appsbutton", "helpbutton",
                             "settingsbutton", "cancelbutton", "sharebutton", "exitbutton"}) {
      auto* button = dynamic_cast<ZvGadget_Button*>(d->FindGadget(name));
      ASSERT_NE(button, nullptr) << name;
      EXPECT_EQ(button->GetUpImage(), nullptr) << name;
      EXPECT_EQ(std::string(button->GetLabel()).find(';'), std::string::npos) << name;
    }
    EXPECT_EQ(d->FindGadget("exitbutton")->IsVisible(), hide == 0);
    EXPECT_EQ(d->Result(), -1);
    static_cast<ZvGadget_Button*>(d->FindGadget("savebutton"))->Fire();
    EXPECT_EQ(d->Result(), TONMESH_MENU_SAVE);
    EXPECT_TRUE(d->IsDone());
    d->Release();
  }
  auto* d = new TonmeshMenuDialog;
  ASSERT_EQ(d->Build(h.App(), h.App(), 0), 1);
  ZvKeyEvent e;
  e.keyCode = ZV_KEY_SOFT_CANCEL;
  d->HandleEvent(&e);
  EXPECT_EQ(d->Result(), -1);
  EXPECT_TRUE(d->IsDone());
  d->Release();
  h.Deliver();
}

// ---------------------------------------------------------------------------
// The tick

TEST(TonmeshApp, TheTimerPostsTheTickOnceUntilItRan) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  QelAppTonmeshCoreScreens* c = h.Core();
  EXPECT_EQ(QelAppTonmeshCoreScreens::TimerCallback(c, nullptr), 1);
  EXPECT_EQ(QelAppTonmeshCoreScreens::TimerCallback(c, nullptr), 1);
  EXPECT_EQ(c->tickPending_.load(), 1);
  h.clock.AdvanceMs(3100);
  h.Deliver();  // one tick ran on this (the component) thread
  EXPECT_EQ(c->tickPending_.load(), 0);
  EXPECT_EQ(c->splash_.load(), 0);
  c->timerStop_.store(1);
  EXPECT_EQ(QelAppTonmeshCoreScreens::TimerCallback(c, nullptr), 0);
}

TEST(TonmeshApp, AnIdleMixerLetsTheTickSleepUntilItsNextDutyAndInputWakesIt) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  QelAppTonmeshCoreScreens* c = h.Core();
  h.Advance(3100);  // the splash ends
  h.Deliver();
  ASSERT_EQ(c->splash_.load(), 0);
  uint32_t now = ZvTime_TickMs();
  const uint32_t idle = c->IdleSleepMs(now);
  EXPECT_GT(idle, 100u) << "nothing plays, nothing waits";
  EXPECT_LE(idle, 2000u);
  EXPECT_LE(idle, c->lastBlink_ + 4000 - now) << "it wakes for the next blink";

  // Whatever needs every tick keeps it; a due time bounds the sleep.
  c->refreshCounter_ = 0;
  struct Case {
    const char* what;
    std::function<void(bool)> set;
    uint32_t most;
  };
  const Case cases[] = {
      {"playing (the time shown is refreshed every half second)",
       [c](bool on) { c->playing_.store(on); }, 500},
      {"a pen held for a long press", [c](bool on) { c->hit_.kind = on ? 1 : -1; }, 0},
      {"a queued cell", [c](bool on) { c->queuedColumn_[0].store(on ? 2 : -1); }, 0},
      {"the help line scrolling", [c](bool on) { c->redrawRequest_.store(on); }, 0},
      {"the exit", [c](bool on) { c->exitState_.store(on); }, 0},
      {"a deferred action due in 300 ms",
       [c, &now](bool on) {
         c->deferred_.armed = on;
         c->deferred_.target = c->screen_.load();
         c->deferred_.due = static_cast<int64_t>(now) + 300;
       },
       300},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.set(true);
    EXPECT_LE(c->IdleSleepMs(now), k.most);
    k.set(false);
    EXPECT_EQ(c->IdleSleepMs(now), idle);
  }

  // Input ends a sleep, and the tick after it does the slower duties at once
  // (here the blink that fell due meanwhile).
  c->tickAsleep_.store(true);
  h.Key(ZV_KEY_DOWN);
  EXPECT_FALSE(c->tickAsleep_.load());
  EXPECT_TRUE(c->tickAfterSleep_.load());
  c->refreshCounter_ = 0;
  c->lastBlink_ = ZvTime_TickMs() - 5000;
  const int32_t blink = c->blink_.load();
  c->TickAndExit();
  EXPECT_NE(c->blink_.load(), blink);
  EXPECT_FALSE(c->tickAfterSleep_.load());
}

}  // namespace
