/*
 * Finds content packs as folders on the file system, reads each one's pak.xml into a record, and
 * applies the permission rules those records carry. ScanPacks walks the paks folder and calls
 * ReadPakXml, which loads the file, opens the message catalogue it names, if any, and hands both
 * to TonmeshPak_Read. Lookups, selection and maker pack queries then work on the resulting list;
 * the record pointers they hand out point into it, so a later scan or clear can leave them
 * dangling. ListPackFiles also needs the context stored by ScanPacks, so a scan has to come first.
 * The rule functions at the end take their state as parameters.
 */
#include "app/packs.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/zv_catalog.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_xml.h"
#include "mixer/maker_packs.h"
#include "mixer/tonmesh_core.h"

namespace {

bool SameNoCase(const std::string& a, const char* b) {
  return b && ZvFile_CompareNoCase(a.c_str(), b) == 0;
}

// Text cut to the record's limit where a character begins.
std::string Cut(std::string s) {
  if (s.size() <= TONMESH_PAK_TEXT_MAX) return s;
  // s[n] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut moves
  // back, so a two-byte character at bytes 254 and 255 goes as a whole and 254 bytes remain.
  size_t n = TONMESH_PAK_TEXT_MAX;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

// The attribute's unescaped value; false when absent.
bool Attribute(const TonmeshXmlTag& tag, const char* name, std::string* out) {
  std::string_view v;
  if (!TonmeshXml_FindAttribute(tag, name, &v)) return false;
  *out = TonmeshMix_UnescapeText(v.data(), v.size());
  return true;
}

// An integer attribute (decimal or 0x hexadecimal); def when absent.
int32_t IntAttribute(const TonmeshXmlTag& tag, const char* name, int32_t def) {
  std::string v;
  // An empty value counts as absent, but text that is not a number still goes to ZvParseInt and
  // does not yield def.
  if (!Attribute(tag, name, &v) || v.empty()) return def;
  if (v.size() > 32) v.resize(32);
  return ZvParseInt(v.c_str());
}

// Fewer than ten digits, so the largest value accepted is 999999999, which fits an int32_t.
bool IsDigits(const std::string& s) {
  return !s.empty() && s.size() < 10 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A value, or the pack catalogue's text of the number it holds (when that
// text is neither empty nor "unknown").
std::string Resolved(const std::string& value,
                     const std::function<const char*(int32_t)>& catalogue) {
  // With a catalogue, "101" is replaced by message 101, while "Morning 2" is kept because it is
  // not all digits. A number without a usable message stays as its digits.
  if (!catalogue || !IsDigits(value)) return value;
  const char* t = catalogue(ZvParseInt(value.c_str()));
  if (!t || !*t || ZvFile_CompareNoCase(t, "unknown") == 0) return value;
  return t;
}

}  // namespace

// Kept apart from TonmeshPak_Read because the catalogue must be open before the other attributes
// can be resolved through it. An overlong path is refused rather than cut, since a shortened one
// would name a different file.
std::string TonmeshPak_CataloguePath(const char* text, size_t length) {
  if (!text) return std::string();
  const char* end = text + length;
  const char* lt = TonmeshXml_FindElement(text, end, "pak");
  std::string path;
  if (!lt || !Attribute(TonmeshXml_TagAt(lt, end), "messagespath", &path)) return std::string();
  return TonmeshPack_IsContainedPath(path) && path.size() <= TONMESH_PAK_TEXT_MAX ? path : std::string();
}

// Without a "pak" element the record is left as the caller prepared it. Several absent attributes,
// such as root, scale and displayname, also leave their fields alone, so the defaults and the
// preset folder name survive; hidden, the time signature and the permission words are overwritten
// each time.
void TonmeshPak_Read(const char* text, size_t length, TonmeshPakRecord* r,
                     const std::function<const char*(int32_t id)>& catalogue) {
  if (!text || !r) return;
  const char* end = text + length;
  const char* lt = TonmeshXml_FindElement(text, end, "pak");
  if (!lt) return;
  const TonmeshXmlTag tag = TonmeshXml_TagAt(lt, end);
  std::string v;
  r->hidden = IntAttribute(tag, "hidden", 0) == 1 ? 1 : 0;
  const int32_t tempo = IntAttribute(tag, "tempo", 0);
  // A tempo of 10 or less keeps the record's own value, 131 in a fresh record; "1200" becomes 999.
  if (tempo > 10) r->tempo = std::min(tempo, 999);
  const int32_t top = IntAttribute(tag, "tstop", 4);
  const int32_t bottom = IntAttribute(tag, "tsbottom", 4);
  // Out of range values fall back to 4 instead of being clamped, so "0" and "33" both give 4.
  r->tsTop = top >= 1 && top <= 32 ? top : 4;
  r->tsBottom = bottom >= 1 && bottom <= 32 ? bottom : 4;
  if (Attribute(tag, "root", &v) && !v.empty()) {
    // Keeps a letter A to G and one accidental: "f#m" gives "F#". Any other first letter leaves
    // the root unchanged.
    char letter = v[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    if (letter >= 'A' && letter <= 'G') {
      r->root = std::string(1, letter);
      if (v.size() > 1 && (v[1] == '#' || v[1] == 'b')) r->root += v[1];
    }
  }
  if (Attribute(tag, "scale", &v) && !v.empty()) {
    if (v.size() == 1 && v[0] >= 'a' && v[0] <= 'z') v[0] = static_cast<char>(v[0] - 32);
    r->scale = Cut(v);
  }
  // Must follow the scale, so that a missing or empty dispscale shows the scale just read.
  r->scaleDisplay = r->scale;
  if (Attribute(tag, "dispscale", &v) && !v.empty()) r->scaleDisplay = Cut(Resolved(v, catalogue));
  if (Attribute(tag, "displayname", &v) && !v.empty()) {
    r->displayName = Cut(Resolved(v, catalogue));
    r->displayNameGiven = 1;
  }
  // Unlike displayname, an empty attribute is stored here and clears the field.
  if (Attribute(tag, "kmopenname", &v)) r->openName = Cut(Resolved(v, catalogue));
  if (Attribute(tag, "url", &v)) r->url = Cut(v);
  // Absent permission words mean allowed. The numbers are kept as read, and the rules below test
  // them differently: suiok permits on exactly 1, while srm, srs, sps and sts refuse on exactly 0,
  // so a 2 fails the first and passes the others.
  r->suiok = IntAttribute(tag, "suiok", 1);
  r->sufok = IntAttribute(tag, "sufok", 1);
  r->srm = IntAttribute(tag, "srm", 1);
  r->srs = IntAttribute(tag, "srs", 1);
  r->sps = IntAttribute(tag, "sps", 1);
  r->sts = IntAttribute(tag, "sts", 1);
  r->cs = IntAttribute(tag, "cs", 1);
  if (catalogue) {
    const char* m = catalogue(TONMESH_MAKER_MSG_NUMBER);
    // A missing or "unknown" message gives -1, which leaves the pack an ordinary one.
    const int32_t number = m && ZvFile_CompareNoCase(m, "unknown") != 0
                               ? TonmeshPack_MakerNumber(m)
                               : -1;
    if (number >= 0) {
      r->makerPack = 1;
      r->makerNumber = number;
      // Sized in full first, so entry i belongs to message TONMESH_MAKER_MSG_FIRST_FILE + i even
      // when some messages are missing; those entries stay empty.
      r->makerTexts.assign(TONMESH_MAKER_PACK_FILES, std::string());
      for (int32_t i = 0; i < TONMESH_MAKER_PACK_FILES; ++i) {
        const char* t = catalogue(TONMESH_MAKER_MSG_FIRST_FILE + i);
        if (t && ZvFile_CompareNoCase(t, "unknown") != 0)
          r->makerTexts[static_cast<size_t>(i)] = Cut(t);
      }
    }
  }
}

// ---------------------------------------------------------------------------

ZvResult TonmeshPackList::ReadPakXml(ZvContext* context, const char* folderPath,
                                     TonmeshPakRecord* record) {
  if (!context || !folderPath || !record) return ZV_ERR_ARG;
  ZvFileSystem& fs = context->fileSystem;
  const std::string xml = std::string(folderPath) + "/pak.xml";
  ZvStat st;
  if (fs.Stat(xml.c_str(), &st) != 0 || st.mode != 0) return ZV_ERR_ARG;
  // One too large is judged by its size and named by the file system.
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data(fs.LoadFile(xml.c_str(), &size, TONMESH_PAK_XML_MAX_BYTES));
  if (!data) return ZV_ERR_ARG;
  const char* text = reinterpret_cast<const char*>(data.get());
  std::unique_ptr<StringResource> messages;
  const std::string cataloguePath = TonmeshPak_CataloguePath(text, size);
  if (!cataloguePath.empty()) {
    messages.reset(new (std::nothrow) StringResource(cataloguePath.c_str(), context));
    // A catalogue that fails to open does not fail the pack: lookup stays empty and numeric texts
    // are kept as digits.
    if (messages && messages->Status() != ZV_OK) messages.reset();
  }
  std::function<const char*(int32_t)> lookup;
  // Capturing by reference works because lookup is used before messages goes out of scope, and the
  // record stores its own string copies of the texts.
  if (messages) lookup = [&messages](int32_t id) { return messages->GetString(id); };
  TonmeshPak_Read(text, size, record, lookup);
  return ZV_OK;
}

int32_t TonmeshPackList::ScanPacks(ZvContext* context, int32_t mode) {
  context_ = context;
  // Remembered by folder name, since indexes shift during a scan, and copied before ClearPacks
  // destroys the record and resets the index.
  const std::string current = Current() ? Current()->folder : std::string();
  if (mode != 1) ClearPacks();
  // With no context, mode 1 leaves the list as it was, while other modes have already emptied it.
  if (!context) return Count();
  std::vector<std::string> present;
  if (ZV_DIR* dir = context->fileSystem.OpenDir(TONMESH_PAKS_FOLDER)) {
    while (ZvDirEntry* e = dir->Next()) {
      const std::string name = e->name;
      if (!e->isDirectory || name.empty() || name == "." || name == ".." ||
          name.find(".autosave") != std::string::npos || name.size() > TONMESH_PAK_TEXT_MAX)
        continue;
      const std::string folderPath = std::string(TONMESH_PAKS_FOLDER) + "/" + name;
      if (folderPath.size() > TONMESH_PAK_TEXT_MAX) continue;
      // Noted before the checks below, so that the removal step sees this folder even if it is
      // already listed or the list is full. For the same reason a full list does not end the loop.
      present.push_back(name);
      // A pack already listed keeps its record and its pak.xml is not read again; picking up
      // changes in it takes a scan in another mode.
      if (mode == 1 && FindFolder(name.c_str())) continue;
      if (Count() >= TONMESH_MAX_PACKS) continue;
      TonmeshPakRecord r;
      r.folder = name;
      r.folderPath = folderPath;
      // The folder name stands in until pak.xml supplies a display name, so it has to be set
      // before the read.
      r.displayName = name;
      if (ReadPakXml(context, folderPath.c_str(), &r) == ZV_OK) packs_.push_back(std::move(r));
    }
    dir->Release();
  }
  if (mode == 1) {
    // If the paks folder could not be opened, present is empty and every pack is dropped.
    packs_.erase(std::remove_if(packs_.begin(), packs_.end(),
                                [&](const TonmeshPakRecord& r) {
                                  return std::none_of(present.begin(), present.end(),
                                                      [&](const std::string& n) {
                                                        return SameNoCase(r.folder, n.c_str());
                                                      });
                                }),
                 packs_.end());
  }
  // The selection returns to the same folder at its new index, or to none if that pack has gone.
  // onSelected is not called for this.
  current_ = -1;
  if (!current.empty()) {
    for (size_t i = 0; i < packs_.size(); ++i) {
      if (packs_[i].folder == current) current_ = static_cast<int32_t>(i);
    }
  }
  return Count();
}

void TonmeshPackList::ClearPacks() {
  packs_.clear();
  current_ = -1;
}

const TonmeshPakRecord* TonmeshPackList::FindFolder(const char* folder) const {
  if (!folder) return nullptr;
  for (const TonmeshPakRecord& r : packs_) {
    if (SameNoCase(r.folder, folder)) return &r;
  }
  return nullptr;
}

// Two passes, so a display name match anywhere wins over a folder match earlier in the list:
// "Dusk" finds the pack displayed as "Dusk" even when a folder "Dusk" is listed before it.
const TonmeshPakRecord* TonmeshPackList::Find(const char* name) const {
  if (!name || !*name) return nullptr;
  for (const TonmeshPakRecord& r : packs_) {
    if (SameNoCase(r.displayName, name)) return &r;
  }
  for (const TonmeshPakRecord& r : packs_) {
    if (SameNoCase(r.folderPath, name) || SameNoCase(r.folder, name)) return &r;
  }
  return nullptr;
}

const TonmeshPakRecord* TonmeshPackList::MakeCurrent(const char* name) {
  if (packs_.empty()) return nullptr;
  const TonmeshPakRecord* r = Find(name);
  if (!r) r = &packs_.front();
  // The subtraction yields an index because Find and front() both point into packs_.
  current_ = static_cast<int32_t>(r - packs_.data());
  if (onSelected) onSelected(*r);
  return r;
}

const TonmeshPakRecord* TonmeshPackList::Current() const {
  return current_ >= 0 && current_ < Count() ? &packs_[static_cast<size_t>(current_)] : nullptr;
}

// An unknown folder selects the first pack and still returns ZV_OK; the error appears when the
// list is empty. Display names match too, since the lookup is Find.
ZvResult TonmeshPackList::SelectPack(const char* folder) {
  return MakeCurrent(folder) ? ZV_OK : ZV_ERR_ARG;
}

bool TonmeshPackList::IsPackPresent(const char* folder) { return FindFolder(folder) != nullptr; }

bool TonmeshPackList::ListPackFiles(const char* folder, std::vector<TonmeshPackFile>* files) {
  const TonmeshPakRecord* r = FindFolder(folder);
  if (!r || !files || !context_) return false;
  // Cleared once the pack is known, so a false return leaves the caller's list untouched. A folder
  // that cannot be opened gives true with an empty list.
  files->clear();
  if (ZV_DIR* dir = context_->fileSystem.OpenDir(r->folderPath.c_str())) {
    while (ZvDirEntry* e = dir->Next()) {
      if (!e->isDirectory) files->push_back({e->name, e->size});
    }
    dir->Release();
  }
  return true;
}

ZvResult TonmeshPackList::CheckContentAllowed(const char* path) {
  // Calling an empty std::function would throw, so an unset check is tested for and counts as
  // allowed.
  return contentCheck ? contentCheck(path) : ZV_OK;
}

ZvResult TonmeshPackList::CheckRecordingAllowed(int32_t report) {
  return recordingCheck ? recordingCheck(report) : ZV_OK;
}

ZvResult TonmeshPackList::CheckSavingAllowed(int32_t report) {
  return savingCheck ? savingCheck(report) : ZV_OK;
}

bool TonmeshPackList::FindPack(const char* folder, TonmeshPackInfo* info) {
  const TonmeshPakRecord* r = FindFolder(folder);
  if (!r) return false;
  if (info) {
    info->folder = r->folder;
    info->state = r->suiok == 1 ? 1 : 0;
  }
  return true;
}

std::string TonmeshPackList::OpeningMixOf(const char* folder) {
  const TonmeshPakRecord* r = FindFolder(folder);
  return r ? r->openName : std::string();
}

bool TonmeshPackList::FindMakerPack(const char* name, TonmeshMakerPack* pack) {
  const TonmeshPakRecord* r = FindFolder(name);
  if (!r || !r->makerPack) return false;
  if (pack) {
    pack->folder = r->folder;
    pack->number = r->makerNumber;
    pack->files = r->makerTexts;
  }
  return true;
}

// If several packs carry the same number, the first listed is returned.
bool TonmeshPackList::FindMakerPackByNumber(int32_t number, TonmeshMakerPack* pack) {
  for (const TonmeshPakRecord& r : packs_) {
    if (!r.makerPack || r.makerNumber != number) continue;
    if (pack) {
      pack->folder = r.folder;
      pack->number = r.makerNumber;
      pack->files = r.makerTexts;
    }
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Pack rules

std::string TonmeshPak_ListRowText(const TonmeshPakRecord& pack) {
  if (pack.displayNameGiven) return pack.displayName;
  // Folder "Dawn" whose pak.xml sets no attributes gives "Dawn (131, C ?)".
  return pack.displayName + " (" + std::to_string(pack.tempo) + ", " + pack.root + " " +
         pack.scaleDisplay + ")";
}

int32_t TonmeshPak_StepTempo(int32_t tempo, int32_t step) {
  // Added in 64 bits so that extreme steps cannot overflow before the clamp: 245 + 10 gives 250,
  // and 40 - 10 gives 35.
  const int64_t t = static_cast<int64_t>(tempo) + step;
  return static_cast<int32_t>(std::min<int64_t>(250, std::max<int64_t>(35, t)));
}

std::string TonmeshPak_StepRoot(const std::string& root, int32_t step) {
  static const char* const kNotes[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                         "F#", "G",  "G#", "A",  "A#", "B"};
  // C++ remainders can be negative, hence the + 12 and second remainder. Reducing step first keeps
  // n + s small: n = 0 with step -1 gives -1, then 11, "B".
  const int32_t n = ((ParseNoteName(root.c_str()) % 12) + 12) % 12;
  const int32_t s = step % 12;
  return kNotes[((n + s) % 12 + 12) % 12];
}

// The order of the tests decides which message is reported when several rules refuse.
int32_t TonmeshPak_CheckContent(const TonmeshPackList& packs, const TonmeshPackCheckState& state,
                                const char* path, int32_t* notSavable) {
  if (notSavable) *notSavable = 0;
  if (!path || path[0] == '[' || !std::strchr(path, '/')) return 0;
  const std::string folder = TonmeshMix_PackOfPath(path);
  // The current pack's own content passes before any switch or permission word is looked at.
  if (!folder.empty() && ZvFile_CompareNoCase(folder.c_str(), state.currentFolder.c_str()) == 0)
    return 0;
  // Comes before the pack lookup, so it also refuses paths that belong to no listed pack; with
  // content enabled, those pass.
  if (!state.contentEnabled) return TONMESH_PAK_MSG_CONTENT_OFF;
  const TonmeshPakRecord* pack = folder.empty() ? nullptr : packs.FindFolder(folder.c_str());
  if (!pack) return 0;
  if (pack->suiok != 1) return TONMESH_PAK_MSG_NOT_USABLE;
  if (state.recording && pack->srm == 0) return TONMESH_PAK_MSG_NOT_WHILE_RECORDING;
  // With sps 0 the pack's root must match the mix's by text, ignoring case; with sts 0 the tempos
  // must be equal, so a 120 pack is refused in a 125 mix.
  if (pack->sps == 0 && ZvFile_CompareNoCase(pack->root.c_str(), state.mixRoot.c_str()) != 0)
    return TONMESH_PAK_MSG_ROOT;
  if (pack->sts == 0 && pack->tempo != state.mixTempo) return TONMESH_PAK_MSG_TEMPO;
  if (state.recording && pack->srs == 0 && notSavable) *notSavable = 1;
  return 0;
}

int32_t TonmeshPak_CheckCells(const TonmeshPackList& packs, const TonmeshPackCheckState& state,
                              const std::vector<std::string>& cellTexts, int32_t saving) {
  // The general switch for the chosen action is tested first, so it refuses even with no cells.
  // After that the first cell whose pack refuses settles the result.
  if (saving ? !state.savingEnabled : !state.recordingEnabled)
    return saving ? TONMESH_PAK_MSG_SAVING_OFF : TONMESH_PAK_MSG_RECORDING_OFF;
  for (const std::string& text : cellTexts) {
    if (text.empty() || text.find('/') == std::string::npos) continue;
    const std::string folder = TonmeshMix_PackOfPath(text);
    // Cells of the current pack, of no pack or of an unlisted pack place no restriction.
    if (folder.empty() || ZvFile_CompareNoCase(folder.c_str(), state.currentFolder.c_str()) == 0)
      continue;
    const TonmeshPakRecord* pack = packs.FindFolder(folder.c_str());
    if (!pack) continue;
    if (!saving && pack->srm == 0) return TONMESH_PAK_MSG_NOT_WHILE_RECORDING;
    if (saving && pack->srs == 0) return TONMESH_PAK_MSG_NOT_SAVABLE;
  }
  return 0;
}
