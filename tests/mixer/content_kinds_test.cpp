#include "mixer/content_kinds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mixer/content_hosts.h"
#include "mixer/tonmesh_core_glue.h"
#include "tests/common/stand_in_programs.h"
#include "tests/mixer/glue_rig_helper.h"

namespace {

TEST(ContentKinds, NamesClassifyByExtensionAndScheme) {
  GlueRig g;
  struct Case {
    const char* name;
    int32_t classification;
    int32_t number;
    uint32_t colour;
  } cases[] = {
      {"u_12-Bass-km.synvale", 37, 12, 0},
      {"x_Bass-k.synvale", 33, -1, 0},  // x is no kind letter
      {"song.MID", 1, -1, 0},
      {"a.kar", 1, -1, 0},
      {"a.Rtttl", 1, -1, 0},
      {"a.genwold", 1, -1, 0},
      {"a.ogg", 1, -1, 0},
      {"a.au", 1, -1, 0},
      {"a.mxmf", 1, -1, 0},
      {"a.txt", 0, -1, 0x2800FF},
      {"noext", 0, -1, 0x2800FF},
      {"u_0-Zero-.synvale", 1, 0x7FFFFFFF, 0},
      {"B_Bass-a.synvale", 2, -1, 0xAC4000},
      {"l_Bass-ao.synvale", 18, -1, 0xAC4000},
      {"L_BASS-KM.SYNVALE", 37, -1, 0},
      {"u_Bass.synvale", 1, -1, 0},
      {"d_7-X-s_extra.synvale", 9, 7, 0},
      {"paks/p/u_3-A-k.synvale", 5, 3, 0},
      {"u_99999999999-Big-.synvale", 1, 0x7FFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t number = 123;
    EXPECT_EQ(g.glue.ClassifyFile(c.name, nullptr, &number), c.classification);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(g.glue.ClassifyFileToKind(c.name), c.colour);
  }
  EXPECT_EQ(TonmeshContent_KindColour(3), 0x1A94F8u);
  EXPECT_TRUE(QelAppTonmeshCoreGlue::IsMidiLikeExtension(".MIDI"));
  EXPECT_FALSE(QelAppTonmeshCoreGlue::IsMidiLikeExtension("mod"));
  EXPECT_TRUE(g.glue.IsPlayableMediaExtension("WAV"));
  g.glue.listedExtensions = {"txt"};
  EXPECT_TRUE(g.glue.IsListedExtension(".TXT"));
  EXPECT_EQ(g.glue.ClassifyFile("a.txt", nullptr, nullptr), 0);
}

TEST(ContentKinds, DisplayPartsOfNames) {
  struct Case {
    const char* name;
    int32_t skip;
    const char* part;  // null: none
    int32_t chars;
  } cases[] = {
      {"u_12-Bass-km.synvale", 0, "12", 2},
      {"u_12-Bass-km.synvale", 1, "Bass", 4},
      {"u_Bass.synvale", 1, "Bass", 4},
      {"u_B-k.synvale", 0, nullptr, 0},
      {"c_\xc3\x9cn\xc3\xaf-x.synvale", 0, "\xc3\x9cn\xc3\xaf", 3},
      {"plain.mid", 0, "plain", 5},
      {"two.dots.wav", 0, "two.dots", 8},
      {"noext", 0, "noext", 5},
      {".hidden", 0, nullptr, 0},
      {"", 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.skip));
    int32_t length = -1;
    int32_t chars = -1;
    const char* p = QelAppParseContentFileName(c.name, &length, &chars, c.skip);
    if (!c.part) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, static_cast<size_t>(length)), c.part);
    EXPECT_EQ(chars, c.chars);
  }
  EXPECT_EQ(QelAppParseContentFileName(nullptr, nullptr, nullptr, 0), nullptr);
}

TEST(ContentKinds, TheContentFilterFollowsItsModeAndSwitches) {
  GlueRig g;
  QelAppTonmeshCoreGlue& glue = g.glue;
  glue.listedExtensions = {"txt"};
  glue.capabilities = {"genwold"};
  const char* names[] = {"a.synvale", "u_A-a.synvale", "b.mid", "c.genwold",
                         "d.wav",     "e.txt",         "f.xyz", "noext"};
  struct Row {
    const char* what;
    int32_t mode, synthOnly, editableOnly;
    const char* shown;  // one digit per name
  } rows[] = {
      {"mode 0", 0, 0, 0, "11111100"},
      {"mode 1", 1, 0, 0, "10111000"},
      {"mode 2", 2, 0, 0, "00000100"},
      {"mode 3", 3, 0, 0, "01000000"},
      {"synth only", 0, 1, 0, "10111000"},
      {"editable only", 0, 0, 1, "11110000"},
      {"synth only, mode 2", 2, 1, 0, "00000000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    glue.contentListMode = r.mode;
    glue.synthOnly = r.synthOnly;
    glue.editableOnly = r.editableOnly;
    std::string shown;
    for (const char* n : names) shown += glue.FilterContentFile(n) ? '1' : '0';
    EXPECT_EQ(shown, r.shown);
  }
  glue.contentListMode = 0;
  glue.synthOnly = glue.editableOnly = 0;
  glue.capabilities.clear();
  EXPECT_EQ(glue.FilterContentFile("c.genwold"), 0) << "no generative engine";
  EXPECT_EQ(glue.FilterListedFile("dir/e.TXT"), 1);
  EXPECT_EQ(glue.FilterListedFile("b.mid"), 0);

  struct Mix {
    const char* name;
    int32_t off, on;
  } mixes[] = {{"m/New Empty.tonmesh", 0, 1}, {"m/ New Random.tonmesh", 0, 1},
               {"New.tonmesh", 0, 1},         {"m/Newport.tonmesh", 1, 0},
               {"m/song.TONMESH", 1, 0},      {"m/song.txt", 0, 0}};
  for (const Mix& m : mixes) {
    SCOPED_TRACE(m.name);
    glue.newEntries = 0;
    EXPECT_EQ(glue.FilterMixFile(m.name), m.off);
    glue.newEntries = 1;
    EXPECT_EQ(glue.FilterMixFile(m.name), m.on);
  }
}

TEST(ContentKinds, AMissingPictureFallsBackToTheBitmapOfItsStem) {
  GlueRig g;
  TonmeshImageLoaderStandIn loader;
  g.root.Write("skin/a.bmp", "BM");
  g.root.Write("skin/d.png", "png");
  TonmeshImage image;
  EXPECT_EQ(g.glue.LoadImage("skin/a.png", &image), ZV_ERR_ARG) << "no loader yet";
  g.glue.imageLoader = &loader;
  struct Case {
    const char* path;
    ZvResult result;
    const char* loaded;
  } cases[] = {{"skin/a.png", ZV_OK, "skin/a.bmp"},
               {"skin/d.png", ZV_OK, "skin/d.png"},
               {"skin/b.png", ZV_ERR_ARG, nullptr},
               {"skin/c.bmp", ZV_ERR_ARG, nullptr},
               {"skin/a", ZV_ERR_ARG, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    loader.loaded.clear();
    TonmeshImage out;
    EXPECT_EQ(g.glue.LoadImage(c.path, &out), c.result);
    if (c.loaded) {
      EXPECT_EQ(loader.loaded, std::vector<std::string>{c.loaded});
      EXPECT_TRUE(out.image);
      EXPECT_EQ(out.width, 1);
    } else {
      EXPECT_TRUE(loader.loaded.empty());
    }
  }
}

// The glue with a chooser and an editor host.
struct Opener {
  Opener() {
    g.glue.recentChooser = &chooser;
    g.glue.editorHost = &editor;
    g.root.Write("corvastrelle/tonmesh/paks/p/u_1-Lead-k.synvale", "SYV2");
    g.root.Write("corvastrelle/tonmesh/paks/p/song.mid", "MThd");
    g.root.Write("corvastrelle/tonmesh/paks/p/piece.genwold", "<genwold/>");
    g.root.Write("corvastrelle/tonmesh/paks/p/loop.wav", "RIFF");
    g.TakeMessages();
  }
  GlueRig g;
  TonmeshRecentChooserStandIn chooser;
  TonmeshEditorHostStandIn editor;
};

TEST(ContentKinds, ContentOpensInTheSynthEditorByItsExtension) {
  const std::string pak = "corvastrelle/tonmesh/paks/p/";
  struct Case {
    std::string path;
    ZvResult result;
    std::vector<std::string> messages;
  } cases[] = {
      {pak + "u_1-Lead-k.synvale", ZV_OK, {}},
      {pak + "song.mid",
       ZV_OK,
       {"Open in the synth editor: The piece opens as a new synth piece. Save it in the synth "
        "editor to keep your changes."}},
      {pak + "piece.genwold",
       ZV_OK,
       {"Open in the synth editor: The piece opens as a new synth piece. Save it in the synth "
        "editor to keep your changes."}},
      {pak + "loop.wav",
       ZV_ERR_ARG,
       {"Cannot edit: Only synth pieces, MIDI files and generative pieces open in the synth "
        "editor."}},
      {pak + "gone.synvale",
       ZV_ERR_ARG,
       {"File not found: The piece to edit does not exist any more."}},
  };
  StandInPrograms none;  // no desktop opener
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Opener o;
    EXPECT_EQ(o.g.glue.OpenContentByExtension(c.path.c_str()), c.result);
    EXPECT_EQ(o.g.TakeMessages(), c.messages);
    if (c.result == ZV_OK) {
      EXPECT_EQ(o.editor.opened,
                std::vector<std::string>{"corvastrelle/synvale/vrq|" + c.path + "|1"});
      EXPECT_EQ(o.g.glue.editedFile, c.path);
    } else {
      EXPECT_TRUE(o.editor.opened.empty());
      EXPECT_EQ(o.g.glue.editedFile, "");
    }
  }
}

// A file the program neither plays nor edits opens, when the user agrees, in
// the desktop's program for it; its failure, known only once xdg-open has
// ended, shows at the next tick.
TEST(ContentKinds, OtherFilesOpenInTheDesktopsProgram) {
  StandInPrograms tools;
  tools.Add("xdg-open");
  Opener o;
  ASSERT_EQ(o.g.glue.CreateHostinfo(), ZV_OK);
  const std::string loop = "corvastrelle/tonmesh/paks/p/loop.wav";
  const std::string ask =
      "Open with another program?: loop.wav is not a piece Tonmesh plays or edits. Open it with "
      "the desktop's program for it?";
  const std::string refused =
      "Cannot edit: Only synth pieces, MIDI files and generative pieces open in the synth editor.";
  o.g.rig.screen.answer = 0;
  EXPECT_EQ(o.g.glue.OpenContentByExtension(loop.c_str()), ZV_ERR_ARG);
  EXPECT_EQ(o.g.TakeMessages(), (std::vector<std::string>{ask, refused}));
  o.g.rig.screen.answer = 1;
  EXPECT_EQ(o.g.glue.OpenContentByExtension(loop.c_str()), ZV_OK);
  EXPECT_EQ(o.g.TakeMessages(), std::vector<std::string>{ask});
  ASSERT_TRUE(tools.WaitForCalls("xdg-open", 1));
  EXPECT_EQ(tools.Calls("xdg-open"), (std::vector<std::vector<std::string>>{{o.g.root / loop}}));
  EXPECT_TRUE(o.editor.opened.empty());
  // Not on the disk (inside an archive, or gone): nothing to hand over.
  EXPECT_EQ(o.g.glue.OpenContentByExtension("corvastrelle/tonmesh/paks/p/gone.wav"), ZV_ERR_ARG);
  EXPECT_EQ(o.g.TakeMessages(), std::vector<std::string>{refused});
  // The opener fails after it started: told by the tick, once.
  tools.Add("xdg-open", 4);
  EXPECT_EQ(o.g.glue.OpenContentByExtension(loop.c_str()), ZV_OK);
  EXPECT_EQ(o.g.TakeMessages(), std::vector<std::string>{ask});
  ASSERT_TRUE(tools.WaitForCalls("xdg-open", 2));
  std::vector<std::string> told;
  for (int i = 0; i < 6000 && told.empty(); ++i) {
    o.g.glue.HostTick();
    told = o.g.TakeMessages();
    if (told.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(told, std::vector<std::string>{refused});
  o.g.glue.HostTick();
  EXPECT_TRUE(o.g.TakeMessages().empty());
}

TEST(ContentKinds, TheChooserPicksAPieceAndTheEditorMayRefuse) {
  Opener o;
  EXPECT_EQ(o.g.glue.ChooseAndOpenContentFile(nullptr), 0) << "cancelled";
  EXPECT_EQ(o.chooser.requests,
            std::vector<std::string>{"*.synvale;*.genwold;*.mid|/corvastrelle/tonmesh/paks"});
  o.chooser.answer = "corvastrelle/tonmesh/paks/p/song.mid";
  EXPECT_EQ(o.g.glue.ChooseAndOpenContentFile(""), ZV_OK);
  EXPECT_EQ(o.g.glue.editedFile, "corvastrelle/tonmesh/paks/p/song.mid");
  // An editor already shown is closed before the next opens.
  EXPECT_EQ(o.g.glue.ChooseAndOpenContentFile("corvastrelle/tonmesh/paks/p/song.mid"), ZV_OK);
  EXPECT_EQ(o.editor.closes, 1);
  o.editor.answer = ZV_ERR_NOMEM;
  EXPECT_EQ(o.g.glue.ChooseAndOpenContentFile("corvastrelle/tonmesh/paks/p/song.mid"), ZV_ERR_ARG);
  EXPECT_EQ(o.g.TakeMessages(),
            std::vector<std::string>{"Cannot edit: The synth editor could not open the piece."});
  // While the mix plays the editor leaves the audio to it.
  o.editor.answer = ZV_OK;
  o.g.rig.AddFile("tone.wav", ShortWav(100));
  ASSERT_EQ(o.g.rig.Put(0, 0, "tone.wav"), ZV_OK);
  ASSERT_EQ(o.g.rig.Play(), 0);
  EXPECT_EQ(o.g.glue.OpenInHostedEditor("x.synvale", "corvastrelle/synvale/vrq"), ZV_OK);
  EXPECT_EQ(o.editor.opened.back(), "corvastrelle/synvale/vrq|x.synvale|3");
  o.g.glue.CloseHostedEditor();
  EXPECT_FALSE(o.editor.IsOpen());
}

TEST(ContentKinds, TheEditorOpensFilesThroughTheServices) {
  GlueRig g;
  ASSERT_EQ(g.glue.CreateHostinfo(), ZV_OK);
  g.root.Write("pieces/in.txt", "kept");
  // Writing creates the file below the data folder when the stream closes;
  // a stream let go unclosed (a save that failed half-way) leaves the file.
  {
    ZvRef<ZvStream> out = ZvRef<ZvStream>::Adopt(g.glue.OpenHostedFile("pieces/out.txt", "wb"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Write("new", 3), 3);
    EXPECT_EQ(out->Close(), 0);
  }
  EXPECT_EQ(g.Stored("pieces/out.txt"), "new");
  {
    ZvRef<ZvStream> out = ZvRef<ZvStream>::Adopt(g.glue.OpenHostedFile("pieces/out.txt", "wb"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Write("half", 4), 4);
  }
  EXPECT_EQ(g.Stored("pieces/out.txt"), "new");
  // Reading never truncates.
  {
    ZvRef<ZvStream> in = ZvRef<ZvStream>::Adopt(g.glue.OpenHostedFile("pieces/in.txt", "rb"));
    ASSERT_TRUE(in);
    char buf[8] = {};
    EXPECT_EQ(in->Read(buf, sizeof buf), 4);
  }
  EXPECT_EQ(g.Stored("pieces/in.txt"), "kept");
  // A "device/" path is a path of the host.
  const std::string device = "device/hostfs" + (g.root / "pieces/dev.txt");
  {
    ZvRef<ZvStream> out = ZvRef<ZvStream>::Adopt(g.glue.OpenHostedFile(device.c_str(), "w"));
    ASSERT_TRUE(out);
    out->Write("d", 1);
    EXPECT_EQ(out->Close(), 0);
  }
  EXPECT_EQ(g.Stored("pieces/dev.txt"), "d");
  // Mode "c" prepares a file about to be written: its folders are made, and
  // no other program is asked to open it.
  StandInPrograms tools;
  tools.Add("xdg-open");
  EXPECT_EQ(g.glue.OpenHostedFile("pieces/in.txt", "c"), nullptr);
  EXPECT_EQ(g.glue.OpenHostedFile("new/folder/piece.synvale", "c"), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(g.root / "new/folder"));
  EXPECT_FALSE(g.root.Exists("new/folder/piece.synvale"));
  EXPECT_TRUE(tools.Calls("xdg-open").empty());
  EXPECT_EQ(g.glue.OpenHostedFile("nowhere/x.txt", "rb"), nullptr);
}

TEST(ContentKinds, ASavedPieceReloadsTheCellsThatPlayIt) {
  GlueRig g;
  g.rig.AddFile("a.wav", ShortWav(1000));
  g.rig.AddFile("old.wav", ShortWav(3000));
  g.rig.AddFile("new.wav", ShortWav(4000));
  ASSERT_EQ(g.rig.Put(0, 0, "a.wav"), ZV_OK);
  ASSERT_EQ(g.rig.Put(3, 2, "old.wav"), ZV_OK);
  auto first = [&g](int32_t track, int32_t cell) {
    const TonmeshGridCell* rec = g.core.GetCell(cell, track);
    return rec && rec->content.pcm ? reinterpret_cast<const int16_t*>(rec->content.pcm->data)[0]
                                   : int16_t{-1};
  };
  EXPECT_EQ(first(0, 0), 1000);
  g.rig.AddFile("a.wav", ShortWav(2000));  // the editor saved it again
  g.glue.editedFile = "a.wav";
  ASSERT_EQ(g.glue.OpenContentFile("a.wav"), ZV_OK);
  EXPECT_EQ(first(0, 0), 2000);
  EXPECT_EQ(first(3, 2), 3000) << "other cells stay as they were";
  // Saved under a new name: cells of the previous piece take the new one.
  g.glue.editedFile = "old.wav";
  ASSERT_EQ(g.glue.OpenContentFile("new.wav"), ZV_OK);
  EXPECT_EQ(g.core.GetCell(2, 3)->content.text, "new.wav");
  EXPECT_EQ(first(3, 2), 4000);
}

}  // namespace
