// The application without a window: start-up (override files, the
// auto-delete list, the archives mounted), the master volume, the pen on the
// grid against a recording sink, the track states, the state text, the menu
// and the exit, and what a first start shows.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "app/app_texts.h"
#include "app/menu_dialog.h"
#include "app/tonmesh_names.h"
#include "audio/zv_dsp.h"
#include "fx/adaptor_aom.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_time.h"
#include "gui/zv_gadget.h"
#include "gui/msmobile/zv_host.h"
#include "gui/zv_host_surface.h"
#include "mixer/export_hub.h"
#include "mixer/kept_file.h"
#include "mixer/tonmesh_svr.h"
#include "platform/pf_audio.h"
#include "tests/app/tonmesh_app_rig_helper.h"
#include "tests/common/scoped_env.h"
#include "tests/common/test_zip.h"
#include "tests/common/text_boxes.h"

namespace {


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
      {"store/" + ours + "-0", true},
      {"store/corvastrelle/tonmesh/mixes/" + ours + "-1", true},
      {"store/corvastrelle/tonmesh/configuration/" + ours + "-2", true},
      {"store/corvastrelle/media/web/" + ours + "-5", true},
      {"store/corvastrelle/tonmesh/mixes/Imported.tonmesh", false},
      {"store/Music/" + ours + "-3", false},  // not a folder of ours
      {"store/corvastrelle/other/" + ours + "-6", false},
      {"outside/" + ours + "-4", false},
      // Names a person gives, in the root and in the mixes folder.
      {"store/report.tmp-2024-05", false},
      {"store/corvastrelle/tonmesh/mixes/My song.tmp-1-2", false},
      {"store/state.xml.tmp-" + dead + "-0", false},
  };
  for (const Case& c : cases) top.Write(c.path, "x");
  EXPECT_EQ(Tonmesh_RemoveStaleTemporaryFiles(root), 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(top.Exists(c.path), !c.removed);
  }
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
  top.Write(tree + "tonmesh_autodelete.dat",
            "/corvastrelle/tonmesh/recordings/b.wav\n\n"
            "\\corvastrelle\\tonmesh\\recordings\\kept.wav\r\n"
            "/thesis.odt\n/corvastrelle/tonmesh/../../holiday.jpg\n"
            "/corvastrelle/tonmesh/takes/link.wav\n/corvastrelle/tonmesh/linked/theirs\n"
            "/corvastrelle/tonmesh/fifo.wav\n/corvastrelle/tonmesh/folder\n"
            "corvastrelle/tonmesh/recordings/a.wav.part");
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

// A list the program did not write as a regular file of its tree is not
// read, not waited on and not deleted; one of that name at the top of the
// storage folder neither, whatever it is.
TEST(TonmeshAdaptor, AnAutoDeleteListThatIsNoFileOfTheTreeIsLeftUnread) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    void (*make)(const ZvTempFolder& top);
    const char* list;  // what stands at the list's place afterwards
  };
  const std::string names = "/corvastrelle/tonmesh/recordings/kept.wav\n";
  static std::string text;
  text = names;
  const Case cases[] = {
      {"a FIFO",
       [](const ZvTempFolder& top) {
         ::mkfifo((top / "store/corvastrelle/tonmesh/tonmesh_autodelete.dat").c_str(), 0600);
       },
       "corvastrelle/tonmesh/tonmesh_autodelete.dat"},
      {"a link to a list elsewhere",
       [](const ZvTempFolder& top) {
         top.Write("outside/list", text);
         fs::create_symlink(top / "outside/list",
                            top / "store/corvastrelle/tonmesh/tonmesh_autodelete.dat");
       },
       "corvastrelle/tonmesh/tonmesh_autodelete.dat"},
      {"a link to /dev/zero",
       [](const ZvTempFolder& top) {
         fs::create_symlink("/dev/zero", top / "store/corvastrelle/tonmesh/tonmesh_autodelete.dat");
       },
       "corvastrelle/tonmesh/tonmesh_autodelete.dat"},
      {"a FIFO at the top of the storage folder",
       [](const ZvTempFolder& top) {
         ::mkfifo((top / "store/tonmesh_autodelete.dat").c_str(), 0600);
       },
       "tonmesh_autodelete.dat"},
      {"a link to /dev/zero at the top of the storage folder",
       [](const ZvTempFolder& top) {
         fs::create_symlink("/dev/zero", top / "store/tonmesh_autodelete.dat");
       },
       "tonmesh_autodelete.dat"},
      {"the program's folder a link",
       [](const ZvTempFolder& top) {
         top.Write("elsewhere/tonmesh/tonmesh_autodelete.dat", text);
         top.Write("elsewhere/tonmesh/recordings/kept.wav", "c");
         fs::remove_all(top / "store/corvastrelle/tonmesh");
         fs::create_directory_symlink(top / "elsewhere/tonmesh", top / "store/corvastrelle/tonmesh");
       },
       "corvastrelle/tonmesh/tonmesh_autodelete.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvTempFolder top;
    top.Write("store/corvastrelle/tonmesh/recordings/kept.wav", "c");
    c.make(top);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Tonmesh_AutoDeleteFiles(top / "store"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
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
            "/corvastrelle/tonmesh/recordings/take.wav.part\n") << "listed once";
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
  {
    ScopedEnv cards("TONMESH_MEDIA_ROOT", media.path());
    TonmeshAppHarness h;
    ASSERT_TRUE(h.Start());
    EXPECT_NE(h.Core()->Packs().FindFolder("cardpak"), nullptr);
    h.Stop();
  }
  EXPECT_FALSE(media.Exists("OTHER/corvastrelle"));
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
                       "<fixedoptions><web site=\"http://prefixed.test/\"> </web></fixedoptions>");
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
            "Problem loading file|corvastrelle/tonmesh/mixes/gone1.wav\n"
            "corvastrelle/tonmesh/mixes/gone2.mid");
  // Once: later problems are boxes of their own again, at once.
  h.Advance(4000);
  EXPECT_EQ(h.ui.boxes.size(), 1u);
  h.Core()->MessageBox("Problem loading file", "later.wav", 0);
  ASSERT_EQ(h.ui.boxes.size(), 2u);
  EXPECT_EQ(h.ui.boxes[1], "Problem loading file|later.wav");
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

// The output on the Offline device, pumped by the test.
struct PumpedOutput {
  PumpedOutput() {
    PfAudioOfflineHooks hooks;
    hooks.onStart = [](void* user, PfAudioStream* s) {
      if (PfAudio_StreamDriverName(s) == std::string("offline"))
        static_cast<PumpedOutput*>(user)->stream = s;
    };
    hooks.user = this;
    PfAudio_SetOfflineHooks(&hooks);
  }
  ~PumpedOutput() { PfAudio_SetOfflineHooks(nullptr); }
  // Plays seconds of output (44,100 Hz stereo 16-bit).
  void Play(double seconds) {
    for (int64_t left = static_cast<int64_t>(seconds * 44100) * 4; left > 0 && stream;) {
      const int64_t n = std::min<int64_t>(left, 4096);
      if (PfAudio_OfflinePlay(stream, nullptr, n) <= 0) break;
      left -= n;
    }
  }
  PfAudioStream* stream = nullptr;
};

// The queued mark shows until the queued cell starts at the bar's end; a
// tap on the cell that plays then plays it again from the next bar, as the
// help page says.
TEST(TonmeshQueue, TheQueuedMarkClearsWhenTheCellStartsAndATapReplaysIt) {
  REQUIRE_CONTENT();
  PumpedOutput output;
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Key(' ');  // ends the splash
  h.Key(' ');  // plays the opening mix
  ASSERT_NE(output.stream, nullptr);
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
  // Stopped: the mix starts with the column's cells at once.
  std::vector<int32_t> want{TONMESH_CMD_PLAY};
  want.insert(want.end(), first.size(), TONMESH_CMD_PLAY_CELL_NOW);
  EXPECT_EQ(Codes(), want);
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
  // The next start opens the edited mix under its own name.
  ASSERT_TRUE(h.Start());
  h.Advance(4000);
  EXPECT_EQ(h.Core()->Engine().trackPan[1], 99);
  EXPECT_EQ(h.Core()->Glue().mixPath, "corvastrelle/tonmesh/mixes/opening.tonmesh");
  // Saved, the backup goes and the state points at the mix.
  h.ui.entries = {"opening"};
  ASSERT_EQ(h.Core()->SaveMixTitled(), ZV_OK);
  EXPECT_FALSE(h.rig.folder.Exists(backup));
  h.Stop();
  EXPECT_FALSE(h.rig.folder.Exists(backup));
  EXPECT_NE(h.rig.folder.Read(TONMESH_STATE_PATH).find("mixes/opening.tonmesh"), std::string::npos);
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
// and never opened or waited on, however the state changes; the end is
// quick and lists nothing as not saved.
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
  const auto begin = std::chrono::steady_clock::now();
  h.Stop();
  const auto took = std::chrono::steady_clock::now() - begin;
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_LT(took, std::chrono::seconds(2));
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
// saved: Cancel goes on (the changes stay in the backup), OK saves under
// the title asked for, and a save that does not happen keeps the program
// where it was. An unchanged mix is left without a question. The backup of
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
  // OK, but the title entry is cancelled: nothing saved, no exit.
  h.ui.boxAnswer = 1;
  h.ui.menuResults = {TONMESH_MENU_EXIT};
  h.Key('*');
  EXPECT_EQ(asked(h.ui), 1u);
  EXPECT_EQ(core->exitState_.load(), 0);
  // Cancel: New goes on, the changes kept in their backup.
  h.ui.boxAnswer = 0;
  h.ui.menuResults = {TONMESH_MENU_NEW};
  h.Key('*');
  EXPECT_EQ(asked(h.ui), 2u);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_PACKS);
  EXPECT_TRUE(h.rig.folder.Exists(backup));
  core->ReturnFromList();
  // OK with a title: saved, then Exit.
  h.ui.boxAnswer = 1;
  h.ui.entries = {"Kept Jam"};
  h.ui.menuResults = {TONMESH_MENU_EXIT};
  h.Key('*');
  EXPECT_EQ(asked(h.ui), 3u);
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
