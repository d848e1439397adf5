#pragma once
// The recording format and rate lists of the fixed options, as the record
// and capture settings use them. A format list is a sequence of entries of
// four comma-separated fields, each entry ended by ';':
//
//   WAV 16-bit,wav,16,;AU mu-law,au,16,ulaw;
//
// (display name, file extension, bits per sample, encoding: empty for plain
// PCM, else the encoder's name such as "ima_adpcm" or "ulaw"). A rate list
// is a sequence of "rate,channels;" entries: "44100,2;22050,1;". A display
// name may be written '%' and a catalogue id ("%431"), which ExpandNameList
// replaces by that message's text.
//
// The parsers never read past the text's NUL.

#include <cstdint>
#include <string>

// Field limits of a parsed entry, in bytes (a longer field is cut on a
// character boundary).
constexpr size_t TONMESH_FORMAT_NAME_MAX = 31;
constexpr size_t TONMESH_FORMAT_EXTENSION_MAX = 29;
constexpr size_t TONMESH_FORMAT_ENCODING_MAX = 29;

// One parsed entry of a format list, completed by an entry of a rate list.
struct TonmeshRecordFormat {
  std::string displayName;
  std::string extension;  // "wav", "au"; "mid" until a format is chosen for a mix recording
  int32_t bits = 0;
  std::string encoding;  // empty: plain PCM
  int32_t rate = 0;
  int32_t channels = 0;
};

// The parsers and the lists themselves are the glue's
// (QelAppTonmeshCoreGlue::CountListEntries, ParseFormatEntry,
// ParseRateEntry, ExpandNameList, SelectRecordFormat, SelectVoiceFormat).
