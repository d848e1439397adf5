/*
 * Searches markup text in place, without building a tree or copying. Callers fix the end of the
 * text first, then find elements by name and read attributes inside a tag's bounds. Names match
 * without regard to ASCII case, and results point into the caller's text.
 */
#include "synth_editor/synvale_scan.h"

#include <cstring>

#include "fx/qel_fx.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Stops at the first NUL, so the other functions can rely on the end pointer alone.
const char* QelSynvaleScan_End(const char* text, size_t length) {
  if (!text) return nullptr;
  const void* nul = std::memchr(text, '\0', length);
  return nul ? static_cast<const char*>(nul) : text + length;
}

const char* QelSynvaleScan_Find(const char* from, const char* end, const char* pattern) {
  const size_t n = std::strlen(pattern);
  // An empty pattern matches nowhere, and the length test keeps p + n within the text.
  if (!from || !end || from >= end || size_t(end - from) < n || n == 0) return nullptr;
  const char first = Lower(pattern[0]);
  for (const char* p = from; p + n <= end; ++p) {
    if (Lower(*p) != first) continue;
    size_t k = 1;
    while (k < n && Lower(p[k]) == Lower(pattern[k])) ++k;
    if (k == n) return p;
  }
  return nullptr;
}

bool QelSynvaleScan_NameIs(const char* p, const char* end, const char* name) {
  const size_t n = std::strlen(name);
  // One character must follow the name, as it decides the match: "fxms>" fits "fxms" but "fxmsx"
  // does not.
  if (!p || p >= end || size_t(end - p) <= n) return false;
  for (size_t k = 0; k < n; ++k)
    if (Lower(p[k]) != Lower(name[k])) return false;
  const char after = p[n];
  return IsBlank(after) || after == '>' || after == '/';
}

const char* QelSynvaleScan_FindElement(const char* from, const char* end, const char* name) {
  for (const char* p = from; p && p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
    if (!p) return nullptr;
    if (QelSynvaleScan_NameIs(p + 1, end, name)) return p;
  }
  return nullptr;
}

// Quotes are tracked so that text inside a value is not taken for an attribute. Starting behind
// the '<' makes p[-1] readable, and a blank must stand there, so "file" is not found in "myfile=".
const char* QelSynvaleScan_FindName(const char* tag, const char* tagEnd, const char* name) {
  const size_t n = std::strlen(name);
  if (!tag || tag >= tagEnd) return nullptr;
  bool quoted = false;
  for (const char* p = tag + 1; p < tagEnd; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted || !IsBlank(p[-1]) || size_t(tagEnd - p) <= n) continue;
    size_t k = 0;
    while (k < n && Lower(p[k]) == Lower(name[k])) ++k;
    if (k == n && p[n] == '=') return p;
  }
  return nullptr;
}

bool QelSynvaleScan_Attribute(const char* tag, const char* tagEnd, const char* name,
                              const char** value, const char** valueEnd) {
  const char* at = QelSynvaleScan_FindName(tag, tagEnd, name);
  if (!at) return false;
  const char* v = at + std::strlen(name) + 1;
  // The value must open with a double quote right after the equals sign. On failure both outputs
  // stay unchanged.
  if (v >= tagEnd || *v != '"') return false;
  ++v;
  const char* close = static_cast<const char*>(std::memchr(v, '"', size_t(tagEnd - v)));
  if (!close) return false;
  *value = v;
  *valueEnd = close;
  return true;
}

bool QelSynvaleScan_IntAttribute(const char* tag, const char* tagEnd, const char* name,
                                 int32_t* out) {
  const char* v = nullptr;
  const char* e = nullptr;
  if (!QelSynvaleScan_Attribute(tag, tagEnd, name, &v, &e)) return false;
  *out = QelSynvaleScan_Int(v, e);
  return true;
}

int32_t QelSynvaleScan_Int(const char* p, const char* end) {
  if (!p || p >= end) return 0;
  // The length is capped before narrowing, so a huge range cannot turn negative.
  return QelFx_ParseInt(p, static_cast<int32_t>(end - p > INT32_MAX ? INT32_MAX : end - p));
}
