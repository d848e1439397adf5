/*
 * Keeps a grid of cells, loads the files they name through an audio cache and hands the result to
 * a playback server. A load yields a cache entry; depending on its kind the cell plays the entry's
 * PCM directly or gets a MIDI or generic stream built for it. Content changes are made under
 * appLock together with the server command that announces them, while replaced streams are
 * released after the lock is dropped. The server can be destroyed and created again over the same
 * cells, which are then attached anew. The last part passes recorded buffers between a free list
 * and a queue.
 */
#include "mixer/tonmesh_core.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "foundation/zv_file.h"
#include "foundation/zv_load.h"
#include "foundation/zv_string.h"
#include "generative/fx_genwold.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_svr.h"
#include "platform/pf_file.h"
#include "platform/pf_signals.h"
#include "sound/converters.h"
#include "sound/midifile_player.h"

namespace {
// Compared for equality when loops are fitted: only a loop at exactly this pitch may keep a length
// short of whole bars.
constexpr int32_t kUnityPitch = 0x1000000;

// Why a cell's file was not loaded, in the words of its line and its box.
constexpr const char* kCellMissing = "is missing";
constexpr const char* kCellNotAudio = "is not audio the program can play";
constexpr const char* kCellNotPlayable = "is not a MIDI file, module or piece the program can play";
}  // namespace

// A bar is rate * 60 * beats * 4 / unit / tempo frames: 44100 Hz at tempo 120 gives 88200 in 4/4
// and 66150 in 6/8. Zero fields and a null tempo fall back to 22050 Hz, tempo 60 and 4 beats, and
// a unit other than 2, 8 or 16 counts as 4. The result is at least 1, which TonmeshFitLoopFrames
// needs because it divides by it.
int32_t ZvBarLengthSamples(int32_t rate, const TonmeshTempo* t) {
  const float r = static_cast<float>(rate != 0 ? rate : 22050);
  const float tempo = static_cast<float>(t && t->tempo != 0 ? t->tempo : 60);
  const float beats = static_cast<float>(t && t->beats != 0 ? t->beats : 4);
  const int32_t u = t ? t->unit : 4;
  const float unit = static_cast<float>(u == 2 || u == 8 || u == 16 ? u : 4);
  const float frames = r * 60.0f * beats * 4.0f / unit / tempo;
  return std::max(1, ZvRoundToInt32(frames));
}

// Gives the note number in the octave from A = 57 to G = 67, looking at the first two characters
// only: "Bb" gives 58 and "c#" gives 61. Null, empty text or an unknown letter counts as C, 60.
int32_t ParseNoteName(const char* name) {
  static const int32_t kNotes[7] = {57, 59, 60, 62, 64, 65, 67};  // A-G
  if (!name || !*name) return 60;
  // Clearing bit 0x20 turns a lower-case ASCII letter into its capital, so "a" and "A" read alike.
  const char letter = static_cast<char>(name[0] & ~0x20);
  int32_t note = letter >= 'A' && letter <= 'G' ? kNotes[letter - 'A'] : 60;
  if (name[1] == '#') ++note;
  if (name[1] == 'b') --note;
  return note;
}

// Names the transposed note with flats when transposing down and with sharps otherwise. Note 60
// with transpose -2 gives index 61 % 12 = 1, "Bb". The second modulo lifts negative remainders:
// note -4 with transpose 0 gives -1, then 11, "G#".
const char* ZvNoteNameTransposed(int32_t n, int32_t transpose) {
  static const char* const kSharp[12] = {"A",  "A#", "B", "C",  "C#", "D",
                                         "D#", "E",  "F", "F#", "G",  "G#"};
  static const char* const kFlat[12] = {"A",  "Bb", "B", "C",  "Db", "D",
                                        "Eb", "E",  "F", "Gb", "G",  "Ab"};
  // The tables start at A, three semitones below C; 64-bit so any pair of
  // arguments stays in range.
  const int64_t i = ((int64_t{n} + transpose + 3) % 12 + 12) % 12;
  return (transpose < 0 ? kFlat : kSharp)[i];
}

QelAppTonmeshCore::QelAppTonmeshCore(QelContext* context, TonmeshCoreScreen* screen)
    : context_(context), screen_(screen) {}

// The order matters: the server goes first so that nothing plays from the cells, and the cache
// goes last because ReleaseContent still gives entries back to it.
QelAppTonmeshCore::~QelAppTonmeshCore() {
  DestroyServer();
  for (TonmeshGridCell& cell : grid_) ReleaseContent(&cell);
  ReleaseContent(&selection_);
  chains_.clear();
  cache_.reset();
}

// Returns 1 when the core is ready and 0 for a bad layout or when the cache cannot be allocated. A
// null layout selects the default tracks and cells. A refused layout returns before any member is
// changed.
int QelAppTonmeshCore::Init(const TonmeshGridLayout* layout) {
  TonmeshGridLayout l;
  if (layout) {
    l = *layout;
  } else {
    l.columns = kDefaultCellsInTrack;
    l.rows = kDefaultTracks;
    l.trackCount = kDefaultTracks;
    l.cellsInTrack = kDefaultCellsInTrack;
  }
  // The track area must fit inside the grid: a first cell at column 2 with 8 cells per track needs
  // at least 10 columns. GetCell and the loops over the tracks rely on these bounds.
  if (l.trackCount < 1 || l.trackCount > 64 || l.cellsInTrack < 1 || l.cellsInTrack > 64 ||
      l.firstTrackCellX < 0 || l.firstTrackCellY < 0 || l.columns > 256 || l.rows > 256 ||
      l.columns < l.firstTrackCellX + l.cellsInTrack || l.rows < l.firstTrackCellY + l.trackCount)
    return 0;
  layout_ = l;
  grid_.clear();
  grid_.resize(static_cast<size_t>(l.columns) * l.rows);
  // Only cells inside the track area become file cells here. ApplyTrackChains and
  // RemakeMidiStreams skip cells of another kind.
  for (int32_t t = 0; t < l.trackCount; ++t) {
    for (int32_t c = 0; c < l.cellsInTrack; ++c) {
      grid_[static_cast<size_t>(l.firstTrackCellX + c) +
            static_cast<size_t>(l.columns) * (l.firstTrackCellY + t)]
          .kind = TONMESH_CELL_FILE;
    }
  }
  const size_t T = static_cast<size_t>(l.trackCount);
  trackMode.assign(T, 0);
  trackPan.assign(T, 64);
  cellLock.assign(T, -1);
  trackFlags.assign(T, 0);
  trackVolume.assign(T, kUnity);
  trackPeak.assign(T, 0);
  displayedCell.assign(T, -1);
  displayedBar.assign(T, 0);
  oneShotState.assign(T, 0);
  // There is one chain slot more than there are tracks, so 8 tracks give indices 0 to 8. SetChain
  // indexes chainGenerator after checking only the size of chains_, so both need the same length.
  chainGenerator.assign(T + 1, 0);
  chainBypass.assign(T + 1, 0);
  chains_.clear();
  chains_.resize(T + 1);
  quantum = ZvBarLengthSamples(mixRate, &tempo);
  bytesPerFrame = mixChannels * 4;

  // The cache calls back into this object through static functions that receive it as user.
  // LoadCellFile relies on this during a load: FitLoopLength reads the tempo it set, and the
  // opening hooks leave their reason in unopened_.
  AudioCacheCreateRecord r;
  r.loader = LoadSettingsFile;
  r.length = FitLoopLength;
  r.accept = AcceptAudio;
  r.open = OpenCellFile;
  r.stop = StopDecoding;
  r.format = AudioCacheFormat{16, mixRate, mixChannels, 0};
  r.user = this;
  r.fileSystem = context_ && context_->zvContext ? &context_->zvContext->fileSystem : nullptr;
  cache_.reset(new (std::nothrow) AudioCache(r));
  return cache_ ? 1 : 0;
}

// Column and row both -1 name the selection, which lies outside the grid. A single negative value
// is replaced instead: column by 1, row by 0, so (-1, 3) means column 1 of row 3. Positions past
// the layout give null.
TonmeshGridCell* QelAppTonmeshCore::GetCell(int32_t column, int32_t row) {
  if (column == -1 && row == -1) return &selection_;
  if (column < 0) column = 1;
  if (row < 0) row = 0;
  if (column >= layout_.columns || row >= layout_.rows) return nullptr;
  return &grid_[static_cast<size_t>(column) + static_cast<size_t>(layout_.columns) * row];
}

// Both outputs are written even when the position is outside the tracks, so they may be negative
// or too large unless the result is true.
bool QelAppTonmeshCore::TrackCellOf(int32_t column, int32_t row, int32_t* track,
                                    int32_t* cell) const {
  *track = row - layout_.firstTrackCellY;
  *cell = column - layout_.firstTrackCellX;
  return *track >= 0 && *track < layout_.trackCount && *cell >= 0 &&
         *cell < layout_.cellsInTrack;
}

// ---------------------------------------------------------------------------
// Server

int32_t QelAppTonmeshCore::CreateServer() {
  // The previous server is gone before the new one is made, so a failed creation leaves no server
  // at all. A new server knows none of the cells, hence the attaching of content and chains
  // afterwards.
  DestroyServer();
  server_ = TonmeshSvr::Create(this);
  if (!server_) return -1;
  ApplyTrackChains();
  return 0;
}

// Brings a newly created server up to date: each file cell with a cache entry is attached, then
// each chain that is set is installed. PCM entries need no stream and go straight to the attach
// command.
void QelAppTonmeshCore::ApplyTrackChains() {
  for (int32_t row = 0; row < layout_.rows; ++row) {
    for (int32_t column = 0; column < layout_.columns; ++column) {
      TonmeshGridCell* cell = GetCell(column, row);
      const AudioCacheEntry* entry = cell->content.cacheEntry;
      if (cell->kind != TONMESH_CELL_FILE || !entry) continue;
      // Streams are made for the output's block, known now, unless the load
      // made them for it already and no server has played them since.
      TonmeshGridCellContent& c = cell->content;
      TonmeshStreamMake now;
      // A cell loaded before the server existed keeps its stream if format, bank and voices are
      // still the same. Once a server has had the stream, streamUnplayed is 0 and the stream is
      // built again.
      const bool fresh = c.streamUnplayed && StreamMakeNow(&now) && now == c.streamMade &&
                         (entry->kind == AUDIO_CACHE_RAW ? c.stream.get() != nullptr
                                                         : c.second.get() != nullptr);
      if (!fresh && entry->kind == AUDIO_CACHE_RAW) {
        CreateMidiStream(column, row);
      } else if (!fresh && entry->kind == AUDIO_CACHE_NOT_LOADED) {
        CreateGenericStream(column, row);
      }
      // The attach command takes no cell argument; commandColumn and commandRow name the cell. The
      // lock keeps them together with the command, so another thread that sets them under the lock
      // cannot redirect it.
      ZvMutexLock lock(appLock);
      c.streamUnplayed = 0;
      commandColumn = column;
      commandRow = row;
      ServerCommand(TONMESH_CMD_ATTACH_CONTENT, 0);
    }
  }
  for (int32_t n = 0; n < static_cast<int32_t>(chains_.size()); ++n) {
    if (chains_[static_cast<size_t>(n)]) ServerCommand(TONMESH_CMD_INSTALL_CHAIN, n);
  }
}

void QelAppTonmeshCore::DestroyServer() {
  if (!server_) return;
  TonmeshSvr* s = server_;
  // Cleared before the release, so a ServerCommand reached while the server shuts down finds none
  // and returns an error.
  server_ = nullptr;
  s->Release();
}

// Without a server the command is refused with ZV_ERR_ARG, so callers such as StopPlayback need
// not check first.
int32_t QelAppTonmeshCore::ServerCommand(int32_t code, intptr_t argument) {
  return server_ ? server_->Command(code, argument) : ZV_ERR_ARG;
}

void QelAppTonmeshCore::StopPlayback(int32_t force) {
  ServerCommand(TONMESH_CMD_STOP_RECORDING, 0);
  ServerCommand(TONMESH_CMD_STOP_ALL, 0);
  if (force) DestroyServer();
}

// ---------------------------------------------------------------------------
// Content

ZvPtrResult<uint8_t> QelAppTonmeshCore::LoadSettingsFile(void* user, const char* path,
                                                         uint32_t* size) {
  auto* core = static_cast<QelAppTonmeshCore*>(user);
  *size = 0;
  if (!core || !path) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
  // Clears errno so that NoteUnopened sees the error of this read and not one left by an earlier
  // call.
  errno = 0;
  // A loader hook replaces the file system completely; its failure is not followed by a second try
  // on the disk.
  if (core->fileLoader) {
    ZvPtrResult<uint8_t> r = core->fileLoader(core->fileLoaderUser, path, size);
    if (!r) core->NoteUnopened(path, errno);
    return r;
  }
  ZvPtrResult<uint8_t> r = ZvLoadFileToBuffer(path, size, core->context_, nullptr);
  // An empty file counts as a failed load. The buffer belongs to this function by now and must be
  // freed before the error is returned.
  if (r && *size == 0) {
    delete[] r.ptr;
    if (core->unopened_.empty()) core->unopened_ = "is empty";
    return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
  }
  if (!r) core->NoteUnopened(path, errno);
  return r;
}

// Tries one source only: the opener hook, else the loader hook with its bytes wrapped in a memory
// stream, else the file system. Both hooks receive the same user pointer.
ZvStream* QelAppTonmeshCore::OpenCellFile(void* user, const char* path) {
  auto* core = static_cast<QelAppTonmeshCore*>(user);
  if (!core || !path) return nullptr;
  ZvStream* s = nullptr;
  errno = 0;
  if (core->fileOpener) {
    s = core->fileOpener(core->fileLoaderUser, path);
  } else if (core->fileLoader) {
    uint32_t size = 0;
    ZvPtrResult<uint8_t> r = core->fileLoader(core->fileLoaderUser, path, &size);
    if (r) {
      s = ZvStream_ReadOnly_MemoryBlock::Create(r.ptr, size, 1);
      // A created stream owns the bytes; when none was created they are still owned here.
      if (!s) delete[] r.ptr;
    }
  } else if (core->context_ && core->context_->zvContext) {
    s = core->context_->zvContext->fileSystem.OpenReadStream(path);
  }
  if (!s) core->NoteUnopened(path, errno);
  return s;
}

void QelAppTonmeshCore::NoteUnopened(const char* path, int err) {
  // The first reason of a load counts: a later open of the same file
  // would only say it again.
  if (unopened_.empty()) unopened_ = WhyUnopened(path, err, &unopenedSaid_);
}

// Finds the reason after the fact by looking at the path again. The flag said becomes true only
// when the reason has already been printed, so that TellLoadProblem does not print it twice.
std::string QelAppTonmeshCore::WhyUnopened(const char* path, int err, bool* said) const {
  *said = false;
  // Files of the hooks are plain paths (a tool's) or the hooks' own: their
  // open tells why by errno.
  if (fileOpener || fileLoader) {
    // A hook that fails without setting errno leaves 0, which is reported as a missing file.
    if (err == 0 || err == ENOENT || err == ENOTDIR) return kCellMissing;
    return PfFile_WhyNotRead(path, err, ZV_FILE_READ_ALL_MAX_BYTES);
  }
  ZvContext* zv = context_ ? context_->zvContext : nullptr;
  if (!zv) return kCellMissing;
  // The file system looks on the disk first, then in the content archives.
  const ZvString disk = ZvFile_MakeStoragePath(zv->FolderName().Data(), path, 1);
  if (const char* what = PfFile_NotAFile(disk.Data())) return std::string("is ") + what;
  const int64_t size = PfFile_RegularSize(disk.Data());
  // No regular file is on the disk. If the archives do not know the name it is missing; if they
  // do, it exists but could not be read, which is reported as EIO.
  if (size < 0) {
    ZvStat st;
    if (zv->fileSystem.StatArchived(path, &st) != 0) return kCellMissing;
    return PfFile_WhyNotRead(path, EIO, ZV_FILE_READ_ALL_MAX_BYTES);
  }
  if (size > int64_t{ZV_FILE_READ_ALL_MAX_BYTES}) {
    // The file system named it already, as it refused the whole read.
    *said = true;
    return PfFile_WhyNotRead(disk.Data(), EFBIG, ZV_FILE_READ_ALL_MAX_BYTES);
  }
  if (size == 0) return "is empty";
  // The file exists with an acceptable size, so it is opened once more just for its errno. If this
  // works, opening was not the problem and a read error is reported.
  std::FILE* f = PfFile_Open(disk.Data(), "rb");
  if (!f) return PfFile_WhyNotRead(disk.Data(), errno, ZV_FILE_READ_ALL_MAX_BYTES);
  std::fclose(f);
  return PfFile_WhyNotRead(disk.Data(), EIO, ZV_FILE_READ_ALL_MAX_BYTES);
}

// Picks the first cause that applies, so an earlier test hides the later ones. The argument loaded
// is true when the cache delivered an entry but no stream could be made from it; the cache's
// refusal is then not consulted. The message box appears in either case, the line on stderr only
// if nobody printed the reason before.
void QelAppTonmeshCore::TellLoadProblem(const std::string& path, bool reachable, bool loaded) {
  bool said = false;
  std::string why;
  if (!reachable) {
    why = kCellMissing;
  } else if (path.size() >= AudioCacheEntry::kNameSize) {
    // The name field needs room for its terminating zero: with a size of 256 the longest name
    // would be 255 bytes.
    why = "has a name longer than " + std::to_string(AudioCacheEntry::kNameSize - 1) + " bytes";
  } else if (!loaded && cache_ && !cache_->Refusal().empty()) {
    why = cache_->Refusal();
    said = true;
  } else if (!unopened_.empty()) {
    why = unopened_;
    said = unopenedSaid_;
  } else {
    why = AudioCache_IsAudioName(path.c_str()) ? kCellNotAudio : kCellNotPlayable;
  }
  const std::string shown = ZvUtf8_ShowBytes(path);
  if (!said)
    std::fprintf(stderr, "%s\n",
                 PfFile_Shown("Tonmesh: " + shown + " " + why + "; it is not loaded.").c_str());
  if (screen_) screen_->MessageBox("Problem loading file", (shown + ": " + why).c_str(), 0);
}

// Returns 1 to make a running decode stop. A pending quit or stop signal is enough by itself; the
// hook must answer exactly 1.
int32_t QelAppTonmeshCore::StopDecoding(void* user) {
  auto* core = static_cast<QelAppTonmeshCore*>(user);
  if (PfSignals_QuitPending() || PfSignals_StopSignal() != 0) return 1;
  return core && core->decodeStop && core->decodeStop(core->decodeStopUser) == 1 ? 1 : 0;
}

// Rounds a loop to whole bars of its own tempo and returns that many bars of the mix. At 44100 Hz
// in 4/4, 211680 frames at tempo 100 are 2 bars of 105840; in a mix at tempo 120 they become 2 *
// 88200 = 176400. Returns 0 for no frames or a result beyond 32 bits.
int32_t TonmeshFitLoopFrames(int32_t rate, const TonmeshTempo& mix, const TonmeshTempo& content,
                             int32_t frames, int32_t pitch) {
  if (frames < 1) return 0;
  // Bars are counted at the content's own tempo and laid out in the mix's.
  const int64_t bar = ZvBarLengthSamples(rate, &content);
  const int64_t mixBar = ZvBarLengthSamples(rate, &mix);
  // Adding half a bar rounds to the nearest count. With a bar of 88200, 10000 frames round to 0
  // bars and are raised to 1.
  const int64_t bars = std::max<int64_t>((int64_t{frames} + bar / 2) / bar, 1);
  const int64_t fitted = bars * mixBar;
  if (fitted > INT32_MAX) return 0;
  // A loop a little short of whole bars keeps its own length; anything else
  // is brought to whole bars.
  const bool sameTempo = content.tempo == mix.tempo && content.beats == mix.beats &&
                         content.unit == mix.unit;
  // Short of whole bars means by at most one sixteenth. For 2 bars of 88200 the limit is 165375
  // frames, so 176000 stays as it is, while 100000 is nearest to 1 bar and becomes 88200.
  if (pitch == kUnityPitch && sameTempo && int64_t{frames} * 16 >= fitted * 15 && frames <= fitted)
    return frames;
  return static_cast<int32_t>(fitted);
}

// The cache passes only frames and pitch, so the content's tempo comes from loadTempo_, which
// LoadCellFile sets for the length of its load. At other times the content is taken to be at the
// mix's tempo.
int32_t QelAppTonmeshCore::FitLoopLength(void* user, int32_t frames, int32_t pitch) {
  auto* core = static_cast<QelAppTonmeshCore*>(user);
  if (!core) return 0;
  return TonmeshFitLoopFrames(core->mixRate, core->tempo,
                              core->loadTempoSet_ ? core->loadTempo_ : core->tempo, frames, pitch);
}

int32_t QelAppTonmeshCore::AcceptAudio(void* user, const char*) {
  auto* core = static_cast<QelAppTonmeshCore*>(user);
  return core && core->decodeAudio ? 1 : 0;
}

QelAppLibStreamSetup QelAppTonmeshCore::FillStreamSetup() const {
  QelAppLibStreamSetup s;
  s.format = format;
  s.context = context_;
  s.owner = const_cast<QelAppTonmeshCore*>(this);
  s.capture = captureObject;
  // The bank lives as long as the cells' content: LoadDlsBank releases the
  // content before it swaps banks.
  s.dls = bank;
  return s;
}

// Stores the name, then loads it; an empty path therefore clears the cell. The lock is dropped
// before LoadCellFile, which takes it again for its own steps.
ZvResult QelAppTonmeshCore::SetCellFile(int32_t column, int32_t row, const char* path) {
  TonmeshGridCell* cell = GetCell(column, row);
  if (!cell || !path) return ZV_ERR_ARG;
  {
    ZvMutexLock lock(appLock);
    cell->content.text = path;
  }
  return LoadCellFile(column, row);
}

// Loads the file named in the cell's text and puts it in place of the present content. The old
// cache entry is kept until the new streams are attached. If loading or stream building fails, the
// cell ends up empty but keeps the name.
ZvResult QelAppTonmeshCore::LoadCellFile(int32_t column, int32_t row) {
  TonmeshGridCell* cell = GetCell(column, row);
  if (!cell || !cache_) return ZV_ERR_ARG;
  if (cell->content.text.empty()) return ClearCell(column, row);
  // A copy is needed because ClearCell empties the cell's text, and the failure paths below write
  // the name back.
  const std::string path = cell->content.text;
  // Cells are named by documents (mixes, packs, tunes, imported texts):
  // outside the document roots a file is missing, whether it is there or not.
  const bool reachable = cellsAnywhere == 1 || ZvFile_IsDocumentPath(path.c_str());
  TonmeshCellSettings settings;
  settings.tempo = tempo;
  if (screen_ && reachable) screen_->ReadCellFileSettings(column, row, path.c_str(), &settings);
  // Handed to FitLoopLength through members for the duration of the load; loadTempoSet_ is reset
  // right after it.
  loadTempo_ = settings.tempo;
  loadTempoSet_ = 1;
  // Reasons are kept only for the load in progress; without this reset NoteUnopened would hold on
  // to the one from an earlier file.
  unopened_.clear();
  unopenedSaid_ = false;
  ZvPtrResult<AudioCacheEntry> entry =
      reachable
          ? cache_->Load(path.c_str(), settings.pitch > 0 ? settings.pitch : kUnity, nullptr, 0)
          : ZvPtrResult<AudioCacheEntry>::Fail(ZV_ERR_ARG);
  loadTempoSet_ = 0;
  if (!entry) {
    ClearCell(column, row);
    {
      ZvMutexLock lock(appLock);
      cell->content.text = path;
    }
    // A decode the closing program stopped is no fault of the file.
    if (!DecodeStopped()) TellLoadProblem(path, reachable, false);
    return entry.code;
  }
  AudioCacheEntry* previous;
  {
    ZvMutexLock lock(appLock);
    TonmeshGridCellContent& c = cell->content;
    // Only remembered here. The streams still attached were made for this entry, so it is given
    // back after AttachStreams has replaced them.
    previous = c.cacheEntry;
    c.cacheEntry = entry.ptr;
    c.type = 0;
    c.loaded = 1;
    if (entry.ptr->kind == AUDIO_CACHE_PCM) {
      // The cell borrows the samples from the cache entry; the pointer is good only while the cell
      // holds its use of the entry.
      c.pcm = entry.ptr->head;
      c.channelShift = entry.ptr->channelShift;
      c.pcmBytes = entry.ptr->byteCount;
    } else {
      c.pcm = nullptr;
      c.channelShift = 0;
      c.pcmBytes = 0;
    }
  }
  ZvResult r = ZV_OK;
  if (entry.ptr->kind == AUDIO_CACHE_RAW) {
    r = CreateMidiStream(column, row);
    if (r == ZV_OK) FollowMix(column, row, settings.root);
  } else if (entry.ptr->kind == AUDIO_CACHE_NOT_LOADED) {
    r = CreateGenericStream(column, row);
  } else {
    // PCM content plays without a stream, but attaching two nulls is still needed to drop the
    // streams of the previous file and to tell the server.
    r = AttachStreams(column, row, nullptr, nullptr);
  }
  // The cell now plays the new entry; the old use is given back (a reload of
  // the same file had taken a second use of it).
  if (previous) cache_->Release(previous, 1);
  // The previous entry has been released by now, so ClearCell gives back only the new one.
  if (r != ZV_OK) {
    ClearCell(column, row);
    {
      ZvMutexLock lock(appLock);
      cell->content.text = path;
    }
    TellLoadProblem(path, true, true);
  }
  if (screen_) screen_->Invalidate(0);
  return r;
}

ZvResult QelAppTonmeshCore::AttachStreams(int32_t column, int32_t row,
                                          QelAppLibMidistream* stream,
                                          QelAppLibGenericstream* second) {
  TonmeshGridCell* cell = GetCell(column, row);
  // Both references are adopted before any check, so the caller has given them up even when the
  // cell does not exist and an error is returned.
  ZvRef<QelAppLibMidistream> newStream = ZvRef<QelAppLibMidistream>::Adopt(stream);
  ZvRef<QelAppLibGenericstream> newSecond = ZvRef<QelAppLibGenericstream>::Adopt(second);
  if (!cell) return ZV_ERR_ARG;
  ZvRef<QelAppLibMidistream> oldStream;
  ZvRef<QelAppLibGenericstream> oldSecond;
  ZvRef<QelAppLibMidistream> oldNext;
  {
    ZvMutexLock lock(appLock);
    oldStream = std::move(cell->content.stream);
    oldSecond = std::move(cell->content.second);
    // New content supersedes a stream that waited for the cell's start.
    oldNext = std::move(cell->content.nextStream);
    cell->content.stream = std::move(newStream);
    cell->content.second = std::move(newSecond);
    // The command is sent while the lock is still held, so the swap of the streams and its
    // announcement form one step for other holders of the lock.
    if (server_) {
      commandColumn = column;
      commandRow = row;
      server_->Command(TONMESH_CMD_ATTACH_CONTENT, 0);
    }
  }
  // The old streams are released here, outside the lock: the cell no longer
  // points at them.
  return ZV_OK;
}

// Collects what a stream made at this moment would be built with, for comparison with what a
// cell's stream was built with. While format.size is 0 a format is derived from the mix's rate and
// channels; false means that this failed.
bool QelAppTonmeshCore::StreamMakeNow(TonmeshStreamMake* make) const {
  make->format = format;
  make->bank = bank;
  make->voices = midiVoices;
  return format.size || ZvAudioFormat_Make(mixRate, mixChannels, 1024, &make->format) == ZV_OK;
}

void QelAppTonmeshCore::NoteStreamMade(TonmeshGridCell* cell, const TonmeshStreamMake& make) {
  ZvMutexLock lock(appLock);
  cell->content.streamMade = make;
  // With a server present the stream is attached to it straight away and so counts as played. Only
  // streams made without one can be reused by ApplyTrackChains.
  cell->content.streamUnplayed = server_ ? 0 : 1;
}

// Builds a stream from the cell's raw entry without changing the cell, so RemakeMidiStreams can
// prepare one while the old stream still plays. The caller owns the result and gets the make to
// record with it. Null means no raw data, no format or a failed creation.
QelAppLibMidistream* QelAppTonmeshCore::MakeMidiStream(const TonmeshGridCell* cell,
                                                      TonmeshStreamMake* make) const {
  const AudioCacheEntry* entry = cell ? cell->content.cacheEntry : nullptr;
  if (!entry || entry->kind != AUDIO_CACHE_RAW || !entry->rawData) return nullptr;
  if (!StreamMakeNow(make)) return nullptr;
  QelAppLibMidistreamOpen o;
  o.format = make->format;
  o.data = entry->rawData;
  o.dataSize = static_cast<uint32_t>(entry->byteCount);
  o.name = entry->name;
  o.context = context_;
  o.dls = bank;
  o.voices = midiVoices;
  QelAppLibMidistream* s = QelAppLibMidistream::Create(&o);
  if (!s) return nullptr;
  s->Seek(cell->content.startSkip);
  s->Start(0);
  return s;
}

ZvResult QelAppTonmeshCore::CreateMidiStream(int32_t column, int32_t row) {
  TonmeshGridCell* cell = GetCell(column, row);
  if (!cell) return ZV_ERR_ARG;
  TonmeshStreamMake make;
  QelAppLibMidistream* s = MakeMidiStream(cell, &make);
  // A failure here leaves the cell's present streams untouched; LoadCellFile is the one that then
  // clears the cell.
  if (!s) return ZV_ERR_ARG;
  NoteStreamMade(cell, make);
  return AttachStreams(column, row, s, nullptr);
}

// Rebuilds the stream of each MIDI cell with the present format, bank and voices. A silent cell
// gets its new stream at once; a sounding one keeps playing and holds the new stream in
// nextStream. Returns how many cells wait in this way.
int32_t QelAppTonmeshCore::RemakeMidiStreams() {
  ReleaseRetiredStreams();
  int32_t waiting = 0;
  for (int32_t row = 0; row < layout_.rows; ++row) {
    for (int32_t column = 0; column < layout_.columns; ++column) {
      TonmeshGridCell* cell = GetCell(column, row);
      const AudioCacheEntry* entry = cell ? cell->content.cacheEntry : nullptr;
      if (!cell || cell->kind != TONMESH_CELL_FILE || !entry || entry->kind != AUDIO_CACHE_RAW)
        continue;
      // Made outside the lock: a synthesiser takes its time to build.
      TonmeshStreamMake make;
      ZvRef<QelAppLibMidistream> made = ZvRef<QelAppLibMidistream>::Adopt(MakeMidiStream(cell, &make));
      // A cell whose new stream cannot be made keeps the one it has.
      if (!made) continue;
      TonmeshCellSettings settings;
      settings.tempo = tempo;
      if (screen_) screen_->ReadCellFileSettings(column, row, cell->content.text.c_str(), &settings);
      // Tempo and root are set before the stream enters the cell, while nothing else can be using
      // it.
      if (FxPGenwold* unit = GenerativeUnitOf(made.get())) {
        unit->SetTempo(tempo.tempo);
        if (!settings.root.empty()) unit->SetRoot(settings.root.c_str());
      }
      if (!StreamSounds(cell)) {
        NoteStreamMade(cell, make);
        AttachStreams(column, row, made.release(), nullptr);
        continue;
      }
      // Receives a stream still waiting from an earlier remake. Declared outside the locked block,
      // it is released only after the lock is dropped.
      ZvRef<QelAppLibMidistream> unused;
      {
        ZvMutexLock lock(appLock);
        unused = std::move(cell->content.nextStream);
        cell->content.nextStream = std::move(made);
        cell->content.streamMade = make;
        // The cell starts again at its bar with the new stream, unless the
        // track goes on to another cell there anyway.
        int32_t t = 0, c = 0;
        TrackCellOf(column, row, &t, &c);
        Track* track = server_ ? server_->GetTrack(t) : nullptr;
        if (track && track->pending == -1 && track->current == c) track->RestartAtBar();
      }
      ++waiting;
    }
  }
  return waiting;
}

// A cell sounds while it rings on or while it is its track's current cell. Without a running
// server, or before the cell is bound to a track, nothing sounds and its stream can be swapped at
// once.
bool QelAppTonmeshCore::StreamSounds(const TonmeshGridCell* cell) {
  ZvMutexLock lock(appLock);
  const MmCell* m = cell->content.cell;
  if (!server_ || !server_->Running() || !m || !m->track) return false;
  return m->ringing || m->track->current == m->cellIndex;
}

void QelAppTonmeshCore::ReleaseRetiredStreams() {
  std::vector<ZvRef<QelAppLibMidistream>> retired;
  {
    ZvMutexLock lock(appLock);
    for (TonmeshGridCell& cell : grid_)
      if (cell.content.retiredStream) retired.push_back(std::move(cell.content.retiredStream));
  }
  // Released here, outside the lock: a synthesiser takes its time to go.
}

// Follows the stream to its player, renderer and slave, and gives null when the unit found is not
// a generative one. The pointer is borrowed, so the caller must hold the stream for as long as it
// uses the unit.
FxPGenwold* QelAppTonmeshCore::GenerativeUnitOf(QelAppLibMidistream* stream) {
  QelMomMidifilePlayer* player = stream ? stream->Player() : nullptr;
  QelMom* renderer = player ? player->GetRenderer() : nullptr;
  if (!renderer) return nullptr;
  return dynamic_cast<FxPGenwold*>(QelMomGenwold_UnitOfSlave(
      reinterpret_cast<QelMomRSlave*>(renderer->GetInfo(QELMOM_INFO_SLAVE))));
}

void QelAppTonmeshCore::FollowMix(int32_t column, int32_t row, const std::string& root) {
  // A generative piece composes at the mix's tempo, and in its key where
  // the content moves to the mix's key, so it stays with the loops beside
  // it; a new tempo or key remakes the cells, and so comes here again.
  TonmeshGridCell* cell = GetCell(column, row);
  if (!cell) return;
  ZvRef<QelAppLibMidistream> stream;
  int32_t bpm;
  {
    ZvMutexLock lock(appLock);
    // The shared reference keeps the stream alive after the lock is dropped, even if the cell gets
    // other content before the unit is set.
    stream = ZvRef<QelAppLibMidistream>::Share(cell->content.stream.get());
    bpm = tempo.tempo;
  }
  FxPGenwold* unit = GenerativeUnitOf(stream.get());
  if (!unit) return;
  unit->SetTempo(bpm);
  if (!root.empty()) unit->SetRoot(root.c_str());
}

// Builds a decoding stream for files the cache left undecoded. The bytes are read again through
// LoadSettingsFile, so the hooks and the noting of a failure's reason apply here too.
ZvResult QelAppTonmeshCore::CreateGenericStream(int32_t column, int32_t row) {
  TonmeshGridCell* cell = GetCell(column, row);
  if (!cell || cell->content.text.empty()) return ZV_ERR_ARG;
  uint32_t size = 0;
  ZvPtrResult<uint8_t> bytes = LoadSettingsFile(this, cell->content.text.c_str(), &size);
  if (!bytes) return bytes.code;
  // The stream decodes from memory, so playing never waits on the disk.
  ZvRef<ZvStream> input = ZvRef<ZvStream>::Adopt(
      ZvStream_ReadOnly_MemoryBlock::Create(bytes.ptr, size, 1));
  // The memory stream would have owned the bytes; without it they must be freed here.
  if (!input) {
    delete[] bytes.ptr;
    return ZV_ERR_NOMEM;
  }
  const QelAppLibStreamSetup setup = FillStreamSetup();
  TonmeshStreamMake make;
  if (!StreamMakeNow(&make)) return ZV_ERR_ARG;
  QelAppLibGenericstreamOpen o;
  o.input = input.get();
  o.fileName = cell->content.text.c_str();
  o.setup = &setup;
  o.format = make.format;
  o.context = context_;
  o.mixInPlace = 0;  // it adds into the track's cleared staging block
  QelAppLibGenericstream* s = QelAppLibGenericstream::Create(&o);
  if (!s) return ZV_ERR_ARG;
  s->Start(cell->content.startSkip);
  NoteStreamMade(cell, make);
  return AttachStreams(column, row, nullptr, s);
}

// Empties the cell in three steps: the content is moved out under the lock, the server is told to
// let go of its sources, and only then are streams and cache entry released. The cell's name is
// cleared too, so callers that want to keep it must restore it.
ZvResult QelAppTonmeshCore::ClearCell(int32_t column, int32_t row) {
  TonmeshGridCell* cell = GetCell(column, row);
  if (!cell) return ZV_ERR_ARG;
  ZvRef<QelAppLibMidistream> stream, next, retired;
  ZvRef<QelAppLibGenericstream> second;
  AudioCacheEntry* entry;
  {
    ZvMutexLock lock(appLock);
    TonmeshGridCellContent& c = cell->content;
    stream = std::move(c.stream);
    second = std::move(c.second);
    next = std::move(c.nextStream);
    retired = std::move(c.retiredStream);
    entry = c.cacheEntry;
    c.cacheEntry = nullptr;
    c.pcm = nullptr;
    c.channelShift = 0;
    c.pcmBytes = 0;
    c.type = 1;
    c.loaded = 0;
    c.text.clear();
    if (server_) {
      commandColumn = column;
      commandRow = row;
      server_->Command(TONMESH_CMD_RELEASE_SOURCES, 0);
    }
  }
  stream.reset();
  next.reset();
  retired.reset();
  second.reset();
  // Comes after the streams, which were made from this entry's data, have been dropped.
  if (entry && cache_) cache_->Release(entry, 1);
  return ZV_OK;
}

// For teardown only: it takes no lock and tells no server, so the server must already be gone, as
// in the destructor. ClearCell is the one to use while a server may play the cell.
void QelAppTonmeshCore::ReleaseContent(TonmeshGridCell* cell) {
  TonmeshGridCellContent& c = cell->content;
  c.stream.reset();
  c.nextStream.reset();
  c.retiredStream.reset();
  c.second.reset();
  c.pcm = nullptr;
  c.pcmBytes = 0;
  if (c.cacheEntry && cache_) cache_->Release(c.cacheEntry, 1);
  c.cacheEntry = nullptr;
}

// Takes its own reference to the chain, so the caller keeps its own. A null chain empties the slot
// and resets its generator value. The old chain is held in a variable outside the locked block and
// so is released after the lock.
ZvResult QelAppTonmeshCore::SetChain(int32_t index, QelFxP* chain) {
  if (index < 0 || index >= static_cast<int32_t>(chains_.size())) return ZV_ERR_ARG;
  ZvRef<QelFxP> old;
  {
    ZvMutexLock lock(appLock);
    old = std::move(chains_[static_cast<size_t>(index)]);
    chains_[static_cast<size_t>(index)] = ZvRef<QelFxP>::Share(chain);
    if (!chain) chainGenerator[static_cast<size_t>(index)] = 0;
    if (server_) server_->Command(TONMESH_CMD_INSTALL_CHAIN, index);
  }
  return ZV_OK;
}

// The pointer carries no new reference; it is null for an empty slot as well as for an index out
// of range.
QelFxP* QelAppTonmeshCore::GetChain(int32_t index) const {
  return index >= 0 && index < static_cast<int32_t>(chains_.size())
             ? chains_[static_cast<size_t>(index)].get()
             : nullptr;
}

void QelAppTonmeshCore::SetMixFormat(int32_t rate, int32_t channels) {
  mixRate = rate;
  mixChannels = channels;
  bytesPerFrame = channels * 4;
  // The bar length depends on the rate: at tempo 120 in 4/4 a change from 44100 to 48000 Hz moves
  // it from 88200 to 96000 frames.
  quantum = ZvBarLengthSamples(mixRate, &tempo);
  if (cache_) cache_->SetFormat(AudioCacheFormat{16, rate, channels, 0});
}

// Only the bar length follows at once. Loops already fitted and streams already made are not
// touched here.
void QelAppTonmeshCore::SetTempo(const TonmeshTempo& t) {
  tempo = t;
  quantum = ZvBarLengthSamples(mixRate, &tempo);
}

// ---------------------------------------------------------------------------
// Recorded buffers

ZvResult QelAppTonmeshCore::PrepareRecordPool(int32_t bufferBytes, int32_t nodes) {
  // Allocates record buffers ahead of time, so that TakeRecordNode never has to. With 3 free nodes
  // of which 1 is too small and 4 wanted, 2 are kept and 2 are made. Nodes waiting in the queue
  // are not counted.
  ZvMutexLock lock(appLock);
  // Free nodes too small for the new buffers are left out of the free list.
  TonmeshRecordNode* keep = nullptr;
  int32_t free = 0;
  for (TonmeshRecordNode* n = recordFree_; n;) {
    TonmeshRecordNode* next = n->next;
    if (n->capacity >= bufferBytes) {
      n->next = keep;
      keep = n;
      ++free;
    }
    n = next;
  }
  recordFree_ = keep;
  for (; free < nodes; ++free) {
    // A node joins the free list only once it has its buffer. If memory runs out, the nodes
    // finished before remain usable and the error is returned.
    auto node = std::unique_ptr<TonmeshRecordNode>(new (std::nothrow) TonmeshRecordNode);
    if (!node) return ZV_ERR_NOMEM;
    node->data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bufferBytes)]);
    if (!node->data) return ZV_ERR_NOMEM;
    node->capacity = bufferBytes;
    node->next = recordFree_;
    recordFree_ = node.get();
    // The pool owns the node while the lists hold plain pointers. Moving the unique_ptr does not
    // move the node, so the pointer just stored stays good.
    recordPool_.push_back(std::move(node));
  }
  return ZV_OK;
}

// Returns null when no node is large enough, and allocates nothing. Like the queueing and
// returning of a single node it takes no lock, so the caller must hold appLock.
TonmeshRecordNode* QelAppTonmeshCore::TakeRecordNode(int32_t bytes) {
  // Nodes too small for today's buffers (left from an earlier recording)
  // leave the free list for good; the pool still owns them.
  while (recordFree_ && recordFree_->capacity < bytes) recordFree_ = recordFree_->next;
  TonmeshRecordNode* n = recordFree_;
  if (n) {
    recordFree_ = n->next;
    n->next = nullptr;
    n->bytes = 0;
  }
  return n;
}

// Appends at the tail, and DetachRecordNodes takes from the head, so buffers are written in the
// order in which they were recorded.
void QelAppTonmeshCore::QueueRecordNode(TonmeshRecordNode* node) {
  if (!node) return;
  node->next = nullptr;
  if (recordTail_) {
    recordTail_->next = node;
  } else {
    recordHead_ = node;
  }
  recordTail_ = node;
}

// The node keeps its old byte count on the free list; TakeRecordNode resets it when the node is
// used again.
void QelAppTonmeshCore::ReturnRecordNode(TonmeshRecordNode* node) {
  if (!node) return;
  node->next = recordFree_;
  recordFree_ = node;
}

int32_t QelAppTonmeshCore::QueuedRecordNodes() const {
  int32_t n = 0;
  for (const TonmeshRecordNode* p = recordHead_; p; p = p->next) ++n;
  return n;
}

// Takes the whole queue in one step and writes it without holding the lock, so recording can queue
// new nodes meanwhile. A failed write is remembered, but the remaining nodes are still tried. A
// null encoder discards the data; the nodes return to the free list in each case.
ZvResult QelAppTonmeshCore::FlushRecordQueue(QelEncode* enc) {
  TonmeshRecordNode* head = DetachRecordNodes(INT64_MAX);
  ZvResult r = ZV_OK;
  for (TonmeshRecordNode* n = head; n; n = n->next) {
    if (enc && n->bytes > 0 && enc->Write(n->data.get(), n->bytes) < 0) r = ZV_ERR_ARG;
  }
  ReturnRecordNodes(head);
  return r;
}

// Takes whole nodes from the front as long as their sum stays within maxBytes. Three nodes of 4096
// bytes with a limit of 10000 give two, 8192 bytes, and leave the third. Null means an empty queue
// or a first node that is already too large.
TonmeshRecordNode* QelAppTonmeshCore::DetachRecordNodes(int64_t maxBytes) {
  ZvMutexLock lock(appLock);
  TonmeshRecordNode* head = recordHead_;
  TonmeshRecordNode* last = nullptr;
  int64_t bytes = 0;
  for (TonmeshRecordNode* n = recordHead_; n && bytes + n->bytes <= maxBytes; n = n->next) {
    bytes += n->bytes;
    last = n;
  }
  if (!last) return nullptr;
  recordHead_ = last->next;
  // An emptied queue must lose its tail as well, or QueueRecordNode would append to a node that
  // has been handed out.
  if (!recordHead_) recordTail_ = nullptr;
  // Ends the detached list here; otherwise its reader would run on into nodes that are still
  // queued.
  last->next = nullptr;
  return head;
}

void QelAppTonmeshCore::ReturnRecordNodes(TonmeshRecordNode* list) {
  ZvMutexLock lock(appLock);
  for (TonmeshRecordNode* n = list; n;) {
    // Read first, because ReturnRecordNode overwrites the link with the head of the free list.
    TonmeshRecordNode* next = n->next;
    ReturnRecordNode(n);
    n = next;
  }
}
