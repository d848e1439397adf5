/*
 * Sets up a mixer rig for tests and reads back what it did. Constructing a rig puts the message
 * catalogue into the temporary root and then starts the glue. Filling a mix adds its WAV files to
 * the rig first, then sets fields both through the glue and straight on the core it works on. The
 * message and folder readers return what a run left behind.
 */
#include "tests/mixer/glue_rig_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

void WriteShippedCatalogue(const ZvTempFolder& root) {
  // The shipped catalogue, so messages read as the program shows them.
  std::ifstream in(std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/messages.asm",
                   std::ios::binary);
  root.Write("corvastrelle/tonmesh/messages.asm",
             std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

GlueRig::GlueRig() {
  WriteShippedCatalogue(root);
  // A fatal assertion cannot be used in a constructor, so a failed start is recorded and the test
  // goes on.
  EXPECT_EQ(glue.Init(), 1);
}

std::vector<std::string> GlueRig::TakeMessages() {
  std::vector<std::string> m;
  m.swap(rig.screen.messages);
  return m;
}

std::vector<std::string> GlueRig::Listing(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code a missing folder gives an empty list instead of throwing. Directory order
  // is unspecified, hence the sort below.
  for (const auto& e : std::filesystem::directory_iterator(root / relative, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> ShortWav(int16_t value) { return ConstantWav(4410, value); }

void AddEveryFieldFiles(GlueRig* g) {
  g->rig.AddFile("loops/a.wav", ShortWav(1000));
  g->rig.AddFile("loops/it's \"b\" & <c>.wav", ShortWav(2000));
  g->rig.AddFile("loops/tab\there \xe2\x99\xaa.wav", ShortWav(3000));
}

void FillEveryField(GlueRig* g) {
  QelAppTonmeshCoreGlue& glue = g->glue;
  AddEveryFieldFiles(g);
  glue.SetTrackVolumeIndex(0, 100);
  glue.SetTrackVolumeIndex(3, 5);
  TonmeshMixCell cell;
  cell.file = "loops/a.wav";
  cell.startSkip = 120;
  cell.flags[0] = 1;
  EXPECT_EQ(glue.SetCell(0, 0, cell), ZV_OK);
  // Starts from a fresh cell, or this one would inherit the start skip of 120 and flag 0 from the
  // one before.
  cell = TonmeshMixCell();
  cell.file = "loops/it's \"b\" & <c>.wav";
  cell.flags[1] = 1;
  EXPECT_EQ(glue.SetCell(0, 3, cell), ZV_OK);
  cell = TonmeshMixCell();
  cell.file = "loops/tab\there \xe2\x99\xaa.wav";
  EXPECT_EQ(glue.SetCell(5, 0, cell), ZV_OK);
  cell = TonmeshMixCell();
  cell.file = "loops/missing.wav";  // kept although it cannot be loaded
  glue.SetCell(2, 1, cell);
  cell = TonmeshMixCell();
  cell.type = 2;
  glue.SetCell(4, 2, cell);
  glue.chainText[0] = "<fxm><unit t=\"amplifier\" p=\"1024=.5\"/></fxm>";
  glue.chainText[2] = "<fxm>\n  <unit t=\"delay\"/>\n</fxm>";
  glue.chainName[2] = "echo & \"more\"";  // the file the chain was chosen from
  EXPECT_EQ(glue.ApplyFxCell(0), ZV_OK);
  EXPECT_EQ(glue.ApplyFxCell(2), ZV_OK);
  glue.rootKey = "D#";
  glue.muteSoloTool = 2;
  glue.mixType = 3;
  QelAppTonmeshCore& core = g->core;
  core.globalLockCell = 2;
  core.trackPan[1] = 0;
  core.trackMode[5] = 2;
  core.cellLock[6] = 3;
  core.trackFlags[7] = TONMESH_TRACK_ONE_SHOT;
  core.chainBypass[2] = 1;
  glue.savedMode[5] = 3;
  // Copied whole and handed back, so the other tempo fields keep their values.
  TonmeshTempo t = core.tempo;
  t.tempo = 133;
  core.SetTempo(t);
}

int FailRename(const char*, const char*) { return -1; }
