#include "core/pdf.h"

// Filled in by the engine's own change.
