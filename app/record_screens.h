#pragma once
// The record (10), take (14) and share (12) list screens: their rows and
// what a chosen row does. The recording, take and export operations behind
// the rows are the glue's (mixer/); the screens keep only which setting a
// shown row stands for.

#include <cstdint>

// Row kinds, from the row text after leading blanks.
enum TonmeshRowKind : int32_t {
  TONMESH_ROW_FILE = 0,
  TONMESH_ROW_SETTING = 1,  // "<", "[", "+<", "-<"
  TONMESH_ROW_FOLDER = 2,   // "("
};
TonmeshRowKind TonmeshRow_Kind(const char* text);

// value + step wrapped into 1..max (above max: 1; below 1: max).
int32_t TonmeshRow_StepWrap(int32_t value, int32_t step, int32_t max);

// The record screen's setting ids (the rows' actions).
enum TonmeshRecordRowId : int32_t {
  TONMESH_REC_START = 0,
  TONMESH_REC_PLAY = 1,
  TONMESH_REC_MORE = 2,
  TONMESH_REC_FOLDER = 3,
  TONMESH_REC_RENAME = 4,
  TONMESH_REC_DELETE = 5,
  TONMESH_REC_BARS = 6,
  TONMESH_REC_NUMBERED = 7,
  TONMESH_REC_MIDI = 8,
  TONMESH_REC_RATE = 9,
  TONMESH_REC_FORMAT = 10,
  TONMESH_REC_NAME = 11,
};

// The share screen's rows: their export-hub commands.
enum TonmeshShareId : int32_t {
  TONMESH_SHARE_CLEAR_FILE_CELLS = 4,
  TONMESH_SHARE_EXPORT = 6,
  TONMESH_SHARE_IMPORT = 7,
  TONMESH_SHARE_RESET_MIX = 50,
  TONMESH_SHARE_FORUM = 51,
  TONMESH_SHARE_CLEAR_MIX = 67,
};

// The most bars a mix recording takes when the fixed options set none.
constexpr int32_t TONMESH_RECORD_MAX_BARS = 64;
