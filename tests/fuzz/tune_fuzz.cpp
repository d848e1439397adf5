// Fuzz target: tunes and track texts from untrusted texts. The first byte
// chooses:
//   - even: the rest is a tune's bytes, decoded into a Standard MIDI File
//     (which must then begin with its header) or a generative document
//     (which must read back as one);
//   - odd: the rest follows "Tonmesh Track" as a track text; what converts
//     must be a tune that decodes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/zv_stream.h"
#include "foundation/zv_text.h"
#include "generative/genwold_file.h"
#include "mixer/micro_mix.h"
#include "mixer/tonmesh_core_glue.h"
#include "mixer/tune_text.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "tune_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

int32_t Decode(const uint8_t* data, size_t size, TonmeshTuneRefs* refs, std::string* out) {
  ZvRef<ZvStream> stream = ZvRef<ZvStream>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  const int32_t ok = QelAppTonmeshCoreGlue::DecodeTune(data, size, stream.get(), refs);
  out->resize(static_cast<size_t>(stream->GetLength()));
  stream->Seek(0, 0);
  stream->Read(out->data(), out->size());
  return ok;
}

void CheckDecoded(const TonmeshTuneRefs& refs, const std::string& out) {
  for (int c = 0; c < TONMESH_TUNE_CHANNELS; ++c) {
    Check(refs.channelFx[c] >= 0 && refs.channelFx[c] <= 64);
    Check(refs.channelTg[c] >= 0 && refs.channelTg[c] <= 128);
  }
  if (!refs.generative) {
    Check(out.size() >= 14 && out.compare(0, 4, "MThd") == 0);
    return;
  }
  ZvRef<genwold_File> doc =
      ZvRef<genwold_File>::Adopt(genwold_File::Create(out.data(), out.size()));
  Check(doc && doc->GetLoadResult() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  TonmeshTuneRefs refs;
  std::string out;
  if ((data[0] & 1) == 0) {
    if (Decode(data + 1, size - 1, &refs, &out)) CheckDecoded(refs, out);
    return 0;
  }
  const std::string text =
      "Tonmesh Track" + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string tune;
  if (!QelAppTonmeshCoreGlue::ConvertTrackText(text.data(), text.size(), &tune)) return 0;
  Check(tune.compare(0, TONMESH_SHORT_PREFIX_LENGTH, TONMESH_TUNE_PREFIX) == 0);
  const std::vector<uint8_t> bytes = ZvBase64_Decode(tune.c_str() + TONMESH_SHORT_PREFIX_LENGTH);
  Check(Decode(bytes.data(), bytes.size(), &refs, &out) == 1);
  CheckDecoded(refs, out);
  return 0;
}
