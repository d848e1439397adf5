// Every melodic program of the built-in General MIDI bank against the
// SoundFont it is made from (see bank_comparison.h): two notes of each, C3
// and C5, rendered by tonmesh-play and by FluidSynth, level, pitch, sustain
// and release compared note by note. Prints the whole table. The default
// run compares a program of each family (the external test of the same
// name).

#include <gtest/gtest.h>

#include <vector>

#include "tests/sound/bank_comparison.h"

namespace {

TEST(GmBankFluidsynth, EveryProgramSoundsAsInTheSoundFont) {
  if (!bankcmp::HaveOracle()) GTEST_SKIP() << "fluidsynth or " << bankcmp::kSoundFont << " missing";
  std::vector<int> programs;
  for (int p = 0; p < 128; ++p) programs.push_back(p);
  const bankcmp::Comparison c =
      bankcmp::Compare(bankcmp::ProgramPlan(programs, {48, 72}, 1.5, 2.0), "gm_programs", true);
  bankcmp::ExpectProgramsAsInTheSoundFont(c, 24);
}

}  // namespace
