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
  pending_ = false;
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
    pending_ = false;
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
    pending_ = need > 0;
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
  pending_ = false;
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

bool PfMidiIn::CanRead(const std::string& path, std::string* why) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    *why = "is a file, not a MIDI device or FIFO";
  } else if (S_ISDIR(st.st_mode)) {
    *why = "is a folder, not a MIDI device or FIFO";
  } else if (S_ISSOCK(st.st_mode)) {
    *why = "is a socket, not a MIDI device or FIFO";
  } else if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
    *why = "is not a MIDI device or FIFO";
  } else if (::access(path.c_str(), R_OK) == 0) {
    // Not opened: a FIFO opened and closed here would let a writer that
    // waits for its reader in and cut it off at once.
    return true;
  } else {
    *why = std::strerror(errno);
  }
  return false;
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
  dropped_.store(0);
  pauses_.store(0);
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

bool PfMidiIn::Deliver(const uint8_t* bytes, size_t length) {
  std::lock_guard<std::mutex> g(parseLock_);
  bool taken = false;
  int64_t messages = 0, dropped = 0;
  parser_.Feed(bytes, length, [&](const uint8_t* message, size_t n) {
    const PfMidiTake take = sink_ ? sink_(message, n) : PfMidiTake::kNotWanted;
    ++messages;
    taken |= take == PfMidiTake::kTaken;
    dropped += take == PfMidiTake::kDropped ? 1 : 0;
  });
  if (dropped > 0 && dropped_.fetch_add(dropped) == 0)
    std::fprintf(stderr,
                 "tonmesh: live MIDI input %s sends more than can be played; what does not fit "
                 "its queue is dropped\n",
                 path_.empty() ? "(fed)" : path_.c_str());
  return taken || (messages == 0 && parser_.MidMessage());
}

int PfMidiIn::OpenInput(std::string* why) {
  attempts_.fetch_add(1);
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  const int error = errno;
  // Only a device or a FIFO is read: a regular file would be read once and
  // then stand at its end, a folder never gives a byte.
  struct stat st{};
  if (fd >= 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return fd;
  if (fd >= 0) ::close(fd);
  // What the path is says more than the error of its open (a socket).
  if (CanRead(path_, why)) *why = fd < 0 ? std::strerror(error) : "is not a MIDI device or FIFO";
  return -1;
}

void PfMidiIn::Pause(int ms) {
  for (int waited = 0; waited < ms && !stop_.load(); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
  bool said = false;    // the path that could not be read at the start is said
  auto gone = [&](const std::string& why) {
    close_();
    std::lock_guard<std::mutex> g(parseLock_);
    parser_.Reset();
    if (!vanished_.exchange(true))
      std::fprintf(stderr, "tonmesh: MIDI input %s went away (%s); looking for it again\n",
                   path_.c_str(), why.c_str());
    nextTry = Clock::now() + std::chrono::milliseconds(kRetryMs);
  };
  uint8_t buffer[512];
  while (!stop_.load()) {
    if (fd < 0) {
      if (Clock::now() < nextTry) {
        Pause(kPollMs);
        continue;
      }
      std::string why;
      fd = OpenInput(&why);
      if (fd < 0) {
        if (opened) {
          gone(why);
        } else {
          // A path that is there but of another kind (a file, a folder) is
          // never read as it is; one that is missing or not yet readable
          // is, once it can be.
          struct stat st{};
          const bool there = ::stat(path_.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode) &&
                             !S_ISCHR(st.st_mode);
          if (!said && there)
            std::fprintf(stderr,
                         "tonmesh: live MIDI input %s %s; it will not be read (only a MIDI "
                         "device or a FIFO is)\n",
                         path_.c_str(), why.c_str());
          else if (!said)
            std::fprintf(stderr,
                         "tonmesh: live MIDI input %s cannot be read (%s); it is read once it "
                         "can be\n",
                         path_.c_str(), why.c_str());
          said = true;
          nextTry = Clock::now() + std::chrono::milliseconds(kRetryMs);
        }
        continue;
      }
      opened = true;
      struct stat st{};
      fifo = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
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
        // A flood nothing of which is taken (a whole buffer at once, or
        // messages the queue had no room for) makes the next read wait a
        // while, so bytes that make no message, or that nobody takes, cannot
        // keep this thread busy. A device's few bytes (clock ticks, active
        // sensing) are read at once, never delaying the note after them.
        const int64_t droppedBefore = dropped_.load();
        const bool taken = Deliver(buffer, static_cast<size_t>(n));
        if (!taken && (size_t(n) == sizeof buffer || dropped_.load() != droppedBefore)) {
          pauses_.fetch_add(1);
          Pause(kPollMs);
        }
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
        // Every writer closed. A new read end is opened before the old one
        // closes: a writer that comes in between finds a reader, and what it
        // writes stays in the FIFO for the new end.
        std::string why;
        const int next = OpenInput(&why);
        close_();
        fd = next;
        {
          std::lock_guard<std::mutex> g(parseLock_);
          parser_.Reset();
        }
        writerEnds_.fetch_add(1);
        if (fd < 0) gone(why);
      } else {
        gone("the device hung up");
      }
    }
  }
  close_();
}
