#include "platform/pf_signals.h"

#include <signal.h>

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
