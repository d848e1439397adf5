// tonmesh-mididump FILE
//
// Reads FILE with the MIDI file reader into a plain renderer queue and prints
// one line per queued event in queue order: the time in milliseconds, then
// the event's bytes in lower-case hex ("499 90 3c 64"). Channel messages show
// their status and data bytes; system exclusive and meta events show every
// queued byte. Meta events that carry text (types 0x01-0x0F) are not printed.
// On a file it cannot read it prints one line naming the reason and exits
// with status 1.

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "sound/midifile.h"
#include "sound/qel_mom.h"
#include "sound/sniffer.h"

namespace {

int Fail(const char* path, const char* reason) {
  std::printf("tonmesh-mididump: %s: %s\n", path, reason);
  return 1;
}

// Bytes a packed word stands for: a channel message its own length, anything
// else the whole word.
uint32_t PackedLength(uint32_t word) {
  uint32_t status = word & 0xFF;
  if (status >= 0xC0 && status <= 0xDF) return 2;
  if (status >= 0x80 && status <= 0xEF) return 3;
  return 4;
}

bool IsTextMeta(const QelMomREvent& e) {
  return e.Byte(0) == 0xFF && e.Byte(1) >= 0x01 && e.Byte(1) <= 0x0F;
}

void PrintEvent(const QelMomREvent& e) {
  std::printf("%" PRId64, e.time);
  uint32_t n = e.length > 4 ? e.length : PackedLength(e.data);
  for (uint32_t i = 0; i < n; ++i) std::printf(" %02x", e.Byte(i));
  std::printf("\n");
}

const char* ReadFailure(const std::vector<uint8_t>& data) {
  int32_t size = static_cast<int32_t>(data.size());
  int32_t format = QelMomMidifile_SniffFormat(data.data(), size);
  if (format == QELMOMMIDIFILE_FORMAT_SMF) return "bad Standard MIDI File header";
  if (format == QELMOMMIDIFILE_FORMAT_UNKNOWN) return "not a MIDI file";
  return "format recognised but not playable here";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: tonmesh-mididump FILE\n");
    return 1;
  }
  const char* path = argv[1];
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(path, "cannot open file");
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(path, "cannot read file");
  if (data.size() > 0x7FFFFFFF) return Fail(path, "file too large");

  ZvRef<QelMomR> renderer = ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, nullptr));
  if (!renderer) return Fail(path, "out of memory");
  ZvRef<QelMomMidifile> midi = ZvRef<QelMomMidifile>::Adopt(QelMomMidifile::CreateFromData(
      renderer.get(), data.data(), static_cast<int32_t>(data.size()), nullptr));
  if (!midi) return Fail(path, ReadFailure(data));

  ZvResult r = midi->Reparse(0, 0);
  if (r != ZV_OK) {
    return Fail(path, r == ZV_ERR_NOMEM ? "out of memory" : "damaged track data");
  }
  QelMomREvent* events = renderer->PopDueEvents(-1);
  for (const QelMomREvent* e = events; e; e = e->next) {
    if (!IsTextMeta(*e)) PrintEvent(*e);
  }
  renderer->FreeEventList(events);
  midi.reset();
  return 0;
}
