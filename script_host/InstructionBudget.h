// The instruction budget's machinery lives with the scene runner that
// applies it (scene/InstructionBudget.h); the host sets it through
// LuaScriptMgr::SetInstructionBudget.
#pragma once

#include "scene/InstructionBudget.h"
