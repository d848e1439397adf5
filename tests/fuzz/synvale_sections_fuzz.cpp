// Fuzz target: the section cutter of loaded synth documents. Whatever it
// takes from a text builds a document that cuts back into the same sections,
// so a piece saved again and again keeps its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "synth_editor/synvale_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  QelSynvalePiece piece;
  std::string base;
  QelSynvale_CutSections(text.data(), text.size(), &piece, &base);
  std::string first, second;
  if (QelSynvale_BuildDocument(piece, base.c_str(), -1, &first) != ZV_OK) std::abort();
  QelSynvalePiece again;
  std::string againBase;
  QelSynvale_CutSections(first.data(), first.size(), &again, &againBase);
  if (again.effectLines != piece.effectLines || again.moduleSets != piece.moduleSets ||
      again.wavetables != piece.wavetables || againBase != base)
    std::abort();
  if (QelSynvale_BuildDocument(again, againBase.c_str(), -1, &second) != ZV_OK || second != first)
    std::abort();
  return 0;
}
