#pragma once
// The short texts' world for the mixer's tests: a glue rig whose storage
// root holds the shipped standard chains and export templates, maker packs
// written as the packs ship them (pak.xml naming its catalogue), the pack
// list read back from them, the in-memory clipboard, and dialogs that pick
// the export choice they are told.

#include <cstdint>
#include <string>
#include <vector>

#include "mixer/maker_packs.h"
#include "mixer/micro_mix.h"
#include "mixer/tonmesh_core_glue.h"
#include "tests/mixer/glue_rig_helper.h"

// Copies a file of the program's content below a storage root.
void WriteShippedContent(const ZvTempFolder& root, const std::string& relative);
// A pack folder below the root with its pak.xml and its catalogue: message 99
// "corvastrelle<number>" (none for a number below 0) and the files as
// messages 100, 101, ...
void WriteMakerPack(const ZvTempFolder& root, const std::string& folder, int32_t number,
                    const std::vector<std::string>& files);
// The shipped standard chain table, raw and cleaned.
std::vector<std::string> ShippedChains();
std::vector<std::string> CleanedChains(const std::vector<std::string>& chains);

struct PickingDialogs : TonmeshCoreDialogs {
  bool TextEntry(const char*, std::string*) override { return false; }
  int32_t ChooseItem(const char* title, const std::vector<std::string>& items,
                     int32_t) override {
    shown = items;
    titles.push_back(title);
    if (!picks.empty()) {
      const int32_t p = picks.front();
      picks.erase(picks.begin());
      return p;
    }
    return pick;
  }
  int32_t pick = -1;
  std::vector<int32_t> picks;  // answered first, in order, before pick
  std::vector<std::string> shown;
  std::vector<std::string> titles;
};

// The glue rig with the shipped chains, templates and demo pack (whose
// files the rig loads as short WAVs), the packs scanned, and an empty
// in-memory clipboard.
struct ShortTextRig : GlueRig {
  ShortTextRig();
  // Reads the packs again after more were written.
  void Rescan();
  // The clipboard's text ("" when empty).
  static std::string Clipboard();
  // Paths of every file below the root, relative to it, sorted.
  std::vector<std::string> Files() const;

  TonmeshPackFolders packs;
  PickingDialogs dialogs;
};
