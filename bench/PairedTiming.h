// Two workloads timed side by side in one benchmark loop. Every iteration runs
// both, in alternating order, and times each run with the thread's CPU clock.
// The benchmark reports the mean time of one run of each as counters, so the
// ratio of the two compares them under the same machine conditions however
// the load of a shared machine moves during the run. Used for the figures
// whose two sides do not disturb each other's caches (the codec, loading,
// dispatch); the scene updates keep benchmarks of their own.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <string>

namespace bench {

inline int64_t ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline void Nothing() {}

// Runs top() and bottom() once per iteration and sets the counters "top_ns"
// and "bottom_ns", the mean thread CPU time of one run of each (the report
// divides the first by the second). Each function returns false when its
// work went wrong; the benchmark then stops with `problem`. `after` runs,
// untimed, after every timed run (to drop what the run left behind).
template <class Top, class Bottom, class After = void (*)()>
void TimePaired(benchmark::State& state, Top top, Bottom bottom, const char* problem,
                After after = Nothing) {
    int64_t topNs = 0;
    int64_t bottomNs = 0;
    int64_t runs = 0;
    bool ok = true;
    auto timed = [&ok, &after](auto& work, int64_t& total) {
        const int64_t start = ThreadCpuNs();
        ok = work() && ok;
        total += ThreadCpuNs() - start;
        after();
    };
    for (auto _ : state) {
        if (runs % 2 == 0) {
            timed(top, topNs);
            timed(bottom, bottomNs);
        } else {
            timed(bottom, bottomNs);
            timed(top, topNs);
        }
        ++runs;
        if (!ok) break;
    }
    if (!ok) {
        state.SkipWithError(problem);
        return;
    }
    state.counters["top_ns"] = runs != 0 ? static_cast<double>(topNs) / runs : 0;
    state.counters["bottom_ns"] = runs != 0 ? static_cast<double>(bottomNs) / runs : 0;
}

}  // namespace bench
