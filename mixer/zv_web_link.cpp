#include "mixer/zv_web_link.h"

#include <cstring>

#include "foundation/zv_shell.h"

namespace {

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
  if (scheme == 0 || url[scheme] == '\0') return false;
  // Nothing that a terminal or the opener could take for more than one word.
  for (const char* p = url; *p; ++p) {
    if (static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7F) return false;
  }
  return true;
}

}  // namespace

ZvResult ZvOpenWebLink(ZvLinkParent* parent, const char* url) {
  if (!parent || !url || !IsWebAddress(url)) return ZV_ERR_ARG;
  if (!parent->AskYesNo(url, ZV_WEB_LINK_QUESTION)) return ZV_ERR_ARG;
  return ZvShellOpen(url);
}
