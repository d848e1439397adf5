#pragma once
// Content files and their kinds. Cells and lists show generative pieces,
// MIDI-like files, synth pieces, audio files and mixes; a file's kind goes
// by its extension (the text after the last '.', ASCII case ignored). Synth
// pieces inside packs carry their kind in their names:
//
//   u_12-Bass-km.synvale
//
// a kind letter (b, c, d, l or u), '_', optionally a number and '-', the
// display name, '-', flag letters, ".synvale". The flags give the
// classification: it starts at 1; "a" sets its low two bits to 2, "k" adds
// 4, "s" 8, "o" 16, "m" 32.
//
// This header holds what needs no core: the name scheme, the extension
// tests and the list colours. The core's classification, the list filters,
// the image loader's fallback and the opening of content in the synth
// editor (QelAppTonmeshCoreGlue::ClassifyFile, FilterContentFile,
// LoadImage, ChooseAndOpenContentFile, ...) are declared with the glue and
// defined in content_kinds.cpp.

#include <cstdint>

// Classification bits.
constexpr int32_t TONMESH_CLASS_KIND_MASK = 3;  // low two bits: the list colour
constexpr int32_t TONMESH_CLASS_PLAYABLE = 1;
constexpr int32_t TONMESH_CLASS_FLAG_A = 2;
constexpr int32_t TONMESH_CLASS_FLAG_K = 4;
constexpr int32_t TONMESH_CLASS_FLAG_S = 8;
constexpr int32_t TONMESH_CLASS_FLAG_O = 16;
constexpr int32_t TONMESH_CLASS_FLAG_M = 32;
// A ".synvale" name outside the scheme.
constexpr int32_t TONMESH_CLASS_UNNAMED_SYNTH = 33;
// The scheme's number when it is 0; -1 stands for no number.
constexpr int32_t TONMESH_CLASS_NUMBER_ZERO = 0x7FFFFFFF;

// The extension of a name: the text after its last '.', or null when it
// has none.
const char* TonmeshContent_Extension(const char* name);
// ASCII case ignored; extension with or without its dot.
bool TonmeshContent_IsMidiLike(const char* extension);  // mid midi kar rtttl imy mld
bool TonmeshContent_IsGenwold(const char* extension);
bool TonmeshContent_IsSynvale(const char* extension);
bool TonmeshContent_IsMobileXmf(const char* extension);
bool TonmeshContent_IsMix(const char* extension);

// The classification of a ".synvale" name by the scheme (33 outside it) and
// its number (0x7FFFFFFF for 0, -1 when there is none).
int32_t TonmeshContent_ClassifySynthName(const char* name, int32_t* number);
// The list colour of a classification (its low two bits).
uint32_t TonmeshContent_KindColour(int32_t classification);

// The display part of a content file name: for a scheme name the text after
// the kind letter and '_' (and after the number and its '-' with
// skipNumber 1) up to the next '-', or up to the last '.' when there is
// none, at least 2 characters; for any other name the text before the last
// '.'. Its length in bytes and characters go to the out words. Null for a
// null or empty name, a scheme part shorter than 2 characters, or an empty
// display text.
const char* QelAppParseContentFileName(const char* name, int32_t* outLength, int32_t* outChars,
                                       int32_t skipNumber);
