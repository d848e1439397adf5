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

// A content meta file: the element "<tonmesh_meta" with "tempo", "tstop",
// "tsbottom", "root" and "scale"; each value found replaces the one given
// (numbers only within their ranges). 1 when the element was there.
int32_t TonmeshMeta_Read(const char* text, size_t length, TonmeshTempo* tempo, std::string* root,
                         std::string* scale);

// The state text "<qmstate mode=... qmpath=... qmpak=...> </qmstate>": its
// three values, unescaped ("" for a missing one).
struct TonmeshStateValues {
  std::string mode;
  std::string path;
  std::string pack;
};
TonmeshStateValues TonmeshState_Read(const char* text, size_t length);
// The state text of a mix path and a pack name, escaped.
std::string TonmeshState_Write(const std::string& path, const std::string& pack);

// The names the auto-delete list asks to delete (entries refused by the
// name check are left out).
std::vector<std::string> TonmeshAutoDelete_Entries(const char* text, size_t length);
