#pragma once
// The engine half of the application core QelAppTonmeshCore: the grid of
// cell records, the application lock, the effect chains, the mixer fields
// that the server reads and writes, the audio cache, and the operations the
// server and the screens call to load cells and run server commands. The
// screens' half (painting, menus, skins) lives above, in the application; it
// reaches this half through the core's fields and operations and answers the
// core's few questions through TonmeshCoreScreen.
//
// Until skins describe it, the grid is kDefaultTracks tracks of
// kDefaultCellsInTrack file cells, track t in row t, cell c in column c.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/qel_encode.h"
#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"
#include "fx/qel_fx.h"
#include "mixer/audio_cache.h"
#include "mixer/cell_streams.h"

class FxPGenwold;
class QelContext;
class TonmeshSvr;
class MmCell;
class QelAppTonmeshCore;

// Tempo and time signature: beats per minute, beats per bar, beat unit.
struct TonmeshTempo {
  int32_t tempo = 120;
  int32_t beats = 4;
  int32_t unit = 4;
};

// Frames of one bar: round(rate x 60 x beats x 4 / unit / tempo) in single
// precision; rate 0 means 22050, tempo 0 means 60, beats 0 means 4, a unit
// other than 2, 8 or 16 counts as 4. At least 1.
int32_t ZvBarLengthSamples(int32_t rate, const TonmeshTempo* tempo);

// The MIDI note of a note name: a letter A-G in either case (A 57, B 59,
// C 60, D 62, E 64, F 65, G 67; any other letter, and the empty or null
// name, C), then "#" for +1 or "b" for -1.
int32_t ParseNoteName(const char* name);
// The name of semitone n (C = 0) moved by transpose semitones: sharp names
// (C, C#, D, ...), flat ones (Db, Eb, Gb, Ab, Bb) for a negative transpose.
const char* ZvNoteNameTransposed(int32_t n, int32_t transpose);

enum TonmeshCellKind : int32_t {
  TONMESH_CELL_MAIN_CHAIN = 11,
  TONMESH_CELL_FILE = 15,
  TONMESH_CELL_TRACK_CHAIN = 17,
};

// Track flags.
constexpr int32_t TONMESH_TRACK_NO_CELL = 4;   // starts and ends on no cell
constexpr int32_t TONMESH_TRACK_ONE_SHOT = 8;

// The content of a grid cell record: what a swap of two cells exchanges.
// The output block a cell's streams are made for, and the bank and voices
// of a MIDI stream's synthesiser.
struct TonmeshStreamMake {
  ZvAudioFormat format{};
  QelMomDls* bank = nullptr;
  int32_t voices = 0;
  bool operator==(const TonmeshStreamMake& o) const {
    return format.sampleRate == o.format.sampleRate && format.channels == o.format.channels &&
           format.framesPerBlock == o.format.framesPerBlock && bank == o.bank &&
           voices == o.voices;
  }
};

struct TonmeshGridCellContent {
  std::string text;   // the content path (or an effect text)
  int32_t type = 1;   // 1: plays nothing (a blank cell)
  int32_t specialKind = 0;
  AudioCacheChunk* pcm = nullptr;  // the cache entry's chunks when attached
  int32_t channelShift = 0;
  int32_t pcmBytes = 0;
  ZvRef<QelAppLibMidistream> stream;
  ZvRef<QelAppLibGenericstream> second;
  AudioCacheEntry* cacheEntry = nullptr;  // one use of the core's cache
  uint8_t loaded = 0;
  MmCell* cell = nullptr;  // the server's cell that plays this record
  int32_t startSkip = 0;   // ms where the cell's stream starts
  int32_t flags[2] = {0, 0};
  // What the streams were made for, and whether they were made while no
  // server ran (so none has played them yet): the server made next attaches
  // such streams as they are instead of making them again.
  TonmeshStreamMake streamMade;
  uint8_t streamUnplayed = 0;
  // A MIDI stream made again (new synthesiser options) while the cell
  // sounded: the server takes it in place of stream when the cell next
  // starts, on a bar, and leaves the one it replaced in retiredStream for
  // the screens' thread to release.
  ZvRef<QelAppLibMidistream> nextStream;
  ZvRef<QelAppLibMidistream> retiredStream;
};

// A grid cell record: its place in the grid, then its content.
struct TonmeshGridCell {
  int32_t kind = 0;
  int32_t advanced = 0;
  int32_t left = 0, right = 0, width = 0;
  int32_t top = 0, bottom = 0, height = 0;
  TonmeshGridCellContent content;
};

struct TonmeshGridLayout {
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t trackCount = 0;     // T
  int32_t cellsInTrack = 0;   // N; N is also the no-cell index
  int32_t firstTrackCellX = 0;
  int32_t firstTrackCellY = 0;
};

// The musical settings a cell's content file is loaded with: the pitch
// ratio it is made at (8.24; unity plays it as recorded), the semitones that
// ratio stands for, and the tempo the content was made at (its bars are
// fitted to the mix's bars).
struct TonmeshCellSettings {
  int32_t pitch = 0x1000000;
  int32_t semitones = 0;
  TonmeshTempo tempo;
  // The mix's key, for content that moves to it; empty: its own key.
  std::string root;
};

// The frames a loop of `frames` frames made at `content` tempo gets in a mix
// at `mix` tempo and `rate`: whole bars of the mix, at least one. A loop
// played unpitched at the mix's own tempo that lies within 15/16 of whole
// bars keeps its own length. 0 for no frames or a length past 32 bits.
int32_t TonmeshFitLoopFrames(int32_t rate, const TonmeshTempo& mix, const TonmeshTempo& content,
                             int32_t frames, int32_t pitch);

// What the core asks of the screens.
class TonmeshCoreScreen {
 public:
  virtual ~TonmeshCoreScreen() = default;
  // Non-zero when OK was pressed; bit 0 of buttons asks for OK and Cancel.
  virtual int32_t MessageBox(const char* title, const char* text, int32_t buttons) = 0;
  virtual void Invalidate(int32_t flag) = 0;
  // The settings a cell's content file is loaded with (settings holds the
  // mix's tempo and no pitch when asked); the default leaves them.
  virtual void ReadCellFileSettings(int32_t column, int32_t row, const char* path,
                                    TonmeshCellSettings* settings) {
    (void)column;
    (void)row;
    (void)path;
    (void)settings;
  }
  // Shows a page of the shipped help ("help:topic#anchor" links); false
  // when the screens have no help.
  virtual bool ShowHelpPage(const char* topic, const char* anchor) {
    (void)topic;
    (void)anchor;
    return false;
  }
};

// One recorded mix buffer on its way from the audio thread to the tick.
struct TonmeshRecordNode {
  TonmeshRecordNode* next = nullptr;
  std::unique_ptr<uint8_t[]> data;
  int32_t capacity = 0;
  int32_t bytes = 0;
};

// Runs before the mix while a count-in is pending and a capture exists.
using TonmeshPreRenderHook = void (*)(QelAppTonmeshCore* core, int32_t frames, int32_t frames2,
                                      int32_t* scratch);

class QelAppTonmeshCore {
 public:
  static constexpr int32_t kDefaultTracks = 12;
  static constexpr int32_t kDefaultCellsInTrack = 4;
  static constexpr int32_t kUnity = 0x1000000;

  QelAppTonmeshCore(QelContext* context, TonmeshCoreScreen* screen = nullptr);
  // Destroys the server, then every cell's content and chain.
  ~QelAppTonmeshCore();
  QelAppTonmeshCore(const QelAppTonmeshCore&) = delete;
  QelAppTonmeshCore& operator=(const QelAppTonmeshCore&) = delete;

  // Builds the grid (the default one without a layout), the per-track
  // arrays and the audio cache. 1, or 0 for a layout that does not fit.
  int Init(const TonmeshGridLayout* layout = nullptr);

  // The record at (column, row); (-1, -1) the current selection; null
  // outside the grid.
  TonmeshGridCell* GetCell(int32_t column, int32_t row);
  const TonmeshGridLayout* GridLayout() const { return &layout_; }
  int32_t TrackCount() const { return layout_.trackCount; }
  int32_t CellsInTrack() const { return layout_.cellsInTrack; }

  // The server.
  int32_t CreateServer();  // 0, or -1 when it could not be made
  void DestroyServer();
  // Makes every file cell's stream for the server's output format and
  // attaches the content of every file cell (command 3); installs every
  // chain (command 7). CreateServer runs it.
  void ApplyTrackChains();
  TonmeshSvr* Server() const { return server_; }
  // Runs a server command when a server exists; ZV_ERR_ARG otherwise.
  int32_t ServerCommand(int32_t code, intptr_t argument);
  // Stops recording and playback (command 2) and, when playing or forced,
  // releases the server.
  void StopPlayback(int32_t force);

  // Content. SetCellFile stores the path as the cell's text and loads it.
  ZvResult SetCellFile(int32_t column, int32_t row, const char* path);
  // Loads the cell's file through the audio cache, makes its stream and
  // attaches it (command 3). A failure shows "Problem loading file" with
  // "PATH: " and why, and says it in one line (stderr) unless the check
  // that refused the file said so already: "is missing" (also for a file
  // outside the document roots), "is a folder" and the like, "cannot be
  // read (...)", "is empty", the audio cache's words for a bound, or that
  // it is no audio, MIDI file, module or piece the program can play.
  ZvResult LoadCellFile(int32_t column, int32_t row);
  // Detaches the cell's content (command 4) and gives back its cache use.
  ZvResult ClearCell(int32_t column, int32_t row);
  // A MIDI stream on the cell's raw content, started; replaces the old one.
  ZvResult CreateMidiStream(int32_t column, int32_t row);
  // Makes every MIDI cell's stream again (for new synthesiser options)
  // without stopping the mix: a cell that does not sound takes its new
  // stream at once; one that sounds (or rings) gets it when it next starts,
  // and is started again at its track's next bar unless another cell is
  // queued there. The cells whose streams wait are returned.
  int32_t RemakeMidiStreams();
  // Releases the streams the server set aside when it took new ones
  // (screens' thread).
  void ReleaseRetiredStreams();
  // The generative unit a cell's stream plays, or null.
  static FxPGenwold* GenerativeUnitOf(QelAppLibMidistream* stream);
  // Gives a cell's generative unit the mix's tempo and, when given, key.
  void FollowMix(int32_t column, int32_t row, const std::string& root);
  // What a stream made now is made for; false when the format cannot be had.
  bool StreamMakeNow(TonmeshStreamMake* make) const;
  // Records what the cell's new streams were made for.
  void NoteStreamMade(TonmeshGridCell* cell, const TonmeshStreamMake& make);
  // An audio stream for the cell's undecoded audio as its second source,
  // started; replaces the old one.
  ZvResult CreateGenericStream(int32_t column, int32_t row);
  // Installs a chain (0 main, 1 + t track t), keeping a reference; null
  // removes it. The old chain is released after the swap.
  ZvResult SetChain(int32_t index, QelFxP* chain);
  QelFxP* GetChain(int32_t index) const;

  // The mix format and tempo; the bar length follows. Take effect for a
  // server made afterwards.
  void SetMixFormat(int32_t rate, int32_t channels);
  void SetTempo(const TonmeshTempo& tempo);

  // Writes every queued record buffer through the encoder outside the lock
  // and gives the nodes back to the pool. ZV_OK, or ZV_ERR_ARG when a write
  // failed.
  ZvResult FlushRecordQueue(QelEncode* encoder);
  // Takes the queued record buffers off the queue, in order, as long as
  // they end within maxBytes in all (whole buffers only); the rest stay
  // queued. The caller gives them back with ReturnRecordNodes.
  TonmeshRecordNode* DetachRecordNodes(int64_t maxBytes);
  void ReturnRecordNodes(TonmeshRecordNode* list);
  // Makes the pool of record nodes for buffers of the given bytes (outside
  // the audio thread). ZV_ERR_NOMEM when it cannot.
  ZvResult PrepareRecordPool(int32_t bufferBytes, int32_t nodes);
  // Takes a free node of at least `bytes` (null when none) and appends a
  // filled node; the caller holds the application lock.
  TonmeshRecordNode* TakeRecordNode(int32_t bytes);
  void QueueRecordNode(TonmeshRecordNode* node);
  void ReturnRecordNode(TonmeshRecordNode* node);
  // Record nodes waiting for the tick.
  int32_t QueuedRecordNodes() const;

  // The audio cache's callbacks.
  static ZvPtrResult<uint8_t> LoadSettingsFile(void* core, const char* path, uint32_t* size);
  // Fits a decoded loop to the mix's bars (TonmeshFitLoopFrames) with the
  // tempo of the content being loaded (the mix's outside a load).
  static int32_t FitLoopLength(void* core, int32_t frames, int32_t pitch);
  static int32_t AcceptAudio(void* core, const char* name);
  // Opens an audio file to be decoded in pieces: through fileOpener, else
  // the whole load of fileLoader, else the context's file system.
  static ZvStream* OpenCellFile(void* core, const char* path);
  // 1 once the program is closing: a SIGTERM, SIGHUP or SIGINT arrived (taken
  // or not yet), or the stop hook says so.
  static int32_t StopDecoding(void* core);
  // Whether a decode would stop now.
  bool DecodeStopped() { return StopDecoding(this) == 1; }

  AudioCache* Cache() const { return cache_.get(); }
  QelContext* Context() const { return context_; }
  TonmeshCoreScreen* Screen() const { return screen_; }

  // --- Mixer fields the server reads and writes ---------------------------
  ZvMutex appLock;  // the application lock
  // Per track.
  std::vector<int32_t> trackMode;       // 0 plays, 1 muted by a solo, 2 muted, 3 solo
  std::vector<int32_t> trackPan;        // 0-127, 64 centre
  std::vector<int32_t> cellLock;        // -1 none
  std::vector<int32_t> trackFlags;      // TONMESH_TRACK_*
  std::vector<int32_t> trackVolume;     // 8.24
  std::vector<int32_t> trackPeak;
  std::vector<int32_t> displayedCell;   // -1 none
  std::vector<int32_t> displayedBar;
  std::vector<int32_t> oneShotState;    // 0 idle, 1 playing, -1 played out
  // Per chain (index 0 the main chain, 1 + t track t).
  std::vector<int32_t> chainGenerator;
  std::vector<int32_t> chainBypass;
  // Scalars.
  int32_t globalLockCell = -1;
  int32_t masterVolume = kUnity;
  int32_t mixRate = 44100;
  int32_t mixChannels = 2;
  int32_t mixBits = 32;
  int32_t bytesPerFrame = 8;
  ZvAudioFormat format{};  // the output format once known
  int32_t quantum = 88200;
  TonmeshTempo tempo;
  int32_t displayChanged = 0;
  // Command arguments.
  // The grid column whose cells a start from stopped begins with (a scene):
  // tracks with content there start on it, the others stay silent; -1: every
  // track starts as usual.
  int32_t startColumn = -1;
  int32_t commandColumn = 0;
  int32_t commandRow = 0;
  int32_t swapTrack = 0;
  int32_t swapCellA = 0;
  int32_t swapCellB = 0;
  std::atomic<int32_t> outputSilenced{0};  // read by the render without the lock
  QelFxP* masterEq = nullptr;  // not owned
  int32_t masterEqInUse = 0;
  QelFxP* monitor = nullptr;   // not owned
  void* snapshotConsumer = nullptr;
  int32_t snapshotEnabled = 0;
  std::unique_ptr<int32_t[]> snapshot;  // one block, made with the format
  int32_t snapshotSamples = 0;
  int32_t snapshotRefresh = 0;
  int32_t recordingFlag = 0;
  int32_t recordingMode = 0;
  QelEncode* encoder = nullptr;     // not owned
  ZvBase* midiRecorder = nullptr;   // not owned
  int64_t recordRemainingBytes = 0;
  int32_t encoderBlockFrames = 4096;
  int32_t barsToRecord = 0;
  int64_t recordDropped = 0;        // buffers lost for want of a free node
  // The recording as the output plays it (set by the render): where its
  // first frame is played on the output's count (-1: nothing recorded yet)
  // and in which open of it; the frames recorded; whether its file takes
  // the output's edges over recordEdgeFrames (heard as it plays, at the
  // mix's rate), and whether it ran to its length (its end then fell in
  // the render). The glue sets recordStopsMix: the mix stops with it.
  int64_t recordFirstFrame = -1;
  int64_t recordOpen = 0;
  int64_t recordFrames = 0;
  int32_t recordEdgeFrames = 0;
  int32_t recordEnded = 0;
  int32_t recordStopsMix = 0;
  // The play clock, advanced by the render after the lock is given up.
  std::atomic<int64_t> clockFrames{0};
  std::atomic<int64_t> clockMs{0};
  int32_t countInBars = 0;
  std::atomic<int64_t> framesToBoundary{0};  // read by the render without the lock
  void* captureObject = nullptr;
  TonmeshPreRenderHook preRenderHook = nullptr;
  // Whether audio files are decoded into the cache at load (else they play
  // as streams).
  int32_t decodeAudio = 1;
  // Loads content files; null: through the context's file system.
  AudioCacheLoaderFn fileLoader = nullptr;
  // Opens audio files to be decoded in pieces (handed fileLoaderUser); null:
  // through fileLoader when set, else the context's file system.
  AudioCacheOpenFn fileOpener = nullptr;
  // Asked between the blocks of a decode besides the signals: 1 ends it
  // (the window is closing). Handed decodeStopUser.
  AudioCacheStopFn decodeStop = nullptr;
  void* decodeStopUser = nullptr;
  // 1: cells may name any file (paths a tool was given on its command line);
  // else only files ZvFile_IsDocumentPath accepts.
  int32_t cellsAnywhere = 0;
  // The bank MIDI cells play with (not owned); none: the General MIDI bank.
  QelMomDls* bank = nullptr;
  int32_t midiVoices = 0;  // 0: the synthesiser's default
  void* fileLoaderUser = nullptr;

  // The set-up the streams made for the mix start from: its format, the
  // context, the capture object and the bank.
  QelAppLibStreamSetup FillStreamSetup() const;

 private:
  friend class TonmeshSvr;
  bool TrackCellOf(int32_t column, int32_t row, int32_t* track, int32_t* cell) const;
  // Swaps a new stream into a record under the lock, attaches it, and
  // releases the old one afterwards.
  ZvResult AttachStreams(int32_t column, int32_t row, QelAppLibMidistream* stream,
                         QelAppLibGenericstream* second);
  void ReleaseContent(TonmeshGridCell* cell);
  // Keeps why a cell's file could not be opened (its first reason in a
  // load); err is the errno the open left.
  void NoteUnopened(const char* path, int err);
  // Why the file cannot be opened, judged on the disk for the file system
  // (by err for the hooks); *said when a line said it already.
  std::string WhyUnopened(const char* path, int err, bool* said) const;
  // Says why the cell's file was not loaded, in one line and in the box;
  // loaded: the cache took it and its stream failed.
  void TellLoadProblem(const std::string& path, bool reachable, bool loaded);
  // A started MIDI stream on the cell's raw content and what it is made
  // for; null when it cannot be made.
  QelAppLibMidistream* MakeMidiStream(const TonmeshGridCell* cell, TonmeshStreamMake* make) const;
  // Whether the cell's stream is heard now: the current cell of a running
  // track, or one whose song's tail rings.
  bool StreamSounds(const TonmeshGridCell* cell);

  QelContext* context_;
  TonmeshCoreScreen* screen_;
  // The tempo of the content LoadCellFile is loading (FitLoopLength's).
  TonmeshTempo loadTempo_;
  int32_t loadTempoSet_ = 0;
  // Why the load under way could not open its file (empty: it could), and
  // whether a line said it already.
  std::string unopened_;
  bool unopenedSaid_ = false;
  TonmeshGridLayout layout_;
  std::vector<TonmeshGridCell> grid_;
  TonmeshGridCell selection_;
  std::vector<ZvRef<QelFxP>> chains_;
  std::unique_ptr<AudioCache> cache_;
  TonmeshSvr* server_ = nullptr;  // one reference
  // The recorded-buffer queue and its pool of free nodes.
  TonmeshRecordNode* recordHead_ = nullptr;
  TonmeshRecordNode* recordTail_ = nullptr;
  TonmeshRecordNode* recordFree_ = nullptr;
  std::vector<std::unique_ptr<TonmeshRecordNode>> recordPool_;
};
