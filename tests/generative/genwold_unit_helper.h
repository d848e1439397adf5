#pragma once
// The generative effect unit in a test: made through the factory, a piece
// loaded, the format set, blocks processed one by one and the renderer
// events each block hands out recorded with their block.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "generative/fx_genwold.h"

struct GenwoldUnitEvent {
  int64_t ms = 0;
  uint32_t data = 0;
  int64_t block = 0;
  uint8_t Byte(int32_t i) const { return static_cast<uint8_t>(data >> (8 * i)); }
  bool IsNoteOn() const { return (data & 0xF0) == 0x90 && Byte(2) > 0; }
  bool IsNoteOff() const { return (data & 0xF0) == 0x80 || ((data & 0xF0) == 0x90 && Byte(2) == 0); }
  // "99 24 40 @500"
  std::string Text() const;
};

class GenwoldUnitRig {
 public:
  // Pins the seeds to seed, makes the unit, loads text and sets a format of
  // rate and frames (which starts the piece). Fails the test when the unit
  // cannot be made or refuses the text.
  void Start(const std::string& text, int32_t rate = 22050, int32_t frames = 1024,
             uint32_t seed = 1);
  // One block; its events are appended to events. input: the live MIDI
  // events handed with the block (as a renderer playing live MIDI does).
  void Block(const QelMomREvent* input = nullptr);
  // Blocks until the unit has played ms milliseconds (from its start).
  void PlayUntil(double ms);

  double ElapsedMs() const { return static_cast<double>(blocks) * blockMs; }
  // Events of one kind.
  std::vector<GenwoldUnitEvent> NoteOns(size_t from = 0) const;
  std::vector<GenwoldUnitEvent> NoteOffs(size_t from = 0) const;
  // The times of every event whose bytes are exactly text ("99 24 40").
  std::vector<int64_t> TimesOf(const std::string& text) const;

  ZvRef<QelFxP> held;
  FxPGenwold* unit = nullptr;
  std::vector<GenwoldUnitEvent> events;
  int64_t blocks = 0;
  double blockMs = 0.0;
};
