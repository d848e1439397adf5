// Fuzz target: what the synth file screen does with untrusted piece bytes
// before it plays them: the sniff, the container's members, the document's
// sections, the wavetable text read against the members, the SP-MIDI
// analysis of the base member, and a save into memory that reads back to
// the same members.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sound/dls_custom.h"
#include "sound/synvale_container.h"
#include "synth_editor/synvale_document.h"
#include "synth_editor/vrq_dialog.h"
#include "synth_editor/wavetable_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QelVrqLoaded loaded;
  ZvString why;
  const ZvResult r = QelVrq_ReadPiece(data, size, "web/piece.synvale", nullptr, &loaded, &why);
  if (r != ZV_OK) {
    if (r == ZV_ERR_ARG && QelVrq_SniffKind(data, size) == QEL_VRQ_KIND_CONTAINER &&
        why.ByteLength() == 0)
      std::abort();  // a refused container always says why
    return 0;
  }
  if (!loaded.members || loaded.documentName.empty()) std::abort();
  const std::vector<uint8_t> mip = QelVrq_BaseMip(*loaded.members, loaded.baseName);
  if (!mip.empty() && mip.front() != 0xF0) std::abort();
  QelSynvaleWavetables sets;
  const std::string& text = loaded.piece.wavetables;
  sets.ParseWavetables(text.data(), text.size(), loaded.members.get());
  std::string written;
  QelSynvaleMessage message;
  sets.WriteText(&written, &message);

  // Saved into memory, the piece reads back with the same member names.
  SynvaleVrq writer;
  QelSynvaleSave save;
  save.documentName = loaded.documentName.c_str();
  save.baseName = loaded.baseName.empty() ? nullptr : loaded.baseName.c_str();
  std::vector<uint8_t> again;
  ZvString error;
  if (QelSynvale_SavePieceToMemory(&writer, loaded.piece, *loaded.members, save, &again,
                                   &error) != ZV_OK)
    return 0;
  QelVrqLoaded back;
  if (QelVrq_ReadPiece(again.data(), again.size(), "web/piece.synvale", nullptr, &back, &why) !=
      ZV_OK)
    std::abort();
  for (const auto& node : back.members->nodes) {
    bool known = false;
    for (const auto& old : loaded.members->nodes)
      known = known || std::strcmp(old->GetName(), node->GetName()) == 0;
    if (!known && loaded.documentName != node->GetName()) std::abort();
  }
  return 0;
}
