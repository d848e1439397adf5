/*
 * Turns the semicolon-separated format and rate lists of the fixed options into one record for mix
 * recordings and one for voice takes. Both selectors count a list's entries, try the index the
 * user chose and fall back to the fixed default. The parsers first locate the entry, then its
 * commas, and fill the record last. A format entry and a rate entry fill different fields of the
 * same record, so neither parse disturbs the other. Name expansion is a separate step on the raw
 * text and keeps the separators intact, so its result can still be parsed.
 */
#include "mixer/record_formats.h"

#include <cstring>
#include <string_view>

#include "foundation/zv_file.h"
#include "foundation/zv_string.h"
#include "foundation/zv_xml.h"
#include "mixer/tonmesh_core_glue.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The field without its surrounding blanks, cut to limit bytes on a
// character boundary.
std::string Field(const char* begin, const char* end, size_t limit) {
  while (begin < end && IsBlank(*begin)) ++begin;
  while (end > begin && IsBlank(end[-1])) --end;
  std::string s(begin, end);
  if (s.size() > limit) {
    // s[cut] is the first byte to be dropped, so a continuation byte there means the cut falls
    // inside a character. With limit 31 and a two-byte character at bytes 30 and 31, cut goes back
    // to 30 and the whole character is left out.
    size_t cut = limit;
    // Step back over continuation bytes to the start of the cut character.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  }
  return s;
}

int32_t Number(const char* begin, const char* end) {
  // The copy ends where the field ends, so the conversion cannot run on into the next field.
  return ZvParseInt(std::string(begin, end).substr(0, 32).c_str());
}

// Entry index of a list: [begin, end) up to its ';'. False when the list
// has fewer entries.
bool FindEntry(const char* list, int32_t count, int32_t index, const char** begin,
               const char** end) {
  if (!list || index < 0 || index >= count) return false;
  const char* p = list;
  for (int32_t i = 0; i < index; ++i) {
    p = std::strchr(p, ';');
    if (!p) return false;
    ++p;
  }
  const char* semicolon = std::strchr(p, ';');
  if (!semicolon) return false;
  *begin = p;
  *end = semicolon;
  return true;
}

// The commas of an entry; false when fewer than n lie before its ';'.
bool FindCommas(const char* begin, const char* end, int n, const char** commas) {
  const char* p = begin;
  for (int i = 0; i < n; ++i) {
    const void* c = std::memchr(p, ',', static_cast<size_t>(end - p));
    if (!c) return false;
    commas[i] = static_cast<const char*>(c);
    p = commas[i] + 1;
  }
  return true;
}

}  // namespace

int32_t QelAppTonmeshCoreGlue::CountListEntries(const char* text) {
  int32_t n = 0;
  // A last piece without its ';' is not counted, which agrees with FindEntry: "44100,2;22050,1"
  // has one entry. Null gives 0.
  for (const char* p = text; p && (p = std::strchr(p, ';')); ++p) ++n;
  return n;
}

ZvResult QelAppTonmeshCoreGlue::ParseFormatEntry(const char* list, TonmeshRecordFormat* record,
                                                 int32_t count, int32_t index) {
  const char* begin = nullptr;
  const char* end = nullptr;
  const char* c[3];
  // Nothing is written before these checks pass, so a failed call leaves the record as it was and
  // the caller can try another index. In "WAV 16-bit,wav,16,;" the commas lie at 10, 14 and 17,
  // and the encoding after 17 is empty.
  if (!record || !FindEntry(list, count, index, &begin, &end) || !FindCommas(begin, end, 3, c))
    return ZV_ERR_ARG;
  record->displayName = Field(begin, c[0], TONMESH_FORMAT_NAME_MAX);
  record->extension = Field(c[0] + 1, c[1], TONMESH_FORMAT_EXTENSION_MAX);
  record->bits = Number(c[1] + 1, c[2]);
  record->encoding = Field(c[2] + 1, end, TONMESH_FORMAT_ENCODING_MAX);
  return ZV_OK;
}

ZvResult QelAppTonmeshCoreGlue::ParseRateEntry(const char* list, TonmeshRecordFormat* record,
                                               int32_t count, int32_t index) {
  const char* begin = nullptr;
  const char* end = nullptr;
  const char* c[1];
  if (!record || !FindEntry(list, count, index, &begin, &end) || !FindCommas(begin, end, 1, c))
    return ZV_ERR_ARG;
  record->rate = Number(begin, c[0]);
  record->channels = Number(c[0] + 1, end);
  return ZV_OK;
}

std::string QelAppTonmeshCoreGlue::ExpandNameList(const char* text, size_t length) {
  std::string out;
  if (!text) return out;
  const char* p = text;
  const char* end = text + length;
  while (p < end) {
    const char* semicolon =
        static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(end - p)));
    const char* entryEnd = semicolon ? semicolon : end;
    const char* comma =
        static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(entryEnd - p)));
    if (comma && *p == '%' && comma - p > 1) {
      const std::string id(p + 1, comma);
      std::string name;
      // Nine digits always fit an int32_t. A longer or non-numeric id is not looked up and ends as
      // "?".
      if (id.find_first_not_of("0123456789") == std::string::npos && id.size() <= 9)
        name = GetText(ZvParseInt(id.c_str()));
      if (name.empty() || ZvFile_CompareNoCase(name.c_str(), "unknown") == 0) name = "?";
      // The name must not end its field or its entry.
      for (char& ch : name) {
        if (ch == ',' || ch == ';') ch = ' ';
      }
      out += name;
      // Copying from the comma on keeps the entry's number of fields unchanged.
      out.append(comma, entryEnd);
    } else {
      out.append(p, entryEnd);
    }
    if (!semicolon) break;
    out += ';';
    p = semicolon + 1;
  }
  return out;
}

ZvResult QelAppTonmeshCoreGlue::SelectRecordFormat() {
  TonmeshRecordFormat r;
  r.extension = "mid";
  const char* formats = fixed.recordFormats.c_str();
  const char* rates = fixed.recordRates.c_str();
  const int32_t nf = CountListEntries(formats);
  const int32_t nr = CountListEntries(rates);
  // The default index is parsed only when the user's own index fails.
  const bool format = ParseFormatEntry(formats, &r, nf, options.ringtone.formatIndex) == ZV_OK ||
                      ParseFormatEntry(formats, &r, nf, fixed.recordFormatDefault) == ZV_OK;
  const bool rate = ParseRateEntry(rates, &r, nr, options.ringtone.rateIndex) == ZV_OK ||
                    ParseRateEntry(rates, &r, nr, fixed.recordRateDefault) == ZV_OK;
  // Stored even when a list gave no entry: that list's fields then keep their initial values, and
  // the result tells the caller.
  recordFormat = r;
  return format && rate ? ZV_OK : ZV_ERR_ARG;
}

ZvResult QelAppTonmeshCoreGlue::SelectVoiceFormat() {
  TonmeshRecordFormat r;
  const char* formats = fixed.voiceFormats.c_str();
  const char* rates = fixed.voiceRates.c_str();
  const int32_t nf = CountListEntries(formats);
  const int32_t nr = CountListEntries(rates);
  const bool format = ParseFormatEntry(formats, &r, nf, options.voice.formatIndex) == ZV_OK ||
                      ParseFormatEntry(formats, &r, nf, fixed.voiceFormatDefault) == ZV_OK;
  const bool rate = ParseRateEntry(rates, &r, nr, options.voice.rateIndex) == ZV_OK ||
                    ParseRateEntry(rates, &r, nr, fixed.voiceRateDefault) == ZV_OK;
  voiceFormat = r;
  return format && rate ? ZV_OK : ZV_ERR_ARG;
}
