// Runs a piece of a test in a forked child process that an alarm ends, so a
// call that would block forever (opening a FIFO, say) fails the test at once
// instead of hanging the suite. Also: making a FIFO.
#pragma once

#include <functional>
#include <string>

#ifdef _WIN32

#include <gtest/gtest.h>

// Windows has neither FIFOs in its file system nor fork: a test of what a
// FIFO does skips itself there.
#define SB_SKIP_WITHOUT_FIFOS() GTEST_SKIP() << "no FIFOs in the Windows file system"

inline std::string RunInChild(const std::function<std::string()>&, unsigned = 10) {
    return "no fork on Windows";
}
inline bool MakeFifo(const std::string&) {
    return false;
}

#else

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#define SB_SKIP_WITHOUT_FIFOS() static_cast<void>(0)

// Runs `body` in a child process and returns "" when it returned "" within
// `seconds`; otherwise what went wrong: the text it returned, "timed out", or
// how the child ended. Nothing the child changes reaches the parent.
inline std::string RunInChild(const std::function<std::string()>& body, unsigned seconds = 10) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "cannot make a pipe";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return "cannot fork";
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::alarm(seconds);
        std::string failure;
        try {
            failure = body();
        } catch (...) {
            failure = "the body threw";
        }
        size_t done = 0;
        while (done < failure.size()) {
            const ssize_t n = ::write(pipeFds[1], failure.data() + done, failure.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        std::_Exit(failure.empty() ? 0 : 1);  // no exit handlers: the parent's, not ours
    }
    ::close(pipeFds[1]);
    std::string message;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            message.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return "cannot wait for the child";
    }
    if (WIFSIGNALED(status)) {
        if (WTERMSIG(status) == SIGALRM) return "timed out after " + std::to_string(seconds) + " s";
        return "the child ended by signal " + std::to_string(WTERMSIG(status));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return message.empty() ? "the child failed" : message;
}

// Makes a FIFO at `path`; false when it cannot.
inline bool MakeFifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0600) == 0;
}

#endif  // _WIN32
