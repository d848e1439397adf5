#include "generative/genwold_handlers.h"

// No runtime objects exist without a composer, and without them no value is
// applied: every family only stores its values for now.
GenwoldApplyFn Genwold_ApplyHandler(GenwoldApply) { return nullptr; }
