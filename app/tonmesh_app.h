#pragma once
// The application: QelAppTonmesh, the widget that covers the host area, and
// QelAppTonmeshCoreScreens, the screen half of the application core. The
// engine half (the grid, the application lock, the mixer server, the audio
// cache) is QelAppTonmeshCore in mixer/, its services are
// QelAppTonmeshCoreGlue; the screen half drives both: start-up and shut-down,
// the 50 ms tick, the mixer screen (paint, hit test, pen), the keys and menu
// of the main road, the screens and their soft keys, the state text, and
// the cells' content (settings from meta files and packs, transposition,
// loop lengths, effect chains, editing).
//
// Threads. Start-up, ChangeSkin, paint and shut-down run on the UI thread;
// pen, keys, posted messages and the tick on the component thread (the
// 50 ms timer only posts the tick there and writes the recording's queued
// buffers); the render on the audio thread, which reads the engine half
// under the application lock. Paint takes what it shows of the engine half
// under that lock in one short copy; the words it reads of the screen half
// are atomics. Content and chains are made outside the lock, swapped under
// it and released after.
//
// Later screens join through the tables of TonmeshScreenHandler (per
// screen), TonmeshKeyRow (per key), the kind actions (per cell kind) and the
// menu actions (per menu result); see AddKeyRow and friends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_menus.h"
#include "app/fx_slot_editor.h"
#include "app/help_viewer.h"
#include "app/list_list.h"
#include "app/packs.h"
#include "app/screen_draw.h"
#include "app/skin.h"
#include "gui/zv_widget.h"
#include "mixer/content_hosts.h"
#include "mixer/qel_host_services.h"
#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_core_glue.h"
#include "platform/pf_midi_in.h"

class AomSession;
class AudioFilePlayer;
class QelAppTonmesh;
class QelAppTonmeshCoreScreens;
class QelMomDls;
class ZipMount;
class ZvGadget_List;
class ZvGadget_Slider;
class ZvGadget_Slider_Base;
class ZvTimer;
struct ZvPopupMenuRequest;

// The row a list's selection moves to: past either end it wraps round,
// except in mode 6, where it stops at the end.
int32_t TonmeshList_StepIndex(int32_t index, int32_t count, int32_t step, int32_t mode);

// The equaliser panel's areas from the skin's "<fxeq" map: each entry is
// an action (a band 0.., or -1 nothing, -2 close, -3 cancel), left, top,
// width and height; left and right step the focus, up and down the gain.
TonmeshEqPanel TonmeshEq_PanelOfSkin(const TonmeshSkinFxEq& fx);

// Whether the content list shows a folder: not a pack's "messages".
bool QelIsPackFolderShown(const char* path);

// Screens.
enum TonmeshScreenId : int32_t {
  TONMESH_SCREEN_MIXER = 0,
  TONMESH_SCREEN_CONTENT = 1,
  TONMESH_SCREEN_MIXES = 2,
  TONMESH_SCREEN_EQ_PRESETS = 3,
  TONMESH_SCREEN_FX_LIST = 4,
  TONMESH_SCREEN_EQUALISER = 5,
  TONMESH_SCREEN_HELP = 6,
  TONMESH_SCREEN_PACKS = 7,
  TONMESH_SCREEN_PACK = 8,
  TONMESH_SCREEN_CELL_ACTIONS = 9,
  TONMESH_SCREEN_RECORD = 10,
  TONMESH_SCREEN_RECORD_INFO = 11,
  TONMESH_SCREEN_SHARE = 12,
  TONMESH_SCREEN_FOLDERS = 13,
  TONMESH_SCREEN_TAKES = 14,
};
constexpr int32_t TONMESH_SCREEN_COUNT = 15;

// Soft-key commands and the application's own key codes.
enum TonmeshCommand : int32_t {
  TONMESH_KEY_MENU = 204,
  TONMESH_KEY_PLAY_STOP = 205,
  TONMESH_CELL_COPY = 206,    // the cell clipboard: copy the selected cell
  TONMESH_CELL_FORGET = 207,  // forget the copy
  TONMESH_KEY_TRIGGER = 208,
  TONMESH_KEY_BROWSE = 209,
  TONMESH_KEY_TRIGGER_MODE = 210,
  TONMESH_KEY_CELL_MENU = 212,
  TONMESH_KEY_EXIT = 215,
  TONMESH_KEY_ACTIVATE = 217,
  TONMESH_KEY_HELP = 218,
  TONMESH_KEY_STOP = 219,
  TONMESH_KEY_HELP_MENU = 220,
  TONMESH_KEY_RECORD = 221,
  TONMESH_KEY_TAKE = 222,
  TONMESH_KEY_HELP2 = 32011,
  TONMESH_KEY_STAR = 32018,
  TONMESH_KEY_HASH = 32019,
  // Internal: the exit check and the splash's end.
  TONMESH_KEY_EXIT_CHECK = 100000,
  TONMESH_KEY_SPLASH_END = 100002,
};

// The posted message that runs the tick on the component thread.
constexpr int32_t TONMESH_MESSAGE_TICK = 0x5449;
// The posted message that opens a requested help page there.
constexpr int32_t TONMESH_MESSAGE_HELP = 0x4845;

// Cell kinds of the mixer screen.
enum TonmeshKind : int32_t {
  TONMESH_KIND_MODE = 1,
  TONMESH_KIND_PLAY = 2,
  TONMESH_KIND_RECORD = 3,
  TONMESH_KIND_PACK = 4,
  TONMESH_KIND_CELL_ACTIONS = 5,
  TONMESH_KIND_TAKE = 6,
  TONMESH_KIND_CLEAR = 7,
  TONMESH_KIND_RELOAD_MODE = 8,
  TONMESH_KIND_TRIGGER_MODE_BUTTON = 9,
  TONMESH_KIND_LIST = 10,
  TONMESH_KIND_MAIN_CHAIN = 11,
  TONMESH_KIND_EQUALISER = 12,
  TONMESH_KIND_VOLUME = 13,
  TONMESH_KIND_TRACK_STATE = 14,
  TONMESH_KIND_FILE = 15,
  TONMESH_KIND_TRIGGER_FLAGS = 16,
  TONMESH_KIND_TRACK_CHAIN = 17,
  TONMESH_KIND_SLIDER = 18,
  TONMESH_KIND_RESET_STATES = 19,
  TONMESH_KIND_FX_SLOT = 20,
  TONMESH_KIND_INERT = 22,
  TONMESH_KIND_MENU = 23,
  TONMESH_KIND_WEB = 28,
  TONMESH_KIND_VOLUME_PAN = 29,
};
constexpr int32_t TONMESH_KIND_COUNT = 32;

// Track states (TonmeshTrackState): the engine's track modes.
enum TonmeshTrackState : int32_t {
  TONMESH_TRACK_NORMAL = 0,
  TONMESH_TRACK_SILENCED = 1,
  TONMESH_TRACK_MUTED = 2,
  TONMESH_TRACK_SOLO = 3,
};

// Trigger flags of a track.
constexpr int32_t TONMESH_TRIGGER_STOP = 4;  // tapped again: stops at the boundary
constexpr int32_t TONMESH_TRIGGER_NOW = 8;   // plays at once

// Menu dialog results.
enum TonmeshMenuResult : int32_t {
  TONMESH_MENU_NONE = -1,
  TONMESH_MENU_NEW = 1,
  TONMESH_MENU_OPEN = 2,
  TONMESH_MENU_SAVE = 3,
  TONMESH_MENU_IMPORT_ITEM = 4,
  TONMESH_MENU_EXPORT_ITEM = 5,
  TONMESH_MENU_MORE = 6,
  TONMESH_MENU_SHARE = 7,
  TONMESH_MENU_COPY = 8,
  TONMESH_MENU_TIDY = 9,
  TONMESH_MENU_APPS = 10,
  TONMESH_MENU_HELP = 11,
  TONMESH_MENU_SETTINGS = 12,
  TONMESH_MENU_EXIT = 13,
};

// Catalogue ids the screens show.
enum TonmeshTextId : int32_t {
  TONMESH_TXT_MIXES_FOLDER = 29,
  TONMESH_TXT_NOTHING_TO_PLAY = 102,
  TONMESH_TXT_KEY_MENU = 148,
  TONMESH_TXT_KEY_SKIP = 1388,
  TONMESH_TXT_KEY_RECORD = 149,
  TONMESH_TXT_KEY_BACK = 151,
  TONMESH_TXT_KEY_CANCEL = 152,
  TONMESH_TXT_KEY_OK = 153,
  TONMESH_TXT_KEY_STOP = 154,
  TONMESH_TXT_KEY_FILES = 155,
  TONMESH_TXT_KEY_DONE = 157,
  TONMESH_TXT_KEY_PLAY = 158,
  TONMESH_TXT_EQ_PRESETS_TITLE = 68,
  TONMESH_TXT_PACK_TITLE = 1162,
  TONMESH_TXT_PROBLEM_LOADING = 1160,
  TONMESH_TXT_RESET_TITLE = 1313,
  TONMESH_TXT_RESET_TEXT = 1314,
  TONMESH_TXT_CLEAR_MIX_TITLE = 1345,
  TONMESH_TXT_CLEAR_MIX_TEXT = 1346,
  TONMESH_TXT_REPLACE_MIX_TITLE = 1183,
  TONMESH_TXT_REPLACE_MIX_TEXT = 1184,
  TONMESH_TXT_SAVE_CHANGES_TITLE = 1185,
  TONMESH_TXT_SAVE_CHANGES_TEXT = 1186,
  TONMESH_TXT_SAVE_ANSWER = 1386,
  TONMESH_TXT_DONT_SAVE_ANSWER = 1387,
  TONMESH_TXT_HELP_LINK = 1348,
  TONMESH_TXT_CLEAR_CELLS_TITLE = 1115,
  TONMESH_TXT_CLEAR_CELLS_TEXT = 1349,
  TONMESH_TXT_TITLE_TOO_LONG = 1350,
  TONMESH_TXT_TITLE_NOT_A_NAME = 1351,
  TONMESH_TXT_BAD_MIX_TITLE = 1354,
  TONMESH_TXT_BAD_MIX_TEXT = 1355,
  TONMESH_TXT_REPLACE_PARTIAL_TITLE = 1362,
  TONMESH_TXT_REPLACE_PARTIAL_TEXT = 1363,
  TONMESH_TXT_LAST_MIX_TITLE = 1364,
  TONMESH_TXT_LAST_MIX_TEXT = 1365,
  TONMESH_TXT_RECORDING_KEPT_TITLE = 1421,
  TONMESH_TXT_RECORDING_KEPT_TEXT = 1422,
  TONMESH_TXT_NO_PACK_TEXT = 1356,
  TONMESH_TXT_BAD_DATA_TITLE = 1357,
  TONMESH_TXT_BAD_DATA_TEXT = 1358,
};

// The default pack and the skins' root.
constexpr const char* TONMESH_DEFAULT_PACK = "corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj";
constexpr const char* TONMESH_SKINS_ROOT = "corvastrelle/tonmesh/skins";
constexpr const char* TONMESH_MENU_GUI = "corvastrelle/gadgets/tonmesh_menu/gui.xml";

// The platform tags the skin's tag text gets (in place of the handset's).
constexpr const char* TONMESH_PLATFORM_TAGS = "plat_linux;plat_desktop";

// Start arguments: a null-terminated array of "key=value" texts.
using TonmeshStartArgs = const char* const*;

// What the screens ask the user. The host's boxes serve the program; tests
// script their answers.
class TonmeshAppUi {
 public:
  virtual ~TonmeshAppUi() = default;
  // 1 for OK; bit 0 of flags asks for OK and Cancel.
  virtual int32_t MessageBox(const char* caption, const char* text, uint32_t flags) = 0;
  // A question with two named answers: 1 the first, 0 the second, -1 when
  // the user backed out (Escape, or the box closed otherwise).
  virtual int32_t AskChoice(const char* caption, const char* text, const char* first,
                            const char* second) = 0;
  // True with *text replaced when confirmed.
  virtual bool TextEntry(const char* prompt, std::string* text) = 0;
  // The application menu dialog: its result (TonmeshMenuResult), -1 for none.
  virtual int32_t RunMenuDialog(QelAppTonmesh* owner, int32_t hideExit) = 0;
  // A list of rows: the chosen index, -1 when cancelled.
  virtual int32_t ChooseItem(const char* title, const std::vector<std::string>& items,
                             int32_t selected) {
    (void)title;
    (void)items;
    (void)selected;
    return -1;
  }
  // The folder selector under caption (what the folder is for).
  virtual bool ChooseFolder(const char* caption, const char* start, std::string* folder) {
    (void)caption;
    (void)start;
    (void)folder;
    return false;
  }
  // A file of the virtual file system below root (the file dialog), the
  // list narrowed by filter ("*.a;*.b"; null or empty: every file); true
  // with *path set when one was chosen.
  virtual bool ChooseFile(QelAppTonmesh* owner, const char* root, const char* filter,
                          std::string* path) {
    (void)owner;
    (void)root;
    (void)filter;
    (void)path;
    return false;
  }
  // The mixer's recent files (the recent-file dialog), whose open button
  // browses startFolder with filter; true with *path set when one was
  // chosen.
  virtual bool ChooseRecentFile(QelAppTonmesh* owner, const char* filter,
                                const char* startFolder, std::string* path) {
    (void)owner;
    (void)filter;
    (void)startFolder;
    (void)path;
    return false;
  }
  // A list menu (the toolkit's pop-up menu): ZV_POPUP_CHOSEN (1) with the
  // request's chosen value and label filled, else 0 (cancelled).
  virtual int32_t RunPopupMenu(QelAppTonmesh* owner, ZvPopupMenuRequest* request) {
    (void)owner;
    (void)request;
    return 0;
  }
  // The current pack's about box: its picture (may be null) and its text.
  // 1 when it was shown.
  virtual int32_t ShowPackInfo(QelAppTonmesh* owner, ZvImage* picture, const std::string& text) {
    (void)owner;
    (void)picture;
    (void)text;
    return 0;
  }
};

// The program's: the application context's host dialogs and the menu
// dialog of gui.xml.
class TonmeshHostUi : public TonmeshAppUi {
 public:
  explicit TonmeshHostUi(QelContext* context) : context_(context) {}
  int32_t MessageBox(const char* caption, const char* text, uint32_t flags) override;
  int32_t AskChoice(const char* caption, const char* text, const char* first,
                    const char* second) override;
  bool TextEntry(const char* prompt, std::string* text) override;
  int32_t RunMenuDialog(QelAppTonmesh* owner, int32_t hideExit) override;
  int32_t ChooseItem(const char* title, const std::vector<std::string>& items,
                     int32_t selected) override;
  bool ChooseFolder(const char* caption, const char* start, std::string* folder) override;
  int32_t RunPopupMenu(QelAppTonmesh* owner, ZvPopupMenuRequest* request) override;
  int32_t ShowPackInfo(QelAppTonmesh* owner, ZvImage* picture, const std::string& text) override;
  bool ChooseFile(QelAppTonmesh* owner, const char* root, const char* filter,
                  std::string* path) override;
  bool ChooseRecentFile(QelAppTonmesh* owner, const char* filter, const char* startFolder,
                        std::string* path) override;

 private:
  QelContext* context_;
};

// The stream set-up the cells' streams are made with, and the bank they
// play when one was loaded.
struct TonmeshStreamSetup {
  QelAppLibStreamSetup stream;
  QelMomDls* bank = nullptr;
  uint32_t bankBytes = 0;
  int32_t bankInstruments = 0;
  int32_t hasBank = 0;
};

// One screen's parts (all optional).
struct TonmeshScreenHandler {
  std::function<void()> enter;
  std::function<void(int32_t next)> leave;
  // A row chosen on the screen's list (32050, the activate key); its answer.
  std::function<int32_t()> itemChosen;
  // '4'/'6' and left/right on the screen's list: the row operation.
  std::function<int32_t(int32_t step)> rowOperation;
  // Back from the list (before the return to the mixer).
  std::function<void()> back;
  std::function<std::string()> helpLine;
  // Left label, left command, right label, right command.
  std::function<void(std::string*, int32_t*, std::string*, int32_t*)> softKeys;
};

// Screen classes a key row acts on.
enum TonmeshKeyScreens : int32_t {
  TONMESH_KEYS_MIXER = 0,
  TONMESH_KEYS_LISTS = 1,
  TONMESH_KEYS_EQUALISER = 2,
};

// One row of the key table: the codes it takes and what it does on the
// mixer, the lists and the equaliser (empty: nothing). A handler's answer is
// not used.
struct TonmeshKeyRow {
  std::vector<int32_t> codes;
  std::function<void(int32_t code)> on[3];
};

// A snapshot of one grid cell for the paint.
struct TonmeshCellView {
  int32_t kind = 0;
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  int32_t type = 1;
  int32_t loaded = 0;
  std::string text;
};

// The screen half of the application core.
class QelAppTonmeshCoreScreens : public TonmeshCoreScreen,
                                 public TonmeshCoreDialogs,
                                 public TonmeshDataLoader,
                                 public TonmeshMenuScreen,
                                 public TonmeshRecordingScreen,
                                 public TonmeshImageLoader,
                                 public TonmeshRecentChooser {
 public:
  QelAppTonmeshCoreScreens(QelAppTonmesh* owner, QelContext* context);
  ~QelAppTonmeshCoreScreens() override;
  QelAppTonmeshCoreScreens(const QelAppTonmeshCoreScreens&) = delete;
  QelAppTonmeshCoreScreens& operator=(const QelAppTonmeshCoreScreens&) = delete;

  // --- Start-up, tick, shut-down (tonmesh_app.cpp) ------------------------
  // The 33 steps; 0, or the failing step's code (StartFailure says which).
  ZvResult Init();
  // After a failed Init: what failed, in a few words.
  const std::string& StartFailure() const { return startFailure_; }
  // Records what failed; code.
  ZvResult StartFailed(ZvResult code, const std::string& what);
  // The skin for the host size: the one asked for, else the shipped one
  // (startNotice_ says so).
  ZvResult LoadStartSkin();
  // 1 to keep the timer: posts the tick to the component thread (once
  // until it has run) and writes the recording's queued buffers.
  static int TimerCallback(void* core, void* unused);
  // The tick, then the exit step: 1, or 0 when the timer is to stop.
  int32_t TickAndExit();
  void Tick();
  // The tick while a box waits for its answer: the box's loop runs nested
  // in the handler (or the tick) that opened it, so only what must not wait
  // runs, touching nothing that handler may be in the middle of: the
  // playing time counts on, unsaved changes reach their backup and a
  // recording that is done ends (its box waits for the box to close).
  void TickUnderBox(uint32_t now);
  // A box (its loop raises the host's modal count) is open.
  bool BoxIsOpen() const;
  // The playing time moves on to now and, unless busy, the screen shows it;
  // true when it invalidated the screen.
  bool ShowPlayingTime(uint32_t now, bool busy);
  // The screens' thread: something happened that the tick may have to
  // follow (input, a message, playback asked for): a sleeping timer ticks
  // again every period.
  void WakeTick();
  void Resume();
  // Play asked for by the user (the play key or button): as Resume, but a
  // grid with nothing to play stays stopped and says how to fill it.
  void PlayFromTheUser();
  void StopPlayback(int32_t force);
  // A recording started or stopped the mix: shown as Play and Stop show it.
  void MixPlayChanged(int32_t playing) override;
  // No track has a queued cell.
  void ForgetQueuedColumns();
  // A pending pack, tempo or key change: every cell made again (loaded
  // outside the lock, swapped under it), the server made for the new bars.
  void ApplyPendingPackChange();
  // Master volume 0-127: gain from the volume curve, reciprocal 2^34 /
  // index while the gain exceeds 0.01.
  void SetVolumeIndex(int32_t index);
  ZvResult ChangeSkin(std::unique_ptr<TonmeshSkin> skin);
  ZvResult DestroyScreens();
  void Shutdown();
  static ZvResult ReadOverrideFile(ZvContext* context, const char* path, std::string* buffer,
                                   size_t capacity);
  void ParseStartArgs(TonmeshStartArgs args);
  // A deferred list action of screen 1, 10 or 14 (2000 ms after the
  // selection rested).
  void ArmDeferredAction(int32_t screen);
  void EndSplash();
  // The boxes the start held back, shown now (see holdStartBoxes_).
  void ShowStartBoxes();
  void HideSplash();
  // After the stored state was applied: the default pack's opening mix when
  // no mix was opened, the splash panel's second call. A mix the state named
  // that could not be read is named in one line on stderr and in a box, and
  // the state keeps naming it (glue's heldMixPath).
  void AfterStart();

  // --- Mixer screen (mixer_screen.cpp) ------------------------------------
  void PaintMixer(ZvGraphicsContext* gc);
  // UI thread: a paint is on the screen; a pack's splash painted in it
  // starts its time.
  void OnFramePresented();
  void DrawCell(ZvGraphicsContext* gc, const TonmeshCellView& cell, int32_t column, int32_t row);
  // A chain cell's marks of a chain the mix passes by: a frame and a
  // diagonal stroke in colour.
  static void DrawBypassMarks(ZvGraphicsContext* gc, int32_t x, int32_t y, int32_t w, int32_t h,
                              ZvColour colour);
  // Whether a file cell holds content (the engine's cells, under the
  // application lock; the paint's copy).
  bool HasSomethingToPlay();
  bool PaintedGridIsEmpty() const;
  // The selection's help text shows again for its time.
  void ShowHelpLineAgain();
  // Clears the queued mark of each track whose queued cell has started (the
  // server holds no switch for it any more); on the tick.
  void ClearStartedQueueMarks();
  // Where a cell's generator mark starts.
  int32_t MarkerX(const TonmeshCellView& cell);
  void DrawCellLabel(ZvGraphicsContext* gc);
  // The text panel's paint: the help line (DrawCellLabel) in the panel.
  static void PaintTextPanel(void* core, ZvGraphicsContext* gc, const char* text, ZvWidget* panel);
  QelAppLibTextpanel* TextPanel() const { return textPanel_; }
  // 0 nothing, 1 a soft-key box (its key in *key), 2 a grid cell.
  int32_t HitTest(int32_t x, int32_t y, int32_t repeated, char* key);
  int OnPointerDown(int32_t x, int32_t y, int32_t repeated);
  int OnPointerUp();
  void FinishPenAction(int32_t force);
  int32_t ActivateSelectedCell();
  void CellTap(int32_t column, int32_t row, int32_t stopOnly);
  void TriggerCell(int32_t column, int32_t row);
  void SetTrackState(int32_t track, int32_t state);
  void ToggleTrackStates();
  void CycleTriggerFlags();
  int32_t SetSelection(int32_t column, int32_t row);
  // The cell record (engine half) at (column, row); (-1, -1) the
  // selection; the skin's reserved row the master slider.
  TonmeshGridCell* GetCell(int32_t column, int32_t row);
  // The track of a grid row, or -1.
  int32_t TrackOfRow(int32_t row) const;
  int32_t TrackChainRow(int32_t track) const;
  // A track's volume index (0-127) and its gain, through the drawing
  // helpers' level setter.
  void SetTrackVolume(int32_t track, int32_t index);
  // A track's volume from a pen x over its volume cell.
  void SetTrackVolumeFromX(int32_t column, int32_t row, int32_t x);
  // The master volume's row when the skin has one beyond the grid (the
  // row the keys reach after the last), else -1.
  int32_t ReservedRow() const;
  // Whether (x, y) lies in the master volume's slider box or the skin's
  // <volcell> box.
  bool InVolumeBox(int32_t x, int32_t y) const;
  // The master volume's pop-up: an enlarged slider over the slider box
  // that sets the volume as it moves. 1 when it opened.
  int32_t ShowMasterSlider();
  void ReleaseMasterSlider();
  // Where the master volume's knob stands over the slider box.
  static int32_t MasterKnobX(const TonmeshGridCell& box, int32_t knobWidth, int32_t index);
  // The master volume's slider pop-up when it opened, else null.
  ZvGadget_Slider* MasterSlider() const { return masterSlider_; }

  // --- Cell content (cell_content.cpp) ------------------------------------
  ZvResult LoadCellFile(int32_t column, int32_t row);
  // The settings of a content file: tempo, root, semitones and the pitch
  // ratio; also the engine half's hook.
  void ReadCellFileSettings(int32_t column, int32_t row, const char* path,
                            TonmeshCellSettings* settings) override;
  // The help screen on a shipped page (a "help:" link).
  bool ShowHelpPage(const char* topic, const char* anchor) override;
  // The meta files of a content path (its folder's "tonmesh.xml", then
  // "<name>_tonmesh.xml"; the second wins). 1 when one was read.
  int32_t ReadContentMetaFile(const char* path, TonmeshTempo* tempo, std::string* root,
                              std::string* scale);
  // The semitones a root is moved to reach the mix's (folded into -6..+6)
  // and the pitch ratio in 8.24.
  static int32_t TransposeSemitones(const char* mixRoot, const char* contentRoot);
  static int32_t PitchRatio(int32_t semitones);
  // Whole bars of the mix for a loop made at tempo (at least one); the own
  // length when it is within 15/16 of that, unpitched and at the mix's tempo.
  static int32_t FitLoopLength(int32_t mixRate, const TonmeshTempo& mixTempo,
                               const TonmeshTempo& contentTempo, int32_t frames, int32_t pitch);
  ZvResult ApplyFxCell(int32_t column, int32_t row, int32_t clear);
  int32_t SetCellText(int32_t column, int32_t row, const char* text);
  int32_t ReloadCell(int32_t column, int32_t row, int32_t playState);
  void ClearFileCells(int32_t ask);
  void ResetFileCells();
  void ResetMixSettings(int32_t ask);
  void ConfirmClearMix();
  void CellClipboard(int32_t command);
  void QueueColumn(int32_t column);
  // The performer's scene launch: the column's cells start together on the
  // next bar (QueueColumn); a stopped mix starts playing with them as its
  // first sound.
  void LaunchColumn(int32_t column);
  // Whether a track's cell of the column has content that plays.
  bool ColumnHasSomethingToPlay(int32_t column);
  // Sends command for every track whose cell in column is playable and has
  // nothing queued (marking it queued with mark).
  void SendToColumn(int32_t column, int32_t command, bool mark);
  // About the current pack: its splash picture, name, key, tempo and
  // licence (the mixer's 'i', Settings: "About this pack...").
  void ShowPackInfo();
  // The equaliser off (the mix unequalised, the gains kept) or on again:
  // 'b' or a tap on the help line of the equaliser screen.
  void ToggleEqBypass();
  void ChangeMixFormat(int32_t rate, int32_t channels);
  // Content handed over (a mix text or a file); ZV_OK when taken.
  ZvResult LoadData(const char* name, const uint8_t* data, uint32_t size) override;
  void LoadPackSplash();
  void ReleasePackSplash();
  // The chain index of an effect cell (0 main, 1 + t track t), or -1.
  int32_t ChainIndexOf(int32_t column, int32_t row);

  // --- Screens (screens.cpp) ----------------------------------------------
  ZvResult CreateScreens();
  void SetScreen(int32_t screen);
  void UpdateSoftKeys() override;
  void SetSoftKeys(const std::string& left, int32_t leftCommand, const std::string& right,
                   int32_t rightCommand);
  void ShowSplashPanel();
  void PaintSplashPanel(ZvGraphicsContext* gc);
  std::string GetStateText();
  // The state file below the storage root (TONMESH_STATE_PATH), read once
  // at start: its text, or empty. One that is there but cannot be read, or
  // is no regular file (a FIFO is never opened), is named in one line.
  std::string ReadStateFile();
  // The state text written to its file now (while the program runs: after
  // a backup, so a start after a kill finds it; and at the end), whole or
  // not at all, when it differs from what the file holds. Never where
  // something other than a regular file stands; over a file that could not
  // be read only when the state changed since the start, after moving the
  // file aside to "state.xml.bad". ZV_OK (also when nothing needed
  // writing), or ZV_ERR_ARG. While document work is held (a mix being
  // read, replaced or saved) nothing is written: the state is written as
  // the work ends, naming the mix then open.
  ZvResult WriteStateFile();
  void SetStateText(const char* text, size_t length);
  std::string GetHelpLineText();
  void ReturnFromList();
  void CloseList(int32_t refocus);
  void ShowCurrentList();
  void BeginListUpdate();
  void EndListUpdate();
  void FocusCurrentList();
  void HideOverlay();
  void RefreshSelection() override;
  void AfterMixOpened(int32_t reset);
  void SetEditMode(int32_t mode);
  // 32050 (a row chosen: the screen's item handler, its answer returns
  // from the list) and 32051 (the selection moved: the deferred action).
  int32_t OnListMessage(int32_t code);
  // The current list screen's handler of its chosen row; its answer.
  int32_t OnListItemChosen();
  ListList* CurrentList() const;
  // The lists' painters learn which gadgets show pieces, cells' chains and
  // help rows, and the content and effects lists get their row orders.
  void SetUpListDisplay();
  ListList* ListOfScreen(int32_t screen) const;
  void RequestHelp(int32_t kind);

  // --- List screens (list_screens.cpp) ----------------------------------
  void InstallListScreens();
  // The mix list (screen 2): its fixed rows, then the mixes by name.
  void ShowMixList();
  void FillMixListScreen();
  // A chosen row: 1 when a mix was opened (back to the mixer).
  int32_t OnMixListRow();
  // The box of a mix at path that did not open, with the read's reason.
  void ShowMixNotOpened(const std::string& path);
  // The current mix's title: the name of a mix kept in the mixes folder,
  // else the title shown.
  std::string CurrentTitle();
  // Asks for the mix title (text 92), starting with the current one; 1 when
  // confirmed.
  int32_t EditTitle();
  // Asks for the title and saves the mix under it in the mixes folder; a
  // title of another saved mix, or the file a mix was read only in part
  // from, is replaced only after asking. A save that does not happen leaves
  // the title and the mix's name as they were.
  ZvResult SaveMixTitled();
  // Before Exit or New leaves a mix with unsaved changes: "Save changes?".
  // Save saves it under its title (SaveMixTitled), Don't save goes on
  // without saving: the changes are dropped and so is the mix's backup.
  // False, to stay, when the user backed out (the mix, its changes and its
  // backup as they were) or chose to save and the save did not happen.
  bool OfferToSave();
  // Text 49 with the capture's minutes, seconds and size in KB.
  std::string FormatCaptureTime();
  // The help line of a list screen that does not give its own.
  std::string ListHelpLineText(int32_t screen);

  // --- The equaliser panel (equaliser_screen.cpp) -------------------------
  void InstallEqualiserScreen();
  // The panel from the skin, the gains kept for a cancel, screen 5.
  void OpenEqualiser();
  void DrawEqualiser(ZvGraphicsContext* gc);
  // Screen 3: the presets of the panel's band layout and their commands.
  void ShowEqPresetList();
  void FillEqPresetListScreen();

  // --- Keys and the main menu (app_keys.cpp) -----------------------------
  int HandleKey(int32_t code, bool targetsWidget);
  void RunMainMenu();
  void MoveSelectionColumn(int32_t step);
  void MoveSelectionRow(int32_t step);
  void MoveListSelection(int32_t step);
  void TogglePlayback();
  void RequestExit();
  void AddKeyRow(TonmeshKeyRow row);
  void SetScreenHandler(int32_t screen, TonmeshScreenHandler handler);
  void SetKindAction(int32_t kind, std::function<int32_t()> action);
  void SetMenuAction(int32_t item, std::function<void()> action);
  // Runs a key's action, or hands its name and argument to keyActionSink
  // when a test has set one.
  void KeyAction(const char* name, int32_t argument, const std::function<void()>& run);
  void StartDirectEntry();
  void CellActionButton();
  void OpenFxSlotOfSelection();
  void ListRowOperation(int32_t step);
  void PageList(int32_t rows);
  void TakeKey();
  void EqualiserKey(int32_t up, int32_t step);

  // --- Menus and option toggles (app_menus.cpp) -------------------------
  // Runs a list menu over items (texts filled from their message ids when
  // there is no callback). The chosen row's command (its text in textOut),
  // or ZV_ERR_ARG when nothing was chosen.
  int32_t RunListDialog(std::vector<TonmeshListItem>* items, int32_t titleId, int32_t value,
                        std::string* textOut, int32_t textMode, const TonmeshListCallback& callback);
  void FillItemTexts(std::vector<TonmeshListItem>* items);
  void MarkCommandOne(std::vector<TonmeshListItem>* items);
  int32_t RunExportImportMenu();
  int32_t RunSettingsMenu();
  int32_t ShowOptionsList();
  int32_t OpenOptions(int32_t page);
  // A row's label: a toggle's by its state (ZV_ERR_ARG: the row is
  // hidden), else its message's.
  int32_t GetToggleLabel(const TonmeshListItem& item, std::string* label);
  // Toggles 21-28 flip and are saved (2), 31 runs the output-format list
  // (2); anything else, and a label query, ZV_ERR_UNKNOWN.
  int32_t OnOptionCommand(int32_t command, int32_t flags) override;
  int32_t OptionsCallback(TonmeshListItem* item, uint32_t flags, std::string* label);
  int32_t ToggleState(int32_t command) const;
  void SetToggle(int32_t command, int32_t on);
  int32_t RunOutputFormatList();
  // The file a catalogue message names below "corvastrelle/tonmesh/", at
  // most TONMESH_TEXT_RESOURCE_MAX bytes of it.
  ZvResult LoadTextResource(std::string* out, int32_t baseId, int32_t index);
  // A DLS bank at the output rate: a test load (activate 0) or the bank
  // every MIDI cell plays from then on.
  ZvResult LoadDlsBank(const char* path, int32_t activate);
  void ReleaseDlsBank();
  // The options' sound bank row: a file chosen and test-loaded becomes the
  // bank (kept in the options); one that is no bank is refused with a
  // message. 1 when the bank changed.
  int32_t ChooseSoundBank();
  // Starts reading the live MIDI input, when there is one.
  void StartMidiInput();
  // Drops the mix's own bank: the cells play the built-in one again.
  int32_t UseBuiltInBank();
  // Sets one of the synthesiser's switches (TONMESH_OPT_SYNTH_*), keeps it
  // and makes the cells again with it.
  void SetSynthToggle(int32_t command, int32_t on);
  void FillStreamSetup(TonmeshStreamSetup* out) const;

  // --- Packs ---------------------------------------------------------------
  // Makes a pack current by display or folder name (else the first) and
  // gives the mix its tempo, time signature, root and scale.
  ZvResult SelectPack(const char* name);

  // --- Pack screens, content list, cell actions (pack_screens.cpp) -------
  void InstallPackScreens();
  TonmeshPackCheckState PackCheckState();
  // A pack message (162-171) under caption 25.
  void ShowPackMessage(int32_t id);
  // ZV_OK when the content may be used now; with show 1 a refusal shows the
  // rule's message.
  ZvResult CheckContentAllowed(const char* path, int32_t show);
  ZvResult CheckPacksAllowRecording(int32_t show);
  ZvResult CheckPacksAllowSaving(int32_t show);
  // The texts of the track cells that are in no special state.
  std::vector<std::string> TrackCellTexts();
  void ShowPackListFromMenu();
  void ShowPackList();
  // The chosen pack becomes current and a new mix starts with it: 1, or 2
  // (back) without a row. The mix left is backed up first, as it was.
  int32_t OnPackChosen();
  // A new mix (the one left is not backed up again: the pack's tempo and key
  // already changed it), then the current pack's opening mix when it names
  // one.
  int32_t NewMixWithPack();
  ZvResult ShowPackScreen();
  void FillPackScreen();
  // The pack screen's rows: apply (0), key and tempo steps (0), a pack (2).
  int32_t OnPackScreenRow(int32_t step);
  void ApplyPackSettings();
  std::string PackKeyRowText() const;
  std::string PackTempoRowText() const;
  // The content list of the selected cell (screen 1).
  void ShowContentList(const char* folder);
  // The folder given, else the one remembered, else the current pack's.
  std::string ContentFolder(const char* folder);
  void FillContentList(const char* folder, int32_t keepSelection);
  void SelectFirstFile();
  void BrowseFolder(const char* item);
  // A chosen row of the content list: 1 when the cell took content.
  int32_t OnContentRow();
  int32_t OnContentHeader(int32_t id, int32_t step);
  int32_t DispatchContentRow(int32_t step);
  int32_t BrowseContentFile();
  bool RandomStateAllowed(int32_t column, int32_t row);
  void ShowCellActionList();
  int32_t OnCellActionRow();
  static int32_t OperationModeOfAction(int32_t action);
  // The cell's option (header row 9 of its content list, cell action 8): a
  // file cell's file opens in the synth editor by its kind.
  static bool HasCellOption(const TonmeshGridCell* cell);
  ZvResult RunCellOption(int32_t column, int32_t row);
  // The take button: the next file cell tapped opens the take screen.
  void SetTakeAction();
  void ClearCellAction();
  // The pending action on a tapped cell (the mixer's operation modes).
  int32_t ApplyCellAction(int32_t mode, int32_t column, int32_t row);
  // The files of the content list (sorted paths).
  std::vector<std::string> ContentFiles();
  // Every cell of a column, a row (-1: all) gets a random setting.
  void RandomiseCells(int32_t column, int32_t row);
  // A cell's special state (0 none, 1 random, 2 record).
  void SetCellSpecial(TonmeshGridCell* cell, int32_t special);

  // --- Services the engine half and the glue ask for ---------------------
  int32_t MessageBox(const char* title, const char* text, int32_t buttons) override;
  void Invalidate(int32_t flag) override;
  bool TextEntry(const char* prompt, std::string* text) override;
  // A name the person typed for a file or a folder, judged as typed (before
  // any extension is added): true when it can name one the lists show,
  // else the reason is shown in a box.
  bool CheckTypedName(const std::string& name);
  bool ChooseFolder(const char* caption, const char* startFolder, std::string* folder) override;
  int32_t ChooseItem(const char* title, const std::vector<std::string>& items,
                     int32_t selected) override;
  int32_t RunScreenCommand(int32_t command) override;
  bool LoadImage(const char* path, TonmeshImage* out) override;
  // The mixer's recent files: a piece is the answer; a mix chosen there
  // opens on the mixer instead (false, as nothing is left to open).
  bool ChooseFile(const char* filter, const char* startFolder, std::string* path) override;
  bool IsMixerScreenShown() override { return screen_.load() == TONMESH_SCREEN_MIXER; }
  void ClearDrag() override { dragMode_.store(0); }
  // A server command (the test sink when set).
  int32_t ServerCommand(int32_t code, intptr_t argument);
  int32_t IsBusy() const;
  const char* GetText(int32_t id) { return glue_.GetText(id); }

  // --- Help, FX slot editor, effects list (help_screen.cpp, fx_list.cpp) ---
  // Joins the help, effects list, record, take and share screens to the
  // tables above (at the end of Init).
  void InstallContentScreens();
  // The help viewer over the help list, made once per skin.
  QelAppHelpViewer* EnsureHelpViewer();
  // Screen 6 at the help page's "mode_mixer" row.
  ZvResult OpenHelp();
  // The current pack's help page ("lzvblorpak" when the pack has none).
  ZvResult OpenPakHelp();
  // Loads a pending help page at its anchor; 1 when one was loaded.
  int32_t OpenPendingHelp();
  // From the paint: a requested help page opens on the component thread.
  void PostHelpRequest();
  // The holder's slot, or the selected cell's without one. The editor, or
  // null when none could be opened.
  FxSlotEditor* OpenFxSlotEditor(TonmeshFxHolder* holder, int32_t value);
  void CloseFxSlotEditor();
  static const char* GetFxFolder() { return TONMESH_FX_FOLDER; }
  ZvResult ShowFxList(const char* select);
  int32_t OnFxListRow();
  // The name of the chain file the effects list's slot holds now (without
  // folder and extension), or empty.
  std::string CurrentFxChainName();
  // The effects list's title: the name of the track whose chain it sets.
  std::string FxListTitle();
  // What a chain's cell reads (chain 0 main, 1 + t track t).
  std::string ChainLabel(int32_t chain);
  // Whether the mix passes a chain by (1) or hears it (0). The mixer's flag
  // is the one word for it: the effects list's first row, the cell and the
  // saved mix all read it.
  int32_t ChainBypassed(int32_t chain);
  void SetChainBypassed(int32_t chain, int32_t bypassed);
  ZvResult SaveFxChainAs(const char* name);
  void InstallFxScreens();

  // --- Record, take and share screens (record_screens.cpp) ---------------
  // The record screen; ZV_ERR_ARG when the packs forbid recording. Reset 1
  // starts at its settings.
  ZvResult ShowRecordList(int32_t reset);
  void ShowRecordList(const std::vector<std::string>& rows, int32_t selected) override;
  void FillRecordList(int32_t selected);
  // The current list shows the rows, one selected, focused, with its soft
  // keys.
  void SetListRows(ListList* list, const std::vector<std::string>& rows, int32_t selected);
  std::string RecordFilePath(const char* name) const;
  int32_t DispatchRecordRow(int32_t step);
  int32_t OnRecordRow(int32_t step);
  int32_t OnRecordFile(const std::string& path, int32_t step);
  // Renames a file within its folder, keeping its extension; the name must
  // pass the name check.
  ZvResult RenameInFolder(const std::string& path, const std::string& newName);
  // Screen 13, the folder browser: the recordings folder is chosen among
  // the storage root's folders ("[Use this folder]", "[New folder]",
  // "[Cancel]", then the folders and their audio files).
  void ShowFolderBrowser(std::string folder);
  void FillFolderBrowser(const std::string& folder);
  int32_t OnFolderBrowserRow();
  // Screen 11: the mail programs a saved recording (data) can be sent by;
  // the chosen one sends it, back forgets it.
  bool ShowMailHandlers(const std::vector<std::string>& handlers, int32_t selected,
                        std::vector<uint8_t> data) override;
  int32_t OnMailHandlerRow();
  // The size and place of a recording: the 'i' key on a recording of the
  // record screen's file modes.
  void ShowRecordingInfo(const char* path);
  int32_t ShowSelectedRecordingInfo();
  void FreeRecordBuffer();
  // The take being recorded names the take screen's first row.
  void SetCurrentTake(const char* path) override;
  std::string TakeFolder();
  void EnterTakeList(int32_t column, int32_t row);
  void ShowTakeList();
  std::string TakeRowLabel(int32_t id);
  void FillTakeList(int32_t selected);
  void ResetTakeList();
  void RefillTakeList();
  void SetTakeTitleRow();
  int32_t DispatchTakeRow(int32_t step);
  int32_t OnTakeRow(int32_t step);
  int32_t OnTakeFile(int32_t step);
  void RenameTake();
  void AfterTakeRename(const char* name);
  ZvResult RenameTakeFile(const char* newName);
  void ShowShareList();
  int32_t ShareForumText();
  int32_t RunShareCommand(int32_t id);
  int32_t OnShareRow();
  // A content file plays as a preview (when the packs allow it now), found
  // below the storage root or in the mounted archives.
  ZvResult StartPreview(const char* path);
  void StopPreview();
  // The preview playing, or null.
  AudioFilePlayer* Preview() const { return preview_.get(); }
  // Whether the preview of that file is still sounding.
  bool IsPreviewPlaying(const char* path);
  void InstallRecordScreens();
  // The effects list's slot gets a text (a chain file's path, or empty).
  void SetFxSlotText(const std::string& text);
  // A cell slot's chain is made again and the list returns to the mixer
  // (1); a holder's list stays (2).
  int32_t ReturnToMixerAfterSlot(int32_t chain);

  // --- Parts ---------------------------------------------------------------
  QelAppTonmesh* Owner() const { return owner_; }
  QelContext* Context() const { return context_; }
  QelAppTonmeshCore& Engine() { return engine_; }
  QelAppTonmeshCoreGlue& Glue() { return glue_; }
  TonmeshSkin* Skin() const { return skin_.get(); }
  TonmeshPackList& Packs() { return packs_; }
  TonmeshScreenDraw* Draw() const { return draw_.get(); }
  TonmeshAppUi* Ui() const { return ui_; }
  void SetUi(TonmeshAppUi* ui) { ui_ = ui ? ui : hostUi_.get(); }

  // Tests: server commands go here instead of the server.
  std::function<int32_t(int32_t code, intptr_t argument)> commandSink;
  // The operations of the cell action and take screens on a tapped cell
  // (modes 1 copy, 2 and 3 randomise, 9 take); its answer.
  std::function<int32_t(int32_t mode, int32_t column, int32_t row)> operationHook;
  // Opens the help page at the next paint (the help viewer's).
  std::function<void()> helpOpener;
  // The FX slot editor of an effect cell, and its close (the FX slot
  // screens').
  std::function<void(int32_t column, int32_t row)> fxSlotOpener;
  std::function<void()> fxSlotCloser;
  // Tests: the key table's actions are recorded here instead of run.
  std::function<void(const char* name, int32_t argument)> keyActionSink;
  // The capture input chain's editor (the FX slot screens').
  std::function<void()> captureChainOpener;
  // The take screen for a cell (the take screens').
  std::function<void(int32_t column, int32_t row)> takeOpener;

  // Help and the FX slot.
  std::atomic<int32_t> helpPending_{0};  // requested, not yet posted by a paint
  std::unique_ptr<QelAppHelpViewer> helpViewer_;
  std::unique_ptr<FxSlotEditor> fxSlotEditor_;
  int32_t fxRestrictedEditor_ = 0;
  struct FxListState {
    int32_t advanced = 0;
    int32_t mode = 0;  // 0 normal, 1 save, 2 delete
    int32_t column = -1, row = -1;
    TonmeshFxHolder* holder = nullptr;
  } fxList_;
  std::string fxListChosen_;  // the file the save mode copies
  // Record, take and share screens: the ids of the shown setting rows.
  std::vector<int32_t> recordRowIds_;
  // The record list's row whose recording was started (screens' thread),
  // and the row the paint marks as playing (-1 none).
  int32_t playingRecordRow_ = -1;
  std::atomic<int32_t> shownPlayingRow_{-1};
  std::vector<int32_t> takeRowIds_;
  std::vector<int32_t> shareRowIds_;
  int32_t takeListAll_ = 0;
  std::string takeRenamePath_;
  std::vector<uint8_t> pendingRecordData_;
  std::vector<std::string> mailHandlers_;  // the rows of screen 11
  // The take list's mode: 0 the settings rows, 1 open, 2 rename, 3 delete
  // a take (the takes' own last mode is the recording's, timed or free).
  int32_t takeListMode_ = 0;
  TonmeshFxHolder takePlayerFx_;
  TonmeshFxHolder captureFx_;
  // Tests: the share rows' commands go here instead of the export hub.
  std::function<int32_t(int32_t id)> shareCommandSink;

  // --- State ----------------------------------------------------------------
  std::atomic<int32_t> screen_{TONMESH_SCREEN_MIXER};
  std::atomic<int32_t> selColumn_{-1};
  std::atomic<int32_t> selRow_{-1};
  std::atomic<int32_t> playing_{0};
  std::atomic<int32_t> splash_{1};
  std::atomic<int32_t> exitState_{0};
  std::atomic<int32_t> quitting_{0};
  std::atomic<int32_t> blink_{0};
  std::atomic<int32_t> operationMode_{0};
  std::atomic<int32_t> dragMode_{0};
  std::atomic<int32_t> panView_{0};
  std::atomic<int32_t> editMode_{0};
  std::atomic<int32_t> effectSlot_{-1};
  std::atomic<int64_t> elapsedMs_{0};
  std::atomic<int32_t> packSplashShown_{0};
  std::atomic<int32_t> timerStop_{0};
  std::atomic<int32_t> tickPending_{0};
  std::atomic<int32_t> paintGuard_{0};
  std::atomic<int32_t> listFilling_{0};
  int32_t operationFlag_ = 0;
  int32_t operationSourceKind_ = 0;
  int32_t dragColumn_ = -1, dragRow_ = -1;
  int32_t savedColumn_ = -1, savedRow_ = -1;
  int32_t directEntry_ = -1;
  int32_t directFirst_ = 0;
  int32_t keyboard_ = 0;
  int32_t touch_ = 1;
  int32_t hostMenuInUse_ = 1;
  int32_t sendMessage_ = 0;
  int32_t startFlag_ = 0;
  int32_t startComplete_ = 0;
  int32_t stateRestoring_ = 0;
  int32_t stateRestored_ = 0;
  // What stands at the state file, what it holds (as read or last
  // written), and the state text as the start left it.
  TonmeshKeptState stateKept_ = TonmeshKeptState::kMissing;
  std::string stateHeld_;
  std::string stateBaseline_;
  // Set once the start has taken its baseline: from then on the end of a
  // document's work writes the state.
  bool stateBaselineTaken_ = false;
  // WriteStateFile even while document work is held: for a save's own
  // write, made when the mix, its name and its file agree.
  ZvResult WriteStateNow();
  int32_t splashPanelCalls_ = 0;
  int32_t returnToMixer_ = 0;
  int32_t helpRequested_ = 0;
  int32_t skinPinned_ = 0;
  int32_t createDataFolder_ = 1;
  int32_t fixedFromHost_ = 0;
  int32_t tbSetting_ = 0;
  int32_t dlSetting_ = 0;
  // Tick.
  int32_t refreshCounter_ = 1;
  int32_t refreshDivider_ = 10;
  int32_t forceRefresh_ = 0;
  // Set while TickUnderBox runs: a box it opens (a storage fault) does not
  // run it again inside.
  bool underBoxTicking_ = false;
  // Set by the help line's paint (UI thread), taken by the tick.
  std::atomic<int32_t> redrawRequest_{0};
  // While nothing needs every tick (no pen held, no queued cell, no
  // recording or take, no animation) the timer sleeps: tickAsleep_ is set by
  // the tick and cleared by WakeTick, tickWakeAt_ is when the next duty is
  // due (the playing time's refresh, the blink, a splash's end, a deferred
  // action), at most kIdleTickMs ahead.
  // tickAfterSleep_ makes the tick that ends a sleep do the slower duties.
  std::atomic<bool> tickAsleep_{false};
  std::atomic<uint32_t> tickWakeAt_{0};
  std::atomic<bool> tickAfterSleep_{false};
  // How long the timer may sleep after this tick: 0 to keep ticking.
  uint32_t IdleSleepMs(uint32_t now);
  // The record screen's list plays a recording (list mode 1).
  bool RecordingPlaysFromList();
  // The play sign of the record list follows the recording that plays (the
  // row it was started from while it plays, else none); the list is
  // redrawn when that changes.
  void UpdatePlayingRowMark();
  // The tick's last step: the timer sleeps when IdleSleepMs allows.
  void SleepIfIdle(uint32_t now);
  uint32_t lastBlink_ = 0;
  uint32_t splashEnd_ = 0;
  // When the pack's splash ends: -1 none, kPackSplashUnseen until its first
  // paint on the mixer screen (not under the list that chose the pack),
  // kPackSplashPainted until the window has shown that paint, then a tick
  // time: its time counts from when it is seen, not from the load before
  // it. The window's thread sets it as it paints and shows.
  static constexpr int64_t kPackSplashUnseen = -2;
  static constexpr int64_t kPackSplashPainted = -3;
  static constexpr int64_t kPackSplashMs = 3000;
  std::atomic<int64_t> packSplashEnd_{-1};
  int32_t packSplashSwitch_ = 1;
  uint32_t playStart_ = 0;
  // Set by the key handlers, read by the painter on the window thread.
  std::atomic<uint32_t> helpLineDeadline_{0};
  int32_t splashKeyQueued_ = 0;
  struct Deferred {
    int32_t armed = 0;
    int32_t target = 1;
    int32_t repeat = 0;
    uint32_t delay = 2000;
    int64_t due = 0;
  } deferred_;
  struct PenHit {
    int32_t kind = -1;
    int32_t column = 0, row = 0;
    uint32_t downTime = 0;
    int32_t x = 0;
  } hit_;
  std::atomic<int32_t> penDown_{0};
  // Master volume: index in the glue's options, gain in the engine half.
  int64_t volumeReciprocal_ = 0;
  // Per track: the queued column (-1 none), a switch pending.
  std::vector<std::atomic<int32_t>> queuedColumn_;
  std::vector<int32_t> switchPending_;
  // Per grid cell: 1 when its content failed to load (set where cells load,
  // read by the paint on the window's thread).
  std::vector<std::atomic<uint8_t>> problem_;
  // The cell clipboard.
  struct Clip {
    int32_t full = 0;
    int32_t kind = 0;
    std::string text;
    std::string name;  // a chain's chosen file name
    int32_t playState = 0;
  } clip_;
  // Texts (the paint reads them under textLock_).
  mutable std::mutex textLock_;
  std::string mixTitle_;
  std::string packName_;  // the current pack's folder name
  std::string skinPath_ = TONMESH_SKINS_ROOT;
  std::string skinPrefix_;
  std::string startFailure_;
  std::string startNotice_;  // shown once the splash has gone
  // Until the splash has gone, boxes with only OK are kept here (caption,
  // text) instead of stopping the start before the window shows anything;
  // EndSplash shows them, one box per caption listing every text.
  bool holdStartBoxes_ = true;
  std::vector<std::pair<std::string, std::string>> startBoxes_;
  std::string fixedPrefix_;
  std::string version_;
  std::string dsText_;
  std::string helpPage_ = "corvastrelle/tonmesh/help/ltonmesh.txt";
  std::string helpLine_;
  // Moved by the paint (UI thread), reset when a screen is entered.
  std::atomic<int32_t> helpScroll_{0};
  std::string tagText_;
  // The device's best format.
  int32_t bestRate_ = 8000;
  int32_t bestChannels_ = 0;
  int32_t captureRate_ = 22050;
  int32_t captureChannels_ = 1;
  int32_t captureAvailable_ = 0;
  // The audio device's answer at start-up: 1 when its input may be used.
  int32_t captureInputAllowed_ = 0;
  int32_t selectedSlotFlags_ = 0;
  int32_t mixOpened_ = 0;
  // The mix the state named that did not open, its pack and why (empty when
  // there was none): held by AfterStart once the pack's opening mix is shown.
  std::string unopenedMix_, unopenedPack_, unopenedWhy_;
  // Menus: command-1 rows hidden while set; the options page.
  int32_t markingFlag_ = 0;
  int32_t optionsPage_ = 0;
  // The mix list's rows as shown.
  std::vector<std::string> mixRows_;
  // Packs: what the application allows, the pack list's rows (record
  // indexes), the pack screen's pending settings.
  int32_t packContentEnabled_ = 1;
  int32_t recordingEnabled_ = 1;
  int32_t savingEnabled_ = 1;
  int32_t keyChangeEnabled_ = 1;
  int32_t tempoChangeEnabled_ = 1;
  int32_t recordingNotSavable_ = 0;
  int32_t packView_ = 0;
  int32_t rowTapMode_ = 0;
  std::vector<int32_t> packRows_;
  struct PendingPack {
    int32_t pending = 0;
    std::string root = "C";
    int32_t tempo = 120;
    std::string folder;
  } pending_;
  // The content list: its cell, folder, header rows and file mode (1 use,
  // 2 delete, 3 copy).
  int32_t contentColumn_ = -1;
  int32_t contentRow_ = -1;
  std::string contentFolder_;
  std::vector<int32_t> contentHeaderIds_;
  std::vector<std::string> contentHeaders_;
  int32_t contentAdvanced_ = 0;
  int32_t contentFileMode_ = 1;
  int32_t newCellFlags_[2] = {0, 0};
  int32_t cellAction_ = 0;
  // A pack change the pack screen leaves to the next Resume: a new tempo
  // (0 none) and pack.
  int32_t packChangePending_ = 0;
  int32_t pendingTempo_ = 0;
  std::string pendingPackName_;

 private:
  int32_t RunCommandMenu(std::vector<TonmeshListItem> items);
  friend class QelAppTonmesh;
  void PaintSnapshot();
  // The volume cell of a track.
  const TonmeshGridCell* TrackLevelCell(int32_t track);
  // Per track in its volume cell: the level (or pan) bar, or the track's
  // name over a line as long as its level.
  void DrawTrackColumn(ZvGraphicsContext* gc, bool bars);
  // The master volume's groove and knob.
  void DrawMasterVolume(ZvGraphicsContext* gc, bool selected);
  void DrawOperationScope(ZvGraphicsContext* gc, const TonmeshGridCell* selected);
  const TonmeshGridCell* KindCellInColumn(int32_t kind, int32_t column);
  static void OnMasterSlider(ZvGadget_Slider_Base* slider, void* core, int32_t value,
                             int32_t minimum);
  void InstallDefaultKeys();
  bool RunKeyTable(int32_t code, int32_t screenClass);
  void ActivateKey(int32_t code);
  void BackFromList();
  void DirectEntryKey(int32_t code);
  int32_t CellAction(int32_t kind);
  int32_t OperationOnCell(const TonmeshGridCell* cell);
  bool IsOperationTarget(const TonmeshGridCell* cell) const;
  void ResetPerTrack();
  // The effect cells' names from the chain texts (component thread).
  void RefreshChainLabels();
  void DrawSplashPanel(ZvGraphicsContext* gc);
  std::string PackTitle() const;
  // The mix's own name as its title: empty for the default mix, an imported
  // micro mix and a pack's opening mix, which are titled by their pack.
  std::string OwnMixTitle() const;
  // The title shown: the mix's own, else its pack's.
  std::string MixOrPackTitle() const;
  void SetMixTitle(const std::string& title);

  QelAppTonmesh* owner_;
  // The synth editor the glue opens content in (none when the program did
  // not register one).
  std::unique_ptr<TonmeshEditorHost> editorHost_;
  QelContext* context_;
  QelAppTonmeshCore engine_;
  QelAppTonmeshCoreGlue glue_;
  TonmeshPackList packs_;
  std::unique_ptr<TonmeshSkin> skin_;
  TonmeshScreenState drawState_;
  std::unique_ptr<TonmeshScreenDraw> draw_;
  std::unique_ptr<TonmeshAppUi> hostUi_;
  TonmeshAppUi* ui_ = nullptr;
  std::unique_ptr<ZipMount> zipMount_;
  AomSession* session_ = nullptr;
  ZvTimer* timer_ = nullptr;
  // Lists: the models (owned) and each screen's.
  std::vector<std::unique_ptr<ListList>> listModels_;
  ListList* screenLists_[TONMESH_SCREEN_COUNT] = {};
  // Changed on the component thread; the paint asks whether there is one.
  std::atomic<ListList*> currentList_{nullptr};
  // A child of the widget while shown; the paint (UI thread) looks at it.
  std::atomic<ZvWidget*> splashPanel_{nullptr};
  // The help line's panel over the skin's help text box, a child of the
  // widget from CreateScreens to DestroyScreens (null: the mixer's paint
  // draws the line itself).
  QelAppLibTextpanel* textPanel_ = nullptr;
  ZvImage* packSplash_ = nullptr;
  // The hidden slider the master volume's pop-up stands for (a child of
  // the widget once made).
  ZvGadget_Slider* masterSlider_ = nullptr;
  std::unique_ptr<AudioFilePlayer> preview_;
  std::string previewPath_;
  // Tables the later screens join.
  TonmeshScreenHandler screens_[TONMESH_SCREEN_COUNT];
  std::vector<TonmeshKeyRow> keyRows_;
  std::function<int32_t()> kindActions_[TONMESH_KIND_COUNT];
  std::function<void()> menuActions_[16];
  // The paint's copy of the grid and tracks.
  std::vector<TonmeshCellView> cells_;
  std::vector<int32_t> paintTrackMode_;
  std::vector<int32_t> paintTrackFlags_;
  std::vector<int32_t> paintTrackLevel_;
  std::vector<int32_t> paintTrackPan_;
  std::vector<int32_t> paintDisplayed_;
  std::vector<int32_t> paintChainBypassed_;  // 0 main, 1 + t
  bool paintRecording_ = false;
  int32_t paintTempo_ = 0;
  std::atomic<int32_t> paintMasterIndex_{127};
  std::string lastHelpText_;
  // The effect cells' names (under textLock_): 0 main, 1 + t.
  std::vector<std::string> chainLabels_;
  bool timerless_ = false;
  // The loaded bank's file: the bank reads it for as long as it lives.
  std::unique_ptr<uint8_t[]> bankData_;
  // The live MIDI input, read from start to shutdown; its messages are
  // queued only while the context's external-MIDI word is 1.
  PfMidiIn midiIn_;
  uint32_t bankSize_ = 0;
  std::atomic<int32_t> shutdownDone_{0};
};

// The application widget: one instance, the adaptor's only child, covering
// the host area.
class QelAppTonmesh : public ZvWidget, public QelStackDialog, public QelStackView {
 public:
  QelAppTonmesh();
  // Leaves the context's stacks and its parent, then shuts the core down.
  ~QelAppTonmesh() override;
  const char* GetClassName() const override { return "QelAppTonmesh"; }

  // 1 on success, 0 on failure (the adaptor then releases the widget;
  // StartFailure says what failed).
  int Startup(ZvHostSurface* host, QelContext* context, TonmeshStartArgs args, int32_t startFlag,
              bool timerless = false);
  const std::string& StartFailure() const { return startFailure_; }

  void SetSize(int32_t width, int32_t height) override;
  using ZvWidget::SetSize;
  void Paint(ZvGraphicsContext* gc) override;
  int OnPointerDown(ZvMouseEvent* event) override;
  int OnPointerUp(ZvMouseEvent* event) override;
  int OnPointerDoubleTap(ZvMouseEvent* event) override;
  int HandleEvent(ZvKeyEvent* event) override;
  void HandleMessage(ZvMessage* message) override;
  // State 0 stops playback, 1 resumes; 1 for both, else 0.
  intptr_t Activate(intptr_t a, intptr_t b) override;
  const char* GetText() override;
  void SetSoftKeys() override;
  // The current list screen's list takes the keys, else the mixer itself.
  void TakeKeysBack() override;
  intptr_t ActivateView(intptr_t a, intptr_t b) override { return Activate(a, b); }
  // The window was minimised, or came back: the synth editor, when it is
  // the view on top, is deactivated (it stops at the start) or activated
  // (it plays) through the context's view stack. The mix is left alone.
  // The view's answer, or 0 when no editor is on top.
  intptr_t OnWindowMinimised(bool minimised);

  // The state text (the widget's text slots).
  std::string GetStateText();
  void SetStateText(const char* text, size_t length);
  ZvResult LoadData(const char* name, const uint8_t* data, uint32_t size);
  // Takes the skin made for the host's size. Not while a mix is being read
  // or saved: its box stays, and the screens the work stands on too, until
  // the work has ended (then ResizeAfterDocumentWork).
  void OnScreenSizeChanged(int32_t width, int32_t height);
  // A size change held back by document work reaches the skin now, from
  // the host's own message, once the work's callers are done.
  void ResizeAfterDocumentWork();

  QelAppTonmeshCoreScreens* Core() const { return core_.get(); }

 private:
  std::unique_ptr<QelAppTonmeshCoreScreens> core_;
  std::string startFailure_;
  std::string text_;  // the last GetText
  bool onViewStack_ = false;
  bool onDialogStack_ = false;
  int32_t storedWidth_ = 0;
  int32_t storedHeight_ = 0;
  bool resizeHeld_ = false;
};
