#pragma once
// The micro mix (TonmeshMicroMix): a mix made only of maker-pack content,
// sent as a text short enough for a message: "tonmesh://mix/?2" followed by
// base64 of a bit-packed description. Cells name their content by pack slot
// and file position, chains by their number among the standard chain texts,
// so nothing but numbers travels. Fields, most significant bit first:
//
//   tempo 8, root 4 (C = 0), pack ids 8 x 8 (slot 0 the mix's own pack,
//   slots 1-7 further packs in order of first use, unused ones repeating
//   slot 0), lock flag 1 [lock 2], global fx flag 1 [number - 1: 6],
//   then 12 tracks of: volume >> 3: 4, pan >> 4: 3, rule code 2 (0, 4, 8),
//   mute/solo 2, cell lock flag 1 [cell lock 2], fx flag 1 [number - 1: 6],
//   and 4 cells of: pack slot 3, code 5 (0 empty, 1-29 file position,
//   30 and 31 the two special cells).
//
// The standard chain texts live in "corvastrelle/tonmesh/fx/chains.txt",
// one a line: the number (1-255), a tab, the text (at most 1999 bytes).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zv_bit_vector.h"
#include "mixer/mix_document.h"

// The prefixes of tunes and micro mixes; both 16 characters. They name no
// web page: a reader's program shows them as text that Import takes back.
constexpr const char* TONMESH_TUNE_PREFIX = "tonmesh://tune?1";
constexpr const char* TONMESH_MICROMIX_PREFIX = "tonmesh://mix/?2";
// Texts shared by earlier versions began with these; Import still takes them.
constexpr const char* TONMESH_TUNE_PREFIX_EARLIER = "http://t.test/?1";
constexpr const char* TONMESH_MICROMIX_PREFIX_EARLIER = "http://t.test/?2";
constexpr size_t TONMESH_SHORT_PREFIX_LENGTH = 16;

constexpr int32_t TONMESH_MICROMIX_TRACKS = 12;
constexpr int32_t TONMESH_MICROMIX_CELLS = 4;
constexpr int32_t TONMESH_MICROMIX_PACK_SLOTS = 8;
constexpr int32_t TONMESH_MICROMIX_CODE_KIND1 = 30;
constexpr int32_t TONMESH_MICROMIX_CODE_KIND2 = 31;
// The name a decoded micro mix is saved and opened under.
constexpr const char* TONMESH_MICROMIX_NAME = "micromix.tonmesh";

constexpr const char* TONMESH_STANDARD_CHAINS_PATH = "corvastrelle/tonmesh/fx/chains.txt";
constexpr int32_t TONMESH_STANDARD_CHAIN_COUNT = 255;
constexpr size_t TONMESH_STANDARD_CHAIN_MAX_BYTES = 1999;
// Chains that fit the 6-bit fields of micro mixes and tunes.
constexpr int32_t TONMESH_SHORT_CHAIN_MAX = 64;

// The standard chain texts of a chains.txt text: table[n] is text n, table[0]
// and every number the file leaves out empty. Lines that are not a number of
// 1-255, a tab and a text of at most 1999 bytes are skipped; of two lines
// with one number the first counts. A CR ending a line is not part of it.
void TonmeshStandardChains_Parse(const char* text, size_t length, std::vector<std::string>* table);
// The text without spaces and carriage returns: how chains are compared.
std::string TonmeshStandardChain_Clean(const std::string& text);
// The 1-based number of the first cleaned standard text equal to the
// cleaned text ignoring ASCII case; 0 for none. An empty text matches none.
int32_t TonmeshStandardChain_Find(const std::vector<std::string>& cleaned, const std::string& text);

// The semitone (C = 0) of a root name: a letter A-G (either case; any other
// is C), then "#" for +1 or "b" for -1, modulo 12.
int32_t TonmeshNote_Semitone(const std::string& root);
// The sharp-spelt name of a semitone 0-11 (C, C#, D, ... B).
const char* TonmeshNote_SharpName(int32_t semitone);

// Why an encoding failed.
enum TonmeshMicroMixFailure : int32_t {
  TONMESH_MICROMIX_OK = 0,
  TONMESH_MICROMIX_NOT_STANDARD = 1,  // the mix's pack is no maker pack
  TONMESH_MICROMIX_TEMPO = 2,         // the tempo does not fit 8 bits
  TONMESH_MICROMIX_PATH = 3,          // a cell path with fewer than two '/'
};

// The bits of a mix whose own pack is `pack` (a folder name). Always 12
// tracks of 4 cells: tracks and cells the mix lacks go as empty defaults,
// further ones are left out. cleanedChains is the cleaned standard table.
TonmeshMicroMixFailure TonmeshMicroMix_Encode(const TonmeshMix& mix, const std::string& pack,
                                              TonmeshPacks* packs,
                                              const std::vector<std::string>& cleanedChains,
                                              ZvBitVector* bits);
// The text of packed bits: the prefix, then base64 of the bytes.
std::string TonmeshMicroMix_Text(ZvBitVector* bits);

// The mix document of a micro mix's bytes, with the standard texts (raw,
// not cleaned) for its chains. 1 and the document and the slot-0 pack's
// folder, or 0: too few bits, a root of 12-15, a rule code of 3, or a
// slot-0 pack that is no installed maker pack.
int32_t TonmeshMicroMix_Decode(const uint8_t* bytes, size_t count, TonmeshPacks* packs,
                               const std::vector<std::string>& chains, std::string* document,
                               std::string* packName);
