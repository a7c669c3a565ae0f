// The argument-count test in its three report forms: which counts pass,
// what each form reports on another count, and that nothing is reported
// while the host's debug switch is off.
#include "binding/ArgCount.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/sim/Sim.h"
#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"

namespace {

// The numeric value shows up in failure traces, so 0 is kExact, 1 is kEither and 2 is
// kAcceptEither.
enum class Form { kExact, kEither, kAcceptEither };

// One call and its expected outcome. No row sets both logLine and event: the exact form reports to
// the debug log, the two either forms through the structured report.
struct CountCase {
    Form form;
    int given;
    bool debug;
    bool accepted;
    const char* logLine;  // the debug log's expected line; null: none
    const char* event;    // the structured report's event; null: none
};

class ArgCountTest : public WorldTest {
protected:
    // A thread of L holding `given` arguments, as a C function sees them.
    lua_State* ThreadWith(int given) {
        // The new thread starts with an empty stack, so its top equals the argument count whatever
        // L holds. The thread itself stays on L's stack until the caller pops it.
        lua_State* thread = lua_newthread(L);
        // Only the number of values matters. A new Lua stack has at least 20 free slots, so the
        // largest case, 7, needs no lua_checkstack.
        for (int i = 0; i < given; ++i)
            lua_pushinteger(thread, i);
        return thread;
    }
};

const std::string kThisFile = "binding/ArgCountTest.cpp";

TEST_F(ArgCountTest, EachFormPassesItsCountsAndReportsOthersItsOwnWay) {
    // Rows with debug off still expect a refusal: the switch silences the report and leaves the
    // verdict alone. The two either forms get different pairs, so 4 fails 5-or-6 but passes
    // 4-or-5, and 6 does the reverse.
    const CountCase cases[] = {
        {Form::kExact, 2, true, true, nullptr, nullptr},
        {Form::kExact, 0, true, false, "ErrorMsg: check param num, expect num = 2, file: unknown!",
         nullptr},
        {Form::kExact, 3, false, false, nullptr, nullptr},
        {Form::kExact, 1, true, false, "ErrorMsg: check param num, expect num = 2, file: unknown!",
         nullptr},
        {Form::kExact, 3, true, false, "ErrorMsg: check param num, expect num = 2, file: unknown!",
         nullptr},
        {Form::kEither, 5, true, true, nullptr, nullptr},
        {Form::kEither, 6, true, true, nullptr, nullptr},
        {Form::kEither, 4, false, false, nullptr, nullptr},
        {Form::kEither, 4, true, false, nullptr, "check param num"},
        {Form::kEither, 7, true, false, nullptr, "check param num"},
        {Form::kAcceptEither, 4, true, true, nullptr, nullptr},
        {Form::kAcceptEither, 5, true, true, nullptr, nullptr},
        {Form::kAcceptEither, 6, false, false, nullptr, nullptr},
        {Form::kAcceptEither, 6, true, false, nullptr,
         "check param num exception, expect num = 4 or 5"},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(c.form) << ", given "
                                        << c.given << ", debug " << c.debug);
        host->SetDebugEnabled(c.debug);
        // Without this, a report from an earlier row would be found by LastEntry and counted again
        // below.
        sim::ClearJournal();
        const std::string logBefore = DebugLog();
        lua_State* thread = ThreadWith(c.given);

        bool accepted = false;
        // Stays 0 for the exact form, whose rows expect no structured report and so never reach
        // the line comparison.
        int line = 0;
        switch (c.form) {
            case Form::kExact:
                accepted = binding::ExpectArgs(thread, 2);
                break;
            case Form::kEither:
                // The report must name the line of the call, so this assignment has to stay
                // directly above it.
                line = __LINE__ + 1;
                accepted = binding::ExpectArgsEither(thread, 5, 6);
                break;
            case Form::kAcceptEither:
                line = __LINE__ + 1;
                accepted = binding::AcceptArgsEither(thread, 4, 5);
                break;
        }
        // Removes the thread that ThreadWith left on L, so the stack does not grow with each row.
        lua_pop(L, 1);

        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(lua_gettop(thread), c.given);  // the arguments stay
        // The log accumulates over the rows, so only the text past its earlier length belongs to
        // this call.
        const std::string logAdded = DebugLog().substr(logBefore.size());
        if (c.logLine != nullptr) {
            EXPECT_NE(logAdded.find(c.logLine), std::string::npos) << logAdded;
        } else {
            // Other log output is tolerated here; only the argument-count message is ruled out.
            EXPECT_EQ(logAdded.find("check param num"), std::string::npos) << logAdded;
        }

        const sim::Entry* report = sim::LastEntry("Report");
        if (c.event == nullptr) {
            EXPECT_EQ(report, nullptr);
            continue;
        }
        // Fatal because the pointer is dereferenced next; a failure also ends the remaining rows.
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(sim::CountEntries("Report"), 1u);
        EXPECT_EQ(report->args[0].s, c.event);
        const sim::Value& fields = report->args[1];
        // The three common fields, then the form's own; the source is the
        // statement that asked, not the helper.
        EXPECT_EQ(fields["_"]["file"].s, kThisFile);
        EXPECT_EQ(fields["_"]["line"].AsInt(), line);
        EXPECT_EQ(fields["file_name"].s, "unknown");
        if (c.form == Form::kEither) {
            // Checked before indexing, so entries 3 and 4 exist: three common fields, then
            // expect_num and file_name.
            ASSERT_EQ(fields.fields.size(), 5u);
            EXPECT_EQ(fields.fields[3].name, "expect_num");
            EXPECT_EQ(fields["expect_num"].kind, sim::Value::kInt);
            EXPECT_EQ(fields["expect_num"].AsInt(), c.given);  // the count given, not expected
            EXPECT_EQ(fields.fields[4].name, "file_name");
        } else {
            // No expect_num here: this form carries its accepted counts in the event text, "4 or
            // 5".
            ASSERT_EQ(fields.fields.size(), 4u);
            EXPECT_EQ(fields.fields[3].name, "file_name");
        }
    }
}

}  // namespace
