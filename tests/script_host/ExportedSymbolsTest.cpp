// The shared library exports exactly what script_host/exports.map lists.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ExportPatterns() {
    std::ifstream in(std::string(SB_TEST_SOURCE_DIR) + "/../script_host/exports.map");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Drop the comment, then take every entry of the extern "C++" block.
    text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), "");
    size_t open = text.find("extern \"C++\"");
    size_t start = text.find('{', open) + 1;
    size_t end = text.find('}', start);
    std::vector<std::string> patterns;
    std::regex entry(R"rx(\s*("([^"]*)"|([^;\s]+))\s*;)rx");
    std::string block = text.substr(start, end - start);
    for (std::sregex_iterator it(block.begin(), block.end(), entry), last; it != last; ++it) {
        patterns.push_back((*it)[2].matched ? (*it)[2].str() : (*it)[3].str());
    }
    return patterns;
}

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
    std::set<std::string> required = {"LuaScriptMgr::GetInstance()",
                                      "PrintLuaStack(void*, lua_State*, int)"};
    for (const std::string& name : required) {
        EXPECT_NE(std::find(symbols.begin(), symbols.end(), name), symbols.end()) << name;
    }
}

}  // namespace
