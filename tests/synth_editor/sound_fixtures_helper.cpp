// The sound tests' fixtures (pieces from a few lines, the generated General
// MIDI bank, the Offline player rig, running our tools), built into the synth
// editor's test executables as well so they are written once.
#include "tests/sound/dls_test_helper.cpp"        // NOLINT(bugprone-suspicious-include)
#include "tests/sound/player_rig_helper.cpp"      // NOLINT(bugprone-suspicious-include)
#include "tests/sound/synth_test_helper.cpp"      // NOLINT(bugprone-suspicious-include)
#include "tests/sound/smf_fixture_helper.cpp"      // NOLINT(bugprone-suspicious-include)
