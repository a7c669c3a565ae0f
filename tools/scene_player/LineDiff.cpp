#include "tools/scene_player/LineDiff.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace player {

namespace {

using Lines = std::vector<std::string_view>;

// The shortest edit script between a and b (Myers, "An O(ND) Difference
// Algorithm and Its Variations"), appended to `out` as kinds of lines in
// order. False, with nothing appended, when it needs more than maxEdits
// edits. Each step d keeps the furthest x reached on each diagonal
// k = x - y (k from -d to d), so the path can be walked back from the end.
bool ShortestEdits(const Lines& a, const Lines& b, size_t maxEdits,
                   std::vector<DiffLine::Kind>& out) {
    const int64_t n = static_cast<int64_t>(a.size());
    const int64_t m = static_cast<int64_t>(b.size());
    const int64_t limit = std::min<int64_t>(n + m, static_cast<int64_t>(maxEdits));
    const int64_t offset = limit + 1;
    std::vector<int64_t> v(static_cast<size_t>(2 * limit + 3), 0);
    std::vector<std::vector<int64_t>> history;  // history[d]: v for k in -d..d after step d
    int64_t found = -1;
    for (int64_t d = 0; d <= limit && found < 0; ++d) {
        for (int64_t k = -d; k <= d; k += 2) {
            int64_t x = 0;
            if (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) {
                x = v[offset + k + 1];  // down: a line of b added
            } else {
                x = v[offset + k - 1] + 1;  // right: a line of a removed
            }
            int64_t y = x - k;
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            v[offset + k] = x;
            if (x >= n && y >= m) found = d;
        }
        history.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    }
    if (found < 0) return false;

    // Walk back from (n, m) to (0, 0), collecting the kinds in reverse.
    std::vector<DiffLine::Kind> reversed;
    int64_t x = n;
    int64_t y = m;
    for (int64_t d = found; d > 0; --d) {
        const std::vector<int64_t>& before = history[static_cast<size_t>(d - 1)];
        auto at = [&](int64_t k) { return before[static_cast<size_t>(k + d - 1)]; };
        const int64_t k = x - y;
        const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        const int64_t prevK = down ? k + 1 : k - 1;
        const int64_t prevX = at(prevK);
        const int64_t prevY = prevX - prevK;
        const int64_t startX = down ? prevX : prevX + 1;  // where this step's snake starts
        while (x > startX) {
            reversed.push_back(DiffLine::kSame);
            --x;
            --y;
        }
        reversed.push_back(down ? DiffLine::kAdded : DiffLine::kRemoved);
        x = prevX;
        y = prevY;
    }
    while (x > 0) {
        reversed.push_back(DiffLine::kSame);
        --x;
    }
    out.insert(out.end(), reversed.rbegin(), reversed.rend());
    return true;
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

std::vector<DiffLine> DiffLines(std::string_view oldText, std::string_view newText,
                                size_t maxEdits) {
    const Lines a = SplitLines(oldText);
    const Lines b = SplitLines(newText);
    // The lines both texts start and end with are kept as they are; the
    // search runs only on the part between them.
    size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    const Lines middleA(a.begin() + static_cast<ptrdiff_t>(prefix),
                        a.end() - static_cast<ptrdiff_t>(suffix));
    const Lines middleB(b.begin() + static_cast<ptrdiff_t>(prefix),
                        b.end() - static_cast<ptrdiff_t>(suffix));

    std::vector<DiffLine::Kind> kinds(prefix, DiffLine::kSame);
    if (!ShortestEdits(middleA, middleB, maxEdits, kinds)) {
        kinds.insert(kinds.end(), middleA.size(), DiffLine::kRemoved);
        kinds.insert(kinds.end(), middleB.size(), DiffLine::kAdded);
    }
    kinds.insert(kinds.end(), suffix, DiffLine::kSame);

    std::vector<DiffLine> lines;
    lines.reserve(kinds.size());
    size_t i = 0;
    size_t j = 0;
    for (DiffLine::Kind kind : kinds) {
        DiffLine line;
        line.kind = kind;
        if (kind == DiffLine::kAdded) {
            line.text = std::string(b[j]);
            line.newLine = ++j;
        } else {
            line.text = std::string(a[i]);
            line.oldLine = ++i;
            if (kind == DiffLine::kSame) line.newLine = ++j;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string UnifiedDiff(std::string_view oldText, std::string_view newText,
                        const std::string& oldName, const std::string& newName, size_t context) {
    if (oldText == newText) return "";
    const std::vector<DiffLine> lines = DiffLines(oldText, newText);

    // Lines of each text before every diff line, for the hunk headers.
    std::vector<size_t> oldBefore(lines.size() + 1, 0);
    std::vector<size_t> newBefore(lines.size() + 1, 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        oldBefore[i + 1] = oldBefore[i] + (lines[i].kind != DiffLine::kAdded);
        newBefore[i + 1] = newBefore[i] + (lines[i].kind != DiffLine::kRemoved);
    }

    std::string out = fmt::format("--- {}\n+++ {}\n", oldName, newName);
    size_t i = 0;
    while (i < lines.size()) {
        if (lines[i].kind == DiffLine::kSame) {
            ++i;
            continue;
        }
        // A hunk: from `context` lines before this change to `context` lines
        // after the last change that is at most 2 * context lines from the
        // one before it.
        const size_t begin = i > context ? i - context : 0;
        size_t lastChange = i;
        size_t scan = i + 1;
        while (scan < lines.size()) {
            if (lines[scan].kind != DiffLine::kSame) {
                lastChange = scan;
            } else if (scan - lastChange > 2 * context) {
                break;
            }
            ++scan;
        }
        const size_t end = std::min(lines.size(), lastChange + 1 + context);

        const size_t oldCount = oldBefore[end] - oldBefore[begin];
        const size_t newCount = newBefore[end] - newBefore[begin];
        auto range = [](size_t before, size_t count) {
            const size_t start = count == 0 ? before : before + 1;
            return count == 1 ? fmt::format("{}", start) : fmt::format("{},{}", start, count);
        };
        out += fmt::format("@@ -{} +{} @@\n", range(oldBefore[begin], oldCount),
                           range(newBefore[begin], newCount));
        for (size_t at = begin; at < end; ++at) {
            const DiffLine& line = lines[at];
            const char mark = line.kind == DiffLine::kSame      ? ' '
                              : line.kind == DiffLine::kRemoved ? '-'
                                                                : '+';
            out += mark;
            out += line.text;
            if (line.text.empty() || line.text.back() != '\n') {
                out += "\n\\ No newline at end of file\n";
            }
        }
        i = end;
    }
    return out;
}

}  // namespace player
