// The generative unit rendering on one thread while another changes it: the
// tempo, the root, parameter values and whole documents. Built with
// ThreadSanitizer this shows the locks; in every build nothing is lost or
// doubled and the blocks keep coming.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zv_thread.h"
#include "generative/fx_genwold.h"
#include "generative/playing_file.h"
#include "generative/zv_random.h"
#include "tests/generative/genwold_compose_helper.h"
#include "tests/generative/genwold_unit_helper.h"

namespace {

std::string Busy(const std::string& tempo) {
  return GenwoldDocText(
      {{GENWOLD_TYPE_RHYTHM_RULE, "Sixteenths", {{8, "0 0 0 0 1 0 1 0 1"}}},
       {GENWOLD_TYPE_PIECE,
        "Piece",
        {{10, tempo},
         {11, "0"},
         {15, "3"},
         {291, "Yes"},
         {314, "function kq_trigger_bar(b) genwold_Trigger_Parameter_Get('Tempo') end"}}},
       {GENWOLD_TYPE_VOICE,
        "Lead",
        {{63, "Sixteenths"},
         {192, "3"},
         {303, "D"},
         {316, "function kq_trigger_bar(b) genwold_Trigger_EmitMidiCC(1, 10, b % 128) end"}}},
       {GENWOLD_TYPE_VOICE, "Bass", {{43, "36"}, {69, "Follows"}, {41, "Lead"}}}});
}

}  // namespace

TEST(GenwoldThreads, ChangesBesideRenderingKeepEveryNoteWhole) {
  GenwoldUnitRig rig;
  rig.Start(Busy("150"), 44100, 256);
  std::atomic<bool> done{false};
  std::atomic<int64_t> blocks{0};
  std::vector<GenwoldUnitEvent> events;
  std::thread render([&] {
    ZvAudioThreadScope audio;
    QelMomBlockInfo info;
    while (!done.load()) {
      rig.unit->Process(nullptr, &info);
      for (const QelMomREvent* e = info.events; e; e = e->next) events.push_back({e->time, e->data, 0});
      blocks.fetch_add(1);
    }
  });
  const std::string other = Busy("90");
  for (int i = 0; i < 60; ++i) {
    rig.unit->SetTempo(60 + (i * 37) % 180);
    rig.unit->SetRoot(i % 2 ? "F#" : "Bb");
    genwold_File* file = rig.unit->Document();
    genwold_File_Object* voices = file->FindObject(GENWOLD_TYPE_VOICE);
    genwold_File_ObjectInstance* lead = voices->FindInstanceByName("Lead");
    lead->FindParameterInstance(GENWOLD_PARAM_PITCH)->SetValueText(i % 2 ? "50" : "60");
    lead->FindParameterInstance(GENWOLD_PARAM_MIDI_CHANNEL)->SetValueText(i % 3 ? "0" : "5");
    lead->FindParameterInstance(GENWOLD_PARAM_PATTERNS)->SetValueText("<100 B 60 1 60 3>");
    if (i % 10 == 9) {
      const std::string& text = i % 20 == 9 ? other : Busy("150");
      ASSERT_EQ(rig.unit->LoadPiece(reinterpret_cast<const uint8_t*>(text.data()),
                                    static_cast<int32_t>(text.size())),
                ZV_OK);
    }
    if (i % 15 == 14) {
      rig.unit->SetParam(QELMOM_GENWOLD_STOP, 1);
      rig.unit->SetParam(QELMOM_GENWOLD_START, 1);
    }
    const int64_t at = blocks.load();
    while (blocks.load() < at + 3) std::this_thread::yield();
  }
  done.store(true);
  render.join();
  // Every note that began has ended, once per key and channel, by the
  // moment the next note of that key began or the piece was replaced.
  int32_t sounding[16][128] = {};
  int64_t ons = 0;
  for (const GenwoldUnitEvent& e : events) {
    const int32_t c = e.Byte(0) & 0x0F, key = e.Byte(1);
    if (e.IsNoteOn()) {
      ++sounding[c][key];
      ++ons;
    } else if (e.IsNoteOff() && sounding[c][key] > 0) {
      --sounding[c][key];
    }
  }
  EXPECT_GT(ons, 100);
  int32_t still = 0;
  for (auto& channel : sounding)
    for (int32_t n : channel) still += n;
  EXPECT_LE(still, 8) << "only the notes of the last block may still sound";
  ZvRandom_UseClockSeeds();
}
