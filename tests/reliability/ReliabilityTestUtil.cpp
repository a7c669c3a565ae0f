/*
 * Drives the script host by simulated frames and reads the outcome from Lua globals and the
 * journal's "Report" entries. L is cached, so it must be fetched again once the host replaces its
 * state.
 */
#include "reliability/ReliabilityTestUtil.h"

#include <algorithm>

#include "engine/sim/Journal.h"
#include "engine/sim/Sim.h"
#include "scene/LuaSceneScript.h"

namespace reliability {

void HostTest::SetUp() {
    WorldTest::SetUp();
    host = LuaScriptMgr::GetInstance();
    host->SetDebugEnabled(true);
    L = host->GetLuaState();
    ASSERT_NE(L, nullptr);
}

// The clock moves before the update, so a 10 ms wait ends within Frame(10), while Frame(0) updates
// without passing time.
void HostTest::Frame(uint32_t ms) {
    sim::Advance(ms);
    host->Update();
}

// Gives -1 for nil or another non-number, so a global holding -1 looks unset; numeric strings are
// converted.
double HostTest::Number(const char* name) {
    lua_getglobal(L, name);
    double value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : -1;
    lua_pop(L, 1);
    return value;
}

std::vector<FiledReport> HostTest::Reports() const {
    std::vector<FiledReport> reports;
    for (const sim::Entry* entry : sim::FindEntries("Report")) {
        FiledReport report;
        // An entry with missing arguments still counts as a report, with those fields left empty.
        if (!entry->args.empty()) report.event = entry->args[0].s;
        if (entry->args.size() > 1) report.message = entry->args[1]["err_msg"].s;
        reports.push_back(report);
    }
    return reports;
}

bool HostTest::Reported(const std::string& event, const std::string& part) const {
    std::vector<FiledReport> reports = Reports();
    return std::any_of(reports.begin(), reports.end(), [&](const FiledReport& r) {
        return r.event == event && r.message.find(part) != std::string::npos;
    });
}

bool HostTest::HostStillRunsAScene() {
    WriteScript("alive.lua",
                "alive = (alive or 0) + 1\n"
                "GetScene():WaitMilSec(10)\n"
                "alive = alive + 1\n");
    // The global survives between calls in one state: unset, -1 is clamped to 0 and the checks
    // expect 1, then 2; the next call expects 3, then 4.
    double before = std::max(Number("alive"), 0.0);
    if (!host->RunScript("alive.lua", 0, 0, nullptr)) return false;
    if (Number("alive") != before + 1) return false;
    Frame(10);
    if (Number("alive") != before + 2) return false;
    Frame(0);  // the finished scene is deleted
    return std::none_of(host->scenes.begin(), host->scenes.end(),
                        [](LuaSceneScript* scene) { return scene->GetFileName() == "alive.lua"; });
}

}  // namespace reliability
