#pragma once
// QelMomMidifileRec writes a format 1 Standard MIDI File (60 ticks per
// quarter note) straight to an output stream while its owner feeds it channel
// messages with their delta times. Nothing is kept in memory: the track
// lengths and the track count are patched afterwards by seeking back, so the
// stream must be able to seek.

#include <cstdint>

#include "foundation/zv_base.h"

class ZvStream;

class QelMomMidifileRec : public ZvBase {
 public:
  static constexpr uint16_t kDivision = 60;
  static constexpr uint16_t kMaxTracks = 0xFFFF;

  QelMomMidifileRec() = default;
  // Ends the current track and writes the final track count into the header.
  ~QelMomMidifileRec() override;

  using ZvBase::Init;
  // Writes the header and opens the first track; 1, or 0 without a stream or
  // when the stream refuses the bytes. The stream is not owned; it must
  // outlive the recorder.
  virtual int Start(ZvStream* stream);

  // 7-bit groups, most significant first; values above 0x0FFFFFFF (which
  // would need a fifth byte no reader accepts) are written as 0x0FFFFFFF.
  ZvResult WriteVarLen(uint32_t value);
  // Delta, then the status byte (never running status), then one data byte
  // for 0xC0-0xDF, two for 0x80-0xBF and 0xE0-0xEF, and for any other status
  // `length` bytes (1 to 4) from status, data1, data2, data3.
  ZvResult AddShortEvent(uint8_t status, uint8_t data1, uint8_t data2, uint8_t data3,
                         uint32_t delta, int32_t length);
  // A tempo event at delta 0 for `bpm` beats per minute; 0 is ignored.
  ZvResult WriteTempo(uint32_t bpm);
  // End of track, then its length patched into its chunk header.
  ZvResult EndTrack();
  // Ends the current track and opens the next; -999 past 65,535 tracks.
  ZvResult NewTrack();

  uint16_t GetTrackCount() const { return trackCount_; }
  const char* GetClassName() const override { return "QelMomMidifileRec"; }

 private:
  ZvResult Put(const uint8_t* bytes, size_t n);
  ZvResult BeginTrack();

  ZvStream* stream_ = nullptr;
  uint16_t trackCount_ = 0;
  int64_t fileStart_ = 0;    // stream position of "MThd"
  int64_t trackStart_ = 0;   // stream position of the current "MTrk"
  int64_t trackBytes_ = 0;   // bytes after the current chunk header
};
