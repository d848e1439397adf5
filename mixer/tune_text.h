#pragma once
// Tunes as short texts (TonmeshTuneText): "tonmesh://tune?1" followed by
// base64 of a bit-packed tune, either a short multi-channel MIDI phrase or a
// generative piece given as a compact parameter text; and the longer,
// readable track text (TonmeshTrackText, first line "Tonmesh Track") that
// converts into one. Fields, most significant bit first:
//
//   generative flag 1 [text length 8, text bytes], tempo 8,
//   global fx flag 1 [number - 1: 6, settings],
//   then channel sections until the data ends or channel 0 comes again:
//   channel 4, fx flag 1 [number - 1: 6, settings],
//   tg flag 1 [number - 1: 7, settings], program 7 and pan / 16: 4 (not for
//   channel 9), note count 8, and per note: duration index 4, pitch 7, on 1,
//   [full velocity 1 [velocity 6]].
//   settings: flag 1 [count 3, per record: object type 4, id - 1024: 10,
//   value length 3, value bytes].
//
// Pitches 0-11 are control records: pitch 0 sets the chord row, spread,
// direction and release of the section, pitch 1 the channel volume.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/zv_bit_vector.h"

class genwold_File;
class ZvStream;

constexpr int32_t TONMESH_TUNE_CHANNELS = 16;
// Ticks of each duration index at the recorder's 60 ticks per beat.
extern const int32_t kTonmeshTuneDurations[16];
// The chord rows: semitone offsets from the played pitch, each row ended
// by -1.
constexpr int32_t TONMESH_TUNE_CHORD_ROWS = 43;
extern const int8_t kTonmeshTuneChords[TONMESH_TUNE_CHORD_ROWS][8];
// A tune's tempo below this plays at it.
constexpr int32_t TONMESH_TUNE_TEMPO_MIN = 20;

// What a tune names besides its notes: whether it is generative, and the
// standard chain numbers (0 none) of the whole tune and of each channel's
// effect line and tone-generator graph.
struct TonmeshTuneRefs {
  int32_t generative = 0;
  int32_t globalFx = 0;
  int32_t channelFx[TONMESH_TUNE_CHANNELS] = {};
  int32_t channelTg[TONMESH_TUNE_CHANNELS] = {};
};

// Applies a generative tune's parameter text ("p,10=96;v0,48=5;v1,49=2")
// to a document; without a document the text is only checked. 1, or 0 for
// a text that is not one (what was applied before the fault stays).
int32_t TonmeshTune_ApplyGenerativeText(genwold_File* document, const char* text, size_t length);
