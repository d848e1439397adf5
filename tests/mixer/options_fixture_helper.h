#pragma once
// Option documents for the mixer's tests: the program's fixed options
// copied below a storage root, and options with every field set together
// with the exact text they are written as.

#include "mixer/tonmesh_core_glue.h"
#include "tests/foundation/zv_temp_folder.h"

void WriteShippedFixedOptions(const ZvTempFolder& root);
// Every field set, names with quotes, ampersands, angle brackets and
// apostrophes, and letters beyond ASCII; both equaliser presets too.
void SetEveryOptionsField(QelAppTonmeshCoreGlue* glue);
// What WriteOptions writes of them.
extern const char* const kGoldenOptions;
