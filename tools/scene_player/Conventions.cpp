/*
 * Checks the verb and option names of a command line against those a CLI::App declares, and looks
 * after the standard streams at both ends of a run. CheckNames walks the arguments without parsing
 * them; ClosestName ranks the known names by Distance to suggest one for a name that is not among
 * them. TakeClosedStandardStreams belongs before any file is opened, because it relies on which
 * descriptor numbers are free. FinishOutput belongs after the last output, since it turns a failed
 * write into the exit status.
 */
#include "tools/scene_player/Conventions.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fmt/format.h>

#include "tools/scene_player/GameFolder.h"

namespace player {

namespace {

// Edits (insert, delete, change, or swap two neighbours) from a to b.
size_t Distance(const std::string& a, const std::string& b) {
    const size_t n = a.size();
    const size_t m = b.size();
    // d[i][j] is the cost of turning the first i letters of a into the first j letters of b; row 0
    // and column 0 stand for the empty word.
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= m; ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // A swap builds on the cost two letters back in both words: "rnu" to "run" costs
            // d[1][1] + 1 = 1, where two changes would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// The names an app answers to on the command line: "--seconds", "-q".
std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames())
            names.push_back("--" + name);
        for (const std::string& name : option->get_snames())
            names.push_back("-" + name);
        for (const std::string& name : option->get_fnames()) {  // "!--no-debug" and the like
            if (name.rfind("no-", 0) == 0) names.push_back("--" + name);
        }
    }
    return names;
}

std::vector<std::string> VerbNames(const CLI::App& app) {
    std::vector<std::string> names;
    // Without a filter CLI11 returns the subcommands already parsed; one that accepts everything
    // gives the declared ones.
    for (const CLI::App* verb : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(verb->get_name());
    return names;
}

bool Known(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// "-" alone, a negative number and a word are values, not options.
bool LooksLikeOption(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    return !(std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

std::string UnknownOption(const std::string& name, const std::vector<std::string>& known,
                          const std::string& helpVerb) {
    const std::string closest = ClosestName(name, known);
    if (!closest.empty()) return fmt::format("unknown option {}; did you mean {}?", name, closest);
    return fmt::format("unknown option {}; scene-player help{} lists the options", name,
                       helpVerb.empty() ? "" : " " + helpVerb);
}

}  // namespace

std::string ClosestName(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    size_t bestDistance = 0;
    for (const std::string& candidate : candidates) {
        const size_t distance = Distance(word, candidate);
        // On a tie the earlier candidate stays.
        if (best.empty() || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    // A third of the word may be wrong, at least one letter, at most three.
    const size_t core = word.size() - std::min<size_t>(word.find_first_not_of('-'), word.size());
    // Leading dashes do not count: "--secnds" has a core of 6 and allows 2 edits, while "-x" has a
    // core of 1, and 1 / 3 = 0 is raised to 1. For a word of dashes alone, min turns npos into the
    // size, so the core is 0.
    const size_t allowed = std::clamp<size_t>(core / 3, 1, 3);
    return !best.empty() && bestDistance <= allowed ? best : "";
}

bool CheckNames(const CLI::App& app, int argc, const char* const* argv, std::string& message) {
    const std::vector<std::string> verbs = VerbNames(app);
    const std::vector<std::string> topOptions = OptionNames(app);
    const CLI::App* verb = nullptr;
    std::vector<std::string> options = topOptions;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;  // everything after it is a value
        if (!LooksLikeOption(arg)) {
            if (verb != nullptr) continue;  // a value or a positional argument
            if (!Known(verbs, arg)) {
                const std::string closest = ClosestName(arg, verbs);
                message =
                    closest.empty()
                        ? fmt::format("unknown verb {}; scene-player help lists the verbs", arg)
                        : fmt::format("unknown verb {}; did you mean {}?", arg, closest);
                return false;
            }
            verb = app.get_subcommand(arg);
            options = OptionNames(*verb);
            // The word after help must itself be a verb. i stays put, so the next turn meets that
            // word again and passes over it as a value.
            if (verb->get_name() == "help" && i + 1 < argc && !LooksLikeOption(argv[i + 1]) &&
                !Known(verbs, argv[i + 1])) {
                const std::string asked = argv[i + 1];
                const std::string closest = ClosestName(asked, verbs);
                message =
                    closest.empty()
                        ? fmt::format("unknown verb {}; scene-player help lists the verbs", asked)
                        : fmt::format("unknown verb {}; did you mean {}?", asked, closest);
                return false;
            }
            continue;
        }
        std::string name = arg;
        const size_t equals = name.find('=');
        if (equals != std::string::npos) name.resize(equals);
        if (name.rfind("--", 0) != 0 && name.size() > 2) name.resize(2);  // "-q" of "-qx"
        if (Known(options, name)) continue;
        // A verb's options may be mixed with the top-level ones, but the suggestion comes from the
        // verb's own names alone.
        if (verb == nullptr || !Known(topOptions, name)) {
            message = UnknownOption(name, options, verb == nullptr ? "" : verb->get_name());
            return false;
        }
    }
    return true;
}

// Keeps a file opened later from landing on a standard number and receiving printed text. A closed
// output is reopened read-only, so writes to it still fail and FinishOutput can report them; a
// closed stderr swallows its text.
void TakeClosedStandardStreams() {
#if !defined(_WIN32)
    // Ascending order matters: with 0 and 2 closed, 0 is filled first, so the next open returns 2.
    for (const int fd : {0, 1, 2}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is the closed one's.
        const int opened = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
#endif
}

int FinishOutput(int status, const std::string& verb) {
    std::cout.flush();
    // Cleared so that the message cannot name the cause of an older failure.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int reason = errno;
    // ferror catches a write that failed before this flush; fflush may then succeed with reason 0,
    // and the message names no cause.
    if (flushed && std::ferror(stdout) == 0 && std::cout.good()) return status;
    if (status != kExitUsage) {
        PrintToStderr(fmt::format("{}: cannot write the output{}{}\n", verb,
                                  reason != 0 ? ": " : "",
                                  reason != 0 ? std::strerror(reason) : ""));
    }
    return kExitUsage;
}

void PrintToStderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace player
