#pragma once
// The desktop's helper programs: the opener for documents and web
// addresses (xdg-open), the mail hand-over (xdg-email) and the file choosers
// (zenity, kdialog). Each is optional: callers ask whether it is on the PATH
// and go without it otherwise.
//
// Programs always run as an argument vector: argv[0] is looked up on the
// PATH and nothing passes through a shell, so no text of ours or of a
// document is ever interpreted. A child reads /dev/null and gets none of our
// open files beyond the standard three.
//
// The opener for documents and addresses has two backends: the real one
// runs xdg-open; the recording one only notes each request, for tests and
// headless runs.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct PfShellBackend {
  const char* name;
  // Starts opening target; false when the opener could not be started.
  bool (*open)(const std::string& target);
};

extern const PfShellBackend kPfShellSpawn;
extern const PfShellBackend kPfShellRecording;

// Selects a backend for every later call; null returns to the default
// (kPfShellSpawn).
void PfShell_SetBackend(const PfShellBackend* backend);
const PfShellBackend* PfShell_Backend();

// The targets the recording backend was asked to open, oldest first; and a
// reset of that record.
std::vector<std::string> PfShellRecording_Targets();
void PfShellRecording_Clear();

// True when name (no '/') is an executable file in a folder of $PATH.
bool PfShell_HasProgram(const char* name);

// What a child printed is kept up to this many bytes; the rest is read and
// dropped so the child never blocks on a full pipe.
constexpr size_t PF_SHELL_OUTPUT_MAX = 64 * 1024;
// The exit code reported for a child that a signal ended or that never ran.
constexpr int PF_SHELL_NO_EXIT_CODE = -1;

// One child program. A watcher thread of its own collects its output and
// its exit status, so the owner can poll without blocking.
class PfShellChild {
 public:
  PfShellChild();
  // A child still running is asked to end (SIGTERM) and waited for.
  ~PfShellChild();
  PfShellChild(const PfShellChild&) = delete;
  PfShellChild& operator=(const PfShellChild&) = delete;

  // Starts argv (at least the program name). captureOutput: standard output
  // is kept (see Output); otherwise it stays ours. False when the program
  // could not be started (not on the PATH, or the system refused).
  bool Start(const std::vector<std::string>& argv, bool captureOutput);
  // True once the child has ended and its output is complete.
  bool Done() const;
  // Blocks until the child has ended; its exit code.
  int Wait();
  // Waits at most timeoutMs; true when the child has ended.
  bool WaitFor(int timeoutMs);
  // Asks a running child to end (SIGTERM).
  void Terminate();
  // After Done: the exit code (PF_SHELL_NO_EXIT_CODE for a signal).
  int ExitCode() const;
  // After Done: what the child wrote to standard output.
  std::string Output() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread watcher_;
};

// Starts argv and returns at once; onExit gets the exit code on a thread of
// its own once the child has ended (the child may outlive any caller). False
// when the program could not be started; onExit is then never called.
bool PfShell_Start(const std::vector<std::string>& argv, std::function<void(int)> onExit);
