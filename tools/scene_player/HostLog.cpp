#include "tools/scene_player/HostLog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace player {

namespace fs = std::filesystem;

namespace {

// The host's log files in the folder, in name order.
std::vector<fs::path> LogFiles(const std::string& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() == ".log" && it->is_regular_file(ec)) files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

HostLogLine ParseHostLogLine(const std::string& line) {
    HostLogLine parsed;
    parsed.message = line;
    if (line.rfind("--", 0) != 0) return parsed;
    const size_t open = line.find(" [");
    if (open == std::string::npos) return parsed;
    const size_t close = line.find("] ", open);
    if (close == std::string::npos) return parsed;
    parsed.level = line.substr(2, open - 2);
    parsed.message = line.substr(close + 2);
    return parsed;
}

void HostLogTail::SkipExisting() {
    for (const fs::path& path : LogFiles(folder)) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(path, ec);
        offsets[path.string()] = ec ? 0 : size;
    }
}

std::vector<HostLogLine> HostLogTail::NewLines() {
    std::vector<HostLogLine> lines;
    for (const fs::path& path : LogFiles(folder)) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(path, ec);
        if (ec) continue;
        uintmax_t& offset = offsets[path.string()];
        if (size < offset) offset = 0;  // the file was replaced
        if (size == offset) continue;
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        in.seekg(static_cast<std::streamoff>(offset));
        std::string chunk(static_cast<size_t>(size - offset), '\0');
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.resize(static_cast<size_t>(in.gcount()));
        // Only whole lines count; a line being written is read next time.
        const size_t lastNewline = chunk.rfind('\n');
        if (lastNewline == std::string::npos) continue;
        offset += lastNewline + 1;
        size_t start = 0;
        while (start <= lastNewline) {
            const size_t end = chunk.find('\n', start);
            std::string line = chunk.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(ParseHostLogLine(line));
            start = end + 1;
        }
    }
    return lines;
}

}  // namespace player
