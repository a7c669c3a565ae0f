// Internal pieces of the host's diagnostics.
#pragma once

#include <ctime>
#include <string>

// The day's debug log file, "./debug/lua<year>_<month>_<day>_x64.log", for a
// local calendar time.
std::string DebugLogPath(const std::tm& local);
