#pragma once
// Registration of the synthesising tone generators (oscillator, particle,
// drum synth) and the LFO with the unit factory, and the note-record helpers
// they share.

#include <cstdint>

#include "fx/qel_fx.h"
#include "fx/tone_generator.h"

// Registers "tg/osc", "tg/particle", "tg/dsynth" and "c/lfo". May be called
// any number of times.
void QelFxRegisterToneGenerators();

// Copies the words a note record really holds into out: size (set to the
// whole start record), note, last note and velocity as far as the record's
// size covers them (a missing last note reads -1, a missing velocity 0), and
// the pointer words only from a record as large as a whole start record.
// False without a record; out is then a silent note 0.
bool QelFxTg_CopyStartRecord(const QelFxNoteRecord* record, QelFxTgStartRecord* out);

// The record handed to the tone-generator base by a unit that makes its own
// sound: the caller's copy, with a silent one-sample wave and an articulation
// of absent words where the caller gave none, so that the base keeps its note
// state (held, playing, note) without reading through a null pointer.
// scratch receives the copy; returns it, or null without a record.
const QelFxTgStartRecord* QelFxTg_BaseNoteRecord(const QelFxNoteRecord* record,
                                                 QelFxTgStartRecord* scratch);

// The equal-tempered frequency of a MIDI note (0..127, clamped) in hertz,
// note 69 at 440 Hz, in single precision.
float QelFxTg_NoteFrequencyHz(int32_t note);
