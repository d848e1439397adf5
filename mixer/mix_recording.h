#pragma once
// Recording the mix: while it plays, the mixer server copies each rendered
// block into the recorded-buffer queue; the glue's recording operations
// (QelAppTonmeshCoreGlue::StartRecording and its neighbours, defined in
// mix_recording.cpp) name and open the file and the encoder, drain the
// queue from the application tick, close the file and then tell the user
// (or offer to mail it). A second mode, recording to MIDI, exists as a
// setting: it sets the flag and warns, and writes no file.
//
// A recording is written to "NAME.part" and renamed to NAME only when it
// ended well; a numbered name never replaces a file. The part is made new
// (never over a file that is there) and locked while its writer lives, so
// a start of the program leaves a recording under way in another process
// to it. The WAV and AU headers are brought up to date after every drain,
// so a recording cut off by a crash reads up to its last drain, and a
// header that states sound the file holds is what tells a part of ours
// from another program's file of that name.
//
// The screens are built above: what the recording and take services ask of
// them besides message boxes is the small interface below, whose default
// answers stand in until the screens implement it (and in tests).

#include <cstdint>
#include <string>
#include <vector>

#include "audio/qel_encode.h"
#include "audio/zv_device_audio.h"
#include "foundation/zv_base.h"
#include "foundation/zv_stream.h"
#include "mixer/cell_streams.h"
#include "platform/pf_output.h"

class TonmeshRecordingScreen {
 public:
  virtual ~TonmeshRecordingScreen() = default;
  // Refreshes the soft-key labels.
  virtual void UpdateSoftKeys() {}
  // The take status line.
  virtual void ShowTakeStatus(const char* text) { (void)text; }
  // The path of the take being recorded, for the screens' current-take text.
  virtual void SetCurrentTake(const char* path) { (void)path; }
  // Whether the mixer screen shows, and whether something covers it.
  virtual bool IsMixerScreenShown() { return false; }
  virtual bool IsOverlayUp() { return false; }
  // The mixer screen's selection follows a changed cell.
  virtual void RefreshSelection() {}
  // A drag on the grid in progress is dropped.
  virtual void ClearDrag() {}
  // The record screen's list (mode 0: the settings rows) with a row selected.
  virtual void ShowRecordList(const std::vector<std::string>& rows, int32_t selected) {
    (void)rows;
    (void)selected;
  }
  // The list of mail programs a saved recording (its bytes in data) can go
  // to, one selected; the screens send it by the chosen one
  // (MailRecording). False when they cannot show it (the glue asks with
  // its item chooser instead).
  virtual bool ShowMailHandlers(const std::vector<std::string>& handlers, int32_t selected,
                                std::vector<uint8_t> data) {
    (void)handlers;
    (void)selected;
    (void)data;
    return false;
  }
  // A recording started the mix (playing 1) or stopped it again (0): the
  // screens show the mix as they do after Play or Stop.
  virtual void MixPlayChanged(int32_t playing) { (void)playing; }
};

// A catalogue text with its "%s" and "%d" filled in order from args (a
// number is given as its decimal text) and "%%" as '%'. Any other '%' is
// kept as it is, and a missing argument is empty: a catalogue from storage
// never reaches printf.
std::string TonmeshText_Format(const char* format, const std::vector<std::string>& args);

// The attachment name of a mailed recording: the template (catalogue
// message 453) with its characters at positions 2 to 7 drawn from the
// generator x = 1664525 x + 1013904223 seeded with seed (a digit at 2,
// [a-z0-9] at 3 to 7; a shorter template is padded with '0' first), then
// '.' and the extension ("wav" when empty).
std::string TonmeshRecording_AttachmentName(const char* message, uint32_t seed,
                                            const char* extension);
// The handlers whose names do not begin (ASCII case ignored) with one of
// the ';'-separated prefixes of block; empty prefixes block nothing.
std::vector<std::string> TonmeshRecording_FilterHandlers(const std::vector<std::string>& handlers,
                                                         const char* block);

// Where a recording's file ends, so that it holds what the output played:
// its length in frames, and the fall to silence its last frames take (the
// fall's frame j at (fallLevel - 1 - j) / edge; none with fallFrames 0).
struct TonmeshRecordingCut {
  int64_t frames = 0;
  int64_t fallFrames = 0;
  int32_t fallLevel = 0;
  int32_t edge = 0;
};

// The end of a recording of `frames` frames whose first frame the output
// plays at firstFrame of its open `open`, taking edges of `edge` frames
// (0: a render, which holds all it recorded as it is). An output that fell
// silent before the recording was all heard ends it there, with its fall;
// one that plays on past a recording stopped early leaves it whole, falling
// over its last edge frames; a recording that ran to its length fell in the
// render and is kept whole.
TonmeshRecordingCut TonmeshRecording_HeardCut(const ZvAudioOutputPlace& place, int64_t firstFrame,
                                              int64_t open, int64_t frames, int32_t edge,
                                              bool ranToItsLength);
// How many frames of such a recording the output has played for good (no
// fall can reach them any more): what may go to its file before the stop.
// All of it for a render; never more than holdFrames held back.
int64_t TonmeshRecording_HeardFrames(const ZvAudioOutputPlace& place, int64_t firstFrame,
                                     int64_t open, int64_t frames, int32_t edge,
                                     int64_t holdFrames);
// Scales the 8.24 frames [from, from + count) of the file by the cut's fall.
void TonmeshRecording_ApplyFall(const TonmeshRecordingCut& cut, int64_t from, int32_t* samples,
                                int64_t count, int32_t channels);

// How a recording ended, for its box.
enum TonmeshRecordingEnd : int32_t {
  TONMESH_RECORDING_END_NONE = 0,  // nothing to tell (no file, as a MIDI recording)
  TONMESH_RECORDING_END_KEPT,      // kept: the saved message or the mail offer
  TONMESH_RECORDING_END_FAILED,    // not written
  TONMESH_RECORDING_END_LOST,      // sound lost for want of buffers
  TONMESH_RECORDING_END_REFUSED,   // a pack forbids keeping it
  TONMESH_RECORDING_END_EMPTY,     // stopped before it held a frame
};

// What a mix recording keeps while it runs (fields of the application core).
struct TonmeshRecordingState {
  std::string path;      // the recording, below the data folder
  std::string partPath;  // where it is written until it ends: path + ".part" (full)
  PfPartFile part;       // its lock, held until it has its name or is removed
  std::string fileName;  // the name part, for messages
  int32_t numbered = 0;  // the name was numbered: never replace at the end
  ZvRef<ZvStream> stream;
  ZvRef<QelEncode> encoder;
  int32_t busy = 0;     // 1 while the file is being closed
  int32_t failed = 0;   // a write failed
  int32_t stopsMix = 0;  // the mix was stopped when the recording started: it stops at the end
  int32_t writeErrno = 0;  // why, when the system said (0: not known)
  int32_t kept = 0;     // the last recording ended well and was kept
  int64_t savedBytes = -1;  // what the kept recording's file took; -1 unknown
  int64_t dropped = 0;  // the core's dropped-buffer count when it started
  int64_t writtenBytes = 0;  // what of the recorded sound went to the file
  int32_t folderChosen = 0;
  // The folder recorded into while the chosen one is not there (a card not
  // inserted), and whether that was said.
  std::string fallbackFolder;
  int32_t missingFolderSaid = 0;
  // A recording that ended under a box: how, and its path below the data
  // folder, told when no box is open (TONMESH_RECORDING_END_NONE: none).
  int32_t heldEnd = TONMESH_RECORDING_END_NONE;
  std::string heldPath;
  int32_t listExpanded = 0;                       // the record list shows all its settings
  int32_t listMode = 0;                           // 0 settings, 1 play, 2 rename, 3 delete
  ZvRef<QelAppLibGenericStreamAom> engineStream;  // plays a chosen recording
};
