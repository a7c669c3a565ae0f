#include "tools/scene_player/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace player {

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Owns one of posix_spawn's objects (its file actions, its attributes) for
// the length of one start: made by Init, destroyed by Destroy if it was made.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
public:
    SpawnObject() { ok = Init(&value) == 0; }
    ~SpawnObject() {
        if (ok) Destroy(&value);
    }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;

    T value;
    bool ok = false;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

}  // namespace

ChildProcess::~ChildProcess() {
    CloseFd(outFd);
    CloseFd(errFd);
    if (pid > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workingDir, std::string& error) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]})
            CloseFd(*fd);
        return false;
    }
    FileActions files;
    // dup2 onto 1 and 2 clears close-on-exec there, so only those reach the
    // child; every other descriptor of ours is close-on-exec.
    bool ok = files.ok &&
              posix_spawn_file_actions_addopen(&files.value, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_adddup2(&files.value, outPipe[1], 1) == 0 &&
              posix_spawn_file_actions_adddup2(&files.value, errPipe[1], 2) == 0 &&
              posix_spawn_file_actions_addchdir_np(&files.value, workingDir.c_str()) == 0;
    // An ignored signal stays ignored in the child: the test verb ignores
    // SIGPIPE (a closed output is an error it reports), its runs do not.
    SpawnAttributes attributes;
    sigset_t defaults;
    ok = ok && attributes.ok && sigemptyset(&defaults) == 0 && sigaddset(&defaults, SIGPIPE) == 0 &&
         posix_spawnattr_setsigdefault(&attributes.value, &defaults) == 0 &&
         posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGDEF) == 0;
    int spawned = 0;
    if (ok) {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        spawned = posix_spawn(&pid, program.c_str(), &files.value, &attributes.value, argv.data(),
                              environ);
    }
    CloseFd(outPipe[1]);
    CloseFd(errPipe[1]);
    if (!ok || spawned != 0) {
        pid = -1;
        CloseFd(outPipe[0]);
        CloseFd(errPipe[0]);
        error = "cannot start " + program + ": " +
                (ok ? std::strerror(spawned) : "the start could not be prepared");
        return false;
    }
    outFd = outPipe[0];
    errFd = errPipe[0];
    return true;
}

ChildResult ChildProcess::Wait() {
    ChildResult result;
    // Both pipes are read as they fill: a child that writes much to one
    // while the other is not read would otherwise block for ever.
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[2];
        int count = 0;
        for (int fd : {outFd, errFd}) {
            if (fd < 0) continue;
            fds[count].fd = fd;
            fds[count].events = POLLIN;
            fds[count].revents = 0;
            ++count;
        }
        if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            int& fd = fds[i].fd == outFd ? outFd : errFd;
            std::string& text = fds[i].fd == outFd ? result.out : result.err;
            char buffer[65536];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                CloseFd(fd);
            }
        }
    }
    CloseFd(outFd);
    CloseFd(errFd);
    // Waited for without being collected first, so that its pid stays its
    // own until Kill can no longer use it.
    siginfo_t ended;
    while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    int status = 0;
    pid_t waited = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        do {
            waited = ::waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        pid = -1;
    }
    if (waited < 0) return result;
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

void ChildProcess::Kill() {
    std::lock_guard<std::mutex> lock(mutex);
    if (pid > 0) ::kill(pid, SIGKILL);
}

std::string SelfExecutable(const char* argv0) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty()) return self.string();
    // Made absolute: the child starts in another folder.
    if (argv0 == nullptr) return std::string();
    const std::filesystem::path given = std::filesystem::absolute(argv0, ec);
    return ec ? std::string(argv0) : given.string();
}

}  // namespace player
