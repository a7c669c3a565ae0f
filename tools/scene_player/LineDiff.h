// A line diff of two texts, shown in the unified form authors know from
// version control: hunks of removed ("-") and added ("+") lines with a few
// unchanged lines around them. The edit script is a shortest one (Myers'
// algorithm over lines), so a changed line shows as one "-" and one "+".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace player {

struct DiffLine {
    enum Kind { kSame, kRemoved, kAdded };
    Kind kind = kSame;
    std::string text;    // the line, its newline included when it has one
    size_t oldLine = 0;  // 1-based line in the old text (0 for an added line)
    size_t newLine = 0;  // 1-based line in the new text (0 for a removed line)
};

// The text cut into lines, each with its '\n' (the last one may lack it).
std::vector<std::string_view> SplitLines(std::string_view text);

// Every line of both texts in order, each kept, removed or added, such that
// the removed and added lines are as few as possible. Past `maxEdits`
// differences the middle part that differs is shown as removed, then added,
// without a search for lines it shares (so two unrelated large texts take
// linear memory, not quadratic).
std::vector<DiffLine> DiffLines(std::string_view oldText, std::string_view newText,
                                size_t maxEdits = 4000);

// The unified diff of the texts, with `context` unchanged lines around each
// change and "--- oldName" / "+++ newName" above; empty when the texts are
// equal. A last line without a newline is followed by
// "\ No newline at end of file", as diff prints it.
std::string UnifiedDiff(std::string_view oldText, std::string_view newText,
                        const std::string& oldName, const std::string& newName, size_t context = 3);

}  // namespace player
