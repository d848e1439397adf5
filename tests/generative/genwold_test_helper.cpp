/*
 * Loads fixture texts from the source tree and moves generative documents between text and object
 * form. Fixture bytes go through GenwoldRead into a document, which GenwoldWrite turns back into
 * XML or GenwoldValue searches for one value. A text that yields no document gives an empty
 * reference, and GenwoldRewrite turns that into an empty string.
 */
#include "tests/generative/genwold_test_helper.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

std::string GenwoldFixturePath(const std::string& name) {
  return std::string(TONMESH_SOURCE_DIR) + "/tests/generative/fixtures/" + name;
}

std::string GenwoldFixture(const std::string& name) {
  // Binary mode keeps line endings as stored. A file that cannot be opened yields an empty string,
  // not an error.
  std::ifstream in(GenwoldFixturePath(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> GenwoldFixtureNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(GenwoldFixturePath(""))) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting keeps test runs comparable.
  std::sort(names.begin(), names.end());
  return names;
}

ZvRef<genwold_File> GenwoldRead(const std::string& text) {
  // An empty text still gets one byte, so the pointer stays valid with length 0.
  std::unique_ptr<char[]> exact(new char[text.size() ? text.size() : 1]);
  if (!text.empty()) std::memcpy(exact.get(), text.data(), text.size());
  return ZvRef<genwold_File>::Adopt(genwold_File::Create(exact.get(), text.size()));
}

std::string GenwoldWrite(genwold_File* file) {
  std::string out;
  file->WriteXmlText(&out);
  return out;
}

std::string GenwoldRewrite(const std::string& text) {
  ZvRef<genwold_File> f = GenwoldRead(text);
  return f ? GenwoldWrite(f.get()) : std::string();
}

genwold_File_ObjectInstance* GenwoldInstance(genwold_File* file, int32_t type, int32_t n) {
  genwold_File_Object* o = file->FindObject(type);
  return o ? o->GetInstance(n) : nullptr;
}

std::string GenwoldValue(genwold_File* file, int32_t type, int32_t paramId, int32_t n) {
  genwold_File_ObjectInstance* i = GenwoldInstance(file, type, n);
  genwold_File_ParameterInstance* v = i ? i->FindParameterInstance(paramId) : nullptr;
  return v ? v->GetValueText() : "(none)";
}
