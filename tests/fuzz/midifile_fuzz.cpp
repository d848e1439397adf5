// The MIDI file reader and the format sniffer over arbitrary bytes: open,
// queue the piece, queue it again from an offset, read every property.

#include <cstddef>
#include <cstdint>

#include "sound/midifile.h"
#include "sound/qel_mom.h"
#include "sound/sniffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The cap of 1048576 bytes also keeps the narrowing to int32_t exact.
  if (size > (1u << 20)) return 0;
  const int32_t n = static_cast<int32_t>(size);
  QelMomMidifile_SniffFormat(data, n);

  ZvRef<QelMomR> renderer = ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, nullptr));
  if (!renderer) return 0;
  QelMomMidifileOptions options;
  // The first input byte doubles as a signed transpose from -128 to 127, so 0xFF gives -1.
  options.transpose = size > 0 ? static_cast<int8_t>(data[0]) : 0;
  ZvRef<QelMomMidifile> midi =
      ZvRef<QelMomMidifile>::Adopt(QelMomMidifile::CreateFromData(renderer.get(), data, n, &options));
  if (!midi) return 0;

  midi->Reparse(0, 0);
  renderer->Flush();
  midi->Reopen(renderer.get(), 500);
  for (int32_t what : {7, 8, 18, 24, 25, 26, 34, 37}) midi->GetProperty(what);
  // The loop also asks for -1 and 16, just outside 0 to 15.
  for (int32_t i = -1; i <= 16; ++i) {
    for (int32_t what : {27, 38, 39, 40, 41}) midi->GetIndexedProperty(what, i);
  }
  for (int32_t i = 0; i < 4; ++i) {
    // The record carries the wanted index in, and its address travels as the integer argument.
    QelMomMidifileTextRecord text;
    text.index = i;
    midi->GetIndexedProperty(QELMOMMIDIFILE_PROP_TEXT, reinterpret_cast<intptr_t>(&text));
  }
  // Popped events go back to the renderer that issued them, while it is still alive.
  renderer->FreeEventList(renderer->PopDueEvents(1000));
  midi.reset();
  return 0;
}
