/*
 * Drives one generative unit block by block and keeps the events it hands out. Start has to come
 * first, since it creates the unit and clears the record; Block then appends events, and the query
 * methods filter that list. Elapsed time is derived from the number of blocks.
 */
#include "tests/generative/genwold_unit_helper.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "fx/fx_factory.h"
#include "generative/zv_random.h"
#include "sound/qel_mom.h"

std::string GenwoldUnitEvent::Text() const {
  char text[48];
  std::snprintf(text, sizeof text, "%02X %02X %02X @%lld", Byte(0), Byte(1), Byte(2),
                static_cast<long long>(ms));
  return text;
}

void GenwoldUnitRig::Start(const std::string& text, int32_t rate, int32_t frames, uint32_t seed) {
  // Seeds are fixed before anything is created or parsed, because patterns draw random words while
  // they are being parsed.
  ZvRandom_UseFixedSeeds(seed);
  FxPGenwold_Register();
  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(FXP_GENWOLD_CLASS_PATH, nullptr);
  ASSERT_TRUE(made.ok());
  held = ZvRef<QelFxP>::Adopt(made.ptr);
  // held owns the reference; unit is a plain pointer to the same object and lives only as long as
  // held.
  unit = dynamic_cast<FxPGenwold*>(held.get());
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->LoadPiece(reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<int32_t>(text.size())),
            ZV_OK);
  ZvAudioFormat format{};
  ASSERT_EQ(ZvAudioFormat_Make(rate, 2, frames, &format), ZV_OK);
  ASSERT_EQ(unit->SetFormat(&format), ZV_OK);
  // With the default 1024 frames at 22050 Hz a block lasts about 46.44 ms, so PlayUntil(100)
  // processes three blocks.
  blockMs = frames * 1000.0 / rate;
  blocks = 0;
  events.clear();
}

void GenwoldUnitRig::Block(const QelMomREvent* input) {
  QelMomBlockInfo info;
  info.input = input;
  ASSERT_EQ(unit->Process(nullptr, &info), ZV_OK);
  for (const QelMomREvent* e = info.events; e; e = e->next)
    events.push_back({e->time, e->data, blocks});
  ++blocks;
}

void GenwoldUnitRig::PlayUntil(double ms) {
  while (ElapsedMs() < ms) Block();
}

std::vector<GenwoldUnitEvent> GenwoldUnitRig::NoteOns(size_t from) const {
  std::vector<GenwoldUnitEvent> out;
  for (size_t i = from; i < events.size(); ++i)
    if (events[i].IsNoteOn()) out.push_back(events[i]);
  return out;
}

std::vector<GenwoldUnitEvent> GenwoldUnitRig::NoteOffs(size_t from) const {
  std::vector<GenwoldUnitEvent> out;
  for (size_t i = from; i < events.size(); ++i)
    if (events[i].IsNoteOff()) out.push_back(events[i]);
  return out;
}

std::vector<int64_t> GenwoldUnitRig::TimesOf(const std::string& text) const {
  std::vector<int64_t> out;
  for (const GenwoldUnitEvent& e : events) {
    const std::string t = e.Text();
    // The space check demands a whole last byte: "99 24 4" does not match "99 24 40 @500".
    if (t.compare(0, text.size(), text) == 0 && t[text.size()] == ' ') out.push_back(e.ms);
  }
  return out;
}
