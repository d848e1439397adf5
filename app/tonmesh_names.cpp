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
  if (!TonmeshName_IsSafe(entry, length)) return std::string();
  return std::string(entry, length);
}
