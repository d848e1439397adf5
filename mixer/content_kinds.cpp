/*
 * Sorts content files by extension and by the flags coded in their names, and builds the list
 * filters, colours and display names on that. It also loads images and opens pieces in the hosted
 * editor. There control runs in a circle: ChooseAndOpenContentFile checks the file,
 * OpenInHostedEditor hands it to the host together with this glue object, and the editor comes
 * back through OpenHostedFile for its streams and OpenContentFile after a save. The member
 * editedFile links the two ends, so that a piece saved under a new name can replace the old one in
 * the grid.
 */
#include "mixer/content_kinds.h"
#include "mixer/tonmesh_atomic_stream.h"

#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "foundation/zv_file.h"
#include "foundation/zv_string.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core_glue.h"
#include "mixer/tonmesh_svr.h"

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const char* a, const char* b) { return ZvFile_CompareNoCase(a, b) == 0; }

// The extension without one leading dot.
const char* Bare(const char* extension) {
  // Null becomes an empty string, so the comparisons built on this need no null check of their
  // own.
  if (!extension) return "";
  return extension[0] == '.' ? extension + 1 : extension;
}

bool IsKindLetter(char c) {
  switch (LowerAscii(c)) {
    case 'b':
    case 'c':
    case 'd':
    case 'l':
    case 'u':
      return true;
    default:
      return false;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The scheme's optional "<number>-" after "k_": its length (0 when absent)
// and the number.
size_t NumberPrefix(const char* p, int32_t* number) {
  size_t n = 0;
  int64_t v = 0;
  while (IsDigit(p[n])) {
    // Adding digits stops once v has passed the int32 maximum, so a digit run of any length cannot
    // overflow the int64. The scan itself goes on, because the returned length must cover all the
    // digits.
    if (v <= std::numeric_limits<int32_t>::max()) v = v * 10 + (p[n] - '0');
    ++n;
  }
  // Digits without a '-' right behind them belong to the name: "12-x" gives length 3 and number
  // 12, while "12x" gives 0 and leaves number untouched.
  if (n == 0 || p[n] != '-') return 0;
  if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
  *number = static_cast<int32_t>(v);
  return n + 1;
}

// The file name of a path (after its last '/').
const char* FileName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Cuts the last extension but keeps the folders. A dot before the last '/' belongs to a folder:
// "a.b/pic.png" gives "a.b/pic", and "a.b/pic" stays whole.
std::string Stem(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash)
             ? path
             : path.substr(0, dot);
}

}  // namespace

// The result points into name, so it lives no longer than name does. Only the part after the last
// '/' is searched: "a.b/tune" has no extension and gives null, while "tune." gives an empty one.
const char* TonmeshContent_Extension(const char* name) {
  if (!name) return nullptr;
  const char* dot = std::strrchr(FileName(name), '.');
  return dot ? dot + 1 : nullptr;
}

bool TonmeshContent_IsMidiLike(const char* extension) {
  const char* e = Bare(extension);
  for (const char* m : {"mid", "midi", "kar", "rtttl", "imy", "mld"}) {
    if (SameNoCase(e, m)) return true;
  }
  return false;
}

bool TonmeshContent_IsGenwold(const char* extension) {
  return SameNoCase(Bare(extension), "genwold");
}
bool TonmeshContent_IsSynvale(const char* extension) {
  return SameNoCase(Bare(extension), "synvale");
}
bool TonmeshContent_IsMobileXmf(const char* extension) {
  return SameNoCase(Bare(extension), "mxmf");
}
bool TonmeshContent_IsMix(const char* extension) { return SameNoCase(Bare(extension), "tonmesh"); }

// Reads a name of the form letter, '_', optional number and '-', display name, '-', flag letters.
// "b_5-Foo-k.synvale" gives number 5 and the value 1 plus TONMESH_CLASS_FLAG_K. A name that does
// not begin with a kind letter and '_' keeps TONMESH_CLASS_UNNAMED_SYNTH and number -1.
int32_t TonmeshContent_ClassifySynthName(const char* path, int32_t* number) {
  int32_t n = -1;
  int32_t value = TONMESH_CLASS_UNNAMED_SYNTH;
  const char* name = path ? FileName(path) : "";
  if (IsKindLetter(name[0]) && name[1] == '_') {
    const char* p = name + 2;
    int32_t parsed = -1;
    p += NumberPrefix(p, &parsed);
    // A missing number stays -1, while a written 0 is reported as its own constant, so callers can
    // tell the two apart.
    n = parsed == 0 ? TONMESH_CLASS_NUMBER_ZERO : parsed;
    // The display name runs to its '-'; the flags follow up to '_' or '.'.
    const char* dash = p;
    while (*dash && *dash != '-' && *dash != '.') ++dash;
    value = 1;
    if (*dash == '-') {
      for (const char* f = dash + 1; *f && *f != '_' && *f != '.'; ++f) {
        switch (LowerAscii(*f)) {
          case 'a':
            // Unlike the other letters, which add to the value, this one first clears the kind
            // bits and so takes away the 1 set above.
            value = (value & ~TONMESH_CLASS_KIND_MASK) | TONMESH_CLASS_FLAG_A;
            break;
          case 'k':
            value += TONMESH_CLASS_FLAG_K;
            break;
          case 's':
            value += TONMESH_CLASS_FLAG_S;
            break;
          case 'o':
            value += TONMESH_CLASS_FLAG_O;
            break;
          case 'm':
            value += TONMESH_CLASS_FLAG_M;
            break;
          default:
            break;
        }
      }
    }
  }
  if (number) *number = n;
  return value;
}

uint32_t TonmeshContent_KindColour(int32_t classification) {
  static const uint32_t kColours[4] = {0x2800FF, 0, 0xAC4000, 0x1A94F8};
  // The table has four entries, so the mask must not let an index above 3 through. A file
  // classified 0 takes the first colour.
  return kColours[classification & TONMESH_CLASS_KIND_MASK];
}

// Finds the display name inside a bare file name; folders are not stripped. The result points into
// name and is not terminated at the display name's end, so callers need outLength. With skipNumber
// set, "b_5-Foo-k.synvale" gives "Foo" with length 3. When null is returned, the out values are
// left untouched.
const char* QelAppParseContentFileName(const char* name, int32_t* outLength, int32_t* outChars,
                                       int32_t skipNumber) {
  if (!name || !*name) return nullptr;
  const char* start = name;
  const char* end = nullptr;
  if (IsKindLetter(name[0]) && name[1] == '_') {
    start = name + 2;
    if (skipNumber) {
      int32_t unused = 0;
      start += NumberPrefix(start, &unused);
    }
    // The first '-' ends the display name because flags follow it. Without flags the last '.' ends
    // it, and without either the whole rest counts.
    end = std::strchr(start, '-');
    if (!end) end = std::strrchr(start, '.');
    if (!end) end = start + std::strlen(start);
    // A coded name needs at least two characters here; the uncoded branch below accepts a single
    // one.
    if (ZvUtf8_CharsOfBytes(start, static_cast<int32_t>(end - start)) < 2) return nullptr;
  } else {
    end = std::strrchr(name, '.');
    if (!end) end = name + std::strlen(name);
    // A name such as ".mid" has nothing before its extension and is refused.
    if (end == start) return nullptr;
  }
  const int32_t length = static_cast<int32_t>(end - start);
  if (outLength) *outLength = length;
  if (outChars) *outChars = ZvUtf8_CharsOfBytes(start, length);
  return start;
}

// ---------------------------------------------------------------------------
// The core's classification and filters

bool QelAppTonmeshCoreGlue::IsMidiLikeExtension(const char* e) {
  return TonmeshContent_IsMidiLike(e);
}
bool QelAppTonmeshCoreGlue::IsGenwoldExtension(const char* e) {
  return TonmeshContent_IsGenwold(e);
}
bool QelAppTonmeshCoreGlue::IsSynvaleExtension(const char* e) {
  return TonmeshContent_IsSynvale(e);
}

bool QelAppTonmeshCoreGlue::IsPlayableMediaExtension(const char* extension) const {
  // The codec lists hold extensions without the dot, so it is removed before the lookup.
  return TonmeshContent_IsMobileXmf(extension) || codecs.IsAudioExtension(Bare(extension));
}

bool QelAppTonmeshCoreGlue::IsListedExtension(const char* extension) const {
  const char* e = Bare(extension);
  for (const std::string& listed : listedExtensions) {
    if (SameNoCase(Bare(listed.c_str()), e)) return true;
  }
  return false;
}

// The extension may be passed in to save finding it again; null means it is taken from name. The
// number is set to -1 first, and only a synvale name can replace it, so the caller gets a defined
// value on every path.
int32_t QelAppTonmeshCoreGlue::ClassifyFile(const char* name, const char* extension,
                                            int32_t* number) const {
  if (number) *number = -1;
  if (!extension) extension = TonmeshContent_Extension(name);
  if (!extension) return 0;
  if (IsSynvaleExtension(extension)) return TonmeshContent_ClassifySynthName(name, number);
  if (IsMidiLikeExtension(extension) || IsGenwoldExtension(extension) ||
      IsPlayableMediaExtension(extension))
    return TONMESH_CLASS_PLAYABLE;
  return 0;
}

uint32_t QelAppTonmeshCoreGlue::ClassifyFileToKind(const char* name) const {
  return TonmeshContent_KindColour(ClassifyFile(name, nullptr, nullptr));
}

int32_t QelAppTonmeshCoreGlue::FilterContentFile(const char* name) const {
  const char* extension = TonmeshContent_Extension(name);
  if (!extension) return 0;
  const bool synvale = IsSynvaleExtension(extension);
  bool content = synvale || IsMidiLikeExtension(extension) || IsPlayableMediaExtension(extension);
  // A genwold file counts as content only if the capabilities name "genwold". ClassifyFile does
  // not look at that and calls it playable either way.
  if (IsGenwoldExtension(extension)) {
    for (const std::string& c : capabilities) {
      if (SameNoCase(c.c_str(), "genwold")) content = true;
    }
  }
  // The two switches narrow what the modes admit.
  const bool listed = !synthOnly && !editableOnly && IsListedExtension(extension);
  // This test can only take files away: kar and ogg files drop out, and a genwold file refused
  // above stays refused.
  if (editableOnly && !(synvale || SameNoCase(extension, "mid") || IsGenwoldExtension(extension)))
    content = false;
  const int32_t c = ClassifyFile(name, extension, nullptr);
  // Only synvale names are tested for the M flag here; other kinds pass this line unchanged.
  if (synthOnly && synvale && !(c & TONMESH_CLASS_FLAG_M)) content = false;
  // Modes 1 and 3 divide the content by the A flag, so with the same switches an admitted file
  // shows in exactly one of them, and files that are merely listed show in neither. Mode 2 shows
  // nothing while either switch is set, as listed is false then.
  switch (contentListMode) {
    case 0:
      return content || listed ? 1 : 0;
    case 1:
      return content && !(c & TONMESH_CLASS_FLAG_A) ? 1 : 0;
    case 2:
      return listed ? 1 : 0;
    case 3:
      return content && (c & TONMESH_CLASS_FLAG_A) ? 1 : 0;
    default:
      return 0;
  }
}

int32_t QelAppTonmeshCoreGlue::FilterListedFile(const char* name) const {
  const char* extension = TonmeshContent_Extension(name);
  return extension && IsListedExtension(extension) ? 1 : 0;
}

int32_t QelAppTonmeshCoreGlue::FilterMixFile(const char* name) const {
  const char* extension = TonmeshContent_Extension(name);
  if (!extension || !TonmeshContent_IsMix(extension)) return 0;
  const char* file = FileName(name);
  bool entry = false;
  for (const char* e : {"New Empty.tonmesh", " New Empty.tonmesh", "New Random.tonmesh",
                        " New Random.tonmesh", "New.tonmesh", " New.tonmesh"}) {
    // Upper and lower case matter here, unlike in the extension test: "new.tonmesh" counts as an
    // ordinary mix.
    if (std::strcmp(file, e) == 0) entry = true;
  }
  // With newEntries set only the six names above pass; with it clear every other mix file passes
  // and those six are held back.
  return entry == (newEntries != 0) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Images

ZvResult QelAppTonmeshCoreGlue::LoadImage(const char* path, TonmeshImage* out, int32_t) {
  if (!path || !*path || !out || !imageLoader) return ZV_ERR_ARG;
  ZvFileSystem* fs = FileSystem();
  // The disk is asked first and its answer is final: if the data path exists there with a mode
  // other than 0, the virtual file system is not tried. Only an entry with mode 0 counts as
  // present.
  auto exists = [this, fs](const std::string& p) {
    ZvStat st;
    if (ZvFile_Stat(MakeDataPath(p).c_str(), &st) == 0) return st.mode == 0;
    return fs && fs->Stat(p.c_str(), &st) == 0 && st.mode == 0;
  };
  std::string file = path;
  if (!exists(file)) {
    // A missing picture may have been shipped as a bitmap of the same stem.
    const char* extension = TonmeshContent_Extension(path);
    if (!extension || SameNoCase(extension, "bmp")) return ZV_ERR_ARG;
    // A missing "pics/a.png" is looked for as "pics/a.bmp".
    file = Stem(file) + ".bmp";
    if (!exists(file)) return ZV_ERR_ARG;
  }
  // Loading goes into a local image, so out keeps its old content when the loader fails or reports
  // success without an image object.
  TonmeshImage image;
  if (!imageLoader->LoadImage(file.c_str(), &image) || !image.image) return ZV_ERR_ARG;
  *out = std::move(image);
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Opening content in the synth editor

namespace {

constexpr const char* kEditorClass = "corvastrelle/synvale/vrq";
constexpr const char* kChooserFilter = "*.synvale;*.genwold;*.mid";
constexpr const char* kChooserFolder = "/corvastrelle/tonmesh/paks";
constexpr const char* kOpenElsewhereTitle = "Open with another program?";
constexpr const char* kOpenElsewhereText =
    " is not a piece Tonmesh plays or edits. Open it with the desktop's program for it?";

}  // namespace

// Three routes by extension: synvale goes straight to the editor, mid and genwold go there after a
// notice about conversion, and the rest, including names without an extension, are offered to the
// desktop. The notice is no question: its result is ignored and the opening goes on.
ZvResult QelAppTonmeshCoreGlue::OpenContentByExtension(const char* path) {
  const char* extension = TonmeshContent_Extension(path);
  if (extension && IsSynvaleExtension(extension)) return ChooseAndOpenContentFile(path);
  if (extension && (SameNoCase(extension, "mid") || IsGenwoldExtension(extension))) {
    MessageBox(GetText(TONMESH_MSG_OPEN_CONVERTS_TITLE), GetText(TONMESH_MSG_OPEN_CONVERTS_TEXT),
               0);
    return ChooseAndOpenContentFile(path);
  }
  if (OpenElsewhere(path) == ZV_OK) return ZV_OK;
  ShowOpenRefused();
  return ZV_ERR_ARG;
}

ZvResult QelAppTonmeshCoreGlue::OpenElsewhere(const char* path) {
  // Only a file of the disk: one inside a pack archive has no path another
  // program could open.
  const std::string file = MakeDataPath(path ? path : "");
  ZvStat st;
  if (!hostinfo || !QelHost_CanOpenFiles() || ZvFile_Stat(file.c_str(), &st) != 0 ||
      st.mode != 0)
    return ZV_ERR_ARG;
  const std::string question =
      std::string(ZvFile(file.c_str()).GetFileName().Data()) + kOpenElsewhereText;
  // The last argument 1 makes this a question whose answer counts; a zero result ends here and
  // nothing is opened.
  if (!MessageBox(kOpenElsewhereTitle, question.c_str(), 1)) return ZV_ERR_ARG;
  return hostinfo->OpenFile(file.c_str()) == 0 ? ZV_OK : ZV_ERR_ARG;
}

void QelAppTonmeshCoreGlue::ShowOpenRefused() {
  MessageBox(GetText(TONMESH_MSG_OPEN_REFUSED_TITLE), GetText(TONMESH_MSG_OPEN_REFUSED_TEXT), 0);
}

void QelAppTonmeshCoreGlue::HostTick() {
  // A failure can surface after OpenFile has already returned 0, so the count is collected here.
  // One message covers however many failures have gathered.
  if (hostinfo && hostinfo->TakeOpenFailures() > 0) ShowOpenRefused();
}

// An empty or null name brings up the chooser, and cancelling it returns 0 without a message. A
// non-zero quiet suppresses both error messages, but the result still reports the failure.
ZvResult QelAppTonmeshCoreGlue::ChooseAndOpenContentFile(const char* name, int32_t quiet) {
  std::string file = name ? name : "";
  if (file.empty()) {
    if (!recentChooser || !recentChooser->ChooseFile(kChooserFilter, kChooserFolder, &file) ||
        file.empty())
      return 0;
  }
  ZvStat st;
  ZvFileSystem* fs = FileSystem();
  // Either place will do: a file on disk under the data path, or one that only the virtual file
  // system can see.
  const bool exists = (ZvFile_Stat(MakeDataPath(file).c_str(), &st) == 0 && st.mode == 0) ||
                      (fs && fs->Stat(file.c_str(), &st) == 0 && st.mode == 0);
  if (!exists) {
    if (!quiet)
      MessageBox(GetText(TONMESH_MSG_OPEN_MISSING_TITLE), GetText(TONMESH_MSG_OPEN_MISSING_TEXT),
                 0);
    return ZV_ERR_ARG;
  }
  if (OpenInHostedEditor(file.c_str(), kEditorClass, 0) != ZV_OK) {
    if (!quiet)
      MessageBox(GetText(TONMESH_MSG_EDITOR_FAILED_TITLE),
                 GetText(TONMESH_MSG_EDITOR_FAILED_TEXT), 0);
    return ZV_ERR_ARG;
  }
  // Set only after the editor has really opened the piece, since OpenContentFile compares the
  // saved path with this one to detect a save under a new name.
  editedFile = file;
  RememberRecentFile(file);
  return ZV_OK;
}

ZvResult QelAppTonmeshCoreGlue::OpenInHostedEditor(const char* name, const char* editor,
                                                   int32_t askPlaying) {
  if (!editorHost || !name || !editor) return ZV_ERR_ARG;
  // The host shows one piece at a time, so an open editor is closed first. It stays closed if the
  // Open below fails.
  if (editorHost->IsOpen()) editorHost->Close();
  bool playing = false;
  if (TonmeshSvr* server = core_->Server()) playing = server->Running() != 0;
  // A running mix or the caller's wish gives 1 | 2 = 3, so the piece plays once open; otherwise
  // the mode is 1.
  const int32_t mode = playing || askPlaying ? 1 | TONMESH_EDITOR_PLAY_AT_ONCE : 1;
  const ZvResult r = editorHost->Open(editor, name, mode, EditorPlayer(), this);
  return r == ZV_OK ? ZV_OK : ZV_ERR_ARG;
}

// Collected anew for each opening, so the editor gets the rate, channels and bank that hold at
// that moment.
TonmeshEditorPlayer QelAppTonmeshCoreGlue::EditorPlayer() const {
  TonmeshEditorPlayer p;
  p.rate = core_->mixRate;
  p.channels = core_->mixChannels;
  p.bankPath = bankPath;
  p.externalMidi = externalMidi;
  return p;
}

void QelAppTonmeshCoreGlue::RememberRecentFile(const std::string& path) {
  QelContext* context = core_->Context();
  if (!path.empty() && context && context->mruTonmesh) context->mruTonmesh->Add(path.c_str());
}

void QelAppTonmeshCoreGlue::CloseHostedEditor() {
  if (editorHost && editorHost->IsOpen()) editorHost->Close();
}

// Device paths are mapped by the host and all others become data paths. Without host information a
// device path gives an empty string, which OpenHostedFile turns into null.
std::string QelAppTonmeshCoreGlue::HostedFilePath(const char* path) {
  if (!path) return std::string();
  std::string file;
  if (std::strncmp(path, "/device/", 8) == 0 || std::strncmp(path, "device/", 7) == 0) {
    if (hostinfo) hostinfo->MapPath(path, &file);
    return file;
  }
  return MakeDataPath(path);
}

// Null does not always mean failure: mode "c" returns it after making the folders. A mode that
// begins with 'r' reads, so "rb" does too, and any mode other than these goes to the atomic
// writer.
ZvStream* QelAppTonmeshCoreGlue::OpenHostedFile(const char* path, const char* mode) {
  if (!path || !*path || !mode) return nullptr;
  const std::string file = HostedFilePath(path);
  if (file.empty()) return nullptr;
  // Mode "c" prepares a file about to be written (a saved piece, an export
  // folder): its folders are made. It never hands the file to another
  // program, which would open every piece the editor saves.
  if (std::strcmp(mode, "c") == 0) {
    ZvFile_CreateParentDirectories(file.c_str());
    return nullptr;
  }
  // A read must never truncate the file it reads.
  if (mode[0] == 'r') return ZvStream_ReadOnly_File::Create(ZvFile(file.c_str()));
  // A document written here replaces its file whole or not at all.
  return TonmeshAtomicStream::Create(file.c_str(), 1, renameFile);
}

// Reloads every track cell whose text names path, ignoring case. With newPath null the cells read
// the same file again; otherwise they are pointed at the new file. The cells are collected first,
// because clearing and loading change the very text the search compares.
void QelAppTonmeshCoreGlue::ReloadCellsOf(const std::string& path, const std::string* newPath) {
  const TonmeshGridLayout* l = core_->GridLayout();
  std::vector<TonmeshGridCell*> cells;
  std::vector<std::pair<int32_t, int32_t>> places;
  for (int32_t t = 0; t < l->trackCount; ++t) {
    for (int32_t c = 0; c < l->cellsInTrack; ++c) {
      TonmeshGridCell* rec = TrackCell(t, c);
      if (!rec || rec->content.text.empty() || !SameNoCase(rec->content.text.c_str(), path.c_str()))
        continue;
      cells.push_back(rec);
      // The search counts from 0 within the tracks, while the core's cell calls take grid
      // positions: with firstTrackCellX 1, cell 2 of a track lies at x 3.
      places.emplace_back(l->firstTrackCellX + c, l->firstTrackCellY + t);
    }
  }
  if (cells.empty()) return;
  // Every use of the old content is given back, so the cache reads the file
  // again rather than handing out what it held.
  for (size_t i = 0; i < cells.size(); ++i) {
    // The text is copied before ClearCell and put back under the lock, so that the cell still
    // names its file when LoadCellFile runs below.
    const std::string text = cells[i]->content.text;
    core_->ClearCell(places[i].first, places[i].second);
    ZvMutexLock lock(core_->appLock);
    cells[i]->content.text = text;
  }
  // The purge must stay between the two loops: after the last cell has been cleared and before the
  // first one loads again.
  if (AudioCache* cache = core_->Cache()) cache->Purge();
  for (const auto& place : places) {
    if (newPath) {
      core_->SetCellFile(place.first, place.second, newPath->c_str());
    } else {
      core_->LoadCellFile(place.first, place.second);
    }
  }
  Invalidate();
}

// Brings the grid in line with a saved piece. If "a.synvale" was being edited and is saved as
// "b.synvale", cells that already use b are reloaded first, then cells that use a are switched to
// b, and b becomes the edited file.
ZvResult QelAppTonmeshCoreGlue::OpenContentFile(const char* path) {
  if (!path || !*path) return ZV_ERR_ARG;
  // Copied first, so the path stays valid even if the caller's pointer leads into text that the
  // reload or the assignment below changes.
  const std::string saved = path;
  ReloadCellsOf(saved, nullptr);
  // Without packs every path is allowed. If the packs refuse the new path, the cells keep the old
  // file, yet the edited file and the recent list still move on to the new one.
  if (!editedFile.empty() && !SameNoCase(editedFile.c_str(), saved.c_str()) &&
      (!packs || packs->CheckContentAllowed(saved.c_str()) == ZV_OK))
    ReloadCellsOf(editedFile, &saved);
  editedFile = saved;
  RememberRecentFile(saved);
  return ZV_OK;
}
