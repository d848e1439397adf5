/*
 * Checks a link, drops the file-attaching fields of a mail address, asks the user, and only after
 * a yes passes the address to the shell. ZvOpenWebLink checks the address both before and after
 * ZvWebLink_SafeMailto, because dropping fields can leave a bare "mailto:". The string shown in
 * the question is the one that gets opened.
 */
#include "mixer/zv_web_link.h"

#include <cstring>
#include <string>

#include "foundation/zv_shell.h"

namespace {

// The prefix must be lower case, since only s is folded. A shorter s stops at its terminator,
// which matches no prefix character.
bool StartsNoCase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix) {
    char c = *s;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

bool IsWebAddress(const char* url) {
  size_t scheme = 0;
  for (const char* prefix : {"http://", "https://", "mailto:"}) {
    if (StartsNoCase(url, prefix)) scheme = std::strlen(prefix);
  }
  // A bare scheme names nothing to open: for "mailto:" scheme is 7 and url[7] is the terminator.
  if (scheme == 0 || url[scheme] == '\0') return false;
  // Nothing that a terminal or the opener could take for more than one word.
  for (const char* p = url; *p; ++p) {
    if (static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7F) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field name as the mail program reads it: percent-decoded, lower case.
std::string FieldName(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // "%41ttach" gives 4 * 16 + 1 = 65, an 'A', which the folding below turns into "attach". A '%'
    // without two hex digits after it stays as it is.
    if (c == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
      i += 2;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

bool NamesAFile(const std::string& field) {
  for (const char* f : {"attach", "attachment", "attachments", "file"}) {
    if (field == f) return true;
  }
  return false;
}

}  // namespace

std::string ZvWebLink_SafeMailto(const std::string& url) {
  if (!StartsNoCase(url.c_str(), "mailto:")) return url;
  const size_t q = url.find('?');
  if (q == std::string::npos) return url;
  std::string kept;
  size_t start = q + 1;
  while (start <= url.size()) {
    size_t end = url.find('&', start);
    if (end == std::string::npos) end = url.size();
    const std::string field = url.substr(start, end - start);
    const std::string name = FieldName(field.substr(0, field.find('=')));
    // Kept fields go back in raw form; the decoded name serves only the comparison. Of
    // "subject=x&&file=y" just "subject=x" remains, as empty fields are dropped too.
    if (!field.empty() && !NamesAFile(name)) kept += (kept.empty() ? "" : "&") + field;
    start = end + 1;
  }
  return url.substr(0, q) + (kept.empty() ? std::string() : "?" + kept);
}

ZvResult ZvOpenWebLink(ZvLinkParent* parent, const char* url) {
  if (!parent || !url || !IsWebAddress(url)) return ZV_ERR_ARG;
  const std::string safe = ZvWebLink_SafeMailto(url);
  if (!IsWebAddress(safe.c_str())) return ZV_ERR_ARG;
  if (!parent->AskYesNo(safe.c_str(), ZV_WEB_LINK_QUESTION)) return ZV_ERR_ARG;
  const ZvResult r = ZvShellOpen(safe.c_str());
  if (r != ZV_OK) parent->Tell(ZV_WEB_LINK_NO_OPENER_TITLE, (ZV_WEB_LINK_NO_OPENER_TEXT + safe).c_str());
  return r;
}
