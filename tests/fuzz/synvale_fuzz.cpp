// Fuzz target: packed synth-piece containers from untrusted bytes. The
// members of a container that reads are walked byte by byte, and DLS members
// are loaded as banks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/zv_string.h"
#include "sound/dls.h"
#include "sound/dls_custom.h"
#include "sound/synvale_container.h"

namespace {
volatile uint32_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  // No file system: members that are not embedded count as missing.
  QelMomDlsCustomSampleFile file;
  ZvString message;
  ZvResult r = file.ParseContainer(copy.data(), copy.size(), 0, &message);
  uint32_t sum = static_cast<uint32_t>(std::strlen(message.Data()));
  for (const auto& node : file.nodes) {
    sum += static_cast<uint32_t>(std::strlen(node->GetName())) + uint32_t(node->GetNameLength());
    const uint8_t* p = node->GetData();
    for (uint32_t i = 0; p && i < node->GetSize(); ++i) sum += p[i];
    if (r == ZV_OK && node->params[QELMOM_PARAM_KIND] == QELMOM_MEMBER_DLS) {
      if (QelMomDls* m = QelMomDls::Create(p, node->GetSize(), nullptr)) m->Release();
    }
  }
  g_sink = sum;
  return 0;
}
