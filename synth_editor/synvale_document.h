#pragma once
// The synth piece document and what the synth file screen does with whole
// pieces, without any screen: the piece record with its three section texts,
// the <syv> document as written (QelSynvale_BuildDocument) and as cut into
// sections when a piece is loaded, the members a load names as document and
// base, saving through the container writer (to a file that is replaced
// whole, or to memory for a reload), writing every member out as a file, and
// the texts of the mail, forum and web exports.
//
//   <?xml version="1.0"?>
//   <syv><midi file="song.mid"/><effects a="1">...</effects><fxms l="0" p="4"> ... </fxms>
//   <samplewavetable>...</samplewavetable>
//   <dlswavetable file="bank.dls">...</dlswavetable>
//   </syv>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_string.h"
#include "sound/synvale_container.h"

class QelMomDlsCustomSampleFile;
class ZvStream;

// The piece record: the section texts kept between load and save.
struct QelSynvalePiece {
  std::string moduleSets;   // the <fxms ...> sections, concatenated
  std::string effectLines;  // the <effects ...> section
  std::string wavetables;   // the <samplewavetable> and <dlswavetable> sections
  std::string path;         // full path of the piece file
};

// The document text: "<?xml version=\"1.0\"?>\n<syv>", a <midi file="NAME"/>
// element when a base name is given, the effect lines, module sets and
// wavetables texts as they are, then "\n</syv>". ZV_ERR_ARG for a base name
// holding '"' or a NUL (it would end the attribute early).
ZvResult QelSynvale_BuildDocument(const QelSynvalePiece& piece, const char* baseName,
                                  int32_t nameLength, std::string* out);

// Cuts a loaded document into the piece's sections: every <fxms ...> through
// its "</fxms>" is appended to the module sets, the last <effects ...>
// through "</effects>" becomes the effect lines, <samplewavetable> and
// <dlswavetable> sections through their end tags are appended to the
// wavetables, and the file="..." of <midi> names the base member. Comments
// and processing instructions are skipped; a section without its end tag is
// left out. The piece's three texts are replaced; its path is kept.
void QelSynvale_CutSections(const char* text, size_t length, QelSynvalePiece* piece,
                            std::string* baseName);

// The members a loaded piece is saved by: the document is the last text
// member (the one the player reads), the base the first MIDI or generative
// member (the one the player plays). Empty when there is none.
void QelSynvale_FindLoadedMembers(const QelMomDlsCustomSampleFile& members,
                                  std::string* documentName, std::string* baseName);

// Saving a piece: what changes and where it goes.
struct QelSynvaleSave {
  const char* documentName = nullptr;  // the member that takes the new document
  const char* baseName = nullptr;      // the base member; also the <midi> name
  const uint8_t* newBase = nullptr;    // new base bytes, or null to keep them
  uint32_t newBaseLength = 0;
  // The stream to write into (not closed here); without one the piece path
  // with the extension ".synvale" is prepared ("c") and opened ("wb") with
  // openFile and closed, which commits it.
  ZvStream* stream = nullptr;
  SynvaleVrqOpenFn openFile = nullptr;
  void* openContext = nullptr;
};

// Builds the document, plans the members (SynvaleVrq::PlanSave with the
// writer's drop flag) and writes the container. 0, or -999 with the reason in
// error: a file that cannot be opened or a write or commit that fails leaves
// the old file as it was (with an atomic stream from openFile).
ZvResult QelSynvale_SavePiece(SynvaleVrq* writer, const QelSynvalePiece& piece,
                              const QelMomDlsCustomSampleFile& members,
                              const QelSynvaleSave& save, ZvString* error);

// The same save into memory (the bytes a reload opens): 0, -999 or -998.
ZvResult QelSynvale_SavePieceToMemory(SynvaleVrq* writer, const QelSynvalePiece& piece,
                                      const QelMomDlsCustomSampleFile& members,
                                      const QelSynvaleSave& save, std::vector<uint8_t>* out,
                                      ZvString* error);

// The file names the members are written under by an export, in member
// order: the part of each name after its last '/' (or '\\'). Refused (-999,
// the reason and the name in error): an absolute member name, a file name
// that cannot name a file (empty, dots alone, a leading dot, a control
// character: TonmeshUserFile_WhyNotAName), or two members with the same
// file name.
ZvResult QelSynvale_ExportNames(const QelMomDlsCustomSampleFile& members,
                                std::vector<std::string>* names, ZvString* error);

// What an export did with each member, by file name.
struct QelSynvaleExported {
  std::vector<std::string> written;
  // A file of that name was there (or came while the member was written)
  // and is kept as it was.
  std::vector<std::string> kept;
  // Could not be written: the name and errno's cause (0 when unknown).
  std::vector<std::pair<std::string, int>> failed;
};

// Writes every member into folder (a folder on disk, made when missing)
// under its export name (QelSynvale_ExportNames), each whole or not at all.
// The names are checked before anything is written. A file already there
// is replaced only when its name is in replace (the person said Yes to it);
// any other is kept, and where nothing was the member is moved in only
// where nothing is, so a file that comes meanwhile is kept too. 0 when
// every member was written; else -999 ("Error writing one or more files.",
// or the refusal, in error) with *out saying which were kept and which
// failed.
ZvResult QelSynvale_ExportAllFiles(const QelMomDlsCustomSampleFile& members,
                                   const std::string& folder,
                                   const std::vector<std::string>& replace,
                                   QelSynvaleExported* out, ZvString* error);

// ---------------------------------------------------------------------------
// Mail, forum and web exports

// The entries of the export list, in order: "Export for Mail", "Export for
// Forum Post", then "Web: 176x180" .. "Web: 640x832".
constexpr int32_t QEL_SYNVALE_EXPORT_ENTRIES = 7;
extern const char* const kQelSynvaleExportEntries[QEL_SYNVALE_EXPORT_ENTRIES];

// The width after "Web: " and the height after the "x" of an entry; -999 when
// it is no web entry, the "x" is missing or a value is below 1.
ZvResult QelSynvale_ParseWebEntry(const char* entry, int32_t* width, int32_t* height);

// Fills an export template: every "SKIN_WIDTH" and "SKIN_HEIGHT" becomes the
// number in decimal (nothing when it is below 1: mail and forum),
// "PIECE_TITLE" the title ("Untitled.synvale" when empty) with &, <, >, ",
// ' and the backslash as numeric character references, and "PIECE_DATA" the piece in base64,
// broken every 76 characters by a backslash, CR and LF.
void QelSynvale_FillTemplate(const char* text, size_t length, int32_t width, int32_t height,
                             const char* title, const uint8_t* piece, size_t pieceSize,
                             std::string* out);
