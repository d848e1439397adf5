/*
 * Checks how files are written, copied and moved under names a person chose or the program
 * supplied, and when an existing file may be replaced. A recorder stands in for the message boxes
 * and answers every question alike, while a writer built here can put a rival file at the target
 * just before its commit. The tests then compare three things: the result code, the boxes shown
 * and what the temporary folder holds. Most cases run in a temporary folder of their own, so none
 * sees another's files.
 */
#include "mixer/user_file.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mixer/mix_document.h"
#include "platform/pf_file.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// The boxes a person would see, and the answer given to every question.
struct Boxes {
  int32_t answer = 0;
  std::vector<std::string> shown;  // "CAPTION: TEXT (FLAGS)"
  // The returned function keeps a pointer to this object, so the Boxes must outlive it and stay
  // where it is. Flags of 0 mark a plain notice, which gets 1; anything else is a question and
  // gets the chosen answer.
  TonmeshUserFileBox Box() {
    return [this](const char* caption, const char* text, uint32_t flags) {
      shown.push_back(std::string(caption) + ": " + text + " (" + std::to_string(flags) + ")");
      return flags ? answer : 1;
    };
  }
};

// Writes text, first putting what `meanwhile` holds at the target (a file
// that came while the new one was being written).
TonmeshUserFileWriter Writing(const std::string& text, std::string* meanwhile = nullptr) {
  // The text is copied into the writer, but meanwhile is only a pointer, so its string must live
  // as long as the writer is used.
  return [text, meanwhile](const std::string& path, PfOutputFile::RenameFn rename) {
    // The rename function comes from the code under test and decides whether the last move may
    // replace a file.
    TonmeshAtomicFile out(rename);
    if (out.Open(path.c_str()) != ZV_OK || out.Write(text.data(), text.size()) != ZV_OK)
      return ZV_ERR_ARG;
    // The new content is already written but not yet in place, so the name was free when it was
    // first looked at and is taken when the move happens. The unnamed stream closes at the end of
    // its statement, which puts the rival's bytes on disk before the commit.
    if (meanwhile && !meanwhile->empty()) {
      std::ofstream(path, std::ios::binary) << *meanwhile;
      // The rival comes only once. A second run of the writer, after a Yes or under the next free
      // name, must not meet another one.
      meanwhile->clear();
    }
    // The commit's own result goes back, so the caller can learn that the name was taken.
    return out.Commit();
  };
}

// The 3 at the end is the flags value that the recorder adds to the text. The name is fixed, so
// tests that compare with this use mine.wav.
const std::string kQuestion =
    "Replace the existing file?: A file named \"mine.wav\" is there already. Replace it? It "
    "cannot be brought back. (3)";

TEST(TonmeshUserFile, ANameAPersonChoseReplacesOnlyAfterYes) {
  struct Case {
    const char* what;
    const char* there;      // the user's file at mine.wav; null: nothing
    const char* meanwhile;  // put there while the new file is written
    int32_t answer;
    TonmeshUserWrite result;
    const char* after;  // mine.wav afterwards; null: nothing
    std::vector<std::string> shown;
  };
  // In the last two cases nothing is there at first, so the question can come only after the
  // writer has met the rival. Even then it is asked once, and No leaves the rival's content alone.
  const Case cases[] = {
      {"nothing there", nullptr, nullptr, 0, TonmeshUserWrite::kWritten, "new", {}},
      {"the user's file, No", "mine", nullptr, 0, TonmeshUserWrite::kDeclined, "mine",
       {kQuestion}},
      {"the user's file, Yes", "mine", nullptr, 1, TonmeshUserWrite::kWritten, "new",
       {kQuestion}},
      {"a file came meanwhile, No", nullptr, "came", 0, TonmeshUserWrite::kDeclined, "came",
       {kQuestion}},
      {"a file came meanwhile, Yes", nullptr, "came", 1, TonmeshUserWrite::kWritten, "new",
       {kQuestion}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZvTempFolder d;
    if (c.there) d.Write("mine.wav", c.there);
    // An empty string tells the writer to put nothing there.
    std::string meanwhile = c.meanwhile ? c.meanwhile : "";
    Boxes boxes;
    boxes.answer = c.answer;
    EXPECT_EQ(TonmeshUserFile_WriteChosen(d / "mine.wav", "", boxes.Box(),
                                          Writing("new", &meanwhile)),
              c.result);
    EXPECT_EQ(boxes.shown, c.shown);
    EXPECT_EQ(d.Exists("mine.wav"), c.after != nullptr);
    if (c.after) {
      EXPECT_EQ(d.Read("mine.wav"), c.after);
    }
    // Nothing of the write is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()),
                            std::filesystem::directory_iterator()),
              c.after ? 1 : 0);
  }
}

TEST(TonmeshUserFile, BadNamesAndACopyOntoItsSourceAreRefusedWithTheReason) {
  struct Case {
    std::string name;
    const char* why;
  };
  // An empty reason means the name is good. A name of nothing but dots gets that reason rather
  // than the one for a leading dot, while "..mine.wav" gets the latter. The long name is 252 + 4 =
  // 256 bytes, one over the limit.
  const Case cases[] = {
      {"", "is empty"},
      {".", "is only dots"},
      {"...", "is only dots"},
      {".wav", "starts with a dot"},
      {".hidden.wav", "starts with a dot"},
      {"a\\b.wav", "holds a slash or a backslash"},
      {"tab\t.wav", "holds a control character"},
      {std::string(252, 'x') + ".wav", "is longer than 255 bytes"},
      {"mine.wav", ""},
      {"..mine.wav", "starts with a dot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TonmeshUserFile_WhyNotAName(c.name), c.why);
  }
  ZvTempFolder d;
  Boxes boxes;
  // The name is judged before anything is written, and the person gets a notice instead of a
  // question.
  EXPECT_EQ(TonmeshUserFile_WriteChosen(d / ".wav", "", boxes.Box(), Writing("new")),
            TonmeshUserWrite::kBadName);
  EXPECT_EQ(boxes.shown, std::vector<std::string>{
                             "Not a file name: \".wav\" cannot name a file: it starts with a "
                             "dot. Choose another name. (0)"});
  EXPECT_FALSE(d.Exists(".wav"));
  // A place with a rule of its own says it in the same box.
  boxes.shown.clear();
  // The name is put into the text as it is, so its own double quote appears unescaped between the
  // outer ones.
  TonmeshUserFile_RefuseName("a\"b", "holds a double quote", boxes.Box());
  EXPECT_EQ(boxes.shown, std::vector<std::string>{
                             "Not a file name: \"a\"b\" cannot name a file: it holds a double "
                             "quote. Choose another name. (0)"});

  d.Write("beat.wav", "beat");
  boxes.shown.clear();
  // Yes to everything, so only the check against the source can stop the copy below; a mere
  // question would let it through.
  boxes.answer = 1;
  EXPECT_EQ(TonmeshUserFile_WriteChosen(d / "beat.wav", d / "beat.wav", boxes.Box(),
                                        TonmeshUserFile_CopyOf(d / "beat.wav")),
            TonmeshUserWrite::kOntoSource);
  EXPECT_EQ(boxes.shown, std::vector<std::string>{
                             "Not copied: \"beat.wav\" is the file being copied. Give the copy "
                             "another name. (0)"});
  EXPECT_EQ(d.Read("beat.wav"), "beat");
  // The same source under a free name goes through, which shows that the refusal was about the
  // target.
  EXPECT_EQ(TonmeshUserFile_WriteChosen(d / "copy.wav", d / "beat.wav", boxes.Box(),
                                        TonmeshUserFile_CopyOf(d / "beat.wav")),
            TonmeshUserWrite::kWritten);
  EXPECT_EQ(d.Read("copy.wav"), "beat");
}

TEST(TonmeshUserFile, AMoveToAChosenNameAsksBeforeReplacing) {
  struct Case {
    const char* what;
    bool there;
    int32_t answer;
    TonmeshUserWrite result;
    const char* after;
  };
  const Case cases[] = {
      {"free", false, 0, TonmeshUserWrite::kWritten, "take"},
      {"taken, No", true, 0, TonmeshUserWrite::kDeclined, "mine"},
      {"taken, Yes", true, 1, TonmeshUserWrite::kWritten, "take"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZvTempFolder d;
    d.Write("take.wav", "take");
    if (c.there) d.Write("mine.wav", "mine");
    Boxes boxes;
    boxes.answer = c.answer;
    EXPECT_EQ(TonmeshUserFile_MoveChosen(d / "take.wav", d / "mine.wav", boxes.Box()), c.result);
    EXPECT_EQ(d.Read("mine.wav"), c.after);
    // The source goes away exactly when the move was made; after a No both files are as they were.
    EXPECT_EQ(d.Exists("take.wav"), c.result != TonmeshUserWrite::kWritten);
    EXPECT_EQ(boxes.shown.size(), c.there ? 1u : 0u);
  }
}

TEST(TonmeshUserFile, ASuppliedNameTakesTheFirstFreeOneAndNeverReplaces) {
  struct Case {
    const char* what;
    std::vector<std::string> there;  // "NAME" a file, "NAME/" a folder, "NAME>" a link to nothing
    const char* meanwhile;           // a file that takes the first free name meanwhile
    const char* written;
  };
  // The first name has no number and the next is -2. Anything at a name takes it: a folder, and
  // also a link to nothing, which a check that follows links would report as missing. A rival that
  // comes during the write sends the file on to the next name.
  const Case cases[] = {
      {"free", {}, nullptr, "Song.synvale"},
      {"the user's Song", {"Song.synvale"}, nullptr, "Song-2.synvale"},
      {"a folder and a link", {"Song.synvale/", "Song-2.synvale>"}, nullptr, "Song-3.synvale"},
      {"one came meanwhile", {}, "came", "Song-2.synvale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZvTempFolder d;
    for (const std::string& t : c.there) {
      if (t.back() == '/') {
        std::filesystem::create_directory(d / t.substr(0, t.size() - 1));
      } else if (t.back() == '>') {
        std::filesystem::create_symlink(d / "nowhere", d / t.substr(0, t.size() - 1));
      } else {
        d.Write(t, "user's");
      }
    }
    std::string meanwhile = c.meanwhile ? c.meanwhile : "";
    std::string path;
    // No box is passed, so there is nobody to ask: a taken name can only be skipped. The path that
    // was used comes back through the last argument.
    EXPECT_EQ(TonmeshUserFile_WriteFree(d.path(), "Song", ".synvale", Writing("new", &meanwhile),
                                        &path),
              TonmeshUserWrite::kWritten);
    EXPECT_EQ(path, d / c.written);
    EXPECT_EQ(d.Read(c.written), "new");
    for (const std::string& t : c.there) {
      // Folders and dangling links have no content to read back.
      if (t.back() != '/' && t.back() != '>') {
        EXPECT_EQ(d.Read(t), "user's");
      }
    }
    if (c.meanwhile) {
      EXPECT_EQ(d.Read("Song.synvale"), "came");
    }
  }
  ZvTempFolder d;
  std::string path;
  // With an empty base the file would be called ".synvale", which starts with a dot.
  EXPECT_EQ(TonmeshUserFile_WriteFree(d.path(), "", ".synvale", Writing("new"), &path),
            TonmeshUserWrite::kBadName);
  EXPECT_FALSE(d.Exists(".synvale"));
  // Takes S.x and S-2.x to S-99.x, 99 names in all, after which the search gives up instead of
  // going on.
  for (int n = 1; n <= 99; ++n)
    d.Write(n == 1 ? "S.x" : "S-" + std::to_string(n) + ".x", "");
  EXPECT_EQ(TonmeshUserFile_WriteFree(d.path(), "S", ".x", Writing("new"), &path),
            TonmeshUserWrite::kAllTaken);
}

// A file system that refuses both RENAME_NOREPLACE and hard links: a write
// to a free name still lands, and a taken one is still never replaced.
TEST(TonmeshUserFile, WritesWhereTheFileSystemRefusesBothMoves) {
  const PfFileMoveCalls before = PfFile_SetMoveCalls(
      {[](const char*, const char*) { return errno = EINVAL, -1; },
       [](const char*, const char*) { return errno = EPERM, -1; }});
  ZvTempFolder d;
  d.Write("Song.synvale", "user's");
  std::string path;
  EXPECT_EQ(TonmeshUserFile_WriteFree(d.path(), "Song", ".synvale", Writing("new"), &path),
            TonmeshUserWrite::kWritten);
  EXPECT_EQ(d.Read("Song.synvale"), "user's");
  EXPECT_EQ(d.Read("Song-2.synvale"), "new");
  Boxes boxes;
  // The answer is still 0, so the question is met with No.
  EXPECT_EQ(TonmeshUserFile_WriteChosen(d / "Song.synvale", "", boxes.Box(), Writing("new")),
            TonmeshUserWrite::kDeclined);
  EXPECT_EQ(d.Read("Song.synvale"), "user's");
  PfFile_SetMoveCalls(before);
}

// A dialog that asked already: its Yes is not asked again, and a file that
// came where nothing was is still asked about.
TEST(TonmeshUserFile, ADialogsYesReplacesWithoutASecondQuestion) {
  struct Case {
    const char* what;
    const char* there;
    bool agreed;
    const char* meanwhile;
    int32_t answer;
    TonmeshUserWrite result;
    const char* after;
    size_t questions;
  };
  // In the first case the answer is 0, so a second question would show up as a declined write. In
  // the last two the agreement was given while the name was free, so it does not cover the file
  // that came later.
  const Case cases[] = {
      {"Yes in the dialog", "mine", true, nullptr, 0, TonmeshUserWrite::kWritten, "new", 0},
      {"no dialog, No", "mine", false, nullptr, 0, TonmeshUserWrite::kDeclined, "mine", 1},
      {"free, then one came meanwhile, No", nullptr, true, "came", 0, TonmeshUserWrite::kDeclined,
       "came", 1},
      {"free, then one came meanwhile, Yes", nullptr, true, "came", 1, TonmeshUserWrite::kWritten,
       "new", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZvTempFolder d;
    if (c.there) d.Write("mine.wav", c.there);
    std::string meanwhile = c.meanwhile ? c.meanwhile : "";
    Boxes boxes;
    boxes.answer = c.answer;
    EXPECT_EQ(TonmeshUserFile_WriteAnswered(d / "mine.wav", c.agreed, boxes.Box(),
                                            Writing("new", &meanwhile)),
              c.result);
    EXPECT_EQ(d.Read("mine.wav"), c.after);
    EXPECT_EQ(boxes.shown.size(), c.questions);
    if (c.questions) {
      EXPECT_EQ(boxes.shown[0], kQuestion);
    }
  }
  ZvTempFolder d;
  Boxes boxes;
  // Agreement to replace does not skip the check of the name.
  EXPECT_EQ(TonmeshUserFile_WriteAnswered(d / "..", true, boxes.Box(), Writing("new")),
            TonmeshUserWrite::kBadName);
  EXPECT_EQ(boxes.shown, std::vector<std::string>{
                             "Not a file name: \"..\" cannot name a file: it is only dots. "
                             "Choose another name. (0)"});
}

TEST(TonmeshUserFile, FilesOfOneFolderAreAskedAboutOnce) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> shown;
  };
  // Up to six names are listed and the rest are counted, so eight give six and "2 more". A single
  // file gets the same wording as a chosen name does.
  const Case cases[] = {
      {{}, {}},
      {{"mine.wav"}, {kQuestion}},
      {{"a.mid", "b.wav"},
       {"Replace the existing files?: Files named \"a.mid\", \"b.wav\" are there already. "
        "Replace them? They cannot be brought back. (3)"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8"},
       {"Replace the existing files?: Files named \"1\", \"2\", \"3\", \"4\", \"5\", "
        "\"6\" and 2 more are there already. Replace them? They cannot be brought back. (3)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.size());
    for (const int32_t answer : {0, 1}) {
      std::vector<std::string> paths;
      // The question is made from the last part of each path as given; nothing is created in this
      // folder.
      for (const std::string& n : c.names) paths.push_back("/some/folder/" + n);
      Boxes boxes;
      boxes.answer = answer;
      // An empty list gives false even when the answer would be Yes, and shows no box.
      EXPECT_EQ(TonmeshUserFile_AskReplaceAll(paths, boxes.Box()), answer == 1 && !paths.empty());
      EXPECT_EQ(boxes.shown, c.shown);
    }
  }
  // Without a box nobody can agree, so the result is No.
  EXPECT_FALSE(TonmeshUserFile_AskReplaceAll({"/x/a"}, nullptr));
}

}  // namespace
