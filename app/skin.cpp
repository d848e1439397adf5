/*
 * Chooses a skin folder that suits the screen, reads its skin.xml by plain text search without
 * building a tree, and turns the values into a cell grid, colours, text boxes and image paths. The
 * base class lists candidate folders when constructed; a load then picks one, or takes a named
 * file, and keeps paths, sizes, help and gadget values in one copyable state. The derived class
 * parses the same text into a scratch object and commits it only when complete, so a failed load
 * leaves the former skin in place. A load has to succeed before the grid can be handed to the
 * audio core.
 */
#include "app/skin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/zv_catalog.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_load.h"
#include "foundation/zv_string.h"
#include "foundation/zv_xml.h"
#include "gui/zv_host_surface.h"
#include "mixer/qel_context.h"

namespace {

// Only ASCII letters, digits and the underscore count, so SkinKeyValue accepts a key that follows
// a blank, a quote or a hyphen as a whole word.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Folds A to Z only. Other bytes must match exactly, so UTF-8 names that differ in the case of an
// accented letter are different.
bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

int32_t Len32(const std::string& s) { return static_cast<int32_t>(s.size()); }

// A decimal number as atoi reads it (blanks, sign, digits), saturated, from
// p up to end; *next gets the first character after it.
int32_t ReadDecimal(const char* p, const char* end, const char** next, bool sign = true) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  bool negative = false;
  if (sign && p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  int64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    // Capping at 2147483648 on each digit keeps v * 10 far from the int64_t limit however many
    // digits follow. The cap is one above INT32_MAX so that a minus sign can still reach
    // INT32_MIN: 99999999999 ends as 2147483647, -99999999999 as -2147483648.
    v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t{1} << 31);
    ++p;
  }
  // Text without a digit gives 0, with *next at the first character that could not be used, so
  // callers detect bad input by looking at that character.
  if (next) *next = p;
  v = negative ? -v : v;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// ZvParseInt of the bytes [p, end): copied so that the number stops there.
int32_t ParseIntIn(const char* p, const char* end) {
  std::string s(p, static_cast<size_t>(end - p));
  return ZvParseInt(s.c_str());
}

// end must not lie before p, because the difference becomes an unsigned count. An empty range
// finds nothing.
const char* FindCharIn(const char* p, const char* end, char c) {
  const void* f = std::memchr(p, c, static_cast<size_t>(end - p));
  return static_cast<const char*>(f);
}

// Text of at most max bytes, cut where a character begins.
void CutUtf8(std::string* s, size_t max) {
  if (s->size() <= max) return;
  // Byte n is the first one dropped. While it is a continuation byte the cut moves back, so a
  // character that would be split goes entirely: with max 4, "abc" plus a two-byte character is
  // cut to 3 bytes.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>((*s)[n]) & 0xC0) == 0x80) --n;
  s->resize(n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Scanning

const char* SkinSectionSpan(const char* text, int32_t length, const char* name,
                            int32_t* spanLength) {
  if (spanLength) *spanLength = 0;
  if (!text || length <= 0 || !name || !*name) return nullptr;
  // open lacks the closing bracket because attributes may follow the name. The span covers both
  // tags: an element vis holding only x="1" spans 17 characters, 11 for the opening tag and 6 for
  // the closing one.
  const std::string open = std::string("<") + name;
  const std::string close = std::string("</") + name + ">";
  const char* end = text + length;
  const char* p = text;
  // The search knows nothing of nesting or XML comments: the first opening tag with this exact
  // name wins and is paired with the first closing tag after it.
  while (p < end) {
    const char* o = ZvStrFindNoCase(p, static_cast<int32_t>(end - p), open.c_str(), Len32(open));
    if (!o) return nullptr;
    const char* after = o + open.size();
    // "<help" must not take "<helppanel".
    if (after < end && (*after == ' ' || *after == '\t' || *after == '\r' || *after == '\n' ||
                        *after == '>' || *after == '/')) {
      const char* c =
          ZvStrFindNoCase(after, static_cast<int32_t>(end - after), close.c_str(), Len32(close));
      // A self-closed element with no closing tag after it also ends here. Searching on would not
      // help, since a later opening tag would lack a closing one too.
      if (!c) return nullptr;
      if (spanLength) *spanLength = static_cast<int32_t>(c + close.size() - o);
      return o;
    }
    p = after;
  }
  return nullptr;
}

const char* SkinKeyValue(const char* span, int32_t length, const char* key,
                         int32_t* valueLength) {
  if (valueLength) *valueLength = 0;
  if (!span || length <= 0 || !key || !*key) return nullptr;
  // The equals sign and quote belong to the pattern, so a key with blanks around the equals sign
  // is not found.
  const std::string pattern = std::string(key) + "=\"";
  const char* end = span + length;
  const char* p = span;
  while (p < end) {
    const char* k =
        ZvStrFindNoCase(p, static_cast<int32_t>(end - p), pattern.c_str(), Len32(pattern));
    if (!k) return nullptr;
    // A hit inside a longer name is passed over: for key x in ox="3" x="7" the first hit follows
    // an o, so the result is 7. Comparing with span first avoids reading the byte before it.
    if (k == span || !IsNameChar(k[-1])) {
      const char* v = k + pattern.size();
      const char* q = FindCharIn(v, end, '"');
      if (!q) return nullptr;
      // The result points into the caller's text, ends at the quote and not at a null, and is
      // valid only while that text lives. Entities are not decoded.
      if (valueLength) *valueLength = static_cast<int32_t>(q - v);
      return v;
    }
    p = k + 1;
  }
  return nullptr;
}

int32_t SkinKeyInt(const char* span, int32_t length, const char* key, int32_t def) {
  int32_t n = 0;
  const char* v = SkinKeyValue(span, length, key, &n);
  // A missing key, an empty value and a null span all give def. Parse relies on the null span for
  // sections that may be absent.
  if (!v || n == 0) return def;
  return ParseIntIn(v, v + n);
}

// ---------------------------------------------------------------------------
// SkinBase

SkinBase::SkinBase(ZvContext* context, ZvHostSurface* host, const char* root)
    : ZvSkin(0, root ? root : ""), context_(context), host_(host), root_(root ? root : "") {
  // Noted once as the fallback for ScreenSize, which asks the host again later.
  if (host_) {
    const ZvSize s = host_->GetSize();
    if (s.width > 0 && s.height > 0) {
      hostWidth_ = s.width;
      hostHeight_ = s.height;
    }
  }
  // On the empty list, mode 1 just adds what the root holds. The result is dropped because a skin
  // file can still be loaded by its own path when no folder was found.
  ScanSkins(1);
}

SkinBase::~SkinBase() = default;

int32_t SkinBase::GetSetting(int32_t id) {
  // Even ids from 2 to 20 answer a constant 1 and the odd id after each gives the value; from 22
  // on there are values only. An unknown id gives 0, which looks the same as a stored 0.
  const SkinGadgetValues& g = state_.gadgets;
  switch (id) {
    case 1:
      return state_.folder.empty() ? 0 : 1;  // the text itself: GetFolder
    case 2: case 4: case 6: case 8: case 10: case 12: case 14: case 16: case 18: case 20:
      return 1;
    case 3: return g.focusc;
    case 5: return g.listtc;
    case 7: return g.listbc;
    case 9: return g.listbfc;
    case 11: return g.listsbbc;
    case 13: return g.listsgfc;
    case 15: return g.listsgbc;
    case 17: return g.listcornerTransparent;
    case 19: return g.listgrabberFixedHeight;
    case 21: return g.listgrabberTransparent;
    case 22: return g.dfs;
    case 23: return g.sliderindent;
    case 24: return g.sliderbackground;
    default: return 0;
  }
}

void SkinBase::ForceScreenSize(int32_t width, int32_t height) {
  // Negative values become 0. ScreenSize uses the pair only when both are positive, so 320 by 0
  // forces nothing and 0 by 0 returns to the host's size. A skin already loaded is not chosen
  // again.
  forcedWidth_ = std::max(width, 0);
  forcedHeight_ = std::max(height, 0);
}

void SkinBase::ScreenSize(int32_t* w, int32_t* h) const {
  if (forcedWidth_ > 0 && forcedHeight_ > 0) {
    *w = forcedWidth_;
    *h = forcedHeight_;
    return;
  }
  *w = hostWidth_;
  *h = hostHeight_;
  // Asked afresh so that a changed screen size counts at the next load. If either side is not
  // positive, the size seen at construction stands.
  if (host_) {
    const ZvSize s = host_->GetSize();
    if (s.width > 0 && s.height > 0) {
      *w = s.width;
      *h = s.height;
    }
  }
}

bool SkinBase::LoadText(const char* path, std::string* text) const {
  if (!context_ || !path || !*path) return false;
  ZvStat st;
  if (StatText(path, &st) != 0 || (st.mode & ZV_STAT_DIRECTORY) ||
      st.size > static_cast<uint32_t>(kMaxSkinFile))
    return false;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> owned;
  if (shippedOnly_) {
    owned.reset(context_->fileSystem.LoadArchivedFile(path, &size));
  } else {
    ZvPtrResult<uint8_t> r = ZvLoadFileToBuffer(path, &size, &context_->fileSystem, nullptr);
    if (r.ok()) owned.reset(r.ptr);
  }
  if (!owned) return false;
  // Checked again on the bytes really read, since the earlier test used only the size from the
  // stat. *text is written on success alone.
  if (size > static_cast<uint32_t>(kMaxSkinFile)) return false;
  text->assign(reinterpret_cast<const char*>(owned.get()), size);
  return true;
}

int SkinBase::StatText(const char* path, ZvStat* st) const {
  // Uses context_ without a test, so callers check it first, as LoadText and Exists do.
  return shippedOnly_ ? context_->fileSystem.StatArchived(path, st)
                      : context_->fileSystem.Stat(path, st);
}

ZvResult SkinBase::UseShippedOnly() {
  // The flag must be set before the scan, because ScanSkins reads each skin.xml through LoadText.
  // Mode 0 empties the list first, so folders whose file is not in an archive drop out. The skin
  // loaded at present stays.
  shippedOnly_ = true;
  return ScanSkins(0);
}

bool SkinBase::Exists(const char* path, bool* isFolder) const {
  // A missing path also reports false here, so the return value has to be looked at first.
  if (isFolder) *isFolder = false;
  if (!context_ || !path || !*path) return false;
  ZvStat st;
  if (StatText(path, &st) != 0) return false;
  if (isFolder) *isFolder = (st.mode & ZV_STAT_DIRECTORY) != 0;
  return true;
}

ZvResult SkinBase::GetIntPairs(const char* text, int32_t length, const char* key, int32_t* out,
                               int32_t capacity, int32_t* count) {
  if (count) *count = 0;
  int32_t n = 0;
  const char* v = SkinKeyValue(text, length, key, &n);
  // capacity counts pairs, so 1 needs room for two numbers in out. A missing key is an error that
  // leaves out as it was; callers that ignore it keep their preset 0, 0.
  if (!v || capacity < 1) return ZV_ERR_ARG;
  // From the key itself, so the tuple reader sees this key and no other.
  const char* k = v - std::strlen(key) - 2;
  // For the key size, k lies 4 + 2 = 6 characters before the value, and the + 1 below takes in the
  // closing quote, so the reader gets the complete attribute.
  const std::string pattern = std::string(key) + "=\"";
  return ZvXml_GetIntTuples(k, static_cast<int32_t>(v + n + 1 - k), pattern.c_str(), out,
                            capacity, 2, count);
}

ZvResult SkinBase::ScanSkins(int32_t mode) {
  if (!context_) return ZV_ERR_ARG;
  // Mode 1 refreshes: known folders keep their entries, new ones are added, and those whose
  // skin.xml has gone are removed at the end. Other modes start afresh, and as the list is emptied
  // before the directory is opened, a failed open leaves it empty.
  if (mode != 1) variants_.clear();
  ZV_DIR* dir = context_->fileSystem.OpenDir(root_.c_str());
  if (!dir) return ZV_ERR_ARG;
  while (ZvDirEntry* e = dir->Next()) {
    // Skipping names that start with a dot also covers the directory's own "." and ".." entries.
    if (!e->isDirectory || e->name[0] == '.' || e->name[0] == 0) continue;
    const std::string name = e->name;
    if (Len32(name) > kMaxName) continue;
    SkinVariant v;
    v.folder = root_ + "/" + name;
    v.skinXml = v.folder + "/skin.xml";
    if (Len32(v.folder) > kMaxName || Len32(v.skinXml) > kMaxName) continue;
    std::string text;
    if (!LoadText(v.skinXml.c_str(), &text)) continue;
    int32_t spanLength = 0;
    const char* span = SkinSectionSpan(text.data(), Len32(text), "screen", &spanLength);
    // A folder is listed only if its skin.xml loads and has a screen section. A missing size key
    // is accepted and stored as 0 by 0.
    if (!span) continue;
    int32_t size[2] = {0, 0};
    int32_t pairs = 0;
    GetIntPairs(span, spanLength, "size", size, 1, &pairs);
    // The entry already listed wins, so a size edited in a known folder's file is picked up only
    // by a scan in another mode.
    if (mode == 1 && std::any_of(variants_.begin(), variants_.end(), [&](const SkinVariant& o) {
          return SameNoCase(o.folder, v.folder);
        }))
      continue;
    v.name = name;
    const size_t underscore = name.find('_');
    // The underscore stays in the family: big_320 gives "big_", and a name without one gives an
    // empty family. SelectVariant compares the whole text, so its family argument must carry the
    // underscore too.
    v.family = underscore == std::string::npos ? std::string() : name.substr(0, underscore + 1);
    v.width = size[0];
    v.height = size[1];
    variants_.push_back(std::move(v));
  }
  dir->Release();
  if (mode == 1) {
    // Entries kept from an earlier scan may refer to files deleted since. A directory that now
    // bears the file's name counts as gone.
    variants_.erase(std::remove_if(variants_.begin(), variants_.end(),
                                   [&](const SkinVariant& v) {
                                     bool folder = false;
                                     return !Exists(v.skinXml.c_str(), &folder) || folder;
                                   }),
                    variants_.end());
  }
  // An empty list is an error even when the directory itself could be read.
  return variants_.empty() ? ZV_ERR_ARG : ZV_OK;
}

ZvResult SkinBase::SelectVariant(std::string* folder, std::string* text, const char* family) {
  // A null family selects only folders whose name has no underscore before the rest, since their
  // family is empty too.
  const std::string fam = family ? family : "";
  int32_t W = 0, H = 0;
  ScreenSize(&W, &H);
  const SkinVariant* chosen = nullptr;
  std::string loaded;
  // The first pass wants the exact size and family and takes the first file that loads, so an
  // unreadable folder does not block another of the same size.
  for (const SkinVariant& v : variants_) {
    if (v.width == W && v.height == H && SameNoCase(v.family, fam) &&
        LoadText(v.skinXml.c_str(), &loaded)) {
      chosen = &v;
      break;
    }
  }
  if (!chosen) {
    const SkinVariant* fit = nullptr;
    const SkinVariant* nearest = nullptr;
    int64_t fitArea = -1;
    int64_t nearestDistance = 0;
    for (const SkinVariant& v : variants_) {
      if (!SameNoCase(v.family, fam)) continue;
      if (v.width == W && v.height == H) {
        fit = &v;
        break;
      }
      // A skin may exceed the screen by up to 2 pixels each way and still fit: 322 by 242 passes
      // on a 320 by 240 screen, 323 by 242 does not. The int64_t arithmetic keeps the subtraction
      // and the area from overflowing.
      if (int64_t{v.width} - 2 <= W && int64_t{v.height} - 2 <= H) {
        const int64_t area = int64_t{v.width} * v.height;
        // The largest fitting area wins, and equal areas keep the earlier entry. Starting from -1
        // lets a 0 by 0 entry be taken when nothing else fits, ahead of any skin too large for the
        // screen.
        if (area > fitArea) {
          fit = &v;
          fitArea = area;
        }
      } else if (!fit) {
        // Counts only if nothing fits. On a 320 by 240 screen, 400 by 240 is 80 away and 360 by
        // 300 is 40 + 60 = 100 away, so the first is nearer.
        const int64_t d = std::llabs(int64_t{v.width} - W) + std::llabs(int64_t{v.height} - H);
        if (!nearest || d < nearestDistance) {
          nearest = &v;
          nearestDistance = d;
        }
      }
    }
    chosen = fit ? fit : nearest;
    if (!chosen || !LoadText(chosen->skinXml.c_str(), &loaded)) return ZV_ERR_ARG;
  }
  // The state changes only from here on, after the file has been read, so a failed call leaves it
  // alone.
  state_.chosenWidth = chosen->width;
  state_.chosenHeight = chosen->height;
  state_.folder = chosen->folder;
  state_.loadedPath = chosen->skinXml;
  if (folder) *folder = chosen->folder;
  if (text) *text = std::move(loaded);
  return ZV_OK;
}

// A full copy. All that SkinBase::Load changes, help and gadget values included, lives in state_,
// so restoring the copy undoes a load.
SkinBase::LoadedState SkinBase::SaveState() const { return state_; }

void SkinBase::RestoreState(const LoadedState& s) { state_ = s; }

ZvResult SkinBase::Load(const char* path, std::string* text, const char* family) {
  const LoadedState old = state_;
  bool isFolder = false;
  // Nothing has changed yet, so this return needs no restore. A path that names a folder serves
  // only as a test of existence: the skin then comes from the scanned list by size and family.
  if (!path || !*path || !Exists(path, &isFolder)) return ZV_ERR_ARG;
  state_.folder.clear();
  std::string loaded;
  bool byFile = false;
  if (!isFolder) {
    std::string p = path;
    const size_t slash = p.rfind('/');
    // A file that exists but cannot be loaded, for instance one larger than kMaxSkinFile, falls
    // through to SelectVariant. For a file that does load, family plays no part.
    if (LoadText(path, &loaded)) {
      byFile = true;
      state_.folder = slash == std::string::npos ? std::string() : p.substr(0, slash);
    }
  }
  if (!byFile) {
    std::string folder;
    if (SelectVariant(&folder, &loaded, family) != ZV_OK) {
      state_ = old;
      return ZV_ERR_ARG;
    }
  }
  int32_t spanLength = 0;
  // ScanSkins checked listed files for this section, but a file given by path may never have been
  // scanned, and a listed one may have changed since.
  const char* span = SkinSectionSpan(loaded.data(), Len32(loaded), "screen", &spanLength);
  if (!span) {
    state_ = old;
    return ZV_ERR_ARG;
  }
  int32_t size[2] = {0, 0};
  int32_t pairs = 0;
  GetIntPairs(span, spanLength, "size", size, 1, &pairs);
  state_.designWidth = size[0];
  state_.designHeight = size[1];
  // For a listed folder SelectVariant has already set these, with the size found by the scan;
  // designWidth and designHeight come from the text just read.
  if (byFile) {
    state_.loadedPath = path;
    state_.chosenWidth = size[0];
    state_.chosenHeight = size[1];
  }
  ReadHelp(loaded.data(), Len32(loaded));
  ReadGadgets(loaded.data(), Len32(loaded));
  if (text) *text = std::move(loaded);
  return ZV_OK;
}

void SkinBase::ReadHelp(const char* text, int32_t length) {
  // Starts from the type's own defaults, which stand when there is no help section. Within a
  // section, a missing number takes the default given here. The fresh object keeps an earlier
  // skin's values from carrying over.
  SkinHelpValues h;
  int32_t n = 0;
  if (const char* s = SkinSectionSpan(text, length, "help", &n)) {
    h.vx = SkinKeyInt(s, n, "vx", 50);
    h.vy = SkinKeyInt(s, n, "vy", 50);
    h.vf = SkinKeyInt(s, n, "vf", 9);
    h.vc = SkinKeyInt(s, n, "vc", 0);
    h.va = SkinKeyInt(s, n, "va", 0);
    h.fc = SkinKeyInt(s, n, "fc", 255);
    h.uc = SkinKeyInt(s, n, "uc", 0xff0000);
    h.hrc = SkinKeyInt(s, n, "hrc", 0);
    h.hpc = SkinKeyInt(s, n, "hpc", 0xff00);
    h.hbwi = SkinKeyInt(s, n, "hbwi", 2);
    h.hbwh = SkinKeyInt(s, n, "hbwh", 2);
    int32_t tl = 0;
    if (const char* t = SkinKeyValue(s, n, "tags", &tl)) {
      h.tags.assign(t, static_cast<size_t>(tl));
      // Tags that are too long are shortened, not refused.
      CutUtf8(&h.tags, kMaxHelpTags);
    }
  }
  state_.help = std::move(h);
}

void SkinBase::ReadGadgets(const char* text, int32_t length) {
  SkinGadgetValues g;  // the presets
  int32_t n = 0;
  if (const char* s = SkinSectionSpan(text, length, "gadgets", &n)) {
    g.focusc = SkinKeyInt(s, n, "focusc", 0xff0000);
    g.listtc = SkinKeyInt(s, n, "listtc", 0);
    g.listbc = SkinKeyInt(s, n, "listbc", 0xffffff);
    g.listbfc = SkinKeyInt(s, n, "listbfc", 0xd6d6d6);
    g.listsbbc = SkinKeyInt(s, n, "listsbbc", 0x505050);
    g.listsgfc = SkinKeyInt(s, n, "listsgfc", 0x9ca6a5);
    g.listsgbc = SkinKeyInt(s, n, "listsgbc", 0x505050);
    g.listcornerTransparent = SkinKeyInt(s, n, "listcorner_transparentcolour", 0);
    g.listgrabberFixedHeight = SkinKeyInt(s, n, "listgrabber_fixedheight", 0);
    g.listgrabberTransparent = SkinKeyInt(s, n, "listgrabber_transparentcolour", 0);
    g.dfs = SkinKeyInt(s, n, "dfs", 0);
    g.sliderindent = SkinKeyInt(s, n, "sliderindent", 5);
    // The constant is above INT32_MAX, hence the cast; it is stored as -16777216.
    g.sliderbackground = SkinKeyInt(s, n, "sliderbackground", static_cast<int32_t>(0xff000000u));
    // Only 1 turns this on; 2 or -1 count as 0.
    g.showboundary = SkinKeyInt(s, n, "showboundary", 0) == 1 ? 1 : 0;
  }
  state_.gadgets = g;
}

std::string SkinBase::ImagePath(const char* sub, const char* file) const {
  // A null part counts as empty text, so without sub the path has two slashes in a row.
  return state_.folder + "/" + (sub ? sub : "") + "/" + (file ? file : "");
}

std::string SkinBase::ImagePath(const char* file) const {
  return state_.folder + "/" + (file ? file : "");
}

// ---------------------------------------------------------------------------
// AudioGrid

AudioGrid::~AudioGrid() { ReleaseCells(); }

TonmeshGridCell* AudioGrid::Cell(int32_t column, int32_t row) {
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return nullptr;
  // Cells lie row by row: with 5 columns, column 2 of row 1 is element 2 + 5 = 7. Parse and
  // TonmeshSkin_ApplyCellValues use the same formula, so all three must change together.
  return &cells_[static_cast<size_t>(column) + static_cast<size_t>(columns_) * row];
}

const TonmeshGridCell* AudioGrid::Cell(int32_t column, int32_t row) const {
  // The cast only borrows the bounds check and index of the other overload; nothing is modified,
  // and the result is const again.
  return const_cast<AudioGrid*>(this)->Cell(column, row);
}

void AudioGrid::ReleaseCells() {
  // Swapping with an empty vector gives the memory back, which clear() need not do. columns_ and
  // rows_ keep their values, so Cell must not be used until cells_ is filled again.
  std::vector<TonmeshGridCell>().swap(cells_);
}

int AudioGrid::ApplyTo(QelAppTonmeshCore* core) const {
  // The core gets the layout first, and its cells are asked for only after Init succeeded. Cells
  // it does not offer are skipped below, and the result is still 1.
  if (!core || !core->Init(&layout_)) return 0;
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      TonmeshGridCell* to = core->GetCell(c, r);
      const TonmeshGridCell* from = Cell(c, r);
      if (!to || !from) continue;
      // Copied field by field, so anything else in the core's cell stays as Init left it.
      to->kind = from->kind;
      to->advanced = from->advanced;
      to->left = from->left;
      to->right = from->right;
      to->width = from->width;
      to->top = from->top;
      to->bottom = from->bottom;
      to->height = from->height;
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------
// TonmeshSkin: the parse

namespace {

// Ids run from 0 to 45 without 6 and 31 and are not in order, so a row's index is not its id:
// index 0 holds id 28.
const TonmeshSkinImage kImages[] = {
    {28, "screens", "tnm_list.png"},
    {45, "screens", "svl_fx_background.png"},
    {0, "screens", "tnm_load.png"},
    {1, "screens", "mxr_background.png"},
    {35, "screens", "tnm_close.png"},
    {25, "overlays", "tnm_fx_eq.png"},
    {36, "overlays", "tnm_alert.png"},
    {2, "overlays", "mxr_play.png"},
    {3, "overlays", "mxr_record_on.png"},
    {4, "overlays", "mxr_volume.png"},
    {5, "overlays", "mxr_volume_shadow.png"},
    {7, "overlays", "mxr_mote_1.png"},
    {8, "overlays", "mxr_mote_2.png"},
    {9, "overlays", "mxr_mote_3.png"},
    {10, "overlays", "mxr_mote_4.png"},
    {11, "overlays", "mxr_mote_empty.png"},
    {12, "overlays", "mxr_button_mute.png"},
    {13, "overlays", "mxr_memory_mutesolo.png"},
    {14, "overlays", "mxr_flag_mute_on.png"},
    {15, "overlays", "mxr_flag_solo_on.png"},
    {16, "overlays", "mxr_skip.png"},
    {17, "overlays", "mxr_silent.png"},
    {18, "overlays", "mxr_flag_section1.png"},
    {19, "overlays", "mxr_flag_section2.png"},
    {20, "overlays", "mxr_flag_section3.png"},
    {21, "overlays", "mxr_flag_section4.png"},
    {22, "overlays", "mxr_flag_spot_default.png"},
    {23, "overlays", "mxr_flag_sequence.png"},
    {24, "overlays", "mxr_flag_spot_oneshot.png"},
    {26, "overlays", "mxr_cell_record.png"},
    {27, "overlays", "mxr_cell_midi.png"},
    {29, "overlays", "tnm_listsb_grabback.png"},
    {30, "overlays", "tnm_listsb_grabber.png"},
    {32, "overlays", "mxr_track_pan.png"},
    {33, "overlays", "mxr_fx_main.png"},
    {34, "overlays", "mxr_fx_track.png"},
    {37, "overlays", "tnm_icon_player.png"},
    {38, "overlays", "tnm_icon_synvale.png"},
    {39, "overlays", "tnm_icon_performer.png"},
    {40, "overlays", "tnm_icon_help.png"},
    {41, "overlays", "tnm_icon_share.png"},
    {42, "overlays", "tnm_icon_copy.png"},
    {43, "overlays", "tnm_icon_tidyfiles.png"},
    {44, "overlays", "tnm_icon_exit.png"},
};
// ImageIdAt takes kImageCount as its bound, so adding or removing a row without changing the
// constant stops the build here.
static_assert(sizeof(kImages) / sizeof(kImages[0]) == TonmeshSkin::kImageCount, "44 images");

}  // namespace

// Everything a parse makes; moved into the skin only when the whole parse
// succeeded.
struct TonmeshSkin::Parsed {
  TonmeshSkinGridKeys grid;
  std::vector<TonmeshSkinTrack> tracks;
  int32_t tracksFlag = 1;
  std::vector<TonmeshSkinMagic> magic;
  std::vector<int32_t> cellLines;
  std::vector<TonmeshGridCell> cells;
  int32_t columns = 0;
  int32_t rows = 0;
  TonmeshSkinGlobVol globVol;
  int32_t helpPanelX[2] = {0, 0};
  int32_t helpPanelY[2] = {0, 0};
  TonmeshSkinVolCell volCell;
  TonmeshSkinList list;
  TonmeshSkinBox splash;
  int32_t splashColour = 0;
  TonmeshSkinBox vis;
  int32_t visDrawFocus = 0;
  TonmeshSkinDraw draw;
  TonmeshSkinFxEq fxEq;
  TonmeshSkinUi ui;
  TonmeshSkinColours colours;
  TonmeshSkinClose close;
  int32_t kindColumn[TONMESH_SKIN_KINDS];
  int32_t kindRow[TONMESH_SKIN_KINDS];

  Parsed() {
    // -1 means that no cell recorded this kind; KindColumn and KindRow pass it on to callers.
    std::fill(std::begin(kindColumn), std::end(kindColumn), -1);
    std::fill(std::begin(kindRow), std::end(kindRow), -1);
  }

  void Remember(int32_t kind, int32_t c, int32_t r) {
    switch (kind) {
      // For these kinds the last cell wins: a block 0-3,1-2 of kind 8 is remembered as column 3,
      // row 2. The number comes straight from the skin text, so the case labels also keep the
      // array index in range.
      case 1: case 2: case 4: case 5: case 8: case 9: case 11: case 19: case 22:
        kindColumn[kind] = c;
        kindRow[kind] = r;
        break;
      // The last column but the first row: a block 0-3,1-2 of kind 16 gives column 3, row 1.
      case 16:
        kindColumn[16] = c;
        if (kindRow[16] < 0) kindRow[16] = r;
        break;
      // Only the first row is kept; the column stays -1.
      case 17:
        if (kindRow[17] < 0) kindRow[17] = r;
        break;
      case 20:
        // The first cell wins. Testing the column is enough because both values are set together.
        if (kindColumn[20] < 0) {
          kindColumn[20] = c;
          kindRow[20] = r;
        }
        break;
      default:
        break;
    }
  }
};

namespace {

// One bound or range "a" or "a-b" ('-' is always the range mark); false
// when b < a.
bool ReadRange(const char** p, const char* end, int32_t* first, int32_t* last) {
  // Both reads refuse signs, since '-' marks a range: 2-5 gives 2 and 5, 7 gives 7 and 7, and 5-2
  // is refused. *p moves on only in the successful case.
  const char* next = nullptr;
  *first = ReadDecimal(*p, end, &next, false);
  *last = *first;
  if (next < end && *next == '-') {
    *last = ReadDecimal(next + 1, end, &next, false);
    if (*last < *first) return false;
  }
  *p = next;
  return true;
}

void RememberParsed(void* user, int32_t kind, int32_t c, int32_t r) {
  static_cast<TonmeshSkin::Parsed*>(user)->Remember(kind, c, r);
}

void RememberAdvanced(void* user, int32_t value, int32_t c, int32_t r) {
  // Slot 5 is shared with kind 5 of the plain list. Parse applies the advanced list second, so an
  // advanced value of 5 replaces what the kind left there.
  if (value != 5) return;
  auto* p = static_cast<TonmeshSkin::Parsed*>(user);
  p->kindColumn[5] = c;
  p->kindRow[5] = r;
}

}  // namespace

ZvResult TonmeshSkin_ApplyCellValues(const char* value, int32_t length, int32_t advanced,
                                     std::vector<TonmeshGridCell>* cells, int32_t columns,
                                     int32_t rows,
                                     void (*remember)(void* user, int32_t kind, int32_t c,
                                                      int32_t r),
                                     void* user) {
  // An absent or empty value is no error and leaves the cells as they were.
  if (!value || length <= 0) return ZV_OK;
  const char* p = value;
  const char* end = value + length;
  // An entry is columns, rows, value, and colons separate entries. In 0-2,1,7:3,0,5 columns 0 to 2
  // of row 1 get 7, then column 3 of row 0 gets 5. Later entries overwrite earlier ones. After an
  // error the entries before it remain written, so the caller has to discard the cells, as Parse
  // does.
  while (p < end) {
    int32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    if (!ReadRange(&p, end, &c0, &c1)) return ZV_ERR_ARG;
    if (p >= end || *p != ',') return ZV_ERR_ARG;
    ++p;
    if (!ReadRange(&p, end, &r0, &r1)) return ZV_ERR_ARG;
    if (p >= end || *p != ',') return ZV_ERR_ARG;
    ++p;
    const char* next = nullptr;
    const int32_t v = ReadDecimal(p, end, &next, false);
    // Ranges are cut to the grid: with 4 columns, 0-99 means 0 to 3, and an entry wholly outside
    // changes nothing and is no error. The cut also bounds the loops when a huge number was
    // saturated.
    for (int32_t r = std::max(r0, 0); r <= std::min(r1, rows - 1); ++r) {
      for (int32_t c = std::max(c0, 0); c <= std::min(c1, columns - 1); ++c) {
        TonmeshGridCell& cell = (*cells)[static_cast<size_t>(c) + static_cast<size_t>(columns) * r];
        if (advanced) {
          cell.advanced = v;
        } else {
          cell.kind = v;
        }
        // Called once per written cell, row by row. The first and last rules in Remember depend on
        // this order.
        if (remember) remember(user, v, c, r);
      }
    }
    // Text between the number and the next colon is skipped, and a colon at the very end is
    // allowed.
    const char* colon = FindCharIn(next, end, ':');
    if (!colon) break;
    p = colon + 1;
  }
  return ZV_OK;
}

namespace {

// "<grid tracks>": up to 20 entries "colour,label" or
// "colour,label,second,third". ZV_ERR_ARG for a malformed entry, a 21st, or
// a count other than trackCount; what was read stays.
ZvResult ReadTracks(const char* span, int32_t length, int32_t trackCount,
                    std::vector<TonmeshSkinTrack>* tracks, int32_t* flag) {
  *flag = 1;
  int32_t n = 0;
  const char* v = SkinKeyValue(span, length, "tracks", &n);
  if (!v) return trackCount == 0 ? ZV_OK : ZV_ERR_ARG;
  const char* p = v;
  const char* end = v + n;
  while (p < end) {
    const char* entryEnd = FindCharIn(p, end, ':');
    if (!entryEnd) entryEnd = end;
    // Tested before an entry is added, so the list cannot grow beyond the largest grid.
    if (static_cast<int32_t>(tracks->size()) >= AudioGrid::kMaxGridSize) return ZV_ERR_ARG;
    const char* fields[4];
    const char* fieldEnds[4];
    int32_t count = 0;
    // Splitting stops at four fields, so further commas do not make an entry malformed. 255,Bass
    // gives count 2, while 255,Bass,1 gives 3 and is refused below.
    for (const char* f = p; count < 4;) {
      const char* comma = FindCharIn(f, entryEnd, ',');
      fields[count] = f;
      fieldEnds[count] = comma ? comma : entryEnd;
      ++count;
      if (!comma) break;
      f = comma + 1;
    }
    if ((count != 2 && count != 4) || fieldEnds[1] == fields[1]) return ZV_ERR_ARG;
    TonmeshSkinTrack t;
    t.colour = ParseIntIn(fields[0], fieldEnds[0]);
    t.label.assign(fields[1], static_cast<size_t>(fieldEnds[1] - fields[1]));
    // One entry with four fields clears the flag for the whole list.
    if (count == 4) {
      t.second = ParseIntIn(fields[2], fieldEnds[2]);
      t.third = ParseIntIn(fields[3], entryEnd);
      *flag = 0;
    }
    tracks->push_back(t);
    p = entryEnd + 1;
  }
  return static_cast<int32_t>(tracks->size()) == trackCount ? ZV_OK : ZV_ERR_ARG;
}

// "<celllist magic>": up to 5 boxes "x,y,w,h,c" with c the character after
// the fourth comma. ZV_ERR_ARG for a sixth or a short entry.
ZvResult ReadMagic(const char* span, int32_t length, std::vector<TonmeshSkinMagic>* out) {
  int32_t n = 0;
  const char* v = SkinKeyValue(span, length, "magic", &n);
  if (!v) return ZV_OK;
  const char* p = v;
  const char* end = v + n;
  while (p < end) {
    if (out->size() >= 5) return ZV_ERR_ARG;
    TonmeshSkinMagic m;
    int32_t* fields[4] = {&m.x, &m.y, &m.w, &m.h};
    for (int32_t k = 0; k < 4; ++k) {
      const char* next = nullptr;
      *fields[k] = ReadDecimal(p, end, &next);
      const char* comma = FindCharIn(next, end, ',');
      const char* colon = FindCharIn(next, end, ':');
      // Without this test a box with too few numbers would borrow the comma of the box after it.
      if (!comma || (colon && colon < comma)) return ZV_ERR_ARG;
      p = comma + 1;
    }
    if (p >= end) return ZV_ERR_ARG;
    // Taken literally, whatever it is: in 1,2,30,40,# the key is #. The next search starts one
    // character further on, so the key may itself be a colon.
    m.key = *p;
    out->push_back(m);
    const char* colon = FindCharIn(p + 1, end, ':');
    if (!colon) break;
    p = colon + 1;
  }
  return ZV_OK;
}

}  // namespace

TonmeshSkin::TonmeshSkin(ZvContext* context, ZvHostSurface* host, const char* root, int32_t)
    : SkinBase(context, host, root) {
  // Until a load succeeds, each kind reads as not found.
  std::fill(std::begin(kindColumn_), std::end(kindColumn_), -1);
  std::fill(std::begin(kindRow_), std::end(kindRow_), -1);
  globalVolume_.kind = 18;
  globalVolume_.advanced = 18;
}

TonmeshSkin::~TonmeshSkin() {
  catalogue_.reset();
  cellLines_.clear();
  ReleaseCells();
}

ZvResult TonmeshSkin::Parse(const char* text, int32_t length, int32_t) {
  if (!text || length <= 0) return ZV_ERR_ARG;
  // Results gather in this scratch object, and each return before Commit drops it, so the live
  // skin keeps its values. The sections celladvlist, celllines, globvol, helppanel, colours and
  // close may be missing; without one of the others the parse fails.
  std::unique_ptr<Parsed> p(new (std::nothrow) Parsed);
  if (!p) return ZV_ERR_NOMEM;
  int32_t n = 0;
  const char* s = nullptr;

  // <grid>
  if (!(s = SkinSectionSpan(text, length, "grid", &n))) return ZV_ERR_ARG;
  TonmeshSkinGridKeys& g = p->grid;
  g.viscellsx = SkinKeyInt(s, n, "viscellsx", 0);
  g.cellsy = SkinKeyInt(s, n, "cellsy", 0);
  g.trackcount = SkinKeyInt(s, n, "trackcount", 0);
  g.cellsintrack = SkinKeyInt(s, n, "cellsintrack", 0);
  g.firsttrackcellx = SkinKeyInt(s, n, "firsttrackcellx", 0);
  g.firsttrackcelly = SkinKeyInt(s, n, "firsttrackcelly", 0);
  g.fxcolind = SkinKeyInt(s, n, "fxcolind", 0);
  g.celllockc = SkinKeyInt(s, n, "celllockc", 0);
  // There is one column more than viscellsx says: 9 makes 10 columns. Tracks have to lie inside as
  // well: with firsttrackcellx 1 and cellsintrack 9 the sum 10 just passes, and 2 with 9 is
  // refused.
  const int32_t K = kMaxGridSize;
  // Every later read indexes the cells and tracks by these: a grid that
  // does not fit is refused here.
  if (g.viscellsx < 0 || g.viscellsx + 1 > K || g.cellsy < 0 || g.cellsy > K ||
      g.trackcount < 0 || g.trackcount > K || g.cellsintrack < 0 || g.firsttrackcellx < 0 ||
      g.firsttrackcelly < 0 || g.firsttrackcellx + g.cellsintrack > g.viscellsx + 1 ||
      g.firsttrackcelly + g.trackcount > g.cellsy)
    return ZV_ERR_ARG;
  p->columns = g.viscellsx + 1;
  p->rows = g.cellsy;
  p->cells.resize(static_cast<size_t>(p->columns) * static_cast<size_t>(p->rows));
  ReadTracks(s, n, g.trackcount, &p->tracks, &p->tracksFlag);  // a bad list is not fatal

  // <celllist>
  if (!(s = SkinSectionSpan(text, length, "celllist", &n))) return ZV_ERR_ARG;
  {
    int32_t vl = 0;
    const char* v = SkinKeyValue(s, n, "value", &vl);
    if (TonmeshSkin_ApplyCellValues(v, vl, 0, &p->cells, p->columns, p->rows, RememberParsed,
                                    p.get()) != ZV_OK)
      return ZV_ERR_ARG;
    // The result is ignored, so boxes read before a bad or sixth entry stay in use.
    ReadMagic(s, n, &p->magic);
  }
  // <celladvlist>
  if ((s = SkinSectionSpan(text, length, "celladvlist", &n))) {
    int32_t vl = 0;
    const char* v = SkinKeyValue(s, n, "value", &vl);
    if (TonmeshSkin_ApplyCellValues(v, vl, 1, &p->cells, p->columns, p->rows, RememberAdvanced,
                                    p.get()) != ZV_OK)
      return ZV_ERR_ARG;
  }
  // <cellboundsx>, <cellboundsy>: one pair per column and row.
  int32_t boundsX[kMaxGridSize][2] = {};
  int32_t boundsY[kMaxGridSize][2] = {};
  // The counts are not compared with the grid. Both arrays start at zero, so a column or row
  // without a pair of its own spans 0 to 0, a size of 1.
  int32_t countX = 0, countY = 0;
  if (!(s = SkinSectionSpan(text, length, "cellboundsx", &n)) ||
      GetIntPairs(s, n, "value", &boundsX[0][0], K, &countX) != ZV_OK)
    return ZV_ERR_ARG;
  if (!(s = SkinSectionSpan(text, length, "cellboundsy", &n)) ||
      GetIntPairs(s, n, "value", &boundsY[0][0], K, &countY) != ZV_OK)
    return ZV_ERR_ARG;
  for (int32_t r = 0; r < p->rows; ++r) {
    for (int32_t c = 0; c < p->columns; ++c) {
      TonmeshGridCell& cell =
          p->cells[static_cast<size_t>(c) + static_cast<size_t>(p->columns) * r];
      cell.left = boundsX[c][0];
      cell.right = boundsX[c][1];
      // Both edges belong to the cell: 10 to 19 is a width of 10.
      cell.width = cell.right - cell.left + 1;
      cell.top = boundsY[r][0];
      cell.bottom = boundsY[r][1];
      cell.height = cell.bottom - cell.top + 1;
    }
  }
  // <celllines>
  if ((s = SkinSectionSpan(text, length, "celllines", &n))) {
    int32_t vl = 0;
    if (const char* v = SkinKeyValue(s, n, "value", &vl)) {
      // Steps back over the seven characters before the value, since the reader looks for the key
      // pattern itself. It reads groups of 5 numbers, and its result is not checked, so a bad list
      // does not fail the parse.
      const char* k = v - 7;  // value="
      ZvXml_GetIntTupleVector(k, static_cast<int32_t>(v + vl + 1 - k), "value=\"", &p->cellLines,
                              5);
    }
  }
  // <globvol>
  if ((s = SkinSectionSpan(text, length, "globvol", &n))) {
    TonmeshSkinGlobVol& gv = p->globVol;
    int32_t count = 0;
    gv.virtfocyind = SkinKeyInt(s, n, "virtfocyind", 0);
    // The results are dropped: without x or y the pairs keep their defaults, and Commit builds the
    // master slider from those.
    GetIntPairs(s, n, "x", gv.x, 1, &count);
    GetIntPairs(s, n, "y", gv.y, 1, &count);
    gv.sby = SkinKeyInt(s, n, "sby", -1);
    gv.sbtc = SkinKeyInt(s, n, "sbtc", -1);
    gv.sbkstc = SkinKeyInt(s, n, "sbkstc", -1);
    gv.sbksxo = SkinKeyInt(s, n, "sbksxo", 0);
    gv.sbksyo = SkinKeyInt(s, n, "sbksyo", 0);
    gv.increment = SkinKeyInt(s, n, "increment", 10);
  }
  // <helppanel>
  if ((s = SkinSectionSpan(text, length, "helppanel", &n))) {
    int32_t count = 0;
    GetIntPairs(s, n, "x", p->helpPanelX, 1, &count);
    GetIntPairs(s, n, "y", p->helpPanelY, 1, &count);
  }
  // <volcell>
  if (!(s = SkinSectionSpan(text, length, "volcell", &n))) return ZV_ERR_ARG;
  {
    TonmeshSkinVolCell& v = p->volCell;
    v.pixwidth = SkinKeyInt(s, n, "pixwidth", 0);
    v.cellind = SkinKeyInt(s, n, "cellind", 0);
    v.volpixheight = SkinKeyInt(s, n, "volpixheight", 0);
    v.y = SkinKeyInt(s, n, "y", 0);
    v.x = SkinKeyInt(s, n, "x", 0);
    v.w = SkinKeyInt(s, n, "w", 0);
    v.alwaysshowslider = SkinKeyInt(s, n, "alwaysshowslider", 0);
    v.increment = SkinKeyInt(s, n, "increment", 10);
  }
  // <list>
  if (!(s = SkinSectionSpan(text, length, "list", &n))) return ZV_ERR_ARG;
  {
    TonmeshSkinList& l = p->list;
    l.x = SkinKeyInt(s, n, "x", 0);
    l.y = SkinKeyInt(s, n, "y", 0);
    l.w = SkinKeyInt(s, n, "w", 0);
    l.h = SkinKeyInt(s, n, "h", 0);
    l.lbc = SkinKeyInt(s, n, "lbc", 0xffffff);
    l.ltc = SkinKeyInt(s, n, "ltc", 0);
    l.lstbc = SkinKeyInt(s, n, "lstbc", 0xd2d8d4);
    l.lsttc = SkinKeyInt(s, n, "lsttc", 0x505050);
    l.lst2bc = SkinKeyInt(s, n, "lst2bc", 0xd2d8d4);
    l.lst2tc = SkinKeyInt(s, n, "lst2tc", 0x505050);
    l.lstecbc = SkinKeyInt(s, n, "lstecbc", 0xd2d8d4);
    l.lstectc = SkinKeyInt(s, n, "lstectc", 0x505050);
    l.lsbfc = SkinKeyInt(s, n, "lsbfc", 0xd6d6d6);
    l.lsbbc = SkinKeyInt(s, n, "lsbbc", 0x505050);
    l.lsbdrf = SkinKeyInt(s, n, "lsbdrf", 0);
    l.lsbdrc = SkinKeyInt(s, n, "lsbdrc", 0);
    l.lsgbc = SkinKeyInt(s, n, "lsgbc", 0x505050);
    l.lsgfc = SkinKeyInt(s, n, "lsgfc", 0x9ca6a5);
    l.leph = SkinKeyInt(s, n, "leph", 2);
    l.lcornerTransparent = SkinKeyInt(s, n, "lcorner_transparentcolour", 0);
    l.lgrabberFixedHeight = SkinKeyInt(s, n, "lgrabber_fixedheight", 0);
    l.lgrabberTransparent = SkinKeyInt(s, n, "lgrabber_transparentcolour", 0);
    l.litemdepth = SkinKeyInt(s, n, "litemdepth", 0);
    l.lseparatorflag = SkinKeyInt(s, n, "lseparatorflag", 0);
    l.lseparatorcolour = SkinKeyInt(s, n, "lseparatorcolour", 0);
  }
  // <ksplash>
  if (!(s = SkinSectionSpan(text, length, "ksplash", &n))) return ZV_ERR_ARG;
  p->splash = {SkinKeyInt(s, n, "x", 0), SkinKeyInt(s, n, "y", 0), SkinKeyInt(s, n, "w", 0),
               SkinKeyInt(s, n, "h", 0)};
  p->splashColour = SkinKeyInt(s, n, "c", 0);
  // <vis>
  if (!(s = SkinSectionSpan(text, length, "vis", &n))) return ZV_ERR_ARG;
  p->vis = {SkinKeyInt(s, n, "x", 0), SkinKeyInt(s, n, "y", 0), SkinKeyInt(s, n, "w", 0),
            SkinKeyInt(s, n, "h", 0)};
  p->visDrawFocus = SkinKeyInt(s, n, "drawfocus", 0);
  // <draw>
  if (!(s = SkinSectionSpan(text, length, "draw", &n))) return ZV_ERR_ARG;
  {
    TonmeshSkinDraw& d = p->draw;
    struct Key {
      const char* name;
      int32_t* to;
    };
    // Each key here defaults to 0, so a new one needs only a row. pba is read apart because its
    // default is 3.
    const Key keys[] = {
        {"piecetitlex", &d.piecetitlex}, {"piecetitley", &d.piecetitley},
        {"piecetitlew", &d.piecetitlew}, {"piecetitleh", &d.piecetitleh},
        {"helptextx", &d.helptextx},     {"helptexty", &d.helptexty},
        {"helptextw", &d.helptextw},     {"helptexth", &d.helptexth},
        {"timetextx", &d.timetextx},     {"timetexty", &d.timetexty},
        {"timetextw", &d.timetextw},     {"timetexth", &d.timetexth},
        {"trackvx", &d.trackvx},         {"trackvy", &d.trackvy},
        {"playx", &d.playx},             {"playy", &d.playy},
        {"recx", &d.recx},               {"recy", &d.recy},
        {"motex", &d.motex},             {"motey", &d.motey},
        {"rtx", &d.rtx},                 {"rty", &d.rty},
        {"sbw", &d.sbw},                 {"midioffx", &d.midioffx},
        {"pbx", &d.pbx},                 {"pby", &d.pby},
        {"pbc", &d.pbc},                 {"pbf", &d.pbf},
        {"pbsi", &d.pbsi},
    };
    for (const Key& k : keys) *k.to = SkinKeyInt(s, n, k.name, 0);
    d.pba = SkinKeyInt(s, n, "pba", 3);
  }
  // <fxeq>
  if (!(s = SkinSectionSpan(text, length, "fxeq", &n))) return ZV_ERR_ARG;
  {
    TonmeshSkinFxEq& f = p->fxEq;
    f.bands = SkinKeyInt(s, n, "bands", 0);
    f.x = SkinKeyInt(s, n, "x", 0);
    f.y = SkinKeyInt(s, n, "y", 0);
    f.drawfocus = SkinKeyInt(s, n, "drawfocus", 0);
    f.initfocus = SkinKeyInt(s, n, "initfocus", 0);
    f.barx = SkinKeyInt(s, n, "barx", 0);
    f.bary = SkinKeyInt(s, n, "bary", 0);
    f.barh = SkinKeyInt(s, n, "barh", 0);
    f.barw = SkinKeyInt(s, n, "barw", 0);
    int32_t vl = 0;
    if (const char* v = SkinKeyValue(s, n, "map", &vl)) {
      const char* k = v - 5;  // map="
      int32_t count = 0;
      // Nine numbers form one row. mapCount is set only on success, and rows that may have been
      // written before a failure are wiped below.
      if (ZvXml_GetIntTuples(k, static_cast<int32_t>(v + vl + 1 - k), "map=\"", &f.map[0][0],
                             TonmeshSkinFxEq::kMaxMap, 9, &count) == ZV_OK) {
        f.mapCount = count;
      } else {
        std::memset(f.map, 0, sizeof f.map);  // a bad map is not fatal
      }
    }
  }
  // <ui>
  if (!(s = SkinSectionSpan(text, length, "ui", &n))) return ZV_ERR_ARG;
  {
    TonmeshSkinUi& u = p->ui;
    u.fontmainmenu = SkinKeyInt(s, n, "fontmainmenu", 0);
    u.fontlist = SkinKeyInt(s, n, "fontlist", 0);
    u.fontcell = SkinKeyInt(s, n, "fontcell", 0);
    u.fonttempo = SkinKeyInt(s, n, "fonttempo", 0);
    u.fonttitle = SkinKeyInt(s, n, "fonttitle", 0);
    u.fonttime = SkinKeyInt(s, n, "fonttime", 0);
    u.fonthelp = SkinKeyInt(s, n, "fonthelp", 0);
    // fontlist has to be read before this line and focuscol before tfocuscol, because they serve
    // as the defaults.
    u.fontviewhelp = SkinKeyInt(s, n, "fontviewhelp", u.fontlist);
    u.focuscol = SkinKeyInt(s, n, "focuscol", 0);
    u.tfocuscol = SkinKeyInt(s, n, "tfocuscol", u.focuscol);
    u.focuslockcol = SkinKeyInt(s, n, "focuslockcol", 0);
    u.macrotargcol = SkinKeyInt(s, n, "macrotargcol", 0);
    u.specialcol = SkinKeyInt(s, n, "specialcol", 0);
    u.nonreccol = SkinKeyInt(s, n, "nonreccol", 0);
    u.focuswidth = SkinKeyInt(s, n, "focuswidth", 2);
    u.boxborderwidth = SkinKeyInt(s, n, "boxborderwidth", 1);
  }
  // <colours>: absent, every key takes its default.
  {
    s = SkinSectionSpan(text, length, "colours", &n);
    if (!s) n = 0;
    TonmeshSkinColours& c = p->colours;
    // The first seven colours fall back on specialcol, so the ui section must be parsed before
    // this one.
    const int32_t special = p->ui.specialcol;
    c.titletextc = SkinKeyInt(s, n, "titletextc", special);
    c.timetextc = SkinKeyInt(s, n, "timetextc", special);
    c.helptextc = SkinKeyInt(s, n, "helptextc", special);
    c.fxbarfillc = SkinKeyInt(s, n, "fxbarfillc", special);
    c.volbarfillc = SkinKeyInt(s, n, "volbarfillc", special);
    c.tempotextc = SkinKeyInt(s, n, "tempotextc", special);
    c.keytextc = SkinKeyInt(s, n, "keytextc", special);
    c.panbarfillc = SkinKeyInt(s, n, "panbarfillc", 0xff0000);
    c.filecelltextc = SkinKeyInt(s, n, "filecelltextc", 0);
    c.mainfxtextc = SkinKeyInt(s, n, "mainfxtextc", 0);
    c.trackfxtextc = SkinKeyInt(s, n, "trackfxtextc", 0);
    c.mainfxfillc = SkinKeyInt(s, n, "mainfxfillc", 0xa0a0a0);
    c.trackfxfillc = SkinKeyInt(s, n, "trackfxfillc", 0xa0a0a0);
    c.timetextfillc = SkinKeyInt(s, n, "timetextfillc", 0);
    c.cfxtextc = SkinKeyInt(s, n, "cfxtextc", 255);
  }
  // <close>
  {
    s = SkinSectionSpan(text, length, "close", &n);
    if (!s) n = 0;
    TonmeshSkinClose& c = p->close;
    c.tfs = SkinKeyInt(s, n, "tfs", 9);
    c.tc = SkinKeyInt(s, n, "tc", 0);
    c.ta = SkinKeyInt(s, n, "ta", 0);
    c.ox = SkinKeyInt(s, n, "ox", 0);
    c.oy = SkinKeyInt(s, n, "oy", 0);
    c.tx = SkinKeyInt(s, n, "tx", 0);
    c.ty = SkinKeyInt(s, n, "ty", 0);
    // Depends on tfs being read first: when neither key is given, ts is 9 + 2 = 11.
    c.ts = SkinKeyInt(s, n, "ts", c.tfs + 2);
    const char* names[4] = {"ti1", "ti2", "ti3", "ti4"};
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t t = SkinKeyInt(s, n, names[i], -1);
      // Numbers 1 to 10 are short forms, so 3 becomes 1203. Anything else passes unchanged,
      // including -1 for a key that is not given.
      c.ti[i] = t >= 1 && t <= 10 ? t + 1200 : t;  // message ids 1201-1210
    }
  }
  Commit(p.get());
  return ZV_OK;
}

void TonmeshSkin::Commit(Parsed* p) {
  // No step here reports failure, so the grid, layout and tables come from the same parse. The
  // vectors are moved out of p, which must not be read for them afterwards.
  grid_ = p->grid;
  tracks_ = std::move(p->tracks);
  tracksFlag_ = p->tracksFlag;
  magic_ = std::move(p->magic);
  cellLines_ = std::move(p->cellLines);
  // The former cells end up in p and are destroyed when Parse returns, so a pointer obtained from
  // Cell must not be kept across a load.
  cells_.swap(p->cells);
  columns_ = p->columns;
  visibleColumns_ = p->grid.viscellsx;
  rows_ = p->rows;
  // ApplyTo passes layout_ to the core but loops over columns_ and rows_, so these numbers must
  // change together.
  layout_.columns = p->columns;
  layout_.rows = p->rows;
  layout_.trackCount = p->grid.trackcount;
  layout_.cellsInTrack = p->grid.cellsintrack;
  layout_.firstTrackCellX = p->grid.firsttrackcellx;
  layout_.firstTrackCellY = p->grid.firsttrackcelly;
  globVol_ = p->globVol;
  std::copy(std::begin(p->helpPanelX), std::end(p->helpPanelX), helpPanelX_);
  std::copy(std::begin(p->helpPanelY), std::end(p->helpPanelY), helpPanelY_);
  volCell_ = p->volCell;
  list_ = p->list;
  splash_ = p->splash;
  splashColour_ = p->splashColour;
  vis_ = p->vis;
  visDrawFocus_ = p->visDrawFocus;
  draw_ = p->draw;
  fxEq_ = p->fxEq;
  ui_ = p->ui;
  colours_ = p->colours;
  close_ = p->close;
  std::copy(std::begin(p->kindColumn), std::end(p->kindColumn), kindColumn_);
  std::copy(std::begin(p->kindRow), std::end(p->kindRow), kindRow_);
  // The master volume slider: a record outside the array.
  globalVolume_ = TonmeshGridCell();
  // Set again because the line above cleared the whole cell. Being outside cells_, it is not
  // returned by Cell and not copied by ApplyTo.
  globalVolume_.kind = 18;
  globalVolume_.advanced = 18;
  globalVolume_.left = globVol_.x[0];
  globalVolume_.right = globVol_.x[1];
  globalVolume_.width = globVol_.x[1] - globVol_.x[0] + 1;
  globalVolume_.top = globVol_.y[0];
  globalVolume_.bottom = globVol_.y[1];
  globalVolume_.height = globVol_.y[1] - globVol_.y[0] + 1;
  const int32_t fixed[4] = {0xffff00, 0xff0000, 0x0000ff, 0xff0000};
  std::copy(std::begin(fixed), std::end(fixed), fixedColours_);
}

ZvResult TonmeshSkin::Load(const char* path, const char* family, int32_t flag) {
  // Saved here because SkinBase::Load has already switched folder, sizes, help and gadget values
  // by the time Parse can fail. When SkinBase::Load itself fails, it restores the state on its
  // own.
  const LoadedState old = SaveState();
  std::string text;
  if (SkinBase::Load(path, &text, family) != ZV_OK) return ZV_ERR_ARG;
  std::unique_ptr<StringResource> catalogue;
  if (Context()) {
    const std::string name = CurrentFolder() + "/messages";
    catalogue.reset(new (std::nothrow) StringResource(name.c_str(), Context()));
    // Messages are optional: if they cannot be read, the skin still loads with a null catalogue.
    if (catalogue && catalogue->Status() != ZV_OK) catalogue.reset();
  }
  const ZvResult r = Parse(text.data(), static_cast<int32_t>(text.size()), flag);
  if (r != ZV_OK) {
    RestoreState(old);
    return r;
  }
  // Replaced only now, so a failed parse leaves the former messages with the former skin. After
  // success a missing catalogue also displaces the old one.
  catalogue_ = std::move(catalogue);
  return ZV_OK;
}

int32_t TonmeshSkin::GetTrackColour(int32_t track) const {
  // Bounded by the list and not by trackcount: Parse accepts a bad track list, so tracks_ can be
  // shorter than the grid claims. A track without an entry gets 0.
  if (track < 0 || track >= static_cast<int32_t>(tracks_.size())) return 0;
  return tracks_[static_cast<size_t>(track)].colour;
}

int32_t TonmeshSkin::ImageIdAt(int32_t index) {
  // index is a table row, not an id. No row has the id -1, so it cannot be mistaken for one.
  if (index < 0 || index >= kImageCount) return -1;
  return kImages[index].id;
}

const TonmeshSkinImage* TonmeshSkin::FormatImageName(int32_t id, std::string* out) const {
  // out may be null when only the row is wanted. An id outside the table, such as 6, gives null
  // and leaves *out alone. The path uses the folder of the skin loaded now, so it must be asked
  // for again after a load.
  for (const TonmeshSkinImage& row : kImages) {
    if (row.id != id) continue;
    if (out) *out = ImagePath(row.sub, row.file);
    return &row;
  }
  return nullptr;
}

int32_t TonmeshSkin::KindColumn(int32_t kind) const {
  // Besides an out-of-range kind, -1 also covers a kind no cell recorded. Kind 17 has a row but no
  // column.
  return kind >= 0 && kind < TONMESH_SKIN_KINDS ? kindColumn_[kind] : -1;
}

int32_t TonmeshSkin::KindRow(int32_t kind) const {
  return kind >= 0 && kind < TONMESH_SKIN_KINDS ? kindRow_[kind] : -1;
}

// ---------------------------------------------------------------------------
// The skin class record

ZvResult QelRegisterSkinClass(QelContext* context, ZvSkin* skin) {
  if (!context || !context->zvContext || !skin) return ZV_ERR_ARG;
  ZvContext* z = context->zvContext;
  // The former record is released before the new one is added under the same name; one that holds
  // no data is left alone.
  if (ZvNda* old = z->FindNda("skinclass")) {
    if (old->data) old->Release();
  }
  return z->AddNda("skinclass", skin, 1) ? ZV_OK : ZV_ERR_ARG;
}

void QelReleaseSkinClass(QelContext* context) {
  if (!context || !context->zvContext) return;
  // May be called when no skin was registered, and then does nothing.
  if (ZvNda* nda = context->zvContext->FindNda("skinclass")) {
    if (nda->data) nda->Release();
  }
}
