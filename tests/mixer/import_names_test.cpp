// What an import writes takes a name the data supplies, and that name is
// never the user's: a handed-over piece or a tune never replaces a file of
// its name in the web folder (an earlier import the user edited, a link, a
// file saved meanwhile); it is kept under the first free name (Song-2 ...)
// and a box (a line of tonmesh-text import) says which. Imports work where
// the file system refuses both RENAME_NOREPLACE and hard links, and a folder
// that cannot be written is named with the system's own cause.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/zv_text.h"
#include "mixer/content_hosts.h"
#include "mixer/text_import.h"
#include "platform/pf_file.h"
#include "tests/common/tool_run.h"
#include "tests/mixer/short_texts_helper.h"

namespace {

const std::string kWeb = "corvastrelle/media/web/";
const std::string kMixes = "corvastrelle/tonmesh/mixes/";
const std::string kOwn = "SYV2 the user's own piece, edited since it was imported";
// A piece as the handed-over text carries it (a container's first bytes).
const std::string kPiece = std::string("SYV2\x01\0\0\0", 8) + "rest of the piece";

std::string LoaderCall(const std::string& name, const std::string& data) {
  const ZvString b64 = ZvBase64_Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                       0, 0);
  return "x TonmeshPlugin.loadFile(\"" + name + "\", \"" + b64.Data() + "\");";
}

// The tune text of a two-note track, titled.
std::string TitledTune(const std::string& title) {
  const std::string track =
      "Tonmesh Track\r\ntempo=120\r\nchannel=0 patch=0 pan=64\r\nevent=15 pitch=48\r\n"
      "event=15 pitch=52\r\n";
  std::string tune;
  EXPECT_EQ(QelAppTonmeshCoreGlue::ConvertTrackText(track.data(), track.size(), &tune), 1);
  return std::string(TONMESH_TUNE_PREFIX) + "\"" + title + "\"" + tune.substr(16);
}

// A mix document of the demo pack as a mail text carries it.
std::string DemoMix(const std::string& file) {
  return "<?xml version=\"1.0\"?>\n<Tonmesh>\n<global tempo=\"90\" pak=\"demo\" filename=\"" +
         file +
         "\"> </global>\n<track id=\"0\"><cell id=\"0\" "
         "file=\"corvastrelle/tonmesh/paks/demo/bass.wav\"> </cell></track></Tonmesh>\n";
}

std::vector<std::string> HiddenNames(const std::string& folder) {
  std::vector<std::string> hidden;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string n = e.path().filename().string();
    if (n.empty() || n[0] == '.') hidden.push_back(n);
  }
  return hidden;
}

std::string KeptBeside(const std::string& took) {
  return "Imported as a new file: A file named \"Song.synvale\" is there already and is kept as "
         "it was; the imported piece is saved as \"" +
         took + "\".";
}

// Set by a row: a file saved under the import's name while the import is
// being written, just before the finished file is moved into place.
std::string gMeanwhile;
std::string gMeanwhileAt;

int SaveMeanwhileThenMove(const char* from, const char* to) {
  const std::string at = to;
  if (!gMeanwhile.empty() && at.size() >= gMeanwhileAt.size() &&
      at.compare(at.size() - gMeanwhileAt.size(), gMeanwhileAt.size(), gMeanwhileAt) == 0) {
    std::ofstream(to, std::ios::binary) << gMeanwhile;
    gMeanwhile.clear();
  }
  return PfFile_RenameNoReplace(from, to);
}

struct Import {
  const char* what;
  bool tool;  // through tonmesh-text import, else the program's import
  std::string text;
};

const std::vector<Import>& Imports() {
  static const std::vector<Import> imports = {
      {"a piece handed over in the program", false, LoaderCall("Song.synvale", kPiece)},
      {"a tune in the program", false, TitledTune("Song")},
      {"a piece handed over to tonmesh-text import", true, LoaderCall("Song.synvale", kPiece)},
      {"a tune given to tonmesh-text import", true, TitledTune("Song")},
  };
  return imports;
}

TEST(TonmeshImportNames, AHandedOverPieceOrTuneNeverReplacesAFileOfItsName) {
  struct Case {
    const char* what;
    // In the web folder: "NAME" a file of the user's, "NAME>" a link,
    // "NAME=" the piece handed over, from an earlier import.
    std::vector<std::string> there;
    bool meanwhile;  // Song.synvale saved while the import is written
    const char* took;
  };
  const Case cases[] = {
      {"nothing there", {}, false, "Song.synvale"},
      {"the user's Song", {"Song.synvale"}, false, "Song-2.synvale"},
      {"Song and Song-2", {"Song.synvale", "Song-2.synvale"}, false, "Song-3.synvale"},
      {"a link that names nothing", {"Song.synvale>"}, false, "Song-2.synvale"},
      {"Song saved meanwhile", {}, true, "Song-2.synvale"},
      {"the same piece, imported before", {"Song.synvale="}, false, "Song.synvale"},
      {"the user's Song and the same piece as Song-2",
       {"Song.synvale", "Song-2.synvale="},
       false,
       "Song-2.synvale"},
  };
  const std::string tool = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-text";
  for (const Import& import : Imports()) {
    const bool loadFile = import.text.find("loadFile") != std::string::npos;
    for (const Case& c : cases) {
      if (c.meanwhile && import.tool) continue;  // the tool's moves are its own
      const bool again = !c.there.empty() && c.there.back().back() == '=';
      if (again && !loadFile) continue;  // a tune's piece is made here, not handed over
      SCOPED_TRACE(std::string(import.what) + ", " + c.what);
      ShortTextRig g;
      TonmeshEditorHostStandIn editor;
      g.glue.editorHost = &editor;
      std::filesystem::create_directories(g.root / kWeb);
      for (const std::string& name : c.there) {
        if (name.back() == '>') {
          ASSERT_EQ(::symlink("gone.synvale", (g.root / (kWeb + name.substr(0, name.size() - 1)))
                                                  .c_str()),
                    0);
        } else if (name.back() == '=') {
          g.root.Write(kWeb + name.substr(0, name.size() - 1), kPiece);
        } else {
          g.root.Write(kWeb + name, kOwn);
        }
      }
      gMeanwhile = c.meanwhile ? kOwn : "";
      gMeanwhileAt = "/" + kWeb + "Song.synvale";
      if (c.meanwhile) g.glue.renameFile = SaveMeanwhileThenMove;
      std::string said;
      if (import.tool) {
        g.root.Write("text.txt", import.text);
        const pid_t pid = ToolRun_Start({tool, "import", g.root / "text.txt"},
                                        {"TONMESH_STORAGE_ROOT=" + g.root.path()},
                                        g.root / "out.txt");
        ASSERT_GT(pid, 0);
        const int status = ToolRun_Wait(pid, 120);
        said = g.root.Read("out.txt");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        std::filesystem::remove(g.root / "text.txt");
        std::filesystem::remove(g.root / "out.txt");
      } else {
        g.TakeMessages();
        EXPECT_EQ(g.glue.ImportText(import.text.data(), import.text.size()), 2);
        EXPECT_EQ(g.glue.importedFiles, std::vector<std::string>{kWeb + c.took});
        for (const std::string& m : g.TakeMessages()) said += m + "\n";
        EXPECT_EQ(editor.opened.size(), 1u);
        if (!editor.opened.empty()) {
          EXPECT_EQ(editor.opened[0].substr(0, editor.opened[0].find('|', 25)),
                    "corvastrelle/synvale/vrq|" + kWeb + c.took);
        }
      }
      // The user's files as they were, byte for byte.
      for (const std::string& name : c.there) {
        if (name.back() == '>') {
          EXPECT_TRUE(PfFile_IsLink((g.root / (kWeb + "Song.synvale")).c_str()));
        } else if (name.back() == '=') {
          EXPECT_EQ(g.root.Read(kWeb + name.substr(0, name.size() - 1)), kPiece) << name;
        } else {
          EXPECT_EQ(g.root.Read(kWeb + name), kOwn) << name;
        }
      }
      if (c.meanwhile) {
        EXPECT_EQ(g.root.Read(kWeb + "Song.synvale"), kOwn);
      }
      EXPECT_FALSE(g.root.Exists(kWeb + "gone.synvale"));
      const std::string kept = g.root.Read(kWeb + c.took);
      EXPECT_EQ(kept.substr(0, 4), "SYV2");
      if (loadFile) {
        EXPECT_EQ(kept, kPiece);
      }
      // Said: which name it took (and, from the tool, the path written);
      // nothing of the piece imported before, which opens as it is.
      std::string expected =
          std::string(c.took) == "Song.synvale" || again ? "" : KeptBeside(c.took) + "\n";
      if (import.tool) expected += g.root / (kWeb + c.took) + "\n";
      EXPECT_EQ(said, expected);
      EXPECT_EQ(HiddenNames(g.root / kWeb), std::vector<std::string>{});
    }
  }
}

// The file system of an SMB share without unix extensions or a FUSE mount:
// neither RENAME_NOREPLACE nor hard links.
int gRefused = 0;
int RefuseRenameNoReplace(const char*, const char*) {
  ++gRefused;
  errno = EINVAL;
  return -1;
}
int RefuseLink(const char*, const char*) {
  ++gRefused;
  errno = EPERM;
  return -1;
}

struct NoMovesButRename {
  NoMovesButRename() { before = PfFile_SetMoveCalls({RefuseRenameNoReplace, RefuseLink}); }
  ~NoMovesButRename() { PfFile_SetMoveCalls(before); }
  PfFileMoveCalls before;
};

TEST(TonmeshImportNames, ImportsAreKeptWhereTheFileSystemRefusesBothMoves) {
  const std::string own = "the user's own file";
  struct Case {
    const char* what;
    std::string there;  // the user's file, below the root
    std::function<int32_t(ShortTextRig&)> import;
    std::string took;  // below the root
  };
  const Case cases[] = {
      {"tonmesh-text import of a mail text", kMixes + "song.tonmesh",
       [](ShortTextRig& g) {
         const std::string text = LoaderCall("forum.tonmesh", DemoMix("song.tonmesh"));
         if (g.glue.ImportText(text.data(), text.size()) != 2) return -1;
         // Then the mix is saved as the tool saves it.
         g.glue.renameFile = PfFile_RenameNoReplace;
         std::string path;
         return g.glue.WriteUnderFreeName(
                    g.glue.mixName, [&g](const std::string& at) { return g.glue.WriteMixFile(at); },
                    &path) == QelAppTonmeshCoreGlue::kFreeNameWritten
                    ? 2
                    : -1;
       },
       kMixes + "song-2.tonmesh"},
      {"the micro-mix import", kMixes + "micromix.tonmesh",
       [](ShortTextRig& g) {
         g.glue.packFolder = "demo";
         std::string micro;
         if (g.glue.EncodeMicroMix(&micro) != 1) return -1;
         return g.glue.ImportText(micro.data(), micro.size());
       },
       kMixes + "micromix-2.tonmesh"},
      {"a handed-over piece", kWeb + "Song.synvale",
       [](ShortTextRig& g) {
         const std::string text = LoaderCall("Song.synvale", kPiece);
         return g.glue.ImportText(text.data(), text.size());
       },
       kWeb + "Song-2.synvale"},
      {"a tune", kWeb + "Song.synvale",
       [](ShortTextRig& g) {
         const std::string text = TitledTune("Song");
         return g.glue.ImportText(text.data(), text.size());
       },
       kWeb + "Song-2.synvale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShortTextRig g;
    TonmeshEditorHostStandIn editor;
    g.glue.editorHost = &editor;
    g.root.Write(c.there, own);
    NoMovesButRename fileSystem;
    g.TakeMessages();
    gRefused = 0;
    EXPECT_EQ(c.import(g), 2);
    EXPECT_GE(gRefused, 2) << "both moves were tried and refused";
    for (const std::string& m : g.TakeMessages())
      EXPECT_EQ(m.find("Failed to import"), std::string::npos) << m;
    EXPECT_EQ(g.root.Read(c.there), own);
    EXPECT_TRUE(g.root.Exists(c.took));
    EXPECT_NE(g.root.Read(c.took), own);
    const std::string folder = g.root / c.took.substr(0, c.took.rfind('/'));
    EXPECT_EQ(HiddenNames(folder), std::vector<std::string>{});
  }
}

// Set by a row: the errno the failing move leaves.
int gMoveError = 0;
int FailWithCause(const char*, const char*) {
  errno = gMoveError;
  return -1;
}

TEST(TonmeshImportNames, AFolderThatCannotBeWrittenIsNamedWithTheSystemsCause) {
  struct Case {
    const char* what;
    std::string text;
    std::string folder;  // below the root
  };
  ShortTextRig micro;
  micro.glue.packFolder = "demo";
  std::string microText;
  ASSERT_EQ(micro.glue.EncodeMicroMix(&microText), 1);
  const Case cases[] = {
      {"a micro mix", microText, "corvastrelle/tonmesh/mixes"},
      {"a handed-over piece", LoaderCall("Song.synvale", kPiece), "corvastrelle/media/web"},
      {"a tune", TitledTune("Song"), "corvastrelle/media/web"},
  };
  const struct {
    int error;
    const char* words;
  } causes[] = {{ENOSPC, "No space left on device"}, {EACCES, "Permission denied"},
                {EPERM, "Operation not permitted"}, {EROFS, "Read-only file system"}};
  for (const Case& c : cases) {
    for (const auto& cause : causes) {
      SCOPED_TRACE(std::string(c.what) + ", " + cause.words);
      ShortTextRig g;
      TonmeshEditorHostStandIn editor;
      g.glue.editorHost = &editor;
      gMoveError = cause.error;
      g.glue.renameFile = FailWithCause;
      g.TakeMessages();
      EXPECT_EQ(g.glue.ImportText(c.text.data(), c.text.size()), -1);
      EXPECT_EQ(g.TakeMessages(),
                std::vector<std::string>{"Failed to import: The folder " + g.root / c.folder +
                                         " cannot be written (" + cause.words +
                                         "), so the import could not be kept."});
      EXPECT_TRUE(g.glue.importedFiles.empty());
    }
  }
}

}  // namespace
