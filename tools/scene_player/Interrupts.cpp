#include "tools/scene_player/Interrupts.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace player {

namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written by a signal handler");

#ifndef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

struct sigaction previous[kSignalCount];
bool replaced[kSignalCount] = {};

// The handler wakes the watch's thread through this pipe. It is made once
// and never closed: a handler that began just before the watch ended may
// still write to it.
int wakeRead = -1;
int wakeWrite = -1;

constexpr char kWakeSignal = 's';
constexpr char kWakeQuit = 'q';

// Only what is safe in a signal handler: the first signal is recorded and
// the watch woken; a second one ends the process at once.
void OnSignal(int signal) {
    int expected = 0;
    if (!received.compare_exchange_strong(expected, signal)) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);  // delivered as the handler returns
        return;
    }
    const int saved = errno;
    const char byte = kWakeSignal;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
    errno = saved;
}

bool MakeWakePipe() {
    if (wakeRead >= 0) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a handler never blocks on it
    wakeRead = fds[0];
    wakeWrite = fds[1];
    return true;
}
#endif

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> onSignal) : onSignal(std::move(onSignal)) {
#ifndef _WIN32
    received = 0;
    if (!MakeWakePipe()) return;
    thread = std::thread([this] {
        for (;;) {
            char byte = 0;
            const ssize_t n = ::read(wakeRead, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n == 1 && byte == kWakeSignal) this->onSignal();
            return;
        }
    });
    for (size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // A signal the verb was started with ignored (a job started in the
        // background by a shell ignores SIGINT) stays ignored.
        if (::sigaction(kSignals[i], nullptr, &previous[i]) != 0 ||
            previous[i].sa_handler == SIG_IGN) {
            continue;
        }
        replaced[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
    installed = true;
#endif
}

InterruptWatch::~InterruptWatch() {
    Restore();
}

void InterruptWatch::Restore() {
#ifndef _WIN32
    if (!installed) return;
    installed = false;
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (replaced[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
        replaced[i] = false;
    }
    const char byte = kWakeQuit;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
#endif
    if (thread.joinable()) thread.join();
}

int InterruptWatch::Received() {
    return received.load();
}

const char* InterruptWatch::ReceivedName() {
#ifndef _WIN32
    switch (received.load()) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            break;
    }
#endif
    return "";
}

void InterruptWatch::EndBySignal() {
    const int signal = received.load();
    if (signal == 0) return;
    Restore();
#ifndef _WIN32
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
#endif
    std::_Exit(128 + signal);  // the default action of these signals ends the process
}

void IgnoreBrokenPipes() {
#ifndef _WIN32
    ::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace player
