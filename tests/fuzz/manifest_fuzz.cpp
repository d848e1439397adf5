// Fuzz target: manifests packed with the caller's files (the text-import
// path). A container it writes reads back, and writing what was read gives
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/zv_stream.h"
#include "sound/dls_custom.h"
#include "sound/synvale_container.h"

namespace {

std::vector<uint8_t> Take(ZvStream_ReadWrite_Memory* s) {
  std::vector<uint8_t> b(size_t(s->Tell()));
  s->Seek(0, 0);
  if (!b.empty()) s->Read(b.data(), b.size());
  s->Release();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kSample[] = {'R', 'I', 'F', 'F', 0, 1};
  std::vector<SynvaleVrqFile> files(SYNVALE_MANIFEST_MAX_FILES + 1);
  files[0].data = data;
  files[0].length = uint32_t(size);
  for (size_t i = 1; i < files.size(); ++i) {
    files[i].data = kSample;
    files[i].length = sizeof kSample;
  }
  SynvaleVrq writer;
  ZvStream_ReadWrite_Memory* out = ZvStream_ReadWrite_Memory::Create(0);
  ZvString error;
  const int32_t r = writer.BuildFromManifest("manifest.xml", &error, files.data(),
                                             int32_t(files.size()), out);
  const std::vector<uint8_t> first = Take(out);
  if (r != 0) {
    if (!first.empty() || error.IsEmpty()) std::abort();
    return 0;
  }
  QelMomDlsCustomSampleFile file;
  ZvString message;
  // Content-pack names are stored by name; without a file system they are
  // missing, which is the only failure allowed.
  if (file.ParseContainer(first.data(), first.size(), 0, &message) != ZV_OK) {
    if (std::string(message.Data()).rfind(kSynvaleMsgMissingFile, 0) != 0) std::abort();
    return 0;
  }
  ZvStream_ReadWrite_Memory* again = ZvStream_ReadWrite_Memory::Create(0);
  if (writer.WriteContainer(again, file, &error) != ZV_OK) std::abort();
  if (Take(again) != first) std::abort();
  return 0;
}
