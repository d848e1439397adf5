#pragma once
// Writes a format 0 Standard MIDI File of one track while a piece is being
// composed: header, time signature and tempo, then the events as they come,
// then the end of track with the track length filled in.

#include <cstdint>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_midi_event_list.h"

// Where the writer puts its bytes: the few stream operations it needs, with
// a stream's results (Write: the count or -1; Seek: 0 or -1; whence 0 from
// the start, 1 from the position, 2 from the end).
class MidiFileSink {
 public:
  virtual ~MidiFileSink() = default;
  virtual int32_t Write(const void* bytes, int32_t n) = 0;
  virtual int64_t Tell() = 0;
  virtual int32_t Seek(int64_t offset, int32_t whence) = 0;
  virtual int32_t Flush() = 0;
};

// A growable in-memory sink; the finished file is taken from Bytes() or
// saved with SaveToFile.
class MidiFileMemorySink : public MidiFileSink {
 public:
  int32_t Write(const void* bytes, int32_t n) override;
  int64_t Tell() override { return static_cast<int64_t>(position_); }
  int32_t Seek(int64_t offset, int32_t whence) override;
  int32_t Flush() override { return 0; }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // Writes the bytes to a temporary file beside `path`, flushes it to disk
  // and renames it over `path`. On failure the old file is left as it was.
  ZvResult SaveToFile(const char* path) const;

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

class MidiFileWriter {
 public:
  MidiFileWriter() = default;
  MidiFileWriter(const MidiFileWriter&) = delete;
  MidiFileWriter& operator=(const MidiFileWriter&) = delete;
  virtual ~MidiFileWriter() = default;

  // Starts a file on `sink` (not owned; null skips every write): header, the
  // time signature and the tempo at time 0. The division is kept within
  // 1..0x7FFF, as bit 15 would turn it into a frame-based time code.
  ZvResult Begin(int32_t division, int32_t callerWord, MidiFileSink* sink, int32_t numerator,
                 int32_t denominator, int64_t tempoBpm);
  // Delta from the last event time as a variable-length quantity; an earlier
  // time is written as 0 and leaves the last event time.
  void WriteDeltaTime(int64_t time);
  // A channel message with the data bytes its status calls for (one for
  // program change and channel pressure, two otherwise). System exclusive,
  // meta and system messages (0xF0 and above) and events that do not start
  // with a status byte are skipped.
  void WriteEvent(const QelMomREvent* event);
  void WriteTimeSignature(int32_t numerator, int32_t denominator, int64_t time);
  void WriteTempo(int64_t tempoBpm, int64_t time);
  // End of track, the track length filled in, the sink flushed. Returns
  // ZV_ERR_ARG when no file was begun or any write since Begin failed.
  ZvResult EndTrack();
  // The next delta counts from `time`.
  void SetTimeBase(int64_t time) { lastEventTime_ = time; }

  int32_t GetDivision() const { return division_; }
  int32_t GetCallerWord() const { return callerWord_; }
  bool IsStarted() const { return started_; }

 private:
  void Put(const uint8_t* bytes, int32_t n);

  bool started_ = false;
  bool failed_ = false;
  MidiFileSink* sink_ = nullptr;
  int32_t division_ = 480;
  int32_t callerWord_ = 0;
  int64_t lengthFieldPos_ = 0;  // just after "MTrk"
  int64_t lastEventTime_ = 0;   // ticks
};
