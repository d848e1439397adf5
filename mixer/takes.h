#pragma once
// Takes: live input from the audio capture written to a file, optionally
// after a count-in of whole bars and for a fixed number of bars. A take
// made for a grid cell is named after the cell, gets a small meta file
// beside it and is loaded into that cell; with auto take a finished timed
// take is set aside and the next one is counted in. The glue's take
// operations (QelAppTonmeshCoreGlue::StartTake and its neighbours) are
// defined in takes.cpp.
//
// The meta file lies beside the take, its name the take's without the
// extension and with "_tonmesh.xml":
//
//   <?xml version="1.0"?>
//   <tonmesh_meta
//     path="corvastrelle/tonmesh/takes/take1_2_mymix_demo.wav"
//     tempo="120"
//     root="C"
//   > </tonmesh_meta>
//
// (tempo and root only for a cell take). The path is escaped as an XML
// attribute and unescaped on reading.
//
// A take that would replace a file moves that file aside first, under the
// take's name with the extension ".mmtaketmp": a cancelled take, or one
// whose capture does not open, puts it back; a finished take deletes it.
// The same name keeps a finished auto take while the next one counts in.
//
// The count-in runs on the audio thread: the core's pre-render hook lowers
// the frames-to-boundary counter by each block and, when it reaches 0,
// clears the capture's atomic hold. While the mix is stopped nothing
// renders, so the application tick counts the count-in down from the
// millisecond clock instead.

#include <cstddef>
#include <cstdint>
#include <string>

// The meta file's path for a take ("a/b.wav" -> "a/b_tonmesh.xml"); the
// whole path gets the suffix when it has no extension.
std::string TonmeshTakeMeta_PathOf(const std::string& takePath);
// The set-aside name of a take ("a/b.wav" -> "a/b.mmtaketmp").
std::string TonmeshTake_SetAsidePathOf(const std::string& takePath);
// The meta text; tempo and root only when cellTake is 1.
std::string TonmeshTakeMeta_Write(const std::string& takePath, int32_t cellTake, int32_t tempo,
                                  const std::string& root);
// The unescaped path attribute of the tonmesh_meta element of a meta text
// (at most 255 bytes of it). False when there is none. No byte at or past
// text + length is read.
bool TonmeshTakeMeta_ReadPath(const char* text, size_t length, std::string* path);
// 1 when the meta text names path as its take: its path without a leading
// '/' equals path without a leading '/' (case counts).
int32_t TonmeshTakeMeta_Names(const char* text, size_t length, const char* path);
// Whether a path lies under the packs folder "corvastrelle/tonmesh/paks/"
// (ASCII case ignored, one leading '/' skipped).
bool TonmeshTake_IsPackPath(const char* path);

// The target kind of a take made for a grid cell.
constexpr int32_t TONMESH_TAKE_TARGET_CELL = 9;

// End modes of EndTake.
enum TonmeshTakeEnd : int32_t {
  TONMESH_TAKE_END_NEW = 0,     // before a new take
  TONMESH_TAKE_END_USER = 1,    // finished by the user
  TONMESH_TAKE_END_CANCEL = 2,  // cancelled: the set-aside take comes back
  TONMESH_TAKE_END_LIMIT = 3,   // finished by its length limit
};

// What a take keeps (fields of the application core).
struct TonmeshTakeState {
  std::string path;          // the take, below the data folder
  std::string setAsidePath;  // a ".mmtaketmp" copy while setAside is 1
  std::string setAsideOf;    // the take that copy belongs to
  int32_t setAside = 0;      // 1: a take waits under setAsidePath
  int32_t lastMode = 0;
  int32_t targetColumn = 0;
  int32_t targetRow = 0;
  int32_t targetKind = 0;  // TONMESH_TAKE_TARGET_CELL for a cell take
  int32_t latencyFrames = 0;
  uint32_t actionTimeMs = 0;  // the last take action
  // A count-in on a stopped mix: its start and length in mix frames.
  int32_t countInStopped = 0;
  uint32_t countInStartMs = 0;
  int64_t countInFrames = 0;
  std::string status;  // the take status line last shown
  int32_t folderChosen = 0;
  // This session has asked for the takes folder / said that the input is
  // silent (each once, before the first take).
  int32_t folderAsked = 0;
  int32_t silenceSaid = 0;
};
