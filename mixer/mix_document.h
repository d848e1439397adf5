#pragma once
// The mix document (".tonmesh"): a small XML text holding the global
// settings, then for every track its settings and the content of each of its
// cells. This header holds the document itself: its model, the exact text
// the writer makes, the reader that fills the model from untrusted text, the
// escaping of text attributes and effect-chain texts, the randomise fill of
// template tracks from content packs, and the file writer that replaces a
// file whole or not at all. The core's operations that save, read and open
// mixes (QelAppTonmeshCoreGlue::WriteMix, SaveMix, ReadMix, OpenMix) are
// declared with the glue and defined in mix_document.cpp.
//
//   <?xml version="1.0"?>
//   <tonmesh>
//     <version value="2"> </version>
//   <global type="0" tempo="100" root="A" msmt="3" msss="0" filename="demo.tonmesh">
//   </global>
//     <track id="0" pan="40">
//       <cell id="0" file="corvastrelle/tonmesh/paks/demo/drums.wav"> </cell>
//     ...
//   </tonmesh>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/zv_base.h"
#include "platform/pf_output.h"

// ---------------------------------------------------------------------------
// Text attributes

// The text with '<', '>', '&', '"' and '\'' written as entities and every
// other control character below 0x20 as a decimal character reference, so
// the text survives as one attribute value; NUL bytes, which no XML text can
// hold, are left out.
std::string TonmeshMix_EscapeText(const char* text, size_t length);
// The attribute value with the five named entities (in any ASCII case) and
// decimal or hexadecimal character references turned back into their
// characters (UTF-8); a reference to NUL, a surrogate or beyond U+10FFFF,
// and any other '&', stay as they are.
std::string TonmeshMix_UnescapeText(const char* value, size_t length);

// True when the text can be an attribute value of our documents: well-formed
// UTF-8 holding no NUL and no control character but tab, line feed and
// carriage return (an XML document holds no others). Readers refuse any
// other value as if it were absent and writers leave it out, so reading
// what was written gives what was read.
bool TonmeshXml_IsText(std::string_view text);

// Whether an integer attribute's value says a number the readers take
// whole: blanks around an optional sign and decimal digits within 32 signed
// bits, or "0x" first and at most eight significant hexadecimal digits
// (blanks after them only). Any other value (" 0x40", "1.5", twenty nines,
// "0x100000002", which a plain read would wrap to 2) is a damaged one, and
// every reader of our documents refuses it, as a mix's reader does. The
// writers' decimal forms, negative ones included, all pass.
bool TonmeshXml_IsIntText(std::string_view value);

// Effect-chain texts. Version 2 (and later) documents escape them like
// every text attribute; version 1 documents wrote '<' '>' as braces and '"'
// as an apostrophe, which the reader turns back.
std::string TonmeshFxText_Escape(const std::string& text);
std::string TonmeshFxText_Unescape(const char* value, size_t length, int32_t version);

// ---------------------------------------------------------------------------
// Tags: how the application's small documents (mixes, options, presets, host
// information) are read. No byte at or past end is read.

// One start tag: from its '<' to its '>' (or the end of the text).
struct TonmeshXmlTag {
  const char* begin;
  const char* end;
};

// The '<' of the first element "<name" (followed by a blank, '>' or '/') in
// [p, end), ignoring ASCII case; null when there is none.
const char* TonmeshXml_FindElement(const char* p, const char* end, std::string_view name);
TonmeshXmlTag TonmeshXml_TagAt(const char* lt, const char* end);
// The value of name="..." inside the tag (ASCII case ignored). The tag is
// walked attribute by attribute, so a name is never found inside another
// name ("name" inside "pname") or inside a value.
bool TonmeshXml_FindAttribute(const TonmeshXmlTag& tag, std::string_view name,
                              std::string_view* value);

// ---------------------------------------------------------------------------
// The model

constexpr int32_t TONMESH_MIX_VERSION = 2;
constexpr int32_t TONMESH_TEMPO_MIN = 20;
constexpr int32_t TONMESH_TEMPO_MAX = 400;
// Mixes larger than this are not mixes; the reader refuses them unread.
constexpr uint32_t TONMESH_MIX_MAX_BYTES = 16u << 20;

struct TonmeshMixCell {
  std::string file;       // the content path; empty for none
  int32_t type = 0;       // 0 content or empty, 1 plays nothing, 2 the other special cell
  int32_t startSkip = 0;  // ms, handed to the cell's stream when it restarts
  int32_t flags[2] = {0, 0};
};

struct TonmeshMixTrack {
  int32_t volumeIndex = 127;  // 0-127 on the square-law volume curve
  int32_t pan = 64;           // 0-127
  int32_t rule = 0;           // track flags 4 and 8
  int32_t muteSolo = 0;       // 0 plays, 1 muted by a solo, 2 muted, 3 solo
  int32_t muteSoloSaved = 0;
  int32_t cellLock = -1;
  std::string fx;  // the chain text (or, in older mixes, the name of a chain file)
  int32_t fxBypass = 0;
  std::string fxName;  // the chain file's name it was chosen as; empty: none kept
  std::vector<TonmeshMixCell> cells;
};

struct TonmeshMix {
  int32_t version = TONMESH_MIX_VERSION;
  int32_t type = 0;
  int32_t tempo = 120;
  // Set by the reader when the document asks for a random tempo (0 or 1);
  // tempo then holds the clamped value.
  int32_t tempoRandom = 0;
  std::string root = "C";
  int32_t muteSoloTool = 3;  // 2 mute, 3 solo
  int32_t soloSnapshot = 0;
  // The mix file's own name: written when not empty; read back only from a
  // backup, whose file name is not the mix's.
  std::string fileName;
  int32_t lock = -1;     // global lock cell
  std::string pak;       // the pack folder name (a plain name), written when not empty
  std::string fx;        // main chain text
  int32_t fxBypass = 0;
  std::string fxName;    // the main chain file's name it was chosen as, or empty
  std::vector<TonmeshMixTrack> tracks;
  // Set by the reader when the document ends before its root element is
  // closed (a file cut short).
  bool cutShort = false;
  // Set by the reader when what was read is only a part of the document: it
  // is cut short, is no well-formed XML, or holds an element or attribute
  // the reader cannot take (an unknown name, a number that is none, a track
  // or cell without its id).
  bool partial = false;

  // T tracks of N cells, every value at its default.
  void Reset(int32_t trackCount, int32_t cellsInTrack);
};

// The first volume index 0-127 whose curve gain reaches an 8.24 gain (below
// 1: 0; unity and above: 127): how older mixes' "volume" gains are read.
int32_t TonmeshMix_VolumeToIndex(int32_t gain);

// The document text, exactly as the application writes it.
void TonmeshMix_Write(const TonmeshMix& mix, std::string* out);

// Reads a document into mix, which the caller has sized (Reset) and given
// the values that absent attributes keep. Elements and attributes are found
// by name ignoring ASCII case; every number is clamped to its range, tracks
// and cells with ids outside the grid (or taken twice) are skipped, marking
// the mix as read in part, a global lock outside the
// track is ignored, text attributes are unescaped. No byte at or past
// text + length is read. ZV_OK (partial set for a document read only in
// part: cut short or damaged), or
// ZV_ERR_ARG when the text holds no "<tonmesh" root element (nothing in mix
// changed then).
ZvResult TonmeshMix_Read(const char* text, size_t length, TonmeshMix* mix);

// ---------------------------------------------------------------------------
// Content packs for the randomise fill

struct TonmeshPackFile {
  std::string name;  // below the pack folder
  uint32_t size = 0;
};

// A content pack as the services see it.
struct TonmeshPackInfo {
  std::string folder;  // its folder name below the packs folder
  int32_t state = 0;   // 1: usable
};

// A maker pack (a "standard" pack): its catalogue's message 99 reads
// "corvastrelle<N>" with N below 256, and its messages 100-128 name up to
// 29 of its files. Short mix texts refer to such packs by N and to their
// files by position.
constexpr int32_t TONMESH_MAKER_PACK_FILES = 29;
struct TonmeshMakerPack {
  std::string folder;              // its folder name below the packs folder
  int32_t number = -1;             // N
  std::vector<std::string> files;  // the 29 file names; "" for none
};

// What the mix document needs of the content packs; the pack screens
// implement it. Without one every pack counts as present, no pack is
// usable, and all content is allowed.
class TonmeshPacks {
 public:
  virtual ~TonmeshPacks() = default;
  // Makes the pack of that folder name current (the first pack when none
  // has it); ZV_ERR_ARG when there are no packs.
  virtual ZvResult SelectPack(const char* folder) = 0;
  // Whether a pack folder of that name is installed.
  virtual bool IsPackPresent(const char* folder) = 0;
  // The files of the usable pack with that folder name; false when no
  // usable pack has it.
  virtual bool ListPackFiles(const char* folder, std::vector<TonmeshPackFile>* files) = 0;
  // ZV_OK when the content may be used now.
  virtual ZvResult CheckContentAllowed(const char* path) = 0;
  // The installed pack whose folder name equals folder ignoring ASCII case:
  // its folder name as installed and its state (1 usable). False when none
  // has it (always, for packs that list no folders).
  virtual bool FindPack(const char* folder, TonmeshPackInfo* info) {
    (void)folder;
    (void)info;
    return false;
  }
  // The file name of the mix the installed pack of that folder name opens
  // with; "" when it names none (always, for packs that list no folders).
  virtual std::string OpeningMixOf(const char* folder) {
    (void)folder;
    return std::string();
  }
  // The maker pack whose folder name equals name ignoring ASCII case, and
  // the first maker pack of a number. False when there is none.
  virtual bool FindMakerPack(const char* name, TonmeshMakerPack* pack) {
    (void)name;
    (void)pack;
    return false;
  }
  virtual bool FindMakerPackByNumber(int32_t number, TonmeshMakerPack* pack) {
    (void)number;
    (void)pack;
    return false;
  }
  // ZV_OK when the current pack allows recording a take into it; else
  // ZV_ERR_ARG, after the pack's own message when report is 1.
  virtual ZvResult CheckRecordingAllowed(int32_t report) {
    (void)report;
    return ZV_OK;
  }
  // ZV_OK when every pack the grid's cells use allows keeping a recording
  // of the mix; else ZV_ERR_ARG, after the pack's own message when report
  // is 1.
  virtual ZvResult CheckSavingAllowed(int32_t report) {
    (void)report;
    return ZV_OK;
  }
};

// The application's random source: x = x * 1664525 + 1013904223 (mod 2^32);
// each draw steps it and gives x >> 8.
struct TonmeshRandom {
  uint32_t x = 1;
  uint32_t Next() {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  }
};

// Folder names of the two demo pack families the fill draws from.
std::string TonmeshMix_LoopBeatsPack(int32_t number);   // "loopbeats1", "loopbeats2"
std::string TonmeshMix_GenerativePack(int32_t number);  // "genmix1" .. "genmix5"

// With a random tempo asked for, a tempo of 60-140 and a random key of the
// twelve.
void TonmeshMix_RandomTempo(TonmeshMix* mix, TonmeshRandom* random);
// Fills template tracks: every track whose first cell holds nothing and
// whose volume index is 87 (a loop-beats pack) or 88 (a generative-mix pack)
// gets a random volume index of 28-127, a random pan and, in its first cell,
// a random file of positive size of that pack
// ("corvastrelle/tonmesh/paks/<pack>/<file>"). The pack is looked up among
// the usable packs by folder name with findUsable (1 and the pack as
// installed, or 0; none: no pack is usable); a pack that is not usable or
// has no such file leaves the cell empty. Returns the tracks filled.
using TonmeshUsablePackFn = std::function<int32_t(const char* folder, TonmeshPackInfo* pack)>;
int32_t TonmeshMix_RandomFill(TonmeshMix* mix, TonmeshRandom* random, TonmeshPacks* packs,
                              const TonmeshUsablePackFn& findUsable);

// The pack folder named in a content or mix path: the component after
// "/paks/" (or a leading "paks/"), when another '/' follows it; else empty.
std::string TonmeshMix_PackOfPath(const std::string& path);

// ---------------------------------------------------------------------------
// Whole-or-nothing file writes

// Writes a file through a temporary file in the same folder: Open creates
// the temporary file, Write appends, Commit flushes and syncs it to the
// disk, renames it over the target and syncs the folder. Until Commit has
// renamed it the target is untouched; on any failure, and when the writer
// is dropped before committing, the temporary file is removed. Only a
// regular file is replaced: a device or pipe gets the bytes written into
// it at Commit, a symbolic link keeps pointing at the new file, anything
// else is refused at Open (PfOutputFile).
class TonmeshAtomicFile {
 public:
  // How the finished temporary file replaces the target (rename(2) unless
  // given); 0 or -1.
  using RenameFn = PfOutputFile::RenameFn;

  explicit TonmeshAtomicFile(RenameFn rename = nullptr) : file_(rename) {}

  // ZV_ERR_ARG when the path cannot be taken, names something that is
  // never written (a folder), or the temporary file cannot be created. The
  // file keeps the mode of the file it replaces (a new one the umask's);
  // with bound (a file below the data folder too: the mix a backup or copy
  // is written beside) it is no more open than that file.
  ZvResult Open(const char* path, const char* bound = nullptr);
  ZvResult Write(const void* data, size_t size);
  // Moves the write position within what the temporary file holds.
  ZvResult Seek(uint64_t position);
  ZvResult Commit();
  // Removes the temporary file; the target stays as it was.
  void Abort() { file_.Abort(); }

  const std::string& TempPath() const { return file_.TempPath(); }

 private:
  PfOutputFile file_;
};

// The whole file in one call; ZV_OK or ZV_ERR_ARG (the old file kept).
// bound as for TonmeshAtomicFile::Open.
ZvResult TonmeshMix_WriteFileAtomic(const char* path, const void* data, size_t size,
                                    TonmeshAtomicFile::RenameFn rename = nullptr,
                                    const char* bound = nullptr);
