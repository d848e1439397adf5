#pragma once
// How much memory a piece of work takes, measured by the kernel rather than
// by a clock: the work runs in a child process (forked, so it sees all the
// test set up), which resets its peak resident size (/proc/self/clear_refs),
// runs the work and reports how far its peak rose above where it began,
// with the text the work returns (what it found, for the test to judge: a
// check made in the child would not reach the test). A load that holds a
// huge file shows as that file's size; one refused before it is read shows
// as next to nothing. What the work says on stderr is said into the test's
// stderr (captured or not).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace peak_memory {

// A "Name:  N kB" line of /proc/self/status; -1 when absent.
inline long StatusKb(const char* name) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(name);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, name, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
  }
  std::fclose(f);
  return kb;
}

}  // namespace peak_memory

// The rise of the peak resident size while work ran, in KiB, and in
// *result what work returned; -1 when it could not be measured (the child
// failed, or the kernel keeps no peak).
inline long PeakMemory_GrowthKb(const std::function<std::string()>& work,
                                std::string* result = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (child == 0) {
    ::close(fds[0]);
    long grown = -1;
    std::string said;
    if (std::FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
      const bool reset = std::fputs("5", c) >= 0;
      if (std::fclose(c) == 0 && reset) {
        const long before = peak_memory::StatusKb("VmRSS");
        said = work();
        const long peak = peak_memory::StatusKb("VmHWM");
        if (before >= 0 && peak >= 0) grown = peak > before ? peak - before : 0;
      }
    }
    std::fflush(nullptr);
    const std::string out = std::string(reinterpret_cast<const char*>(&grown), sizeof grown) + said;
    const ssize_t w = ::write(fds[1], out.data(), out.size());
    ::_exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string in;
  char piece[4096];
  for (ssize_t n; (n = ::read(fds[0], piece, sizeof piece)) > 0;) in.append(piece, static_cast<size_t>(n));
  ::close(fds[0]);
  long grown = -1;
  if (in.size() >= sizeof grown) std::memcpy(&grown, in.data(), sizeof grown);
  if (result) *result = in.size() >= sizeof grown ? in.substr(sizeof grown) : std::string();
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? grown : -1;
}
