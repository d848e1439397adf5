/*
 * Runs helper programs as child processes and reports how they ended. Spawn starts the process,
 * and Watch, on a thread of its own for each child, drains the output pipe, waits for the exit and
 * publishes the result in a State shared by pointer. PfShellChild polls, waits on or signals
 * through that State under its lock, while PfShell_Start detaches the thread and passes the exit
 * code to a callback. Requests to open a target go through a backend held in an atomic pointer.
 */
#include "platform/pf_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

extern char** environ;

// Owned jointly by the PfShellChild and its watcher thread. pid is set before that thread exists
// and never changes afterwards, so Watch reads it without the lock; the fields below the lock are
// written under it.
struct PfShellChild::State {
  pid_t pid = 0;
  mutable std::mutex lock;
  std::condition_variable ended;
  bool exited = false;  // the child is gone (perhaps not yet reaped): never signal it
  bool done = false;    // reaped and its output complete
  int code = PF_SHELL_NO_EXIT_CODE;
  std::string output;
};

namespace {

std::atomic<const PfShellBackend*> gBackend{nullptr};
std::mutex gRecordLock;
std::vector<std::string> gRecorded;

// Starts argv with standard input from /dev/null and, when readFd is given,
// standard output into a pipe whose reading end is returned there.
bool Spawn(const std::vector<std::string>& argv, pid_t* pid, int* readFd) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<std::string> args = argv;
  // posix_spawnp takes non-const char pointers, hence the copy. These point into the strings of
  // args, which must stay unchanged until the spawn call has returned.
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps both ends out of children that other threads start meanwhile. The copy
  // made as descriptor 1 below does not carry the flag, so it survives into this child.
  if (readFd && pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    if (readFd) {
      close(pipeFds[0]);
      close(pipeFds[1]);
    }
    return false;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (readFd) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  // Must come after the dup2: the actions run in the order added, and this one closes the pipe's
  // original descriptors in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // posix_spawnp reports a program missing from PATH as its result.
  const int rc = posix_spawnp(pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (readFd) {
    // While this process held a writing end of its own, the read in Watch would never reach end of
    // file.
    close(pipeFds[1]);
    if (rc != 0) {
      close(pipeFds[0]);
    } else {
      *readFd = pipeFds[0];
    }
  }
  return rc == 0;
}

// Collects the output (when fd is open) and the exit status of the child.
void Watch(const std::shared_ptr<PfShellChild::State>& s, int fd) {
  if (fd >= 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // 0 means every holder of the writing end has closed it, including programs the child itself
      // started with the same output. done can therefore come later than the child's own exit.
      if (n <= 0) break;
      std::lock_guard<std::mutex> g(s->lock);
      // The output never grows past the maximum, so this cannot wrap. With 65000 bytes kept, room
      // is 536 and a read of 4096 adds only 536; after that room is 0 and the loop merely drains.
      const size_t room = PF_SHELL_OUTPUT_MAX - s->output.size();
      s->output.append(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    close(fd);
  }
  // Waited for without reaping first, so that Terminate can never signal a
  // process id the system has already given to someone else.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  // Held across both the flag and the reaping. Terminate checks exited and signals under the same
  // lock, so it acts either before the process id is freed or not at all. The child has already
  // ended, so waitpid does not hold the lock for long.
  std::lock_guard<std::mutex> g(s->lock);
  s->exited = true;
  int status = 0;
  pid_t r = 0;
  while ((r = waitpid(s->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // A child that exits with 3 gives 3; one ended by SIGTERM has no exit status and gives
  // PF_SHELL_NO_EXIT_CODE.
  s->code = r == s->pid && WIFEXITED(status) ? WEXITSTATUS(status) : PF_SHELL_NO_EXIT_CODE;
  s->done = true;
  s->ended.notify_all();
}

// True means only that the opener was started, not that it managed to open the target.
bool SpawnOpen(const std::string& target) {
  if (target.empty()) return false;
  // xdg-open may stay until the opened program quits; nobody waits for it.
  return PfShell_Start({"xdg-open", target}, nullptr);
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

bool PfShell_HasProgram(const char* name) {
  if (!name || !*name || std::string(name).find('/') != std::string::npos) return false;
  const char* path = std::getenv("PATH");
  if (!path) return false;
  const std::string folders = path;
  size_t start = 0;
  // The <= lets an empty last entry count: for "/bin:" the second round starts at 5, the string's
  // size, and looks in the current folder.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry means the current folder, as the shell takes it.
    std::string folder = folders.substr(start, end - start);
    if (folder.empty()) folder = ".";
    const std::string file = folder + "/" + name;
    struct stat st {};
    // A folder can pass the X_OK test too, so the file type is checked as well.
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

PfShellChild::PfShellChild() = default;

PfShellChild::~PfShellChild() {
  if (!watcher_.joinable()) return;
  // Asked to end first, as the join lasts until Watch returns. A child that ignores SIGTERM keeps
  // the destructor waiting.
  Terminate();
  watcher_.join();
}

bool PfShellChild::Start(const std::vector<std::string>& argv, bool captureOutput) {
  // An object runs one child in its life. state_ is set only after a successful spawn, so a failed
  // Start may be tried again.
  if (state_) return false;
  auto s = std::make_shared<State>();
  int fd = -1;
  if (!Spawn(argv, &s->pid, captureOutput ? &fd : nullptr)) return false;
  state_ = s;
  watcher_ = std::thread([s, fd] { Watch(s, fd); });
  return true;
}

bool PfShellChild::Done() const {
  if (!state_) return true;
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->done;
}

int PfShellChild::Wait() {
  if (!state_) return PF_SHELL_NO_EXIT_CODE;
  std::unique_lock<std::mutex> g(state_->lock);
  // The predicate returns at once for a child that ended before this call and ignores spurious
  // wakeups.
  state_->ended.wait(g, [this] { return state_->done; });
  return state_->code;
}

bool PfShellChild::WaitFor(int timeoutMs) {
  if (!state_) return true;
  std::unique_lock<std::mutex> g(state_->lock);
  // A negative timeout counts as 0, which only checks the present state.
  return state_->ended.wait_for(g, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                [this] { return state_->done; });
}

void PfShellChild::Terminate() {
  if (!state_) return;
  std::lock_guard<std::mutex> g(state_->lock);
  if (!state_->exited) kill(state_->pid, SIGTERM);
}

int PfShellChild::ExitCode() const {
  if (!state_) return PF_SHELL_NO_EXIT_CODE;
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->code;
}

std::string PfShellChild::Output() const {
  if (!state_) return std::string();
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->output;
}

bool PfShell_Start(const std::vector<std::string>& argv, std::function<void(int)> onExit) {
  auto s = std::make_shared<PfShellChild::State>();
  if (!Spawn(argv, &s->pid, nullptr)) return false;
  std::thread([s, done = std::move(onExit)] {
    Watch(s, -1);
    // Read without the lock: Watch has returned on this same thread and nothing else writes the
    // code. The callback runs on a detached thread, so whatever it refers to must still exist
    // then.
    if (done) done(s->code);
  }).detach();
  return true;
}
