#include "mixer/mix_document.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "audio/zv_dsp.h"
#include "foundation/zv_file.h"
#include "foundation/zv_string.h"
#include "foundation/zv_xml.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core_glue.h"
#include "mixer/tonmesh_svr.h"
#include "mixer/user_file.h"
#include "platform/pf_file.h"
#include "platform/pf_kept_folder.h"

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether [p, end) begins with word, ignoring ASCII case.
bool StartsNoCase(const char* p, const char* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (LowerAscii(p[i]) != LowerAscii(word[i])) return false;
  }
  return true;
}

const char* FindNoCase(const char* p, const char* end, std::string_view word) {
  for (; p < end && static_cast<size_t>(end - p) >= word.size(); ++p) {
    if (StartsNoCase(p, end, word)) return p;
  }
  return nullptr;
}

bool EndsNoCase(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         StartsNoCase(s.data() + s.size() - suffix.size(), s.data() + s.size(), suffix);
}

void AppendInt(std::string* out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading: elements by their start tags, attributes inside one tag.

const char* TonmeshXml_FindElement(const char* p, const char* end, std::string_view name) {
  while (p && p < end) {
    const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!lt) return nullptr;
    const char* after = lt + 1 + name.size();
    if (after < end && StartsNoCase(lt + 1, end, name) &&
        (IsBlank(*after) || *after == '>' || *after == '/'))
      return lt;
    p = lt + 1;
  }
  return nullptr;
}

TonmeshXmlTag TonmeshXml_TagAt(const char* lt, const char* end) {
  const char* gt = static_cast<const char*>(std::memchr(lt, '>', static_cast<size_t>(end - lt)));
  return TonmeshXmlTag{lt, gt ? gt : end};
}

bool TonmeshXml_FindAttribute(const TonmeshXmlTag& tag, std::string_view name,
                              std::string_view* value) {
  const char* p = tag.begin + 1;
  const char* end = tag.end;
  while (p < end && !IsBlank(*p)) ++p;  // the element's name
  while (p < end) {
    while (p < end && IsBlank(*p)) ++p;
    const char* n = p;
    while (p < end && *p != '=' && !IsBlank(*p)) ++p;
    if (end - p >= 2 && p[0] == '=' && p[1] == '"') {
      const char* v = p + 2;
      const char* q = static_cast<const char*>(std::memchr(v, '"', static_cast<size_t>(end - v)));
      if (!q) return false;
      if (static_cast<size_t>(p - n) == name.size() && StartsNoCase(n, p, name)) {
        *value = std::string_view(v, static_cast<size_t>(q - v));
        return true;
      }
      p = q + 1;
    } else {
      while (p < end && !IsBlank(*p)) ++p;
    }
  }
  return false;
}

namespace {

using Tag = TonmeshXmlTag;

const char* FindElement(const char* p, const char* end, std::string_view name) {
  return TonmeshXml_FindElement(p, end, name);
}

Tag TagAt(const char* lt, const char* end) { return TonmeshXml_TagAt(lt, end); }

bool FindAttribute(const Tag& tag, std::string_view name, std::string_view* value) {
  return TonmeshXml_FindAttribute(tag, name, value);
}

// The bytes of an integer attribute the reader looks at: leading blanks, a
// sign and 11 digits say all a 32-bit value can.
constexpr size_t kIntTextMax = 32;

// An integer attribute (an empty value counts as absent).
bool ReadInt(const Tag& tag, std::string_view name, int32_t* out) {
  std::string_view v;
  if (!FindAttribute(tag, name, &v) || v.empty()) return false;
  const std::string text(v.substr(0, kIntTextMax));
  *out = ZvParseInt(text.c_str());
  return true;
}

bool ReadText(const Tag& tag, std::string_view name, int32_t version, std::string* out) {
  std::string_view v;
  if (!FindAttribute(tag, name, &v)) return false;
  std::string text = version >= 2 ? TonmeshMix_UnescapeText(v.data(), v.size()) : std::string(v);
  if (!TonmeshXml_IsText(text)) return false;
  *out = std::move(text);
  return true;
}

bool ReadFxText(const Tag& tag, int32_t version, std::string* out) {
  std::string_view v;
  if (!FindAttribute(tag, "fx", &v)) return false;
  std::string text = TonmeshFxText_Unescape(v.data(), v.size(), version);
  if (!TonmeshXml_IsText(text)) return false;
  *out = std::move(text);
  return true;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool IsPackName(const std::string& pak) {
  return !pak.empty() && pak.size() <= 255 && pak != "." && pak != ".." &&
         pak.find_first_of("/\\\"") == std::string::npos &&
         std::none_of(pak.begin(), pak.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Whether an integer attribute's value says a number the reader can hold:
// blanks around an optional sign and decimal digits within 32 signed bits,
// or "0x" and hexadecimal digits within a 32-bit word (blanks after them
// only), as the reader takes them, in the bytes it looks at. A longer
// number would be read cut (a hexadecimal one wraps, so 0x100000002 would
// pass for 2): it is a damaged value, whichever way it is written.
bool IsIntText(std::string_view v) {
  if (v.size() > kIntTextMax) return false;
  // The reader takes "0x" only as the value's first bytes: after a blank it
  // would read the 0 alone.
  const bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  const auto significant = [](std::string_view d) {
    while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
    return d;
  };
  if (hex) {
    v.remove_prefix(2);
    return significant(v).size() <= 8 && std::all_of(v.begin(), v.end(), [](char c) {
             return (c >= '0' && c <= '9') || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f');
           });
  }
  const bool negative = !v.empty() && v[0] == '-';
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const std::string_view digits = significant(v);
  const std::string_view limit = negative ? "2147483648" : "2147483647";
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

// The attributes each element of a mix may hold: how each is read (number
// or text), so one that is there but cannot be read is known. tstop and
// tsbottom are time signature values older writers may have left; volume
// and mrl/mrlp are the names older mixes used.
struct KnownAttribute {
  std::string_view name;
  bool number;
};
struct KnownElement {
  std::string_view name;
  std::vector<KnownAttribute> attributes;
};
const std::vector<KnownElement>& KnownElements() {
  static const std::vector<KnownElement> kKnown = {
      {"version", {{"value", true}}},
      {"global",
       {{"type", true}, {"tempo", true}, {"root", false}, {"msmt", true}, {"msss", true},
        {"tstop", true}, {"tsbottom", true}, {"filename", false}, {"lock", true},
        {"pak", false}, {"fx", false}, {"fxd", true}, {"fxname", false}}},
      {"track",
       {{"id", true}, {"midivol", true}, {"volume", true}, {"pan", true}, {"rule", true},
        {"mutesolo", true}, {"mutesolosaved", true}, {"celllock", true}, {"fx", false},
        {"fxd", true}, {"fxname", false}}},
      {"cell",
       {{"id", true}, {"file", false}, {"type", true}, {"sskip", true}, {"mrl", true},
        {"mrl2", true}, {"mrlp", true}, {"mrlp2", true}}},
  };
  return kKnown;
}

// One attribute's value as the reader would take it: false when it cannot
// be (not a number, no XML text once unescaped, no pack folder name).
bool ValueReadable(std::string_view element, const KnownAttribute& a, std::string_view value,
                   int32_t version) {
  if (a.number) return value.empty() || IsIntText(value);
  std::string text = a.name == "fx" ? TonmeshFxText_Unescape(value.data(), value.size(), version)
                     : version >= 2 ? TonmeshMix_UnescapeText(value.data(), value.size())
                                    : std::string(value);
  if (!TonmeshXml_IsText(text)) return false;
  return !(element == "global" && a.name == "pak") || text.empty() || IsPackName(text);
}

// Whether the tag at lt (an element of a mix) can be read whole: a known
// element whose attributes are all known and readable.
bool TagReadable(const char* lt, const char* end, int32_t version) {
  const Tag tag = TagAt(lt, end);
  const char* p = lt + 1;
  while (p < tag.end && !IsBlank(*p) && *p != '/') ++p;
  const std::string_view name(lt + 1, static_cast<size_t>(p - lt - 1));
  const KnownElement* element = nullptr;
  for (const KnownElement& e : KnownElements()) {
    if (name.size() == e.name.size() && StartsNoCase(name.data(), p, e.name)) element = &e;
  }
  if (!element) return false;
  while (p < tag.end) {
    while (p < tag.end && (IsBlank(*p) || *p == '/')) ++p;
    if (p >= tag.end) break;
    const char* n = p;
    while (p < tag.end && *p != '=' && !IsBlank(*p)) ++p;
    if (tag.end - p < 2 || p[0] != '=' || p[1] != '"') return false;
    const char* v = p + 2;
    const char* q = static_cast<const char*>(std::memchr(v, '"', static_cast<size_t>(tag.end - v)));
    if (!q) return false;
    const std::string_view attr(n, static_cast<size_t>(p - n));
    const std::string_view value(v, static_cast<size_t>(q - v));
    p = q + 1;
    const KnownAttribute* known = nullptr;
    for (const KnownAttribute& a : element->attributes) {
      if (attr.size() == a.name.size() && StartsNoCase(attr.data(), p, a.name)) known = &a;
    }
    if (!known || !ValueReadable(element->name, *known, value, version)) return false;
  }
  return true;
}

// Whether every element inside the root (body to rootEnd) can be read whole.
bool BodyReadable(const char* body, const char* rootEnd, int32_t version) {
  for (const char* p = body; p < rootEnd; ++p) {
    p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(rootEnd - p)));
    if (!p) return true;
    if (rootEnd - p >= 2 && (p[1] == '/' || p[1] == '!' || p[1] == '?')) continue;
    if (!TagReadable(p, rootEnd, version)) return false;
  }
  return true;
}

void ReadGlobal(const Tag& tag, int32_t version, int32_t cells, TonmeshMix* mix) {
  int32_t v = 0;
  if (ReadInt(tag, "type", &v)) mix->type = v;
  if (ReadInt(tag, "tempo", &v)) {
    mix->tempoRandom = v == 0 || v == 1 ? 1 : 0;
    // The bar length divides by the tempo, and a block may hold at most a
    // few bars: both bounds keep the mixer's arithmetic sound.
    mix->tempo = Clamp(v, TONMESH_TEMPO_MIN, TONMESH_TEMPO_MAX);
  }
  ReadText(tag, "root", version, &mix->root);
  ReadText(tag, "filename", version, &mix->fileName);
  // The pack a mix stored outside its pack's folder belongs to: a folder
  // name, nothing that leads elsewhere.
  std::string pak;
  ReadText(tag, "pak", version, &pak);
  if (IsPackName(pak)) mix->pak = pak;
  if (ReadInt(tag, "msmt", &v) && (v == 2 || v == 3)) mix->muteSoloTool = v;
  if (ReadInt(tag, "msss", &v)) mix->soloSnapshot = v != 0 ? 1 : 0;
  if (ReadInt(tag, "lock", &v) && v >= 0 && v < cells) mix->lock = v;
  if (ReadFxText(tag, version, &mix->fx)) {
    mix->fxBypass = ReadInt(tag, "fxd", &v) && v != 0 ? 1 : 0;
    ReadText(tag, "fxname", version, &mix->fxName);
  }
}

// A cell or track whose id is missing, outside the grid or taken by an
// earlier one is not read: whole turns false.
bool TakeId(const Tag& tag, size_t count, std::vector<bool>* seen, bool* whole, int32_t* id) {
  *id = -1;
  if (!ReadInt(tag, "id", id) || *id < 0 || static_cast<size_t>(*id) >= count ||
      (*seen)[static_cast<size_t>(*id)]) {
    *whole = false;
    return false;
  }
  (*seen)[static_cast<size_t>(*id)] = true;
  return true;
}

void ReadCell(const Tag& tag, int32_t version, TonmeshMixTrack* track, std::vector<bool>* seen,
              bool* whole) {
  int32_t id = -1;
  if (!TakeId(tag, track->cells.size(), seen, whole, &id)) return;
  TonmeshMixCell& cell = track->cells[static_cast<size_t>(id)];
  cell = TonmeshMixCell();
  ReadText(tag, "file", version, &cell.file);
  int32_t v = 0;
  if (ReadInt(tag, "type", &v)) cell.type = v >= 0 && v <= 2 ? v : 0;
  if (ReadInt(tag, "sskip", &v)) cell.startSkip = std::max(v, 0);
  // The flags under their own names, else under the names older mixes used.
  const std::string_view names[2][2] = {{"mrl2", "mrl"}, {"mrlp2", "mrlp"}};
  for (int i = 0; i < 2; ++i) {
    if (ReadInt(tag, names[i][0], &v) || ReadInt(tag, names[i][1], &v))
      cell.flags[i] = v != 0 ? 1 : 0;
  }
}

void ReadTrack(const Tag& tag, const char* spanEnd, int32_t version, TonmeshMix* mix,
               std::vector<bool>* seen, bool* whole) {
  int32_t id = -1;
  if (!TakeId(tag, mix->tracks.size(), seen, whole, &id)) return;
  TonmeshMixTrack& t = mix->tracks[static_cast<size_t>(id)];
  const int32_t cells = static_cast<int32_t>(t.cells.size());
  int32_t v = 0;
  if (ReadInt(tag, "midivol", &v)) {
    t.volumeIndex = Clamp(v, 0, 127);
  } else if (ReadInt(tag, "volume", &v)) {
    t.volumeIndex = TonmeshMix_VolumeToIndex(v);
  }
  if (ReadInt(tag, "pan", &v)) t.pan = Clamp(v, 0, 127);
  if (ReadInt(tag, "rule", &v)) t.rule = v & 12;
  if (ReadInt(tag, "mutesolo", &v)) t.muteSolo = Clamp(v, 0, 3);
  if (ReadInt(tag, "mutesolosaved", &v)) t.muteSoloSaved = Clamp(v, 0, 3);
  if (ReadInt(tag, "celllock", &v)) t.cellLock = Clamp(v, -1, cells - 1);
  t.fxBypass = 0;
  t.fxName.clear();
  if (ReadFxText(tag, version, &t.fx)) {
    t.fxBypass = ReadInt(tag, "fxd", &v) && v != 0 ? 1 : 0;
    ReadText(tag, "fxname", version, &t.fxName);
  }
  std::vector<bool> seenCells(t.cells.size(), false);
  for (const char* p = tag.end; (p = FindElement(p, spanEnd, "cell"));) {
    const Tag cell = TagAt(p, spanEnd);
    ReadCell(cell, version, &t, &seenCells, whole);
    p = cell.end;
  }
}

// UTF-8 of a code point that XML text may hold.
bool AppendUtf8(std::string* out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return true;
}

// A character reference "&#...;" at p: its length, with the character
// appended; 0 when there is none.
size_t CharacterReference(const char* p, const char* end, std::string* out) {
  if (end - p < 4 || p[1] != '#') return 0;
  const bool hex = p[2] == 'x' || p[2] == 'X';
  const char* d = p + (hex ? 3 : 2);
  uint32_t cp = 0;
  size_t digits = 0;
  for (; d < end && *d != ';'; ++d, ++digits) {
    int v;
    const char c = LowerAscii(*d);
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      return 0;
    }
    // Eight digits reach past U+10FFFF in either base, so cp never wraps.
    if (digits >= 8) return 0;
    cp = cp * (hex ? 16u : 10u) + static_cast<uint32_t>(v);
  }
  if (d >= end || digits == 0 || !AppendUtf8(out, cp)) return 0;
  return static_cast<size_t>(d + 1 - p);
}

}  // namespace

// ---------------------------------------------------------------------------
// Escaping

std::string TonmeshMix_EscapeText(const char* text, size_t length) {
  std::string out;
  if (!text) return out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\0':
        break;  // no XML text can hold it, and no path or chain text needs it
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "&#";
          AppendInt(&out, static_cast<unsigned char>(c));
          out += ';';
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string TonmeshMix_UnescapeText(const char* value, size_t length) {
  static const struct {
    std::string_view entity;
    char c;
  } kNamed[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  if (!value) return out;
  out.reserve(length);
  const char* end = value + length;
  for (const char* p = value; p < end;) {
    if (*p != '&') {
      out += *p++;
      continue;
    }
    size_t used = 0;
    for (const auto& n : kNamed) {
      if (StartsNoCase(p, end, n.entity)) {
        out += n.c;
        used = n.entity.size();
        break;
      }
    }
    if (!used) used = CharacterReference(p, end, &out);
    if (!used) {
      out += '&';
      used = 1;
    }
    p += used;
  }
  return out;
}

bool TonmeshXml_IsIntText(std::string_view value) { return IsIntText(value); }

bool TonmeshXml_IsText(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  // U+FFFE and U+FFFF are no XML characters either.
  if (text.find("\xEF\xBF\xBE") != std::string_view::npos ||
      text.find("\xEF\xBF\xBF") != std::string_view::npos)
    return false;
  return ZvUtf8_IsWellFormed(text.data(), text.size());
}

std::string TonmeshFxText_Escape(const std::string& text) {
  return TonmeshMix_EscapeText(text.data(), text.size());
}

std::string TonmeshFxText_Unescape(const char* value, size_t length, int32_t version) {
  if (!value) return std::string();
  if (version >= 2) return TonmeshMix_UnescapeText(value, length);
  std::string out(value, length);
  for (char& c : out) {
    if (c == '\'') {
      c = '"';
    } else if (c == '{') {
      c = '<';
    } else if (c == '}') {
      c = '>';
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The model

void TonmeshMix::Reset(int32_t trackCount, int32_t cellsInTrack) {
  *this = TonmeshMix();
  TonmeshMixTrack t;
  t.cells.assign(static_cast<size_t>(std::max(cellsInTrack, 0)), TonmeshMixCell());
  tracks.assign(static_cast<size_t>(std::max(trackCount, 0)), t);
}

int32_t TonmeshMix_VolumeToIndex(int32_t gain) {
  if (gain < 1) return 0;
  if (gain >= 0x1000000) return 127;
  const int32_t* curve = ZvDsp_VolumeCurve();
  for (int32_t i = 0; i < 128; ++i) {
    if (curve[i] >= gain) return i;
  }
  return 127;
}

void TonmeshMix_Write(const TonmeshMix& mix, std::string* out) {
  std::string& s = *out;
  s.clear();
  auto attr = [&s](const char* name, int64_t v) {
    s += ' ';
    s += name;
    s += "=\"";
    AppendInt(&s, v);
    s += '"';
  };
  auto text = [&s](const char* name, const std::string& v) {
    if (!TonmeshXml_IsText(v)) return;
    s += ' ';
    s += name;
    s += "=\"";
    s += TonmeshMix_EscapeText(v.data(), v.size());
    s += '"';
  };
  s += "<?xml version=\"1.0\"?>\n<tonmesh>\n";
  s += "  <version value=\"";
  AppendInt(&s, TONMESH_MIX_VERSION);
  s += "\"> </version>\n";
  s += "<global";
  attr("type", mix.type);
  attr("tempo", mix.tempo);
  text("root", mix.root);
  attr("msmt", mix.muteSoloTool);
  attr("msss", mix.soloSnapshot);
  if (!mix.fileName.empty()) text("filename", mix.fileName);
  if (mix.lock != -1) {
    attr("lock", mix.lock);
    s += ' ';
  }
  if (!mix.pak.empty()) {
    text("pak", mix.pak);
    s += ' ';
  }
  if (!mix.fx.empty()) {
    text("fx", mix.fx);
    attr("fxd", mix.fxBypass);
    // Older readers pass over the name; a mix without one shows the
    // chain's first unit as before.
    if (!mix.fxName.empty()) text("fxname", mix.fxName);
  }
  s += ">\n</global>\n";
  for (size_t t = 0; t < mix.tracks.size(); ++t) {
    const TonmeshMixTrack& track = mix.tracks[t];
    s += "  <track";
    attr("id", static_cast<int64_t>(t));
    if (track.volumeIndex != 127) attr("midivol", track.volumeIndex);
    if (track.pan != 64) attr("pan", track.pan);
    if (track.rule != 0) attr("rule", track.rule);
    if (track.muteSolo != 0) attr("mutesolo", track.muteSolo);
    if (track.muteSoloSaved != 0) attr("mutesolosaved", track.muteSoloSaved);
    if (track.cellLock != -1) attr("celllock", track.cellLock);
    if (!track.fx.empty()) {
      text("fx", track.fx);
      attr("fxd", track.fxBypass);
      if (!track.fxName.empty()) text("fxname", track.fxName);
    }
    s += ">\n";
    for (size_t c = 0; c < track.cells.size(); ++c) {
      const TonmeshMixCell& cell = track.cells[c];
      s += "    <cell";
      attr("id", static_cast<int64_t>(c));
      if (!cell.file.empty()) {
        text("file", cell.file);
      } else if (cell.type != 0) {
        attr("type", cell.type);
      }
      if (cell.startSkip != 0) attr("sskip", cell.startSkip);
      // Older readers know the flags as mrl and mrlp.
      if (cell.flags[0] == 1) s += " mrl=\"1\" mrl2=\"1\"";
      if (cell.flags[1] == 1) s += " mrlp=\"1\" mrlp2=\"1\"";
      s += "> </cell>\n";
    }
    s += "  </track>\n";
  }
  s += "</tonmesh>\n";
}

ZvResult TonmeshMix_Read(const char* text, size_t length, TonmeshMix* mix) {
  if (!text || !mix) return ZV_ERR_ARG;
  const char* end = text + length;
  const char* root = FindElement(text, end, "tonmesh");
  if (!root) return ZV_ERR_ARG;
  const Tag rootTag = TagAt(root, end);
  const char* rootEnd = FindNoCase(rootTag.end, end, "</tonmesh");
  mix->cutShort = rootEnd == nullptr;
  if (!rootEnd) rootEnd = end;
  const char* body = rootTag.end;
  const int32_t cells = mix->tracks.empty() ? 0 : static_cast<int32_t>(mix->tracks[0].cells.size());

  int32_t version = 0;
  if (const char* v = FindElement(body, rootEnd, "version"))
    ReadInt(TagAt(v, rootEnd), "value", &version);
  mix->version = version;
  if (const char* g = FindElement(body, rootEnd, "global")) {
    ReadGlobal(TagAt(g, rootEnd), version, cells, mix);
  }
  bool whole = true;
  std::vector<bool> seenTracks(mix->tracks.size(), false);
  for (const char* p = body; (p = FindElement(p, rootEnd, "track"));) {
    const Tag tag = TagAt(p, rootEnd);
    const char* close = FindNoCase(tag.end, rootEnd, "</track");
    ReadTrack(tag, close ? close : rootEnd, version, mix, &seenTracks, &whole);
    if (!close) break;
    p = close + 1;
  }
  // What the searches above pass over without a word (a damaged tag, a
  // name they do not know, a value that is no number) is only a part of the
  // mix, like a file cut short.
  mix->partial = mix->cutShort || !whole || !ZvXml_IsWellFormed(text, length) ||
                 !BodyReadable(body, rootEnd, version);
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Randomise fill

std::string TonmeshMix_LoopBeatsPack(int32_t number) {
  return "loopbeats" + std::to_string(number);
}

std::string TonmeshMix_GenerativePack(int32_t number) { return "genmix" + std::to_string(number); }

void TonmeshMix_RandomTempo(TonmeshMix* mix, TonmeshRandom* random) {
  static const char* const kKeys[12] = {"A",  "A#", "B", "C",  "C#", "D",
                                        "D#", "E",  "F", "F#", "G",  "G#"};
  mix->tempo = 60 + static_cast<int32_t>(random->Next() % 81);
  mix->root = kKeys[random->Next() % 12];
  mix->tempoRandom = 0;
}

int32_t TonmeshMix_RandomFill(TonmeshMix* mix, TonmeshRandom* random, TonmeshPacks* packs,
                              const TonmeshUsablePackFn& findUsable) {
  int32_t filled = 0;
  for (TonmeshMixTrack& track : mix->tracks) {
    if (track.cells.empty()) continue;
    TonmeshMixCell& first = track.cells[0];
    if (!first.file.empty() || first.type > 1) continue;
    std::string pack;
    if (track.volumeIndex == 87) {
      pack = TonmeshMix_LoopBeatsPack(1 + static_cast<int32_t>(random->Next() & 3) / 2);
    } else if (track.volumeIndex == 88) {
      pack = TonmeshMix_GenerativePack(static_cast<int32_t>(random->Next() % 5) + 1);
    } else {
      continue;
    }
    track.volumeIndex = static_cast<int32_t>(random->Next() % 100) + 28;
    track.pan = static_cast<int32_t>(random->Next() & 127);
    TonmeshPackInfo usablePack;
    if (!packs || !findUsable || findUsable(pack.c_str(), &usablePack) != 1) continue;
    pack = usablePack.folder;
    std::vector<TonmeshPackFile> files;
    if (!packs->ListPackFiles(pack.c_str(), &files)) continue;
    // Only files with content can play; a pack without any leaves the cell
    // empty rather than drawing for ever.
    std::vector<const TonmeshPackFile*> usable;
    for (const TonmeshPackFile& f : files) {
      if (f.size > 0 && !f.name.empty() && f.name.find("..") == std::string::npos)
        usable.push_back(&f);
    }
    if (usable.empty()) continue;
    const TonmeshPackFile* f = usable[random->Next() % usable.size()];
    first.file = std::string(QelAppTonmeshCoreGlue::kPaksFolder) + "/" + pack + "/" + f->name;
    first.type = 0;
    ++filled;
  }
  return filled;
}

std::string TonmeshMix_PackOfPath(const std::string& path) {
  const char* begin = path.data();
  const char* end = begin + path.size();
  for (const char* p = begin; (p = FindNoCase(p, end, "paks/")); ++p) {
    if (p != begin && p[-1] != '/') continue;
    const char* name = p + 5;
    const char* slash =
        static_cast<const char*>(std::memchr(name, '/', static_cast<size_t>(end - name)));
    if (slash && slash > name) return std::string(name, slash);
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// Whole-or-nothing writes

ZvResult TonmeshAtomicFile::Open(const char* path, const char* bound) {
  Abort();
  std::string p;
  if (!path || !ZvFile_ToPlatformPath(path, &p) || p.back() == '/') return ZV_ERR_ARG;
  std::string b;
  if (bound && *bound && !ZvFile_ToPlatformPath(bound, &b)) b.clear();
  return file_.Open(p.c_str(), b.empty() ? nullptr : b.c_str()) == 0 ? ZV_OK : ZV_ERR_ARG;
}

ZvResult TonmeshAtomicFile::Write(const void* data, size_t size) {
  return file_.Write(data, size) == 0 ? ZV_OK : ZV_ERR_ARG;
}

ZvResult TonmeshAtomicFile::Seek(uint64_t position) {
  return file_.Seek(position) == 0 ? ZV_OK : ZV_ERR_ARG;
}

ZvResult TonmeshAtomicFile::Commit() { return file_.Commit() == 0 ? ZV_OK : ZV_ERR_ARG; }

ZvResult TonmeshMix_WriteFileAtomic(const char* path, const void* data, size_t size,
                                    TonmeshAtomicFile::RenameFn rename, const char* bound) {
  TonmeshAtomicFile f(rename);
  if (f.Open(path, bound) != ZV_OK || f.Write(data, size) != ZV_OK) return ZV_ERR_ARG;
  return f.Commit();
}

// ---------------------------------------------------------------------------
// The core's mix document operations

namespace {

bool IsAutosavePath(const std::string& path) { return EndsNoCase(path, ".autosave"); }

// The mix a backup at path restores: the file named inside it, in the
// backup's folder; the backup's own name (which may carry a "-2" to stay
// clear of another mix's backup) only when it names none.
std::string BackedUpMixPath(const std::string& path, const std::string& fileName) {
  const size_t slash = path.rfind('/');
  const bool named = fileName.size() > 8 && EndsNoCase(fileName, ".tonmesh") &&
                     fileName[0] != '.' && fileName.find_first_of("/\\") == std::string::npos;
  if (!named) return path.substr(0, path.size() - 9) + ".tonmesh";
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + fileName;
}

// Why a mix past the size a mix may have is not read.
std::string TooLarge() {
  return "is larger than " + std::to_string(TONMESH_MIX_MAX_BYTES >> 20) + " MiB";
}

// The file name of a path (after the last '/').
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void QelAppTonmeshCoreGlue::CaptureMix(TonmeshMix* mix) {
  QelAppTonmeshCore& c = *core_;
  const int32_t T = c.TrackCount();
  const int32_t N = c.CellsInTrack();
  mix->Reset(T, N);
  mix->type = mixType;
  mix->root = rootKey;
  mix->muteSoloTool = muteSoloTool;
  mix->soloSnapshot = soloSnapshot;
  mix->fx = chainText.empty() ? std::string() : chainText[0];
  mix->fxName = chainName.empty() ? std::string() : chainName[0];
  ZvMutexLock lock(c.appLock);
  mix->tempo = c.tempo.tempo;
  mix->lock = c.globalLockCell;
  mix->fxBypass = c.chainBypass.empty() ? 0 : c.chainBypass[0];
  for (int32_t t = 0; t < T; ++t) {
    const size_t i = static_cast<size_t>(t);
    TonmeshMixTrack& track = mix->tracks[i];
    track.volumeIndex = i < volumeIndex.size() ? volumeIndex[i] : 127;
    track.pan = c.trackPan[i];
    track.rule = c.trackFlags[i] & (TONMESH_TRACK_NO_CELL | TONMESH_TRACK_ONE_SHOT);
    track.muteSolo = c.trackMode[i];
    track.muteSoloSaved = i < savedMode.size() ? savedMode[i] : 0;
    track.cellLock = c.cellLock[i];
    track.fx = i + 1 < chainText.size() ? chainText[i + 1] : std::string();
    track.fxName = i + 1 < chainName.size() ? chainName[i + 1] : std::string();
    track.fxBypass = c.chainBypass[i + 1];
    for (int32_t n = 0; n < N; ++n) {
      const TonmeshGridCell* rec = TrackCell(t, n);
      if (!rec) continue;
      TonmeshMixCell& cell = track.cells[static_cast<size_t>(n)];
      cell.file = rec->content.text;
      cell.type = rec->content.type;
      cell.startSkip = rec->content.startSkip;
      cell.flags[0] = rec->content.flags[0];
      cell.flags[1] = rec->content.flags[1];
    }
  }
}

std::string QelAppTonmeshCoreGlue::MixText(const std::string& p) {
  TonmeshMix mix;
  CaptureMix(&mix);
  const std::string name = FileNameOf(p);
  if (EndsNoCase(name, ".tonmesh")) {
    mix.fileName = name;
  } else if (!mixName.empty()) {
    mix.fileName = mixName + ".tonmesh";
  }
  // A mix kept outside the packs still names its pack: a mix text that
  // leaves our storage is refused without one when it comes back.
  mix.pak = TonmeshMix_PackOfPath(p);
  if (mix.pak.empty()) mix.pak = packFolder;
  std::string text;
  TonmeshMix_Write(mix, &text);
  return text;
}

ZvResult QelAppTonmeshCoreGlue::WriteMixFile(const std::string& p, const std::string& bound,
                                             TonmeshAtomicFile::RenameFn rename) {
  const std::string text = MixText(p);
  const std::string full = MakeDataPath(p);
  const std::string like = bound.empty() ? std::string() : MakeDataPath(bound);
  ZvFile_CreateParentDirectories(full.c_str());
  return TonmeshMix_WriteFileAtomic(full.c_str(), text.data(), text.size(),
                                    rename ? rename : renameFile,
                                    like.empty() ? nullptr : like.c_str());
}

ZvResult QelAppTonmeshCoreGlue::WriteMix(const char* path, ZvStream* out, bool* takenMeanwhile) {
  if (!path && !out) return ZV_ERR_ARG;
  DocumentWork work(this);
  const std::string p = path ? path : "";
  saving = 1;
  Invalidate();
  // Whether a file stood under this name before: in a storage folder that
  // went away nothing can be known of it, and nothing there was touched.
  ZvStat before;
  std::string platformPath;
  const bool replaces =
      out || p.empty() || ZvFile_Stat(MakeDataPath(p).c_str(), &before) == 0 ||
      (ZvFile_ToPlatformPath(MakeDataPath(p).c_str(), &platformPath) &&
       PfKeptFolder_Judge(platformPath.c_str(), false) == PfKeptVerdict::kGone);
  ZvResult r = ZV_ERR_ARG;
  if (out) {
    const std::string text = MixText(p);
    r = out->Write(text.data(), text.size()) == static_cast<int64_t>(text.size()) ? ZV_OK
                                                                                  : ZV_ERR_ARG;
  } else if (!p.empty() && takenMeanwhile) {
    // Nothing was there when the user was asked: what came since is not
    // replaced.
    *takenMeanwhile = false;
    errno = 0;
    r = WriteMixFile(p, std::string(), renameFile ? renameFile : PfFile_RenameNoReplace);
    if (r != ZV_OK && errno == EEXIST && TonmeshUserFile_IsTaken(MakeDataPath(p))) {
      *takenMeanwhile = true;
      saving = 0;
      Invalidate();
      return ZV_ERR_ARG;
    }
  } else if (!p.empty()) {
    r = WriteMixFile(p);
  }
  if (r != ZV_OK) {
    // Under a new title there was no earlier file to keep.
    ShowMessage(replaces ? TONMESH_MSG_SAVE_FAILED_TEXT : TONMESH_MSG_SAVE_FAILED_NEW_TEXT,
                TONMESH_MSG_SAVE_FAILED_TITLE);
    saving = 0;
    Invalidate();
    return ZV_ERR_ARG;
  }
  if (!out && !IsAutosavePath(p)) {
    RememberMixPath(p);
    // The mix is safe now: its backups go (an opened one only once the mix
    // is saved elsewhere, which this is).
    // Only this mix's own: a backup of another mix of the same name stays.
    // The state names the saved file before they go.
    const std::string backups[2] = {pendingBackup, writtenBackup};
    pendingBackup.clear();
    writtenBackup.clear();
    partialMixPath.clear();
    heldMixPath.clear();
    KeepAsSaved();
    if (onStateMixChanged) onStateMixChanged();
    for (const std::string& b : backups) {
      if (!b.empty() && MakeDataPath(b) != MakeDataPath(p)) ZvFile_Delete(MakeDataPath(b).c_str());
    }
  }
  saving = 0;
  Invalidate();
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Unsaved work

namespace {

// The part of a mix's document that is the mix itself: its file and pack
// names follow where it is kept.
std::string MixContent(QelAppTonmeshCoreGlue* glue) {
  TonmeshMix mix;
  glue->CaptureMix(&mix);
  mix.fileName.clear();
  mix.pak.clear();
  std::string text;
  TonmeshMix_Write(mix, &text);
  return text;
}

}  // namespace

void QelAppTonmeshCoreGlue::DiscardUnsavedChanges() {
  const std::string backups[2] = {pendingBackup, writtenBackup};
  pendingBackup.clear();
  writtenBackup.clear();
  KeepAsSaved();
  // The state stops naming the backups before they go.
  if (!backups[0].empty() || !backups[1].empty()) {
    if (onStateMixChanged) onStateMixChanged();
  }
  for (const std::string& b : backups) {
    if (!b.empty() && IsAutosavePath(b)) ZvFile_Delete(MakeDataPath(b).c_str());
  }
}

std::string QelAppTonmeshCoreGlue::StateMixToOpen(const std::string& path) const {
  if (!IsAutosavePath(path) || !MixFileGone(path)) return path;
  const std::string mix = BackedUpMixPath(path, std::string());
  if (!MixFileGone(mix)) return mix;
  // "<name>-N.autosave" kept a mix "<name>" while another backup had its name.
  const size_t dash = mix.rfind('-');
  const size_t dot = mix.size() - 8;  // ".tonmesh"
  if (dash != std::string::npos && dash + 1 < dot && mix.find('/', dash) == std::string::npos &&
      std::all_of(mix.begin() + static_cast<std::ptrdiff_t>(dash + 1),
                  mix.begin() + static_cast<std::ptrdiff_t>(dot),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    const std::string named = mix.substr(0, dash) + ".tonmesh";
    if (!MixFileGone(named)) return named;
  }
  return std::string();
}

bool QelAppTonmeshCoreGlue::MixFileGone(const std::string& path) const {
  if (path.empty()) return true;
  std::string full;
  struct stat st;
  if (!ZvFile_ToPlatformPath(MakeDataPath(path).c_str(), &full)) return true;
  if (::stat(full.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
  ZvStat archived;
  ZvFileSystem* fs = FileSystem();
  return !fs || fs->StatArchived(path.c_str(), &archived) != 0;
}

void QelAppTonmeshCoreGlue::KeepAsSaved() {
  savedDocument = MixContent(this);
  backedUpDocument.clear();
  unsavedImport = false;
}

bool QelAppTonmeshCoreGlue::HasUnsavedChanges() {
  if (!pendingBackup.empty() || unsavedImport) return true;
  // Before a mix was read or started there is nothing of the user's.
  return !savedDocument.empty() && MixContent(this) != savedDocument;
}

std::string QelAppTonmeshCoreGlue::BackupPath() {
  // The backup this mix was opened from, or the one written for it.
  if (!pendingBackup.empty()) return pendingBackup;
  if (!writtenBackup.empty()) return writtenBackup;
  // Otherwise a name no backup has: one left by another mix of the same
  // name (two new mixes are both "default") is not replaced.
  return FreeMixesPath(mixName.empty() ? std::string(kDefaultMixName) : mixName, ".autosave");
}

std::string QelAppTonmeshCoreGlue::FreeMixesPath(const std::string& name, const char* extension) {
  const std::string base = mixesFolder + "/" + name;
  for (int n = 1; n <= 99; ++n) {
    const std::string path =
        base + (n == 1 ? std::string() : "-" + std::to_string(n)) + (extension ? extension : "");
    const std::string full = MakeDataPath(path);
    ZvStat st;
    if (ZvFile_Stat(full.c_str(), &st) != 0 && !PfFile_IsLink(full.c_str())) return path;
  }
  return std::string();
}

QelAppTonmeshCoreGlue::FreeNameWrite QelAppTonmeshCoreGlue::WriteUnderFreeName(
    const std::string& title, const std::function<ZvResult(const std::string& path)>& write,
    std::string* path) {
  for (;;) {
    *path = FreeMixesPath(title, ".tonmesh");
    if (path->empty()) return kFreeNameAllTaken;
    const std::string full = MakeDataPath(*path);
    ZvFile_CreateParentDirectories(full.c_str());
    // A link in the storage folder does not take the file elsewhere.
    if (!ZvFile_WritesInsideDocumentRoots(full.c_str())) return kFreeNameLeadsOut;
    if (write(*path) == ZV_OK) return kFreeNameWritten;
    const int err = errno;
    // Only a name taken meanwhile is worth another try.
    if (FreeMixesPath(title, ".tonmesh") == *path) {
      errno = err;
      return kFreeNameFailed;
    }
  }
}

ZvResult QelAppTonmeshCoreGlue::BackUpUnsavedMix() {
  if (!HasUnsavedChanges()) return ZV_OK;
  const std::string path = BackupPath();
  // The backup is no more open than the mix's own file (a private mix's
  // backup stays private).
  if (path.empty() || WriteMixFile(path, mixPath) != ZV_OK) {
    NoteUnsaved(MakeDataPath(path.empty() ? mixesFolder + "/" + mixName + ".autosave" : path));
    return ZV_ERR_ARG;
  }
  writtenBackup = path;
  return ZV_OK;
}

bool QelAppTonmeshCoreGlue::BackUpSoon(uint32_t now) {
  // A mix being read or saved is looked at once the work has ended.
  if (DocumentWorkHeld()) return false;
  if (savedDocument.empty() || static_cast<uint32_t>(now - lastBackupCheck) < kBackupDelayMs)
    return false;
  lastBackupCheck = now;
  const std::string content = MixContent(this);
  const bool unsaved = !pendingBackup.empty() || unsavedImport || content != savedDocument;
  if (!unsaved || content == backedUpDocument) return false;
  if (BackUpUnsavedMix() != ZV_OK) return false;
  backedUpDocument = content;
  return true;
}

void QelAppTonmeshCoreGlue::NoteUnsaved(const std::string& path) {
  // A file the storage folder's rule kept from being written (a link out,
  // no regular file, the folder gone) was named by the writer, for what it
  // is: it is no full or read-only folder.
  if (PfKeptFolder_Refuses(PfKeptFolder_Judge(path.c_str(), false))) return;
  QelContext* ctx = core_->Context();
  if (shuttingDown) {
    if (ctx) ctx->unsavedAtExit.push_back(path);
    return;
  }
  if (ctx) {
    if (ctx->storageFaultShown) return;
    ctx->storageFaultShown = true;
  }
  ShowMessage(TONMESH_MSG_STORAGE_FAILED_TEXT, TONMESH_MSG_STORAGE_FAILED_TITLE);
}

ZvResult QelAppTonmeshCoreGlue::SaveMix(const char* extension, bool* takenMeanwhile) {
  if (mixPath.find('/') == std::string::npos) mixPath = DefaultMixPath();
  const std::string path = mixesFolder + "/" + mixName + (extension ? extension : ".tonmesh");
  return WriteMix(path.c_str(), nullptr, takenMeanwhile);
}

void QelAppTonmeshCoreGlue::RememberMixPath(const std::string& path) {
  if (path.find('/') == std::string::npos) {
    const size_t dot = path.rfind('.');
    mixName = path.substr(0, dot);
    mixPath = DefaultMixPath();
    return;
  }
  mixPath = path;
  SplitMixPath();
  RememberRecentFile(path);
}

ZvResult QelAppTonmeshCoreGlue::ResolveFxText(std::string* text, int32_t fromStorage) {
  if (text->empty() || text->find('<') != std::string::npos) return ZV_OK;
  // A value without '<' names a chain file. Only a mix from our own storage
  // may name files; an imported text must not make us read one.
  if (!fromStorage) {
    text->clear();
    return ZV_OK;
  }
  // A name that leaves the document roots is missing.
  if (!ZvFile_IsDocumentPath(text->c_str())) return ZV_ERR_ARG;
  ZvFileSystem* fs = FileSystem();
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data(ZvFile_ReadAll(MakeDataPath(*text).c_str(), &size));
  if (!data && fs) {
    ZvStat st;
    if (fs->Stat(text->c_str(), &st) == 0 && st.mode == 0 && st.size <= TONMESH_MIX_MAX_BYTES)
      data.reset(fs->LoadFile(text->c_str(), &size));
  }
  if (!data || size == 0 || size > TONMESH_MIX_MAX_BYTES) return ZV_ERR_ARG;
  text->assign(reinterpret_cast<const char*>(data.get()), size);
  return ZV_OK;
}

ZvResult QelAppTonmeshCoreGlue::ResolveFxTexts(TonmeshMix* mix, int32_t fromStorage) {
  const ZvResult r = ResolveFxText(&mix->fx, fromStorage);
  if (r != ZV_OK) return r;
  for (TonmeshMixTrack& t : mix->tracks) {
    // A track chain file that is gone keeps its name, so saving the mix
    // does not lose the reference; it builds no chain.
    std::string text = t.fx;
    if (ResolveFxText(&text, fromStorage) == ZV_OK) t.fx = text;
  }
  return ZV_OK;
}

void QelAppTonmeshCoreGlue::ApplyMix(const TonmeshMix& mix) {
  QelAppTonmeshCore& c = *core_;
  mixVersion = mix.version;
  mixType = mix.type;
  if (mixType == 0) midiRecordMode = 0;
  if (mix.tempo != c.tempo.tempo) {
    TonmeshTempo t = c.tempo;
    t.tempo = mix.tempo;
    {
      ZvMutexLock lock(c.appLock);
      c.SetTempo(t);
    }
    // A server plays in bars of its tempo: a new tempo needs a new server.
    if (c.Server()) CreateServer();
  }
  rootKey = mix.root;
  muteSoloTool = mix.muteSoloTool;
  soloSnapshot = mix.soloSnapshot;
  {
    ZvMutexLock lock(c.appLock);
    c.globalLockCell = mix.lock;
    c.chainBypass[0] = mix.fx.empty() ? 0 : mix.fxBypass;
  }
  chainText[0] = mix.fx;
  chainName[0] = mix.fx.empty() ? std::string() : mix.fxName;
  ApplyFxCell(0);

  missingPacks.clear();
  const int32_t T = std::min<int32_t>(c.TrackCount(), static_cast<int32_t>(mix.tracks.size()));
  for (int32_t t = 0; t < T; ++t) {
    const size_t i = static_cast<size_t>(t);
    const TonmeshMixTrack& track = mix.tracks[i];
    SetTrackVolumeIndex(t, track.volumeIndex);
    {
      ZvMutexLock lock(c.appLock);
      c.trackPan[i] = track.pan;
      c.trackFlags[i] = track.rule;
      c.trackMode[i] = track.muteSolo;
      c.cellLock[i] = track.cellLock;
      c.chainBypass[i + 1] = track.fx.empty() ? 0 : track.fxBypass;
    }
    savedMode[i] = track.muteSoloSaved;
    chainText[i + 1] = track.fx;
    chainName[i + 1] = track.fx.empty() ? std::string() : track.fxName;
    ApplyFxCell(t + 1);
    for (size_t n = 0; n < track.cells.size(); ++n) {
      const TonmeshMixCell& cell = track.cells[n];
      SetCell(t, static_cast<int32_t>(n), cell);
      const std::string pack = TonmeshMix_PackOfPath(cell.file);
      if (!pack.empty() && packs && !packs->IsPackPresent(pack.c_str()) &&
          std::find(missingPacks.begin(), missingPacks.end(), pack) == missingPacks.end())
        missingPacks.push_back(pack);
    }
  }
}

ZvResult QelAppTonmeshCoreGlue::LoadMixFile(const std::string& p, std::unique_ptr<uint8_t[]>* out,
                                            uint32_t* size) {
  // A file of the disk hides the archives' file of that name: one that is
  // there but cannot be read is named, never passed over for another.
  std::string full;
  if (!readShippedOnly_ && ZvFile_ToPlatformPath(MakeDataPath(p).c_str(), &full)) {
    struct stat st;
    if (::stat(full.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        readFailure = S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file";
        return ZV_ERR_ARG;
      }
      if (static_cast<uint64_t>(st.st_size) > TONMESH_MIX_MAX_BYTES) {
        readFailure = TooLarge();
        return ZV_ERR_ARG;
      }
      errno = 0;
      out->reset(ZvFile_ReadAll(full.c_str(), size));
      if (*out) return ZV_OK;
      readFailure = "cannot be read (" + std::string(std::strerror(errno ? errno : EIO)) + ")";
      return ZV_ERR_ARG;
    }
    // A folder on the way that cannot be searched hides whether it is there.
    if (errno != ENOENT && errno != ENOTDIR) {
      readFailure = "cannot be read (" + std::string(std::strerror(errno)) + ")";
      return ZV_ERR_ARG;
    }
  }
  ZvFileSystem* fs = FileSystem();
  ZvStat st;
  if (fs && fs->StatArchived(p.c_str(), &st) == 0 && st.mode == 0 &&
      st.size <= TONMESH_MIX_MAX_BYTES)
    out->reset(fs->LoadArchivedFile(p.c_str(), size));
  if (*out) return ZV_OK;
  readFailure = "cannot be read (" + std::string(std::strerror(ENOENT)) + ")";
  return ZV_ERR_ARG;
}

std::string QelAppTonmeshCoreGlue::PackMixOfBackup(const std::string& path,
                                                   const TonmeshMix& mix) {
  // A backup of a pack's opening mix names that mix's file and its pack;
  // a mix of the user's by that name would be a file in the mixes folder.
  TonmeshPackInfo pack;
  if (mix.pak.empty() || !FindPackByFolder(mix.pak.c_str(), &pack)) return path;
  const std::string opening = packs->OpeningMixOf(pack.folder.c_str());
  if (opening.empty() || ZvFile_CompareNoCase(opening.c_str(), FileNameOf(path).c_str()) != 0 ||
      !MixFileGone(path))
    return path;
  return std::string(kPaksFolder) + "/" + pack.folder + "/" + opening;
}

ZvResult QelAppTonmeshCoreGlue::ReadMix(const char* path, const uint8_t* data, uint32_t size,
                                        int32_t randomise) {
  if (!path && !data) return ZV_ERR_ARG;
  std::string p = path ? path : "";
  if (!p.empty() && !EndsNoCase(p, ".tonmesh") && !IsAutosavePath(p)) p += ".tonmesh";
  // A text handed over comes from outside our storage (an import).
  const int32_t fromStorage = data ? 0 : 1;
  std::unique_ptr<uint8_t[]> loaded;
  readFailure.clear();
  if (!data) {
    if (LoadMixFile(p, &loaded, &size) != ZV_OK) return ZV_ERR_ARG;
    data = loaded.get();
  }
  if (size == 0 || size > TONMESH_MIX_MAX_BYTES) {
    readFailure = size == 0 ? "is empty" : TooLarge();
    return ZV_ERR_ARG;
  }

  // The whole document is read and checked before anything changes.
  QelAppTonmeshCore& c = *core_;
  TonmeshMix mix;
  mix.Reset(c.TrackCount(), c.CellsInTrack());
  mix.type = defaultMixType;
  mix.tempo = c.tempo.tempo;
  mix.root = rootKey;
  if (TonmeshMix_Read(reinterpret_cast<const char*>(data), size, &mix) != ZV_OK) {
    readFailure = "holds no mix";
    return ZV_ERR_ARG;
  }
  loaded.reset();
  if (randomise && mix.tempoRandom) TonmeshMix_RandomTempo(&mix, &random);
  const ZvResult r = ResolveFxTexts(&mix, fromStorage);
  if (r != ZV_OK) {
    readFailure = "names a main effect chain that cannot be loaded";
    return r;
  }
  if (randomise) {
    TonmeshMix_RandomFill(&mix, &random, packs, [this](const char* folder, TonmeshPackInfo* pack) {
      return FindPackByFolder(folder, pack);
    });
  }

  // The mix being replaced keeps its unsaved changes in its backup.
  BackUpUnsavedMix();
  ReleaseAllContent();
  packFolder = TonmeshMix_PackOfPath(p);
  // A mix kept in the mixes folder names its pack inside; without either,
  // the current pack stays.
  if (packFolder.empty()) packFolder = mix.pak;
  if (packs && !packFolder.empty()) packs->SelectPack(packFolder.c_str());
  SetPakTermsPage();
  ClearMix();
  chainsLeftOut.clear();
  readingMixChains = true;
  ApplyMix(mix);
  readingMixChains = false;
  // A chain that asked more than a chain may hold was made in part: the
  // mix is only a part of its file, and the line below names what was
  // left out.
  const bool damaged = mix.partial;
  if (!chainsLeftOut.empty()) mix.partial = true;

  const std::string read = p;
  if (!p.empty()) {
    if (IsAutosavePath(p)) {
      // The backup stays until the mix it restores has been saved.
      pendingBackup = p;
      p = BackedUpMixPath(p, mix.fileName);
      p = PackMixOfBackup(p, mix);
    }
    if (fromStorage) {
      RememberMixPath(p);
    } else {
      // No file has this name yet: it is no recent file, and Save puts the
      // mix in the mixes folder under its name.
      mixPath = p;
      SplitMixPath();
    }
  }
  KeepAsSaved();
  unsavedImport = !fromStorage;
  // A file cut short or damaged is kept as it is: the part read is shown,
  // and the save that would replace the whole file with it asks first.
  partialMixPath = mix.partial && fromStorage && !p.empty() ? MakeDataPath(p) : std::string();
  // What a chain left out is said once, in the mix's line when there is
  // one.
  std::string why = !damaged ? "" : mix.cutShort ? "is cut short" : "is damaged";
  if (!chainsLeftOut.empty()) {
    why += std::string(why.empty() ? "" : ", and ") +
           "asks more than an effect chain may hold (left out: " + chainsLeftOut + ")";
  }
  if (partialMixPath.empty() && !chainsLeftOut.empty()) {
    std::fprintf(stderr, "Tonmesh: the mix %s; only the part within the limits plays.\n",
                 why.c_str());
  }
  if (!partialMixPath.empty()) {
    const std::string shown = ZvUtf8_ShowBytes(MakeDataPath(read));
    std::fprintf(stderr,
                 "Tonmesh: the mix %s %s; only part of it was read, and the file is "
                 "kept as it is (a save over it asks first).\n",
                 shown.c_str(), why.c_str());
    MessageBox(GetText(TONMESH_MSG_PARTIAL_MIX_TITLE),
               (FileNameOf(read) + "\n" + GetText(TONMESH_MSG_PARTIAL_MIX_TEXT)).c_str(), 0);
  }
  if (!missingPacks.empty()) {
    std::string names;
    for (const std::string& n : missingPacks) names += (names.empty() ? "" : ", ") + n;
    const std::string text =
        "This mix references parts not available to Tonmesh. Please install (" + names +
        ") to hear the missing parts, which are shown in red.";
    MessageBox("Missing Virizazo", text.c_str(), 0);
  }
  Invalidate();
  return ZV_OK;
}

ZvResult QelAppTonmeshCoreGlue::OpenMix(const char* path, int32_t isNew, const uint8_t* data,
                                        uint32_t size, int32_t randomise) {
  // The grid holds part of the new mix under the old one's name until the
  // read ends, and a cell that cannot be loaded opens a box on the way.
  DocumentWork work(this);
  if (core_->recordingFlag) ServerCommand(TONMESH_CMD_STOP_RECORDING, 0);
  loading = 1;
  const ZvResult r = ReadMix(path, data, size, randomise);
  if (r != ZV_OK) Invalidate();
  // A read that failed changed nothing, the name included.
  if (isNew && r == ZV_OK) {
    mixName = kDefaultMixName;
    mixPath = DefaultMixPath();
  }
  loading = 0;
  Invalidate();
  return r;
}
