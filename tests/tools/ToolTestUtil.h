// Helpers for the tests that run the built tools: shell quoting, running a
// command line, and counting what it printed.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct CommandRun {
    int status = -1;  // -1 when the command did not exit normally
    std::string output;
};

#ifdef _WIN32

// The text as one word of cmd.exe, which runs the commands on Windows.
inline std::string Quote(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    return quoted + "\"";
}

// Runs a command line with standard output and error together. A `cd`
// changes the drive too (cmd.exe's cd does that only with /d), and
// /dev/null is cmd.exe's NUL. A group is written "( ... )": Wine's cmd.exe
// reads a ")" right after a file name as part of the name.
inline CommandRun Shell(const std::string& command) {
    CommandRun run;
    static const std::regex cd(R"((^|[(&]\s*)cd )");
    std::string line = std::regex_replace(command, cd, "$1cd /d ");
    for (size_t at = line.find(">/dev/null"); at != std::string::npos;
         at = line.find(">/dev/null", at))
        line.replace(at + 1, 9, "NUL");
    run.status = RunCommandLine(line.c_str(), &run.output);
    return run;
}

#else

// The text as one single-quoted shell word.
inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a command line with standard output and error together.
inline CommandRun Shell(const std::string& command) {
    CommandRun run;
    FILE* pipe = popen((command + " </dev/null 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

#endif

// A command's prefix that sets these variables for what follows it.
inline std::string WithVariables(
    const std::vector<std::pair<std::string, std::string>>& variables) {
    std::string prefix;
#ifdef _WIN32
    for (const auto& [name, value] : variables)
        prefix += "set \"" + name + "=" + value + "\" && ";
#else
    prefix = "env";
    for (const auto& [name, value] : variables)
        prefix += " " + name + "=" + value;
    prefix += " ";
#endif
    return prefix;
}

// A command's prefix that removes these variables for what follows it.
inline std::string WithoutVariables(const std::vector<std::string>& names) {
    std::string prefix;
#ifdef _WIN32
    for (const std::string& name : names)
        prefix += "set \"" + name + "=\" && ";  // an empty value removes it
#else
    prefix = "unset";
    for (const std::string& name : names)
        prefix += " " + name;
    prefix += " && ";
#endif
    return prefix;
}

// How often part occurs in text (overlapping occurrences count).
inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// One line of the run verb's timeline; `raw` is the whole line as printed.
struct TimelineLine {
    std::string marker;
    uint32_t t = 0;
    uint64_t frame = 0;
    std::string op;
    std::string target;
    std::string args;  // after the padding of the target column, kept as printed
    std::string raw;
};

// The timeline lines of a run's output; other lines are left out.
inline std::vector<TimelineLine> ParseTimeline(const std::string& output) {
    static const std::regex form(R"(^(.{2}) +(\d+) ms  f(\d+) +(\S+) +(\S+)(?: (.*))?$)");
    std::vector<TimelineLine> lines;
    std::istringstream in(output);
    std::string text;
    std::smatch m;
    while (std::getline(in, text)) {
        if (!std::regex_match(text, m, form)) continue;
        std::string args = m[6];
        const size_t start = args.find_first_not_of(' ');
        args.erase(0, start == std::string::npos ? args.size() : start);
        lines.push_back({m[1], static_cast<uint32_t>(std::stoul(m[2])), std::stoull(m[3]), m[4],
                         m[5], args, text});
    }
    return lines;
}
