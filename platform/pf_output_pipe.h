#pragma once
// Writing into pipes without dying of them (POSIX here).

#include <signal.h>

// While it lives, SIGPIPE is held back on this thread, so a write to a pipe
// whose reader went away fails (EPIPE) instead of ending the process; a
// signal such a write raised is taken before the old mask comes back.
class PfOutputPipeGuard {
 public:
  PfOutputPipeGuard();
  ~PfOutputPipeGuard();
  PfOutputPipeGuard(const PfOutputPipeGuard&) = delete;
  PfOutputPipeGuard& operator=(const PfOutputPipeGuard&) = delete;

 private:
  sigset_t old_;
};
