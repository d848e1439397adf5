// Long runs of the synth editor's screens: 500 unit-editor opens and closes
// through the graph editor's timer while input is delivered (run under
// ThreadSanitizer with -DTONMESH_TSAN=ON).
#include <gtest/gtest.h>

#include "tests/synth_editor/synvale_dialog_rig.h"

TEST(QelAppSynvaleDialogFxmSlow, FiveHundredUnitEditorCycles) { SynvaleRig_UnitEditorCycles(500); }
