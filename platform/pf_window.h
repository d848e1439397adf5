#pragma once
// The platform's one program window: a frame of RGB565 pixels shown centred
// and scaled to fill the window with its aspect kept (at a whole-number zoom
// with the nearest pixel where that fills it, else smoothly), and the pen,
// key and text input of that window. Every call but the headless test hooks belongs to the thread
// that opened the window (SDL's video runs on one thread only).
//
// Backends follow the shape of SDL's own video drivers, as the audio service
// does: one small function table per backend and a bootstrap list naming
// them. "sdl" is a real SDL2 window; "headless" keeps the presented frame in
// memory and takes its input from a script that tests fill from any thread.
// The backend is chosen by PfWindow_SetDriver, else TONMESH_WINDOW, else
// "sdl".
//
// Coordinates reaching the caller are frame pixels: the backends report
// window pixels and the window maps them through the frame's placement
// (rounding down), so a point in the black margins lies outside the frame.

#include <cstdint>
#include <string>
#include <vector>

// Virtual key numbers of key events, as the host's key table has them. Keys
// without a number arrive as PF_KEY_NONE (their text comes as text events).
constexpr int32_t PF_KEY_NONE = 0;
constexpr int32_t PF_KEY_BACKSPACE = 8;
constexpr int32_t PF_KEY_TAB = 9;
constexpr int32_t PF_KEY_RETURN = 13;  // Return and the keypad's Enter
constexpr int32_t PF_KEY_ESCAPE = 27;
constexpr int32_t PF_KEY_PAGE_UP = 33;
constexpr int32_t PF_KEY_PAGE_DOWN = 34;
constexpr int32_t PF_KEY_END = 35;
constexpr int32_t PF_KEY_HOME = 36;
constexpr int32_t PF_KEY_LEFT = 37;
constexpr int32_t PF_KEY_UP = 38;
constexpr int32_t PF_KEY_RIGHT = 39;
constexpr int32_t PF_KEY_DOWN = 40;
constexpr int32_t PF_KEY_DELETE = 46;
constexpr int32_t PF_KEY_KEYPAD_0 = 96;  // keypad digits 0-9: 96-105
constexpr int32_t PF_KEY_F1 = 112;
constexpr int32_t PF_KEY_F2 = 113;
constexpr int32_t PF_KEY_F8 = 119;
constexpr int32_t PF_KEY_F9 = 120;
// Ctrl+C and Ctrl+V: no virtual key of their own, so numbers past the
// table's.
constexpr int32_t PF_KEY_COPY = 0x100 + 'C';
constexpr int32_t PF_KEY_PASTE = 0x100 + 'V';
// Ctrl+A, and Home and End held with Shift: the keys that select in a text
// line.
constexpr int32_t PF_KEY_SELECT_ALL = 0x100 + 'A';
constexpr int32_t PF_KEY_SELECT_HOME = 0x200 + PF_KEY_HOME;
constexpr int32_t PF_KEY_SELECT_END = 0x200 + PF_KEY_END;

enum PfWindowEventType : int32_t {
  PF_WINDOW_NONE = 0,
  PF_WINDOW_CLOSE,       // the window's close button, or the session asks to quit
  PF_WINDOW_MOUSE_DOWN,  // left button
  PF_WINDOW_MOUSE_UP,    // left button
  PF_WINDOW_MOUSE_MOVE,
  PF_WINDOW_KEY_DOWN,    // also each automatic repeat
  PF_WINDOW_TEXT,        // UTF-8 text typed
  PF_WINDOW_MINIMIZE,    // the window was minimised (iconified)
  PF_WINDOW_RESTORE,     // the window came back from being minimised or maximised
  PF_WINDOW_RESIZE,      // the desktop gave the window a new size: x, y are its window pixels
};

struct PfWindowEvent {
  PfWindowEventType type = PF_WINDOW_NONE;
  int32_t x = 0;  // mouse events
  int32_t y = 0;
  int32_t clicks = 0;       // MOUSE_DOWN: 1, 2 for the second of a double click
  uint8_t buttonHeld = 0;   // MOUSE_MOVE: the left button is down
  int32_t key = PF_KEY_NONE;  // KEY_DOWN
  char text[32] = {};        // TEXT: NUL-terminated UTF-8
};

struct PfWindowSpec {
  const char* title = "";
  int32_t width = 0;  // frame pixels
  int32_t height = 0;
  // 1..kPfWindowMaxZoom, or 0 for the largest whole zoom at which the
  // window fits the desktop.
  int32_t zoom = 0;
  // The smallest window the desktop is asked to allow, in window pixels (0:
  // no limit).
  int32_t minWidth = 0;
  int32_t minHeight = 0;
};

constexpr int32_t kPfWindowMaxZoom = 8;

class PfWindow;

// Backend side: one function table per backend.
struct PfWindowDriverImpl {
  // Opens the window described by window->shape, setting window->zoom; false
  // with a reason in window->error when it cannot.
  bool (*Open)(PfWindow* window) = nullptr;
  void (*Close)(PfWindow* window) = nullptr;
  // Waits at most timeoutMs (0: only looks) for the next event; window
  // pixels. False when none came.
  bool (*WaitEvent)(PfWindow* window, PfWindowEvent* out, int32_t timeoutMs) = nullptr;
  // Copies a rectangle of frame pixels (rows pitch pixels apart) into the
  // frame waiting to be presented.
  void (*Update)(PfWindow* window, int32_t x, int32_t y, int32_t w, int32_t h,
                 const uint16_t* pixels, int32_t pitch) = nullptr;
  // Shows the frame.
  void (*Present)(PfWindow* window) = nullptr;
  // Gives the frame window->shape's new size and shows it at
  // window->placement inside the window as it now is (the rest black);
  // false when the new frame cannot be made (the old one stays).
  bool (*Reshape)(PfWindow* window) = nullptr;
  // Any thread: the WaitEvent under way, or else the next one, returns at
  // once without an event.
  void (*Wake)(PfWindow* window) = nullptr;
  // Optional: the 8-bit level the window shows for each 5-bit and 6-bit
  // channel value (without it: the value's bits repeated).
  void (*ChannelLevels)(uint8_t levels5[32], uint8_t levels6[64]) = nullptr;
};

struct PfWindowBootStrap {
  const char* name;  // as written in TONMESH_WINDOW
  const char* desc;
  bool (*Init)(PfWindowDriverImpl* impl);
};

extern const PfWindowBootStrap kPfWindowBootSdl;
extern const PfWindowBootStrap kPfWindowBootHeadless;

// Where the frame shows inside the window, in window pixels, and the
// whole-number zoom it shows at with the nearest pixel (0: scaled smoothly).
struct PfWindowPlacement {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t zoom = 1;
};

class PfWindow {
 public:
  PfWindowSpec shape;
  std::string title;  // shape.title points here once open
  int32_t zoom = 1;   // the zoom the window opened at (the backend sets it)
  // The window's size in window pixels, as last reported, and where the
  // frame shows in it.
  int32_t windowWidth = 0;
  int32_t windowHeight = 0;
  PfWindowPlacement placement;
  const PfWindowBootStrap* driver = nullptr;
  PfWindowDriverImpl impl;
  void* hidden = nullptr;  // the backend's own state
  std::string error;
};

// The zoom for a window of w x h frame pixels on a desktop of dw x dh: the
// requested one (clamped to 1..kPfWindowMaxZoom) when not 0, else the
// largest that fits, at least 1.
int32_t PfWindow_FitZoom(int32_t requested, int32_t w, int32_t h, int32_t dw, int32_t dh);
// Where a frame of frameW x frameH pixels shows in a window of windowW x
// windowH: scaled to fill the window with its aspect kept, centred. At the
// largest whole zoom when the margins that leaves along the tighter side
// are at most 1% of it (the nearest pixel keeps it sharp), else at the
// exact scale, smoothly. A window or frame without pixels: the frame at
// zoom 1 from the top left.
PfWindowPlacement PfWindow_Place(int32_t frameW, int32_t frameH, int32_t windowW, int32_t windowH);
// The frame pixel under a window pixel (rounded down; outside the frame in
// the margins).
void PfWindow_ToFrame(const PfWindowPlacement& placement, int32_t frameW, int32_t frameH,
                      int32_t* x, int32_t* y);
// Whether a video driver SDL chose shows nothing to anybody (its offscreen
// and dummy drivers, which SDL falls back to without a display) while
// requested, the SDL_VIDEODRIVER text (null when unset), does not name it.
// A program nobody can see is refused: TONMESH_WINDOW=headless asks for no
// window.
bool PfWindow_IsUnseenDriver(const char* chosen, const char* requested);
// Whether the environment names no display at all: DISPLAY and
// WAYLAND_DISPLAY unset or empty, and no SDL_VIDEODRIVER asking for a
// driver of its own (null: unset). The window is then refused before the
// toolkit looks for one.
bool PfWindow_NoDisplayNamed(const char* display, const char* waylandDisplay,
                             const char* videoDriver);
// The one display system the environment names ("x11" for DISPLAY alone,
// "wayland" for WAYLAND_DISPLAY alone), or null when it names both, none, or
// SDL_VIDEODRIVER chooses. Only that system is tried: a display that does
// not answer is then said once, without the other system's complaints.
const char* PfWindow_OnlyDisplaySystem(const char* display, const char* waylandDisplay,
                                       const char* videoDriver);

// The backend configured for new windows: the one set with
// PfWindow_SetDriver, else TONMESH_WINDOW, else "sdl".
std::string PfWindow_DriverName();
// Overrides TONMESH_WINDOW for this process; null goes back to it.
void PfWindow_SetDriver(const char* name);

// Opens the window on the configured backend. Null for a bad shape, an
// unknown backend or a window that does not open; *error then says why.
PfWindow* PfWindow_Open(const PfWindowSpec* shape, std::string* error);
void PfWindow_Close(PfWindow* window);
// The next event in frame pixels, waiting at most timeoutMs; false when none.
bool PfWindow_WaitEvent(PfWindow* window, PfWindowEvent* out, int32_t timeoutMs);
// Copies a rectangle of RGB565 pixels (rows pitch pixels apart) into the
// frame; parts outside the frame are left out.
void PfWindow_Update(PfWindow* window, int32_t x, int32_t y, int32_t w, int32_t h,
                     const uint16_t* pixels, int32_t pitch);
void PfWindow_Present(PfWindow* window);
// After a PF_WINDOW_RESIZE: a frame of width x height pixels from now on,
// placed in the window as it was last reported (PfWindow_Place). The
// frame's pixels start black. False for a bad size, or a backend that
// cannot (the old frame and placement stay).
bool PfWindow_Reshape(PfWindow* window, int32_t width, int32_t height);
// Any thread while the window is open: the wait under way on the window's
// thread, or else the next one, returns at once without an event (several
// wakes before it count once). Lets the window's thread wait for input
// without a timeout while other threads may still have work for it.
void PfWindow_Wake(PfWindow* window);
// The whole zoom the frame shows at, 0 while it is scaled smoothly.
int32_t PfWindow_Zoom(const PfWindow* window);
PfWindowPlacement PfWindow_GetPlacement(const PfWindow* window);
// The 8-bit level the window shows for each 5-bit (red, blue) and 6-bit
// (green) channel value of a frame pixel; with no window, the value's bits
// repeated.
void PfWindow_ChannelLevels(const PfWindow* window, uint8_t levels5[32], uint8_t levels6[64]);
const char* PfWindow_DriverOf(const PfWindow* window);

// ---------------------------------------------------------------------------
// Headless backend: the script and the record, for tests (any thread).

// Appends an input event (window pixels) to the script; the open window
// takes them in order, also events pushed before it opened.
void PfWindowHeadless_PushEvent(const PfWindowEvent& event);
// The window being minimised (true) or restored (false), as the desktop
// reports it: a PF_WINDOW_MINIMIZE or PF_WINDOW_RESTORE event in the script.
void PfWindowHeadless_PushMinimize(bool minimised);
// The desktop resizing the window to width x height window pixels: a
// PF_WINDOW_RESIZE event in the script.
void PfWindowHeadless_PushResize(int32_t width, int32_t height);
// Empties the script, forgets the desktop size, the open failures, the hook
// and the counts.
void PfWindowHeadless_Reset();
// The desktop the zoom is fitted to (1280 x 1024 until set).
void PfWindowHeadless_SetDesktop(int32_t width, int32_t height);
// The next n opens fail, as a display that cannot be reached.
void PfWindowHeadless_FailNextOpens(int32_t n);
// Called on the window's thread after every present with the number of
// frames presented so far (the window's lock is not held).
using PfWindowHeadlessHook = void (*)(void* user, uint64_t presents);
void PfWindowHeadless_SetPresentHook(PfWindowHeadlessHook hook, void* user);
// Frames presented since the last reset.
uint64_t PfWindowHeadless_PresentCount();
// A copy of the last presented frame; false when nothing was presented.
bool PfWindowHeadless_CopyFrame(std::vector<uint16_t>* pixels, int32_t* width, int32_t* height);
// Whether a headless window is open, and the frame's shape and zoom (0 while
// scaled smoothly) as it shows now (title copied).
bool PfWindowHeadless_IsOpen();
bool PfWindowHeadless_OpenedSpec(PfWindowSpec* shape, std::string* title, int32_t* zoom);
// Where the open (or last) window shows its frame; false before any opened.
bool PfWindowHeadless_Placement(PfWindowPlacement* placement);
