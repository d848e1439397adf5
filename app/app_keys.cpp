// Keys and soft-key commands, the direct cell entry, and the main menu.

#include <algorithm>
#include <functional>

#include "app/tonmesh_app.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_host_surface.h"

// ---------------------------------------------------------------------------
// Tables

void QelAppTonmeshCoreScreens::AddKeyRow(TonmeshKeyRow row) { keyRows_.push_back(std::move(row)); }

// Stores the callbacks that BackFromList and ListRowOperation look up for a screen. A second call
// for the same screen replaces the whole handler, and an index outside 0 to TONMESH_SCREEN_COUNT -
// 1 is ignored.
void QelAppTonmeshCoreScreens::SetScreenHandler(int32_t screen, TonmeshScreenHandler handler) {
  if (screen >= 0 && screen < TONMESH_SCREEN_COUNT) screens_[screen] = std::move(handler);
}

// Kind 0 is refused here, unlike screen 0 and menu item 0, which their setters accept. A stored
// action replaces the built-in one, as CellActionButton shows.
void QelAppTonmeshCoreScreens::SetKindAction(int32_t kind, std::function<int32_t()> action) {
  if (kind > 0 && kind < TONMESH_KIND_COUNT) kindActions_[kind] = std::move(action);
}

// The bound of 16 matches the test in RunMainMenu, which looks in menuActions_ only for results
// below 16. Change both together.
void QelAppTonmeshCoreScreens::SetMenuAction(int32_t item, std::function<void()> action) {
  if (item >= 0 && item < 16) menuActions_[item] = std::move(action);
}

// With keyActionSink set, the sink gets the name and the argument and run is skipped, so the key
// leaves the app's state as it was. Table entries that bypass this method cannot be recorded.
void QelAppTonmeshCoreScreens::KeyAction(const char* name, int32_t argument,
                                         const std::function<void()>& run) {
  if (keyActionSink) {
    keyActionSink(name, argument);
    return;
  }
  run();
}

// Fills keyRows_ through AddKeyRow. RunKeyTable searches from the newest row back, so rows added
// after this call override these, and a second call would append a full duplicate set that hides
// any overrides made in between.
void QelAppTonmeshCoreScreens::InstallDefaultKeys() {
  using Fn = std::function<void(int32_t)>;
  // One row: its codes, then what it does on the mixer, the lists and the
  // equaliser (empty: nothing).
  auto row = [this](std::vector<int32_t> codes, Fn mixer, Fn lists, Fn eq) {
    TonmeshKeyRow r;
    r.codes = std::move(codes);
    r.on[TONMESH_KEYS_MIXER] = std::move(mixer);
    r.on[TONMESH_KEYS_LISTS] = std::move(lists);
    r.on[TONMESH_KEYS_EQUALISER] = std::move(eq);
    AddKeyRow(std::move(r));
  };
  // An action by name, run unless a test records it instead.
  auto act = [this](const char* name, int32_t arg, std::function<void()> run) -> Fn {
    // The name is kept as a bare pointer, so it must be a string that outlives the table; the
    // literals used below do. The action itself is copied into the closure.
    return [this, name, arg, run](int32_t) { KeyAction(name, arg, run); };
  };
  const int32_t sc = -1;  // "the selection" as an argument
  // '2' and the up keys need separate rows because they differ on the lists: '2' moves the list
  // selection from here, while the arrow and page keys have no action there. The '8' and down rows
  // are split in the same way.
  row({'2'}, act("MoveSelectionRow", -1, [this] { MoveSelectionRow(-1); }),
      act("MoveListSelection", -1, [this] { MoveListSelection(-1); }),
      act("EqKeyDown", -1, [this] { EqualiserKey(0, -1); }));
  row({ZV_KEY_UP, ZV_KEY_PAGE_UP}, act("MoveSelectionRow", -1, [this] { MoveSelectionRow(-1); }),
      nullptr, act("EqKeyDown", -1, [this] { EqualiserKey(0, -1); }));
  row({'8'}, act("MoveSelectionRow", 1, [this] { MoveSelectionRow(1); }),
      act("MoveListSelection", 1, [this] { MoveListSelection(1); }),
      act("EqKeyDown", 1, [this] { EqualiserKey(0, 1); }));
  row({ZV_KEY_DOWN, ZV_KEY_PAGE_DOWN}, act("MoveSelectionRow", 1, [this] { MoveSelectionRow(1); }),
      nullptr, act("EqKeyDown", 1, [this] { EqualiserKey(0, 1); }));
  // On the equaliser the horizontal keys go to EqKeyUp and the vertical ones to EqKeyDown; the
  // direction of the change is in the sign of the step, not in the name.
  row({'4', ZV_KEY_LEFT}, act("MoveSelectionColumn", -1, [this] { MoveSelectionColumn(-1); }),
      act("RowOperation", -1, [this] { ListRowOperation(-1); }),
      act("EqKeyUp", -1, [this] { EqualiserKey(1, -1); }));
  row({'6', ZV_KEY_RIGHT}, act("MoveSelectionColumn", 1, [this] { MoveSelectionColumn(1); }),
      act("RowOperation", 1, [this] { ListRowOperation(1); }),
      act("EqKeyUp", 1, [this] { EqualiserKey(1, 1); }));
  {
    TonmeshKeyRow r;
    r.codes = {'5', ZV_KEY_ACTION, TONMESH_KEY_ACTIVATE};
    // All three screen classes share one handler. The code is passed on because ActivateKey treats
    // the action key and '5' differently on the mixer.
    for (Fn& f : r.on) f = [this](int32_t code) { KeyAction("Activate", code, [this, code] { ActivateKey(code); }); };
    AddKeyRow(std::move(r));
  }
  row({'1', ' ', TONMESH_KEY_PLAY_STOP}, act("TogglePlayback", 0, [this] { TogglePlayback(); }),
      nullptr, nullptr);
  // The selection is read when the key runs, not when the table is built, so the closure acts on
  // the cell selected at that moment. The recorded argument stays -1 whatever the cell.
  row({'3', TONMESH_KEY_TRIGGER},
      act("TriggerCell", sc, [this] { TriggerCell(selColumn_.load(), selRow_.load()); }),
      act("PageList", 12, [this] { PageList(12); }), nullptr);
  row({'9'}, act("CellActionButton", 0, [this] { CellActionButton(); }),
      act("PageList", -12, [this] { PageList(-12); }), nullptr);
  row({'7'}, act("DirectEntry", 0, [this] { StartDirectEntry(); }), nullptr, nullptr);
  row({'#'}, act("DirectEntry", 0, [this] { StartDirectEntry(); }),
      [this](int32_t code) {
        // On the lists '#' activates only while the list's gadget is visible. The test stands
        // outside KeyAction, so a sink records nothing when the key has no effect.
        ZvGadget_List* g = currentList_ ? currentList_.load()->Gadget() : nullptr;
        if (g && g->IsVisible()) KeyAction("Activate", code, [this, code] { ActivateKey(code); });
      },
      nullptr);
  row({'0'}, act("ReloadCell", sc, [this] {
        ReloadCell(selColumn_.load(), selRow_.load(), 0);
      }),
      nullptr, nullptr);
  row({'*', TONMESH_KEY_STAR, ZV_KEY_SOFT_APP1, ZV_KEY_SOFT_APP2, TONMESH_KEY_MENU, ZV_KEY_ESCAPE},
      act("RunMainMenu", 0, [this] { RunMainMenu(); }),
      act("Back", 0, [this] { BackFromList(); }), act("Back", 0, [this] { BackFromList(); }));
  row({'T', 't', TONMESH_KEY_TRIGGER_MODE}, act("TriggerMode", 0, [this] {
        // Any mode other than 4 becomes 4, so pressing the key during another operation switches
        // straight over; pressing it again returns to 0.
        operationMode_.store(operationMode_.load() == 4 ? 0 : 4);
        UpdateSoftKeys();
        Invalidate(0);
      }),
      nullptr, nullptr);
  row({'l', 'L'}, act("LaunchColumn", sc, [this] { LaunchColumn(selColumn_.load()); }), nullptr,
      nullptr);
  row({'b', 'B'}, nullptr, nullptr, act("ToggleEqBypass", 0, [this] { ToggleEqBypass(); }));
  row({'m'}, act("MuteTrack", sc, [this] {
        // The tool must be set before SetTrackState, which is handed only the track and -1 and no
        // word of whether mute or solo is meant.
        glue_.muteSoloTool = TONMESH_TRACK_MUTED;
        const int32_t t = TrackOfRow(selRow_.load());
        if (t >= 0) SetTrackState(t, -1);
      }),
      nullptr, nullptr);
  row({'E', 'e'}, act("OpenFxSlotEditor", sc, [this] { OpenFxSlotOfSelection(); }),
      [this](int32_t code) {
        if (screen_.load() == TONMESH_SCREEN_FX_LIST)
          KeyAction("OpenFxSlotEditor", code, [this] { OpenFxSlotOfSelection(); });
      },
      nullptr);
  // i: the pack's about box on the mixer, a recording's info on the record
  // screen's lists.
  row({'I', 'i'}, act("ShowPackInfo", 0, [this] { ShowPackInfo(); }),
      [this](int32_t code) {
        if (screen_.load() == TONMESH_SCREEN_RECORD)
          KeyAction("ShowRecordingInfo", code, [this] { ShowSelectedRecordingInfo(); });
      },
      nullptr);
  row({'C', 'c'}, nullptr,
      [this](int32_t code) {
        if (screen_.load() == TONMESH_SCREEN_TAKES)
          KeyAction("EditCaptureChain", code, [this] {
            if (captureChainOpener) captureChainOpener();
          });
      },
      nullptr);
  // On a list the menu runs to its end before the list is left; on the equaliser the same key only
  // goes back.
  row({'h', TONMESH_KEY_HELP_MENU}, act("RunMainMenu", 0, [this] { RunMainMenu(); }),
      act("MenuThenBack", 0, [this] {
        RunMainMenu();
        BackFromList();
      }),
      act("Back", 0, [this] { BackFromList(); }));
  row({TONMESH_KEY_BROWSE}, nullptr,
      [this](int32_t code) {
        if (screen_.load() == TONMESH_SCREEN_CONTENT)
          KeyAction("BrowseContentFile", code, [this] { BrowseContentFile(); });
      },
      nullptr);
  // The cell clipboard: Ctrl+C copies the selected cell, 212 and Ctrl+V
  // paste into it.
  row({ZV_KEY_COPY}, act("CellClipboard", TONMESH_CELL_COPY, [this] {
        CellClipboard(TONMESH_CELL_COPY);
      }),
      nullptr, nullptr);
  row({TONMESH_KEY_CELL_MENU, ZV_KEY_PASTE}, act("CellClipboard", TONMESH_KEY_CELL_MENU, [this] {
        CellClipboard(TONMESH_KEY_CELL_MENU);
      }),
      nullptr, nullptr);
  {
    TonmeshKeyRow r;
    r.codes = {TONMESH_KEY_EXIT};
    // If OfferToSave returns false, the exit is dropped and the app stays as it was.
    for (Fn& f : r.on) f = act("RequestExit", 0, [this] {
      if (OfferToSave()) RequestExit();
    });
    AddKeyRow(std::move(r));
  }
  {
    TonmeshKeyRow r;
    r.codes = {TONMESH_KEY_HELP, TONMESH_KEY_HELP2};
    for (Fn& f : r.on) f = act("RequestHelp", 2, [this] { RequestHelp(2); });
    AddKeyRow(std::move(r));
  }
  {
    TonmeshKeyRow r;
    r.codes = {TONMESH_KEY_STOP};
    for (Fn& f : r.on) f = act("StopPlayback", 1, [this] { StopPlayback(1); });
    AddKeyRow(std::move(r));
  }
  row({TONMESH_KEY_RECORD}, nullptr,
      [this](int32_t code) {
        const int32_t screen = screen_.load();
        if (screen == TONMESH_SCREEN_RECORD) {
          // The option is read once for the recorded argument and again inside the action, so the
          // recording uses the value at the time it starts.
          KeyAction("StartRecording", glue_.options.ringtone.recordToMidi, [this] {
            glue_.StartRecording(glue_.options.ringtone.recordToMidi);
            ReturnFromList();
          });
        } else if (screen == TONMESH_SCREEN_TAKES) {
          KeyAction("UpdateTake", code, [this] { TakeKey(); });
        }
      },
      nullptr);
  row({TONMESH_KEY_TAKE}, nullptr, act("UpdateTake", 0, [this] { TakeKey(); }), nullptr);
}

// directEntry_ holds the state of the two-key entry: -1 is off, 0 waits for the column key and 1
// waits for the row key. While it is 0 or more, HandleKey gives the mixer's keys to DirectEntryKey
// instead of the table.
void QelAppTonmeshCoreScreens::StartDirectEntry() {
  directEntry_ = 0;
  UpdateSoftKeys();
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::CellActionButton() {
  // As the cell action button: the cell action screen, or the end of the
  // operation mode that is on.
  if (kindActions_[TONMESH_KIND_CELL_ACTIONS]) {
    // An action installed with SetKindAction takes precedence over CellAction. Its return value is
    // not used.
    kindActions_[TONMESH_KIND_CELL_ACTIONS]();
  } else {
    CellAction(TONMESH_KIND_CELL_ACTIONS);
  }
}

// Works only on main chain and track chain cells; on any other kind, or with no cell, the key does
// nothing.
void QelAppTonmeshCoreScreens::OpenFxSlotOfSelection() {
  const int32_t c = selColumn_.load();
  const int32_t r = selRow_.load();
  const TonmeshGridCell* cell = GetCell(c, r);
  if (!cell || (cell->kind != TONMESH_KIND_MAIN_CHAIN && cell->kind != TONMESH_KIND_TRACK_CHAIN))
    return;
  if (fxSlotOpener) fxSlotOpener(c, r);
}

// Left and right arrive here as -1 and 1. What the step means is up to the screen's own
// rowOperation, and a screen without one ignores the key.
void QelAppTonmeshCoreScreens::ListRowOperation(int32_t step) {
  const int32_t screen = screen_.load();
  if (screen_.load() >= 0 && screen < TONMESH_SCREEN_COUNT && screens_[screen].rowOperation)
    screens_[screen].rowOperation(step);
}

// Stops at the ends instead of wrapping: in a list of 20 rows with row 15 selected, +12 gives 27,
// which is clamped to 19. The empty list has to return first, because clamp needs its upper bound
// to be no smaller than 0.
void QelAppTonmeshCoreScreens::PageList(int32_t rows) {
  ListList* list = CurrentList();
  if (!list || list->GetRowCount() <= 0) return;
  const int32_t n = list->GetRowCount();
  list->SelectIndex(std::clamp(list->GetSelectedIndex() + rows, 0, n - 1), 0);
}

// The list is left only when ToggleTake returns nonzero; on 0 the user stays on the screen.
void QelAppTonmeshCoreScreens::TakeKey() {
  if (glue_.ToggleTake() != 0) ReturnFromList();
}

// When the glue answers TONMESH_EQ_CLOSE_PANEL the panel is left through BackFromList, so the
// screen's back callback runs as it does for the Back key. Any other answer just redraws.
void QelAppTonmeshCoreScreens::EqualiserKey(int32_t up, int32_t step) {
  const int32_t r = up ? glue_.EqKeyUp(step) : glue_.EqKeyDown(step);
  if (r == TONMESH_EQ_CLOSE_PANEL) {
    BackFromList();
    return;
  }
  Invalidate(0);
}

// screenClass indexes the row's handlers directly, so it must be one of the TONMESH_KEYS_ values.
// The first matching row ends the search even if its handler is empty, which lets a newer row
// silence a key on one class of screens; the result is true in that case too.
bool QelAppTonmeshCoreScreens::RunKeyTable(int32_t code, int32_t screenClass) {
  // Later rows come first: a screen that joins may take a code over.
  for (auto it = keyRows_.rbegin(); it != keyRows_.rend(); ++it) {
    if (std::find(it->codes.begin(), it->codes.end(), code) == it->codes.end()) continue;
    if (it->on[screenClass]) it->on[screenClass](code);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The handler

int QelAppTonmeshCoreScreens::HandleKey(int32_t code, bool targetsWidget) {
  // Comes before the splash tests, so the periodic check neither ends a splash nor counts as
  // keyboard use. Once TickAndExit returns false, timerStop_ is raised.
  if (code == TONMESH_KEY_EXIT_CHECK) {
    if (!TickAndExit()) timerStop_.store(1);
    return 1;
  }
  if (code == TONMESH_KEY_SPLASH_END) return 1;
  // Set before the splash tests, so a key that only dismisses a splash counts as well. The test is
  // on the raw code: '5' (53) sets the flag, 'm' (109) does not.
  if (code < 91) keyboard_ = 1;
  // The stages below run in a fixed order: splash, pack splash, focus, direct entry, key table.
  // Each one that takes the key returns 1, so a key that closes a splash does not also act on the
  // screen beneath it.
  if (splash_.load()) {
    EndSplash();
    // The splash's Menu key does what it says; any other key only ends it.
    if (code != ZV_KEY_SOFT_APP2) return 1;
  }
  if (packSplashShown_.load()) {
    ReleasePackSplash();
    Invalidate(0);
    return 1;
  }
  const int32_t screen = screen_.load();
  // A key not aimed at the widget is used up in moving the focus to the current list; its command
  // does not run.
  if (!targetsWidget) {
    FocusCurrentList();
    return 1;
  }
  // During direct entry on the mixer every key that gets this far goes to DirectEntryKey, so a
  // digit picks a cell instead of running its usual command.
  if (screen == TONMESH_SCREEN_MIXER && directEntry_ >= 0) {
    DirectEntryKey(code);
    return 1;
  }
  // Any screen other than the mixer and the equaliser counts as a list, so a new screen gets the
  // list keys without a change here.
  const int32_t screenClass = screen == TONMESH_SCREEN_MIXER      ? TONMESH_KEYS_MIXER
                              : screen == TONMESH_SCREEN_EQUALISER ? TONMESH_KEYS_EQUALISER
                                                                   : TONMESH_KEYS_LISTS;
  RunKeyTable(code, screenClass);
  // The keys go back to the list of the screen, unless an effect editor
  // the key opened over it has them.
  ZvHostSurface* host = owner_ ? owner_->GetHost() : nullptr;
  ZvGadget_List* g = currentList_ ? currentList_.load()->Gadget() : nullptr;
  // screen_ is read again because the key's action may have changed the screen. A modal window
  // that is still open keeps the focus too.
  if (host && host->GetModalCount() == 0 && g && g->IsVisible() && !fxSlotEditor_ &&
      screen_.load() != TONMESH_SCREEN_MIXER)
    g->SetFocus();
  return 1;
}

// The first key picks the column and the second the row. The state is cleared before the row is
// checked, so an unusable second key also ends the entry and leaves the selection alone.
void QelAppTonmeshCoreScreens::DirectEntryKey(int32_t code) {
  if (directEntry_ == 0) {
    if (code >= '1' && code <= '8') {
      directFirst_ = code;
      directEntry_ = 1;
      Invalidate(0);
      return;
    }
    // A first key other than '1' to '8' cancels the entry and is swallowed; it does not fall
    // through to its normal command.
    directEntry_ = -1;
    UpdateSoftKeys();
    Invalidate(0);
    return;
  }
  int32_t row = -1;
  // Digits name zero-based rows directly, so '1' is row 1, and row 0 is reached with the up key.
  // The keypad's bottom line follows on: '*' is 10, '0' is 11, '#' is 12, and the down key is 13.
  if (code >= '1' && code <= '9') row = code - '0';
  if (code == '0') row = 11;
  if (code == '*' || code == TONMESH_KEY_STAR) row = 10;
  if (code == '#' || code == TONMESH_KEY_HASH) row = 12;
  if (code == ZV_KEY_UP) row = 0;
  if (code == ZV_KEY_DOWN) row = 13;
  directEntry_ = -1;
  const TonmeshGridLayout* l = engine_.GridLayout();
  // A row past the grid selects nothing, but for the master volume's.
  if (row >= 0 && (row < l->rows || row == ReservedRow()) && l->columns > 0) {
    // A column key past the grid wraps round: with 4 columns, '6' gives 5 % 4 = 1, the same column
    // as '2'. The test for columns above 0 also keeps this from dividing by zero.
    const int32_t column = (directFirst_ - '1') % l->columns;
    SetSelection(column, row);
  }
  UpdateSoftKeys();
  Invalidate(0);
}

// On the mixer, with no operation mode on, the action key has two shortcuts: it taps a file cell,
// or opens the slot editor on a cell with an existing chain. '5' skips both and goes straight to
// ActivateSelectedCell.
void QelAppTonmeshCoreScreens::ActivateKey(int32_t code) {
  const int32_t screen = screen_.load();
  if (screen == TONMESH_SCREEN_MIXER) {
    const TonmeshGridCell* cell = GetCell(-1, -1);
    const bool actionKey = code == ZV_KEY_ACTION || code == TONMESH_KEY_ACTIVATE;
    if (cell && operationMode_.load() == 0 && actionKey) {
      // While playing, any file cell is tapped; when stopped, only one that has text and whose
      // content type is not 1. Other file cells fall through to the general activation below.
      if (cell->kind == TONMESH_KIND_FILE &&
          (playing_.load() || (!cell->content.text.empty() && cell->content.type != 1))) {
        CellTap(selColumn_.load(), selRow_.load(), 0);
        return;
      }
      const int32_t chain = ChainIndexOf(selColumn_.load(), selRow_.load());
      if (chain >= 0 && engine_.GetChain(chain) && fxSlotOpener) {
        fxSlotOpener(selColumn_.load(), selRow_.load());
        return;
      }
    }
  }
  // The screen read at the start decides whether to return, because activating the cell may
  // already have changed screen_. ActivateSelectedCell must stay first in the condition so that it
  // runs on the mixer as well.
  if (ActivateSelectedCell() != 0 && screen != TONMESH_SCREEN_MIXER) ReturnFromList();
}

// The screen's back callback runs first, while the screen is still current, and ReturnFromList
// comes last. On the mixer there is nothing to go back to, so the call does nothing.
void QelAppTonmeshCoreScreens::BackFromList() {
  const int32_t screen = screen_.load();
  if (screen == TONMESH_SCREEN_MIXER) return;
  if (screens_[screen].back) screens_[screen].back();
  if (screen == TONMESH_SCREEN_MIXES || screen == TONMESH_SCREEN_PACKS ||
      screen == TONMESH_SCREEN_PACK) {
    returnToMixer_ = 1;
    UpdateSoftKeys();
  }
  // Leaving the equaliser, the cell actions or the recording info keeps a take and the engine's
  // stream going; leaving any other list ends both.
  if (screen != TONMESH_SCREEN_EQUALISER && screen != TONMESH_SCREEN_CELL_ACTIONS &&
      screen != TONMESH_SCREEN_RECORD_INFO) {
    glue_.EndTake(TONMESH_TAKE_END_NEW);
    glue_.StopEngineStream();
  }
  ReturnFromList();
}

// Only raises the state and returns, so the key or menu handler that asked for the exit can finish
// normally.
void QelAppTonmeshCoreScreens::RequestExit() { exitState_.store(1); }

// ---------------------------------------------------------------------------
// Selection

void QelAppTonmeshCoreScreens::MoveSelectionColumn(int32_t step) {
  const TonmeshGridLayout* l = engine_.GridLayout();
  if (l->columns <= 0) return;
  const TonmeshGridCell* cell = GetCell(-1, -1);
  // In drag mode a volume cell uses left and right to change the track's volume by the skin's
  // increment. The return is taken even when no track matches, so the selection never slides off
  // the cell in this mode.
  if (dragMode_.load() && cell && cell->kind == TONMESH_KIND_VOLUME) {
    const int32_t t = TrackOfRow(selRow_.load());
    if (t >= 0 && static_cast<size_t>(t) < glue_.volumeIndex.size() && skin_)
      SetTrackVolume(t, glue_.volumeIndex[static_cast<size_t>(t)] +
                            skin_->VolCell().increment * step);
    return;
  }
  // The slider cell needs no drag mode: left and right always change the master volume here, and
  // the selection moves off it only by row.
  if (cell && cell->kind == TONMESH_KIND_SLIDER && skin_) {
    SetVolumeIndex(glue_.options.volume + skin_->GlobVol().increment * step);
    Invalidate(0);
    return;
  }
  int32_t c = selColumn_.load() + step;
  // Wraps round at both ends: with 4 columns, a step right from 3 gives 0 and a step left from 0
  // gives 3.
  if (c < 0) c = l->columns - 1;
  if (c >= l->columns) c = 0;
  SetSelection(c, std::max(selRow_.load(), 0));
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::MoveSelectionRow(int32_t step) {
  const TonmeshGridLayout* l = engine_.GridLayout();
  if (l->rows <= 0) return;
  // The master volume's row follows the last row of the grid.
  const int32_t reserved = ReservedRow();
  // The reserved row counts as one extra step after the grid. With 6 grid rows and a reserved row
  // the count is 7: down from 5 gives 6, which becomes the reserved row, and down again gives 7,
  // which wraps to 0.
  const int32_t count = l->rows + (reserved >= 0 ? 1 : 0);
  int32_t r = selRow_.load();
  if (reserved >= 0 && r == reserved) r = l->rows;
  r += step;
  if (r < 0) r = count - 1;
  if (r >= count) r = 0;
  // Without a reserved row r cannot equal l->rows here, since the wrap keeps it below count; so -1
  // is never selected by this line.
  if (r == l->rows) r = reserved;
  // Moving to another row ends drag mode, so left and right change columns again.
  dragMode_.store(0);
  SetSelection(std::max(selColumn_.load(), 0), r);
  Invalidate(0);
}

// Mode 6 stops at the ends and the other modes wrap: in a list of 5, a step of 1 from index 4
// stays at 4 in mode 6 and gives 0 otherwise. The sum is made in 64 bits so that a large index and
// step cannot overflow.
int32_t TonmeshList_StepIndex(int32_t index, int32_t count, int32_t step, int32_t mode) {
  if (count <= 0) return 0;
  const int64_t i = static_cast<int64_t>(index) + step;
  if (mode == 6) return static_cast<int32_t>(std::clamp<int64_t>(i, 0, count - 1));
  if (i >= count) return 0;
  if (i < 0) return count - 1;
  return static_cast<int32_t>(i);
}

void QelAppTonmeshCoreScreens::MoveListSelection(int32_t step) {
  ListList* list = CurrentList();
  if (!list) return;
  const int32_t n = list->GetRowCount();
  if (n <= 0) return;
  list->SelectIndex(TonmeshList_StepIndex(list->GetSelectedIndex(), n, step, list->Mode()), 0);
}

// ---------------------------------------------------------------------------
// The main menu

void QelAppTonmeshCoreScreens::RunMainMenu() {
  // Without a user interface the result is -1, the same path as a negative answer from the dialog:
  // the screen is refreshed and nothing is run.
  const int32_t result = ui_ ? ui_->RunMenuDialog(owner_, 0) : -1;
  UpdateSoftKeys();
  Invalidate(0);
  if (result < 0) return;
  // A screen that joins may take a result over.
  if (result < 16 && menuActions_[result]) {
    menuActions_[result]();
    return;
  }
  switch (result) {
    case TONMESH_MENU_NEW:
      // If OfferToSave returns false, the current mix stays and the pack list does not open.
      if (!OfferToSave()) return;
      packView_ = 1;
      ShowPackListFromMenu();
      return;
    case TONMESH_MENU_OPEN:
      packView_ = 0;
      ShowMixList();
      return;
    case TONMESH_MENU_SAVE:
      SaveMixTitled();
      return;
    case TONMESH_MENU_IMPORT_ITEM:
      // Cleared first so that the test after the import tells whether this import brought a mix,
      // not whether an earlier one did.
      glue_.importedMix.clear();
      glue_.ImportFromClipboard();
      if (!glue_.importedMix.empty()) {
        mixOpened_ = 1;
        AfterMixOpened(1);
      }
      Invalidate(0);
      return;
    case TONMESH_MENU_EXPORT_ITEM:
      glue_.Export();
      return;
    case TONMESH_MENU_MORE:
      RunSettingsMenu();
      return;
    case TONMESH_MENU_APPS:
      RunExportImportMenu();
      return;
    case TONMESH_MENU_HELP:
      RequestHelp(2);
      return;
    case TONMESH_MENU_EXIT:
      if (OfferToSave()) RequestExit();
      return;
    // Any other result, including one of 16 or more, opens the options list.
    default:
      OpenOptions(4);
      return;
  }
}
