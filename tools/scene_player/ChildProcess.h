// Runs another program as a child process and collects what it prints. The
// test verb runs each case in a child of its own (this same executable's run
// verb): the library keeps one host per process, so runs in parallel need
// processes of their own.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace player {

struct ChildResult {
    std::string out;      // everything the child wrote to standard output
    std::string err;      // and to standard error
    int exitStatus = -1;  // its exit status, or -1 when a signal ended it
    int signal = 0;       // the signal that ended it, if one did
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // waits for a child still running, so none is left behind
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args` (args[0] is the program's name as it sees
    // it) in the folder `workingDir`, standard input from /dev/null and its
    // output into pipes. False with a message when it cannot be started.
    // The pipes are close-on-exec, so children started at the same time by
    // other threads never hold them open.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& workingDir, std::string& error);

    // Reads both pipes until the child closes them, then waits for it.
    // REQUIRES: Start succeeded.
    ChildResult Wait();

    // Ends the child at once when it still runs (SIGKILL; TerminateProcess on
    // Windows): Wait then returns as for any child a signal ended. Safe to
    // call from another thread while Wait runs; does nothing once Wait has
    // collected the child.
    void Kill();

private:
    std::mutex mutex;  // held while the child is collected, so Kill never names another process

#ifdef _WIN32
    void* process = nullptr;  // the child's process handle, and the read ends of its pipes
    void* outPipe = nullptr;
    void* errPipe = nullptr;
#else
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
#endif
};

// The path of the running executable, for running it again; argv0 when the
// system does not say.
std::string SelfExecutable(const char* argv0);

}  // namespace player
