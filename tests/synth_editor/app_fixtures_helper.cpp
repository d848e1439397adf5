// The application tests' fixtures (the whole application without a window),
// built into the synth editor's test executables as well so the route from
// the application into the editor is tested over the real thing.
#include "tests/app/app_menus_rig_helper.cpp"    // NOLINT(bugprone-suspicious-include)
#include "tests/app/app_rig_helper.cpp"          // NOLINT(bugprone-suspicious-include)
#include "tests/app/tonmesh_app_rig_helper.cpp"  // NOLINT(bugprone-suspicious-include)
