/*
 * Writes one channel's note messages to a recorder and keeps a flag for each note on, which
 * AllNotesOff later reads to find the notes to release. Reset clears the flags without writing
 * note offs, so release sounding notes before it.
 */
#include "mixer/channel_note_map.h"

#include "sound/midifile_rec.h"

void MyChannelNoteMap::Reset(uint32_t c) {
  channel = c & 0x0F;
  for (uint8_t& s : sounding) s = 0;
}

void MyChannelNoteMap::NoteOn(QelMomMidifileRec* recorder, uint32_t delta, uint32_t note,
                              uint32_t velocity) {
  if (!recorder || note > 127) return;
  const uint8_t v = static_cast<uint8_t>(velocity > 127 ? 127 : velocity);
  recorder->AddShortEvent(static_cast<uint8_t>(0x90 | (channel & 0x0F)), static_cast<uint8_t>(note),
                          v, 0, delta, 3);
  sounding[note] = 1;
}

void MyChannelNoteMap::NoteOff(QelMomMidifileRec* recorder, uint32_t delta, uint32_t note) {
  if (!recorder || note > 127) return;
  recorder->AddShortEvent(static_cast<uint8_t>(0x80 | (channel & 0x0F)), static_cast<uint8_t>(note),
                          0, 0, delta, 3);
  sounding[note] = 0;
}

void MyChannelNoteMap::AllNotesOff(QelMomMidifileRec* recorder, uint32_t delta) {
  if (!recorder) return;
  for (uint32_t note = 0; note < 128; ++note) {
    if (!sounding[note]) continue;
    NoteOff(recorder, delta, note);
    // The delta is spent on the first note off: with notes 60 and 64 sounding and delta 10, the
    // events carry 10 and 0.
    delta = 0;
  }
}
