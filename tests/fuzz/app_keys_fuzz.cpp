// Fuzz target: random keys and soft-key commands into the whole application
// without a window (the application tests' harness), with every dialog
// scripted from the input: the menu dialog's result, list menus choosing
// rows or cancelling, text entries, message boxes and item choosers. The
// application is started once and keeps its state from input to input.
// Properties: no crash, no hang, the screen stays one of the screens, and
// the selection stays inside the grid, on the master volume's row, or unset.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <string>
#include <system_error>

#include "app/tonmesh_app.h"
#include "gui/zv_host_surface.h"
#include "tests/app/app_menus_rig_helper.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "app_keys_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

const int32_t kKeys[] = {
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '#', ' ', 'T', 't', 'm', 'E', 'e',
    'C', 'c', 'h', ZV_KEY_UP, ZV_KEY_DOWN, ZV_KEY_LEFT, ZV_KEY_RIGHT, ZV_KEY_PAGE_UP,
    ZV_KEY_PAGE_DOWN, ZV_KEY_ACTION, ZV_KEY_ESCAPE, ZV_KEY_SOFT_APP1, ZV_KEY_SOFT_APP2,
    TONMESH_KEY_MENU, TONMESH_KEY_PLAY_STOP, TONMESH_KEY_TRIGGER, TONMESH_KEY_BROWSE,
    TONMESH_KEY_TRIGGER_MODE, TONMESH_KEY_CELL_MENU, TONMESH_KEY_ACTIVATE, TONMESH_KEY_HELP,
    TONMESH_KEY_STOP, TONMESH_KEY_HELP_MENU, TONMESH_KEY_RECORD, TONMESH_KEY_TAKE,
    TONMESH_KEY_HELP2, TONMESH_KEY_STAR, TONMESH_KEY_EXIT};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

struct App {
  TonmeshAppHarness h;
  MenuScriptUi ui;
  bool ok = false;
  App() {
    if (!TonmeshAppHarness::ContentBuilt() || !h.Start()) return;
    h.Core()->SetUi(&ui);
    h.Advance(3100);
    ok = true;
  }
};

App* TheApp() {
  // The device is the offline one, as in the application tests.
  static const int env = ::setenv("TONMESH_AUDIO", "offline", 0);
  (void)env;
  static App* app = new App;  // lives for the process: starting is the slow part
  // Its storage folder goes as the process ends, though the application
  // is never taken down.
  static const struct Remover {
    std::string path;
    ~Remover() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remover{app->h.rig.folder.path()};
  return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  App* app = TheApp();
  if (!app->ok) return 0;
  QelAppTonmeshCoreScreens* core = app->h.Core();
  MenuScriptUi& ui = app->ui;
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  // At most 48 steps an input, so one input stays short.
  for (int step = 0; step < 48 && i < size; ++step) {
    const uint8_t op = next();
    const uint8_t arg = next();
    // The answers the next dialogs give.
    ui.menuResults = {static_cast<int32_t>(arg % 15) - 1};
    ui.popupScript.clear();
    for (int n = 0; n < 3; ++n) {
      const uint8_t r = next();
      ui.popupScript.push_back(r < 32 ? MenuScriptUi::kCancel : static_cast<int32_t>(r % 70) - 35);
    }
    ui.itemScript = {static_cast<int32_t>(arg % 10) - 1};
    ui.entries.clear();
    if (arg & 1) ui.entries.push_back(arg & 2 ? "Fuzz Mix" : "../x\"y");
    ui.boxAnswer = (arg >> 2) & 1;
    switch (op % 8) {
      case 0: case 1: case 2: case 3: case 4:
        app->h.Key(kKeys[(op / 8u + arg) % kKeyCount]);
        break;
      case 5:
        app->h.Deliver();
        break;
      case 6:
        app->h.Advance(50u * (1 + arg % 50));
        break;
      default:
        core->OnListMessage(arg & 1 ? ZV_KEY_LIST_CHOSEN : ZV_KEY_LIST_MOVED);
        break;
    }
    // An exit asked for is not taken: the next input goes on.
    core->exitState_.store(0);
    const int32_t screen = core->screen_.load();
    Check(screen >= 0 && screen < TONMESH_SCREEN_COUNT);
    const TonmeshGridLayout* l = core->Engine().GridLayout();
    const int32_t c = core->selColumn_.load(), r = core->selRow_.load();
    Check(c == -1 || (c >= 0 && c < l->columns));
    Check(r == -1 || (r >= 0 && r < l->rows) || r == core->ReservedRow());
  }
  return 0;
}
