#pragma once
// Runs one of our programs from a test as a person runs it from a shell,
// without a shell between: SIGINT and SIGTERM at their defaults (whoever
// runs the tests may have set them to be ignored), environment settings
// put before it, its standard input from a file, and its standard output
// and error together into a log file; what it read and its peak memory
// can be had once it has ended.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// The process, or -1. settings are "NAME=value" words for its environment.
inline pid_t ToolRun_Start(const std::vector<std::string>& command,
                           const std::vector<std::string>& settings, const std::string& log,
                           const std::string& input = "/dev/null") {
  std::vector<std::string> words = {"/usr/bin/env"};
  words.insert(words.end(), settings.begin(), settings.end());
  words.insert(words.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// The bytes the process whose /proc folder is given has had read by read()
// and its kin, from files, pipes or devices, as the kernel counts them
// ("rchar"); -1 when the kernel keeps no such count.
inline int64_t ToolRun_BytesRead(const std::string& proc) {
  const int fd = ::open((proc + "/io").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = 0;
  const char* at = std::strstr(text, "rchar:");
  return at ? std::atoll(at + 6) : -1;
}

// The wait status once it ended, or -1 (and the process killed) when it has
// not ended within seconds; its peak resident memory in *maxRssKb, the
// bytes it read in all (ToolRun_BytesRead, taken once it has ended and
// before it is reaped) in *bytesRead, and the processor time it spent (user
// and system) in *cpuSeconds.
inline int ToolRun_Wait(pid_t pid, int seconds, long* maxRssKb = nullptr,
                        int64_t* bytesRead = nullptr, double* cpuSeconds = nullptr) {
  int status = 0;
  struct rusage usage {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    siginfo_t ended{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0)
      return -1;
    if (ended.si_pid == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (bytesRead) *bytesRead = ToolRun_BytesRead("/proc/" + std::to_string(pid));
  if (::wait4(pid, &status, 0, &usage) != pid) return -1;
  if (maxRssKb) *maxRssKb = usage.ru_maxrss;
  if (cpuSeconds) {
    *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return status;
}
