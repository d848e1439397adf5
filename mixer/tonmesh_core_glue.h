#pragma once
// The services of the application core that the mixer, the mix document and
// the options use, kept beside the engine half of QelAppTonmeshCore: making
// and addressing the mixer server, installing effect chains from their
// texts, releasing and reloading all cell content, clearing a mix, the
// message texts of the application catalogue, the data and mix paths, the
// rows of the mix list, and copying and deleting content files with their
// messages. It also holds the mix-level state that the engine half does not:
// mix type and version, the mute/solo tool, the volume indexes, the chain
// texts, the key, and the paths.
//
// Everything here runs on the screens' thread. Fields the render reads are
// changed under the application lock; content is loaded outside it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_catalog.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_stream.h"
#include "mixer/mix_document.h"
#include "mixer/tonmesh_core.h"

// The dialogs the glue asks for besides message boxes.
class TonmeshCoreDialogs {
 public:
  virtual ~TonmeshCoreDialogs() = default;
  // Asks for a line of text under the prompt; false when cancelled.
  virtual bool TextEntry(const char* prompt, std::string* text) = 0;
};

// Message ids of the application catalogue that the glue shows.
enum TonmeshMessageId : int32_t {
  TONMESH_MSG_SAVE_FAILED_TEXT = 15,
  TONMESH_MSG_SAVE_FAILED_TITLE = 16,
  TONMESH_MSG_NOTICE_TEXT = 27,
  TONMESH_MSG_NOTICE_TITLE = 28,
  TONMESH_MSG_LIST_NEW = 33,
  TONMESH_MSG_LIST_COPY = 34,
  TONMESH_MSG_LIST_DELETE = 35,
  TONMESH_MSG_LIST_NEW_SECOND_VIEW = 36,
  TONMESH_MSG_LIST_CHOOSE_COPY = 37,
  TONMESH_MSG_LIST_CHOOSE_DELETE = 38,
  TONMESH_MSG_COPY_NAME_PROMPT = 97,
  TONMESH_MSG_DELETE_TEXT = 512,
  TONMESH_MSG_DELETE_TITLE = 513,
  TONMESH_MSG_COPY_NO_SOURCE_TITLE = 529,
  TONMESH_MSG_COPY_OPEN_FAILED_TEXT = 530,
  TONMESH_MSG_COPY_OPEN_FAILED_TITLE = 531,
  TONMESH_MSG_COPY_FAILED_TEXT = 532,
  TONMESH_MSG_COPY_FAILED_TITLE = 533,
  TONMESH_MSG_MOVED_TEXT = 534,
  TONMESH_MSG_MOVED_TITLE = 535,
  TONMESH_MSG_MOVE_KEPT_TEXT = 536,
  TONMESH_MSG_MOVE_KEPT_TITLE = 537,
  TONMESH_MSG_COPY_NO_SOURCE_TEXT = 560,
};

class QelAppTonmeshCoreGlue {
 public:
  // Texts of ids below this are cached on first use.
  static constexpr int32_t kTextCacheSize = 1024;
  static constexpr const char* kCatalog = "corvastrelle/tonmesh/messages";
  static constexpr const char* kPaksFolder = "corvastrelle/tonmesh/paks";
  static constexpr const char* kDefaultMixName = "default";

  // The core must have its grid (QelAppTonmeshCore::Init) and outlive the glue.
  explicit QelAppTonmeshCoreGlue(QelAppTonmeshCore* core);
  ~QelAppTonmeshCoreGlue();
  QelAppTonmeshCoreGlue(const QelAppTonmeshCoreGlue&) = delete;
  QelAppTonmeshCoreGlue& operator=(const QelAppTonmeshCoreGlue&) = delete;

  // Sizes the per-track state after the core's grid and registers the
  // effect units. 1, or 0 when the core has no grid.
  int Init();
  QelAppTonmeshCore* Core() const { return core_; }

  // --- The server ---------------------------------------------------------
  // A command when a server exists; ZV_ERR_ARG and nothing done otherwise.
  int32_t ServerCommand(int32_t code, intptr_t argument);
  // Stops playback, releases the old server and makes a new one, then
  // attaches every cell's content and installs every chain. 0, or -1 when
  // no server could be made.
  int32_t CreateServer();
  void DestroyServer();

  // --- Content ------------------------------------------------------------
  // Releases every chain object and every cell's streams and cache entry;
  // the texts stay, so ReloadAllCells can load them again.
  void ReleaseAllContent();
  // Builds every chain from its text and loads every cell from its text.
  void ReloadAllCells();
  // An empty mix: all content released, every track and the globals at
  // their defaults, the cache purged, the default mix path.
  void NewMix();
  // Sets the text of a chain (0 main, 1 + t track t). A non-empty text
  // without '<' names a chain file, loaded whole as the text, but only for
  // a mix from our own storage (fromStorage 1); from anywhere else such a
  // value is dropped. ZV_ERR_ARG when the file cannot be loaded or for a
  // chain out of range.
  ZvResult LoadFxText(int32_t chain, const char* text, int32_t length, int32_t fromStorage = 1);
  // Builds the chain from its text and installs it (command 7 when a server
  // exists); an empty text removes the chain. ZV_ERR_ARG when the text makes
  // no effect (the chain is removed, the text kept).
  ZvResult ApplyFxCell(int32_t chain);
  // Puts a cell's content into track t, cell c and loads it; content that
  // the packs refuse is left out. The load's result.
  ZvResult SetCell(int32_t track, int32_t cell, const TonmeshMixCell& content);

  // The first volume index 0-127 whose curve gain reaches gain (below 1:
  // 0; unity and above: 127).
  static int32_t VolumeToIndex(int32_t gain);
  // A track's volume index (clamped) and its gain.
  void SetTrackVolumeIndex(int32_t track, int32_t index);

  // --- Paths --------------------------------------------------------------
  // The full path of a path below the data folder (absolute paths as they
  // are).
  std::string MakeDataPath(const std::string& relative) const;
  // "<mixes folder>/<mix name>.tonmesh".
  std::string DefaultMixPath() const;
  // The mix name from the mix path (after the last '/', up to the last
  // '.'); without either, the default mix path.
  void SplitMixPath();
  // The help viewer's terms page for the current pack.
  void SetPakTermsPage();

  // --- Messages -----------------------------------------------------------
  // The text of a message id of the application catalogue; the empty text
  // when there is none.
  const char* GetText(int32_t id);
  // A message box from two message ids (text, then caption); non-zero for
  // OK.
  int32_t ShowMessage(int32_t textId, int32_t titleId, int32_t buttons = 0);
  void ShowTextMessage();
  // OK/Cancel; true on OK.
  bool ConfirmDelete();
  // Asks, then deletes the file below the data folder. ZV_ERR_ARG when
  // refused or when the file could not be deleted (after a message).
  ZvResult DeleteFileConfirmed(const char* path);
  // Copies source (found through the file system) to target below the data
  // folder, in 4000-byte pieces through a temporary file, so a failed copy
  // leaves no part of a target; with move 1 the source is deleted too. Each
  // outcome shows its message. ZV_OK, or ZV_ERR_ARG after the message.
  ZvResult CopyFileToFolder(const char* source, const char* target, int32_t move);
  // Copies the current content file into its own folder under the mix name
  // with its own extension.
  ZvResult SaveContentCopy();

  // --- The mix list -------------------------------------------------------
  // The fixed first rows for the list mode.
  std::vector<std::string> MixListRows();
  // The fixed rows, then the mixes of the mixes folder (".tonmesh" files,
  // in listing order).
  ZvResult FillMixList(std::vector<std::string>* rows);
  // In mode 0 without a selected row (-1), flips the second view.
  void ToggleMixListView(int32_t selectedIndex);
  // Mode 1: asks for a name and copies the selected mix under it; mode 2:
  // deletes the selected mix (asking first).
  ZvResult HandleMixListAction(const char* selectedMix);

  // --- The mix document (mix_document.cpp) --------------------------------
  // Writes the current mix to out, or without one to the path (below the
  // data folder) as a whole file through a temporary one. A failed save
  // shows messages 15 and 16, keeps the old file and returns ZV_ERR_ARG. A
  // successful save to a file records the path as the mix path (unless it
  // is the ".autosave" backup) and deletes a backup opened earlier.
  ZvResult WriteMix(const char* path, ZvStream* out = nullptr);
  // Writes "<mixes folder>/<mix name><extension>" (".tonmesh" for null).
  ZvResult SaveMix(const char* extension = nullptr);
  // Reads a mix into the grid and the core: from data when given (a text
  // from outside our storage: an import), else from the file at path (below
  // the data folder, or in the mounted archives). ".tonmesh" is appended
  // unless the path ends in ".tonmesh" or ".autosave". ZV_ERR_ARG for a file
  // that cannot be read, is empty or too large, or holds no mix, and a main
  // chain file that cannot be loaded: then nothing has changed. The data is
  // never taken over.
  ZvResult ReadMix(const char* path, const uint8_t* data, uint32_t size, int32_t randomise);
  // Stops recording, reads the mix with the loading flag set and, for a new
  // mix, gives it the default name.
  ZvResult OpenMix(const char* path, int32_t isNew, const uint8_t* data, uint32_t size,
                   int32_t randomise);
  // The document of the current state.
  void CaptureMix(TonmeshMix* mix);

  // --- State --------------------------------------------------------------
  int32_t mixType = 0;
  int32_t defaultMixType = 0;
  int32_t midiRecordMode = 0;
  int32_t mixVersion = TONMESH_MIX_VERSION;
  int32_t muteSoloTool = 3;
  int32_t soloSnapshot = 0;
  std::string rootKey = "C";
  std::vector<int32_t> volumeIndex;    // per track
  std::vector<int32_t> savedMode;      // per track, the solo-all toggle's
  std::vector<std::string> chainText;  // 0 main, 1 + t track t

  // Paths. An empty data folder is the storage root.
  std::string dataFolder;
  std::string mixesFolder = "corvastrelle/tonmesh/mixes";
  std::string mixName = kDefaultMixName;
  std::string mixPath;      // "<mixes folder>/<mix name>.tonmesh" until a mix is read or saved
  std::string packFolder;   // the current pack's folder name
  std::string contentPath;  // the current content file
  std::string termsPage;
  // A ".autosave" backup that was opened: deleted after the next save.
  std::string pendingBackup;

  int32_t listMode = 0;  // 0 open, 1 copy, 2 delete
  int32_t listSecondView = 0;
  int32_t saving = 0;
  int32_t loading = 0;

  TonmeshRandom random;
  TonmeshPacks* packs = nullptr;          // not owned
  TonmeshCoreDialogs* dialogs = nullptr;  // not owned
  // How a saved file replaces the old one (rename(2) when null); tests
  // interrupt a save here.
  TonmeshAtomicFile::RenameFn renameFile = nullptr;
  // Pack folders that the last mix read refers to but are not installed.
  std::vector<std::string> missingPacks;

 private:
  // The grid record of track t, cell c; null outside the grid.
  TonmeshGridCell* TrackCell(int32_t track, int32_t cell);
  int32_t MessageBox(const char* title, const char* text, int32_t buttons);
  void Invalidate();
  ZvFileSystem* FileSystem() const;
  // Applies a read mix to the core and the grid.
  void ApplyMix(const TonmeshMix& mix);
  // Resolves the chain texts of a read mix (chain files loaded); ZV_ERR_ARG
  // when the main chain's file cannot be loaded.
  ZvResult ResolveFxTexts(TonmeshMix* mix, int32_t fromStorage);
  ZvResult ResolveFxText(std::string* text, int32_t fromStorage);
  void RememberMixPath(const std::string& path);

  QelAppTonmeshCore* core_;
  std::unique_ptr<StringResource> catalog_;
  bool catalogTried_ = false;
  std::vector<const char*> textCache_;
};
