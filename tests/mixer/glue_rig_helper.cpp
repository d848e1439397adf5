#include "tests/mixer/glue_rig_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

void WriteShippedCatalogue(const ZvTempFolder& root) {
  // The shipped catalogue, so messages read as the program shows them.
  std::ifstream in(std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/messages.asm",
                   std::ios::binary);
  root.Write("corvastrelle/tonmesh/messages.asm",
             std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

GlueRig::GlueRig() {
  WriteShippedCatalogue(root);
  EXPECT_EQ(glue.Init(), 1);
}

std::vector<std::string> GlueRig::TakeMessages() {
  std::vector<std::string> m;
  m.swap(rig.screen.messages);
  return m;
}

std::vector<std::string> GlueRig::Listing(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root / relative, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> ShortWav(int16_t value) { return ConstantWav(4410, value); }
