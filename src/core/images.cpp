#include "core/images.h"

// Filled in by the engine's own change.
