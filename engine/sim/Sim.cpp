// World reset, failure injection and the world's shared data.
#include "engine/sim/Sim.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>

#include "engine/sim/Internal.h"

namespace sim {

namespace {

// Server time at clock 0 after a reset: 2025-01-01 00:00:00 UTC.
constexpr int64_t kDefaultServerTimeBase = 1735689600;

void TearDown();

// The world's state is never destroyed by static destruction (roles and
// objects it owns may call back into any module while they are deleted);
// instead TearDown, run at exit, empties it, so that nothing owned leaks.
std::vector<std::function<void()>>& Resets() {
    static auto& resets = *[] {
        auto* r = new std::vector<std::function<void()>>;
        std::atexit(TearDown);
        return r;
    }();
    return resets;
}

void TearDown() {
    SetJournalListener(nullptr);  // its owner is gone by now
    const std::vector<std::function<void()>> resets = Resets();
    for (const auto& reset : resets)
        reset();
}

std::map<std::string, int, std::less<>>& Failures() {
    static auto& failures = *new std::map<std::string, int, std::less<>>;
    return failures;
}

ScreenInfo& ScreenState() {
    static ScreenInfo screen;
    return screen;
}

}  // namespace

namespace detail {

SharedData& Shared() {
    static SharedData& data = *[] {
        auto* d = new SharedData;  // outlives static destruction
        d->serverTimeBase = kDefaultServerTimeBase;
        return d;
    }();
    return data;
}

std::string RoleTarget(uint32_t id) {
    return fmt::format("role:{}", id);
}

bool RegisterReset(void (*reset)()) {
    Resets().push_back(reset);
    return true;
}

}  // namespace detail

void ResetWorld() {
    Failures().clear();
    // Copy: a reset may (in principle) register further resets.
    const std::vector<std::function<void()>> resets = Resets();
    for (const auto& reset : resets)
        reset();

    detail::SharedData& d = detail::Shared();
    d = detail::SharedData{};
    d.serverTimeBase = kDefaultServerTimeBase;
    ScreenState() = ScreenInfo{};
    detail::ResetClock();
    detail::ResetJournal();
}

void OnReset(std::function<void()> reset) {
    Resets().push_back(std::move(reset));
}

// --- failure injection ---------------------------------------------------

void FailOperation(const std::string& op, int times) {
    if (times == 0) {
        Failures().erase(op);
        return;
    }
    Failures()[op] = times;
}

void ClearFailures() {
    Failures().clear();
}

bool ShouldFail(const std::string& op) {
    auto& failures = Failures();
    auto it = failures.find(op);
    if (it == failures.end()) return false;
    if (it->second > 0 && --it->second == 0) failures.erase(it);
    return true;
}

// --- shared world data ---------------------------------------------------

ScreenInfo& Screen() {
    return ScreenState();
}

void SetServerTimeBase(int64_t seconds) {
    detail::Shared().serverTimeBase = seconds;
}

void SetGameText(unsigned id, std::string text) {
    detail::Shared().gameTexts[id] = std::move(text);
}

void RemoveGameText(unsigned id) {
    detail::Shared().gameTexts.erase(id);
}

void SetStringTableText(int id, std::string text) {
    detail::Shared().stringTable[id] = std::move(text);
}

void SetPlotName(uint32_t kind, std::string name) {
    detail::Shared().plotNames[kind] = std::move(name);
}

void SetRootFolder(std::string folder) {
    detail::Shared().rootFolder = std::move(folder);
}

void SetPackedResources(bool packed) {
    detail::Shared().packed = packed;
}

void SetRandomAnswer(int value) {
    detail::Shared().randomAnswer = value;
}

void ClearRandomAnswer() {
    detail::Shared().randomAnswer.reset();
}

size_t NotifyDeleteCount() {
    return detail::Shared().notifiedDeletes.size();
}

namespace {
std::map<const void*, std::function<std::string()>>& LiveObjects() {
    static auto& live = *new std::map<const void*, std::function<std::string()>>;
    return live;  // outlives static destruction, as the objects may
}
}  // namespace

namespace detail {
void NameLiveObject(const void* object, std::function<std::string()> name) {
    LiveObjects()[object] = std::move(name);
}

void ForgetLiveObject(const void* object) {
    LiveObjects().erase(object);
}

std::string NameForDelete(const void* object) {
    if (object == nullptr) return "null";
    auto live = LiveObjects().find(object);
    if (live != LiveObjects().end()) return live->second();
    return fmt::format("object#{}", ++Shared().unnamedDeletes);
}
}  // namespace detail

std::string DeleteNoticeName(const void* object) {
    const auto& notices = detail::Shared().notifiedDeletes;
    for (auto it = notices.rbegin(); it != notices.rend(); ++it) {
        if (it->first == object) return it->second;
    }
    return "";
}

}  // namespace sim
