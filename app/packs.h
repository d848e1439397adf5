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
  // The permission checks the screens run (with their messages); none: all
  // allowed.
  std::function<ZvResult(const char* path)> contentCheck;
  std::function<ZvResult(int32_t report)> recordingCheck;
  std::function<ZvResult(int32_t report)> savingCheck;

  // TonmeshPacks.
  ZvResult SelectPack(const char* folder) override;
  bool IsPackPresent(const char* folder) override;
  bool ListPackFiles(const char* folder, std::vector<TonmeshPackFile>* files) override;
  ZvResult CheckContentAllowed(const char* path) override;
  bool FindPack(const char* folder, TonmeshPackInfo* info) override;
  std::string OpeningMixOf(const char* folder) override;
  bool FindMakerPack(const char* name, TonmeshMakerPack* pack) override;
  bool FindMakerPackByNumber(int32_t number, TonmeshMakerPack* pack) override;
  ZvResult CheckRecordingAllowed(int32_t report) override;
  ZvResult CheckSavingAllowed(int32_t report) override;
  // The record of a folder name (ASCII case ignored); null when none.
  const TonmeshPakRecord* FindFolder(const char* folder) const;

 private:
  ZvContext* context_ = nullptr;
  std::vector<TonmeshPakRecord> packs_;
  int32_t current_ = -1;
};

// ---------------------------------------------------------------------------
// Pack rules the screens apply

// A pack list row: the display name alone when pak.xml gave one, else
// "NAME (TEMPO, ROOT SCALE)".
std::string TonmeshPak_ListRowText(const TonmeshPakRecord& pack);
// The tempo moved by step, kept within 35..250.
int32_t TonmeshPak_StepTempo(int32_t tempo, int32_t step);
// The root note moved by step through the twelve notes (sharp names).
std::string TonmeshPak_StepRoot(const std::string& root, int32_t step);

// The checks find a content path's pack with TonmeshMix_PackOfPath: whole
// path components, so "paks/AB/x.wav" lies in "AB", never in "A".

// What the permission checks look at besides the packs.
struct TonmeshPackCheckState {
  std::string currentFolder;  // the current pack's folder name
  std::string mixRoot = "C";
  int32_t mixTempo = 120;
  int32_t recording = 0;
  int32_t contentEnabled = 1;
  int32_t recordingEnabled = 1;
  int32_t savingEnabled = 1;
};

// Pack messages (texts under caption TONMESH_PAK_MSG_CAPTION).
enum TonmeshPakMessage : int32_t {
  TONMESH_PAK_MSG_CAPTION = 25,
  TONMESH_PAK_MSG_ROOT = 162,
  TONMESH_PAK_MSG_NO_SETTINGS = 163,
  TONMESH_PAK_MSG_TEMPO = 164,
  TONMESH_PAK_MSG_CONTENT_OFF = 165,
  TONMESH_PAK_MSG_NOT_USABLE = 166,
  TONMESH_PAK_MSG_RECORDING_OFF = 168,
  TONMESH_PAK_MSG_NOT_WHILE_RECORDING = 169,
  TONMESH_PAK_MSG_SAVING_OFF = 170,
  TONMESH_PAK_MSG_NOT_SAVABLE = 171,
};

// 0 when the content may be used now, else the message that refuses it.
// *notSavable is set to 1 when it may be used while recording but the
// recording may not be kept.
int32_t TonmeshPak_CheckContent(const TonmeshPackList& packs, const TonmeshPackCheckState& state,
                                const char* path, int32_t* notSavable);
// 0 when every cell text's pack allows recording (saving 0) or keeping the
// recording (saving 1), else the message that refuses it.
int32_t TonmeshPak_CheckCells(const TonmeshPackList& packs, const TonmeshPackCheckState& state,
                              const std::vector<std::string>& cellTexts, int32_t saving);
