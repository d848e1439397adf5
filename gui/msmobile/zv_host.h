#pragma once
// The program window: ZvHost_Run opens the one window (titled with the
// product name), shows "Loading Tonmesh..." while the application starts
// inside the root widget's attach, runs the component (its thread delivers
// input and messages to the widgets) and then the window loop on the calling
// thread, which becomes the UI thread, until the application quits or the
// window is closed.
//
// The window shows the host area (the back buffer the tree is painted into)
// over the soft-key bar, two labelled halves pressed with a click or F1/F2.
// Every 20 ms of a monotonic clock the loop ticks: the root's OnTick, then a
// paint of the whole tree when one was asked for (at most one per tick), the
// bar when its labels changed, and one present. A root whose ticks have no
// work of their own (ZvWidget_AppAdaptor::WantsEveryTick) is ticked only
// while such a request waits. Closing the window, SIGTERM
// and SIGINT end the loop; a quit posted by the application (code 1 without
// a target) ends it at the next tick. SIGUSR1 writes the frame dump.
// Minimising the window and bringing it back post one message each to the
// root widget (ZV_MESSAGE_WINDOW_MINIMISED, ZV_MESSAGE_WINDOW_RESTORED).
//
// The window can be resized. At each new size the host area is chosen
// again and the frame (the host area over its bar) placed to fill the
// window, centred (ZvHost_ShapeForWindow); when the host area changes,
// the back buffer takes the new size at once and the root widget hears of
// it on the component thread (ZV_MESSAGE_WINDOW_RESIZED), where it lays the
// tree out again; the window repaints.
//
// One program runs per storage root: the window loop holds an exclusive lock
// on "corvastrelle/tonmesh/tonmesh.lock" below it.

#include <cstdint>
#include <functional>
#include <string>

#include "gui/msmobile/zv_back_buffer565.h"
#include "platform/pf_window.h"

class QelContext;
class Zv2dComponent_Msmobile;
class ZvContext;
class ZvWidget_AppAdaptor;

// What ZvHost_Run returns.
constexpr int ZV_HOST_RUN_FAILED = 0;        // no window (one line on stderr said why)
constexpr int ZV_HOST_RUN_ALREADY_RUNNING = 1;  // another program holds the storage root
constexpr int ZV_HOST_RUN_DONE = 18;         // after a run

// The messages posted to the root widget (component thread) when the
// desktop minimises the window and when it brings it back.
constexpr int32_t ZV_MESSAGE_WINDOW_MINIMISED = 0x574D494E;
constexpr int32_t ZV_MESSAGE_WINDOW_RESTORED = 0x57524553;
// Posted to the root widget (component thread) when the host area took a
// new size (the host surface's GetSize gives it).
constexpr int32_t ZV_MESSAGE_WINDOW_RESIZED = 0x5753495A;

// The two host-area sizes the skins are designed for.
constexpr int32_t ZV_HOST_WIDTH = 480;
constexpr int32_t ZV_HOST_HEIGHT = 536;
constexpr int32_t ZV_HOST_SMALL_WIDTH = 240;
constexpr int32_t ZV_HOST_SMALL_HEIGHT = 268;

// The soft-key bar's colours.
constexpr ZvColour ZV_SOFTKEY_BACKGROUND = 0x303030;
constexpr ZvColour ZV_SOFTKEY_INK = 0xFFFFFF;
constexpr ZvColour ZV_SOFTKEY_DIVIDER = 0x808080;

// The longest soft-key label kept, in bytes (cut on a character boundary).
constexpr size_t ZV_SOFTKEY_LABEL_MAX = 255;

struct ZvHostOptions {
  int32_t hostWidth = ZV_HOST_WIDTH;
  int32_t hostHeight = ZV_HOST_HEIGHT;
  bool pinnedHost = false;  // TONMESH_SCREEN named the host area: resizes keep it
  int32_t zoom = 0;        // 0: the largest whole zoom that fits the desktop
  std::string frameDump;   // a PNG written at exit and on SIGUSR1; empty: none
};

// The options from TONMESH_SCREEN ("240x268" or "480x536"), TONMESH_ZOOM
// (1..8) and TONMESH_FRAME_DUMP; a value that cannot be used is reported on
// stderr and left at its default.
ZvHostOptions ZvHostOptions_FromEnvironment();

// The soft-key bar's height under a host area of that width: 52 pixels at
// 480, 26 at 240.
int32_t ZvHost_SoftKeyBarHeight(int32_t hostWidth);

// The host area for a window of windowWidth x windowHeight pixels, and
// where the frame (the area over its soft-key bar) shows in it.
struct ZvHostShape {
  int32_t hostWidth = ZV_HOST_WIDTH;
  int32_t hostHeight = ZV_HOST_HEIGHT;
  PfWindowPlacement placement;
};
// The 480x536 area when it and its soft-key bar fit the window, else the
// 240x268 area; a pinned area (pinnedWidth, pinnedHeight not 0) is kept.
// The frame fills the window with its aspect kept, centred (PfWindow_Place:
// a whole zoom where that fills it, else a smooth scale).
ZvHostShape ZvHost_ShapeForWindow(int32_t windowWidth, int32_t windowHeight,
                                  int32_t pinnedWidth = 0, int32_t pinnedHeight = 0);

// Runs the program window; see above. root was made with new and is not yet
// attached: the host attaches it and owns it from then on (it is freed
// also when the host cannot start). options null: from the environment.
// ZV_HOST_RUN_DONE after a run, ZV_HOST_RUN_ALREADY_RUNNING when another
// program holds the storage root (after printing "<product> is already
// running" on stderr), ZV_HOST_RUN_FAILED when no window opens.
int ZvHost_Run(ZvContext* zv, QelContext* qel, ZvWidget_AppAdaptor* root, const char* productName,
               const ZvHostOptions* options = nullptr);

// Called with the soft-key's context word, its command id and its label, on
// the UI thread.
using ZvSoftKeyCallback = void (*)(intptr_t context, int32_t id, const char* label);

// Any thread: the soft keys' callback, ids and labels (null: empty; cut to
// ZV_SOFTKEY_LABEL_MAX bytes). The bar shows them at the next tick. window
// is the context word the host stored with it (not read).
void ZvHost_SetSoftKeyLabels(void* window, ZvSoftKeyCallback callback, intptr_t context,
                             int32_t leftId, const char* leftLabel, int32_t rightId,
                             const char* rightLabel);
// The setter as the application context's callback slot calls it: words 1-6
// are callback, context, left id, left label, right id, right label.
intptr_t ZvHost_SoftKeySlot(intptr_t window, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                            intptr_t a5, intptr_t a6);

struct ZvHostSoftKeys {
  ZvSoftKeyCallback callback = nullptr;
  intptr_t context = 0;
  int32_t leftId = 0;
  int32_t rightId = 0;
  std::string left;
  std::string right;
};
// A copy of the soft-key state.
ZvHostSoftKeys ZvHost_GetSoftKeys();
// A press of the left (side 0) or right (1) soft key: its callback with the
// id and label the key has now. The window queues each press (a click on
// the bar, F1, F2) as a key event for the component thread, which calls
// this when it delivers it, so a press right after a key that closes a box
// means what the keys say once that box has gone.
void ZvHost_DeliverSoftKey(int side);

// A phone-status change: a status with bit 0x10000 deactivates the view on
// top of the application context's view stack. Linux has no phone status to
// watch, so nothing produces one here; the result is the view's answer, or
// 0. (The start's splash is the application's own splash panel; the window
// draws no picture of its own over the tree.)
intptr_t ZvHost_OnPhoneStatus(int32_t status);

// UI thread, every 20 ms: 0 when the application asked to quit (the loop
// then ends), else 1 after the root's tick and a paint when one was asked
// for.
int ZvHost_OnTimer(Zv2dComponent_Msmobile* component, int32_t timerId);

// The running window's component, or null.
Zv2dComponent_Msmobile* ZvHost_GetComponent();
// The application context the running window was given, or null.
QelContext* ZvHost_GetAppContext();
// True on the thread running ZvHost_Run.
bool ZvHost_IsUiThread();
// True once the window was asked to close, until its run has ended (the
// loop ends at its next pass).
bool ZvHost_IsClosing();

// UI thread: waits for window input until the next tick, handles it and
// ticks when due. While no tick has work (the root does not ask for every
// tick, and no paint, bar or quit waits), the wait lasts until
// input, a wake (ZvHost_WakeWindow) or ZV_HOST_IDLE_WAIT_MS, so an idle
// window costs the processor next to nothing.
void ZvHost_PumpOnce();
// Any thread: the window's thread stops waiting and looks at its requests
// (a paint, the soft keys, the quit). Nothing without a window.
void ZvHost_WakeWindow();
// The longest idle wait. Signals (SIGTERM, SIGHUP, SIGINT, SIGUSR1) do not
// wait for it: each wakes the loop.
constexpr int32_t ZV_HOST_IDLE_WAIT_MS = 1000;
// UI thread: a modal loop of a box shown there. Pumps the window and
// delivers the queued input itself (nobody else does during start-up) until
// finished() holds or the window closes; the root's ticks pause meanwhile.
void ZvHost_RunUiModalLoop(const std::function<bool()>& finished);

// Counts since the window opened.
struct ZvHostStats {
  uint64_t ticks = 0;
  uint64_t paints = 0;    // tree paints into the back buffer
  uint64_t presents = 0;  // frames shown
};
ZvHostStats ZvHost_GetStats();

// The back buffer as a PNG of its own size, RGB 8 bits per channel, each
// 565 channel widened to the level the window shows for it (so the dump
// equals a screenshot of the host area; without a window, by repeating the
// channel's bits). Written to a temporary file and renamed; false when it
// cannot be written.
bool ZvHost_WriteFrameDump(const ZvBackBuffer565& buffer, const char* path);
