#pragma once
// The mixer server: TonmeshSvr plays the grid. It owns one Track per grid
// row, and a track one MmCell per cell of its row plus one for "no cell".
// Every output block the server renders each track's current cell (decoded
// PCM from the audio cache, a MIDI stream, or an audio stream as the cell's
// second source), pans it, runs the track's effect chain, mixes the tracks at
// unity gain, runs the master equaliser and the main chain, soft-clips the
// sum, feeds recording and the display snapshot and advances the play clock.
// Cells change on quantum boundaries (a bar in frames).
//
// Threads and locks. The numbered commands (Command) come from the screens
// and the application tick and run under the application lock, except 2,
// which stops the output first and only then takes the lock; command 1
// prepares under the lock and starts the output after releasing it. Render
// runs on the audio thread, called by the output manager with its mutex
// held, and takes the application lock around the mix: the order is output
// manager mutex, application lock, unit and engine locks. Nothing here
// calls into the output manager while holding the application lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/zv_audio_format.h"
#include "foundation/zv_base.h"
#include "fx/observer.h"
#include "fx/qel_fx.h"
#include "mixer/cell_streams.h"

class QelAppTonmeshCore;
class TonmeshSvr;
class Track;
struct TonmeshGridCell;
struct TonmeshGridLayout;
struct AudioCacheChunk;
class QelFxAdaptorAom;
class ZvDeviceAudioWin32;

// The server commands.
enum TonmeshSvrCommand : int32_t {
  TONMESH_CMD_PLAY = 1,
  TONMESH_CMD_STOP_ALL = 2,
  TONMESH_CMD_ATTACH_CONTENT = 3,
  TONMESH_CMD_RELEASE_SOURCES = 4,
  TONMESH_CMD_STOP_RECORDING = 6,
  TONMESH_CMD_INSTALL_CHAIN = 7,
  TONMESH_CMD_SWAP_CELLS = 8,
  TONMESH_CMD_QUEUE_CELL = 9,
  TONMESH_CMD_STOP_TRACK = 10,
  TONMESH_CMD_PLAY_CELL_NOW = 11,
  TONMESH_CMD_REFRESH_GRID = 12,
  TONMESH_CMD_FRAMES_TO_BOUNDARY = 13,
};

// Chain notifications: the track becomes audible or a cell starts (512), it
// becomes silent or stops (513).
constexpr int32_t TONMESH_CHAIN_SOUNDING = 512;
constexpr int32_t TONMESH_CHAIN_SILENT = 513;

// Frames of the fade that ends a cut stream cell.
constexpr int32_t TONMESH_CUT_FADE_FRAMES = 100;

// One grid cell as the mixer plays it.
class MmCell {
 public:
  MmCell(Track* track, int32_t trackIndex, int32_t cellIndex);

  // Takes the content of its grid record (none for the no-cell cell):
  // the PCM, the stream and the second source; played and progress cleared;
  // length = the PCM frames rounded up to whole quanta, else one quantum.
  void InitPlayback(TonmeshGridCell* record, int32_t quantum);
  // Blank: nothing playable (no record, or the record's type is 1).
  bool IsBlank() const;
  bool HasPcm() const { return pcm != nullptr && pcmBytes > 0; }
  bool HasSource() const { return stream != nullptr || second != nullptr; }
  // Rewinds to the record's start word: the stream is stopped, sought and
  // started without loop, the second source started there.
  void RewindSources();
  // Stops the stream or the second source.
  void StopSources();
  int32_t StartWord() const;

  Track* track;
  int32_t trackIndex;
  int32_t cellIndex;
  TonmeshGridCell* record = nullptr;
  AudioCacheChunk* pcm = nullptr;
  int32_t channelShift = 0;  // 1 mono, 2 stereo 16-bit frames
  int32_t pcmBytes = 0;
  int32_t pcmFrames = 0;
  QelAppLibMidistream* stream = nullptr;     // the record's
  QelAppLibGenericstream* second = nullptr;  // the record's
  int64_t played = 0;
  QelAppLibProgress progress;
  int32_t length = 0;
  int32_t remaining = 0;
  int32_t endRequested = 0;
  int32_t finished = 0;
  // Set when the pass that cut or ended the stream rewound it, so the
  // boundary does not rewind it again.
  int32_t rewound = 0;
  // Set while the track plays the tail of the cell's song (its released
  // notes, reverb and chorus): the stream is rewound when the tail has died
  // away or the cell starts again.
  int32_t ringing = 0;
  // Set when the song plays on to the next bar and ends there (ringing out)
  // instead of at once: remaining then counts the frames to that bar.
  int32_t endAtBar = 0;
};

// Frames of the fade that closes a song's tail when its cell starts again
// before the tail has died away: at least this many, at most a block more.
constexpr int32_t TONMESH_TAIL_FADE_FRAMES = 512;

class Track {
 public:
  // cellCount is the cells of the row plus the no-cell cell (the last).
  Track(TonmeshSvr* server, int32_t index, int32_t cellCount, int32_t blockFrames,
        int32_t startCell, int32_t channels);
  ~Track();
  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;

  // Renders one block into the track's mix buffer: 1 when a cell sounded,
  // 0 when silent, ZV_ERR_ARG without buffers. Runs on the audio thread
  // under the application lock: no allocation, no file I/O.
  int32_t Render();
  // Swaps the content of the grid records of cells a and b and the cells
  // that play them. ZV_ERR_NOMEM when a cell or its record is missing.
  ZvResult SwapCells(int32_t a, int32_t b);

  int32_t NoCell() const { return cellCount - 1; }
  MmCell* Cell(int32_t i) const {
    return i >= 0 && i < cellCount ? cells[static_cast<size_t>(i)].get() : nullptr;
  }
  MmCell* CurrentCell() const { return Cell(current); }
  int32_t* Mix() const { return mix.get(); }

  int32_t index;
  int32_t cellCount;
  int32_t blockFrames;
  int32_t channels;
  // The PCM read cursor: the chunk list it walks, the chunk and where that
  // chunk starts in bytes.
  const AudioCacheChunk* cursorList = nullptr;
  const AudioCacheChunk* cursorChunk = nullptr;
  int64_t cursorStart = 0;
  int32_t status = 0;  // ZV_ERR_NOMEM when the buffers could not be had
  int32_t current;
  int32_t position = 0;  // frames in the current cell's bar grid
  std::vector<std::unique_ptr<MmCell>> cells;
  std::unique_ptr<int32_t[]> mix;
  std::unique_ptr<int32_t[]> staging;
  int32_t stagingLeft = 0;
  int32_t pending = -1;  // -1 none, -2 stop at the boundary, else a cell
  int64_t elapsedFrames = 0;
  int64_t framesInCell = 0;
  int64_t elapsedMs = 0;
  int64_t furthestMs = 0;
  TonmeshSvr* server;
  int32_t fadeState = 2;  // 2 fresh, 1 muted last block, 0 audible last block
  int32_t storedMode = 0;

  // Whether a song's tail still rings on the track.
  bool Ringing() const;
  // The current cell starts again at the track's next bar: a song plays on
  // up to the bar and rings out from there, anything else ends as a queued
  // cell's predecessor does. The caller holds the application lock.
  void RestartAtBar();
  // A stream made again for the cell (TonmeshGridCellContent::nextStream)
  // takes the place of its stream, which is set aside for the screens'
  // thread to release; nothing when the cell rings or a stream still waits
  // to be released. Under the application lock, while the cell is silent.
  void TakeNextStream(MmCell* cell);
  // Ends the tail of the cell's song at once, the stream rewound (none: every
  // tail). For a stop of the output or new content in the cell.
  void DropTails(MmCell* cell = nullptr);
  // The cell starts again while its tail rings: what is left of the tail
  // fades out over at least TONMESH_TAIL_FADE_FRAMES and the stream is
  // rewound for the new start.
  void CloseTail(MmCell* cell);

 private:
  // The tail of a MIDI cell's song that ended or was stopped: the stream's
  // blocks after the end, rendered on until they stay below the output's
  // last bit, played over whatever the track plays next.
  struct Tail {
    MmCell* cell = nullptr;           // the ringing cell; none once closing
    std::unique_ptr<int32_t[]> block;  // two blocks of the stream
    int32_t at = 0;                   // next frame of block to play
    int32_t end = 0;                  // frames held in block
    int32_t from = 0;                 // where in the block being rendered it begins
    int32_t fade = 0;                 // closing: frames of the fade, else 0
    int32_t faded = 0;                // frames of the fade played
    int64_t quiet = 0;                // frames in a row below the last bit
    int64_t rung = 0;                 // frames rendered since the end
    int64_t serial = 0;               // which tail began first
    bool Active() const { return cell != nullptr || at < end; }
  };
  static constexpr int32_t kTails = 2;

  void Silence(int32_t from, int32_t frames);
  // PCM of the cell from frame `at` of its content into out; frames written.
  int32_t ReadSource(MmCell* cell, int32_t at, int32_t frames, int32_t* out, int32_t gain);
  // Fills the pass from the stream's blocks; returns the gain still in force.
  int32_t RenderStreamPass(MmCell* cell, int32_t* out, int32_t pass, int32_t gain);
  void CompleteCell(MmCell* cell);
  void ChooseNext();
  // Makes a cell the current one with its whole length ahead; a stream
  // made again for it meanwhile takes the old one's place.
  void MakeCurrent(int32_t cell);
  // The cell's song ended, or was stopped, at frame `from` of the block:
  // its stream's blocks from there on become a tail. False when the cell
  // has no MIDI stream or no buffer was had.
  bool StartTail(MmCell* cell, int32_t from);
  // Adds every tail into the mix at the block's tail gain, from where the
  // tails were last played in this block up to frame `upTo`.
  void RenderTails(int32_t upTo);
  // Frees the tail at once; the stream is rewound when it still rings.
  void EndTail(Tail& tail);
  Tail* TailOf(const MmCell* cell);

  Tail tails_[kTails];
  int64_t tailSerial_ = 0;
  // In the block being rendered: the tails' gain, the frame up to which
  // they have been played, the frame the cells have reached, and whether a
  // tail sounded. Between blocks all 0.
  int32_t tailGain_ = 0;
  int32_t tailsAt_ = 0;
  int32_t cellsAt_ = 0;
  bool tailPlayed_ = false;
};

class TonmeshSvr : public ZvBase {
 public:
  // Constructs and initialises; the caller owns one reference. Null when the
  // object cannot be made.
  static TonmeshSvr* Create(QelAppTonmeshCore* core);

  TonmeshSvr();
  // Stops and releases the output, every cell's sources, the tracks.
  ~TonmeshSvr() override;
  const char* GetClassName() const override { return "TonmeshSvr"; }

  using ZvBase::Init;
  // Base init, then the output is started (StartOutput). 1, or 0 when the
  // base init failed; a server whose output could not be made answers
  // commands 1 and 2 with ZV_ERR_ARG.
  virtual int Init(QelAppTonmeshCore* core);

  // Runs a numbered command with the arguments in the core's command fields.
  // Codes outside 1-13, and 5, give ZV_ERR_ARG.
  int32_t Command(int32_t code, intptr_t argument);
  // The mix starts again from its beginning, as after command 2 and
  // command 1, but a mix that sounds keeps its output open: the first block
  // of the new start follows the last of the old one at once, the output
  // falling over its edge fade and rising again (a recording that starts a
  // playing mix). A mix that does not sound is stopped and played. Command
  // 1's result.
  int32_t PlayAgain();

  // The observer's callbacks. OnOutputFormat runs once the output format
  // is settled (when the output is made); Render on the audio thread.
  static void OnOutputFormat(QelFxPObserver* observer, const ZvAudioFormat* format, void* user);
  static ZvResult Render(QelFxPObserver* observer, int32_t* block, void* user, void* aux);

  // Appends a full record buffer to the core's recorded-buffer queue under
  // the application lock, in a node of the preallocated pool: ZV_OK, or
  // ZV_ERR_NOMEM when no node is free (the buffer is dropped and counted).
  ZvResult QueueRecordBuffer(const uint8_t* data, int32_t bytes);

  QelAppTonmeshCore* Core() const { return core_; }
  int32_t Quantum() const { return quantum_; }
  int32_t Running() const { return running_.load(); }
  // The adaptor that plays the mix while the output is open, else null.
  QelFxAdaptorAom* Adaptor() const { return adaptor_; }
  int32_t FormatKnown() const { return formatKnown_; }
  const ZvAudioFormat& Format() const { return format_; }
  double MsPerFrame() const { return msPerFrame_; }
  int32_t TrackCount() const { return static_cast<int32_t>(tracks_.size()); }
  Track* GetTrack(int32_t t) const {
    return t >= 0 && t < TrackCount() ? tracks_[static_cast<size_t>(t)].get() : nullptr;
  }
  QelFxP* Chain(int32_t n) const {
    return n >= 0 && n < static_cast<int32_t>(chains_.size()) ? chains_[static_cast<size_t>(n)]
                                                              : nullptr;
  }
  int32_t HasSounded() const { return hasSounded_; }
  int32_t Recording() const { return recording_; }

  // Sends a chain notification to the track's chain when it is a generator
  // chain. Runs under the application lock.
  void NotifyChain(int32_t track, int32_t event);
  bool IsGeneratorChain(int32_t chainIndex) const;
  const TonmeshGridLayout* Layout() const { return layout_; }

 private:
  friend class Track;

  int32_t Dispatch(int32_t code, intptr_t argument);
  int32_t StartOutput();
  void StopOutput();
  void SetFormatLocked(const ZvAudioFormat& format);
  ZvResult RenderBlock(int32_t* out);
  void MixTracks(int32_t* out, int32_t samples);
  // Copies what the recording takes of the block. spliced: the block is
  // the first of a start that kept the output open.
  void RecordBlock(int32_t* out, bool sounded, bool spliced);
  // Where the recording's first frame is heard, and whether its file takes
  // the output's edges (see QelAppTonmeshCore::recordFirstFrame).
  void NoteRecordingStart(bool spliced);
  // The block as the file holds it: the output's rise at the recording's
  // start and the fall at its end (heard too when the recording ends the
  // mix, which is silent after it).
  const int32_t* ShapeRecorded(int32_t* out, int32_t frames, int64_t left);

  int32_t Play();
  // The tracks ready to play, under the lock. fresh: from the mix's
  // beginning (the cells' play counts and ends cleared), as a stopped mix
  // or a restart starts.
  void PreparePlay(bool fresh);
  int32_t StopAll();
  // The tracks back at their start, as a stop leaves them; under the lock.
  void ResetTracksLocked();
  int32_t AttachCellContent();
  int32_t ReleaseCellSources();
  int32_t ReleaseCellSourcesAt(TonmeshGridCell* record);
  int32_t StopRecording();
  int32_t InstallChain(intptr_t index);
  int32_t SwapCellsCommand();
  int32_t QueueCell();
  int32_t StopTrackAtBoundary();
  int32_t PlayCellNow();
  int32_t ComputeFramesToBoundary();
  // The track and cell of the command's grid coordinates; ZV_ERR_NOMEM when
  // either is missing.
  ZvResult CommandCell(Track** track, int32_t* cell, bool needCell);
  void ReinitCell(MmCell* cell);
  // Objects that lose their last owner in a command are released after the
  // application lock is given up.
  void DeferRelease(ZvBase* object);
  void ReleaseDeferred();

  QelAppTonmeshCore* core_ = nullptr;
  const TonmeshGridLayout* layout_ = nullptr;
  QelFxAdaptorAom* adaptor_ = nullptr;  // one reference
  QelFxP* observer_ = nullptr;               // one reference
  QelFxObserverRecord callbacks_;
  int32_t formatKnown_ = 0;
  ZvAudioFormat format_{};
  int32_t blockFrames_ = 0;
  int32_t samplesPerBlock_ = 0;
  int32_t blockBytes_ = 0;
  int32_t quantum_ = 1;
  double msPerFrame_ = 0;
  std::vector<std::unique_ptr<Track>> tracks_;
  std::vector<QelFxP*> chains_;  // index 0 the main chain; the core owns them
  int32_t recording_ = 0;
  std::unique_ptr<uint8_t[]> recordBuffer_;
  int32_t recordBufferBytes_ = 0;
  int32_t recordFill_ = 0;
  // Read by the render without the lock: set by Play, cleared only once the
  // output has stopped, never in between (a restart leaves it set).
  std::atomic<int32_t> running_{0};
  int64_t recordLengthMs_ = 0;
  int32_t hasSounded_ = 0;
  bool lastSounding_ = false;  // whether a track sounded in the last block
  std::unique_ptr<int32_t[]> scratch_;  // the pre-render hook's block
  // The device the output plays on (the context's; not owned), for the
  // place of what is heard.
  ZvDeviceAudioWin32* output_ = nullptr;
  // Counts the starts of PlayAgain: a block mixed before one is neither
  // recorded nor counted on the clock after it.
  std::atomic<int32_t> playSerial_{0};
  int32_t spliceNext_ = 0;  // the next block starts the mix again (under the lock)
  // The recording's file takes the output's edges over this many frames
  // (0: none, a render), beginning this far into the rise; and whether the
  // mix ends with it.
  int32_t recordEdge_ = 0;
  int64_t recordRiseAt_ = 0;
  int32_t recordEndsMix_ = 0;
  std::unique_ptr<int32_t[]> recordShaped_;  // a block of the file's own shape
  ZvBase* deferred_[4] = {nullptr, nullptr, nullptr, nullptr};
};
