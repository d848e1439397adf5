// Keys and soft-key commands, the direct cell entry, and the main menu.

#include <algorithm>

#include "app/tonmesh_app.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_host_surface.h"

// ---------------------------------------------------------------------------
// Tables

void QelAppTonmeshCoreScreens::AddKeyRow(TonmeshKeyRow row) { keyRows_.push_back(std::move(row)); }

void QelAppTonmeshCoreScreens::SetScreenHandler(int32_t screen, TonmeshScreenHandler handler) {
  if (screen >= 0 && screen < TONMESH_SCREEN_COUNT) screens_[screen] = std::move(handler);
}

void QelAppTonmeshCoreScreens::SetKindAction(int32_t kind, std::function<int32_t()> action) {
  if (kind > 0 && kind < TONMESH_KIND_COUNT) kindActions_[kind] = std::move(action);
}

void QelAppTonmeshCoreScreens::SetMenuAction(int32_t item, std::function<void()> action) {
  if (item >= 0 && item < 16) menuActions_[item] = std::move(action);
}

void QelAppTonmeshCoreScreens::InstallDefaultKeys() {
  auto all = [](std::function<void(int32_t)> f) {
    TonmeshKeyRow r;
    r.on[TONMESH_KEYS_MIXER] = f;
    r.on[TONMESH_KEYS_LISTS] = f;
    r.on[TONMESH_KEYS_EQUALISER] = f;
    return r;
  };
  // Play and stop.
  TonmeshKeyRow play;
  play.codes = {'1', ' ', TONMESH_KEY_PLAY_STOP};
  play.on[TONMESH_KEYS_MIXER] = [this](int32_t) { TogglePlayback(); };
  AddKeyRow(play);
  // Activate.
  TonmeshKeyRow activate = all([this](int32_t code) { ActivateKey(code); });
  activate.codes = {'5', ZV_KEY_ACTION, TONMESH_KEY_ACTIVATE};
  AddKeyRow(activate);
  // Exit, stop.
  TonmeshKeyRow exit = all([this](int32_t) { RequestExit(); });
  exit.codes = {TONMESH_KEY_EXIT};
  AddKeyRow(exit);
  TonmeshKeyRow stop = all([this](int32_t) { StopPlayback(1); });
  stop.codes = {TONMESH_KEY_STOP};
  AddKeyRow(stop);
  // The main menu on the mixer; back elsewhere.
  TonmeshKeyRow menu;
  menu.codes = {'*', TONMESH_KEY_STAR, ZV_KEY_SOFT_APP1, ZV_KEY_SOFT_APP2, TONMESH_KEY_MENU,
                ZV_KEY_ESCAPE};
  menu.on[TONMESH_KEYS_MIXER] = [this](int32_t) { RunMainMenu(); };
  menu.on[TONMESH_KEYS_LISTS] = [this](int32_t) { BackFromList(); };
  menu.on[TONMESH_KEYS_EQUALISER] = [this](int32_t) { BackFromList(); };
  AddKeyRow(menu);
  // Help.
  TonmeshKeyRow help = all([this](int32_t) { RequestHelp(2); });
  help.codes = {TONMESH_KEY_HELP, TONMESH_KEY_HELP2};
  AddKeyRow(help);
  // Direct cell entry.
  TonmeshKeyRow entry;
  entry.codes = {'7', '#'};
  entry.on[TONMESH_KEYS_MIXER] = [this](int32_t) {
    directEntry_ = 0;
    UpdateSoftKeys();
    Invalidate(0);
  };
  AddKeyRow(entry);
}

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
  if (code == TONMESH_KEY_EXIT_CHECK) {
    if (!TickAndExit()) timerStop_.store(1);
    return 1;
  }
  if (code == TONMESH_KEY_SPLASH_END) return 1;
  if (code < 91) keyboard_ = 1;
  if (splash_.load()) {
    EndSplash();
    return 1;
  }
  if (packSplashShown_.load()) {
    ReleasePackSplash();
    Invalidate(0);
    return 1;
  }
  const int32_t screen = screen_.load();
  if (!targetsWidget) {
    FocusCurrentList();
    return 1;
  }
  if (screen == TONMESH_SCREEN_MIXER && directEntry_ >= 0) {
    DirectEntryKey(code);
    return 1;
  }
  const int32_t screenClass = screen == TONMESH_SCREEN_MIXER      ? TONMESH_KEYS_MIXER
                              : screen == TONMESH_SCREEN_EQUALISER ? TONMESH_KEYS_EQUALISER
                                                                   : TONMESH_KEYS_LISTS;
  RunKeyTable(code, screenClass);
  // The keys go back to the list of the screen.
  ZvHostSurface* host = owner_ ? owner_->GetHost() : nullptr;
  ZvGadget_List* g = currentList_ ? currentList_->Gadget() : nullptr;
  if (host && host->GetModalCount() == 0 && g && g->IsVisible() &&
      screen_.load() != TONMESH_SCREEN_MIXER)
    g->SetFocus();
  return 1;
}

void QelAppTonmeshCoreScreens::DirectEntryKey(int32_t code) {
  if (directEntry_ == 0) {
    if (code >= '1' && code <= '8') {
      directFirst_ = code;
      directEntry_ = 1;
      Invalidate(0);
      return;
    }
    directEntry_ = -1;
    UpdateSoftKeys();
    Invalidate(0);
    return;
  }
  int32_t row = -1;
  if (code >= '1' && code <= '9') row = code - '0';
  if (code == '0') row = 11;
  if (code == '*' || code == TONMESH_KEY_STAR) row = 10;
  if (code == '#' || code == TONMESH_KEY_HASH) row = 12;
  if (code == ZV_KEY_UP) row = 0;
  if (code == ZV_KEY_DOWN) row = 13;
  directEntry_ = -1;
  const TonmeshGridLayout* l = engine_.GridLayout();
  // A row past the grid selects nothing.
  if (row >= 0 && row < l->rows && l->columns > 0) {
    const int32_t column = (directFirst_ - '1') % l->columns;
    SetSelection(column, row);
  }
  UpdateSoftKeys();
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::ActivateKey(int32_t code) {
  const int32_t screen = screen_.load();
  if (screen == TONMESH_SCREEN_MIXER) {
    const TonmeshGridCell* cell = GetCell(-1, -1);
    const bool actionKey = code == ZV_KEY_ACTION || code == TONMESH_KEY_ACTIVATE;
    if (cell && operationMode_.load() == 0 && actionKey) {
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
  if (ActivateSelectedCell() != 0 && screen != TONMESH_SCREEN_MIXER) ReturnFromList();
}

void QelAppTonmeshCoreScreens::BackFromList() {
  const int32_t screen = screen_.load();
  if (screen == TONMESH_SCREEN_MIXER) return;
  if (screens_[screen].back) screens_[screen].back();
  if (screen == TONMESH_SCREEN_MIXES || screen == TONMESH_SCREEN_PACKS ||
      screen == TONMESH_SCREEN_PACK) {
    returnToMixer_ = 1;
    UpdateSoftKeys();
  }
  if (screen != TONMESH_SCREEN_EQUALISER && screen != TONMESH_SCREEN_CELL_ACTIONS &&
      screen != TONMESH_SCREEN_RECORD_INFO) {
    glue_.EndTake(TONMESH_TAKE_END_NEW);
    glue_.StopEngineStream();
  }
  ReturnFromList();
}

void QelAppTonmeshCoreScreens::RequestExit() { exitState_.store(1); }

// ---------------------------------------------------------------------------
// Selection

void QelAppTonmeshCoreScreens::MoveSelectionColumn(int32_t step) {
  const TonmeshGridLayout* l = engine_.GridLayout();
  if (l->columns <= 0) return;
  int32_t c = selColumn_.load() + step;
  if (c < 0) c = l->columns - 1;
  if (c >= l->columns) c = 0;
  SetSelection(c, std::max(selRow_.load(), 0));
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::MoveSelectionRow(int32_t step) {
  const TonmeshGridLayout* l = engine_.GridLayout();
  if (l->rows <= 0) return;
  int32_t r = selRow_.load() + step;
  if (r < 0) r = l->rows - 1;
  if (r >= l->rows) r = 0;
  dragMode_.store(0);
  SetSelection(std::max(selColumn_.load(), 0), r);
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::MoveListSelection(int32_t step) {
  ListList* list = CurrentList();
  if (!list) return;
  const int32_t n = list->GetRowCount();
  if (n <= 0) return;
  int32_t i = list->GetSelectedIndex() + step;
  if (list->Mode() == 6) {
    i = std::clamp(i, 0, n - 1);
  } else if (i >= n) {
    i = 0;
  } else if (i < 0) {
    i = n - 1;
  }
  list->SelectIndex(i, 0);
}

// ---------------------------------------------------------------------------
// The main menu

void QelAppTonmeshCoreScreens::RunMainMenu() {
  const int32_t result = ui_ ? ui_->RunMenuDialog(owner_, 0) : -1;
  UpdateSoftKeys();
  Invalidate(0);
  if (result < 0) return;
  if (result == TONMESH_MENU_EXIT) {
    RequestExit();
    return;
  }
  if (result < 16 && menuActions_[result]) menuActions_[result]();
}
