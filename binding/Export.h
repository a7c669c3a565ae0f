// Marks what the shared library exports. Everything else is hidden.
#pragma once

#include "engine/Portability.h"

#define SCRIPTBRIDGE_API SB_EXPORT
