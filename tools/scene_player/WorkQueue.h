// Runs a piece of work for every index of a list on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace player {

// The threads a verb uses when not told: one per core.
inline unsigned DefaultJobs() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Calls work(worker, index) once for every index below `count`, on up to
// `jobs` threads (this one among them); each takes the next index nobody has
// taken, so the order of the calls is not the order of the indexes. `worker`
// (below the number of threads) tells a call which thread runs it, for state
// one thread keeps from one index to the next. The first exception thrown by
// a call is rethrown here once every thread has stopped; the others stop
// taking indexes when one has thrown.
template <typename Work>
void ForEachIndex(size_t count, unsigned jobs, Work&& work) {
    const unsigned threads =
        static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(jobs, count)));
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr thrown;
    std::mutex thrownMutex;
    auto run = [&](unsigned worker) {
        try {
            for (size_t i = next++; i < count && !stop; i = next++)
                work(worker, i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(thrownMutex);
            if (!thrown) thrown = std::current_exception();
            stop = true;
        }
    };
    std::vector<std::thread> others;
    others.reserve(threads - 1);
    for (unsigned w = 1; w < threads; ++w) {
        try {
            others.emplace_back(run, w);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: those started do the work
        }
    }
    run(0);
    for (std::thread& thread : others)
        thread.join();
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace player
