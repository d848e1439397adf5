#pragma once
// Apply handlers: what turns a parameter value into the working value of its
// instance's runtime object when the value is applied. Each parameter row
// names its handler family (GenwoldApply in generative/genwold_tables.h).

#include "generative/genwold_tables.h"

class KqRuntimeClass;
class genwold_File_ParameterInstance;

// Applies a value to the runtime object of its instance.
using GenwoldApplyFn = void (*)(KqRuntimeClass* object, genwold_File_ParameterInstance* value);

// The handler of a family, or null when values of that family are only
// stored.
GenwoldApplyFn Genwold_ApplyHandler(GenwoldApply apply);
