// The shared library exports exactly what script_host/exports.map lists: on
// Linux its dynamic symbols (nm -D), on Windows the DLL's export table
// (objdump -p, written beside the DLL by the build: the test runs under Wine,
// which cannot start the build machine's programs), whose ordinals are those
// of the committed ordinal table.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <cxxabi.h>

#include <cstdlib>
#else
#include <fnmatch.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ExportPatterns() {
    std::ifstream in(std::string(SB_TEST_SOURCE_DIR) + "/../script_host/exports.map");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Drop the comments, then take every entry of the global: section: those
    // of the extern "C++" block are C++ names, the others C names (the
    // braces and the block's "C++" are no entries: no semicolon follows).
    text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), "");
    const size_t global = text.find("global:") + 7;
    const std::string section = text.substr(global, text.find("local:") - global);
    std::vector<std::string> patterns;
    std::regex entry(R"rx(\s*("([^"]*)"|([^;\s{}]+))\s*;)rx");
    for (std::sregex_iterator it(section.begin(), section.end(), entry), last; it != last; ++it) {
        patterns.push_back((*it)[2].matched ? (*it)[2].str() : (*it)[3].str());
    }
    return patterns;
}

#ifdef _WIN32

// The C++ name of a linker name, spelling size_t as the list does (as on
// 64-bit Linux, unsigned long; on 64-bit Windows it is unsigned long long).
std::string Demangled(const std::string& name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string result = status == 0 && text != nullptr ? text : name;
    std::free(text);
    for (size_t at = result.find("unsigned long long"); at != std::string::npos;
         at = result.find("unsigned long long", at))
        result.erase(at + 13, 5);
    return result;
}

struct Export {
    unsigned ordinal = 0;
    std::string name;        // C++ name
    std::string linkerName;  // as the table has it
};

// The export table: "[Ordinal/Name Pointer] Table" lists "[ index] name",
// the ordinal being the index plus the table's ordinal base.
std::vector<Export> ExportTable() {
    std::vector<Export> exports;
    std::ifstream in(SB_LIBRARY_EXPORTS);
    std::string line;
    unsigned base = 0;
    bool inTable = false;
    static const std::regex baseLine(R"(Ordinal Base (\d+))");
    static const std::regex entry(R"(^\s*\[\s*(\d+)\]\s+(\S+)\s*$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (std::regex_search(line, m, baseLine)) base = static_cast<unsigned>(std::stoul(m[1]));
        if (line.rfind("[Ordinal/Name Pointer] Table", 0) == 0) {
            inTable = true;
        } else if (inTable && std::regex_match(line, m, entry)) {
            exports.push_back(
                {static_cast<unsigned>(std::stoul(m[1])) + base, Demangled(m[2]), m[2]});
        } else if (inTable && !line.empty()) {
            break;
        }
    }
    return exports;
}

std::vector<std::string> ExportedSymbols() {
    std::vector<std::string> symbols;
    for (const Export& e : ExportTable())
        symbols.push_back(e.name);
    return symbols;
}

// The list's `*` stands for any text; nothing else is special in it.
bool Matches(const std::string& pattern, const std::string& name) {
    size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The ordinal table (script_host/exports.ordinals): linker name to number,
// and the names retired.
struct OrdinalTable {
    std::map<std::string, unsigned> ordinals;
    std::set<std::string> retired;
    std::set<unsigned> numbers;
    std::vector<std::string> problems;
};

OrdinalTable ReadOrdinalTable() {
    OrdinalTable table;
    std::ifstream in(std::string(SB_TEST_SOURCE_DIR) + "/../script_host/exports.ordinals");
    static const std::regex row(R"(^(\d+) (\S+)( retired)?$)");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (!std::regex_match(line, m, row)) {
            table.problems.push_back("not an ordinal line: " + line);
            continue;
        }
        const unsigned number = static_cast<unsigned>(std::stoul(m[1]));
        if (!table.numbers.insert(number).second || table.ordinals.count(m[2]) != 0)
            table.problems.push_back("given twice: " + line);
        table.ordinals[m[2]] = number;
        if (m[3].matched) table.retired.insert(m[2]);
    }
    return table;
}

// The client links by ordinal: every export has the number the ordinal table
// gives it (a new one is appended there with the next number, and a number
// once given never changes), every symbol of the table not retired is
// exported, and every export is one the list names.
TEST(ExportedSymbols, OrdinalsAreThoseOfTheOrdinalTable) {
    const std::vector<std::string> patterns = ExportPatterns();
    const OrdinalTable table = ReadOrdinalTable();
    ASSERT_FALSE(table.ordinals.empty()) << "could not read the ordinal table";
    EXPECT_TRUE(table.problems.empty()) << table.problems.front();
    const std::vector<Export> exports = ExportTable();
    ASSERT_FALSE(exports.empty()) << "could not read " << SB_LIBRARY_EXPORTS;
    std::set<std::string> exported;
    for (const Export& e : exports) {
        exported.insert(e.linkerName);
        const auto given = table.ordinals.find(e.linkerName);
        ASSERT_NE(given, table.ordinals.end()) << "no ordinal in the table: " << e.name;
        EXPECT_EQ(e.ordinal, given->second) << e.name;
        EXPECT_EQ(table.retired.count(e.linkerName), 0u) << "retired, yet exported: " << e.name;
        EXPECT_TRUE(std::any_of(patterns.begin(), patterns.end(),
                                [&](const std::string& p) { return Matches(p, e.name); }))
            << "exported but not listed: " << e.name;
    }
    for (const auto& [name, number] : table.ordinals) {
        if (table.retired.count(name) == 0)
            EXPECT_EQ(exported.count(name), 1u)
                << "@" << number << " " << name << " is not exported";
    }
}

#else

std::vector<std::string> ExportedSymbols() {
    std::string command = std::string("nm -D --defined-only -C '") + SB_LIBRARY_PATH + "'";
    std::vector<std::string> symbols;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // "<address> <kind> <name>"; absolute symbols are version nodes.
        size_t first = text.find(' ');
        if (first == std::string::npos || first + 3 > text.size()) continue;
        char kind = text[first + 1];
        std::string name = text.substr(first + 3);
        if (kind == 'A' || name == "_init" || name == "_fini") continue;
        symbols.push_back(name);
    }
    pclose(pipe);
    return symbols;
}

bool Matches(const std::string& pattern, const std::string& name) {
    return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

#endif

TEST(ExportedSymbols, ExactlyTheListedSymbolsLeaveTheLibrary) {
    std::vector<std::string> patterns = ExportPatterns();
    ASSERT_GT(patterns.size(), 10u);
    std::vector<std::string> symbols = ExportedSymbols();
    ASSERT_FALSE(symbols.empty()) << "could not read the dynamic symbols of " << SB_LIBRARY_PATH;

    for (const std::string& symbol : symbols) {
        bool listed = false;
        for (const std::string& pattern : patterns)
            listed = listed || Matches(pattern, symbol);
        EXPECT_TRUE(listed) << "exported but not listed: " << symbol;
    }
    for (const std::string& pattern : patterns) {
        bool found = false;
        for (const std::string& symbol : symbols)
            found = found || Matches(pattern, symbol);
        EXPECT_TRUE(found) << "listed but not exported: " << pattern;
    }
    // The C interface's names leave unmangled.
    std::set<std::string> required = {"LuaScriptMgr::GetInstance()",
                                      "PrintLuaStack(void*, lua_State*, int)", "sb_host_open",
                                      "sb_get_str"};
    for (const std::string& name : required) {
        EXPECT_NE(std::find(symbols.begin(), symbols.end(), name), symbols.end()) << name;
    }
}

}  // namespace
