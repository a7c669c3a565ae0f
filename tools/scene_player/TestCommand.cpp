#include "tools/scene_player/TestCommand.h"

#include <stdlib.h>
#ifdef _WIN32
#include <direct.h>
#include <process.h>
#endif
#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/scene_player/CaseFile.h"
#include "tools/scene_player/ChildProcess.h"
#include "tools/scene_player/GameFolder.h"
#include "tools/scene_player/Interrupts.h"
#include "tools/scene_player/LineDiff.h"

namespace player {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Lines of a diff shown on the console per case; the reports hold it whole.
constexpr size_t kShownDiffLines = 200;
// Lines of the run's standard error shown with a wrong exit status.
constexpr size_t kShownErrorLines = 20;

enum class Verdict { kPass, kFail, kError };

struct CaseResult {
    std::string shown;  // the case file as the report names it
    std::string scene;  // empty when the case file could not be read
    Verdict verdict = Verdict::kPass;
    std::vector<std::string> failures;  // one sentence per thing that did not hold
    std::string diff;                   // the golden file against this run
    std::string goldenShown;            // empty: no golden file
    std::string written;                // "written" or "updated" when --update wrote it
    int exitStatus = -1;
    double seconds = 0;
};

// A file the verb reads back (a golden file, a run's trace); "" and not
// `present` when there is none, or when it is no regular file that can be
// read.
std::string ReadAll(const fs::path& path, bool& present) {
    std::string text;
    present = ReadRegularFile(path.string(), text);
    return present ? text : std::string();
}

// Writes through a temporary file and a rename, so an interrupted update
// never leaves half a golden file.
bool WriteAll(const fs::path& path, const std::string& text, std::string& error) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            error = "cannot write " + temporary.string();
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        error = "cannot write " + path.string() + ": " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A path as the report shows it: relative to the folder the verb started in.
std::string Shown(const fs::path& path) {
    std::error_code ec;
    const fs::path relative = path.lexically_relative(fs::current_path(ec));
    return ec || relative.empty() ? path.generic_string() : relative.generic_string();
}

#ifdef _WIN32
// mkdtemp: the pattern's trailing XXXXXX replaced by a name free at the time,
// and that folder made. Null when none was found.
char* MakeTempFolder(char* pattern) {
    const size_t length = std::strlen(pattern);
    if (length < 6) return nullptr;
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint64_t value = (static_cast<uint64_t>(::_getpid()) << 20) ^
                               std::chrono::steady_clock::now().time_since_epoch().count() ^
                               (++counter * 104729u);
        const std::string digits = fmt::format("{:06x}", value & 0xffffffu);
        std::memcpy(pattern + length - 6, digits.data(), 6);
        if (::_mkdir(pattern) == 0) return pattern;
    }
    return nullptr;
}
#else
char* MakeTempFolder(char* pattern) {
    return ::mkdtemp(pattern);
}
#endif

#if defined(__linux__)
// A run follows its ./debug folder with an inotify watch and closes it as it
// exits. When that watch is the last one on the folder, the kernel makes the
// exit wait some milliseconds for the folder's watch records to be freed,
// most of a short run's exit. Runs in the game's own folder share one debug
// folder; each of ours has its own, so the verb keeps a watch of its own on
// every one of them while it lives. (It reads no events: the watch asks only
// for the folder's removal, after which the kernel drops it.)
class DebugFolderHold {
public:
    static void Hold(const fs::path& folder) {
        static DebugFolderHold hold;
        std::lock_guard<std::mutex> lock(hold.mutex);
        if (hold.instance >= 0) ::inotify_add_watch(hold.instance, folder.c_str(), IN_DELETE_SELF);
    }

private:
    DebugFolderHold() : instance(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~DebugFolderHold() {
        if (instance >= 0) ::close(instance);
    }

    std::mutex mutex;
    int instance;
};
#endif

// A private folder for one run: the game folder's entries as links, but a
// "debug" folder of its own. The host writes its debug log to ./debug/ and
// the run reads it back, so runs of one game at the same time would see one
// another's lines in a shared folder. A worker keeps its folder from one case
// to the next of the same game and only removes what the last run added:
// making and removing the links for every case would be most of the file
// system's work, which does not spread over the cores as the runs do.
class RunFolder {
public:
    RunFolder() = default;
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    ~RunFolder() { Drop(); }

    // Ready for a run of `gameFolder`: as freshly made, every entry a link.
    bool Prepare(const fs::path& gameFolder, std::string& error) {
        if (!root.empty() && gameFolder == linkedGame && Clean()) return true;
        Drop();
        return Make(gameFolder, error);
    }

    fs::path root;
    fs::path game;

private:
    bool Make(const fs::path& gameFolder, std::string& error) {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "scene-player-case-XXXXXX").string();
        if (ec || MakeTempFolder(pattern.data()) == nullptr) {
            error = "cannot make a temporary folder for the run";
            return false;
        }
        root = fs::canonical(pattern, ec);
        if (ec) root = pattern;
        game = root / "game";
        fs::create_directory(game, ec);
        for (fs::directory_iterator it(gameFolder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path name = it->path().filename();
            if (name == "debug") continue;
#ifdef _WIN32
            // Symbolic links need rights a Windows user seldom has: copies,
            // made afresh for every run (Clean keeps links only).
            fs::copy(it->path(), game / name, fs::copy_options::recursive, ec);
#else
            fs::create_symlink(it->path(), game / name, ec);
            if (!ec) links[name.string()] = it->path();
#endif
        }
        if (!ec) KeepDebugFolder(ec);
        if (ec) {
            error = "cannot prepare a folder for the run: " + ec.message();
            return false;
        }
        linkedGame = gameFolder;
        return true;
    }

    // The run's debug folder, made before the run and kept from one run to
    // the next (emptied), so that the verb's watch on it stays.
    void KeepDebugFolder(std::error_code& ec) {
        const fs::path debug = game / "debug";
        std::error_code absent;
        if (fs::is_directory(fs::symlink_status(debug, absent))) return;
        fs::remove_all(debug, ec);  // not a folder: what the last run put there
        if (!ec) fs::create_directory(debug, ec);
#if defined(__linux__)
        if (!ec) DebugFolderHold::Hold(debug);
#endif
    }

    // Removes what the last run made beside the links (what its debug folder
    // holds, its trace); false when a link is gone or changed, or when the
    // game folder's entries are no longer the ones linked.
    bool Clean() {
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path() != game) fs::remove_all(it->path(), ec);
        }
        size_t found = 0;
        for (fs::directory_iterator it(game, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            auto link = links.find(name);
            if (name == "debug" && it->is_directory(ec) && !it->is_symlink(ec)) {
                for (fs::directory_iterator entry(it->path(), ec), last; !ec && entry != last;
                     entry.increment(ec)) {
                    fs::remove_all(entry->path(), ec);
                }
            } else if (link == links.end()) {
                fs::remove_all(it->path(), ec);
            } else if (fs::read_symlink(it->path(), ec) == link->second) {
                ++found;
            } else {
                return false;
            }
        }
        if (!ec) KeepDebugFolder(ec);
        if (ec || found != links.size()) return false;
        size_t entries = 0;
        for (fs::directory_iterator it(linkedGame, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name == "debug") continue;
            if (links.count(name) == 0) return false;
            ++entries;
        }
        return !ec && entries == links.size();
    }

    void Drop() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);  // removes the links, not what they name
        root.clear();
        game.clear();
        links.clear();
        linkedGame.clear();
    }

    fs::path linkedGame;
    std::map<std::string, fs::path> links;  // name -> the game folder's entry
};

// The runs under way, so that a verb ended early can end them too (once it
// stops, a run that starts is ended at once), and so that a run past the
// verb's --timeout is ended: a scene the instruction budget cannot stop (a
// loop inside one call of a library function, a script that took the
// budget's hook away) would otherwise hold its worker, and the verb, for
// ever. With a limit, one thread for the verb watches the deadlines, asleep
// until the earliest or a change of the list.
class RunningChildren {
public:
    explicit RunningChildren(double timeoutSeconds) {
        if (timeoutSeconds <= 0) return;
        limit = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(timeoutSeconds));
        watch = std::thread([this] { WatchDeadlines(); });
    }
    ~RunningChildren() {
        if (!watch.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = true;
        }
        changed.notify_all();
        watch.join();
    }
    RunningChildren(const RunningChildren&) = delete;
    RunningChildren& operator=(const RunningChildren&) = delete;

    void Add(ChildProcess& child) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) {
                child.Kill();
                return;
            }
            children.emplace(&child, Run{Clock::now() + limit, false});
        }
        changed.notify_all();
    }
    // Call it once the child is collected, before it goes; true when the
    // run was ended for its time.
    bool Remove(ChildProcess& child) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = children.find(&child);
        if (found == children.end()) return false;
        const bool outlasted = found->second.outlasted;
        children.erase(found);
        return outlasted;
    }
    void StopAll() {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        for (const auto& [child, run] : children)
            child->Kill();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Run {
        Clock::time_point due;
        bool outlasted;
    };

    void WatchDeadlines() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ending) {
            const Clock::time_point now = Clock::now();
            std::optional<Clock::time_point> earliest;
            for (auto& [child, run] : children) {
                if (run.outlasted) continue;
                if (run.due <= now) {
                    child->Kill();  // its Wait then returns as for any signal
                    run.outlasted = true;
                } else if (!earliest || run.due < *earliest) {
                    earliest = run.due;
                }
            }
            if (earliest) {
                changed.wait_until(lock, *earliest);
            } else {
                changed.wait(lock);
            }
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::map<ChildProcess*, Run> children;
    bool stopping = false;
    Clock::duration limit = Clock::duration::max() / 2;  // no limit: never due
    bool ending = false;                                 // the watch thread is to end
    std::thread watch;
};

// A child counted among the running ones until Finish, or for as long as it
// lives.
class RunningChild {
public:
    RunningChild(RunningChildren& running, ChildProcess& child) : running(running), child(child) {
        running.Add(child);
    }
    ~RunningChild() { Finish(); }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    // Counts it no more; true when it was ended for outlasting the timeout.
    bool Finish() {
        if (finished) return false;
        finished = true;
        return running.Remove(child);
    }

private:
    RunningChildren& running;
    ChildProcess& child;
    bool finished = false;
};

// Writes `text` to `out` and flushes it; false with the reason when that
// fails, as when the reader of a pipe has gone.
bool Print(std::FILE* out, const std::string& text, std::string& error) {
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) {
        return true;
    }
    error = std::strerror(errno);
    return false;
}

// The run's own paths are shown as the game folder, ".", so that the output
// is the same wherever the game folder is.
std::string Normalised(std::string text, const RunFolder& folder, const fs::path& gameFolder) {
    std::error_code ec;
    const std::string real = fs::canonical(gameFolder, ec).string();
    const std::string paths[] = {folder.game.string(), ec ? gameFolder.string() : real};
    for (const std::string& path : paths) {
        if (path.size() <= 1) continue;  // a game folder at "/" names no path of its own
        ReplaceAll(text, path + "/", "./");
        ReplaceAll(text, path, ".");
    }
    return text;
}

std::string FirstLines(const std::string& text, size_t count, const std::string& indent) {
    std::string out;
    size_t shown = 0;
    std::istringstream in(text);
    std::string line;
    size_t total = 0;
    while (std::getline(in, line)) {
        ++total;
        if (shown < count) {
            out += indent + line + "\n";
            ++shown;
        }
    }
    if (total > shown) out += fmt::format("{}... ({} more lines)\n", indent, total - shown);
    return out;
}

// The text without its lines that hold one of `texts`.
std::string WithoutLines(const std::string& text, const std::vector<std::string>& texts) {
    if (texts.empty()) return text;
    std::string out;
    out.reserve(text.size());
    for (std::string_view line : SplitLines(text)) {
        const bool ignored = std::any_of(texts.begin(), texts.end(), [&](const std::string& part) {
            return line.find(part) != std::string_view::npos;
        });
        if (!ignored) out += line;
    }
    return out;
}

// Reads a case file in a child process (this executable's hidden reading
// mode, ReadCaseForTestVerb), under the verb's --timeout like a run: a case
// file that loops where the instruction cap cannot see it (a finalizer, a
// pattern match), or that takes the reader down, is that case's error, and
// the verb goes on to its summary and reports. False with a message that
// starts with the case's name.
bool ReadCaseInChild(const fs::path& file, const std::string& shown, const TestOptions& options,
                     RunningChildren& running, TestCase& out, std::string& error) {
    const std::vector<std::string> args = {
        "scene-player", "test", "--read-case", file.string(), "--read-case-shown", shown};
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    ChildProcess child;
    if (!child.Start(options.program, args, ec ? "." : here.string(), error)) {
        error = fmt::format("{}: cannot be read: {}", shown, error);
        return false;
    }
    ChildResult read;
    bool outlasted = false;
    {
        RunningChild counted(running, child);
        read = child.Wait();
        outlasted = counted.Finish();
    }
    if (outlasted) {
        error = fmt::format(
            "{}: reading the case file took longer than {} s and was ended "
            "(--timeout)",
            shown, options.timeoutSeconds);
        return false;
    }
    if (read.exitStatus == 0 && ParseSerializedCase(read.out, out)) return true;
    if (read.exitStatus == kExitFailed && read.out.rfind(shown, 0) == 0) {
        error = read.out;  // the reader's own message
        return false;
    }
    std::string said = read.err;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
    error =
        read.exitStatus < 0
            ? fmt::format("{}: the case file's reader was ended by signal {}", shown, read.signal)
            : fmt::format("{}: the case file's reader failed (exit status {}){}{}", shown,
                          read.exitStatus, said.empty() ? "" : ": ", said);
    return false;
}

// Runs one case and judges it.
CaseResult RunCase(const TestCase& testCase, const TestOptions& options, RunFolder& folder,
                   RunningChildren& running) {
    CaseResult result;
    result.shown = testCase.shown;
    result.scene = testCase.scene;
    const auto started = std::chrono::steady_clock::now();
    auto fail = [&](std::string what) {
        result.verdict = Verdict::kFail;
        result.failures.push_back(std::move(what));
    };
    auto finish = [&]() {
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return result;
    };

    std::string error;
    if (!folder.Prepare(testCase.game, error)) {
        result.verdict = Verdict::kError;
        result.failures.push_back(error);
        return finish();
    }
    const fs::path traceFile = folder.root / "trace.jsonl";
    std::vector<std::string> args = {"scene-player", "run", "--game", "."};
    if (!testCase.world.empty()) args.insert(args.end(), {"--world", testCase.world});
    if (!testCase.keyFile.empty()) args.insert(args.end(), {"--dat-key-file", testCase.keyFile});
    if (testCase.golden == GoldenKind::kTrace) {
        args.insert(args.end(), {"--trace", traceFile.string()});
    }
    args.insert(args.end(), testCase.args.begin(), testCase.args.end());
    args.push_back(testCase.scene);

    ChildProcess child;
    if (!child.Start(options.program, args, folder.game.string(), error)) {
        result.verdict = Verdict::kError;
        result.failures.push_back(error);
        return finish();
    }
    ChildResult run;
    bool outlasted = false;
    {
        RunningChild counted(running, child);
        run = child.Wait();
        outlasted = counted.Finish();
    }
    result.exitStatus = run.exitStatus;
    const std::string out = Normalised(run.out, folder, testCase.game);
    const std::string err = Normalised(run.err, folder, testCase.game);

    if (outlasted) {
        fail(fmt::format("the run took longer than {} s and was ended (--timeout)",
                         options.timeoutSeconds));
        return finish();
    }
    if (run.exitStatus < 0) {
        fail(fmt::format("the run was ended by signal {}", run.signal));
    } else if (run.exitStatus != testCase.status) {
        std::string what =
            fmt::format("exit status {}, expected {}", run.exitStatus, testCase.status);
        // What made it fail: the timeline's error lines, or what it said on
        // standard error.
        std::string errors;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("!!", 0) == 0) errors += line + "\n";
        }
        if (errors.empty()) errors = err;
        if (!errors.empty()) what += "\n" + FirstLines(errors, kShownErrorLines, "  ");
        while (!what.empty() && what.back() == '\n')
            what.pop_back();
        fail(what);
    }

    const std::string all = out + err;
    for (const std::string& text : testCase.contains) {
        if (all.find(text) == std::string::npos) fail(fmt::format("the output lacks \"{}\"", text));
    }
    for (const std::string& text : testCase.excludes) {
        const size_t at = all.find(text);
        if (at == std::string::npos) continue;
        const size_t lineStart = all.rfind('\n', at);
        const size_t begin = lineStart == std::string::npos ? 0 : lineStart + 1;
        const size_t lineNumber =
            static_cast<size_t>(std::count(all.begin(), all.begin() + begin, '\n')) + 1;
        const std::string line = all.substr(begin, all.find('\n', at) - begin);
        fail(fmt::format("the output holds \"{}\" (line {}: {})", text, lineNumber, line));
    }

    if (testCase.golden != GoldenKind::kNone) {
        const fs::path golden = testCase.GoldenFile();
        const char* kind = testCase.golden == GoldenKind::kTrace ? "trace" : "timeline";
        result.goldenShown = Shown(golden);
        bool produced = true;
        std::string actual = out;
        if (testCase.golden == GoldenKind::kTrace) {
            actual = Normalised(ReadAll(traceFile, produced), folder, testCase.game);
        }
        actual = WithoutLines(actual, testCase.ignore);
        bool present = false;
        const std::string approved = ReadAll(golden, present);
        // Something is there that cannot be read (a FIFO, a device).
        std::error_code ec;
        const bool unreadable =
            !present && fs::symlink_status(golden, ec).type() != fs::file_type::not_found;
        if (!produced) {
            fail("the run wrote no trace");
        } else if (unreadable && !options.update) {
            result.verdict = Verdict::kError;
            result.failures.push_back(fmt::format("{}: cannot be read", result.goldenShown));
        } else if (options.update) {
            if (!present || approved != actual) {
                if (WriteAll(golden, actual, error)) {
                    result.written = present ? "updated" : "written";
                } else {
                    result.verdict = Verdict::kError;
                    result.failures.push_back(error);
                }
            }
        } else if (!present) {
            fail(fmt::format(
                "no approved {} {}: run `scene-player test --update` to approve this run's {}",
                kind, result.goldenShown, kind));
        } else if (approved != actual) {
            result.diff = UnifiedDiff(approved, actual, result.goldenShown + " (approved)",
                                      testCase.shown + " (this run)");
            fail(
                fmt::format("the {} differs from the approved {} (`scene-player test --update` "
                            "approves the new one)",
                            kind, result.goldenShown));
        }
    }
    return finish();
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kPass:
            return "pass";
        case Verdict::kFail:
            return "fail";
        case Verdict::kError:
            return "error";
    }
    return "error";
}

// One case as the console shows it.
std::string ConsoleLines(const CaseResult& result) {
    const char* tag = result.verdict == Verdict::kPass   ? "PASS "
                      : result.verdict == Verdict::kFail ? "FAIL "
                                                         : "ERROR";
    std::string text = fmt::format("{} {}", tag, result.shown);
    if (!result.written.empty()) text += fmt::format(" (golden file {})", result.written);
    size_t first = 0;
    // A case file's own error names the file already ("a.case.lua:3: ..."):
    // it takes the place of the name.
    if (result.verdict == Verdict::kError && !result.failures.empty() &&
        result.failures[0].rfind(result.shown, 0) == 0 &&
        result.failures[0].find('\n') == std::string::npos) {
        text = fmt::format("{} {}", tag, result.failures[0]);
        first = 1;
    }
    text += "\n";
    for (size_t i = first; i < result.failures.size(); ++i)
        text += FirstLines(result.failures[i], SIZE_MAX, "    ");
    if (!result.diff.empty()) text += FirstLines(result.diff, kShownDiffLines, "    ");
    return text;
}

// Text for XML: the five special characters as entities, characters XML
// cannot hold (controls but tab, newline and CR) and bytes that are not
// UTF-8 as "\xNN".
std::string XmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (valid && length == 2) valid = c >= 0xC2;  // no overlong forms
        if (valid && length == 3) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            valid = !(c == 0xE0 && next < 0xA0) && !(c == 0xED && next >= 0xA0);  // nor surrogates
        }
        if (valid && length == 4) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            valid = c <= 0xF4 && !(c == 0xF0 && next < 0x90) && !(c == 0xF4 && next >= 0x90);
        }
        if (!valid || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            out += fmt::format("\\x{:02X}", c);
            ++i;
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\r':
                out += "&#13;";  // kept as it is, not folded into a newline
                break;
            default:
                out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::string JunitReport(const std::vector<CaseResult>& results, double seconds) {
    size_t failures = 0;
    size_t errors = 0;
    for (const CaseResult& result : results) {
        failures += result.verdict == Verdict::kFail;
        errors += result.verdict == Verdict::kError;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string counts =
        fmt::format("tests=\"{}\" failures=\"{}\" errors=\"{}\" time=\"{:.3f}\"", results.size(),
                    failures, errors, seconds);
    xml += fmt::format("<testsuites name=\"scene-player test\" {}>\n", counts);
    xml += fmt::format("  <testsuite name=\"scene-player test\" {}>\n", counts);
    for (const CaseResult& result : results) {
        // The case's folder as the class, its name without ".case.lua" as the test.
        const fs::path path(result.shown);
        std::string name = path.filename().string();
        name.erase(name.size() - std::min(name.size(), std::string(kCaseSuffix).size()));
        std::string classname = path.parent_path().generic_string();
        std::replace(classname.begin(), classname.end(), '/', '.');
        if (classname.empty()) classname = ".";
        xml += fmt::format("    <testcase name=\"{}\" classname=\"{}\" file=\"{}\" time=\"{:.3f}\"",
                           XmlEscaped(name), XmlEscaped(classname), XmlEscaped(result.shown),
                           result.seconds);
        if (result.verdict == Verdict::kPass) {
            xml += "/>\n";
            continue;
        }
        xml += ">\n";
        const char* element = result.verdict == Verdict::kFail ? "failure" : "error";
        std::string body;
        for (const std::string& failure : result.failures)
            body += failure + "\n";
        if (!result.diff.empty()) body += "\n" + result.diff;
        xml += fmt::format(
            "      <{} message=\"{}\" type=\"{}\">{}</{}>\n", element,
            XmlEscaped(result.failures.empty() ? "" : result.failures.front()),
            result.verdict == Verdict::kFail ? "scene-player.case" : "scene-player.case-file",
            XmlEscaped(body), element);
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

json JsonReport(const std::vector<CaseResult>& results, size_t passed, size_t written) {
    json cases = json::array();
    for (const CaseResult& result : results) {
        json item = {{"case", result.shown},
                     {"scene", result.scene},
                     {"result", VerdictName(result.verdict)},
                     {"failures", result.failures},
                     {"seconds", result.seconds}};
        item["exit_status"] = result.exitStatus >= 0 ? json(result.exitStatus) : json(nullptr);
        item["golden"] = result.goldenShown.empty() ? json(nullptr) : json(result.goldenShown);
        item["diff"] = result.diff.empty() ? json(nullptr) : json(result.diff);
        item["golden_written"] = !result.written.empty();
        cases.push_back(std::move(item));
    }
    return {{"cases", std::move(cases)},
            {"summary",
             {{"total", results.size()},
              {"passed", passed},
              {"failed", results.size() - passed},
              {"golden_written", written}}}};
}

}  // namespace

int ReadCaseForTestVerb(const std::string& file, const std::string& shown) {
    TestCase testCase;
    std::string error;
    const bool read = ReadCaseFile(file, shown, testCase, error);
    const std::string text = read ? SerializedCase(testCase) : error;
    std::fwrite(text.data(), 1, text.size(), stdout);
    return read ? kExitOk : kExitFailed;
}

int RunTests(const TestOptions& options) {
    IgnoreBrokenPipes();
    std::FILE* console = options.json || options.junitFile == "-" ? stderr : stdout;
    if (options.json && options.junitFile == "-") {
        fmt::print(stderr, "scene-player test: --json and --junit - both want standard output\n");
        return kExitUsage;
    }
    const std::vector<std::string> roots =
        options.folders.empty() ? std::vector<std::string>{"."} : options.folders;
    std::vector<fs::path> files;
    std::string error;
    if (!FindCaseFiles(roots, files, error)) {
        fmt::print(stderr, "scene-player test: {}\n", error);
        return kExitUsage;
    }
    if (files.empty()) {
        fmt::print(stderr, "scene-player test: no case files (*{}) below {}\n", kCaseSuffix,
                   fmt::join(roots, ", "));
        return kExitUsage;
    }

    // Cases in the order of their paths as shown, whatever order they end in.
    struct Entry {
        std::string shown;
        fs::path file;
    };
    std::vector<Entry> entries;
    for (const fs::path& file : files)
        entries.push_back({Shown(file), file});
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.shown < b.shown; });

    const size_t count = entries.size();
    std::vector<CaseResult> results(count);
    std::vector<fs::path> sortedFiles;
    for (const Entry& entry : entries)
        sortedFiles.push_back(entry.file);
    const std::vector<size_t> startOrder = CaseStartOrder(sortedFiles);

    unsigned jobs = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(count)));

    std::mutex mutex;
    std::condition_variable finished;
    std::vector<bool> done(count, false);
    size_t next = 0;
    // Set when the verb ends early (a signal, or its output closed): no case
    // starts after it, the runs under way are ended, and each worker removes
    // its folder as it returns.
    bool stopped = false;
    RunningChildren running(options.timeoutSeconds);
    auto stop = [&]() {
        running.StopAll();
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        finished.notify_all();
    };
    InterruptWatch watch(stop);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < jobs; ++w) {
        workers.emplace_back([&]() {
            RunFolder folder;
            while (true) {
                size_t index = 0;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (next >= count || stopped) return;
                    index = startOrder[next++];
                }
                // Each worker reads its case files too: reading all of them
                // before the first run would be a step on one thread.
                CaseResult result;
                TestCase testCase;
                try {
                    std::string caseError;
                    if (ReadCaseInChild(entries[index].file, entries[index].shown, options, running,
                                        testCase, caseError)) {
                        result = RunCase(testCase, options, folder, running);
                    } else {
                        result.shown = entries[index].shown;
                        result.verdict = Verdict::kError;
                        result.failures.push_back(caseError);
                    }
                } catch (const std::exception& e) {  // out of memory, a file system error
                    result.shown = entries[index].shown;
                    result.scene = testCase.scene;
                    result.verdict = Verdict::kError;
                    result.failures.push_back(std::string("the case could not be run: ") +
                                              e.what());
                }
                std::lock_guard<std::mutex> lock(mutex);
                results[index] = std::move(result);
                done[index] = true;
                finished.notify_all();
            }
        });
    }
    // Each case's lines as soon as it and every case before it are done.
    std::string writeError;  // why the output could not be written
    std::string ignored;     // nothing more can be done when standard error fails
    auto outputFailed = [&]() {
        Print(stderr, fmt::format("scene-player test: cannot write the output: {}\n", writeError),
              ignored);
        return kExitUsage;
    };
    for (size_t i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done[i] || stopped; });
        if (stopped || InterruptWatch::Received() != 0) break;
        const std::string lines = ConsoleLines(results[i]);
        lock.unlock();
        if (!Print(console, lines, writeError)) {
            stop();
            break;
        }
    }
    for (std::thread& worker : workers)
        worker.join();
    // Every run folder is gone now.
    if (InterruptWatch::Received() != 0) {
        Print(stderr,
              fmt::format("scene-player test: ended by {} before every case was run\n",
                          InterruptWatch::ReceivedName()),
              ignored);
        watch.EndBySignal();
    }
    if (!writeError.empty()) return outputFailed();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    size_t passed = 0;
    size_t written = 0;
    for (const CaseResult& result : results) {
        passed += result.verdict == Verdict::kPass;
        written += !result.written.empty();
    }
    std::string summary;
    if (options.update) summary += fmt::format("golden files written: {}\n", written);
    summary += fmt::format("cases: {} passed, {} failed\n", passed, count - passed);
    Print(console, summary, writeError);

    if (!options.junitFile.empty()) {
        const std::string xml = JunitReport(results, seconds);
        if (options.junitFile == "-") {
            if (writeError.empty()) Print(stdout, xml, writeError);
        } else if (!WriteAll(options.junitFile, xml, error)) {
            Print(stderr, fmt::format("scene-player test: JUnit report: {}\n", error), ignored);
            watch.EndBySignal();
            return kExitUsage;
        }
    }
    if (options.json && writeError.empty()) {
        Print(stdout,
              JsonReport(results, passed, written)
                      .dump(2, ' ', false, json::error_handler_t::replace) +
                  "\n",
              writeError);
    }
    watch.EndBySignal();
    if (!writeError.empty()) return outputFailed();
    return passed == count ? kExitOk : kExitFailed;
}

}  // namespace player
