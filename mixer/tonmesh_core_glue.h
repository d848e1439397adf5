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
// Beside them the glue holds the application services the screens call:
// options and fixed options (tonmesh_options.cpp), the recording format
// lists (record_formats.cpp), the master equaliser and its presets
// (eq_presets.cpp), content kinds, file filters and the opening of content
// in the synth editor (content_kinds.cpp), host information and codec
// lists, and the short texts: micro mixes (micro_mix.cpp), the export hub
// and menu dispatcher (export_hub.cpp), tunes and track texts
// (tune_text.cpp) and the import (text_import.cpp).
//
// Everything here runs on the screens' thread. Fields the render reads are
// changed under the application lock; content is loaded outside it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_catalog.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_stream.h"
#include "fx/qel_fx.h"
#include "mixer/audio_capture.h"
#include "mixer/codecs.h"
#include "mixer/content_hosts.h"
#include "mixer/eq_presets.h"
#include "mixer/export_hub.h"
#include "mixer/kept_file.h"
#include "mixer/mix_document.h"
#include "mixer/mix_recording.h"
#include "mixer/qel_hostinfo.h"
#include "mixer/record_formats.h"
#include "mixer/takes.h"
#include "mixer/text_import.h"
#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_options.h"
#include "mixer/tune_text.h"
#include "mixer/user_file.h"

// The dialogs the glue asks for besides message boxes.
class TonmeshCoreDialogs {
 public:
  virtual ~TonmeshCoreDialogs() = default;
  // Asks for a line of text under the prompt; false when cancelled.
  virtual bool TextEntry(const char* prompt, std::string* text) = 0;
  // The folder selector under caption (what the folder is for), starting at
  // startFolder (below the data folder); false when cancelled.
  virtual bool ChooseFolder(const char* caption, const char* startFolder, std::string* folder) {
    (void)caption;
    (void)startFolder;
    (void)folder;
    return false;
  }
  // A list to choose one row from, with a title and a row selected; the
  // chosen index, or -1 when cancelled.
  virtual int32_t ChooseItem(const char* title, const std::vector<std::string>& items,
                             int32_t selected) {
    (void)title;
    (void)items;
    (void)selected;
    return -1;
  }
};

// Message ids of the application catalogue that the glue shows.
enum TonmeshMessageId : int32_t {
  TONMESH_MSG_RECORDINGS_FOLDER = 8,
  TONMESH_MSG_TAKES_FOLDER = 14,
  TONMESH_MSG_CHOOSE_RECORDINGS_FOLDER = 1405,
  TONMESH_MSG_CHOOSE_TAKES_FOLDER = 1406,
  TONMESH_MSG_RECORDING_EMPTY_TITLE = 1411,
  TONMESH_MSG_RECORDING_EMPTY_TEXT = 1412,
  TONMESH_MSG_SAVE_FAILED_TEXT = 15,
  TONMESH_MSG_SAVE_FAILED_TITLE = 16,
  TONMESH_MSG_STORAGE_FAILED_TITLE = 1181,
  TONMESH_MSG_STORAGE_FAILED_TEXT = 1182,
  TONMESH_MSG_MAIL_SUBJECT = 18,
  TONMESH_MSG_MAIL_BODY_BEFORE = 19,
  TONMESH_MSG_MAIL_BODY_AFTER = 20,
  TONMESH_MSG_NOTICE_TEXT = 27,
  TONMESH_MSG_NOTICE_TITLE = 28,
  TONMESH_MSG_LIST_NEW = 33,
  TONMESH_MSG_LIST_COPY = 34,
  TONMESH_MSG_LIST_DELETE = 35,
  TONMESH_MSG_LIST_NEW_SECOND_VIEW = 36,
  TONMESH_MSG_LIST_CHOOSE_COPY = 37,
  TONMESH_MSG_LIST_CHOOSE_DELETE = 38,
  TONMESH_MSG_EQ_PRESET_PREFIX = 39,
  TONMESH_MSG_EQ_HIDE_EDIT = 40,
  TONMESH_MSG_EQ_SAVE = 41,
  TONMESH_MSG_EQ_RENAME = 42,
  TONMESH_MSG_EQ_DELETE = 43,
  TONMESH_MSG_EQ_SHOW_EDIT = 44,
  TONMESH_MSG_COPY_NAME_PROMPT = 97,
  TONMESH_MSG_EQ_NAME_PROMPT = 98,
  TONMESH_MSG_EQ_RENAME_PROMPT = 99,
  TONMESH_MSG_MIDI_WARNING_TITLE = 421,
  TONMESH_MSG_MIDI_WARNING_TEXT = 422,
  TONMESH_MSG_LIST_RECORD = 423,
  TONMESH_MSG_LIST_FOLDER = 424,
  TONMESH_MSG_LIST_PLAY = 425,
  TONMESH_MSG_LIST_DELETE_RECORDING = 426,
  TONMESH_MSG_LIST_FEWER = 427,
  TONMESH_MSG_LIST_MODE_AUDIO = 428,
  TONMESH_MSG_LIST_NAME = 429,
  TONMESH_MSG_LIST_BARS = 430,
  TONMESH_MSG_LIST_RATE = 431,
  TONMESH_MSG_LIST_FORMAT = 432,
  TONMESH_MSG_LIST_NUMBERED_OFF = 433,
  TONMESH_MSG_LIST_CHOOSE_RECORDING = 434,
  TONMESH_MSG_LIST_RENAME = 435,
  TONMESH_MSG_LIST_MIDI = 436,
  TONMESH_MSG_LIST_AUDIO = 437,
  TONMESH_MSG_LIST_TO = 438,
  TONMESH_MSG_RECORDING_FAILED_TEXT = 439,
  TONMESH_MSG_LIST_MORE = 440,
  TONMESH_MSG_LIST_MODE_MIDI = 441,
  TONMESH_MSG_RECORDING_LOST_TEXT = 442,
  TONMESH_MSG_LIST_NUMBERED_ON = 443,
  TONMESH_MSG_RECORDING_FAILED_TITLE = 444,
  TONMESH_MSG_MAIL_TEMPO = 445,
  TONMESH_MSG_MAIL_KEY = 446,
  TONMESH_MSG_MAIL_ONE_PACK = 447,
  TONMESH_MSG_MAIL_PACKS = 448,
  TONMESH_MSG_SAVED_TITLE = 449,
  TONMESH_MSG_SAVED_TEXT = 450,
  TONMESH_MSG_MAIL_ASK_TITLE = 451,
  TONMESH_MSG_MAIL_ASK_TEXT = 452,
  TONMESH_MSG_ATTACHMENT_NAME = 453,
  TONMESH_MSG_TAKE_PREFIX = 479,
  TONMESH_MSG_TAKE_CELL = 480,
  TONMESH_MSG_TAKE_STATUS = 481,
  TONMESH_MSG_TAKE_RECORDING = 491,
  TONMESH_MSG_MAIL_CHOOSER_TITLE = 500,
  TONMESH_MSG_MAIL_SENT_TITLE = 501,
  TONMESH_MSG_MAIL_SENT_TEXT = 502,
  TONMESH_MSG_MAIL_FAILED_TITLE = 503,
  TONMESH_MSG_MAIL_FAILED_TEXT = 504,
  TONMESH_MSG_DELETE_TEXT = 512,
  TONMESH_MSG_DELETE_TITLE = 513,
  TONMESH_MSG_OPEN_REFUSED_TITLE = 524,
  TONMESH_MSG_OPEN_REFUSED_TEXT = 525,
  TONMESH_MSG_OPEN_CONVERTS_TITLE = 526,
  TONMESH_MSG_OPEN_CONVERTS_TEXT = 527,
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
  TONMESH_MSG_OPEN_MISSING_TITLE = 599,
  TONMESH_MSG_OPEN_MISSING_TEXT = 600,
  TONMESH_MSG_EDITOR_FAILED_TITLE = 601,
  TONMESH_MSG_EDITOR_FAILED_TEXT = 602,
  TONMESH_MSG_TAKE_NEXT_COUNTING = 1149,
  TONMESH_MSG_PARTIAL_MIX_TITLE = 1360,
  TONMESH_MSG_PARTIAL_MIX_TEXT = 1361,
  TONMESH_MSG_SAVE_FAILED_NEW_TEXT = 1366,
  TONMESH_MSG_TAKE_INPUT_SILENT = 1146,
  TONMESH_MSG_TAKES_TITLE = 89,
};

// Makes a text empty.
void ZvClearText(char* buffer);
void ZvClearText(std::string* text);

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
  // their defaults, the cache purged, the default mix path. A mix with
  // unsaved changes is backed up first (BackUpUnsavedMix).
  void NewMix();
  // NewMix without the backup, for a read that has made it already.
  void ClearMix();
  // Sets the text of a chain (0 main, 1 + t track t). A non-empty text
  // without '<' names a chain file, loaded whole as the text, but only for
  // a mix from our own storage (fromStorage 1); from anywhere else such a
  // value is dropped. ZV_ERR_ARG when the file cannot be loaded or for a
  // chain out of range.
  ZvResult LoadFxText(int32_t chain, const char* text, int32_t length, int32_t fromStorage = 1);
  // Builds the chain from its text and installs it (command 7 when a server
  // exists); an empty text removes the chain. ZV_ERR_ARG when the text makes
  // no effect (the chain is removed, the text kept). A text that asks more
  // than a chain may hold (units, parameters, voices past their limits)
  // makes the part within them: one line on stderr names what was left
  // out (while a mix is read, its line about the mix does), and
  // chainsLeftOut gathers it.
  ZvResult ApplyFxCell(int32_t chain);
  // What the chains built since it was cleared left out of their texts,
  // chain by chain ("the effect chain of track 2: 44 units past the first
  // 256 of a graph"); a mix that asked for that is read only in part.
  std::string chainsLeftOut;
  // Set while a mix is read: its own line says what its chains left out.
  bool readingMixChains = false;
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
  // The boxes through which the files a person names are checked and
  // asked about (mixer/user_file.h).
  TonmeshUserFileBox UserFileBox();
  // Copies source (found through the file system) to target below the data
  // folder, in pieces through a temporary file, so a failed copy leaves no
  // part of a target; with move 1 the source is deleted too. target is a
  // name the person chose: a bad name is refused with its reason, a copy
  // onto its source is refused, and a file there is replaced only after
  // the person said Yes. Each outcome shows its message. ZV_OK, or
  // ZV_ERR_ARG after the message (or the person's No).
  ZvResult CopyFileToFolder(const char* source, const char* target, int32_t move);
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
  // is the ".autosave" backup), deletes the mix's backups (one opened
  // earlier, one written for it) and counts the mix as saved. With
  // takenMeanwhile (a save where nothing was when the user was asked) the
  // finished file is moved only where nothing is: when a file came there
  // meanwhile, that file is kept, *takenMeanwhile is set and ZV_ERR_ARG
  // returned without a message (the caller asks about it).
  ZvResult WriteMix(const char* path, ZvStream* out = nullptr, bool* takenMeanwhile = nullptr);
  // Writes "<mixes folder>/<mix name><extension>" (".tonmesh" for null);
  // takenMeanwhile as for WriteMix.
  ZvResult SaveMix(const char* extension = nullptr, bool* takenMeanwhile = nullptr);
  // The document of the current mix as kept at p (below the data folder),
  // and the file written whole or not at all, without a message.
  std::string MixText(const std::string& p);
  // bound: a file below the data folder the written one is no more open
  // than (the mix a backup is of), or empty. rename: how the finished file
  // is moved into place (renameFile when null).
  ZvResult WriteMixFile(const std::string& p, const std::string& bound = std::string(),
                        TonmeshAtomicFile::RenameFn rename = nullptr);
  // Reads a mix into the grid and the core: from data when given (a text
  // from outside our storage: an import), else from the file at path (below
  // the data folder, or in the mounted archives). ".tonmesh" is appended
  // unless the path ends in ".tonmesh" or ".autosave". ZV_ERR_ARG for a file
  // that cannot be read, is empty or too large, or holds no mix, and a main
  // chain file that cannot be loaded: then nothing has changed. The data is
  // never taken over. A file of the disk of that path is read, else the
  // archives' file (only the archives' for a template); a file there that
  // cannot be read is not passed over. readFailure says why a read failed. A
  // document cut short opens with what was read and a warning (a line on
  // stderr and a box), and partialMixPath keeps its file. A backup opens as
  // the mix whose file name it holds.
  ZvResult ReadMix(const char* path, const uint8_t* data, uint32_t size, int32_t randomise);
  // Why the last ReadMix did not read its mix, in words that follow the
  // file's name ("cannot be read (Permission denied)", "holds no mix", "is
  // empty"); empty after a read that opened it.
  std::string readFailure;
  // The file (its full path) a save of the current mix would replace while
  // the mix was read only in part from it; empty otherwise. Cleared when
  // the mix is saved or replaced.
  std::string partialMixPath;
  // Stops recording, reads the mix with the loading flag set and, for a new
  // mix, gives it the default name.
  ZvResult OpenMix(const char* path, int32_t isNew, const uint8_t* data, uint32_t size,
                   int32_t randomise);
  // The document of the current state.
  void CaptureMix(TonmeshMix* mix);

  // --- Unsaved work (mix_document.cpp) -------------------------------------
  // True when the current mix differs from what it was when last read,
  // started or saved, and while a mix reopened from its backup is not saved.
  bool HasUnsavedChanges();
  // The current mix counts as saved from now on.
  void KeepAsSaved();
  // A mix with unsaved changes is written whole (or not at all) as its
  // automatic backup "<mixes folder>/<mix name>.autosave", without a
  // message; the next start reopens it (StateMixPath). ZV_OK also when there
  // is nothing to keep; ZV_ERR_ARG when the backup cannot be written
  // (NoteUnsaved has been told).
  ZvResult BackUpUnsavedMix();
  // Called from the application's tick (never the audio thread): at most
  // every kBackupDelayMs, a mix whose content changed since it was last
  // kept or backed up is backed up (BackUpUnsavedMix). True when a backup
  // was written now (the state should point at it). Nothing while document
  // work is held: the grid may then be half of another mix.
  bool BackUpSoon(uint32_t now);
  // Document work: a mix being read, replaced or saved (an open, an import,
  // a new mix, a pack change, a save with its title and failure boxes).
  // Until it ends the grid, the mix's name and its saved copy need not
  // belong to one mix, yet a box inside the work lets the tick run: while
  // one is held no backup is written by the tick or at the program's end,
  // and the screens write no state. Counted, so work inside work is one;
  // the end of the outermost calls onDocumentWorkEnded, which writes the
  // state naming the mix then open. Held on the thread that runs the tick.
  class DocumentWork {
   public:
    explicit DocumentWork(QelAppTonmeshCoreGlue* glue) : glue_(glue) { ++glue_->documentWork_; }
    ~DocumentWork() {
      if (--glue_->documentWork_ == 0 && glue_->onDocumentWorkEnded) glue_->onDocumentWorkEnded();
    }
    DocumentWork(const DocumentWork&) = delete;
    DocumentWork& operator=(const DocumentWork&) = delete;

   private:
    QelAppTonmeshCoreGlue* glue_;
  };
  bool DocumentWorkHeld() const { return documentWork_ > 0; }
  std::function<void()> onDocumentWorkEnded;
  static constexpr uint32_t kBackupDelayMs = 3000;
  // Where this mix's backup goes: the backup it was opened from or the one
  // written for it, else "<mixes folder>/<name>.autosave" or, when another
  // mix's backup has that name, "<name>-2.autosave" and so on (empty when
  // 99 are taken).
  std::string BackupPath();
  // How a second file of one name is named in the mixes folder, so neither
  // replaces the other: the first of "<mixes folder>/<name><extension>",
  // "<name>-2<extension>" ... "<name>-99<extension>" with nothing there (not
  // even a link), or empty when all are taken.
  std::string FreeMixesPath(const std::string& name, const char* extension);
  // How a write under a free name ended.
  enum FreeNameWrite { kFreeNameWritten, kFreeNameAllTaken, kFreeNameLeadsOut, kFreeNameFailed };
  // A new mix file under the first free name of title (FreeMixesPath with
  // ".tonmesh"): write(path) writes it, moved only where nothing is, so a
  // file that came meanwhile is never replaced and the next free name is
  // tried. *path gets the name below the data folder; a failed write keeps
  // its errno.
  FreeNameWrite WriteUnderFreeName(const std::string& title,
                                   const std::function<ZvResult(const std::string& path)>& write,
                                   std::string* path);
  // The mix a later start reopens: a mix the start could not open (held),
  // else the backup just written for the current mix or the one it was
  // opened from (kept until the mix is saved), else its path.
  const std::string& StateMixPath() const {
    return !heldMixPath.empty()    ? heldMixPath
           : !writtenBackup.empty() ? writtenBackup
           : !pendingBackup.empty() ? pendingBackup
                                    : mixPath;
  }
  // Called (on the thread that saves) when the file the state names for
  // the open mix changes: a save under a title, its backups discarded. It
  // runs after the new file is complete and before the backups it replaces
  // are removed, so a state written by it never names a removed file. Also
  // inside a save's document work: at that moment the mix, its name and
  // its file agree.
  std::function<void()> onStateMixChanged;
  // The mix to open for a path a state names: the path itself, or for a
  // backup that is gone (saved or discarded after the state was written),
  // the mix it was of ("<name>.tonmesh" beside it, or without a "-N" the
  // backup's name took), or empty when that has no file either.
  std::string StateMixToOpen(const std::string& path) const;
  // The mix the state named that the start could not read, and its pack:
  // kept as the state's until the user opens, starts or saves another mix,
  // so a later start tries it again.
  std::string heldMixPath;
  std::string heldPack;
  // Whether a mix path (below the data folder) names nothing on the disk or
  // in the archives: a new mix not yet saved. A path the disk cannot answer
  // for (a folder that cannot be searched) is not gone.
  bool MixFileGone(const std::string& path) const;
  // The mix a backup restores, given the path its own file name gives: the
  // opening mix of the pack the backup names when that is the mix it was
  // made of, else that path.
  std::string PackMixOfBackup(const std::string& path, const TonmeshMix& mix);
  // The user does not keep the changes (Exit or New answered "don't save"):
  // the mix's backups are deleted (the one it was opened from, one written
  // for it) and the mix as it is counts as saved.
  void DiscardUnsavedChanges();
  // A file the program keeps by itself (its settings, its state, a backup)
  // could not be written: while the window runs the first such failure
  // shows one box; at shut-down (shuttingDown) the path is listed in the
  // context's unsavedAtExit, which the program names once as it ends. A
  // file the storage folder's rule refused (platform/pf_kept_folder.h) is
  // neither: its writer said why.
  void NoteUnsaved(const std::string& path);
  // OpenMix of a path that exists (below the data folder or in the mounted
  // archives), or of the data given. ZV_ERR_ARG for a path found nowhere.
  ZvResult OpenMixByPath(const char* path, const uint8_t* data, uint32_t size, int32_t randomise);
  // A row chosen in the mix list: a folder row flips the list's second
  // view; the list's "New Empty", "New Random" and "New" entries (with or
  // without a leading blank) that the program's archives hold open as a new
  // mix (OpenTemplateMix); any other mix opens as itself, a file of the
  // user's of such a name too.
  ZvResult HandleFileListSelect(const char* path, int32_t isFolder);
  // A new mix named "default" from a template mix the program ships at path
  // (read from its archives alone, never from a file of the user's of that
  // name), with the randomise fill for 1; an empty new mix when the
  // template cannot be read. ZV_OK.
  ZvResult OpenTemplateMix(const std::string& path, int32_t randomise);
  // Whether the disk holds something at path (below the data folder): a
  // file of the user's, not one the program's archives ship.
  bool IsUsersFile(const std::string& path) const;

  // --- Packs and small services -------------------------------------------
  // The usable pack (state 1) of a folder name; 1 and the pack, or 0.
  int32_t FindPackByFolder(const char* folder, TonmeshPackInfo* pack);
  // The 1-based index of name among the first 255 names (ASCII case
  // ignored); 0 when it is not there.
  static int32_t FindNameIndex(const char* const* names, int32_t count, const char* name);
  // 1 while a modal state of the screens is set.
  int32_t IsBusy() const { return modalStates[0] || modalStates[1] ? 1 : 0; }
  // ZvOpenWebLink with the screen's message box asking.
  ZvResult OpenWebLink(const char* url);

  // --- Options (tonmesh_options.cpp) --------------------------------------
  // Reads the fixed options: the user's file at path below the data folder
  // when it can be used whole, else the program's content's of that name:
  // the product settings, the recording lists and the defaults of the
  // options; the text is kept for ReadEqSettings. A user's file that is
  // there but cannot be used (no regular file, unreadable, too large,
  // empty, no well-formed XML, no format and rate to record the mix or takes
  // in) is named in one line on stderr and left as it is; so is each value
  // not taken from the file read (TonmeshRefusedValue). ZV_OK, or
  // ZV_ERR_ARG when neither can be used (the built-in defaults stay).
  ZvResult ReadFixedOptions(const char* path = TONMESH_FIXED_OPTIONS_PATH);
  // Reads the options file below the data folder over the fixed defaults
  // and applies the mix format and the master volume; the text is kept for
  // ApplyEqPresets. ZV_OK, or ZV_ERR_ARG when it cannot be loaded or is
  // empty (every default stays). A file that is there but cannot be read
  // is named once on stderr and kept (optionsState).
  ZvResult ReadOptions(const char* path = TONMESH_OPTIONS_PATH);
  // Writes the options file below the data folder, whole or not at all,
  // creating its folder, when an option changed since the start
  // (KeepOptionsBaseline) or the last write: options that did not change
  // are not written (ZV_OK). ZV_ERR_ARG with the old file kept (and
  // NoteUnsaved told). Over a file that could not be read it moves the old
  // file aside to "options.xml.bad" first; a folder or FIFO in its place is
  // never written (the start said so).
  ZvResult WriteOptions(const char* path = TONMESH_OPTIONS_PATH);
  // The options as the start left them count as unchanged.
  void KeepOptionsBaseline();
  // The options text of the current settings.
  void OptionsText(std::string* out) const;
  // The master volume index (0-127) and its gain. The options file's volume
  // is at least 20.
  void SetVolumeIndex(int32_t index);
  TonmeshOptionsLimits OptionLimits() const;

  // --- Recording format lists (record_formats.cpp) ------------------------
  // The number of ';'-terminated entries.
  static int32_t CountListEntries(const char* text);
  // The list with every name written '%' and a number replaced by that
  // catalogue text ("?" when there is none or it is "unknown"; its commas
  // and semicolons become blanks so the list keeps its shape).
  std::string ExpandNameList(const char* text, size_t length);
  // Entry index (0-based) of a format list into record's name, extension,
  // bits and encoding; of a rate list into its rate and channels. count is
  // the list's entry count. ZV_ERR_ARG for an index outside 0..count-1, a
  // list with too few entries, or an entry missing a comma before its ';'.
  static ZvResult ParseFormatEntry(const char* list, TonmeshRecordFormat* record, int32_t count,
                                   int32_t index);
  static ZvResult ParseRateEntry(const char* list, TonmeshRecordFormat* record, int32_t count,
                                 int32_t index);
  // The chosen entries of the mix recording (capture) lists into
  // recordFormat (voiceFormat); an index that does not parse falls back to
  // the list's default. ZV_ERR_ARG when neither parses.
  ZvResult SelectRecordFormat();
  ZvResult SelectVoiceFormat();

  // --- Master equaliser and presets (eq_presets.cpp) ----------------------
  // Makes the unit for the layout (5 or 10 bands), clears both gain tables
  // and installs it as the core's master equaliser (not in use until a gain
  // is set). ZV_ERR_ARG when the unit cannot be made (gains are then kept
  // and clamped, and nothing is sent).
  ZvResult CreateEqualiser(int32_t bandCount);
  void DestroyEqualiser();
  // The base frequency, then every gain.
  void ApplyEqSettings();
  // Clamps every band of the current table, sends it and updates the flag.
  void PushEqGains();
  // Clamps and sends one band.
  void SetEqBandGain(int32_t band, int64_t gain);
  void UpdateEqInUse();
  // Switches the equaliser off (1: the mix goes out unequalised, the gains
  // kept) or on again (0); kept in the options with the gains.
  void SetEqBypass(int32_t bypass);
  void SaveEqState();
  void RestoreEqState();
  // Base frequency and band steps from fxeq5 and fxeq10 of a fixed options
  // text (null: the kept one, which is then freed).
  void ReadEqSettings(const char* text = nullptr, size_t length = 0);
  // Gains of fxeq<n> into gains and the name into that layout's name.
  ZvResult ReadEqPreset(const char* text, size_t length, int32_t bands, int32_t* gains);
  // The element line of a layout's current preset.
  ZvResult WriteEqPresetElement(ZvStream* out, int32_t bands);
  // Applies the presets of the kept options text to both layouts and frees
  // the text.
  void ApplyEqPresets();
  // Asks for a name and saves the current preset; SaveEqPresetAs with a
  // given name, which the preset keeps. Its file name takes the preset
  // prefix in front unless the name begins with it: the prefix marks the
  // user's own presets, the only ones the list renames and deletes.
  // ZV_ERR_ARG for a name that is empty or holds '/' or a backslash, when
  // cancelled, or when the file cannot be written (the old file kept).
  ZvResult SaveEqPreset();
  ZvResult SaveEqPresetAs(const char* name);
  // 1 for a preset file of the current layout.
  int32_t IsEqPresetFile(const char* name) const;
  // Fills eq.rows for the list mode (command rows first) and returns them.
  const std::vector<std::string>& FillEqPresetList();
  // A chosen row: a command, or a preset loaded and applied (2: redraw).
  // In list modes 2 and 3 the chosen preset is renamed or deleted.
  int32_t LoadEqPreset(int32_t row);
  int32_t RenameOrDeleteEqPreset(int32_t row);
  // Renames a preset file within its folder (the prefix in front of the new
  // name), never over another, and gives the preset inside the new name. A
  // refusal (a name that cannot name a file, another preset's name) says
  // why in a box.
  ZvResult RenameEqPreset(const char* file, const char* newName);
  // The panel: keys move the focus or the focused band (n steps), the pen
  // picks an area or sets a band, the OK key runs the focused area. 0 when
  // nothing happened, TONMESH_EQ_CLOSE_PANEL when the panel is to close
  // (the preset list is then filled for the list screen), else 1.
  int32_t EqKeyUp(int32_t n);
  int32_t EqKeyDown(int32_t n);
  int32_t EqPenDown(int32_t x, int32_t y);
  int32_t EqCommand();
  QelFxP* EqualiserUnit() const { return eqUnit_.get(); }

  // --- Host information ---------------------------------------------------
  // Makes the host information from the storage root and hostinfo.xml.
  ZvResult CreateHostinfo();

  // --- Content kinds and opening (content_kinds.cpp) ----------------------
  // 0 for a listed or unknown extension; 1 for MIDI-like, generative,
  // mobile XMF and audio files; a ".synvale" name's scheme value (33 outside
  // the scheme). extension may be null (taken from the name).
  int32_t ClassifyFile(const char* name, const char* extension, int32_t* number) const;
  // The list colour of a name.
  uint32_t ClassifyFileToKind(const char* name) const;
  static bool IsMidiLikeExtension(const char* extension);
  static bool IsGenwoldExtension(const char* extension);
  static bool IsSynvaleExtension(const char* extension);
  bool IsPlayableMediaExtension(const char* extension) const;
  bool IsListedExtension(const char* extension) const;
  // File-list filters: 1 show, 0 hide. The content list by its mode: 0
  // content files and listed files, 1 content without the "a" flag, 2
  // listed files only, 3 content with the "a" flag. synthOnly admits synth
  // pieces only with the "m" flag and no listed files; editableOnly only
  // synth pieces, ".mid" files and generative pieces. A name without '.' is
  // never shown.
  int32_t FilterContentFile(const char* name) const;
  int32_t FilterListedFile(const char* name) const;
  int32_t FilterMixFile(const char* name) const;
  // Loads an image through the image loader; a missing file other than a
  // ".bmp" falls back to the ".bmp" of its stem. ZV_ERR_ARG when none loads.
  ZvResult LoadImage(const char* path, TonmeshImage* out, int32_t flag = 0);
  // ".synvale" opens in the synth editor; ".mid" and ".genwold" open after a
  // notice; any other file of the disk opens, when the user agrees, in the
  // desktop's program for it (OpenElsewhere); anything else is refused with a
  // message (ZV_ERR_ARG).
  ZvResult OpenContentByExtension(const char* path);
  // Asks, then hands a file of the disk to the desktop's opener. ZV_OK once
  // it started; ZV_ERR_ARG without an opener, for a file not on the disk, or
  // when the user declines.
  ZvResult OpenElsewhere(const char* path);
  // The message for a file that cannot be opened.
  void ShowOpenRefused();
  // The application tick's part for the host: an opening that failed after
  // it started is told now (on the screens' thread).
  void HostTick();
  // Without a name the recent-file chooser picks one (0 when cancelled); a
  // missing file and an editor that cannot open it give ZV_ERR_ARG after a
  // message (none when quiet: the caller says what went wrong). A piece
  // opened is the mixer's most recent file.
  ZvResult ChooseAndOpenContentFile(const char* name, int32_t quiet = 0);
  // The editor of that class path on the file, its player set up as the
  // mix is (EditorPlayer).
  ZvResult OpenInHostedEditor(const char* name, const char* editor, int32_t askPlaying = 0);
  TonmeshEditorPlayer EditorPlayer() const;
  // A mix or piece the user opened or saved goes first in the mixer's
  // recent files.
  void RememberRecentFile(const std::string& path);
  void CloseHostedEditor();
  // The editor's file opener: "device/" paths map through the host
  // information, others go below the data folder. Mode "c" prepares the
  // path for a write (its folders are made) and returns null; modes
  // beginning with 'r' open it for reading; other modes for writing. Null
  // when it cannot be opened.
  ZvStream* OpenHostedFile(const char* path, const char* mode);
  // Where OpenHostedFile finds path on disk; empty when nowhere.
  std::string HostedFilePath(const char* path);
  // The editor saved a piece at path: cells playing it reload, and cells
  // that held the previously edited piece take the new one.
  ZvResult OpenContentFile(const char* path);

  // --- Short texts: micro mixes (micro_mix.cpp) ---------------------------
  // The standard chain texts (chains.txt below the data folder, else in the
  // program's content): table[n] is text n, absent ones empty.
  void LoadStandardChains(std::vector<std::string>* table);
  // The current mix as a micro-mix text. 0 after a message for a mix whose
  // pack is no maker pack or whose tempo passes 255; 0 silently for a cell
  // path with fewer than two '/'.
  int32_t EncodeMicroMix(std::string* text);
  // Writes the mix document of a micro mix's bytes into out (rewound) and
  // gives its pack's folder. 1, or 0 for bytes that do not decode.
  int32_t DecodeMicroMix(const uint8_t* bytes, size_t count, ZvStream* out, std::string* packName);

  // --- The export hub and the menu dispatcher (export_hub.cpp) ------------
  // Asks for one of the eight export choices and puts its text on the
  // clipboard, with a message. 1 when something was put there, else 0. With
  // mail on (fixed option mail/sendon 1) and the desktop's mail program, the
  // mail text goes to a new mail instead (1 when it took it).
  int32_t Export();
  // Hands the mail export's text to the desktop's mail program with the mail
  // subject; true when it took it (and said so). False when mail is off or
  // there is no mail program, and after the failure was shown.
  bool MailExportText(const std::string& text);
  // The mix's name as its exports name it ("Untitled" for none).
  std::string ExportTitle() const;
  // The cells an exported text cannot carry, one "Track t, cell c: name"
  // line each (both 1-based): a text names the cells' files, and only the
  // content of packs is found again (or asked for) where it is imported; a
  // file elsewhere in the user's storage is not.
  std::vector<std::string> CellsLeftBehind();
  // The title the screens show for the mix (its own name, or its pack's for
  // a pack's opening mix); empty without screens. A mailed mix's subject
  // names it.
  std::string shownTitle;
  // The text of an export choice (TonmeshExportChoice; fullPage picks the
  // full web page over the fragment) without asking or touching the
  // clipboard; the done message of the choice in doneMessage. 1, or 0 after
  // the choice's failure message (or silently for a template that cannot be
  // loaded).
  int32_t ExportText(int32_t choice, int32_t fullPage, std::string* text,
                     std::string* doneMessage = nullptr);
  // 2 handled (redraw), 0 handled, ZV_ERR_UNKNOWN not handled: 6 exports,
  // 7 imports from the clipboard, 15 and 19 choose a content file and open
  // it in the synth editor (15 quietly), 54-60 and 62-66 open their web
  // links; every other command goes to the menu screen.
  int32_t RunMenuCommand(int32_t command);
  // A menu row: tried as an option toggle first; when that does not know
  // it and the row was chosen (flag bit 8), run as a menu command.
  int32_t OnMenuItem(int32_t command, int32_t flags);
  // The mixer's menu (commands 4, 50 and 67 with their labels), built once;
  // RunMixMenu runs the command of a row.
  const std::vector<TonmeshMenuEntry>& BuildMixMenu();
  int32_t RunMixMenu(int32_t row);

  // --- Tunes and track texts (tune_text.cpp) ------------------------------
  // A tune's bytes into a Standard MIDI File, or for a generative tune the
  // generative document, written to out (which must seek), and the chains
  // the tune names. 1, or 0 for bytes that do not decode.
  static int32_t DecodeTune(const uint8_t* bytes, size_t count, ZvStream* out,
                            TonmeshTuneRefs* refs);
  // A track text into its tune text. 1, or 0 for a text that does not
  // convert.
  static int32_t ConvertTrackText(const char* text, size_t length, std::string* tune);
  // The settings block of the text after a key's number: ";" then up to
  // seven records "[uTYPE:]ID=VALUE" separated by ";", read up to end or the
  // first record that does not fit.
  static void WriteTrackSettings(ZvBitVector* bits, const char* text, const char* end);
  // Reads a settings block: the records' "ID=VALUE" joined by ";" per object
  // type. 1, or 0 for too few bits or an object type past 7.
  static int32_t ReadTuneSettings(ZvBitVector* bits, std::string texts[8]);
  // Sets the first value of parameter id of the n-th object of a type;
  // nothing when there is no such object or parameter.
  static void SetNthObjectParam(genwold_File* document, int32_t type, int32_t n, int32_t id,
                                const char* value);

  // --- Import (text_import.cpp) -------------------------------------------
  // Recognises a track text, a tune, a micro mix, or a mix in mail, forum
  // or web text, and turns it into what the application opens. 2 handled,
  // -1 failed (after its message).
  int32_t ImportText(const char* text, size_t length);
  int32_t ImportFromClipboard();
  // What the engine does with handed-over data: a mix is opened (as an
  // import) once its pack is current; a synth piece is written to
  // "corvastrelle/media/web/NAME" and opened in the synth editor when there
  // is one. ZV_OK, or ZV_ERR_ARG after a message.
  ZvResult LoadImportedData(const char* name, const uint8_t* data, uint32_t size);

  // --- Recording the mix (mix_recording.cpp) ------------------------------
  // Stops a running recording and playback and starts a new one: in mode 0
  // an audio file of the chosen format below the recordings folder, in mode
  // 1 MIDI (no file; a warning when the grid holds content it leaves out).
  // Then the mix plays (Resume) from its beginning; a mix that was stopped
  // stops again when the recording ends. ZV_OK also when no folder was chosen (no
  // recording starts); an error after the failure message when the format,
  // the encoder, the output or the recording's buffers cannot be had.
  ZvResult StartRecording(int32_t mode);
  // Ends the recording: drains the queue, finishes the file and names it,
  // then AfterRecording; a failed write, an encoder that failed or sound
  // lost for want of buffers deletes the file and shows the failure, and a
  // recording that holds no frame is not kept either (said in a box). With
  // hold, what the end has to tell waits for TellHeldRecordingEnd; the file
  // is finished (or removed) and the mix it started stopped all the same.
  void StopRecording(bool hold = false);
  void StopRecordingIfActive();
  // From the tick: StopRecording when recording and the render has counted
  // the remaining bytes down to 0 or below. First tells what a recording
  // that ended under a box held back.
  void StopRecordingWhenDone(bool hold = false);
  // Component thread: a recording whose file could not be written stops at
  // once, said in a box and a line, instead of running on into nothing.
  void StopRecordingIfFailed(bool hold = false);
  // The tick while a box waits for its answer (its loop runs nested in the
  // handler that opened it): a recording that is done or failed ends as
  // without the box, its file finished at once, but its box (the saved
  // message, the mail offer, a failure) waits until no box is open.
  void EndRecordingUnderBox();
  // What a recording that ended under a box has to tell, now (nothing when
  // none did); the soft keys follow the end the box kept them from.
  void TellHeldRecordingEnd();
  bool RecordingEndHeld() const { return rec.heldEnd != TONMESH_RECORDING_END_NONE; }
  // At the start: recordings a killed program left in the recordings
  // folder ("NAME.part", named as CreateRecordingFile names them with the
  // options in effect, a regular file) take their name, or the first free
  // number when a file has it, each said in one line on stderr. Only a part
  // of this program's writer is taken: one no live writer holds (its lock
  // is free) whose header, which the writer brought up to date after every
  // drain, is the writer's own and states sound that is all there; it is
  // kept to its last write (the header then states the whole frames the
  // file holds). Any other file of such a name (another program's, an
  // empty one, bytes of no format) is left as it is and not named. The
  // names they took.
  std::vector<std::string> KeepLeftRecordings();
  // The application tick's part (every 50 ms, on the screens' thread):
  // drains the queue into the file and brings its header up to date, stops
  // a recording that is done, and runs the takes' tick.
  void RecordingTick();
  // Writes the queued buffers and patches the header; ZV_ERR_ARG when a
  // write failed (the recording is then marked failed).
  ZvResult FlushRecording();
  // Names and creates the recording file ("NAME.part" until it ends) in the
  // recordings folder; the path below the data folder into path. Null when
  // no folder is chosen or the file cannot be created.
  ZvStream* CreateRecordingFile(std::string* path);
  // The recordings folder, asking the user with ask 1 when none is
  // chosen; null when there is none. A chosen folder that is not there (a
  // card not inserted) stays chosen, in memory and in the options: this run
  // records into the program's own recordings folder instead, said once in
  // a line.
  const std::string* GetMixRecordingFolder(int32_t ask);
  // The folder recordings go to now: the one above, else the program's own.
  std::string RecordingFolderInUse();
  // The folder selector; 1 when a folder was chosen.
  int32_t ChooseMixRecordingFolder();
  // After a recording was kept: the saved message (ZV_ERR_UNKNOWN without
  // the mail offer, ZV_OK with it but no mail program), or the mail offer.
  // A pack that forbids saving shows its message and the file is deleted
  // (ZV_ERR_ARG). ZV_ERR_ARG too when the file cannot be loaded or the user
  // cancels.
  ZvResult AfterRecording(const char* path);
  // Hands the recording to the mail handler; the host's result (0 sent).
  int32_t MailRecording(const char* handler, const uint8_t* data, size_t size);
  // The mail text: the fixed body, the tempo and key when the pack shows
  // them, the packs the grid uses.
  std::string MailBody();
  std::string MailSubject();
  // The attachment name for a recording path, from the clock.
  std::string AttachmentName(const char* path);
  void ShowRecordingSaved(const char* path);
  void ShowMailSent();
  void ShowMailFailed();
  // The record screen's rows: in list mode 0 its settings, else the
  // recordings (files of the recordings folder with a listed extension).
  std::vector<std::string> BuildRecordListItems();
  // The number a numbered recording of stem.extension takes next in the
  // recordings folder (the first whose file is not there).
  int32_t NextRecordingNumber(const std::string& stem, const std::string& extension);
  std::vector<std::string> RecordingFiles();
  // The stream that plays a chosen recording (below the data folder),
  // through the effect slot when one is given (the take player's).
  ZvResult StartEngineStream(const char* file, TonmeshEffectSlot* effect = nullptr);
  // 1 when a playing stream was stopped.
  int32_t StopEngineStream();
  // The stream's end: stopped and released, the list back in mode 0.
  int32_t FinishEngineStream(int32_t a, int32_t b);
  // Whether a started stream has played to its end (and not been stopped).
  bool EngineStreamPlayedOut();
  // Makes the server when there is none and plays (command 1): its result.
  // A mix that then sounds is shown as playing.
  int32_t Resume();

  // --- Takes (takes.cpp) --------------------------------------------------
  // Makes the audio capture (probing the input) and installs the count-in
  // as the core's pre-render hook. formats: the device format query (null:
  // the input manager's).
  ZvResult CreateCapture(AudioCaptureFormatsFn formats = nullptr);
  void DestroyCapture();
  // Gives the capture the input effect options: whether the input chain
  // runs, and its text (the options' chain, else the compressor's). Takes
  // opened from now on use them.
  void ApplyInputFxOptions();
  // Opens the capture on a new take: mode 0 free, 1 timed (bars, latency,
  // count-in). ZV_ERR_ARG without a capture device, for a cell take the
  // pack refuses, or the capture's own code when it does not open (the
  // take that was there then stays).
  ZvResult StartTake(int32_t mode);
  // Stops the capture and finishes (TONMESH_TAKE_END_*) the take.
  void EndTake(int32_t mode);
  // The take key: start, finish, or keep the last take during the next
  // one's count-in. 2 when it handled the key, else 0.
  int32_t ToggleTake();
  // Before the first take: the takes folder is asked for when none was
  // chosen, and an input that captures only silence is said. True when
  // something was asked or said: the take then waits for the next press,
  // so no answer starts one.
  bool AskBeforeFirstTake();
  // The take's path below the data folder (the chosen takes folder, else
  // the proposed one; never asks).
  std::string MakeTakePath();
  // The take status line.
  std::string MakeTakeStem();
  // Writes the meta file (whole or not at all) and, for a cell take ended
  // by its limit with auto take, sets the take aside. The write's result.
  ZvResult WriteTakeMeta(int32_t mode, int32_t cellTake);
  void PlaceTakeInCell();
  const std::string* GetTakeFolder(int32_t ask);
  int32_t ChooseTakeFolder();
  void SetTakeBars(int32_t bars);
  // The next take is made for the grid cell at (column, row).
  void SetTakeTarget(int32_t column, int32_t row);
  // 1 when the path is a take named by its own meta file.
  int32_t ReadContentMeta(const char* path);
  // A bracketed text (or an empty one) clears the cell and shows the text;
  // another is loaded as the cell's file. 2.
  int32_t SetCellText(int32_t column, int32_t row, const char* text);
  // Lowers the count-in by a rendered block's frames while the capture is
  // open and on hold; at 0 lifts the hold. 1 when the whole bars left
  // changed or the latency was reached. Runs on the audio thread: atomics
  // only, no lock, no allocation.
  int32_t CountInStep(int32_t frames);
  // The core's pre-render hook: CountInStep for the core's capture.
  static void PreRenderHook(QelAppTonmeshCore* core, int32_t frames, int32_t frames2,
                            int32_t* scratch);
  // The takes' part of the tick: a count-in on a stopped mix, a take at its
  // limit, the status line after a count-in step.
  void TakeTick();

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
  // The name of the chain file each chain was chosen from (without folder
  // and extension), what its cell shows; empty when it was not chosen so.
  std::vector<std::string> chainName;

  // Paths. An empty data folder is the storage root.
  std::string dataFolder;
  std::string mixesFolder = "corvastrelle/tonmesh/mixes";
  std::string mixName = kDefaultMixName;
  std::string mixPath;      // "<mixes folder>/<mix name>.tonmesh" until a mix is read or saved
  std::string packFolder;   // the current pack's folder name
  std::string termsPage;
  // A ".autosave" backup that was opened: deleted after the next save.
  std::string pendingBackup;
  // The current mix as last read, started or saved (TonmeshMix_Write of it
  // without its file and pack names); empty until then.
  std::string savedDocument;
  // An imported mix exists only in memory until it is saved: it counts as
  // unsaved (asked about, backed up) whatever its content.
  bool unsavedImport = false;
  // The backup written for the current mix (cleared when it is replaced or
  // saved).
  std::string writtenBackup;
  // The mix's content as last backed up by BackUpSoon, and when it last
  // looked.
  std::string backedUpDocument;
  uint32_t lastBackupCheck = 0;
  // Set as the program shuts down: a failed write is then listed, not shown.
  int32_t shuttingDown = 0;

  int32_t listMode = 0;  // 0 open, 1 copy, 2 delete
  int32_t listSecondView = 0;
  int32_t saving = 0;
  int32_t loading = 0;

  TonmeshRandom random;
  TonmeshPacks* packs = nullptr;          // not owned
  TonmeshCoreDialogs* dialogs = nullptr;  // not owned
  TonmeshRecordingScreen* recordingScreen = nullptr;  // not owned
  // How a saved file replaces the old one (rename(2) when null); tests
  // interrupt a save here.
  TonmeshAtomicFile::RenameFn renameFile = nullptr;
  // Pack folders that the last mix read refers to but are not installed.
  std::vector<std::string> missingPacks;
  // Set by the screens while their modal states run.
  int32_t modalStates[2] = {0, 0};
  // How many DocumentWork scopes are open.
  int32_t documentWork_ = 0;

  // Options.
  TonmeshOptions options;
  TonmeshFixedOptions fixed;
  std::string keptOptionsText;  // until ApplyEqPresets
  // What ReadOptions found at the options file, and the options text as
  // the start left it or as last written: a write of that is skipped
  // (nothing is rewritten unchanged, and nothing of the user's that could
  // not be read is replaced by defaults).
  TonmeshKeptState optionsState = TonmeshKeptState::kMissing;
  std::string optionsReadPath;
  std::string optionsBaseline;
  std::string keptFixedText;    // until ReadEqSettings
  TonmeshRecordFormat recordFormat;
  TonmeshRecordFormat voiceFormat;

  // The equaliser and the unit type it is made of.
  TonmeshEqState eq;
  std::string eqUnitType = "equaliser";

  // Host and content.
  ZvRef<QelAppLibHostinfo> hostinfo;
  Codecs codecs;
  // The application's extension list, and its capabilities ("genwold" once
  // generative pieces play).
  std::vector<std::string> listedExtensions;
  std::vector<std::string> capabilities;
  // The content list's mode and switches (FilterContentFile).
  int32_t contentListMode = 0;
  int32_t synthOnly = 0;
  int32_t editableOnly = 0;
  // 1: the mix list shows its "New" entries and no mixes (FilterMixFile).
  int32_t newEntries = 0;
  // The piece open in the synth editor.
  std::string editedFile;
  // The bank file the mix plays (empty: the General MIDI bank) and the
  // application's external-MIDI option, both handed to the synth editor.
  std::string bankPath;
  uint8_t externalMidi = 0;
  // What the screens lend (not owned); none: no image loads, the chooser
  // cancels, the editor cannot open.
  TonmeshImageLoader* imageLoader = nullptr;
  TonmeshRecentChooser* recentChooser = nullptr;
  TonmeshEditorHost* editorHost = nullptr;
  // The screens' hand-over of imported data (LoadImportedData when none)
  // and the commands the menus leave to them (not owned).
  TonmeshDataLoader* dataLoader = nullptr;
  TonmeshMenuScreen* menuScreen = nullptr;
  // What the last import wrote (paths below the data folder) and the path
  // of the mix it opened (empty for none).
  std::vector<std::string> importedFiles;
  std::string importedMix;
  // Set when an import's file could not be written and the box said why.
  int32_t importToldWhy = 0;
  // The box of an import whose file (full, a disk path) could not be
  // written: it names the folder, not the data, and the cause the system
  // gave (error, an errno value; 0: none known).
  void FolderNotWritten(const std::string& full, int error);
  // The box of an import whose folder (below the storage folder) leads out
  // of the storage folder through a link.
  void FolderLeadsOut(const std::string& full);

  // Recording and takes. The take player's effect: takes played from the
  // take screen play through it (declared first: it outlives the stream).
  TonmeshEffectSlot takeEffect;
  TonmeshRecordingState rec;
  TonmeshTakeState take;
  std::unique_ptr<AudioCapture> capture;
  // Told when a take opens although no input was found (the screens stop
  // playback); null: nothing.
  AudioCaptureNoInputFn captureEvent = nullptr;
  std::string mailAttachment;      // of the recording being mailed
  std::string mailAttachmentPath;  // the recording's file, which the desktop attaches
  // Whether the current pack shows its tempo and key (the mail text tells
  // them), and its scale's name.
  int32_t showPackTempo = 0;
  int32_t showPackKey = 0;
  std::string scaleName;
  // The millisecond clock (ZvTime_TickMs when empty); tests set their own.
  std::function<uint32_t()> tickMs;

 private:
  // The grid record of track t, cell c; null outside the grid.
  TonmeshGridCell* TrackCell(int32_t track, int32_t cell);
  int32_t MessageBox(const char* title, const char* text, int32_t buttons);
  void Invalidate();
  ZvFileSystem* FileSystem() const;
  // Makes on disk the folder of path (below the data folder) when that
  // folder so far exists only in a mounted archive.
  void MakeArchivedFolder(const char* path);
  // Applies a read mix to the core and the grid.
  void ApplyMix(const TonmeshMix& mix);
  // The whole mix file at p (ReadMix's rules) into out; ZV_ERR_ARG with
  // readFailure said.
  ZvResult LoadMixFile(const std::string& p, std::unique_ptr<uint8_t[]>* out, uint32_t* size);
  // Resolves the chain texts of a read mix (chain files loaded); ZV_ERR_ARG
  // when the main chain's file cannot be loaded.
  ZvResult ResolveFxTexts(TonmeshMix* mix, int32_t fromStorage);
  ZvResult ResolveFxText(std::string* text, int32_t fromStorage);
  // The current mix's path and name; a path with a folder is a recent file.
  void RememberMixPath(const std::string& path);
  // A whole document below the data folder, else through the file system;
  // at most maxBytes. ZV_ERR_ARG when absent, empty or too large; one too
  // large is refused before it is read and named in one line.
  ZvResult LoadDocument(const char* path, uint32_t maxBytes, std::string* text);
  // The program's own document of that name in its content archives,
  // whatever the data folder holds; the same limits.
  ZvResult LoadProgramsDocument(const char* path, uint32_t maxBytes, std::string* text);
  // Takes the options read into effect: the context's flag, the recording
  // formats, the mix format and the master volume.
  void ApplyOptions();
  // Reloads every file cell whose text equals path (ASCII case ignored),
  // or gives it newPath first when newPath is not null.
  void ReloadCellsOf(const std::string& path, const std::string* newPath);
  void EqSend(int32_t band);
  void EqPanelClose();
  bool EqBandKey(int32_t linkIndex, int32_t steps);
  std::string EqPresetPrefixed(const std::string& name);
  // Recording.
  bool IsDataFolder(const std::string& folder) const;
  // Asks for a folder under the catalogue message captionId (what the
  // folder is for), starting at the stored one or else at the folder of the
  // catalogue message fallbackId (the recordings' or the takes').
  int32_t ChooseFolder(std::string* stored, int32_t* chosen, int32_t fallbackId,
                       int32_t captionId);
  // The folder of a catalogue message, made when missing.
  std::string FallbackFolder(int32_t messageId);
  ZvResult OpenRecordingEncoder();
  // The device the mix plays on while a recording of what is heard runs;
  // null for a render.
  ZvDeviceAudioWin32* RecordingOutput();
  // Writes the queued sound that ends within limit bytes of the recording,
  // whole buffers only; with cut, every buffer, up to the cut and shaped by
  // its fall. The caller holds recordLock_.
  ZvResult WriteRecorded(int64_t limit, const TonmeshRecordingCut* cut);
  // The stop's write: up to where the output's sound ended.
  ZvResult WriteRecordingEnd();
  // FlushRecording; toTheEnd: the stop's last drain (WriteRecordingEnd).
  ZvResult DrainRecording(bool toTheEnd);
  // The mix a running recording started again without closing its output
  // plays from its beginning: shown playing, as after Resume.
  int32_t PlayAgain();
  // Stops the mix a recording started (or stopped) and shows it stopped.
  void StopMixOfRecording();
  ZvResult CommitRecordingFile();
  void DiscardRecordingFile();
  // The box of a recording's end (none for TONMESH_RECORDING_END_NONE).
  void ShowRecordingEnd(int32_t end, const std::string& path);
  // The first free numbered name stem + N + "." + extension in folder
  // (below the data folder), taken by neither a file nor a recording under
  // way, and its full path; false when none is free.
  bool FreeNumberedName(const std::string& folder, const std::string& stem,
                        const std::string& extension, std::string* name, std::string* full);
  // Whether a part taken from a killed writer (of the format whose
  // extension is type) is a recording of ours with sound in it; its header
  // is brought up to the whole frames it holds.
  bool KeepsLeftRecording(PfPartFile* part, const std::string& type);
  bool MidiRecordingLeavesOut();
  int32_t FinishEngine(int32_t a, int32_t b);
  // Ends a recording left running when the glue goes, without messages.
  void EndRecordingQuietly();
  // Takes.
  bool MixPlaying() const;
  bool IsCellTake() const;
  std::string CellTakeStem();
  void StartCountIn();
  void CountDownStopped();
  // -1 failed, 0 nothing to move, 1 the old take moved aside.
  int32_t MoveTakeAside();
  void PutBackSetAside();
  void RestoreSetAside();
  void DropSetAside();
  void ForgetSetAside();
  void UpdateSoftKeys();
  void ShowTakeStatus(const std::string& text);
  uint32_t Now() const;

  // ImportText's steps.
  int32_t ImportTrackText(const char* text, size_t length);
  int32_t ImportTune(const char* data, const char* end);
  int32_t ImportMicroMix(const char* data, const char* end);
  int32_t ImportLoaderCall(const char* text, const char* end);
  ZvResult HandOver(const char* name, const uint8_t* data, uint32_t size);

  QelAppTonmeshCore* core_;
  // Set while a template mix is read: from the program's archives alone.
  bool readShippedOnly_ = false;
  ZvRef<QelFxP> eqUnit_;
  std::vector<TonmeshMenuEntry> mixMenu_;
  // The catalogue is opened and its texts cached on first use, by whichever
  // thread asks first (the paint, the component thread): under catalogLock_.
  std::mutex catalogLock_;
  std::unique_ptr<StringResource> catalog_;
  bool catalogTried_ = false;
  std::vector<const char*> textCache_;
  // Held while the recording's encoder and file are used or replaced: the
  // drain, the start and the stop.
  ZvMutex recordLock_;
  // What the count-in step reads on the audio thread.
  std::atomic<int64_t> countInBar_{1};
  std::atomic<int32_t> countInLatency_{0};
  std::atomic<int32_t> countInChanged_{0};
};
