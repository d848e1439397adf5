#include "platform/pf_midi_in.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// Parser

int32_t PfMidi_DataBytes(uint8_t status) {
  if (status < 0x80) return -1;
  if (status < 0xF0) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
  }
  switch (status) {
    case 0xF1: return 1;  // time code quarter frame
    case 0xF2: return 2;  // song position
    case 0xF3: return 1;  // song select
    case 0xF4:
    case 0xF5:
    case 0xF6: return 0;  // undefined, undefined, tune request
    default: return -1;
  }
}

void PfMidiParser::Reset() {
  status_ = 0;
  have_ = 0;
  inSysEx_ = false;
  sysExTooLong_ = false;
  sysEx_.clear();
}

void PfMidiParser::Feed(const uint8_t* bytes, size_t length, const Emit& emit) {
  for (size_t i = 0; i < length; ++i) Feed(bytes[i], emit);
}

void PfMidiParser::Feed(uint8_t byte, const Emit& emit) {
  if (byte >= 0xF8) return;  // real-time: skipped, running status kept
  if (inSysEx_) {
    if (byte == 0xF7) {
      if (!sysExTooLong_ && sysEx_.size() < kMaxSysEx) {
        sysEx_.push_back(byte);
        if (emit) emit(sysEx_.data(), sysEx_.size());
      }
      inSysEx_ = false;
      sysExTooLong_ = false;
      sysEx_.clear();
      return;
    }
    if (byte < 0x80) {
      if (sysEx_.size() + 1 >= kMaxSysEx) {
        sysExTooLong_ = true;  // kept out, and the whole message with it
      } else {
        sysEx_.push_back(byte);
      }
      return;
    }
    // Another status cuts the system exclusive short: it is dropped, and
    // the status byte is read as itself.
    inSysEx_ = false;
    sysExTooLong_ = false;
    sysEx_.clear();
  }
  if (byte == 0xF0) {
    inSysEx_ = true;
    sysExTooLong_ = false;
    sysEx_.clear();
    sysEx_.push_back(byte);
    status_ = 0;
    have_ = 0;
    return;
  }
  if (byte >= 0x80) {
    const int32_t need = PfMidi_DataBytes(byte);
    have_ = 0;
    if (need < 0) {  // a stray end of exclusive
      status_ = 0;
      return;
    }
    if (byte >= 0xF0) {
      // System common messages end running status.
      status_ = 0;
      if (need == 0) {
        if (emit) emit(&byte, 1);
        return;
      }
    }
    status_ = byte;
    return;
  }
  // A data byte.
  if (status_ == 0) return;  // no status to run on
  const int32_t need = PfMidi_DataBytes(status_);
  data_[have_++] = byte;
  if (have_ < need) return;
  const uint8_t message[3] = {status_, data_[0], data_[1]};
  have_ = 0;
  if (status_ >= 0xF0) status_ = 0;  // system common: no running status
  if (emit) emit(message, static_cast<size_t>(need) + 1);
}

// ---------------------------------------------------------------------------
// Reader

PfMidiIn::~PfMidiIn() { Stop(); }

std::string PfMidiIn::DefaultPath() {
  if (const char* env = std::getenv("TONMESH_MIDI_IN")) return env;
  glob_t g{};
  std::string found;
  if (glob("/dev/snd/midiC*D*", 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc && found.empty(); ++i)
      if (access(g.gl_pathv[i], R_OK) == 0) found = g.gl_pathv[i];
  }
  globfree(&g);
  return found;
}

bool PfMidiIn::Start(const std::string& path, Sink sink) {
  if (path.empty() || running_.load()) return false;
  if (thread_.joinable()) thread_.join();
  path_ = path;
  {
    std::lock_guard<std::mutex> g(parseLock_);
    sink_ = std::move(sink);
    parser_.Reset();
  }
  stop_.store(false);
  vanished_.store(false);
  writerEnds_.store(0);
  attempts_.store(0);
  running_.store(true);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    running_.store(false);
    return false;
  }
  return true;
}

void PfMidiIn::Stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  running_.store(false);
}

void PfMidiIn::SetSink(Sink sink) {
  std::lock_guard<std::mutex> g(parseLock_);
  sink_ = std::move(sink);
}

void PfMidiIn::Feed(const uint8_t* bytes, size_t length) { Deliver(bytes, length); }

void PfMidiIn::Deliver(const uint8_t* bytes, size_t length) {
  std::lock_guard<std::mutex> g(parseLock_);
  parser_.Feed(bytes, length, sink_);
}

void PfMidiIn::Run() {
  using Clock = std::chrono::steady_clock;
  int fd = -1;
  bool fifo = false;
  auto nextTry = Clock::now();
  auto close_ = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  bool opened = false;  // once: a path that cannot be opened again went away
  auto gone = [&](const char* why) {
    close_();
    std::lock_guard<std::mutex> g(parseLock_);
    parser_.Reset();
    if (!vanished_.exchange(true))
      std::fprintf(stderr, "tonmesh: MIDI input %s went away (%s); looking for it again\n",
                   path_.c_str(), why);
    nextTry = Clock::now() + std::chrono::milliseconds(kRetryMs);
  };
  uint8_t buffer[512];
  while (!stop_.load()) {
    if (fd < 0) {
      if (Clock::now() < nextTry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        continue;
      }
      attempts_.fetch_add(1);
      fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) {
        if (opened) {
          gone(std::strerror(errno));
        } else {
          nextTry = Clock::now() + std::chrono::milliseconds(kRetryMs);
        }
        continue;
      }
      opened = true;
      struct stat st{};
      fifo = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
      // Only a device or a FIFO is read: a regular file would be read once
      // and then stand at its end.
      if (!fifo && !(fstat(fd, &st) == 0 && S_ISCHR(st.st_mode))) {
        close_();
        nextTry = Clock::now() + std::chrono::milliseconds(kRetryMs);
        continue;
      }
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, kPollMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      gone(std::strerror(errno));
      continue;
    }
    if (r == 0) continue;
    if (p.revents & POLLIN) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        Deliver(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) {
        gone(std::strerror(errno));
        continue;
      }
      // n == 0: the end of what a FIFO's writers wrote (below).
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL) || (p.revents & POLLIN)) {
      if (fifo) {
        // Every writer closed: opened again, to wait for the next one.
        close_();
        {
          std::lock_guard<std::mutex> g(parseLock_);
          parser_.Reset();
        }
        writerEnds_.fetch_add(1);
        nextTry = Clock::now();
      } else {
        gone("the device hung up");
      }
    }
  }
  close_();
}
