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
// holds up the program. A path that cannot be read when the reader starts
// (missing, a regular file, a folder, a socket, no permission) is said once
// on stderr with the reason; a device that goes away (read error, hang-up of
// a device node, a path that can no longer be opened) is said once too. In
// both cases the reader looks for it again now and then without a word, so
// a device plugged in later is found. A FIFO whose writers have all closed
// gets a new read end before the old one closes, so a writer that comes
// meanwhile finds a reader and loses nothing; the writers' end is counted so
// a caller can stop after it.
//
// Input is bounded: the sink says what became of each message, a message
// its queue has no room for is dropped and counted (said once), and a flood
// from which nothing is taken (a whole buffer of bytes no message uses or
// of messages nobody wants, or messages that were dropped) makes the reader
// wait one poll period before it reads again, so it costs little time.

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
  // Whether the bytes fed so far end inside a message (its status came, its
  // last byte has not).
  bool MidMessage() const { return (inSysEx_ && !sysExTooLong_) || have_ > 0 || pending_; }

 private:
  uint8_t status_ = 0;  // running status, 0 for none
  uint8_t data_[2] = {0, 0};
  int32_t have_ = 0;    // data bytes of the message being read
  bool pending_ = false;  // a status came; its first data byte has not
  bool inSysEx_ = false;
  bool sysExTooLong_ = false;
  std::vector<uint8_t> sysEx_;
};

// The data bytes a channel or system common status takes (-1: not such a
// status).
int32_t PfMidi_DataBytes(uint8_t status);

// What became of a message handed to a sink.
enum class PfMidiTake {
  kTaken,      // queued to be played
  kNotWanted,  // nobody takes live input now
  kDropped,    // the queue had no room for it
};

class PfMidiIn {
 public:
  // Called on the reader thread (or Feed's) with each whole message.
  using Sink = std::function<PfMidiTake(const uint8_t* bytes, size_t length)>;

  PfMidiIn() = default;
  ~PfMidiIn();
  PfMidiIn(const PfMidiIn&) = delete;
  PfMidiIn& operator=(const PfMidiIn&) = delete;

  // The input the program reads: TONMESH_MIDI_IN when set (an empty value
  // means none), else the first readable /dev/snd/midiC*D* (in name order),
  // else "" (none).
  static std::string DefaultPath();

  // Whether path can be read as live input now: a FIFO or a character
  // device that may be read (it is not opened). False with the reason
  // otherwise.
  static bool CanRead(const std::string& path, std::string* why);

  // Starts reading path on a new thread, each message going to sink. False
  // for an empty path, when already running, or when no thread can be had;
  // a path that cannot be read yet is said and tried again while running.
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
  // Messages the sink dropped; reads after which the reader waited because
  // nothing of them was taken.
  int64_t Dropped() const { return dropped_.load(); }
  int64_t Pauses() const { return pauses_.load(); }

  // The live events a consumer keeps waiting at most (ZvMidiEventList's
  // limit): at MIDI's 3,125 bytes a second far more than a block's worth.
  static constexpr int32_t kQueueEvents = 512;
  // Milliseconds the reader waits in one poll.
  static constexpr int kPollMs = 50;
  // Milliseconds between tries to open a path that is not (or no longer)
  // there.
  static constexpr int kRetryMs = 250;

 private:
  void Run();
  // Parses bytes into the sink; true when a message of them was taken, or
  // when they gave no message but end inside one still coming.
  bool Deliver(const uint8_t* bytes, size_t length);
  // Opens path for reading; -1 with the reason when it cannot be read.
  int OpenInput(std::string* why);
  // Waits about ms, less when asked to stop.
  void Pause(int ms);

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
  std::atomic<int64_t> dropped_{0};
  std::atomic<int64_t> pauses_{0};
};
