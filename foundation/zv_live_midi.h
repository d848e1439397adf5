#pragma once
// Where a live MIDI input's messages go: the foundation context's event
// list, timed by its event clock, while live events are collected.

#include <cstddef>
#include <cstdint>

#include "foundation/zv_context.h"
#include "platform/pf_midi_in.h"

// A live input's sink (PfMidiIn): queues a whole message at the event
// clock's time while the context collects live events, in a list bounded
// to the reader's queue, and says what became of it.
inline PfMidiTake ZvLiveMidi_Take(ZvContext* zv, const uint8_t* bytes, size_t length) {
  if (zv->collectDueEvents.load() != 1) return PfMidiTake::kNotWanted;
  zv->midiEvents.SetLimit(PfMidiIn::kQueueEvents);
  return zv->midiEvents.AddMessage(zv->eventTimeCurrent.load(), bytes,
                                   static_cast<uint32_t>(length))
             ? PfMidiTake::kTaken
             : PfMidiTake::kDropped;
}
