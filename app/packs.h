#pragma once
// Content packs as the application keeps them: one record per folder below
// "corvastrelle/tonmesh/paks" that holds a "pak.xml" (on the disk below the
// storage root or in a mounted archive), read from its one "<pak" element:
//
//   <pak displayname="Generative Mix 1: Morning" tempo="120" tstop="4"
//        tsbottom="4" root="D" scale="Major" kmopenname="opening.tonmesh"
//        messagespath="corvastrelle/tonmesh/paks/x/messages/x" url="..."
//        hidden="0" suiok="1" sufok="1" srm="1" srs="1" sps="1" sts="1" cs="1"/>
//
// Attributes are found by their whole name without case; everything in the
// file is untrusted (its length is bounded, a catalogue path that is
// absolute or climbs out with ".." is not followed, texts are cut to 255
// bytes). TonmeshPackList is also the TonmeshPacks the mix document and the
// short texts ask.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mixer/maker_packs.h"
#include "mixer/mix_document.h"

class ZvContext;

// The longest text a record keeps, in bytes.
constexpr size_t TONMESH_PAK_TEXT_MAX = 255;
// Packs listed at most.
constexpr int32_t TONMESH_MAX_PACKS = 1000;

struct TonmeshPakRecord {
  std::string folderPath;   // "corvastrelle/tonmesh/paks/<folder>"
  std::string folder;       // "<folder>"
  std::string displayName;  // the folder name unless pak.xml gives one
  int32_t displayNameGiven = 0;
  std::string openName;  // kmopenname: the mix a new mix of the pack opens
  std::string url;
  int32_t hidden = 0;
  int32_t makerPack = 0;
  int32_t makerNumber = -1;
  std::vector<std::string> makerTexts;  // messages 100-128 of a maker pack
  int32_t tempo = 131;
  int32_t tsTop = 4;
  int32_t tsBottom = 4;
  std::string root = "C";
  std::string scale = "?";
  std::string scaleDisplay = "?";
  // Permission words.
  int32_t suiok = 1, sufok = 1, srm = 1, srs = 1, sps = 1, sts = 1, cs = 1;
};

// Reads a pak.xml text into record (whose folder fields the caller sets).
// catalogue, when given, answers the message ids of displayname, dispscale
// and kmopenname and the maker pack's messages.
void TonmeshPak_Read(const char* text, size_t length, TonmeshPakRecord* record,
                     const std::function<const char*(int32_t id)>& catalogue);
// The catalogue path of a pak.xml text ("" when none, or one that leaves
// the storage).
std::string TonmeshPak_CataloguePath(const char* text, size_t length);

class TonmeshPackList : public TonmeshPacks {
 public:
  TonmeshPackList() = default;

  // Lists the packs (mode 1: keeps those listed, adds new ones, drops those
  // whose folder has gone). The number listed.
  int32_t ScanPacks(ZvContext* context, int32_t mode);
  // "<folder path>/pak.xml" into record: ZV_OK, or ZV_ERR_ARG when it cannot
  // be loaded.
  ZvResult ReadPakXml(ZvContext* context, const char* folderPath, TonmeshPakRecord* record);
  void ClearPacks();
  // The pack of a name: its display name, then its folder path or folder
  // name (ASCII case ignored); null when none has it.
  const TonmeshPakRecord* Find(const char* name) const;
  // Makes the pack of a name current, else the first; null without packs.
  const TonmeshPakRecord* MakeCurrent(const char* name);
  const TonmeshPakRecord* Current() const;
  int32_t Count() const { return static_cast<int32_t>(packs_.size()); }
  const std::vector<TonmeshPakRecord>& Records() const { return packs_; }

  // Called whenever a pack becomes current (through either interface).
  std::function<void(const TonmeshPakRecord&)> onSelected;

  // TonmeshPacks.
  ZvResult SelectPack(const char* folder) override;
  bool IsPackPresent(const char* folder) override;
  bool ListPackFiles(const char* folder, std::vector<TonmeshPackFile>* files) override;
  ZvResult CheckContentAllowed(const char* path) override;
  bool FindPack(const char* folder, TonmeshPackInfo* info) override;
  bool FindMakerPack(const char* name, TonmeshMakerPack* pack) override;
  bool FindMakerPackByNumber(int32_t number, TonmeshMakerPack* pack) override;

 private:
  const TonmeshPakRecord* FindFolder(const char* folder) const;

  ZvContext* context_ = nullptr;
  std::vector<TonmeshPakRecord> packs_;
  int32_t current_ = -1;
};
