#pragma once
// What the tune decoder keeps per MIDI channel while it writes a channel's
// notes into a MIDI recorder: MyChannelNoteMap knows which notes still sound
// so that they can all be released before a chord or a released note, and
// writes the note messages; MyMidiEvent is one collected event of a channel
// before the track-text converter packs it.

#include <cstdint>

class QelMomMidifileRec;

class MyChannelNoteMap {
 public:
  MyChannelNoteMap() = default;
  virtual ~MyChannelNoteMap() = default;

  // Note on (0x90 | channel, note, velocity) after the delta; the note
  // sounds. A velocity above 127 is written as 127. A note above 127 is no
  // note: nothing is written and no flag changes, as with a null recorder.
  void NoteOn(QelMomMidifileRec* recorder, uint32_t delta, uint32_t note, uint32_t velocity);
  // Note off (0x80 | channel, note, 0) after the delta; the note is silent.
  void NoteOff(QelMomMidifileRec* recorder, uint32_t delta, uint32_t note);
  // A note off for every sounding note, lowest first: the first carries the
  // delta, the others 0. With none sounding nothing is written, not even
  // the delta.
  void AllNotesOff(QelMomMidifileRec* recorder, uint32_t delta);
  // Starts a channel section: the channel (its low 4 bits) and no note
  // sounding.
  void Reset(uint32_t channel);
  bool IsSounding(uint32_t note) const { return note < 128 && sounding[note] != 0; }

  uint32_t channel = 0;
  uint8_t sounding[128] = {};
};

class MyMidiEvent {
 public:
  MyMidiEvent() = default;
  MyMidiEvent(uint32_t durationIndex, uint32_t type, uint32_t pitch, uint32_t velocity)
      : durationIndex(durationIndex), type(type), pitch(pitch), velocity(velocity) {}
  virtual ~MyMidiEvent() = default;

  uint32_t durationIndex = 0;  // 0-15, into the tune duration table
  uint32_t type = 0;           // 1 sounding, 0 release
  uint32_t pitch = 0;          // 0-127; 0-11 are control records
  uint32_t velocity = 0;       // 0-127
};
