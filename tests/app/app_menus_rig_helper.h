#pragma once
// Scripted answers for the list menus, item choosers and the file dialog
// of the application, on top of the scripted boxes and menu dialog: a list
// menu is walked as the pop-up menu would (sub-lists opened, labels asked
// of the callback, the callback told of the choice, its answer keeping the
// menu open or closing it).

#include <climits>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "gui/zv_popup_menu.h"
#include "tests/app/tonmesh_app_rig_helper.h"

class MenuScriptUi : public ScriptedUi {
 public:
  // A script entry that cancels the menu.
  static constexpr int32_t kCancel = INT_MIN;
  // A script entry that presses OK: the menu closes when it says OK does,
  // else the selected row (the first shown) is chosen.
  static constexpr int32_t kOk = INT_MIN + 1;

  int32_t RunPopupMenu(QelAppTonmesh* owner, ZvPopupMenuRequest* request) override;
  int32_t ChooseItem(const char* title, const std::vector<std::string>& items,
                     int32_t selected) override;
  bool ChooseFile(QelAppTonmesh* owner, const char* root, const char* filter,
                  std::string* path) override;
  bool ChooseRecentFile(QelAppTonmesh* owner, const char* filter, const char* startFolder,
                        std::string* path) override;

  // The commands chosen in order (sub-list values open their lists); when
  // it runs out, the menu is cancelled.
  std::deque<int32_t> popupScript;
  std::deque<int32_t> itemScript;  // ChooseItem answers; empty: cancel
  std::string fileAnswer;          // empty: cancel
  std::vector<std::string> fileFilters;  // the file dialog's filter, per request
  std::string recentAnswer;        // the recent-file dialog's; empty: cancel
  std::vector<std::string> recentRequests;  // "filter|start folder"
  // What was shown: each menu's title and the labels of its first list.
  std::vector<std::string> popupTitles;
  std::vector<std::vector<std::string>> popupRows;
  std::vector<std::string> itemTitles;
};

// The labels the pop-up menu shows for the rows of one list of a request.
std::vector<std::string> PopupLabels(ZvPopupMenuRequest* request, int32_t menu);

// A started application past its splash, its menus scripted by `ui`.
struct StartedApp {
  TonmeshAppHarness h;
  MenuScriptUi ui;
  bool ok = false;
  StartedApp() {
    ok = h.Start();
    if (!ok) return;
    h.Core()->SetUi(&ui);
    h.Advance(3100);
  }
};
