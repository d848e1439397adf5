#pragma once
// Test helpers for output named as a FIFO (standing in for a device: no
// test writes to a real one).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

// Reads a FIFO in a thread from construction to Finish. It holds a write
// end of its own meanwhile, so a writer that comes and goes (or never
// comes, or a FIFO renamed over) ends the read only at Finish.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) {
    read_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (read_ >= 0) {
      write_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) & ~O_NONBLOCK);
    }
    thread_ = std::thread([this] {
      char piece[4096];
      ssize_t n = 0;
      while (read_ >= 0 && (n = ::read(read_, piece, sizeof piece)) > 0)
        got_.append(piece, size_t(n));
    });
  }
  ~FifoReader() {
    Finish();
    if (read_ >= 0) ::close(read_);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  // Everything written to the FIFO since construction.
  const std::string& Finish() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  int read_ = -1;
  int write_ = -1;
  std::string got_;
  std::thread thread_;
};

inline bool IsFifo(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
