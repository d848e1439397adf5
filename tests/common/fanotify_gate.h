#pragma once
// Puts a step of a test exactly between two steps of the code it tests,
// with no timing: every open (FAN_OPEN_PERM) or read (FAN_ACCESS_PERM) of
// one file, or of the files in one folder, waits in the kernel until the
// test's hook has seen its path and the gate lets it go on. The code under
// test may run in another thread or another process.
//
// The kernel grants this only to a process that may administer the system
// (CAP_SYS_ADMIN); elsewhere Ok() is false and nothing is held. The hook
// runs on the gate's own thread and must not open or read what the gate
// holds (it would wait on itself).

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class FanotifyGate {
 public:
  using Hook = std::function<void(const std::string& path)>;

  // mask: FAN_OPEN_PERM or FAN_ACCESS_PERM; with children the files in the
  // folder at path are held, else path itself.
  FanotifyGate(const std::string& path, uint64_t mask, bool children, Hook hook)
      : hook_(std::move(hook)) {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    if (fd_ < 0) return;
    const uint64_t flags = mask | (children ? FAN_EVENT_ON_CHILD : 0);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0 || ::fanotify_mark(fd_, FAN_MARK_ADD, flags, AT_FDCWD, path.c_str()) != 0) {
      Close();
      return;
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~FanotifyGate() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      thread_.join();
    }
    Close();
  }
  FanotifyGate(const FanotifyGate&) = delete;
  FanotifyGate& operator=(const FanotifyGate&) = delete;

  bool Ok() const { return fd_ >= 0; }
  // Events held and let go so far.
  int Seen() const { return seen_.load(); }

 private:
  void Run() {
    for (;;) {
      struct pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      // Whatever waits is let go before the gate ends.
      Drain();
      if (p[1].revents & POLLIN) return;
    }
  }
  void Drain() {
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      auto* e = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = n; FAN_EVENT_OK(e, left); e = FAN_EVENT_NEXT(e, left)) {
        if (e->fd < 0) continue;
        char name[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(e->fd);
        const ssize_t got = ::readlink(link.c_str(), name, sizeof name - 1);
        if (hook_) hook_(got > 0 ? std::string(name, static_cast<size_t>(got)) : std::string());
        ++seen_;
        struct fanotify_response answer = {e->fd, FAN_ALLOW};
        (void)!::write(fd_, &answer, sizeof answer);
        ::close(e->fd);
      }
    }
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    if (stop_ >= 0) ::close(stop_);
    fd_ = stop_ = -1;
  }

  Hook hook_;
  int fd_ = -1;
  int stop_ = -1;
  std::atomic<int> seen_{0};
  std::thread thread_;
};
