/*
 * Checks names and paths given as a pointer and a length, so no terminating zero is needed. The
 * entry parser splits at separators, puts each component through the name check and rebuilds the
 * path with '/'.
 */
#include "app/tonmesh_names.h"

#include <cstring>

bool TonmeshName_IsSafe(const char* name, size_t length) {
  if (!name || length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '"') return false;
    if (c == '.' && i + 1 < length && name[i + 1] == '.') return false;
  }
  return true;
}

bool TonmeshName_IsSafe(const std::string& name) {
  return TonmeshName_IsSafe(name.data(), name.size());
}

std::string TonmeshName_AutoDeleteEntry(const char* entry, size_t length) {
  if (!entry || length == 0) return std::string();
  if (entry[0] == '/' || entry[0] == '\\') {
    ++entry;
    --length;
  }
  std::string path;
  size_t parts = 0;
  size_t start = 0;
  // With "<=" an entry that ends in a separator gets one last empty component and is refused, as
  // "corvastrelle/tonmesh/a/" is.
  while (start <= length) {
    size_t end = start;
    while (end < length && entry[end] != '/' && entry[end] != '\\') ++end;
    const char* part = entry + start;
    const size_t n = end - start;
    if (!TonmeshName_IsSafe(part, n) || (n == 1 && part[0] == '.')) return std::string();
    if ((parts == 0 && std::string(part, n) != "corvastrelle") ||
        (parts == 1 && std::string(part, n) != "tonmesh"))
      return std::string();
    path += (parts++ ? "/" : "") + std::string(part, n);
    start = end + 1;
  }
  // Two components name the tree itself, so a third is required.
  return parts >= 3 ? path : std::string();
}

std::string TonmeshName_FileStem(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".echo" stays whole, and "a.b.fxm" gives "a.b".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}
