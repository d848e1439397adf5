// Base64 checked against Python's base64 module (Debian's /usr/bin/python3).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/zv_text.h"

namespace {

std::string Hex(const std::vector<uint8_t>& b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += d[v >> 4];
    s += d[v & 15];
  }
  return s;
}

// Runs a Python snippet that gets the hex data in sys.argv[1] and returns its
// standard output, or "<failed>".
std::string RunPython(const std::string& code, const std::string& arg) {
  std::string cmd = "/usr/bin/python3 -c '" + code + "' " + arg;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<failed>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? out : "<failed>";
}

// Python's plain encoding, cut into lines of 76 characters joined by the
// mode's line break when wrapping.
const char kEncode[] =
    "import base64, sys\n"
    "data = bytes.fromhex(sys.argv[1]); mode = int(sys.argv[2]); wrap = int(sys.argv[3])\n"
    "s = base64.b64encode(data).decode()\n"
    "br = \"\\\\\\r\\n\" if mode == 1 else \"\\r\\n\"\n"
    "s = br.join(s[i:i + 76] for i in range(0, len(s), 76)) if wrap == 1 else s\n"
    "sys.stdout.buffer.write(s.encode())\n";

// MIME encoding: a newline after every 76 characters and at the end.
const char kEncodeMime[] =
    "import base64, sys\n"
    "sys.stdout.buffer.write(base64.encodebytes(bytes.fromhex(sys.argv[1])))\n";

std::vector<uint8_t> Data(size_t n, uint32_t seed) {
  std::vector<uint8_t> d(n);
  uint32_t x = seed;
  for (auto& b : d) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return d;
}

}  // namespace

TEST(ZvTextExternal, Base64EncodingMatchesPython) {
  const size_t sizes[] = {1, 2, 3, 4, 56, 57, 58, 60, 114, 115, 1000};
  for (size_t n : sizes) {
    for (int mode = 0; mode <= 1; ++mode) {
      for (int wrap = 0; wrap <= 1; ++wrap) {
        SCOPED_TRACE(std::to_string(n) + " bytes, mode " + std::to_string(mode) + ", wrap " +
                     std::to_string(wrap));
        std::vector<uint8_t> data = Data(n, static_cast<uint32_t>(n));
        std::string want = RunPython(kEncode, Hex(data) + " " + std::to_string(mode) + " " +
                                                  std::to_string(wrap));
        ASSERT_NE(want, "<failed>");
        ZvString got = ZvBase64_Encode(data, mode, wrap);
        EXPECT_EQ(std::string(got.Data(), static_cast<size_t>(got.ByteLength())), want);
      }
    }
  }
}

TEST(ZvTextExternal, Base64DecodesPythonsMimeLines) {
  const size_t sizes[] = {1, 2, 3, 57, 58, 200, 1000};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> data = Data(n, static_cast<uint32_t>(n) * 3u);
    std::string text = RunPython(kEncodeMime, Hex(data));
    ASSERT_NE(text, "<failed>");
    EXPECT_EQ(ZvBase64_Decode(text.c_str()), data);
  }
}
