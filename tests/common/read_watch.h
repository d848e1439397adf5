#pragma once
// Watches files for reads, by any process: the kernel tells of every read
// that returned bytes (inotify's IN_ACCESS). So a test can show that a
// file was never read, however long a loaded machine takes to run what it
// tests.

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class ReadWatch {
 public:
  ReadWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~ReadWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

  // Watches path from now on; false when it cannot.
  bool Add(const std::string& path) {
    return fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_ACCESS) >= 0;
  }
  // The reads told since the last call (several close together may be told
  // as one: 0 means none).
  int Reads() {
    int reads = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->mask & IN_ACCESS) ++reads;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return reads;
  }

 private:
  int fd_;
};
