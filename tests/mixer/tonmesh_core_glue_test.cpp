/*
 * Checks the glue on top of the mixer core: texts, paths, new mixes, effect chains, file copies
 * and deletions, the mix list and links. Tests that need only files and message boxes run on the
 * local Plain fixture; those that need audio cells or a server use GlueRig. The fakes below record
 * what the glue shows or asks, and the tests compare those strings word for word. Most tests walk
 * a table of cases and often build a new fixture for each row, so files and messages from one row
 * can't reach the next.
 */
#include "mixer/tonmesh_core_glue.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/zv_dsp.h"
#include "mixer/tonmesh_svr.h"
#include "platform/pf_shell.h"
#include "tests/common/test_zip.h"
#include "tests/mixer/glue_rig_helper.h"

namespace {

// A screen that answers message boxes as told and keeps what they said.
struct AnsweringScreen : TonmeshCoreScreen {
  // Folds a whole box into one string, so a test can compare title, text and buttons at once. With
  // the low bit of buttons set, a deletion reads "Delete: Delete this file? [OK/Cancel]".
  int32_t MessageBox(const char* title, const char* text, int32_t buttons) override {
    messages.push_back(std::string(title) + ": " + text + (buttons & 1 ? " [OK/Cancel]" : ""));
    return answer;
  }
  void Invalidate(int32_t) override {}
  bool ShowHelpPage(const char* topic, const char* anchor) override {
    // A null anchor is recorded as an empty one, because appending a null pointer to a std::string
    // is undefined. "help:ltonmesh" therefore shows up as "ltonmesh#".
    pages.push_back(std::string(topic) + "#" + (anchor ? anchor : ""));
    return true;
  }
  // 1 stands for OK, so boxes are confirmed unless a test sets 0.
  int32_t answer = 1;
  std::vector<std::string> messages;
  std::vector<std::string> pages;
};

struct Dialogs : TonmeshCoreDialogs {
  bool TextEntry(const char* prompt, std::string* text) override {
    prompts.push_back(prompt);
    // A null reply plays the user who cancels. The prompt has been recorded by then and the
    // caller's text stays as it was.
    if (!reply) return false;
    *text = reply;
    return true;
  }
  const char* reply = nullptr;
  std::vector<std::string> prompts;
};

// The core and glue without a mixer, over a temporary storage root.
struct Plain {
  // Each object is initialised after the one it is built on: context, core, glue. The checks are
  // EXPECT because gtest's ASSERT macros return from the function and can't be used in a
  // constructor, so a failed Init is reported but the test runs on.
  Plain() {
    WriteShippedCatalogue(root);
    EXPECT_EQ(ctx.Init(&zv), 1);
    EXPECT_EQ(core.Init(), 1);
    EXPECT_EQ(glue.Init(), 1);
    glue.dialogs = &dialogs;
  }
  // Hands over the messages gathered since the last call and leaves the list empty, so a later
  // check sees just the boxes of its own step.
  std::vector<std::string> Take() {
    std::vector<std::string> m;
    m.swap(screen.messages);
    return m;
  }

  // The order of these members matters. The core keeps the addresses of the context and the
  // screen, and the glue that of the core, so each is declared after what it points to and
  // destroyed before it. The root comes first and outlives them all.
  ZvTempFolder root{true};
  ZvContext zv;
  QelContext ctx;
  AnsweringScreen screen;
  Dialogs dialogs;
  QelAppTonmeshCore core{&ctx, &screen};
  QelAppTonmeshCoreGlue glue{&core};
};

using Messages = std::vector<std::string>;

TEST(QelAppTonmeshCoreGlue, GetTextReadsTheCatalogueOnce) {
  Plain p;
  const char* text = p.glue.GetText(16);
  EXPECT_STREQ(text, "Save failed");
  // EXPECT_EQ on two char pointers compares addresses, not letters, so this passes only if the
  // second call returns the very same buffer.
  EXPECT_EQ(p.glue.GetText(16), text) << "cached";
  EXPECT_STREQ(p.glue.GetText(36), "New mix (by name)");
  // Ids without a text, too large or negative, must give an empty string and not null;
  // EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(p.glue.GetText(1000), "");
  EXPECT_STREQ(p.glue.GetText(5000), "");
  EXPECT_STREQ(p.glue.GetText(-1), "");

  ZvTempFolder empty(true);  // no catalogue at all
  // Built by hand, since Plain would write the catalogue into its root. Init must still succeed
  // without one, and the lookup then falls back to an empty text.
  ZvContext zv;
  QelContext ctx;
  ASSERT_EQ(ctx.Init(&zv), 1);
  QelAppTonmeshCore core(&ctx);
  ASSERT_EQ(core.Init(), 1);
  QelAppTonmeshCoreGlue glue(&core);
  ASSERT_EQ(glue.Init(), 1);
  EXPECT_STREQ(glue.GetText(16), "");
}

TEST(QelAppTonmeshCoreGlue, VolumeToIndex) {
  const int32_t* curve = ZvDsp_VolumeCurve();
  struct Case {
    int32_t gain, index;
  };
  // The rows fit one rule: the result is the lowest index whose curve value reaches the gain.
  // curve[64] gives 64, while one more lies between two steps and goes up to 65. Gains of zero or
  // less give 0, and those past the top stop at 127. Taking the gains from the curve itself keeps
  // the rows free of its actual numbers.
  const Case cases[] = {{-5, 0},
                        {0, 0},
                        {1, 1},
                        {curve[64], 64},
                        {curve[64] + 1, 65},
                        {curve[126] + 1, 127},
                        {0x1000000, 127},
                        {INT32_MAX, 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain);
    EXPECT_EQ(QelAppTonmeshCoreGlue::VolumeToIndex(c.gain), c.index);
  }
}

TEST(QelAppTonmeshCoreGlue, PathsOfTheDataFolderAndTheMix) {
  Plain p;
  p.glue.dataFolder = "/data/root/";
  struct Case {
    const char* relative;
    const char* full;
  };
  // A relative path is appended to the data folder as it stands, which is why that folder ends in
  // a slash. An absolute path passes unchanged, and an empty one gives the folder itself.
  const Case cases[] = {
      {"a/b.tonmesh", "/data/root/a/b.tonmesh"}, {"/abs/x", "/abs/x"}, {"", "/data/root/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(p.glue.MakeDataPath(c.relative), c.full);
  }
  // Relative, even though a data folder is set: MakeDataPath is what adds the folder.
  EXPECT_EQ(p.glue.DefaultMixPath(), "corvastrelle/tonmesh/mixes/default.tonmesh");
  // Only the last extension is cut off, so "song.v2.tonmesh" keeps its inner dot and is named
  // "song.v2".
  p.glue.mixPath = "some/where/song.v2.tonmesh";
  p.glue.SplitMixPath();
  EXPECT_EQ(p.glue.mixName, "song.v2");
  // A path without a folder is not split. The name from the step before, "song.v2", stays, and the
  // path is rebuilt from it in the default mixes folder, so "no-folder" is dropped.
  p.glue.mixPath = "no-folder.tonmesh";
  p.glue.SplitMixPath();
  EXPECT_EQ(p.glue.mixPath, "corvastrelle/tonmesh/mixes/song.v2.tonmesh");
}

TEST(QelAppTonmeshCoreGlue, NewMixResetsTracksCellsAndChains) {
  GlueRig g;
  // The fields set from here to the call of NewMix get values that differ from the ones expected
  // after it, so a reset that forgets one of them fails.
  g.rig.AddFile("a.wav", ShortWav(900));
  TonmeshMixCell cell;
  cell.file = "a.wav";
  cell.startSkip = 50;
  cell.flags[0] = 1;
  // SetCell takes the track first and the cell second, while the core's GetCell takes the cell
  // first. This is cell 2 of track 1.
  ASSERT_EQ(g.glue.SetCell(1, 2, cell), ZV_OK);
  g.glue.chainText[0] = "<fxm><unit t=\"amplifier\"/></fxm>";
  ASSERT_EQ(g.glue.ApplyFxCell(0), ZV_OK);
  g.glue.SetTrackVolumeIndex(1, 3);
  g.glue.savedMode[1] = 2;
  g.glue.muteSoloTool = 2;
  g.glue.soloSnapshot = 1;
  g.glue.defaultMixType = 2;
  g.glue.mixPath = "x/y.tonmesh";
  g.core.trackPan[1] = 5;
  g.core.trackMode[1] = 2;
  g.core.cellLock[1] = 1;
  g.core.trackFlags[1] = 8;
  g.core.globalLockCell = 3;
  g.core.chainBypass[0] = 1;

  g.glue.NewMix();
  for (int32_t t = 0; t < g.core.TrackCount(); ++t) {
    SCOPED_TRACE(t);
    const size_t i = static_cast<size_t>(t);
    // The volume is held twice, as an index in the glue and as a gain in the core. Both must go
    // back to the top together: 127 and 0x1000000.
    EXPECT_EQ(g.glue.volumeIndex[i], 127);
    EXPECT_EQ(g.core.trackVolume[i], 0x1000000);
    EXPECT_EQ(g.core.trackPan[i], 64);
    EXPECT_EQ(g.core.trackMode[i], 0);
    // Unlocked is -1, as 0 would be the number of the first cell.
    EXPECT_EQ(g.core.cellLock[i], -1);
    EXPECT_EQ(g.core.trackFlags[i], 0);
    EXPECT_EQ(g.glue.savedMode[i], 0);
    for (int32_t c = 0; c < g.core.CellsInTrack(); ++c) {
      const TonmeshGridCellContent& content = g.core.GetCell(c, t)->content;
      EXPECT_TRUE(content.text.empty());
      EXPECT_EQ(content.type, 1);
      EXPECT_EQ(content.pcm, nullptr);
      EXPECT_EQ(content.startSkip, 0);
      EXPECT_EQ(content.flags[0], 0);
    }
  }
  // The bound is inclusive because there is one chain more than there are tracks: with 12 tracks
  // the chains run from 0 to 12.
  for (int32_t n = 0; n <= g.core.TrackCount(); ++n) {
    EXPECT_EQ(g.core.GetChain(n), nullptr);
    EXPECT_TRUE(g.glue.chainText[static_cast<size_t>(n)].empty());
    EXPECT_EQ(g.core.chainBypass[static_cast<size_t>(n)], 0);
  }
  EXPECT_EQ(g.core.globalLockCell, -1);
  EXPECT_EQ(g.glue.muteSoloTool, 3);
  EXPECT_EQ(g.glue.soloSnapshot, 0);
  // The type of the new mix is taken from defaultMixType, set to 2 above.
  EXPECT_EQ(g.glue.mixType, 2);
  EXPECT_EQ(g.glue.midiRecordMode, 1);
  EXPECT_EQ(g.core.Cache()->Count(), 0) << "the cache is purged";
  EXPECT_EQ(g.glue.mixPath, g.glue.DefaultMixPath());
}

TEST(QelAppTonmeshCoreGlue, LoadFxTextTakesTextsOrChainFiles) {
  const std::string chain = "<fxm><unit t=\"amplifier\"/></fxm>";
  struct Case {
    int32_t chain;
    const char* text;
    int32_t fromStorage;
    ZvResult result;
    std::string stored;
  };
  // Chains 0 to 12 exist, so 13 and -1 are refused. A text that is not a chain itself is read as a
  // file name if it comes from storage. If that file is missing the call fails and the old text
  // "before" survives, whereas an empty text is valid and clears it.
  const Case cases[] = {
      {0, "<fxm/>", 1, ZV_OK, "<fxm/>"},
      {1, "fx/warm.fxm", 1, ZV_OK, chain},
      {1, "fx/warm.fxm", 0, ZV_OK, ""},  // not from our storage: never a file name
      {2, "fx/none.fxm", 1, ZV_ERR_ARG, "before"},
      {2, "", 1, ZV_OK, ""},
      {13, "<fxm/>", 1, ZV_ERR_ARG, ""},
      {-1, "<fxm/>", 1, ZV_ERR_ARG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chain << " " << c.text << " " << c.fromStorage);
    Plain p;
    p.root.Write("fx/warm.fxm", chain);
    // The filler makes an untouched text differ from one that was cleared.
    for (std::string& t : p.glue.chainText) t = "before";
    EXPECT_EQ(p.glue.LoadFxText(c.chain, c.text, static_cast<int32_t>(std::strlen(c.text)),
                                c.fromStorage),
              c.result);
    // The refused chain numbers have no slot to look at, and indexing with them would run outside
    // the array.
    if (c.chain >= 0 && c.chain <= 12) {
      EXPECT_EQ(p.glue.chainText[static_cast<size_t>(c.chain)], c.stored);
    }
  }
}

TEST(QelAppTonmeshCoreGlue, ChainsAreBuiltFromTheirTextsAndInstalled) {
  GlueRig g;
  // Playing first means a server exists, so each chain is swapped while it is in use.
  ASSERT_EQ(g.rig.Play(), ZV_OK);
  TonmeshSvr* server = g.core.Server();
  struct Case {
    const char* text;
    ZvResult result;
    bool installed;
  };
  const Case cases[] = {
      {"<fxm><unit t=\"amplifier\" p=\"1024=.5\"/></fxm>", ZV_OK, true},
      {"reverb", ZV_ERR_ARG, false},  // a chain file's name, never a unit type
      {"", ZV_OK, false},
  };
  // The rows share one rig and their order counts. The first installs a chain, so the second also
  // shows that a text that can't be built removes the chain before it instead of leaving it in
  // place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    g.glue.chainText[4] = c.text;
    EXPECT_EQ(g.glue.ApplyFxCell(4), c.result);
    EXPECT_EQ(g.core.GetChain(4) != nullptr, c.installed);
    // This holds for a removed chain too: both sides must then be null, or the server would go on
    // with a chain the core has given up.
    EXPECT_EQ(server->Chain(4), g.core.GetChain(4)) << "the server plays the new chain";
  }
}

TEST(QelAppTonmeshCoreGlue, ReleasedContentReloadsFromItsTexts) {
  GlueRig g;
  g.rig.AddFile("a.wav", ShortWav(900));
  TonmeshMixCell cell;
  cell.file = "a.wav";
  // Both cells name the same file, which lets the check after the reload tell a shared cache entry
  // from two separate ones.
  ASSERT_EQ(g.glue.SetCell(0, 1, cell), ZV_OK);
  ASSERT_EQ(g.glue.SetCell(3, 0, cell), ZV_OK);
  g.glue.chainText[1] = "<fxm><unit t=\"amplifier\"/></fxm>";
  ASSERT_EQ(g.glue.ApplyFxCell(1), ZV_OK);
  ASSERT_EQ(g.glue.CreateServer(), 0);

  // Releasing drops the samples, cache entries and chains but keeps the file names and chain
  // texts. Those are all that ReloadAllCells has to work from.
  g.glue.ReleaseAllContent();
  EXPECT_EQ(g.core.GetCell(1, 0)->content.text, "a.wav");
  EXPECT_EQ(g.core.GetCell(1, 0)->content.pcm, nullptr);
  EXPECT_EQ(g.core.GetCell(1, 0)->content.cacheEntry, nullptr);
  EXPECT_EQ(g.core.GetChain(1), nullptr);
  EXPECT_EQ(g.core.Cache()->Count(), 0);

  g.glue.ReloadAllCells();
  EXPECT_NE(g.core.GetCell(1, 0)->content.pcm, nullptr);
  EXPECT_NE(g.core.GetCell(0, 3)->content.pcm, nullptr);
  EXPECT_NE(g.core.GetChain(1), nullptr);
  EXPECT_EQ(g.core.Cache()->Count(), 1) << "one entry for both cells";
  // The server holds its own pointer to the samples. After a reload it must be the new one, since
  // the old samples went with the cache entry.
  EXPECT_EQ(g.core.Server()->GetTrack(0)->Cell(1)->pcm, g.core.GetCell(1, 0)->content.pcm)
      << "the server plays the reloaded content";
  g.glue.DestroyServer();
  EXPECT_EQ(g.core.Server(), nullptr);
}

TEST(QelAppTonmeshCoreGlue, CopiesAndMovesShowTheirMessages) {
  struct Case {
    const char* name;
    const char* source;
    const char* target;
    int32_t move;
    ZvResult result;
    Messages messages;
    bool sourceKept, targetMade;
  };
  // The file outside the root really exists, so its row fails because of where it lies and not
  // because it is missing.
  ZvTempFolder elsewhere;
  elsewhere.Write("a.wav", "RIFF data");
  const std::string outside = elsewhere / "a.wav";
  // A plain copy that works is silent, while a move reports success. Moving a file onto itself
  // must keep it: copying and then deleting the source would lose the only copy.
  const Case cases[] = {
      {"copy", "in/a.wav", "out/b.wav", 0, ZV_OK, {}, true, true},
      {"move", "in/a.wav", "out/b.wav", 1, ZV_OK, {"Moved: The file was moved."}, false, true},
      {"no source",
       "in/none.wav",
       "out/b.wav",
       0,
       ZV_ERR_ARG,
       {"Copy failed: The file to copy does not exist."},
       true,
       false},
      {"a folder as source",
       "in",
       "out/b.wav",
       0,
       ZV_ERR_ARG,
       {"Copy failed: The file to copy does not exist."},
       true,
       false},
      {"no target folder",
       "in/a.wav",
       "none/b.wav",
       0,
       ZV_ERR_ARG,
       {"Copy failed: The file could not be opened for copying."},
       true,
       false},
      {"onto itself", "in/a.wav", "in/a.wav", 1, ZV_OK, {"Moved: The file was moved."}, true, true},
      // A file outside the storage root is not there to copy.
      {"a source outside",
       outside.c_str(),
       "out/b.wav",
       0,
       ZV_ERR_ARG,
       {"Copy failed: The file to copy does not exist."},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plain p;
    p.root.Write("in/a.wav", "RIFF data");
    // This file is here just to make the folder "out". Copying doesn't create a missing folder, as
    // the row with the target "none/b.wav" shows.
    p.root.Write("out/.keep", "");
    EXPECT_EQ(p.glue.CopyFileToFolder(c.source, c.target, c.move), c.result);
    EXPECT_EQ(p.Take(), c.messages);
    EXPECT_EQ(p.root.Exists("in/a.wav"), c.sourceKept);
    EXPECT_EQ(p.root.Exists(c.target), c.targetMade);
    if (c.targetMade) {
      EXPECT_EQ(p.root.Read(c.target), "RIFF data");
    }
  }
}

TEST(QelAppTonmeshCoreGlue, DeletionAsksFirst) {
  struct Case {
    const char* name;
    int32_t answer;
    const char* path;
    ZvResult result;
    Messages messages;
    bool kept;
  };
  // The question comes before any look at the file, so the absent one yields two boxes, the
  // question and then the failure. A refusal stops after the first. The last field is about
  // m/a.tonmesh, which the absent row never names, so it stays.
  const Case cases[] = {
      {"confirmed", 1, "m/a.tonmesh", ZV_OK, {"Delete: Delete this file? [OK/Cancel]"}, false},
      {"refused", 0, "m/a.tonmesh", ZV_ERR_ARG, {"Delete: Delete this file? [OK/Cancel]"}, true},
      {"absent",
       1,
       "m/none.tonmesh",
       ZV_ERR_ARG,
       {"Delete: Delete this file? [OK/Cancel]", "Delete failed: The file could not be deleted."},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plain p;
    p.root.Write("m/a.tonmesh", "mix");
    p.screen.answer = c.answer;
    EXPECT_EQ(p.glue.DeleteFileConfirmed(c.path), c.result);
    EXPECT_EQ(p.Take(), c.messages);
    EXPECT_EQ(p.root.Exists("m/a.tonmesh"), c.kept);
  }
}

TEST(QelAppTonmeshCoreGlue, MixListRowsAndTheMixesFolder) {
  Plain p;
  struct Case {
    int32_t mode, secondView;
    Messages rows;
  };
  // The second view changes just the first row of mode 0. Modes 1 and 2 replace the three actions
  // with a single line that says what to choose.
  const Case cases[] = {
      {0, 0, {"New mix", "Copy a mix...", "Delete a mix..."}},
      {0, 1, {"New mix (by name)", "Copy a mix...", "Delete a mix..."}},
      {1, 0, {"Choose the mix to copy"}},
      {2, 1, {"Choose the mix to delete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.secondView);
    p.glue.listMode = c.mode;
    p.glue.listSecondView = c.secondView;
    EXPECT_EQ(p.glue.MixListRows(), c.rows);
  }
  // Back to mode 0, because the expected list below starts with that mode's three action rows.
  p.glue.listMode = 0;
  p.glue.listSecondView = 0;
  p.root.Write("corvastrelle/tonmesh/mixes/a.tonmesh", "x");
  p.root.Write("corvastrelle/tonmesh/mixes/B.TONMESH", "x");
  p.root.Write("corvastrelle/tonmesh/mixes/notes.txt", "x");
  // A folder whose name ends like a mix is no mix: neither it nor the file inside may appear in
  // the list.
  p.root.Write("corvastrelle/tonmesh/mixes/folder.tonmesh/inner.tonmesh", "x");
  // The templates behind the "New" row are the program's, in its archives;
  // every mix on the disk is the user's, whatever its title.
  p.root.Write("corvastrelle/tonmesh/mixes/New Empty.tonmesh", "x");
  p.root.Write("corvastrelle/tonmesh/mixes/ New Random.tonmesh", "x");
  p.root.Write("corvastrelle/tonmesh/mixes/New Jam.tonmesh", "x");
  ZvTempFolder elsewhere;
  const std::string zip = elsewhere / "content.zip";
  // Of these three just "Shipped.tonmesh" adds a row. The archive's "New" titles are templates and
  // stay hidden, so the one "New Empty.tonmesh" in the list is the file on the disk.
  ASSERT_TRUE(WriteZip(zip, {{"corvastrelle/tonmesh/mixes/New Empty.tonmesh", "t"},
                             {"corvastrelle/tonmesh/mixes/New.tonmesh", "t"},
                             {"corvastrelle/tonmesh/mixes/Shipped.tonmesh", "s"}}));
  ASSERT_NE(p.zv.fileSystem.MountZip(zip.c_str(), "", nullptr), nullptr);
  Messages rows;
  ASSERT_EQ(p.glue.FillMixList(&rows), ZV_OK);
  // The action rows keep their place and only the files are sorted, so the test doesn't depend on
  // the order in which they are found. The sort goes by character code: space, capitals, small
  // letters.
  std::sort(rows.begin() + 3, rows.end());
  EXPECT_EQ(rows, (Messages{"New mix", "Copy a mix...", "Delete a mix...", " New Random.tonmesh",
                            "B.TONMESH", "New Empty.tonmesh", "New Jam.tonmesh", "Shipped.tonmesh",
                            "a.tonmesh"}));

  // The argument is the selected row, and -1 means none. The view flips only with nothing selected
  // and in mode 0.
  p.glue.ToggleMixListView(0);
  EXPECT_EQ(p.glue.listSecondView, 0) << "a row is selected";
  p.glue.ToggleMixListView(-1);
  EXPECT_EQ(p.glue.listSecondView, 1);
  p.glue.listMode = 1;
  p.glue.ToggleMixListView(-1);
  EXPECT_EQ(p.glue.listSecondView, 1) << "only in the open mode";
}

// A shipped pack lives in the content archive: its folder is not on the
// disk until something is copied into it.
TEST(QelAppTonmeshCoreGlue, CopyOfAnArchivedFileLandsBesideIt) {
  struct Case {
    const char* name;
    const char* target;
    ZvResult result;
    Messages messages;
  };
  // The folders "paks" and "paks/p" are known from the archive alone, yet a copy into them works
  // and creates them on the disk. A folder that neither the disk nor the archive knows is an
  // error.
  const Case cases[] = {
      {"beside it", "paks/p/copy.wav", ZV_OK, {}},
      {"into the pack folder", "paks/copy.wav", ZV_OK, {}},
      {"a folder in no archive",
       "paks/none/copy.wav",
       ZV_ERR_ARG,
       {"Copy failed: The file could not be opened for copying."}},
  };
  ZvTempFolder elsewhere;
  const std::string zip = elsewhere / "content.zip";
  ASSERT_TRUE(WriteZip(zip, {{"paks/p/loop.wav", "RIFF loop"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plain p;
    ASSERT_NE(p.zv.fileSystem.MountZip(zip.c_str(), "", nullptr), nullptr);
    EXPECT_EQ(p.glue.CopyFileToFolder("paks/p/loop.wav", c.target, 0), c.result);
    EXPECT_EQ(p.Take(), c.messages);
    EXPECT_EQ(p.root.Exists(c.target), c.result == ZV_OK);
    if (c.result == ZV_OK) {
      EXPECT_EQ(p.root.Read(c.target), "RIFF loop");
    }
    // A failed copy must not leave an empty folder behind.
    EXPECT_FALSE(p.root.Exists("paks/none"));
  }
}

TEST(QelAppTonmeshCoreGlue, MixListActionsCopyAndDelete) {
  struct Case {
    const char* name;
    int32_t mode;
    const char* selected;
    const char* reply;  // null: the entry is cancelled
    ZvResult result;
    Messages files;
  };
  // Mode 1 copies and mode 2 deletes. The extension is added only when it is missing, so "b"
  // becomes "b.tonmesh" and "c.tonmesh" stays as typed. Names that climb out of the mixes folder
  // are refused, both as the typed name and as the selection, and the folder's content stays the
  // same.
  const Case cases[] = {
      {"copy", 1, "a.tonmesh", "b", ZV_OK, {"a.tonmesh", "b.tonmesh"}},
      {"copy with extension", 1, "a.tonmesh", "c.tonmesh", ZV_OK, {"a.tonmesh", "c.tonmesh"}},
      {"cancelled", 1, "a.tonmesh", nullptr, ZV_ERR_ARG, {"a.tonmesh"}},
      {"name leaving the folder", 1, "a.tonmesh", "../b", ZV_ERR_ARG, {"a.tonmesh"}},
      {"selection leaving the folder", 2, "../a.tonmesh", nullptr, ZV_ERR_ARG, {"a.tonmesh"}},
      {"delete", 2, "a.tonmesh", nullptr, ZV_OK, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlueRig g;
    Dialogs dialogs;
    dialogs.reply = c.reply;
    g.glue.dialogs = &dialogs;
    g.root.Write("corvastrelle/tonmesh/mixes/a.tonmesh", "mix a");
    g.glue.listMode = c.mode;
    EXPECT_EQ(g.glue.HandleMixListAction(c.selected), c.result);
    EXPECT_EQ(g.Listing("corvastrelle/tonmesh/mixes"), c.files);
    // Even the cancelled and the refused copy have asked for a name, since the answer can be
    // judged only after the question. Deleting needs no name.
    if (c.mode == 1) {
      EXPECT_EQ(dialogs.prompts, Messages{"Name of the copy:"});
    }
  }
}

TEST(QelAppTonmeshCoreGlue, TheMixListOpensMixesAndNewOnes) {
  GlueRig g;
  g.rig.AddFile("loops/a.wav", ShortWav(500));
  const std::string mixes = "corvastrelle/tonmesh/mixes/";
  // The tempo tells where a mix came from: 111 is the user's file, 99 the shipped template, and
  // 120 the value set before each row.
  const std::string song =
      "<tonmesh><version value=\"2\"> </version><global tempo=\"111\"> </global>"
      "<track id=\"0\"><cell id=\"0\" file=\"loops/a.wav\"> </cell></track></tonmesh>";
  // The user's own mix saved under a template's title, and the program's
  // templates in its archive.
  g.root.Write(mixes + "New Empty.tonmesh", song);
  g.root.Write(mixes + "Newport.tonmesh", song);
  g.root.Write(mixes + "song.tonmesh", song);
  const std::string shipped = "<tonmesh><global tempo=\"99\"> </global></tonmesh>";
  ZvTempFolder elsewhere;
  const std::string zip = elsewhere / "content.zip";
  ASSERT_TRUE(WriteZip(zip, {{mixes + "New Empty.tonmesh", shipped},
                             {mixes + " New Empty.tonmesh", shipped}}));
  ASSERT_NE(g.rig.zv.fileSystem.MountZip(zip.c_str(), "", nullptr), nullptr);
  // A leading space in the file name asks for the shipped template, and the mix is then called
  // "default". Without the space the user's file of that title is opened under its own name.
  struct Case {
    const char* path;
    ZvResult result;
    const char* name;
    int32_t tempo;
  } cases[] = {
      {"corvastrelle/tonmesh/mixes/New Empty.tonmesh", ZV_OK, "New Empty", 111},
      {"corvastrelle/tonmesh/mixes/ New Empty.tonmesh", ZV_OK, "default", 99},
      {"corvastrelle/tonmesh/mixes/Newport.tonmesh", ZV_OK, "Newport", 111},
      {"corvastrelle/tonmesh/mixes/song.tonmesh", ZV_OK, "song", 111},
      // A "New" entry without its template still gives a new, empty mix.
      {"corvastrelle/tonmesh/mixes/ New.tonmesh", ZV_OK, "default", 120},
      {"corvastrelle/tonmesh/mixes/gone.tonmesh", ZV_ERR_ARG, "gone", 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g.glue.NewMix();
    // No row that succeeds expects this name, so a correct one must have been set by the call
    // under test. The tempo is put back for the same reason: a value left by the row before could
    // pass for a loaded one.
    g.glue.mixName = "gone";
    // A changed copy goes through SetTempo, so the other fields of the tempo keep their values.
    TonmeshTempo t = g.core.tempo;
    t.tempo = 120;
    g.core.SetTempo(t);
    EXPECT_EQ(g.glue.HandleFileListSelect(c.path, 0), c.result);
    EXPECT_EQ(g.glue.mixName, c.name);
    EXPECT_EQ(g.core.tempo.tempo, c.tempo);
  }
  // The last row failed, so the path is still the default one that NewMix gave it.
  EXPECT_EQ(g.glue.mixPath, mixes + "default.tonmesh");
  // The list's "New mix" row takes the shipped template, never the user's
  // file of its title.
  ASSERT_EQ(g.glue.OpenTemplateMix(mixes + "New Empty.tonmesh", 0), ZV_OK);
  EXPECT_EQ(g.glue.mixName, "default");
  EXPECT_EQ(g.core.tempo.tempo, 99);
  // The user's file would have put loops/a.wav into this cell, so an empty one confirms that the
  // template was opened.
  EXPECT_EQ(g.core.GetCell(0, 0)->content.text, "");
  EXPECT_EQ(g.Stored(mixes + "New Empty.tonmesh"), song);
  EXPECT_EQ(g.glue.listSecondView, 0);
  // The second argument marks a folder row. The path isn't opened, as no such folder was made.
  EXPECT_EQ(g.glue.HandleFileListSelect("corvastrelle/tonmesh/mixes/sub", 1), ZV_OK);
  EXPECT_EQ(g.glue.listSecondView, 1) << "a folder row flips the view";

  EXPECT_EQ(g.glue.OpenMixByPath((mixes + "nothing.tonmesh").c_str(), nullptr, 0, 0), ZV_ERR_ARG);
  EXPECT_EQ(g.glue.OpenMixByPath((mixes + "Newport.tonmesh").c_str(), nullptr, 0, 0), ZV_OK);
  EXPECT_EQ(g.glue.mixName, "Newport");
  EXPECT_EQ(g.glue.OpenMixByPath("imported.tonmesh", reinterpret_cast<const uint8_t*>(song.data()),
                                 static_cast<uint32_t>(song.size()), 0),
            ZV_OK)
      << "a text handed over needs no file";
}

TEST(QelAppTonmeshCoreGlue, PacksNamesAndSmallServices) {
  Plain p;
  FakePacks packs;
  struct Packs : FakePacks {
    bool FindPack(const char* folder, TonmeshPackInfo* info) override {
      for (const TonmeshPackInfo& k : known) {
        // The match ignores case, and the caller gets the stored spelling: asking for "DRUMS"
        // returns "Drums".
        if (strcasecmp(k.folder.c_str(), folder) == 0) {
          *info = k;
          return true;
        }
      }
      return false;
    }
    // The number decides whether a pack can be used: 1 is usable and 2 is not. FindPack succeeds
    // for "Locked", so it is the glue that turns it down.
    std::vector<TonmeshPackInfo> known = {{"Drums", 1}, {"Locked", 2}};
  } withPacks;
  TonmeshPackInfo pack;
  EXPECT_EQ(p.glue.FindPackByFolder("Drums", &pack), 0) << "no packs";
  p.glue.packs = &packs;
  EXPECT_EQ(p.glue.FindPackByFolder("Drums", &pack), 0) << "packs that list no folders";
  p.glue.packs = &withPacks;
  EXPECT_EQ(p.glue.FindPackByFolder("DRUMS", &pack), 1);
  EXPECT_EQ(pack.folder, "Drums");
  EXPECT_EQ(p.glue.FindPackByFolder("Locked", &pack), 0) << "not usable";
  EXPECT_EQ(p.glue.FindPackByFolder("none", &pack), 0);

  const char* names[] = {"Alpha", "beta", nullptr, "Gamma"};
  // Results count from 1 so that 0 can mean not found. The null entry is skipped but still
  // counted, which puts "Gamma" at 4.
  EXPECT_EQ(QelAppTonmeshCoreGlue::FindNameIndex(names, 4, "BETA"), 2);
  EXPECT_EQ(QelAppTonmeshCoreGlue::FindNameIndex(names, 4, "gamma"), 4);
  EXPECT_EQ(QelAppTonmeshCoreGlue::FindNameIndex(names, 4, "delta"), 0);
  std::vector<std::string> many(300, "x");
  many[280] = "far";
  // These pointers lead into the strings of the vector above, which must not be changed while they
  // are in use.
  std::vector<const char*> pointers;
  for (const std::string& s : many) pointers.push_back(s.c_str());
  EXPECT_EQ(QelAppTonmeshCoreGlue::FindNameIndex(pointers.data(), 300, "far"), 0)
      << "only the first 255 are compared";

  EXPECT_EQ(p.glue.IsBusy(), 0);
  p.glue.modalStates[1] = 1;
  EXPECT_EQ(p.glue.IsBusy(), 1);
  char text[8] = "abc";
  ZvClearText(text);
  EXPECT_STREQ(text, "");
  std::string s = "abc";
  ZvClearText(&s);
  EXPECT_TRUE(s.empty());

  // A web link asks through the screen's OK/Cancel box.
  PfShell_SetBackend(&kPfShellRecording);
  // The recorded targets are shared by the whole process, so they are cleared before anything is
  // counted.
  PfShellRecording_Clear();
  p.screen.answer = 0;
  EXPECT_EQ(p.glue.OpenWebLink("http://t.test/"), ZV_ERR_ARG);
  p.screen.answer = 1;
  EXPECT_EQ(p.glue.OpenWebLink("http://t.test/"), ZV_OK);
  // One target after two calls: the refused link was not opened.
  EXPECT_EQ(PfShellRecording_Targets(), std::vector<std::string>{"http://t.test/"});
  EXPECT_EQ(p.Take(), (Messages{"http://t.test/: Access this web page? [OK/Cancel]",
                                "http://t.test/: Access this web page? [OK/Cancel]"}));
  // A "help:" link shows a shipped page in the program, unasked; a topic
  // that is no plain name shows nothing.
  PfShellRecording_Clear();
  // The part after "#" is passed on as the anchor, and a link without one gives an empty anchor.
  EXPECT_EQ(p.glue.OpenWebLink("help:help#sharing"), ZV_OK);
  EXPECT_EQ(p.glue.OpenWebLink("help:ltonmesh"), ZV_OK);
  EXPECT_EQ(p.glue.OpenWebLink("help:../../etc/passwd"), ZV_ERR_ARG);
  EXPECT_EQ(p.glue.OpenWebLink("help:"), ZV_ERR_ARG);
  EXPECT_EQ(p.screen.pages, (std::vector<std::string>{"help#sharing", "ltonmesh#"}));
  EXPECT_TRUE(PfShellRecording_Targets().empty());
  EXPECT_TRUE(p.Take().empty());
  // The backend is global, so it is put back here; otherwise later tests in the same process would
  // keep using the recording one.
  PfShell_SetBackend(nullptr);
}

}  // namespace
