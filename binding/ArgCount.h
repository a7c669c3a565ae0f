// The argument-count test of script-callable functions, in the three forms
// their reports take. Every form compares lua_gettop with the counts the
// function accepts and, on another count, reports through the host services
// (binding/HostServices.h); what the function then does is its own (most
// return 0 results at once). Methods that refuse other counts silently
// compare lua_gettop themselves.
#pragma once

#include <lua.hpp>

#include <source_location>
#include <string>

#include "binding/HostServices.h"

namespace binding {

// Functions with a fixed count: true for exactly `expected` arguments;
// otherwise the host's parameter-count message ("ErrorMsg: check param num,
// expect num = <expected>, file: <scene file>!", only while the debug switch
// is on) and false.
inline bool ExpectArgs(lua_State* L, int expected) {
    if (lua_gettop(L) == expected) return true;
    host::ReportParamCount(L, expected);
    return false;
}

// Functions whose last argument is optional: true for `fewer` or `more`
// arguments; otherwise, while the debug switch is on, the structured report
// "check param num" with "expect_num" (the count the script gave, as the
// report has always carried it) and "file_name", filed from `where`; false.
inline bool ExpectArgsEither(lua_State* L, int fewer, int more,
                             std::source_location where = std::source_location::current()) {
    const int given = lua_gettop(L);
    if (given == fewer || given == more) return true;
    if (host::DebugEnabled()) {
        host::FileReport(
            "check param num",
            {report::Int("expect_num", given), report::Text("file_name", host::CurrentFileName(L))},
            where.file_name(), static_cast<int>(where.line()));
        host::NoteParamCountMistake(L);
    }
    return false;
}

// The same test for a function that goes on with a default after another
// count: true for `fewer` or `more` arguments; otherwise, while the debug
// switch is on, the structured report "check param num exception, expect num
// = <fewer> or <more>" with "file_name", filed from `where`; false.
inline bool AcceptArgsEither(lua_State* L, int fewer, int more,
                             std::source_location where = std::source_location::current()) {
    const int given = lua_gettop(L);
    if (given == fewer || given == more) return true;
    if (host::DebugEnabled()) {
        const std::string event =
            "check param num exception, expect num = " + std::to_string(fewer) + " or " +
            std::to_string(more);
        host::FileReport(event.c_str(), {report::Text("file_name", host::CurrentFileName(L))},
                         where.file_name(), static_cast<int>(where.line()));
        host::NoteParamCountMistake(L);
    }
    return false;
}

}  // namespace binding
