#include "core/convert.h"

// Filled in by the engine's own change.
