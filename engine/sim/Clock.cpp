// The engine clock: real (monotonic milliseconds) or manual (virtual time
// moved only by SetTime and Advance). Every clock reading of the simulated
// engine goes through NowMs, so both modes wrap in 32 bits alike.
#include <chrono>

#include "engine/sim/Internal.h"
#include "engine/sim/Sim.h"

namespace sim {

namespace {

struct ClockState {
    bool manual = false;
    uint32_t manualMs = 0;
};

ClockState& Clock() {
    static ClockState clock;
    return clock;
}

uint32_t RealMs() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

}  // namespace

void SetManualClock(bool manual) {
    ClockState& c = Clock();
    if (manual && !c.manual) c.manualMs = RealMs();  // continue from the real reading
    c.manual = manual;
}

bool IsManualClock() {
    return Clock().manual;
}

void SetTime(uint32_t ms) {
    Clock().manualMs = ms;
}

void Advance(uint32_t ms) {
    Clock().manualMs += ms;
}  // unsigned: wraps in 32 bits

uint32_t NowMs() {
    return Clock().manual ? Clock().manualMs : RealMs();
}

namespace detail {
void ResetClock() {
    Clock().manual = true;
    Clock().manualMs = 0;
}
}  // namespace detail

}  // namespace sim
