#pragma once
// Files written under a name the program does not own: a name a person
// typed or chose (a copy, a save-as, a preset, a renamed recording), or a
// name that a file or a text supplies (an import, a handed-over piece, the
// members of a container). Every such write goes through here, so the same
// rules hold on every screen and in every tool:
// - a name that is empty, dots alone, starts with a dot or could leave its
//   folder is refused with the reason;
// - a person's name never replaces what is there without a question that
//   names the file as it will be written, No the default; a copy onto its
//   own source is refused;
// - a supplied name never replaces anything: the first free one of NAME,
//   NAME-2 ... NAME-99 is taken;
// - where nothing was there, the finished file is moved in with the
//   no-replace move, so a file that appeared meanwhile is never replaced
//   (a person is asked about it; a supplied name moves on to the next).
// Paths are the foundation's (ZvFile_*) paths.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "platform/pf_output.h"

class ZvStream;

enum class TonmeshUserWrite {
  kWritten,     // the file is in place, whole
  kDeclined,    // the person kept the file that was there
  kOntoSource,  // a copy would replace its own source: refused, nothing written
  kBadName,     // the name cannot name a file: refused, nothing written
  kAllTaken,    // NAME up to NAME-99 are all taken
  kFailed,      // the write failed (errno says why); what was there is as it was
};

// The longest file name, in bytes, the file systems we write to take.
constexpr size_t TONMESH_USER_NAME_MAX_BYTES = 255;

// Why name (one file name, as it will be written) cannot name a file, in
// words that follow "it": "is empty", "is only dots", "starts with a dot",
// "holds a slash or a backslash", "holds a control character", "is longer
// than 255 bytes". Empty when it can.
std::string TonmeshUserFile_WhyNotAName(const std::string& name);

// The box every refusal and question goes through: caption, text and
// flags as QelHostDialogs::MessageBox takes them; 1 for OK or Yes. Null
// (a tool, a test without a window): nothing is shown and every question
// is answered No.
using TonmeshUserFileBox = std::function<int32_t(const char* caption, const char* text,
                                                 uint32_t flags)>;

// Writes the file at path: the bytes go to a temporary file beside it,
// which rename moves into place (pass it on to TonmeshAtomicFile,
// TonmeshAtomicStream or PfOutputFile). ZV_OK, or a failure with errno
// set; EEXIST when the no-replace move found something there.
using TonmeshUserFileWriter =
    std::function<ZvResult(const std::string& path, PfOutputFile::RenameFn rename)>;

// The box's caption and text that ask to replace what is at path.
std::string TonmeshUserFile_ReplaceCaption();
std::string TonmeshUserFile_ReplaceText(const std::string& path);
// The flags of that question: Yes and No, No the default.
uint32_t TonmeshUserFile_QuestionFlags();

// True when something (a file, a folder, a link, even one naming nothing)
// is at path.
bool TonmeshUserFile_IsTaken(const std::string& path);

// Says why name cannot name a file through box; true when it can.
bool TonmeshUserFile_CheckName(const std::string& name, const TonmeshUserFileBox& box);
// Shows the same refusal with a reason of the caller's (words that follow
// "it"), for a place whose names have a rule of their own besides these.
void TonmeshUserFile_RefuseName(const std::string& name, const std::string& why,
                                const TonmeshUserFileBox& box);

// Asks through box whether what is at path may be replaced. True for Yes.
bool TonmeshUserFile_AskReplace(const std::string& path, const TonmeshUserFileBox& box);

// A file under a name a person typed or chose. source (empty: none) is the
// file a copy is made from: a copy onto it is refused. A bad name, a copy
// onto its source and the question go through box; a failure of the write
// is the caller's to tell.
TonmeshUserWrite TonmeshUserFile_WriteChosen(const std::string& path, const std::string& source,
                                             const TonmeshUserFileBox& box,
                                             const TonmeshUserFileWriter& write);

// The same for a name chosen in a dialog that has asked already: with
// replaceAgreed (the person said Yes to replacing what is at path) what is
// there is replaced without a second question; a file that came where
// nothing was is still asked about.
TonmeshUserWrite TonmeshUserFile_WriteAnswered(const std::string& path, bool replaceAgreed,
                                               const TonmeshUserFileBox& box,
                                               const TonmeshUserFileWriter& write);

// Asks once through box whether the files at paths (one folder's, in the
// order given) may be replaced: the question names each as it will be
// written, No the default. True for Yes; false without paths.
bool TonmeshUserFile_AskReplaceAll(const std::vector<std::string>& paths,
                                   const TonmeshUserFileBox& box);
// The text of that question.
std::string TonmeshUserFile_ReplaceAllText(const std::vector<std::string>& paths);

// A file moved (renamed) to a name a person chose, by the same rules; a
// move onto itself is done already.
TonmeshUserWrite TonmeshUserFile_MoveChosen(const std::string& from, const std::string& to,
                                            const TonmeshUserFileBox& box);

// The first of folder/STEM.EXT, folder/STEM-2.EXT ... folder/STEM-99.EXT
// with nothing there (extension with its dot, or empty), or empty when all
// are taken.
std::string TonmeshUserFile_FreePath(const std::string& folder, const std::string& stem,
                                     const std::string& extension);

// Among folder/STEM.EXT, folder/STEM-2.EXT ... up to the first free name,
// the first that is a plain file (no link) holding exactly these bytes,
// or empty: the same file handed over again is that one, and nothing needs
// writing.
std::string TonmeshUserFile_SameBytes(const std::string& folder, const std::string& stem,
                                      const std::string& extension, const uint8_t* data,
                                      size_t size);

// A file under a name a file or a text supplied: written under the first
// free name (TonmeshUserFile_FreePath), moved only where nothing is, and
// on to the next name when one was taken meanwhile. *path gets the path
// written (or the last one tried). A stem that cannot name a file is
// refused (kBadName) without a box: the caller says which name it was.
TonmeshUserWrite TonmeshUserFile_WriteFree(const std::string& folder, const std::string& stem,
                                           const std::string& extension,
                                           const TonmeshUserFileWriter& write, std::string* path);

// The rest of the stream in, copied whole to path through an atomic file
// that is no more open than the file modeOf (empty: the default); *opened
// (when given) tells whether the file to write was opened.
ZvResult TonmeshUserFile_CopyStream(ZvStream* in, const std::string& path,
                                    const std::string& modeOf, PfOutputFile::RenameFn rename,
                                    bool* opened = nullptr);

// A writer that copies the file at source (a file on disk) whole.
TonmeshUserFileWriter TonmeshUserFile_CopyOf(const std::string& source);
