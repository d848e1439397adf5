#pragma once
// Scalable Polyphony MIDI analysis of a synth piece's base MIDI file, without
// its dialog: a bounded walk of every track of a Standard MIDI File, the peak
// number of notes sounding at once on each channel and on all together, the
// lines (sounding channels) in priority order, taken from an existing MIP
// message when the file has one, the MIP message for that order, and a copy
// of the file whose first track carries it.
//
// The MIP message as a file's system-exclusive event:
//   F0 len 7F 7F 0B 01 (channel value)... F7      len = (lines + 2) x 2 + 1
// where a line's value is the peak number of notes sounding at once on it and
// on every line before it, at most 246.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zv_base.h"

constexpr int32_t QEL_SPMIDI_USABLE = 0;
constexpr int32_t QEL_SPMIDI_UNUSABLE = 4;  // no Standard MIDI File
constexpr int32_t QEL_SPMIDI_MAX_VALUE = 246;

// Where a track lies and what the walk found in it (offsets from the start
// of the file).
struct QelSpMidiTrack {
  uint32_t chunk = 0;        // the "MTrk" chunk header
  uint32_t events = 0;       // its first event byte; a new MIP goes here
  uint32_t length = 0;       // event bytes present (the header's, cut at the end of the file)
  uint32_t declared = 0;     // the header's length
  int64_t mip = -1;          // the first MIP event's F0 byte, -1 none
  uint32_t mipLength = 0;    // bytes from that F0 through the event's end
};

class QelSpMidiAnalysis {
 public:
  // Walks the file: QEL_SPMIDI_USABLE, or QEL_SPMIDI_UNUSABLE when it is no
  // Standard MIDI File (the results are then empty). Tracks end at their
  // end-of-track event, at a damaged event, or at the end of their chunk.
  int32_t Analyse(const uint8_t* data, size_t size);

  // The lines' MIP values and the message for their order.
  int32_t MipValue(size_t line) const;
  std::vector<uint8_t> MipEvent() const;
  // "Line=%d, Poly=%d MIP=%d" of a line (channel + 1, its peak, its value).
  std::string LineText(size_t line) const;
  // Swaps a line with the one above (direction -1) or below (+1); false at
  // the ends.
  bool MoveLine(size_t line, int direction);

  // A copy of the file (the one analysed) whose first track carries the MIP
  // message for the current order: an existing one in that track is
  // replaced, otherwise the message goes first in the track with delta time
  // 0; the track's length is rewritten; everything else is copied as it is.
  // ZV_ERR_ARG for no usable file or a first track cut short.
  ZvResult Rewrite(const uint8_t* data, size_t size, std::vector<uint8_t>* out) const;

  int32_t result = QEL_SPMIDI_UNUSABLE;
  int32_t format = 0;
  int32_t trackCount = 0;  // as the header says
  std::vector<QelSpMidiTrack> tracks;
  int32_t peak[16] = {};
  int32_t overallPeak = 0;
  std::vector<int32_t> lines;         // channels with a peak, in priority order
  std::vector<uint8_t> existingMip;   // the first MIP event found (F0 .. F7), or empty
  int32_t patchTypeMeta = -1;         // the value of a one-byte meta event 60 hex
  uint32_t drumNotes[4] = {};         // keys of note-ons on channel 10
  uint32_t programs[4] = {};          // programs changed to on the other channels

 private:
  struct Step {
    int8_t channel;
    int8_t delta;
  };
  std::vector<Step> steps_;  // note starts and ends in time order
};
