// Nothing of the user's is replaced by what the synth editor writes under a
// name it does not own. A name a person chose (Save As, given, typed into
// the save dialog or chosen in the desktop's chooser with another
// extension) replaces a file there only after one question that names the
// file as it will be written, No the default; a name that cannot name a
// file is refused with the reason. Names the piece or a manifest supplies
// (Export all files, a manifest's container, tonmesh-synvale extract) never
// replace silently: the export asks once, listing the files there, and the
// others keep the file and say which name was taken or which file was kept.
// No file with an empty or dot name is ever left.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/zv_host_surface.h"
#include "synth_editor/vrq_dialog.h"
#include "tests/common/stand_in_programs.h"
#include "tests/common/tool_run.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/synth_editor/vrq_rig.h"

namespace {

using Vrq = QelAppSynvaleDialog_Vrq;

const std::string kOwn = "the user's own file, edited by hand";
const std::string kOwnWav = "RIFF the user's own recording";
const std::string kReplace = "Replace the existing file?";

const char* kDoc =
    "<?xml version=\"1.0\"?>\n<syv><midi file=\"song.mid\"/>"
    "<effects a=\"1\"></effects>\n</syv>";

VrqBytes Song() { return VrqSmf({{0, 60, 0, 400}, {0, 64, 500, 400}}); }

VrqBytes Piece() {
  return VrqContainer({{"piece.txt", VrqText(kDoc)},
                       {"song.mid", Song()},
                       {"tone.wav", VrqSineWav(440, 22050, 2205)}});
}

std::string Text(const VrqBytes& b) { return std::string(b.begin(), b.end()); }

// The names in a folder, and those no file should have there: empty, dots
// alone or a leading dot (a writer's temporary file left behind too).
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
std::vector<std::string> HiddenNames(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const std::string& n : Names(folder))
    if (n.empty() || n[0] == '.') hidden.push_back(n);
  return hidden;
}

std::string Shown(const RecordingDialogs& boxes) {
  std::string all;
  for (const auto& b : boxes.shown) all += b.first + ": " + b.second + "\n";
  return all;
}

// The piece p.synvale open in the synth file screen, beside the user's
// mine.synvale and mine.wav.
struct PieceRig {
  PieceRig() {
    rig.Write("pieces/p.synvale", Piece());
    rig.Write("pieces/mine.synvale", kOwn);
    rig.Write("pieces/mine.wav", kOwnWav);
    screen = rig.OpenPiece("pieces/p.synvale");
    rig.boxes->shown.clear();
    rig.boxes->flags.clear();
  }
  VrqRig rig;
  Vrq* screen = nullptr;
  // A desktop without a chooser of its own, or with the one a row asks for.
  std::unique_ptr<StandInPrograms> desktop = std::make_unique<StandInPrograms>();
};

TEST(SynthEditorUserFiles, SaveAsReplacesOnlyAfterYesToTheFileAsItIsWritten) {
  struct Case {
    const char* what;
    std::function<void(PieceRig&)> saveAs;
  };
  const Case cases[] = {
      {"a name given", [](PieceRig& p) { p.screen->SaveAs("pieces/mine"); }},
      {"a name given with another extension",
       [](PieceRig& p) { p.screen->SaveAs("pieces/mine.wav"); }},
      {"the save dialog, a name typed with another extension",
       [](PieceRig& p) {
         p.rig.QueueText("mine.wav");
         p.rig.QueueKey(ZV_KEY_SOFT_OK);
         // After No the dialog comes back, where the person cancels it.
         p.rig.boxes->afterBox = [&p](const std::string& caption, int32_t answer) {
           if (caption == kReplace && answer == 0) p.rig.QueueKey(ZV_KEY_SOFT_CANCEL);
         };
         p.screen->ChooseAndSaveAs();
       }},
      {"the desktop's chooser, a name chosen with another extension",
       [](PieceRig& p) {
         p.desktop->Add("zenity", 0, p.rig.Full("pieces/mine.wav") + "\n");
         p.screen->ChooseAndSaveAs();
         const auto calls = p.desktop->Calls("zenity");
         ASSERT_EQ(calls.size(), 1u);
         EXPECT_NE(std::find(calls[0].begin(), calls[0].end(), "--confirm-overwrite"),
                   calls[0].end());
       }},
  };
  for (const Case& c : cases) {
    for (const int32_t yes : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (yes ? ", Yes" : ", No"));
      PieceRig p;
      ASSERT_NE(p.screen, nullptr);
      p.rig.boxes->answers[kReplace] = yes;
      c.saveAs(p);
      // One question, naming the file that would be written, No the default.
      EXPECT_EQ(Shown(*p.rig.boxes),
                kReplace +
                    ": A file named \"mine.synvale\" is there already. Replace it? It cannot be "
                    "brought back.\n");
      EXPECT_EQ(p.rig.boxes->flags, std::vector<uint32_t>{3u});
      EXPECT_EQ(Text(p.rig.Read("pieces/mine.wav")), kOwnWav);
      if (yes) {
        const auto saved = VrqMembers(p.rig.Read("pieces/mine.synvale"));
        ASSERT_EQ(saved.size(), 2u);  // the unreferenced tone.wav is left out
        EXPECT_EQ(saved[1].second, Song());
        EXPECT_NE(p.screen->SavedPath().find("pieces/mine.synvale"), std::string::npos);
      } else {
        EXPECT_EQ(Text(p.rig.Read("pieces/mine.synvale")), kOwn);
        EXPECT_EQ(p.screen->Host().piece.path, "pieces/p.synvale");
      }
      EXPECT_EQ(Names(p.rig.Full("pieces")),
                (std::vector<std::string>{"mine.synvale", "mine.wav", "p.synvale"}));
    }
  }
}

TEST(SynthEditorUserFiles, SaveAsRefusesANameThatCannotNameAFileWithTheReason) {
  struct Case {
    const char* typed;  // into the save dialog; null: the desktop's chooser answers
    const char* chosen;  // the chooser's answer
    const char* why;
  };
  const Case cases[] = {
      {"", nullptr, "\"\" cannot name a file: it is empty."},
      {"..", nullptr, "\"..\" cannot name a file: it is only dots."},
      {".mine", nullptr, "\".mine\" cannot name a file: it starts with a dot."},
      {".synvale", nullptr, "\".synvale\" cannot name a file: it starts with a dot."},
      {nullptr, ".mine.wav", "\".mine.wav\" cannot name a file: it starts with a dot."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + (c.typed ? c.typed : c.chosen) + "\"");
    PieceRig p;
    ASSERT_NE(p.screen, nullptr);
    if (c.typed) {
      p.rig.QueueText(c.typed);
      p.rig.QueueKey(ZV_KEY_SOFT_OK);
      p.rig.boxes->afterBox = [&p](const std::string&, int32_t) {
        p.rig.QueueKey(ZV_KEY_SOFT_CANCEL);
      };
    } else {
      p.desktop->Add("zenity", 0, p.rig.Full("pieces") + "/" + c.chosen + "\n");
    }
    p.screen->ChooseAndSaveAs();
    EXPECT_EQ(Shown(*p.rig.boxes), "Not a file name: " + std::string(c.why) +
                                       " Choose another name.\n");
    EXPECT_EQ(Names(p.rig.Full("pieces")),
              (std::vector<std::string>{"mine.synvale", "mine.wav", "p.synvale"}));
    EXPECT_EQ(p.screen->Host().piece.path, "pieces/p.synvale");
  }
}

// Export all files asks once, listing the files of the members' names that
// are there (No the default): No keeps them and exports the others, Yes
// replaces them.
TEST(SynthEditorUserFiles, ExportAllFilesReplacesOnlyAfterOneYesToTheFilesListed) {
  for (const int32_t yes : {0, 1}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    VrqRig rig;
    rig.Write("pieces/p.synvale", Piece());
    rig.Write("pieces/song.mid", kOwn);
    rig.Write("pieces/piece.txt", kOwnWav);
    Vrq* s = rig.OpenPiece("pieces/p.synvale");
    ASSERT_NE(s, nullptr);
    rig.boxes->shown.clear();
    rig.boxes->flags.clear();
    rig.boxes->answers["Confirm?"] = 1;
    rig.boxes->answers["Replace the existing files?"] = yes;
    EXPECT_EQ(s->ExportAllFiles(), ZV_OK);
    const std::string asked =
        "Replace the existing files?: Files named \"piece.txt\", \"song.mid\" are there "
        "already. Replace them? They cannot be brought back.\n";
    const std::string confirm = "Confirm?: Do you want to export your files to pieces/ ?\n";
    const auto members = VrqMembers(Piece());
    EXPECT_EQ(rig.Read("pieces/tone.wav"), members[2].second);
    if (yes) {
      EXPECT_EQ(Shown(*rig.boxes), confirm + asked + "Finished!: Exported all files.\n");
      EXPECT_EQ(rig.Read("pieces/piece.txt"), members[0].second);
      EXPECT_EQ(rig.Read("pieces/song.mid"), members[1].second);
    } else {
      EXPECT_EQ(Shown(*rig.boxes),
                confirm + asked +
                    "Finished!: Exported the other files. Kept the files that were there: "
                    "\"piece.txt\", \"song.mid\".\n");
      EXPECT_EQ(Text(rig.Read("pieces/piece.txt")), kOwnWav);
      EXPECT_EQ(Text(rig.Read("pieces/song.mid")), kOwn);
    }
    EXPECT_EQ(rig.boxes->flags, (std::vector<uint32_t>{1u, 3u, 0u}));
    EXPECT_EQ(Names(rig.Full("pieces")),
              (std::vector<std::string>{"p.synvale", "piece.txt", "song.mid", "tone.wav"}));
  }
}

// The container a manifest is packed into takes the manifest's name only
// where nothing has it; the box says which name it took.
TEST(SynthEditorUserFiles, AManifestsContainerNeverReplacesAFileOfItsName) {
  struct Case {
    const char* what;
    std::vector<std::string> there;  // files of the user's below pieces/
    const char* took;
  };
  const Case cases[] = {
      {"nothing there", {}, "m.synvale"},
      {"the user's m.synvale", {"m.synvale"}, "m-2.synvale"},
      {"m.synvale and m-2.synvale", {"m.synvale", "m-2.synvale"}, "m-3.synvale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VrqRig rig;
    rig.Write("pieces/song.mid", Song());
    rig.Write("pieces/m.xml", std::string("<syv><midi file=\"song.mid\"/></syv>"));
    for (const std::string& name : c.there) rig.Write("pieces/" + name, kOwn);
    Vrq* s = rig.OpenPiece("pieces/song.mid");
    ASSERT_NE(s, nullptr);
    rig.boxes->shown.clear();
    EXPECT_EQ(s->ImportFile("pieces/m.xml"), ZV_OK);
    for (const std::string& name : c.there) EXPECT_EQ(Text(rig.Read("pieces/" + name)), kOwn);
    const auto members = VrqMembers(rig.Read(std::string("pieces/") + c.took));
    EXPECT_EQ(members.size(), 2u);
    if (members.size() == 2) {
      EXPECT_EQ(members[1].second, Song());
    }
    EXPECT_EQ(Shown(*rig.boxes),
              "File imported OK: " +
                  (c.there.empty()
                       ? std::string("Converted .xml to .synvale!\nYou must now load the .synvale "
                                     "file into Synvale...")
                       : "Converted .xml to .synvale!\nA file named \"m.synvale\" is there already "
                         "and is kept as it was; the new one is \"" +
                             std::string(c.took) +
                             "\".\nYou must now load the .synvale file into Synvale...") +
                  "\n");
    EXPECT_EQ(HiddenNames(rig.Full("pieces")), std::vector<std::string>{});
  }
}

// tonmesh-synvale extract never replaces a file in DIR: the file is kept and
// named in one line, the other members are extracted, and the status is 1.
// A member whose file name cannot name a file stops it before anything is
// written.
TEST(SynthEditorUserFiles, ExtractKeepsTheFilesInItsFolderAndSaysWhich) {
  const std::string tool = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-synvale";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, VrqBytes>> members;
    std::vector<std::string> there;  // the user's files in DIR
    int status;
    std::vector<std::string> extracted;
    std::string lines;  // DIR stands for the folder
  };
  const VrqBytes doc = VrqText(kDoc);
  const VrqBytes tone = VrqSineWav(440, 22050, 100);
  const std::vector<std::pair<std::string, VrqBytes>> three = {
      {"doc.xml", doc}, {"song.mid", Song()}, {"samples/tone.wav", tone}};
  const Case cases[] = {
      {"nothing there", three, {}, 0, {"doc.xml", "song.mid", "tone.wav"}, ""},
      {"the user's song.mid",
       three,
       {"song.mid"},
       1,
       {"doc.xml", "tone.wav"},
       "tonmesh-synvale: DIR/song.mid: a file is there already; it is kept as it was and that "
       "member is not extracted\n"},
      {"the user's song.mid and tone.wav",
       three,
       {"song.mid", "tone.wav"},
       1,
       {"doc.xml"},
       "tonmesh-synvale: DIR/song.mid: a file is there already; it is kept as it was and that "
       "member is not extracted\ntonmesh-synvale: DIR/tone.wav: a file is there already; it is "
       "kept as it was and that member is not extracted\n"},
      {"a member of a hidden name",
       {{"doc.xml", doc}, {"x/.profile", tone}},
       {},
       1,
       {},
       "tonmesh-synvale: IN: Invalid file name: x/.profile\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZvTempFolder d;
    const VrqBytes container = VrqContainer(c.members);
    d.Write("in.synvale", Text(container));
    for (const std::string& name : c.there) d.Write("out/" + name, kOwn);
    std::filesystem::create_directories(d / "out");
    const pid_t pid = ToolRun_Start({tool, "extract", d / "in.synvale", d / "out"}, {}, d / "log");
    ASSERT_GT(pid, 0);
    const int status = ToolRun_Wait(pid, 120);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    std::string lines = c.lines;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"DIR", d / "out"},
                                   std::pair<std::string, std::string>{"IN", d / "in.synvale"}})
      for (size_t at = lines.find(from); at != std::string::npos; at = lines.find(from, at))
        lines.replace(at, from.size(), to), at += to.size();
    EXPECT_EQ(d.Read("log"), lines);
    for (const std::string& name : c.there) EXPECT_EQ(d.Read("out/" + name), kOwn) << name;
    std::vector<std::string> expected = c.there;
    expected.insert(expected.end(), c.extracted.begin(), c.extracted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(d / "out"), expected);
    for (const std::string& name : c.extracted) {
      for (const auto& m : c.members) {
        if (m.first == name || m.first == "samples/" + name) {
          EXPECT_EQ(d.Read("out/" + name), Text(m.second)) << name;
        }
      }
    }
  }
}

}  // namespace
