/* bench/window_watch.c: how soon a program shows its window, seen from the
 * X server without disturbing it.
 *
 *   window_watch TITLE PROGRAM [ARGS...]
 *
 * Starts PROGRAM and prints three figures in milliseconds from its start:
 *   mapped  the window titled TITLE is mapped (a notice the server sends,
 *           no polling);
 *   first   the window's top left pixel first changes from what the server
 *           showed at the map (the program's first frame);
 *   ready   that pixel first shows a colour that is neither the unpainted one
 *           white (the program's own screen after a white loading
 *           frame).
 * Then it ends the program (SIGTERM) and waits for it. Pixels are read one at
 * a time every millisecond, one small request each: polling with xdotool or
 * a screenshot program keeps a single-threaded server (Xvfb) so busy that the
 * program's own start is delayed by tens of milliseconds.
 *
 * Built by bench/start_figures.sh with "cc -O2 window_watch.c -lX11".
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int IsTitled(Display* d, Window w, const char* title) {
  char* name = NULL;
  int same = XFetchName(d, w, &name) && name && strcmp(name, title) == 0;
  if (name) XFree(name);
  return same;
}

/* The window's pixel (2, 2) as the server holds it (24-bit TrueColor, as
 * the script's Xvfb runs), or -1 when it cannot be read. */
static long Pixel(Display* d, Window w) {
  XImage* image = XGetImage(d, w, 2, 2, 1, 1, AllPlanes, ZPixmap);
  if (!image) return -1;
  long rgb = (long)(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return rgb;
}

/* White as a 16-bit frame widens it (the lowest bits need not be set). */
static int IsWhite(long rgb) {
  return (rgb >> 16 & 0xFF) >= 0xF0 && (rgb >> 8 & 0xFF) >= 0xF0 && (rgb & 0xFF) >= 0xF0;
}

static int Ignore(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: window_watch TITLE PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "window_watch: no display\n");
    return 1;
  }
  XSetErrorHandler(Ignore);
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);

  const double t0 = NowMs();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  double mapped = -1, first = -1, ready = -1;
  Window w = 0;
  long unpainted = -1;
  while (NowMs() - t0 < 30000 && ready < 0) {
    if (!w) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && IsTitled(d, e.xmap.window, argv[1])) {
        mapped = NowMs() - t0;
        w = e.xmap.window;
        unpainted = Pixel(d, w);
      }
      continue;
    }
    long p = Pixel(d, w);
    if (p < 0) break;
    if (first < 0 && p != unpainted) first = NowMs() - t0;
    if (p != unpainted && !IsWhite(p)) ready = NowMs() - t0;
    if (ready < 0) usleep(1000);
  }
  kill(pid, SIGTERM);
  waitpid(pid, NULL, 0);
  XCloseDisplay(d);
  printf("%.0f %.0f %.0f\n", mapped, first, ready);
  return mapped < 0 || ready < 0;
}
