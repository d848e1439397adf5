#pragma once
// Live MIDI input: raw MIDI bytes from a device node (/dev/snd/midiC*D*) or
// a FIFO, read on a thread of their own and cut into whole messages.
//
// The parser keeps running status, takes system exclusive messages whole
// (up to kMaxSysEx bytes; a longer one, or one cut by another status byte,
// is dropped), and skips real-time bytes (clock, active sensing, start and
// stop) wherever they come, since nothing here plays from them.
//
// The reader opens its path non-blocking and waits in poll() with a short
// timeout, so Stop() returns within that timeout and a silent device never
// holds up the program. A device that goes away (read error, hang-up of a
// device node, a path that can no longer be opened) is said once on stderr;
// the reader then looks for it again now and then without a word. A FIFO whose writers have all closed is
// opened again for the next writer; the writers' end is counted so a caller
// can stop after it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PfMidiParser {
 public:
  static constexpr size_t kMaxSysEx = 4096;
  // A whole message: its bytes (status first; a system exclusive from 0xF0
  // to 0xF7 inclusive).
  using Emit = std::function<void(const uint8_t* bytes, size_t length)>;

  // Takes one byte; calls emit for each message it completes.
  void Feed(uint8_t byte, const Emit& emit);
  void Feed(const uint8_t* bytes, size_t length, const Emit& emit);
  // Forgets running status and any partial message.
  void Reset();

 private:
  uint8_t status_ = 0;  // running status, 0 for none
  uint8_t data_[2] = {0, 0};
  int32_t have_ = 0;    // data bytes of the message being read
  bool inSysEx_ = false;
  bool sysExTooLong_ = false;
  std::vector<uint8_t> sysEx_;
};

// The data bytes a channel or system common status takes (-1: not such a
// status).
int32_t PfMidi_DataBytes(uint8_t status);

class PfMidiIn {
 public:
  using Sink = PfMidiParser::Emit;  // called on the reader thread

  PfMidiIn() = default;
  ~PfMidiIn();
  PfMidiIn(const PfMidiIn&) = delete;
  PfMidiIn& operator=(const PfMidiIn&) = delete;

  // The input the program reads: TONMESH_MIDI_IN when set (an empty value
  // means none), else the first readable /dev/snd/midiC*D* (in name order),
  // else "" (none).
  static std::string DefaultPath();

  // Starts reading path on a new thread, each message going to sink. False
  // for an empty path, when already running, or when no thread can be had;
  // a path that cannot be opened yet is tried again while running.
  bool Start(const std::string& path, Sink sink);
  // Stops the thread and closes the path; returns within the poll timeout.
  void Stop();
  bool Running() const { return running_.load(); }
  const std::string& Path() const { return path_; }

  // The headless twin of a device: bytes handed in as if read (the same
  // parser, the same sink; on the caller's thread). Works without Start
  // when a sink is given to SetSink.
  void Feed(const uint8_t* bytes, size_t length);
  void SetSink(Sink sink);

  // How many times every writer of a FIFO closed after writing (0 for a
  // device); whether the device went away (said once).
  int32_t WriterEnds() const { return writerEnds_.load(); }
  bool Vanished() const { return vanished_.load(); }
  // How many times the path was opened or tried.
  int32_t OpenAttempts() const { return attempts_.load(); }

  // Milliseconds the reader waits in one poll.
  static constexpr int kPollMs = 50;
  // Milliseconds between tries to open a path that is not (or no longer)
  // there.
  static constexpr int kRetryMs = 250;

 private:
  void Run();
  void Deliver(const uint8_t* bytes, size_t length);

  std::string path_;
  Sink sink_;
  std::mutex parseLock_;  // the parser and sink: the reader or Feed
  PfMidiParser parser_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> writerEnds_{0};
  std::atomic<bool> vanished_{false};
  std::atomic<int32_t> attempts_{0};
};
