#pragma once
// The import of short texts from the clipboard: which of the kinds a text
// holds (a track text, a tune, a micro mix, a mix in mail, forum or web
// text), and the hand-over of what it decodes to the application's data
// loader. Everything here is untrusted: texts and decoded data are bounded,
// names taken from them are reduced to a plain file name, and files are
// written only below "corvastrelle/media/web/" and the mixes folder.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/zv_base.h"

// Texts and decoded data larger than this are refused.
constexpr size_t TONMESH_IMPORT_MAX_BYTES = 1u << 20;
// Tunes and micro mixes are recognised only in texts shorter than this.
constexpr size_t TONMESH_SHORT_TEXT_LIMIT = 401;
// Where handed-over data that is no mix is written.
constexpr const char* TONMESH_WEB_FOLDER = "corvastrelle/media/web/";
// Names from imports keep at most this many characters.
constexpr size_t TONMESH_IMPORT_NAME_MAX = 64;

// Takes handed-over data: (name, bytes) as the screens' LoadData does.
class TonmeshDataLoader {
 public:
  virtual ~TonmeshDataLoader() = default;
  // ZV_OK when the data was taken, an error after a message otherwise.
  virtual ZvResult LoadData(const char* name, const uint8_t* data, uint32_t size) = 0;
};

// A name from an import as a plain file name: the part after the last '/'
// or '\', without characters outside A-Z a-z 0-9 space '_' '.' '-' and
// without leading dots, at most 64 characters; "Untitled" when nothing is
// left.
std::string TonmeshImport_CleanName(const char* text, size_t length);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points past U+10FFFF).
bool TonmeshImport_IsUtf8(const char* text, size_t length);
// Whether data begins as a mix document does: the XML declaration of
// version "1.0", a line feed and "<tonmesh>", ignoring case.
bool TonmeshImport_IsMix(const uint8_t* data, size_t size);
