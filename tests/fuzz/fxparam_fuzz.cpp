// Feeds parameter strings and value texts to the parameter-string parser, the
// value reader and units' SetParamsString, and checks that values written
// back as text read back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fx/fx_factory.h"
#include "fx/qel_fx.h"

namespace {

void Collect(void* target, int32_t id, const char* value, int32_t length) {
  auto* values = static_cast<std::vector<int32_t>*>(target);
  values->push_back(id);
  values->push_back(QelFxParams_ParseValue(value, length, 0));
  values->push_back(QelFxParams_ParseValue(value, length, 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  int32_t n = static_cast<int32_t>(size);

  std::vector<int32_t> values;
  QelFxP_ParseParamString(&values, text, n, Collect);
  QelFxParams_ParseValue(text, n, 0);
  QelFxParams_ParseValue(text, n, 1);
  QelFx_ParseInt(text, n);

  // Every value small enough for single precision reads back as written.
  for (int32_t v : values) {
    char buf[64];
    if (QelFxP_FormatParamValue(buf, sizeof buf, v, 24) < 0) continue;
    if (v > -(1 << 24) && v < (1 << 24) && QelFxParams_ParseValue(buf, 0) != v) {
      std::fprintf(stderr, "value %d written as %s reads back differently\n", v, buf);
      std::abort();
    }
    ZvFormatDouble(buf, sizeof buf, static_cast<double>(v) * 1e-3, v & 7, v & 1);
  }

  for (const char* type : {"amplifier", "c/envelope", "c/random"}) {
    auto made = QelFxP_CreateUnit(type, nullptr);
    if (!made.ok()) continue;
    ZvAudioFormat f{24, 44100, 2, 8, 16, 64};
    made.ptr->SetFormat(&f);
    made.ptr->SetParamsString(text, n);
    QelFxNoteRecord note{sizeof(QelFxNoteRecord), 60};
    made.ptr->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&note));
    std::vector<int32_t> block(16, 0x100000);
    made.ptr->Process(block.data(), nullptr);
    made.ptr->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&note));
    made.ptr->Process(block.data(), nullptr);
    made.ptr->Release();
  }
  return 0;
}
