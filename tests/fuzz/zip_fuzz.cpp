// Mounts fuzzed bytes as a zip archive, then stats, loads and lists every
// entry and extracts the archive; nothing may be written outside the
// extraction folder. The seeds in corpus/zip are tiny archives written with
// Python's zipfile.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/zv_file_system.h"

namespace {

struct Place {
  std::string dir;
  std::string zip;
  std::string out;
  Place() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tonmesh-zipfuzz-XXXXXX").string();
    if (char* p = ::mkdtemp(&tmpl[0])) dir = p;
    zip = dir + "/in.zip";
    out = dir + "/out";
    std::filesystem::create_directories(dir + "/root");
    ::setenv("TONMESH_STORAGE_ROOT", (dir + "/root").c_str(), 1);
  }
  ~Place() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void Exercise(ZvFileSystem& fs, ZvZipFileMount* m) {
  for (auto* n = m->zip.items.Head(); n; n = n->next) {
    const char* name = n->element->lookupName.Data();
    ZvStat st;
    fs.Stat(name, &st);
    // A load delivers the first entry of that name in full, NUL-terminated.
    const ZvZipItem* first = n->element;
    for (auto* o = m->zip.items.Head(); o != n; o = o->next) {
      if (std::strcmp(o->element->lookupName.Data(), name) == 0) {
        first = o->element;
        break;
      }
    }
    uint32_t size = 0;
    uint8_t* data = fs.LoadFile(name, &size);
    if (data && (size != first->size || data[size] != 0)) abort();
    delete[] data;
    std::string top(name, strcspn(name, "/"));
    if (ZV_DIR* d = fs.OpenDir(top.c_str())) {
      while (d->Next()) {
      }
      d->Release();
    }
  }
  if (ZV_DIR* d = fs.OpenDir("")) {
    while (d->Next()) {
    }
    d->Release();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Place place;
  if (place.dir.empty()) return 0;
  if (FILE* f = std::fopen(place.zip.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  {
    ZvFileSystem fs;
    if (ZvZipFileMount* m = fs.MountZip(place.zip.c_str(), "", nullptr)) Exercise(fs, m);
    fs.MountZip(place.zip.c_str(), "", place.out.c_str());
  }
  // Only the archive, the empty root and the extraction folder may exist.
  for (auto& e : std::filesystem::directory_iterator(place.dir)) {
    std::string n = e.path().filename().string();
    if (n != "in.zip" && n != "root" && n != "out") abort();
  }
  if (!std::filesystem::is_empty(place.dir + "/root")) abort();
  std::error_code ec;
  std::filesystem::remove_all(place.out, ec);
  return 0;
}
