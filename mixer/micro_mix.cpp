/*
 * Packs a whole mix into a short row of bits, sent as base64 text, and turns such bits back into a
 * mix document. Encoding writes tempo, root, pack ids, lock and effects, then each track with its
 * cells; decoding reads the same fields in the same widths and order, so the two must change
 * together. Sounds travel as a pack slot and a file number, and effects as a number in the
 * standard chain table, so both ends need the same packs and chains. The core's operations at the
 * end load that table, call the two halves and tell the user why an export failed.
 */
#include "mixer/micro_mix.h"

#include <cstring>
#include <string_view>

#include "foundation/zv_file.h"
#include "foundation/zv_text.h"
#include "mixer/maker_packs.h"
#include "mixer/tonmesh_core_glue.h"

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only A to Z; other bytes, such as those of UTF-8 letters, must match exactly.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The per-track fields of a track the mix does not have.
const TonmeshMixTrack& DefaultTrack() {
  static const TonmeshMixTrack track;
  return track;
}

// The code has to fit two bits. The decoder writes it back as code times 4 and refuses 3, so a new
// rule needs a change on both sides.
int32_t RuleCode(int32_t rule) {
  switch (rule) {
    case TONMESH_TRACK_NO_CELL:
      return 1;
    case TONMESH_TRACK_ONE_SHOT:
      return 2;
    default:
      return 0;
  }
}

// A chain's flag and number: carried only when it is there, not disabled,
// and one of the standard texts that fit six bits.
void AppendChain(ZvBitVector* bits, const std::string& text, int32_t disabled,
                 const std::vector<std::string>& cleaned) {
  // A text that is not in the table is dropped like an absent one: a single 0 bit, and the export
  // goes on. Otherwise the number is stored less one, so chain 1 travels as 0 and chain 64 would
  // be 63, the most six bits hold.
  const int32_t n = text.empty() || disabled ? 0 : TonmeshStandardChain_Find(cleaned, text);
  if (n < 1 || n > TONMESH_SHORT_CHAIN_MAX) {
    ZvBitVector_AppendBits(bits, 1, 0);
    return;
  }
  ZvBitVector_AppendBits(bits, 1, 1);
  ZvBitVector_AppendBits(bits, 6, static_cast<uint32_t>(n - 1));
}

// Encodes the cells; the pack table grows as cells name further packs.
class PackTable {
 public:
  PackTable(TonmeshPacks* packs, const TonmeshMakerPack& own) : packs_(packs) {
    // The mix's own pack must stay in slot 0: the decoder takes the mix's pack from there and
    // fails without it.
    slots_.push_back(own);
  }

  // Slot and code of a cell path; false for a path with fewer than two '/'.
  bool Cell(const std::string& path, uint32_t* slot, uint32_t* code) {
    *slot = 0;
    *code = 0;
    const size_t last = path.rfind('/');
    // A slash at position 0 has to stop here, since last - 1 would wrap around and the next search
    // would find the same slash again.
    if (last == std::string::npos || last == 0) return false;
    const size_t before = path.rfind('/', last - 1);
    if (before == std::string::npos) return false;
    // Only the last two components count: "corvastrelle/tonmesh/paks/demo/kick" gives folder
    // "demo" and file "kick".
    const std::string folder = path.substr(before + 1, last - before - 1);
    const std::string file = path.substr(last + 1);
    TonmeshMakerPack pack;
    // A cell from a pack that is no maker pack keeps slot 0 and code 0, which decodes as an empty
    // cell. The same happens below when the table is full and the pack is not in it.
    if (!packs_ || !packs_->FindMakerPack(folder.c_str(), &pack)) return true;
    size_t s = 0;
    while (s < slots_.size() && !EqualNoCase(slots_[s].folder, pack.folder)) ++s;
    if (s == slots_.size()) {
      if (slots_.size() >= static_cast<size_t>(TONMESH_MICROMIX_PACK_SLOTS)) return true;
      slots_.push_back(pack);
    }
    *slot = static_cast<uint32_t>(s);
    const std::vector<std::string>& files = slots_[s].files;
    // The code is the file's position plus one, as 0 means no file. With 29 files it runs from 1
    // to 29 and fits the five bits of a cell.
    for (size_t i = 0; i < files.size() && i < static_cast<size_t>(TONMESH_MAKER_PACK_FILES); ++i) {
      // Unnamed positions in files are empty strings, so without this test a path ending in '/'
      // would match one of them.
      if (!file.empty() && EqualNoCase(files[i], file)) {
        *code = static_cast<uint32_t>(i + 1);
        break;
      }
    }
    return true;
  }

  // The id of a slot; an unused slot repeats slot 0.
  uint32_t Id(size_t slot) const {
    // Repeating slot 0 means an unused slot names a pack the decoder needs anyway.
    return static_cast<uint32_t>((slot < slots_.size() ? slots_[slot] : slots_[0]).number & 0xFF);
  }

 private:
  TonmeshPacks* packs_;
  std::vector<TonmeshMakerPack> slots_;
};

bool Read(ZvBitVector* bits, int32_t n, uint32_t* v) {
  return ZvBitVector_ReadBits(bits, n, v) == 1;
}

void AppendNumber(std::string* s, int64_t v) { *s += std::to_string(v); }

// A chain's standard text as an attribute value; empty when absent.
bool ReadChain(ZvBitVector* bits, const std::vector<std::string>& chains, std::string* text) {
  uint32_t flag = 0;
  uint32_t n = 0;
  if (!Read(bits, 1, &flag)) return false;
  text->clear();
  if (flag == 0) return true;
  if (!Read(bits, 6, &n)) return false;
  // A number beyond the table gives an empty text rather than a failure; false is kept for bits
  // that could not be read.
  if (n + 1 < chains.size()) *text = TonmeshFxText_Escape(chains[n + 1]);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Standard chains and notes

void TonmeshStandardChains_Parse(const char* text, size_t length, std::vector<std::string>* table) {
  // One entry more than there are chains, so a chain's number is its index and entry 0 stays
  // empty.
  table->assign(TONMESH_STANDARD_CHAIN_COUNT + 1, std::string());
  std::vector<bool> seen(TONMESH_STANDARD_CHAIN_COUNT + 1, false);
  if (!text) return;
  const char* end = text + length;
  for (const char* p = text; p < end;) {
    // The search is bounded by the length, so the text needs no closing NUL, and a last line
    // without a line end is still read.
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = nl ? nl : end;
    const char* next = nl ? nl + 1 : end;
    if (lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
    int32_t n = 0;
    const char* q = p;
    // Stopping once n passes the count keeps a long run of digits from overflowing; the range test
    // below then drops the line.
    while (q < lineEnd && *q >= '0' && *q <= '9' && n <= TONMESH_STANDARD_CHAIN_COUNT)
      n = n * 10 + (*q++ - '0');
    const size_t bytes = q < lineEnd ? static_cast<size_t>(lineEnd - q - 1) : 0;
    // A line is number, tab, text: "7", a tab and "abc" put "abc" into entry 7. The first valid
    // line for a number wins, even with an empty text, and a line that is too long is skipped
    // whole, not cut.
    if (q > p && q < lineEnd && *q == '\t' && n >= 1 && n <= TONMESH_STANDARD_CHAIN_COUNT &&
        bytes <= TONMESH_STANDARD_CHAIN_MAX_BYTES && !seen[static_cast<size_t>(n)]) {
      seen[static_cast<size_t>(n)] = true;
      (*table)[static_cast<size_t>(n)].assign(q + 1, bytes);
    }
    p = next;
  }
}

// Leaves out spaces and carriage returns, so two chains that differ only in these compare as
// equal.
std::string TonmeshStandardChain_Clean(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\r') out += c;
  }
  return out;
}

// The table must have been through TonmeshStandardChain_Clean already; only the text is cleaned
// here. The index found is the chain's number, and 0 means none.
int32_t TonmeshStandardChain_Find(const std::vector<std::string>& cleaned,
                                  const std::string& text) {
  const std::string t = TonmeshStandardChain_Clean(text);
  if (t.empty()) return 0;
  for (size_t n = 1; n < cleaned.size(); ++n) {
    if (!cleaned[n].empty() && EqualNoCase(cleaned[n], t)) return static_cast<int32_t>(n);
  }
  return 0;
}

int32_t TonmeshNote_Semitone(const std::string& root) {
  static const int32_t kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A-G
  if (root.empty()) return 0;
  // Clearing this bit turns a lower-case ASCII letter into upper case. A first character outside A
  // to G counts as C.
  const char letter = static_cast<char>(root[0] & ~0x20);
  int32_t n = letter >= 'A' && letter <= 'G' ? kLetters[letter - 'A'] : 0;
  if (root.size() > 1 && root[1] == '#') ++n;
  if (root.size() > 1 && root[1] == 'b') --n;
  // Adding 12 brings "Cb" from -1 to 11, and the remainder brings "B#" from 12 to 0.
  return (n + 12) % 12;
}

const char* TonmeshNote_SharpName(int32_t semitone) {
  static const char* const kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                         "F#", "G",  "G#", "A",  "A#", "B"};
  // The second remainder is for negative input: -1 gives -1, then 11, which is "B".
  return kNames[((semitone % 12) + 12) % 12];
}

// ---------------------------------------------------------------------------
// Encoding

TonmeshMicroMixFailure TonmeshMicroMix_Encode(const TonmeshMix& mix, const std::string& pack,
                                              TonmeshPacks* packs,
                                              const std::vector<std::string>& cleanedChains,
                                              ZvBitVector* bits) {
  // On any result but TONMESH_MICROMIX_OK the bits are incomplete and must not be used.
  ZvBitVector_Construct(bits);
  if (mix.tempo < 0 || mix.tempo > 255) return TONMESH_MICROMIX_TEMPO;
  TonmeshMakerPack own;
  if (!packs || pack.empty() || !packs->FindMakerPack(pack.c_str(), &own))
    return TONMESH_MICROMIX_NOT_STANDARD;
  ZvBitVector_AppendBits(bits, 8, static_cast<uint32_t>(mix.tempo));
  ZvBitVector_AppendBits(bits, 4, static_cast<uint32_t>(TonmeshNote_Semitone(mix.root)));
  // The ids stand before the cells, but which packs are needed is known only after the cells are
  // coded. The place is remembered and zeros hold it until the end.
  const uint32_t idsAt = static_cast<uint32_t>(bits->bits.size());
  ZvBitVector_AppendBits(bits, 8, static_cast<uint32_t>(own.number & 0xFF));
  for (int32_t i = 1; i < TONMESH_MICROMIX_PACK_SLOTS; ++i) ZvBitVector_AppendBits(bits, 8, 0);

  // An optional value is a flag bit, followed by its two bits only when the flag is 1; the decoder
  // has to skip them in the same way.
  ZvBitVector_AppendBits(bits, 1, mix.lock >= 0 ? 1 : 0);
  if (mix.lock >= 0) ZvBitVector_AppendBits(bits, 2, static_cast<uint32_t>(mix.lock & 3));
  AppendChain(bits, mix.fx, mix.fxBypass, cleanedChains);

  PackTable table(packs, own);
  for (int32_t t = 0; t < TONMESH_MICROMIX_TRACKS; ++t) {
    // The layout is fixed, so a mix with fewer tracks is filled up with default ones and further
    // tracks are left out.
    const TonmeshMixTrack& track = t < static_cast<int32_t>(mix.tracks.size())
                                       ? mix.tracks[static_cast<size_t>(t)]
                                       : DefaultTrack();
    // Volume and pan lose their low bits: volume 100 is stored as 12 and comes back as 96, pan 127
    // is stored as 7 and comes back as 112.
    ZvBitVector_AppendBits(bits, 4, static_cast<uint32_t>((track.volumeIndex & 127) >> 3));
    ZvBitVector_AppendBits(bits, 3, static_cast<uint32_t>((track.pan & 127) >> 4));
    ZvBitVector_AppendBits(bits, 2, static_cast<uint32_t>(RuleCode(track.rule)));
    ZvBitVector_AppendBits(bits, 2, static_cast<uint32_t>(track.muteSolo & 3));
    ZvBitVector_AppendBits(bits, 1, track.cellLock >= 0 ? 1 : 0);
    if (track.cellLock >= 0)
      ZvBitVector_AppendBits(bits, 2, static_cast<uint32_t>(track.cellLock & 3));
    AppendChain(bits, track.fx, track.fxBypass, cleanedChains);
    for (int32_t c = 0; c < TONMESH_MICROMIX_CELLS; ++c) {
      uint32_t slot = 0;
      uint32_t code = 0;
      if (c < static_cast<int32_t>(track.cells.size())) {
        const TonmeshMixCell& cell = track.cells[static_cast<size_t>(c)];
        // A cell without a file that plays nothing is an empty cell; only
        // the second special kind travels as such.
        if (!cell.file.empty()) {
          // A path without a folder part fails the whole mix, unlike a pack that is merely
          // unknown.
          if (!table.Cell(cell.file, &slot, &code)) return TONMESH_MICROMIX_PATH;
        } else if (cell.type == 2) {
          code = TONMESH_MICROMIX_CODE_KIND2;
        }
      }
      ZvBitVector_AppendBits(bits, 3, slot);
      ZvBitVector_AppendBits(bits, 5, code);
    }
  }
  // Slot 0 was written at the start; the others get their ids now, each eight bits further on.
  for (int32_t s = 1; s < TONMESH_MICROMIX_PACK_SLOTS; ++s)
    ZvBitVector_SetBits(bits, idsAt + 8u * static_cast<uint32_t>(s), 8,
                        table.Id(static_cast<size_t>(s)));
  return TONMESH_MICROMIX_OK;
}

std::string TonmeshMicroMix_Text(ZvBitVector* bits) {
  std::vector<uint8_t> bytes;
  ZvBitVector_ToBytes(bits, &bytes);
  const ZvString b64 = ZvBase64_Encode(bytes, 0, 0);
  std::string text = TONMESH_MICROMIX_PREFIX;
  // append must not be given a null pointer, so an empty string stands in for one.
  text.append(b64.Data() ? b64.Data() : "", static_cast<size_t>(b64.ByteLength()));
  return text;
}

// ---------------------------------------------------------------------------
// Decoding

int32_t TonmeshMicroMix_Decode(const uint8_t* bytes, size_t count, TonmeshPacks* packs,
                               const std::vector<std::string>& chains, std::string* document,
                               std::string* packName) {
  // Returns 0 as soon as a field cannot be read or is out of range. The document may then hold the
  // beginning of a text, so it counts only when 1 is returned; packName is set only then.
  if (!bytes || !document) return 0;
  ZvBitVector bits;
  ZvBitVector_FromBytes(&bits, bytes, count);
  uint32_t tempo = 0;
  uint32_t root = 0;
  // Four bits can hold 12 to 15, which are no semitones.
  if (!Read(&bits, 8, &tempo) || !Read(&bits, 4, &root) || root > 11) return 0;
  TonmeshMakerPack slots[TONMESH_MICROMIX_PACK_SLOTS];
  bool filled[TONMESH_MICROMIX_PACK_SLOTS] = {};
  for (int32_t s = 0; s < TONMESH_MICROMIX_PACK_SLOTS; ++s) {
    uint32_t id = 0;
    if (!Read(&bits, 8, &id)) return 0;
    // An id without a matching pack only leaves its slot unfilled, and cells that use it come out
    // empty. Slot 0 alone is required.
    filled[s] = packs && packs->FindMakerPackByNumber(static_cast<int32_t>(id), &slots[s]);
  }
  if (!filled[0]) return 0;
  uint32_t flag = 0;
  uint32_t lock = 0;
  if (!Read(&bits, 1, &flag) || (flag && !Read(&bits, 2, &lock))) return 0;
  std::string fx;
  if (!ReadChain(&bits, chains, &fx)) return 0;

  // Folder and file names are escaped because they go into attribute values; ReadChain has done
  // this for the effects already.
  const std::string pack = TonmeshMix_EscapeText(slots[0].folder.data(), slots[0].folder.size());
  std::string& s = *document;
  s = "<?xml version=\"1.0\"?>\n<tonmesh>\n  <version value=\"2\"> </version>\n";
  s += "<global type=\"0\" tempo=\"";
  AppendNumber(&s, tempo);
  s += "\" root=\"";
  s += TonmeshNote_SharpName(static_cast<int32_t>(root));
  s += "\" filename=\"";
  s += TONMESH_MICROMIX_NAME;
  s += "\" lock=\"";
  // A missing lock is written as -1, the kind of negative value the encoder takes for no lock.
  AppendNumber(&s, flag ? static_cast<int64_t>(lock) : -1);
  s += "\"  pak=\"" + pack + "\"  fx=\"" + fx + "\" fxd=\"0\">\n</global>\n";
  for (int32_t t = 0; t < TONMESH_MICROMIX_TRACKS; ++t) {
    uint32_t volume = 0, pan = 0, rule = 0, muteSolo = 0, cellLock = 0;
    // The || chain stops at the first failed read and keeps the fields in stream order, so its
    // parts cannot be rearranged.
    if (!Read(&bits, 4, &volume) || !Read(&bits, 3, &pan) || !Read(&bits, 2, &rule) ||
        !Read(&bits, 2, &muteSolo) || !Read(&bits, 1, &flag) ||
        (flag && !Read(&bits, 2, &cellLock)))
      return 0;
    if (rule == 3) return 0;
    if (!ReadChain(&bits, chains, &fx)) return 0;
    s += "  <track id=\"";
    AppendNumber(&s, t);
    s += "\" midivol=\"";
    // Undoes the encoder's shift by three: 12 becomes 96.
    AppendNumber(&s, volume * 8);
    s += "\" pan=\"";
    AppendNumber(&s, pan * 16);
    s += "\" rule=\"";
    AppendNumber(&s, rule * 4);
    s += "\" mutesolo=\"";
    AppendNumber(&s, muteSolo);
    s += "\" mutesolosaved=\"0\" celllock=\"";
    AppendNumber(&s, flag ? static_cast<int64_t>(cellLock) : -1);
    s += "\" fx=\"" + fx + "\" fxd=\"0\">\n";
    for (int32_t c = 0; c < TONMESH_MICROMIX_CELLS; ++c) {
      uint32_t slot = 0;
      uint32_t code = 0;
      if (!Read(&bits, 3, &slot) || !Read(&bits, 5, &code)) return 0;
      std::string file;
      int32_t type = 0;
      // Both special kinds are understood here, though the encoder above writes only the second.
      if (code == TONMESH_MICROMIX_CODE_KIND1) {
        type = 1;
      } else if (code == TONMESH_MICROMIX_CODE_KIND2) {
        type = 2;
      } else if (code > 0 && filled[slot] && code <= slots[slot].files.size() &&
                 !slots[slot].files[code - 1].empty()) {
        // Rebuilds the path from the installed pack's own names: code 4 takes files[3]. A code
        // beyond the list, an unnamed file or an unfilled slot leaves the cell without a file and
        // with type 0.
        file = std::string(TONMESH_PAKS_FOLDER) + "/" + slots[slot].folder + "/" +
               slots[slot].files[code - 1];
      }
      s += "    <cell id=\"";
      AppendNumber(&s, c);
      s += "\" file=\"" + TonmeshMix_EscapeText(file.data(), file.size()) + "\" type=\"";
      AppendNumber(&s, type);
      s += "\"> </cell>\n";
    }
    s += "  </track>\n";
  }
  s += "</tonmesh>\n";
  if (packName) *packName = slots[0].folder;
  return 1;
}

// ---------------------------------------------------------------------------
// The core's operations

void QelAppTonmeshCoreGlue::LoadStandardChains(std::vector<std::string>* table) {
  std::string text;
  // 255 texts of at most 1999 bytes, with their numbers and line ends.
  constexpr uint32_t kMaxBytes = TONMESH_STANDARD_CHAIN_COUNT * 2008;
  // 1999 bytes of text, three digits, a tab and a two-byte line end make 2005, within the 2008
  // allowed per line. If loading fails the table is still full-sized but empty, so no effects are
  // carried.
  if (LoadDocument(TONMESH_STANDARD_CHAINS_PATH, kMaxBytes, &text) != ZV_OK) text.clear();
  TonmeshStandardChains_Parse(text.data(), text.size(), table);
}

int32_t QelAppTonmeshCoreGlue::EncodeMicroMix(std::string* text) {
  if (!text) return 0;
  TonmeshMix mix;
  CaptureMix(&mix);
  std::vector<std::string> chains;
  LoadStandardChains(&chains);
  // Cleaned once here, since the encoder searches the table for the mix and again for each track.
  for (std::string& c : chains) c = TonmeshStandardChain_Clean(c);
  ZvBitVector bits;
  // The text is set only on success; each failure shows a message box and returns 0.
  switch (TonmeshMicroMix_Encode(mix, packFolder, packs, chains, &bits)) {
    case TONMESH_MICROMIX_OK:
      *text = TonmeshMicroMix_Text(&bits);
      return 1;
    case TONMESH_MICROMIX_NOT_STANDARD:
      MessageBox("Not exported",
                 "This mix cannot go into a short message: it uses sounds or effects from "
                 "outside the standard packs. Export it for mail or a forum instead.",
                 0);
      return 0;
    case TONMESH_MICROMIX_TEMPO:
      MessageBox("Not exported",
                 "This mix cannot go into a short message: its tempo is above 255 beats per "
                 "minute.",
                 0);
      return 0;
    default:
      MessageBox("Not exported", "This mix could not be written as a short message.", 0);
      return 0;
  }
}

int32_t QelAppTonmeshCoreGlue::DecodeMicroMix(const uint8_t* bytes, size_t count, ZvStream* out,
                                              std::string* packName) {
  if (!out) return 0;
  std::vector<std::string> chains;
  // These texts stay uncleaned because they go into the document as they are.
  LoadStandardChains(&chains);
  std::string document;
  if (!TonmeshMicroMix_Decode(bytes, count, packs, chains, &document, packName)) return 0;
  // Nothing is written until the whole mix has been decoded, so bad bytes leave the stream alone.
  // A short write counts as failure.
  if (out->Write(document.data(), document.size()) != static_cast<int64_t>(document.size()))
    return 0;
  // Goes back to the start so the caller can read the document straight away.
  out->Seek(0, 0);
  return 1;
}
