// Ending the test verb early in good order (one watch per process). Its
// cases run in folders of its own below the temporary folder and in child
// processes; a Ctrl-C (SIGINT),
// a CI runner's SIGTERM or a closed terminal's SIGHUP must not leave those
// behind. While an InterruptWatch lives, those signals are only recorded by
// their handler; a thread of the watch then calls back, where the verb stops
// starting cases and ends the runs it started. Once it has removed its
// folders, the verb ends as the signal would have ended it.
#pragma once

#include <functional>
#include <thread>

namespace player {

class InterruptWatch {
public:
    // Installs the handlers (not for a signal the verb was started with
    // ignored: it stays ignored). `onSignal` is called once, on the watch's
    // own thread, when the first of them arrives. A second one while the
    // verb cleans up ends it at once.
    explicit InterruptWatch(std::function<void()> onSignal);
    ~InterruptWatch();  // puts the previous handlers back
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The signal that arrived, 0 when none did.
    static int Received();
    // Its name ("SIGINT"), empty when none arrived.
    static const char* ReceivedName();

    // Ends the process with the conventional status of Received(): its
    // default action restored and the signal raised again, so that a shell
    // sees the process killed by it. Returns when no signal arrived.
    void EndBySignal();

private:
    void Restore();

    std::function<void()> onSignal;
    std::thread thread;
    bool installed = false;
};

// A write to a closed pipe fails with an error instead of killing the
// process (SIGPIPE ignored), so the verb can clean up and say so.
void IgnoreBrokenPipes();

}  // namespace player
