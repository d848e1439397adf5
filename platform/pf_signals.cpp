#include "platform/pf_signals.h"

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

// Lock-free atomics are safe to touch in a signal handler.
std::atomic<int> gQuit{0};
std::atomic<int> gDump{0};
static_assert(std::atomic<int>::is_always_lock_free, "flags usable in a handler");

struct sigaction gOldTerm;
struct sigaction gOldInt;
struct sigaction gOldUsr1;
bool gInstalled = false;

void OnQuit(int) { gQuit.store(1); }
void OnDump(int) { gDump.store(1); }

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
  struct sigaction old {};
  // A signal ignored by whoever started the run stays ignored.
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void PfSignals_Install() {
  gQuit.store(0);
  gDump.store(0);
  if (gInstalled) return;
  Set(SIGTERM, OnQuit, &gOldTerm);
  Set(SIGINT, OnQuit, &gOldInt);
  Set(SIGUSR1, OnDump, &gOldUsr1);
  gInstalled = true;
}

void PfSignals_Restore() {
  if (!gInstalled) return;
  sigaction(SIGTERM, &gOldTerm, nullptr);
  sigaction(SIGINT, &gOldInt, nullptr);
  sigaction(SIGUSR1, &gOldUsr1, nullptr);
  gInstalled = false;
}

bool PfSignals_TakeQuit() { return gQuit.exchange(0) != 0; }

bool PfSignals_TakeDump() { return gDump.exchange(0) != 0; }

void PfSignals_InstallStop() {
  gStop.store(0);
  SetStop(SIGINT);
  SetStop(SIGTERM);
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
