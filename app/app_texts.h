#pragma once
// The small texts the application reads from outside, each read by a pure
// function so that it can be checked on its own: content meta files, the
// state text, and the auto-delete list (pak.xml is read in app/packs.h).
// Every read is bounded by the length given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_options.h"

// A content meta file: the element "<tonmesh_meta" with "tempo", "tstop",
// "tsbottom", "root" and "scale"; each value found replaces the one given
// (numbers only within their ranges). 1 when the element was there.
int32_t TonmeshMeta_Read(const char* text, size_t length, TonmeshTempo* tempo, std::string* root,
                         std::string* scale);

// The state text "<qmstate mode=... qmpath=... qmpak=...> </qmstate>": its
// three values, unescaped ("" for a missing one). With mode "synvale" the
// synth editor's own element is the child:
//   <qmstate mode="synvale" qmpath="..." qmpak="..."><synvale svpath="..." extmidi="0"> </synvale></qmstate>
// and its piece path and external-MIDI flag are read too.
struct TonmeshStateValues {
  std::string mode;
  std::string path;
  std::string pack;
  std::string synvalePath;
  int32_t externalMidi = 0;
};
// A mode other than the two the program writes, or an extmidi that is no
// number (TonmeshXml_IsIntText), is not taken and added to refused (when
// given).
TonmeshStateValues TonmeshState_Read(const char* text, size_t length,
                                     std::vector<TonmeshRefusedValue>* refused = nullptr);
// The state text of a mix path and a pack name, escaped; with the synth
// editor's state text, mode "synvale" with that text as the child.
std::string TonmeshState_Write(const std::string& path, const std::string& pack,
                               const std::string& synvale = std::string());

// An entry of the auto-delete list: the file's path below the storage root
// and its mark when it was listed (PfFile_Mark).
struct TonmeshAutoDeleteEntry {
  std::string path;
  std::string mark;
};
// The entries the auto-delete list asks to delete (lines refused by the
// name check, or without a mark after a tab, are left out).
std::vector<TonmeshAutoDeleteEntry> TonmeshAutoDelete_Entries(const char* text, size_t length);
