// tonmesh-compose --write IN OUT.genwold
//
// Reads the generative document IN (the XML form or the tab-separated text
// form; an empty file gives the document of all defaults) and writes it to
// OUT in the XML form, through a temporary file renamed into place, so OUT
// is either the old file or the whole new one. A text that does not read
// cleanly is refused with one line on standard error.
// Exit status 0; 1 when IN cannot be read or is refused, or OUT cannot be
// written; 2 for a wrong command line.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/zv_base.h"
#include "foundation/zv_file.h"
#include "generative/genwold_file.h"
#include "mixer/mix_document.h"

namespace {

const char* const kName = "tonmesh-compose";

int Usage() {
  std::fprintf(stderr, "usage: %s --write IN OUT.genwold\n", kName);
  return 2;
}

int Write(const char* in, const char* out) {
  uint32_t size = 0;
  uint8_t* text = ZvFile_ReadAll(in, &size);
  if (!text) {
    std::fprintf(stderr, "%s: cannot read %s\n", kName, in);
    return 1;
  }
  ZvRef<genwold_File> file =
      ZvRef<genwold_File>::Adopt(genwold_File::Create(reinterpret_cast<const char*>(text), size));
  delete[] text;
  if (!file) {
    std::fprintf(stderr, "%s: out of memory reading %s\n", kName, in);
    return 1;
  }
  if (file->GetLoadResult() != 0) {
    std::fprintf(stderr, "%s: %s does not read as a generative document (load result %d)\n", kName,
                 in, static_cast<int>(file->GetLoadResult()));
    return 1;
  }
  std::string xml;
  file->WriteXmlText(&xml);
  if (TonmeshMix_WriteFileAtomic(out, xml.data(), xml.size()) != ZV_OK) {
    std::fprintf(stderr, "%s: cannot write %s\n", kName, out);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0) return Write(argv[2], argv[3]);
  return Usage();
}
