// Helpers of the reliability tests: a host with its debug switch on in a
// fresh world, frames, the error reports the host filed, and a check that
// the host still runs a scene.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"

namespace reliability {

struct FiledReport {
    std::string event;
    std::string message;  // the "err_msg" field; empty when the report has none
};

class HostTest : public WorldTest {
protected:
    void SetUp() override;

    // Advances the clock and runs one host update.
    void Frame(uint32_t ms);
    // A global of the host state as a number; -1 when it is not a number.
    double Number(const char* name);
    // Every report filed so far, in order.
    std::vector<FiledReport> Reports() const;
    // True when some report's event is `event` and its message contains
    // `part` (any message when part is empty).
    bool Reported(const std::string& event, const std::string& part) const;
    // Starts a new scene that waits one frame and counts its runs; true when
    // it started, waited, went on and was deleted after it finished.
    bool HostStillRunsAScene();
};

}  // namespace reliability
