#pragma once
// MIDI content for the mixer's tests: a small Standard MIDI File written
// byte by byte and a one-instrument DLS bank made with our writer.

#include <cstdint>
#include <vector>

#include "foundation/zv_base.h"
#include "sound/dls.h"

// A format-0 file at 120 bpm (480 ticks a beat): program 0, then `notes`
// notes from the key up, each keyStep above the one before, each `ms` long
// (a multiple of 125 ms) and back to back.
std::vector<uint8_t> TestSong(int32_t notes, int32_t ms, int32_t key = 69, int32_t keyStep = 0);

// A format-0 file at 120 bpm (480 ticks a beat): program 0, reverb send
// (CC 91) 127, note 69 held `noteMs`, the song's end at `endMs` (both
// multiples of 125 ms).
std::vector<uint8_t> LoneNoteSong(int32_t noteMs, int32_t endMs);

// A bank with one melodic instrument (bank 0, program 0): a looped sine
// wave whose unity note is 69, at 22050 Hz.
std::vector<uint8_t> SineBankBytes();
// The bank loaded; the bytes must outlive it.
ZvRef<QelMomDls> LoadBank(const std::vector<uint8_t>& bytes);
