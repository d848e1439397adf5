/*
 * Puts finished files under names chosen by a person or supplied by other data, without silently
 * replacing what is there. Writes to a chosen name pass the name check, then a shared loop that
 * asks before replacing and runs the caller's writer with a rename function picked for that round.
 * Supplied names skip the box: a search for a free number feeds the writer, and a name lost
 * meanwhile starts the search again. Both retry loops depend on errno, so a writer must leave
 * EEXIST there when its no-replace move finds something in the way.
 */
#include "mixer/user_file.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "foundation/zv_file.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_string.h"
#include "mixer/mix_document.h"
#include "mixer/qel_host_services.h"
#include "platform/pf_file.h"

namespace {

// Counts the plain name as number 1, so a stem has 99 candidates: NAME, then NAME-2 to NAME-99.
// The free-name search and the same-bytes search share this limit and must number alike.
constexpr int32_t kLastFreeNumber = 99;
constexpr size_t kCopyPiece = 64 * 1024;

// An empty result means the path could not be converted; callers test for that before they use it.
std::string PlatformPath(const std::string& path) {
  std::string p;
  return ZvFile_ToPlatformPath(path.c_str(), &p) ? p : std::string();
}

std::string FileName(const std::string& path) {
  // Cuts at whichever kind of slash comes last, so "a/b\c" gives "c". A path that ends in a slash
  // gives an empty name, which the name check then refuses.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The same file reached by both paths (links followed).
bool SameFile(const std::string& a, const std::string& b) {
  // An empty real path means a could not be resolved. Without that test, two unresolvable paths
  // would compare equal and count as the same file.
  const std::string ra = PfFile_RealPath(PlatformPath(a).c_str());
  return !ra.empty() && ra == PfFile_RealPath(PlatformPath(b).c_str());
}

int32_t Show(const TonmeshUserFileBox& box, const std::string& caption, const std::string& text,
             uint32_t flags) {
  // Without a box the answer is 0, and since the questions accept nothing but 1, that reads as No.
  return box ? box(caption.c_str(), text.c_str(), flags) : 0;
}

}  // namespace

std::string TonmeshUserFile_WhyNotAName(const std::string& name) {
  if (name.empty()) return "is empty";
  // Tested before the leading dot, or ".." would be reported as merely starting with one.
  if (name.find_first_not_of('.') == std::string::npos) return "is only dots";
  if (name[0] == '.') return "starts with a dot";
  for (const char ch : name) {
    // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative and
    // pass for control characters.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\') return "holds a slash or a backslash";
    if (c < 0x20 || c == 0x7F) return "holds a control character";
  }
  // Counts bytes, not letters: 128 two-byte letters make 256 and are refused.
  if (name.size() > TONMESH_USER_NAME_MAX_BYTES)
    return "is longer than " + std::to_string(TONMESH_USER_NAME_MAX_BYTES) + " bytes";
  return std::string();
}

std::string TonmeshUserFile_ReplaceCaption() { return "Replace the existing file?"; }

std::string TonmeshUserFile_ReplaceText(const std::string& path) {
  return "A file named \"" + ZvUtf8_ShowBytes(FileName(path)) +
         "\" is there already. Replace it? It cannot be brought back.";
}

uint32_t TonmeshUserFile_QuestionFlags() { return QEL_BOX_QUESTION | QEL_BOX_NO_DEFAULT; }

bool TonmeshUserFile_IsTaken(const std::string& path) {
  const std::string p = PlatformPath(path);
  PfFileInfo info;
  // The link test catches a link whose target is gone, which the stat alone would miss. A path
  // that cannot be converted counts as not taken.
  return !p.empty() && (PfFile_Stat(p.c_str(), &info) || PfFile_IsLink(p.c_str()));
}

bool TonmeshUserFile_CheckName(const std::string& name, const TonmeshUserFileBox& box) {
  const std::string why = TonmeshUserFile_WhyNotAName(name);
  if (why.empty()) return true;
  TonmeshUserFile_RefuseName(name, why, box);
  return false;
}

void TonmeshUserFile_RefuseName(const std::string& name, const std::string& why,
                                const TonmeshUserFileBox& box) {
  Show(box, "Not a file name",
       "\"" + ZvUtf8_ShowBytes(name) + "\" cannot name a file: it " + why + ". Choose another name.",
       0);
}

bool TonmeshUserFile_AskReplace(const std::string& path, const TonmeshUserFileBox& box) {
  return Show(box, TonmeshUserFile_ReplaceCaption(), TonmeshUserFile_ReplaceText(path),
              TonmeshUserFile_QuestionFlags()) == 1;
}

namespace {

// Where the name was free when asked: the no-replace move, so what came
// meanwhile is kept and asked about. After a Yes the finished file is
// renamed over what is there.
// With agreed the person has said Yes to what is there already.
template <typename Attempt>
TonmeshUserWrite PlaceChosen(const std::string& path, const TonmeshUserFileBox& box,
                             const Attempt& attempt, bool agreed = false) {
  // Each round looks at the name afresh. Say it is free at first: the attempt gets the no-replace
  // move, another file appears, the attempt fails with EEXIST, and the next round finds the name
  // taken and asks. After a Yes the attempt gets a null rename, which replaces, and any failure
  // then is final.
  for (;;) {
    const bool taken = TonmeshUserFile_IsTaken(path);
    if (taken && !agreed && !TonmeshUserFile_AskReplace(path, box))
      return TonmeshUserWrite::kDeclined;
    // An earlier Yes covers the first round alone. If nothing was there then, a file that turns up
    // during the write is still asked about.
    agreed = false;
    if (attempt(taken ? nullptr : PfFile_RenameNoReplace) == ZV_OK)
      return TonmeshUserWrite::kWritten;
    // Only a name taken meanwhile is worth asking about.
    if (taken || errno != EEXIST || !TonmeshUserFile_IsTaken(path))
      return TonmeshUserWrite::kFailed;
  }
}

}  // namespace

TonmeshUserWrite TonmeshUserFile_WriteChosen(const std::string& path, const std::string& source,
                                             const TonmeshUserFileBox& box,
                                             const TonmeshUserFileWriter& write) {
  if (!TonmeshUserFile_CheckName(FileName(path), box)) return TonmeshUserWrite::kBadName;
  // Comes before the replace question, so nobody is asked to agree to overwriting the file being
  // copied. Links are followed, so a link to the source is refused too.
  if (!source.empty() && SameFile(source, path)) {
    Show(box, "Not copied",
         "\"" + ZvUtf8_ShowBytes(FileName(path)) +
             "\" is the file being copied. Give the copy another name.",
         0);
    return TonmeshUserWrite::kOntoSource;
  }
  return PlaceChosen(path, box, [&](PfOutputFile::RenameFn rename) {
    // Clears any EEXIST left by an earlier call; a writer that fails without setting errno would
    // otherwise look like a name taken meanwhile.
    errno = 0;
    return write(path, rename);
  });
}

TonmeshUserWrite TonmeshUserFile_WriteAnswered(const std::string& path, bool replaceAgreed,
                                               const TonmeshUserFileBox& box,
                                               const TonmeshUserFileWriter& write) {
  if (!TonmeshUserFile_CheckName(FileName(path), box)) return TonmeshUserWrite::kBadName;
  return PlaceChosen(
      path, box,
      [&](PfOutputFile::RenameFn rename) {
        errno = 0;
        return write(path, rename);
      },
      replaceAgreed);
}

std::string TonmeshUserFile_ReplaceAllText(const std::vector<std::string>& paths) {
  if (paths.size() == 1) return TonmeshUserFile_ReplaceText(paths[0]);
  // A box holds a few lines: the first names, then how many more.
  constexpr size_t kNamed = 6;
  std::string names;
  // Eight paths give six quoted names followed by " and 2 more".
  for (size_t i = 0; i < paths.size() && i < kNamed; ++i)
    names += (i ? ", \"" : "\"") + ZvUtf8_ShowBytes(FileName(paths[i])) + "\"";
  if (paths.size() > kNamed) names += " and " + std::to_string(paths.size() - kNamed) + " more";
  return "Files named " + names + " are there already. Replace them? They cannot be brought back.";
}

bool TonmeshUserFile_AskReplaceAll(const std::vector<std::string>& paths,
                                   const TonmeshUserFileBox& box) {
  if (paths.empty()) return false;
  const std::string caption =
      paths.size() == 1 ? TonmeshUserFile_ReplaceCaption() : "Replace the existing files?";
  return Show(box, caption, TonmeshUserFile_ReplaceAllText(paths),
              TonmeshUserFile_QuestionFlags()) == 1;
}

TonmeshUserWrite TonmeshUserFile_MoveChosen(const std::string& from, const std::string& to,
                                            const TonmeshUserFileBox& box) {
  if (!TonmeshUserFile_CheckName(FileName(to), box)) return TonmeshUserWrite::kBadName;
  // Both tests are needed: two names can reach one file through a link, and a move between
  // differing names still has to go through the question and the rename.
  if (SameFile(from, to) && FileName(from) == FileName(to)) return TonmeshUserWrite::kWritten;
  const std::string a = PlatformPath(from);
  const std::string b = PlatformPath(to);
  if (a.empty() || b.empty()) {
    errno = ENAMETOOLONG;
    return TonmeshUserWrite::kFailed;
  }
  return PlaceChosen(to, box, [&](PfOutputFile::RenameFn rename) {
    errno = 0;
    // A null rename falls back to the system's rename, which replaces an existing file. The result
    // code just says that it failed; errno carries the reason to the loop.
    return (rename ? rename : ::rename)(a.c_str(), b.c_str()) == 0 ? ZV_OK : ZV_ERR_ARG;
  });
}

std::string TonmeshUserFile_FreePath(const std::string& folder, const std::string& stem,
                                     const std::string& extension) {
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  for (int32_t n = 1; n <= kLastFreeNumber; ++n) {
    const std::string name = stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + extension;
    // The number lengthens the name, so a later candidate can fail where the first passed: 254
    // bytes fit, but with "-2" they become 256. The search then ends as if all were taken.
    if (!TonmeshUserFile_WhyNotAName(name).empty()) return std::string();
    if (!TonmeshUserFile_IsTaken(base + name)) return base + name;
  }
  return std::string();
}

std::string TonmeshUserFile_SameBytes(const std::string& folder, const std::string& stem,
                                      const std::string& extension, const uint8_t* data,
                                      size_t size) {
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  for (int32_t n = 1; n <= kLastFreeNumber; ++n) {
    const std::string path =
        base + stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + extension;
    // The first gap ends the search: with NAME-2 free, NAME-3 is not looked at even if it exists.
    if (!TonmeshUserFile_IsTaken(path)) break;
    const std::string p = PlatformPath(path);
    PfFileInfo info;
    // A link, a folder or a file of another size is passed over, and the search goes on to the
    // next number.
    if (p.empty() || PfFile_IsLink(p.c_str()) || !PfFile_Stat(p.c_str(), &info) ||
        info.isDirectory || info.size != size)
      continue;
    // Only a file of the same size is read, a piece at a time.
    ZvRef<ZvStream> in =
        ZvRef<ZvStream>::Adopt(ZvStream_ReadOnly_File::Create(ZvFile(path.c_str())));
    if (!in) continue;
    std::vector<uint8_t> piece(kCopyPiece);
    size_t at = 0;
    for (;;) {
      const int64_t n = in->Read(piece.data(), piece.size());
      // The length is checked before the compare, so a file that has grown since the stat cannot
      // push the compare past the end of data.
      if (n <= 0 || static_cast<size_t>(n) > size - at ||
          std::memcmp(piece.data(), data + at, static_cast<size_t>(n)) != 0)
        break;
      at += static_cast<size_t>(n);
    }
    // A file that ends early or differs leaves at below size. With size 0 the first read returns 0
    // and an empty file matches.
    if (at == size && in->Read(piece.data(), 1) == 0) return path;
  }
  return std::string();
}

TonmeshUserWrite TonmeshUserFile_WriteFree(const std::string& folder, const std::string& stem,
                                           const std::string& extension,
                                           const TonmeshUserFileWriter& write, std::string* path) {
  std::string tried;
  // Checked up front because the free-name search returns empty both for a bad name and when all
  // are taken; this keeps the two results apart.
  if (!TonmeshUserFile_WhyNotAName(stem + extension).empty()) {
    if (path) *path = folder + "/" + stem + extension;
    return TonmeshUserWrite::kBadName;
  }
  for (;;) {
    const std::string at = TonmeshUserFile_FreePath(folder, stem, extension);
    if (at.empty()) return TonmeshUserWrite::kAllTaken;
    // Set before the write, so after a failure the caller still knows which path was tried.
    if (path) *path = at;
    errno = 0;
    if (write(at, PfFile_RenameNoReplace) == ZV_OK) return TonmeshUserWrite::kWritten;
    // Only a name taken meanwhile is worth another try.
    const int err = errno;
    // Meeting the same name twice in a row ends the loop; otherwise a writer that kept reporting
    // EEXIST for a name that looks free again would be retried forever.
    if (err != EEXIST || at == tried || !TonmeshUserFile_IsTaken(at)) {
      // Looking at the path can change errno, so the writer's own reason is put back for the
      // caller.
      errno = err;
      return TonmeshUserWrite::kFailed;
    }
    tried = at;
  }
}

TonmeshUserFileWriter TonmeshUserFile_CopyOf(const std::string& source) {
  // Holds its own copy of source, since the writer outlives this call. The source is opened anew
  // on every run, because a retry needs the bytes from the start.
  return [source](const std::string& path, PfOutputFile::RenameFn rename) -> ZvResult {
    ZvRef<ZvStream> in =
        ZvRef<ZvStream>::Adopt(ZvStream_ReadOnly_File::Create(ZvFile(source.c_str())));
    return TonmeshUserFile_CopyStream(in.get(), path, source, rename);
  };
}

ZvResult TonmeshUserFile_CopyStream(ZvStream* in, const std::string& path,
                                    const std::string& modeOf, PfOutputFile::RenameFn rename,
                                    bool* opened) {
  // Cleared first, so a null stream or a failed open reads as not opened, while a later read or
  // write failure leaves it true.
  if (opened) *opened = false;
  TonmeshAtomicFile out(rename);
  // A copy is no more open than its source (a private mix stays private).
  if (!in || out.Open(path.c_str(), modeOf.empty() ? nullptr : modeOf.c_str()) != ZV_OK)
    return ZV_ERR_ARG;
  if (opened) *opened = true;
  uint8_t piece[kCopyPiece];
  for (;;) {
    const int64_t n = in->Read(piece, sizeof piece);
    // Returning before the commit keeps a partial copy from being moved into place.
    if (n < 0) return ZV_ERR_ARG;
    if (n == 0) break;
    if (out.Write(piece, static_cast<size_t>(n)) != ZV_OK) return ZV_ERR_ARG;
  }
  return out.Commit();
}
