// Runs every XML scanner over fuzzed text handed over as (pointer, length)
// without a terminator, and checks that each result lies inside the text and
// that escaping round-trips.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/zv_xml.h"

namespace {

// Says which property failed before stopping the run.
void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "xml_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

// A found value must lie inside [buf, buf + len).
void CheckInside(const char* v, int32_t n, const char* buf, int32_t len) {
  if (!v) return;
  Check(v >= buf && n >= 0 && v + n <= buf + len);
}

void ScanWith(const char* buf, int32_t len, const std::string& element, const std::string& attr) {
  std::string pattern = attr + "=\"";
  int32_t n = -1;
  const char* v = ZvXml_FindValue(buf, len, pattern.c_str(), static_cast<int32_t>(pattern.size()), &n);
  CheckInside(v, n, buf, len);
  if (v) Check(n > 0);

  for (int32_t i = 0; i < len; ++i) {
    if (buf[i] != '<') continue;
    n = -1;
    v = ZvXml_FindTagAttribute(buf + i, len - i, pattern.c_str(),
                               static_cast<int32_t>(pattern.size()), &n);
    CheckInside(v, n, buf, len);
  }

  n = -1;
  v = ZvXml_GetAttribute(buf, len, element.c_str(), attr.c_str(), &n);
  CheckInside(v, n, buf, len);

  ZvString out("x");
  int32_t off = ZvXml_ExtractElement(buf, len, element.c_str(), &out);
  Check(off >= -1 && off < len);
  if (off >= 0) Check(out.ByteLength() <= len - off);

  std::string open = "<" + element;
  std::string close = "</" + element + ">";
  n = -1;
  v = ZvXml_FindElementSpan(buf, len, open.c_str(), close.c_str(), &n);
  CheckInside(v, n, buf, len);

  ZvXml_GetIntAttribute(buf, len, attr.c_str(), 7);

  for (int32_t size = 1; size <= 3; ++size) {
    int32_t tuples[8 * 3];
    int32_t count = -1;
    ZvResult r = ZvXml_GetIntTuples(buf, len, pattern.c_str(), tuples, 8, size, &count);
    Check(count >= 0 && count <= 8);
    if (r != ZV_OK) Check(count == 0);
    std::vector<int32_t> vec;
    r = ZvXml_GetIntTupleVector(buf, len, pattern.c_str(), &vec, size);
    Check(vec.size() % static_cast<size_t>(size) == 0);
    if (r != ZV_OK) Check(vec.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  // The first byte chooses how many of the following bytes name the element
  // and the attribute; the rest is the text.
  size_t nameLen = size ? data[0] % 6 : 0;
  if (size < 1 + nameLen) return 0;
  std::string name(reinterpret_cast<const char*>(data) + 1, nameLen);
  name = name.c_str();  // names end at a NUL
  const char* buf = reinterpret_cast<const char*>(data) + 1 + nameLen;
  int32_t len = static_cast<int32_t>(size - 1 - nameLen);

  ScanWith(buf, len, "mix", "v");
  ScanWith(buf, len, "a", "p");
  if (!name.empty()) ScanWith(buf, len, name, name);

  ZvXml_Unescape(buf, len);
  std::string text(buf, static_cast<size_t>(len));
  text = text.c_str();
  ZvParseInt(text.c_str());
  ZvString escaped = ZvXml_Escape(text.c_str());
  ZvString back = ZvXml_Unescape(escaped.Data(), escaped.ByteLength());
  Check(back.ByteLength() == static_cast<int32_t>(text.size()));
  Check(std::memcmp(back.Data(), text.data(), text.size()) == 0);
  return 0;
}
