/*
 * Carries the screens' requests to the core: it fills and empties cells, builds effect chains from
 * text, copies, lists and opens mix files, and shows messages and links. A cell's content passes
 * through SetCell into the core's record. A chain's text is first kept in chainText by LoadFxText
 * and becomes a playing chain when ApplyFxCell builds it. The glue keeps arrays of its own beside
 * the core's per-track fields; Init sizes them from the core's track count, so the grid must exist
 * before it runs. Core fields that the server also reads are written under the core's appLock,
 * while the glue's own arrays are written without it.
 */
#include "mixer/tonmesh_core_glue.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "audio/zv_audio_format.h"
#include "audio/zv_dsp.h"
#include "foundation/zv_file.h"
#include "fx/fx_factory.h"
#include "generative/fx_genwold.h"
#include "mixer/content_kinds.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_svr.h"
#include "mixer/zv_web_link.h"
#include "platform/pf_file.h"

namespace {

// The length test comes first, so the pointer arithmetic stays inside the string: "a.md" with the
// suffix ".tonmesh" fails there, while "Song.TONMESH" matches.
bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && ZvFile_CompareNoCase(s.c_str() + s.size() - n, suffix) == 0;
}

// A name typed or chosen for a file of a folder must stay in that folder.
bool IsPlainName(const std::string& name) {
  // Both separators are refused, so "a/b" and "a\b" fail. A name that merely starts with dots,
  // such as "..x", passes because it cannot climb out of the folder.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

QelAppTonmeshCoreGlue::QelAppTonmeshCoreGlue(QelAppTonmeshCore* core) : core_(core) {}

// The equaliser, the capture and the recording's encoder leave the core
// before they go: a server may still be rendering.
QelAppTonmeshCoreGlue::~QelAppTonmeshCoreGlue() {
  // The screens may be gone already: nothing is told any more.
  recordingScreen = nullptr;
  dialogs = nullptr;
  EndTake(TONMESH_TAKE_END_NEW);
  DestroyCapture();
  EndRecordingQuietly();
  FinishEngine(0, 0);
  DestroyEqualiser();
}

// Returns 0 without a core or without tracks, so the core's own Init has to run first. The arrays
// sized here are indexed by track or chain number elsewhere without being resized.
int QelAppTonmeshCoreGlue::Init() {
  if (!core_ || core_->TrackCount() < 1) return 0;
  const size_t T = static_cast<size_t>(core_->TrackCount());
  // Index 127 goes with the core's kUnity volume, the pair ClearMix sets as well.
  volumeIndex.assign(T, 127);
  savedMode.assign(T, 0);
  // One text and one name per chain: entry 0 is the main chain and 1 + t belongs to track t, so
  // the default 12 tracks give 13 entries.
  chainText.assign(T + 1, std::string());
  chainName.assign(T + 1, std::string());
  textCache_.assign(kTextCacheSize, nullptr);
  mixPath = DefaultMixPath();
  QelFxRegisterCoreUnits();
  // Generative cells play through the generative unit.
  FxPGenwold_Register();
  // The search keeps a second Init from listing the capability twice.
  if (std::find(capabilities.begin(), capabilities.end(), "genwold") == capabilities.end())
    capabilities.push_back("genwold");
  // The record screen's files: what the recorder writes (its audio formats
  // and MIDI) and every audio file the program plays.
  if (listedExtensions.empty()) {
    // The recorder's formats lead the list; an audio format already among them is not added again
    // and so keeps its earlier place.
    for (const std::string& e : codecs.RecordFormats()) listedExtensions.push_back(e);
    for (const std::string& e : codecs.AudioFormats()) {
      if (std::find(listedExtensions.begin(), listedExtensions.end(), e) == listedExtensions.end())
        listedExtensions.push_back(e);
    }
    listedExtensions.push_back("mid");
  }
  return 1;
}

// Turns a track and cell number into a grid position by adding the layout's first column and row:
// with the first cell at column 1, track 2 and cell 3 give column 4 and the first row plus 2. Null
// means outside the tracks or a record that is not a file cell, so callers use it as their range
// check too.
TonmeshGridCell* QelAppTonmeshCoreGlue::TrackCell(int32_t track, int32_t cell) {
  const TonmeshGridLayout* l = core_->GridLayout();
  if (track < 0 || track >= l->trackCount || cell < 0 || cell >= l->cellsInTrack) return nullptr;
  TonmeshGridCell* rec = core_->GetCell(l->firstTrackCellX + cell, l->firstTrackCellY + track);
  return rec && rec->kind == TONMESH_CELL_FILE ? rec : nullptr;
}

// Without a screen the answer is 0, the same as Cancel, so a question nobody can see is taken as
// refused.
int32_t QelAppTonmeshCoreGlue::MessageBox(const char* title, const char* text, int32_t buttons) {
  TonmeshCoreScreen* s = core_->Screen();
  return s ? s->MessageBox(title, text, buttons) : 0;
}

void QelAppTonmeshCoreGlue::Invalidate() {
  if (TonmeshCoreScreen* s = core_->Screen()) s->Invalidate(0);
}

// Null when the core has no context or the context has no zvContext; callers test for it before
// use.
ZvFileSystem* QelAppTonmeshCoreGlue::FileSystem() const {
  QelContext* ctx = core_->Context();
  return ctx && ctx->zvContext ? &ctx->zvContext->fileSystem : nullptr;
}

// ---------------------------------------------------------------------------
// The server

int32_t QelAppTonmeshCoreGlue::ServerCommand(int32_t code, intptr_t argument) {
  return core_->ServerCommand(code, argument);
}

// Recording and playback are stopped before the new server is made, so a running take does not
// carry over into it.
int32_t QelAppTonmeshCoreGlue::CreateServer() {
  core_->StopPlayback(0);
  return core_->CreateServer();
}

void QelAppTonmeshCoreGlue::DestroyServer() {
  core_->StopPlayback(0);
  core_->DestroyServer();
}

// ---------------------------------------------------------------------------
// Content

void QelAppTonmeshCoreGlue::ReleaseAllContent() {
  // The bound is inclusive because there is one chain more than there are tracks: index 0 is the
  // main chain. Only the installed chains go; chainText stays, so ReloadAllCells can build them
  // again.
  for (int32_t n = 0; n <= core_->TrackCount(); ++n) core_->SetChain(n, nullptr);
  const TonmeshGridLayout* l = core_->GridLayout();
  for (int32_t t = 0; t < l->trackCount; ++t) {
    for (int32_t c = 0; c < l->cellsInTrack; ++c) {
      TonmeshGridCell* rec = TrackCell(t, c);
      if (!rec) continue;
      const TonmeshGridCellContent& content = rec->content;
      // A record with no cache use, no stream and no loaded mark has nothing to release, so no
      // detach is run for it.
      if (!content.cacheEntry && !content.stream && !content.second && !content.loaded) continue;
      // The path is copied before ClearCell and written back afterwards, so the record still names
      // its file. ReloadAllCells depends on that text to load the cell again.
      const std::string text = content.text;
      core_->ClearCell(l->firstTrackCellX + c, l->firstTrackCellY + t);
      ZvMutexLock lock(core_->appLock);
      rec->content.text = text;
    }
  }
  // Purged last, after ClearCell has given back the cells' uses of the cache entries.
  if (AudioCache* cache = core_->Cache()) cache->Purge();
}

// The counterpart of ReleaseAllContent: chains are rebuilt from chainText and cells from the text
// left in their records. Results are not collected, so one chain or file that fails does not keep
// the rest from loading.
void QelAppTonmeshCoreGlue::ReloadAllCells() {
  for (int32_t n = 0; n <= core_->TrackCount(); ++n) ApplyFxCell(n);
  const TonmeshGridLayout* l = core_->GridLayout();
  for (int32_t t = 0; t < l->trackCount; ++t) {
    for (int32_t c = 0; c < l->cellsInTrack; ++c) {
      TonmeshGridCell* rec = TrackCell(t, c);
      if (rec && !rec->content.text.empty())
        core_->LoadCellFile(l->firstTrackCellX + c, l->firstTrackCellY + t);
    }
  }
}

// The backup has to come first, because ClearMix drops the chain texts, the cells' content and the
// mix path. KeepAsSaved runs last so that it sees the cleared mix.
void QelAppTonmeshCoreGlue::NewMix() {
  BackUpUnsavedMix();
  ClearMix();
  KeepAsSaved();
}

void QelAppTonmeshCoreGlue::ClearMix() {
  ReleaseAllContent();
  pendingBackup.clear();
  writtenBackup.clear();
  partialMixPath.clear();
  heldMixPath.clear();
  QelAppTonmeshCore& c = *core_;
  const size_t T = static_cast<size_t>(c.TrackCount());
  {
    // The lock is held just for the core's fields, which a running server may be reading. The
    // glue's own arrays follow after it is released.
    ZvMutexLock lock(c.appLock);
    c.globalLockCell = -1;
    for (size_t t = 0; t < T; ++t) {
      c.trackFlags[t] = 0;
      c.trackMode[t] = 0;
      c.cellLock[t] = -1;
      c.trackPan[t] = 64;
      c.trackVolume[t] = QelAppTonmeshCore::kUnity;
    }
    std::fill(c.chainBypass.begin(), c.chainBypass.end(), 0);
  }
  // volumeIndex mirrors the core's trackVolume, set to unity above. The two have to change
  // together, as they do in SetTrackVolumeIndex, or the index would no longer match the gain that
  // is played.
  std::fill(volumeIndex.begin(), volumeIndex.end(), 127);
  std::fill(savedMode.begin(), savedMode.end(), 0);
  for (std::string& text : chainText) text.clear();
  for (std::string& name : chainName) name.clear();
  muteSoloTool = 3;
  mixType = defaultMixType;
  // Follows from the mix type just set: 0 gives 0 and every other type gives 1.
  midiRecordMode = mixType != 0 ? 1 : 0;
  soloSnapshot = 0;
  const TonmeshGridLayout* l = c.GridLayout();
  for (int32_t t = 0; t < l->trackCount; ++t) {
    for (int32_t n = 0; n < l->cellsInTrack; ++n) {
      if (!TrackCell(t, n)) continue;
      // ReleaseAllContent deliberately leaves the cells their texts, so a second pass is needed
      // here that sets each file cell to a default TonmeshMixCell.
      SetCell(t, n, TonmeshMixCell());
    }
  }
  if (AudioCache* cache = c.Cache()) cache->Purge();
  // Built from the current mixName, which ClearMix leaves as it is; a caller that wants another
  // name must set it and build the path again, as OpenTemplateMix does.
  mixPath = DefaultMixPath();
  Invalidate();
}

// A cell with a file goes to the core's SetCellFile, one without goes to ClearCell, and the result
// is that of the call taken. Tracks and cells count from 0 here and are turned into grid columns
// and rows for the core.
ZvResult QelAppTonmeshCoreGlue::SetCell(int32_t track, int32_t cell,
                                        const TonmeshMixCell& content) {
  TonmeshGridCell* rec = TrackCell(track, cell);
  if (!rec) return ZV_ERR_ARG;
  const TonmeshGridLayout* l = core_->GridLayout();
  const int32_t column = l->firstTrackCellX + cell;
  const int32_t row = l->firstTrackCellY + track;
  std::string file = content.file;
  // A file the packs refuse is treated like no file at all: the cell is emptied, and the refusal
  // itself is not reported in the result. Without a packs object no check is made.
  if (!file.empty() && packs && packs->CheckContentAllowed(file.c_str()) != ZV_OK) file.clear();
  {
    ZvMutexLock lock(core_->appLock);
    // Written before the file is loaded, because startSkip says where the cell's stream starts and
    // loading makes that stream. A negative skip counts as 0.
    rec->content.startSkip = std::max(content.startSkip, 0);
    rec->content.flags[0] = content.flags[0];
    rec->content.flags[1] = content.flags[1];
  }
  if (!file.empty()) return core_->SetCellFile(column, row, file.c_str());
  const ZvResult r = core_->ClearCell(column, row);
  // An empty cell plays nothing; the second special kind keeps its type.
  ZvMutexLock lock(core_->appLock);
  // Every type but 2 becomes 1, the type that plays nothing.
  rec->content.type = content.type == 2 ? 2 : 1;
  return r;
}

// Only stores the text; nothing sounds different until ApplyFxCell builds it. The text is taken by
// its length, and null is accepted when the length is 0.
ZvResult QelAppTonmeshCoreGlue::LoadFxText(int32_t chain, const char* text, int32_t length,
                                           int32_t fromStorage) {
  if (chain < 0 || chain >= static_cast<int32_t>(chainText.size()) || length < 0 ||
      (!text && length > 0))
    return ZV_ERR_ARG;
  std::string t(text ? text : "", static_cast<size_t>(length));
  // Works on a local copy that replaces the stored text only on success, so a text that cannot be
  // resolved leaves the chain's former text in place.
  const ZvResult r = ResolveFxText(&t, fromStorage);
  if (r != ZV_OK) return r;
  chainText[static_cast<size_t>(chain)] = std::move(t);
  return ZV_OK;
}

// Builds the chain's stored text into a unit and installs it in the core. An empty text removes
// the chain and counts as success; a text that cannot be built removes it too but returns
// ZV_ERR_ARG, so the old chain does not go on playing under a new text.
ZvResult QelAppTonmeshCoreGlue::ApplyFxCell(int32_t chain) {
  if (chain < 0 || chain >= static_cast<int32_t>(chainText.size())) return ZV_ERR_ARG;
  const std::string& text = chainText[static_cast<size_t>(chain)];
  if (text.empty()) {
    core_->SetChain(chain, nullptr);
    return ZV_OK;
  }
  // A text without '<' is a chain file's name that could not be loaded:
  // it makes nothing (and is never taken for a unit's type string).
  ZvAudioFormat format;
  {
    ZvMutexLock lock(core_->appLock);  // the output's open callback sets it
    format = core_->format;
  }
  // The size limit is there because the length is handed on as a 32-bit integer. A format without
  // a size is not known yet, so one is made from the mix's rate and channels with blocks of 1024
  // frames.
  if (text.find('<') == std::string::npos || text.size() > INT32_MAX ||
      (!format.size &&
       ZvAudioFormat_Make(core_->mixRate, core_->mixChannels, 1024, &format) != ZV_OK)) {
    core_->SetChain(chain, nullptr);
    return ZV_ERR_ARG;
  }
  QelContext* ctx = core_->Context();
  QelFxLeftOut leftOut;
  ZvPtrResult<QelFxP> made =
      QelFxP_CreateFromText(text.data(), static_cast<int32_t>(text.size()), &format,
                            reinterpret_cast<uintptr_t>(ctx ? ctx->zvContext : nullptr), &leftOut);
  // Parts left out do not fail the chain: what was made is still installed below. The note is
  // added to chainsLeftOut, with "; " between entries, and is printed here only when no mix's
  // chains are being read. Chain 3 belongs to track index 2 and is called track 3 in the text.
  if (leftOut.Any()) {
    const std::string which = chain == 0 ? std::string("the main effect chain")
                                         : "the effect chain of track " + std::to_string(chain);
    const std::string what = QelFxLeftOut_Describe(leftOut);
    chainsLeftOut += (chainsLeftOut.empty() ? "" : "; ") + which + ": " + what;
    if (!readingMixChains)
      std::fprintf(stderr, "Tonmesh: %s asks more than a chain may hold; left out: %s.\n",
                   which.c_str(), what.c_str());
  }
  if (!made.ok() || !made.ptr) {
    core_->SetChain(chain, nullptr);
    return ZV_ERR_ARG;
  }
  // Adopt takes over the reference that creation returned. SetChain keeps one of its own, so the
  // local one can go when the method returns.
  ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(made.ptr);
  return core_->SetChain(chain, unit.get());
}

int32_t QelAppTonmeshCoreGlue::VolumeToIndex(int32_t gain) {
  return TonmeshMix_VolumeToIndex(gain);
}

// Keeps the index and the gain in step: the index is clamped first (200 becomes 127, -5 becomes
// 0), stored for the screens' side, and looked up in the volume curve for the 8.24 gain the server
// reads.
void QelAppTonmeshCoreGlue::SetTrackVolumeIndex(int32_t track, int32_t index) {
  if (track < 0 || track >= core_->TrackCount()) return;
  const int32_t i = std::clamp(index, 0, 127);
  volumeIndex[static_cast<size_t>(track)] = i;
  ZvMutexLock lock(core_->appLock);
  core_->trackVolume[static_cast<size_t>(track)] = ZvDsp_VolumeCurve()[i];
}

// ---------------------------------------------------------------------------
// Paths

std::string QelAppTonmeshCoreGlue::MakeDataPath(const std::string& relative) const {
  // An absolute path is returned unchanged, so callers may pass either kind, and calling this on
  // such a result does no harm.
  if (ZvFile_IsAbsolute(relative.c_str())) return relative;
  // dataFolder, when set, takes the place of the storage root.
  std::string root = dataFolder.empty() ? std::string(ZvFile_GetStorageRoot().Data()) : dataFolder;
  size_t skip = 0;
  while (skip < relative.size() && (relative[skip] == '/' || relative[skip] == '\\')) ++skip;
  // Leading separators of the relative path were skipped and a missing one is added here, so
  // exactly one joins the parts: root "data" and "mixes/a.tonmesh" give "data/mixes/a.tonmesh".
  if (root.empty() || root.back() != '/') root += '/';
  return root + relative.substr(skip);
}

std::string QelAppTonmeshCoreGlue::DefaultMixPath() const {
  return mixesFolder + "/" + mixName + ".tonmesh";
}

// Takes mixName from between the last slash and the last dot of mixPath: "mixes/My.Song.tonmesh"
// gives "My.Song". A path with no slash, no dot, or its last dot in a folder name, such as
// "mixes.d/song", is replaced by the default path and the name stays.
void QelAppTonmeshCoreGlue::SplitMixPath() {
  const size_t slash = mixPath.rfind('/');
  const size_t dot = mixPath.rfind('.');
  if (slash == std::string::npos || dot == std::string::npos || dot < slash) {
    mixPath = DefaultMixPath();
    return;
  }
  mixName = mixPath.substr(slash + 1, dot - slash - 1);
}

// The path is built once from the present packFolder, so this has to be called again after
// packFolder changes.
void QelAppTonmeshCoreGlue::SetPakTermsPage() {
  termsPage = std::string(kPaksFolder) + "/" + packFolder + "/license.txt";
}

// ---------------------------------------------------------------------------
// Messages

const char* QelAppTonmeshCoreGlue::GetText(int32_t id) {
  // The lock covers both the first creation of the catalogue and the cache of pointers, so two
  // threads asking at once do not create it twice.
  std::lock_guard<std::mutex> lock(catalogLock_);
  if (!catalogTried_) {
    // Set before the attempt, so a catalogue that cannot be made is not tried again; later calls
    // then return an empty text.
    catalogTried_ = true;
    QelContext* ctx = core_->Context();
    if (ctx && ctx->zvContext)
      catalog_.reset(new (std::nothrow) StringResource(kCatalog, ctx->zvContext));
  }
  if (!catalog_) return "";
  // Ids outside the cache's range are still looked up, but on every call, since there is no slot
  // to keep them in.
  if (id < 0 || id >= kTextCacheSize) return catalog_->GetString(id);
  if (textCache_.size() != static_cast<size_t>(kTextCacheSize))
    textCache_.assign(kTextCacheSize, nullptr);
  const char*& cached = textCache_[static_cast<size_t>(id)];
  if (!cached) cached = catalog_->GetString(id);
  return cached;
}

int32_t QelAppTonmeshCoreGlue::ShowMessage(int32_t textId, int32_t titleId, int32_t buttons) {
  const char* title = GetText(titleId);
  return MessageBox(title, GetText(textId), buttons);
}

void QelAppTonmeshCoreGlue::ShowTextMessage() {
  ShowMessage(TONMESH_MSG_NOTICE_TEXT, TONMESH_MSG_NOTICE_TITLE);
}

// Button value 1 asks for OK and Cancel. Without a screen the answer is 0, so nothing is deleted
// unasked.
bool QelAppTonmeshCoreGlue::ConfirmDelete() {
  return ShowMessage(TONMESH_MSG_DELETE_TEXT, TONMESH_MSG_DELETE_TITLE, 1) != 0;
}

// The path is checked before the question, so an empty one asks nothing. A refusal and a failed
// deletion both return ZV_ERR_ARG, but only the failure shows a message.
ZvResult QelAppTonmeshCoreGlue::DeleteFileConfirmed(const char* path) {
  if (!path || !*path || !ConfirmDelete()) return ZV_ERR_ARG;
  if (ZvFile_Delete(MakeDataPath(path).c_str()) != 0) {
    ShowTextMessage();
    return ZV_ERR_ARG;
  }
  return ZV_OK;
}

void QelAppTonmeshCoreGlue::MakeArchivedFolder(const char* path) {
  // A shipped pack's folder lives only in the content archive until a file
  // is written into it; another data folder holds no archives.
  const std::string file = path ? path : "";
  const size_t slash = file.rfind('/');
  ZvFileSystem* fs = FileSystem();
  if (!fs || !dataFolder.empty() || slash == std::string::npos || slash == 0 ||
      !ZvFile_IsDocumentPath(file.c_str()))
    return;
  const std::string folder = file.substr(0, slash);
  const std::string onDisk = MakeDataPath(folder);
  ZvStat st;
  // The folder is made only if the disk has nothing under that name and the archive holds it as a
  // directory: for "packs/demo/a.wav" both are asked about "packs/demo". A folder known to neither
  // is not created here.
  if (ZvFile_Stat(onDisk.c_str(), &st) == 0 || fs->StatArchived(folder.c_str(), &st) != 0 ||
      st.mode != ZV_STAT_DIRECTORY)
    return;
  ZvFile_MakeDirectory(onDisk.c_str(), 1);
}

// The returned function holds a pointer to this object and must not be called after it is gone.
TonmeshUserFileBox QelAppTonmeshCoreGlue::UserFileBox() {
  return [this](const char* caption, const char* text, uint32_t flags) {
    return MessageBox(caption, text, static_cast<int32_t>(flags));
  };
}

// Finds the source, writes the target through the user-file helpers, and for a move (move equal to
// 1) deletes the source last. ZV_OK means the whole request was done; a move that copied but could
// not delete is still an error.
ZvResult QelAppTonmeshCoreGlue::CopyFileToFolder(const char* source, const char* target,
                                                 int32_t move) {
  // The source is a file below the data folder, else one the file system
  // finds (in a mounted archive, say).
  ZvFileSystem* fs = FileSystem();
  const std::string from = source ? MakeDataPath(source) : std::string();
  ZvStat st;
  bool onDisk = false;
  bool found = false;
  // A cell's file named outside the document roots is not there to copy.
  const bool named = source && ZvFile_IsDocumentPath(source);
  // The disk is asked first and its answer stands: a folder there hides a file of the same name in
  // an archive, and the source then counts as missing.
  if (named && ZvFile_Stat(from.c_str(), &st) == 0) {
    found = onDisk = st.mode == 0;
  } else if (named && fs && fs->Stat(source, &st) == 0) {
    found = st.mode == 0;
  }
  if (!found) {
    ShowMessage(TONMESH_MSG_COPY_NO_SOURCE_TEXT, TONMESH_MSG_COPY_NO_SOURCE_TITLE);
    return ZV_ERR_ARG;
  }
  const std::string to = target ? MakeDataPath(target) : std::string();
  // A move onto itself has nothing left to do.
  if (move == 1 && onDisk && !to.empty() && PfFile_RealPath(from.c_str()) == PfFile_RealPath(to.c_str())) {
    ShowMessage(TONMESH_MSG_MOVED_TEXT, TONMESH_MSG_MOVED_TITLE);
    return ZV_OK;
  }
  MakeArchivedFolder(target);
  bool opened = false;
  const auto copy = [&](const std::string& path, TonmeshAtomicFile::RenameFn rename) {
    // The file system is used only for a source that is not on the disk, and such a source was
    // found through it, so fs is not null here.
    ZvRef<ZvStream> in = ZvRef<ZvStream>::Adopt(
        onDisk ? ZvStream_ReadOnly_File::Create(ZvFile(from.c_str())) : fs->OpenStream(source));
    return TonmeshUserFile_CopyStream(in.get(), path, from, rename, &opened);
  };
  const TonmeshUserWrite written =
      to.empty() ? TonmeshUserWrite::kFailed
                 : TonmeshUserFile_WriteChosen(to, onDisk ? from : std::string(), UserFileBox(), copy);
  if (written == TonmeshUserWrite::kFailed) {
    // The copy step sets this flag, which picks between the two failure messages.
    if (opened) {
      ShowMessage(TONMESH_MSG_COPY_FAILED_TEXT, TONMESH_MSG_COPY_FAILED_TITLE);
    } else {
      ShowMessage(TONMESH_MSG_COPY_OPEN_FAILED_TEXT, TONMESH_MSG_COPY_OPEN_FAILED_TITLE);
    }
  }
  // Results other than written or failed end here without a further message.
  if (written != TonmeshUserWrite::kWritten) return ZV_ERR_ARG;
  if (move != 1) return ZV_OK;
  // Deleted only after the target is written, so a failure leaves two copies rather than none.
  if (ZvFile_Delete(from.c_str()) != 0) {
    ShowMessage(TONMESH_MSG_MOVE_KEPT_TEXT, TONMESH_MSG_MOVE_KEPT_TITLE);
    return ZV_ERR_ARG;
  }
  ShowMessage(TONMESH_MSG_MOVED_TEXT, TONMESH_MSG_MOVED_TITLE);
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// The mix list

std::vector<std::string> QelAppTonmeshCoreGlue::MixListRows() {
  // These rows stand above the file names: three in mode 0, one in modes 1 and 2, none otherwise.
  // The position of the first file row therefore changes with listMode.
  switch (listMode) {
    case 0:
      return {GetText(listSecondView ? TONMESH_MSG_LIST_NEW_SECOND_VIEW : TONMESH_MSG_LIST_NEW),
              GetText(TONMESH_MSG_LIST_COPY), GetText(TONMESH_MSG_LIST_DELETE)};
    case 1:
      return {GetText(TONMESH_MSG_LIST_CHOOSE_COPY)};
    case 2:
      return {GetText(TONMESH_MSG_LIST_CHOOSE_DELETE)};
    default:
      return {};
  }
}

ZvResult QelAppTonmeshCoreGlue::FillMixList(std::vector<std::string>* rows) {
  if (!rows) return ZV_ERR_ARG;
  *rows = MixListRows();
  // Below the storage root the listing also holds the mounted archives'
  // mixes; another data folder is listed as it is.
  ZvFileSystem* fs = FileSystem();
  const std::string folder = dataFolder.empty() ? mixesFolder : MakeDataPath(mixesFolder);
  // When the folder cannot be opened the list keeps just its fixed rows, and the call still
  // returns ZV_OK.
  if (ZV_DIR* dir = fs ? fs->OpenDir(folder.c_str()) : nullptr) {
    while (ZvDirEntry* e = dir->Next()) {
      const std::string name = e->name;
      if (e->isDirectory) continue;
      // Every mix on the disk is the user's, whatever its title; the
      // template mixes behind the "New" row are the program's own and come
      // only from its archives. Backups are listed next to their mixes, so
      // a person can reopen one.
      const char* extension = TonmeshContent_Extension(name.c_str());
      const bool mix = IsUsersFile(mixesFolder + "/" + name)
                           ? extension && TonmeshContent_IsMix(extension)
                           : FilterMixFile(name.c_str()) != 0;
      if (mix || EndsWithNoCase(name, ".autosave")) rows->push_back(name);
    }
    dir->Release();
  }
  Invalidate();
  return ZV_OK;
}

void QelAppTonmeshCoreGlue::ToggleMixListView(int32_t selectedIndex) {
  if (listMode == 0 && selectedIndex == -1) listSecondView ^= 1;
}

// Mode 1 copies the selected mix under a name the user types, mode 2 deletes it after a question,
// and other modes return ZV_ERR_ARG. The selection must be a plain name because it is joined to
// the mixes folder.
ZvResult QelAppTonmeshCoreGlue::HandleMixListAction(const char* selectedMix) {
  const std::string selected = selectedMix ? selectedMix : "";
  if (!IsPlainName(selected)) return ZV_ERR_ARG;
  const std::string source = mixesFolder + "/" + selected;
  if (listMode == 1) {
    std::string name;
    if (!dialogs || !dialogs->TextEntry(GetText(TONMESH_MSG_COPY_NAME_PROMPT), &name))
      return ZV_ERR_ARG;
    // The name typed is judged before the extension makes ".tonmesh" of
    // an empty one.
    if (!TonmeshUserFile_CheckName(name, UserFileBox())) return ZV_ERR_ARG;
    // "Song" becomes "Song.tonmesh", while "Song.TONMESH" is left as typed because the comparison
    // ignores case.
    if (!EndsWithNoCase(name, ".tonmesh")) name += ".tonmesh";
    return CopyFileToFolder(source.c_str(), (mixesFolder + "/" + name).c_str(), 0);
  }
  if (listMode == 2) return DeleteFileConfirmed(source.c_str());
  return ZV_ERR_ARG;
}

// ---------------------------------------------------------------------------
// Opening mixes from the lists

ZvResult QelAppTonmeshCoreGlue::OpenMixByPath(const char* path, const uint8_t* data, uint32_t size,
                                              int32_t randomise) {
  if (!path || !*path) return ZV_ERR_ARG;
  // When the caller hands over the mix's bytes, the path is not checked for existence.
  if (!data) {
    ZvStat st;
    ZvFileSystem* fs = FileSystem();
    const bool exists =
        ZvFile_Stat(MakeDataPath(path).c_str(), &st) == 0 || (fs && fs->Stat(path, &st) == 0);
    if (!exists || st.mode != 0) {
      // Nothing is opened; the read's own words say why.
      std::unique_ptr<uint8_t[]> unused;
      uint32_t got = 0;
      // Set before the read is tried, so it remains only for a path that exists but is no file.
      // For a missing path LoadMixFile supplies the reason, and if it succeeds after all the
      // system's words for a missing file are used.
      readFailure = "is a folder";
      if (!exists && LoadMixFile(path, &unused, &got) == ZV_OK)
        readFailure = "cannot be read (" + std::string(std::strerror(ENOENT)) + ")";
      return ZV_ERR_ARG;
    }
  }
  return OpenMix(path, 0, data, size, randomise);
}

ZvResult QelAppTonmeshCoreGlue::HandleFileListSelect(const char* path, int32_t isFolder) {
  if (!path || !*path) return ZV_ERR_ARG;
  if (isFolder) {
    listSecondView ^= 1;
    Invalidate();
    return ZV_OK;
  }
  const std::string p = path;
  const size_t slash = p.rfind('/');
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // Only the list's own "New" entries start a new mix, and only from the
  // program's archives: a mix of the user's opens as itself and keeps its
  // name, even one saved under a template's title.
  static const struct {
    const char* name;
    int32_t randomise;
  } kNewEntries[] = {{"New Empty.tonmesh", 0},  {" New Empty.tonmesh", 0},
                     {"New Random.tonmesh", 1}, {" New Random.tonmesh", 1},
                     {"New.tonmesh", 0},        {" New.tonmesh", 0}};
  if (!IsUsersFile(p)) {
    for (const auto& e : kNewEntries) {
      // The match is exact, including case and a leading space. "mixes/New Random.tonmesh" opens
      // as a template with randomise 1. For a path without a slash, slash + 1 wraps to 0 and the
      // folder part is empty.
      if (name == e.name) return OpenTemplateMix(p.substr(0, slash + 1) + e.name, e.randomise);
    }
  }
  return OpenMix(path, 0, nullptr, 0, 0);
}

// Returns ZV_OK whether or not the template opened, because the fallback is a usable empty mix.
ZvResult QelAppTonmeshCoreGlue::OpenTemplateMix(const std::string& path, int32_t randomise) {
  DocumentWork work(this);
  // Holds for this one OpenMix call and is cleared straight after it, before the fallback, so
  // later reads find the user's files again.
  readShippedOnly_ = true;
  const ZvResult r = OpenMix(path.c_str(), 1, nullptr, 0, randomise);
  readShippedOnly_ = false;
  // Without its template a new mix is an empty one.
  if (r != ZV_OK) {
    NewMix();
    // NewMix built mixPath from the former name, so the default name is set after it and the path
    // is built again.
    mixName = kDefaultMixName;
    mixPath = DefaultMixPath();
  }
  return ZV_OK;
}

bool QelAppTonmeshCoreGlue::IsUsersFile(const std::string& path) const {
  ZvStat st;
  // The second test catches a link whose target is gone: Stat fails on it, yet the name is taken
  // on the user's disk and must not count as one of the program's mixes.
  return ZvFile_Stat(MakeDataPath(path).c_str(), &st) == 0 ||
         PfFile_IsLink(MakeDataPath(path).c_str());
}

// ---------------------------------------------------------------------------
// Packs and small services

void ZvClearText(char* buffer) {
  if (buffer) buffer[0] = '\0';
}

void ZvClearText(std::string* text) {
  if (text) text->clear();
}

// Only a pack in state 1 counts as found. The caller's struct is written on success alone, and
// pack may be null when just the answer is wanted.
int32_t QelAppTonmeshCoreGlue::FindPackByFolder(const char* folder, TonmeshPackInfo* pack) {
  TonmeshPackInfo info;
  if (!folder || !*folder || !packs || !packs->FindPack(folder, &info) || info.state != 1) return 0;
  if (pack) *pack = info;
  return 1;
}

// Returns the position counted from 1, leaving 0 for not found: looking for "b" in {"a", "B"}
// gives 2. At most the first 255 names are searched, and null entries are skipped but still
// counted.
int32_t QelAppTonmeshCoreGlue::FindNameIndex(const char* const* names, int32_t count,
                                             const char* name) {
  if (!names || !name) return 0;
  const int32_t n = std::min(count, 255);
  for (int32_t i = 0; i < n; ++i) {
    if (names[i] && ZvFile_CompareNoCase(names[i], name) == 0) return i + 1;
  }
  return 0;
}

namespace {

// The screen's OK/Cancel box asks the link's question.
class ScreenLinkParent : public ZvLinkParent {
 public:
  explicit ScreenLinkParent(TonmeshCoreScreen* screen) : screen_(screen) {}
  bool AskYesNo(const char* title, const char* text) override {
    // With no screen to ask, the answer is no.
    return screen_ && screen_->MessageBox(title, text, 1) != 0;
  }
  void Tell(const char* title, const char* text) override {
    if (screen_) screen_->MessageBox(title, text, 0);
  }

 private:
  TonmeshCoreScreen* screen_;
};

}  // namespace

ZvResult QelAppTonmeshCoreGlue::OpenWebLink(const char* url) {
  // "help:topic#anchor": a page the program ships, shown in its help.
  const std::string link = url ? url : "";
  if (link.compare(0, 5, "help:") == 0) {
    // The prefix itself holds no '#', so hash is at least 5 and the subtraction below cannot wrap.
    // "help:cells#loops" gives topic "cells" and anchor "loops"; without '#' the anchor is passed
    // as null.
    const size_t hash = link.find('#');
    const std::string topic = link.substr(5, hash == std::string::npos ? std::string::npos : hash - 5);
    const std::string anchor = hash == std::string::npos ? std::string() : link.substr(hash + 1);
    // The topic has to be a plain name and the anchor free of slashes, so "help:../x" is refused
    // before the screen sees it.
    const bool plain = !topic.empty() && IsPlainName(topic) && anchor.find('/') == std::string::npos;
    TonmeshCoreScreen* screen = core_->Screen();
    return plain && screen && screen->ShowHelpPage(topic.c_str(), anchor.empty() ? nullptr : anchor.c_str())
               ? ZV_OK
               : ZV_ERR_ARG;
  }
  ScreenLinkParent parent(core_->Screen());
  return ZvOpenWebLink(&parent, url);
}

ZvResult QelAppTonmeshCoreGlue::CreateHostinfo() {
  QelAppLibHostinfoParams params;
  params.owner = core_->Context();
  QelAppLibHostinfo* h = QelAppLibHostinfo::Create(&params);
  if (!h) return ZV_ERR_NOMEM;
  // The new object replaces the held one only after it was made, so a failed creation leaves the
  // former one in place.
  hostinfo = ZvRef<QelAppLibHostinfo>::Adopt(h);
  return ZV_OK;
}
