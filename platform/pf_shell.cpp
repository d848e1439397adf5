#include "platform/pf_shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

std::atomic<const PfShellBackend*> gBackend{nullptr};
std::mutex gRecordLock;
std::vector<std::string> gRecorded;

// xdg-open may stay until the opened program quits, so the child is reaped on
// a thread of its own instead of making the caller wait.
void ReapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool SpawnOpen(const std::string& target) {
  if (target.empty()) return false;
  std::string program = "xdg-open";
  std::string arg = target;
  char* argv[] = {program.data(), arg.data(), nullptr};
  // The opener and what it starts get none of our open files beyond the
  // standard three.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // posix_spawnp reports a program missing from PATH as its result.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  ReapLater(pid);
  return true;
}

bool RecordOpen(const std::string& target) {
  std::lock_guard<std::mutex> lock(gRecordLock);
  gRecorded.push_back(target);
  return true;
}

}  // namespace

const PfShellBackend kPfShellSpawn = {"xdg-open", SpawnOpen};
const PfShellBackend kPfShellRecording = {"recording", RecordOpen};

void PfShell_SetBackend(const PfShellBackend* backend) { gBackend.store(backend); }

const PfShellBackend* PfShell_Backend() {
  const PfShellBackend* b = gBackend.load();
  return b ? b : &kPfShellSpawn;
}

std::vector<std::string> PfShellRecording_Targets() {
  std::lock_guard<std::mutex> lock(gRecordLock);
  return gRecorded;
}

void PfShellRecording_Clear() {
  std::lock_guard<std::mutex> lock(gRecordLock);
  gRecorded.clear();
}
