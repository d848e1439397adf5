#pragma once
// Apply handlers: what turns a parameter value into the working value of its
// instance's runtime object when the value is applied, and for some
// parameters sends MIDI at once. Each parameter row names its handler family
// (GenwoldApply in generative/genwold_tables.h). A handler runs under the
// composer lock of the object's composer.

#include <cstdint>

#include "generative/genwold_tables.h"

class KqRuntimeClass;
class genwold_File_ParameterInstance;

// Applies a value to the runtime object of its instance.
using GenwoldApplyFn = void (*)(KqRuntimeClass* object, genwold_File_ParameterInstance* value);

// The handler of a family, or null when values of that family are only
// stored.
GenwoldApplyFn Genwold_ApplyHandler(GenwoldApply apply);

// The working value of a text for a row whose family stores an integer
// (integers, yes/no, units, strategies, controller numbers and modes);
// false for the other families. Controller-number rows read "?" as 11.
bool Genwold_ParseStoredValue(const GenwoldParamRow* row, const char* text, int32_t* out);
