#include "platform/pf_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// Lock-free atomics are safe to touch in a signal handler.
std::atomic<int> gQuit{0};
std::atomic<int> gDump{0};
static_assert(std::atomic<int>::is_always_lock_free, "flags usable in a handler");

// The signals that ask the program to close: a kill, a closed terminal or
// a logout, Ctrl+C.
constexpr int kQuitSignals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction gOldQuit[3];
struct sigaction gOldUsr1;
bool gInstalled = false;

// A signal whoever started the program set to be ignored (nohup, SIGINT of
// a background job) stays ignored.
bool Ignored(int sig) {
  struct sigaction old {};
  return sig != SIGTERM && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

// The handlers also write a byte into this pipe: a thread of ours waits on
// it and wakes the window's loop, which may be waiting a second for input.
int gPipe[2] = {-1, -1};
std::thread gWaker;

void Poke() {
  const int saved = errno;
  if (gPipe[1] >= 0) {
    const char byte = 1;
    (void)!::write(gPipe[1], &byte, 1);
  }
  errno = saved;
}

void OnQuit(int) {
  gQuit.store(1);
  Poke();
}
void OnDump(int) {
  gDump.store(1);
  Poke();
}

// Runs until the pipe's writing end is closed: each byte that came asks for
// one wake (several that came at once, for one).
void WakerLoop(int fd, void (*wake)()) {
  for (;;) {
    struct pollfd p {fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    char bytes[64];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n == 0) return;  // closed: the handlers are gone
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    if (n > 0 && wake) wake();
  }
}

void Set(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, old);
}

// The stop of a command-line run: the first signal, and the files a second
// one removes. Each slot's path is complete while its flag is 1.
std::atomic<int> gStop{0};
struct UnfinishedFile {
  std::atomic<int> ready{0};
  char path[PATH_MAX];
};
UnfinishedFile gUnfinished[kPfSignalsUnfinishedSlots];

// Runs in the handler: only atomics, unlink and the signal calls, which are
// safe there.
void OnStop(int sig) {
  int none = 0;
  if (gStop.compare_exchange_strong(none, sig)) return;
  for (UnfinishedFile& u : gUnfinished) {
    if (u.ready.load() == 1) ::unlink(u.path);
  }
  // Blocked while its handler runs: it ends the process as the handler
  // returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void SetStop(int sig) {
  if (Ignored(sig)) return;
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  for (const int s : kQuitSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void PfSignals_Install(void (*wake)()) {
  gQuit.store(0);
  gDump.store(0);
  if (gInstalled) return;
  if (wake && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    gWaker = std::thread(WakerLoop, gPipe[0], wake);
  } else {
    gPipe[0] = gPipe[1] = -1;
  }
  for (size_t i = 0; i < sizeof kQuitSignals / sizeof kQuitSignals[0]; ++i) {
    const int sig = kQuitSignals[i];
    sigaction(sig, nullptr, &gOldQuit[i]);
    if (!Ignored(sig)) Set(sig, OnQuit, nullptr);
  }
  Set(SIGUSR1, OnDump, &gOldUsr1);
  gInstalled = true;
}

void PfSignals_Restore() {
  if (!gInstalled) return;
  for (size_t i = 0; i < sizeof kQuitSignals / sizeof kQuitSignals[0]; ++i)
    sigaction(kQuitSignals[i], &gOldQuit[i], nullptr);
  sigaction(SIGUSR1, &gOldUsr1, nullptr);
  if (gPipe[1] >= 0) {
    // No handler writes any more: closing the end ends the waker's loop.
    const int w = gPipe[1];
    gPipe[1] = -1;
    ::close(w);
    if (gWaker.joinable()) gWaker.join();
    ::close(gPipe[0]);
    gPipe[0] = -1;
  }
  gInstalled = false;
}

bool PfSignals_TakeQuit() { return gQuit.exchange(0) != 0; }

bool PfSignals_QuitPending() { return gQuit.load() != 0; }

bool PfSignals_TakeDump() { return gDump.exchange(0) != 0; }

void PfSignals_InstallStop() {
  gStop.store(0);
  for (const int sig : kQuitSignals) SetStop(sig);
}

int PfSignals_StopSignal() { return gStop.load(); }

void PfSignals_SetUnfinished(int slot, const char* path) {
  if (slot < 0 || slot >= kPfSignalsUnfinishedSlots) return;
  UnfinishedFile& u = gUnfinished[slot];
  u.ready.store(0);
  if (!path || !*path || strlen(path) >= sizeof u.path) return;
  memcpy(u.path, path, strlen(path) + 1);
  u.ready.store(1);
}

void PfSignals_EndBy(int sig) {
  fflush(nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);  // a signal whose default is not to end the process
}
