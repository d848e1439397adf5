/*
 * Encodes channel messages, time signatures and tempos as a one-track MIDI file while they arrive.
 * Begin writes the header and a zero track length, and EndTrack seeks back to fill that length in,
 * so the sink must be able to seek. Between the two, each message is preceded by a delta counted
 * from the shared lastEventTime_, which makes the order of calls the order in the file. The event
 * methods return nothing: Put records a failed write in failed_, and EndTrack reports it.
 */
#include "sound/midi_file_writer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/pf_output.h"

namespace {

constexpr uint32_t kMaxDelta = 0x0FFFFFFF;  // four 7-bit groups
constexpr uint32_t kMaxTempoMicros = 0xFFFFFF;
constexpr int32_t kMaxDivision = 0x7FFF;

void PutBigEndian32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

// Microseconds per quarter note, kept inside the 3-byte field. A tempo of 0
// or below has no finite length: it gets the slowest tempo the field holds.
uint32_t TempoMicros(int64_t tempoBpm) {
  if (tempoBpm <= 0) return kMaxTempoMicros;
  // 120 beats per minute gives 500000. At 3 or below the result passes the 3-byte limit of
  // 16777215 and is clamped, while 4 still fits with 15000000.
  double micros = 60000000.0 / static_cast<double>(tempoBpm);
  if (micros >= static_cast<double>(kMaxTempoMicros)) return kMaxTempoMicros;
  if (micros < 1.0) return 1;  // 0 would stall a reader's clock
  return static_cast<uint32_t>(micros);
}

uint8_t DataByte(const QelMomREvent& event, uint32_t i) {
  uint8_t b = event.Byte(i);
  return b > 0x7F ? 0x7F : b;  // a set top bit would read as a new status
}

}  // namespace

int32_t MidiFileMemorySink::Write(const void* bytes, int32_t n) {
  if (n < 0 || (n > 0 && !bytes)) return -1;
  size_t count = static_cast<size_t>(n);
  // Grows only when the write passes the end. After a seek back, the bytes are overwritten in
  // place and those behind them stay, which filling in the track length depends on.
  if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
  if (count) std::memcpy(bytes_.data() + position_, bytes, count);
  position_ += count;
  return n;
}

int32_t MidiFileMemorySink::Seek(int64_t offset, int32_t whence) {
  int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position_); break;
    case 2: base = static_cast<int64_t>(bytes_.size()); break;
    default: return -1;
  }
  int64_t size = static_cast<int64_t>(bytes_.size());
  // Written so that no sum can overflow: target = base + offset in 0..size.
  if (offset < -base || offset > size - base) return -1;
  // A refused seek returns before this and leaves the position alone. With 10 bytes and whence 2,
  // offset -4 moves to 6, while offset 1 is refused, so no gap can arise before the next write.
  position_ = static_cast<size_t>(base + offset);
  return 0;
}

ZvResult MidiFileMemorySink::SaveToFile(const char* path) const {
  if (!path || !*path) return ZV_ERR_ARG;
  PfOutputFile out;
  // Each step runs only if the one before returned 0, so Commit is not reached after a failed open
  // or write.
  if (out.Open(path) != 0 || out.Write(bytes_.data(), bytes_.size()) != 0 || out.Commit() != 0)
    return ZV_ERR_ARG;
  return ZV_OK;
}

void MidiFileWriter::Put(const uint8_t* bytes, int32_t n) {
  if (!sink_) return;
  if (sink_->Write(bytes, n) != n) failed_ = true;
}

ZvResult MidiFileWriter::Begin(int32_t division, int32_t callerWord, MidiFileSink* sink,
                               int32_t numerator, int32_t denominator, int64_t tempoBpm) {
  division_ = division < 1 ? 1 : (division > kMaxDivision ? kMaxDivision : division);
  callerWord_ = callerWord;
  sink_ = sink;
  started_ = true;
  failed_ = false;
  lastEventTime_ = 0;  // a second file on the same writer starts from 0 again
  lengthFieldPos_ = 0;
  // Without a sink the writer still counts as started: times are tracked, Put drops the bytes, and
  // EndTrack succeeds.
  if (!sink_) return ZV_OK;

  // A header length of 6, format 0, one track, then the division with its high byte first: 480
  // becomes 01 E0.
  const uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                            static_cast<uint8_t>(division_ >> 8),
                            static_cast<uint8_t>(division_), 'M', 'T', 'r', 'k'};
  Put(header, sizeof header);
  lengthFieldPos_ = sink_->Tell();
  if (lengthFieldPos_ < 0) failed_ = true;
  const uint8_t placeholder[4] = {0, 0, 0, 0};
  Put(placeholder, 4);
  WriteTimeSignature(numerator, denominator, 0);
  WriteTempo(tempoBpm, 0);
  return failed_ ? ZV_ERR_ARG : ZV_OK;
}

void MidiFileWriter::WriteDeltaTime(int64_t time) {
  if (!started_) return;
  uint32_t delta = 0;
  if (time >= lastEventTime_) {
    // Unsigned difference: defined for every pair of 64-bit times.
    uint64_t d = static_cast<uint64_t>(time) - static_cast<uint64_t>(lastEventTime_);
    delta = d > kMaxDelta ? kMaxDelta : static_cast<uint32_t>(d);
    // Moves to the event's full time even when the delta was clamped, so the next delta does not
    // make up the excess.
    lastEventTime_ = time;
  }
  uint8_t groups[4];
  int n = 0;
  // Splits off 7 bits at a time, lowest first, and runs at least once so that a delta of 0 still
  // yields a byte. For 200 the groups are 0x48 and 0x01, written in reverse as 81 48.
  do {
    groups[n++] = static_cast<uint8_t>(delta & 0x7F);
    delta >>= 7;
  } while (delta);
  uint8_t out[4];
  for (int i = 0; i < n; ++i) {
    out[i] = groups[n - 1 - i];
    if (i < n - 1) out[i] |= 0x80;
  }
  Put(out, n);
}

void MidiFileWriter::WriteEvent(const QelMomREvent* event) {
  if (!started_ || !event) return;
  uint8_t status = event->Byte(0);
  // Returns before any delta is written, so a skipped event leaves lastEventTime_ alone and its
  // time goes into the next event's delta.
  if (status < 0x80 || status >= 0xF0) return;
  uint8_t kind = status & 0xF0;
  int32_t size = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
  uint8_t out[3] = {status, DataByte(*event, 1), DataByte(*event, 2)};
  WriteDeltaTime(event->time);
  Put(out, size);
}

void MidiFileWriter::WriteTimeSignature(int32_t numerator, int32_t denominator, int64_t time) {
  if (!started_) return;
  uint8_t power = 0;
  // The file stores the denominator as a power of two, rounded down here: 8 gives 3, 6 gives 2
  // (read back as 4), and 1 or less gives 0.
  for (int32_t d = denominator; d > 1; d /= 2) ++power;
  uint8_t num = static_cast<uint8_t>(numerator < 0 ? 0 : (numerator > 255 ? 255 : numerator));
  WriteDeltaTime(time);
  const uint8_t out[] = {0xFF, 0x58, 0x04, num, power, 24, 8};
  Put(out, sizeof out);
}

void MidiFileWriter::WriteTempo(int64_t tempoBpm, int64_t time) {
  if (!started_) return;
  uint32_t micros = TempoMicros(tempoBpm);
  WriteDeltaTime(time);
  const uint8_t out[] = {0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16),
                         static_cast<uint8_t>(micros >> 8), static_cast<uint8_t>(micros)};
  Put(out, sizeof out);
}

ZvResult MidiFileWriter::EndTrack() {
  if (!started_) return ZV_ERR_ARG;
  // Cleared first, so a second EndTrack returns an error and later events are ignored until the
  // next Begin.
  started_ = false;
  if (!sink_) return ZV_OK;
  const uint8_t end[] = {0x00, 0xFF, 0x2F, 0x00};
  Put(end, sizeof end);
  // The 4 bytes of the length field are not counted, but the end-of-track event is. With no events
  // after Begin this is 8 + 7 + 4 = 19.
  int64_t length = sink_->Tell() - lengthFieldPos_ - 4;
  if (failed_ || lengthFieldPos_ < 0 || length < 0 || length > int64_t{0xFFFFFFFF}) {
    failed_ = true;
  } else {
    uint8_t field[4];
    PutBigEndian32(field, static_cast<uint32_t>(length));
    if (sink_->Seek(lengthFieldPos_, 0) != 0) failed_ = true;
    // Skipped when the seek failed, as the length would otherwise land among the track data. The
    // seek that follows returns to the end of the sink.
    if (!failed_) Put(field, 4);
    if (sink_->Seek(0, 2) != 0) failed_ = true;
  }
  if (sink_->Flush() != 0) failed_ = true;
  return failed_ ? ZV_ERR_ARG : ZV_OK;
}
