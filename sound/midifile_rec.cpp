/*
 * Writes a MIDI file front to back, leaving placeholder sizes that are filled in once known. Start
 * has to succeed before events are added. From then on the event writers send their bytes through
 * Put, whose running count EndTrack stores in the track's chunk header. NewTrack closes one track
 * and opens the next, and destruction closes the last.
 */
#include "sound/midifile_rec.h"

#include "foundation/zv_stream.h"

namespace {

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

QelMomMidifileRec::~QelMomMidifileRec() {
  if (!stream_ || trackCount_ == 0) return;
  EndTrack();
  // The count is a 16-bit field: both bytes are written, so more than 255
  // tracks are counted right.
  const uint8_t count[2] = {static_cast<uint8_t>(trackCount_ >> 8),
                            static_cast<uint8_t>(trackCount_)};
  // The count field sits 10 bytes in, after the 4-byte tag, the 4-byte header length and the
  // 2-byte format.
  if (stream_->Seek(fileStart_ + 10, 0) == 0) stream_->Write(count, 2);
  stream_->Seek(fileStart_, 0);
}

ZvResult QelMomMidifileRec::Put(const uint8_t* bytes, size_t n) {
  if (!stream_) return ZV_ERR_ARG;
  if (stream_->Write(bytes, n) != static_cast<int64_t>(n)) return ZV_ERR_ARG;
  trackBytes_ += static_cast<int64_t>(n);
  return ZV_OK;
}

ZvResult QelMomMidifileRec::BeginTrack() {
  trackStart_ = stream_->Tell();
  if (trackStart_ < 0) return ZV_ERR_ARG;
  static const uint8_t chunk[8] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
  // Written directly, not through Put, because a chunk's length excludes its own 8-byte header.
  if (stream_->Write(chunk, 8) != 8) return ZV_ERR_ARG;
  trackBytes_ = 0;
  ++trackCount_;
  return ZV_OK;
}

int QelMomMidifileRec::Start(ZvStream* stream) {
  if (!ZvBase::Init()) return 0;
  if (!stream) return 0;
  stream_ = stream;
  trackCount_ = 0;
  fileStart_ = stream_->Tell();
  if (fileStart_ < 0) return 0;
  static const uint8_t header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1,
                                     0, 1, 0, static_cast<uint8_t>(kDivision)};
  if (stream_->Write(header, sizeof header) != static_cast<int64_t>(sizeof header)) return 0;
  return BeginTrack() == ZV_OK ? 1 : 0;
}

ZvResult QelMomMidifileRec::WriteVarLen(uint32_t value) {
  if (value > 0x0FFFFFFF) value = 0x0FFFFFFF;
  uint8_t bytes[4];
  int n = 0;
  uint8_t groups[4];
  // The body runs at least once, so 0 still yields one byte. 200 splits into 0x48 and 0x01 and
  // goes out as 0x81 0x48.
  do {
    groups[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value && n < 4);
  for (int i = 0; i < n; ++i) {
    bytes[i] = groups[n - 1 - i];
    if (i + 1 < n) bytes[i] |= 0x80;
  }
  return Put(bytes, static_cast<size_t>(n));
}

ZvResult QelMomMidifileRec::AddShortEvent(uint8_t status, uint8_t data1, uint8_t data2,
                                          uint8_t data3, uint32_t delta, int32_t length) {
  ZvResult r = WriteVarLen(delta);
  if (r != ZV_OK) return r;
  const uint8_t bytes[4] = {status, data1, data2, data3};
  size_t n;
  if (status >= 0xC0 && status <= 0xDF) {
    n = 2;
  } else if (status >= 0x80 && status <= 0xEF) {
    n = 3;
  } else {
    n = static_cast<size_t>(length < 1 ? 1 : length > 4 ? 4 : length);
  }
  return Put(bytes, n);
}

ZvResult QelMomMidifileRec::WriteTempo(uint32_t bpm) {
  if (bpm == 0) return ZV_OK;
  // 120 bpm gives 500000 microseconds per quarter note, stored as 07 A1 20. Only 1 to 3 bpm exceed
  // three bytes.
  uint32_t us = 60000000u / bpm;
  // Three bytes hold at most 0xFFFFFF; a tempo of 0 would stop the piece.
  if (us > 0xFFFFFF) us = 0xFFFFFF;
  if (us == 0) us = 1;
  const uint8_t bytes[7] = {0, 0xFF, 0x51, 3, static_cast<uint8_t>(us >> 16),
                            static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)};
  return Put(bytes, sizeof bytes);
}

ZvResult QelMomMidifileRec::EndTrack() {
  static const uint8_t end[4] = {0, 0xFF, 0x2F, 0};
  // Going through Put counts these four bytes in the track length.
  ZvResult r = Put(end, sizeof end);
  if (r != ZV_OK) return r;
  int64_t here = stream_->Tell();
  if (here < 0 || stream_->Seek(trackStart_ + 4, 0) != 0) return ZV_ERR_ARG;
  uint8_t length[4];
  PutBe32(length, static_cast<uint32_t>(trackBytes_));
  bool written = stream_->Write(length, 4) == 4;
  // The return to the track's end is tried even when the length write failed, so later writes
  // don't land on the chunk header.
  if (stream_->Seek(here, 0) != 0 || !written) return ZV_ERR_ARG;
  return ZV_OK;
}

ZvResult QelMomMidifileRec::NewTrack() {
  if (!stream_ || trackCount_ == 0) return ZV_ERR_ARG;
  // One more track would wrap the 16-bit count to 0, which the destructor takes as no track
  // opened.
  if (trackCount_ >= kMaxTracks) return ZV_ERR_ARG;
  ZvResult r = EndTrack();
  if (r != ZV_OK) return r;
  return BeginTrack();
}
