// Checks the UTF-8 encoder and character counting against Python's codec.

#include "foundation/zv_string.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Prints "<code point hex> <utf-8 bytes hex>" per line: the boundaries of
// every encoding length, then a fixed-seed sample of scalar values.
const char kScript[] = R"PY(
import random
cps = [0x0, 0x1, 0x41, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xD7FF, 0xE000, 0xFFFD,
       0xFFFF, 0x10000, 0x1D11E, 0x1F600, 0x10FFFF]
rnd = random.Random(1102)
while len(cps) < 600:
    cp = rnd.choice([rnd.randrange(0x80, 0x800), rnd.randrange(0x800, 0x10000),
                     rnd.randrange(0x10000, 0x110000)])
    if not 0xD800 <= cp <= 0xDFFF:
        cps.append(cp)
for cp in cps:
    print("%x %s" % (cp, chr(cp).encode("utf-8").hex()))
)PY";

// One expected result: a code point and the bytes Python encodes it to.
struct Vector {
  uint32_t cp;
  std::string bytes;
};

// Takes two digits per byte, so "c3a9" becomes C3 A9; a single digit left over is dropped.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::vector<Vector> PythonVectors() {
  std::vector<Vector> vectors;
  // The script is passed to the shell in single quotes, so it must not contain a single quote
  // itself.
  std::string command = "/usr/bin/python3 -c '";
  command += kScript;
  command += "'";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty result makes the caller's size check fail, so a failed start is not mistaken for a
  // pass.
  if (!pipe) return vectors;
  char line[128];
  while (std::fgets(line, sizeof line, pipe)) {
    char cpHex[16], bytesHex[32];
    // The widths leave room for the terminator in both arrays.
    if (std::sscanf(line, "%15s %31s", cpHex, bytesHex) != 2) continue;
    vectors.push_back({static_cast<uint32_t>(std::strtoul(cpHex, nullptr, 16)), Unhex(bytesHex)});
  }
  // The exit status shows a script that broke off. EXPECT is used because ASSERT cannot return
  // from a function that has a result.
  EXPECT_EQ(pclose(pipe), 0);
  return vectors;
}

TEST(ZvUtf8, EncodeAndCountMatchPython) {
  const std::vector<Vector> vectors = PythonVectors();
  // 17 fixed code points, topped up by the script to 600.
  ASSERT_EQ(vectors.size(), 600u) << "/usr/bin/python3 did not produce the vectors";

  std::string text;  // every vector but U+0000, concatenated
  int32_t chars = 0;
  for (const auto& v : vectors) {
    SCOPED_TRACE(testing::Message() << std::hex << v.cp);
    char buf[8];
    char* end = ZvUtf8_Encode(v.cp, buf);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(end - buf)), v.bytes);
    EXPECT_EQ(ZvUtf8_CodePointLength(v.cp), static_cast<int>(v.bytes.size()));
    // U+0000 encodes to a zero byte, which would end the C strings used from here on.
    if (v.cp == 0) continue;
    EXPECT_EQ(ZvUtf8_CharCount(v.bytes.c_str()), 1);
    EXPECT_EQ(ZvUtf8_CharLength(v.bytes.c_str()), static_cast<int>(v.bytes.size()));
    text += v.bytes;
    ++chars;
  }
  // Counting the joined text also checks that each step ends exactly where the next character
  // starts.
  EXPECT_EQ(ZvUtf8_CharCount(text.c_str()), chars);

  ZvString s;
  for (const auto& v : vectors) {
    if (v.cp != 0) s.AppendCodePoint(v.cp);
  }
  EXPECT_EQ(std::string(s.Data()), text);
  EXPECT_EQ(s.GetCharCount(), chars);
}

}  // namespace
