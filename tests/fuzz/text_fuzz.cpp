// Base64 decoding and UTF-8/UTF-16 conversion over fuzzed bytes, with their
// round trips: encoded bytes decode back, converted text converts back, and
// packed bits unpack to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/zv_bit_vector.h"
#include "foundation/zv_text.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "text_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const char* text = reinterpret_cast<const char*>(data);

  ZvBase64_Decode(text, size);
  std::vector<uint8_t> bytes(data, data + size);
  for (int mode = 0; mode <= 1; ++mode) {
    ZvString encoded = ZvBase64_Encode(bytes, mode, mode);
    Check(ZvBase64_Decode(encoded.Data()) == bytes);
  }

  // Converted UTF-16 is well formed, so it comes back unchanged through UTF-8.
  // (A length of 0 would mean "up to the NUL", which this text lacks.)
  if (size > 0) {
    ZvMultibyteToWchar wide(text, static_cast<int32_t>(size));
    Check(wide.Text() != nullptr && wide.Text()[wide.Length()] == 0);
    std::u16string units(wide.Text(), static_cast<size_t>(wide.Length()));
    std::u16string head(units.c_str());  // up to an embedded NUL
    ZvWcharToMultibyte narrow(head.c_str());
    Check(narrow.Text() != nullptr);
    ZvMultibyteToWchar again(narrow.Text(), 0);
    Check(std::u16string(again.Text()) == head);
  }
  // Arbitrary units, lone surrogates included.
  std::u16string raw;
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (u) raw += u;
  }
  ZvWcharToMultibyte fromRaw(raw.c_str());
  Check(fromRaw.Text() != nullptr && fromRaw.Length() >= 1);

  ZvBitVector v;
  ZvBitVector_Construct(&v);
  ZvBitVector_FromBytes(&v, data, size);
  std::vector<uint8_t> packed;
  ZvBitVector_ToBytes(&v, &packed);
  Check(packed == bytes);
  return 0;
}
