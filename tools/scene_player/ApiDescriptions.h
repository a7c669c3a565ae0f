// What an editor shows for the scripting API: one line per bound class, and
// per method of a class (or global function) its arguments, its results and
// a one-line summary. The annotations generator joins these with the method
// tables themselves, so a row without a description is found, never hidden.
#pragma once

#include <span>
#include <string_view>

namespace player {

struct ClassDoc {
    const char* name;
    const char* summary;
};

// One method of a bound class, or a global function (owner "").
//
// params:  "name: type" items separated by ", "; a name ending in '?' is
//          optional; "...: type" stands for any further arguments.
// results: the same form; empty when the script gets nothing back (also the
//          methods that report one result without pushing a value).
// Types are the language server's: integer, number, string, lightuserdata,
// any, a class name, "A|B" for either, a trailing '?' for "or nil".
struct MethodDoc {
    const char* owner;
    const char* name;
    const char* params;
    const char* results;
    const char* summary;
};

// A global function the host calls in a script when the script defines it.
struct CallbackDoc {
    const char* name;
    const char* params;
    const char* summary;
};

std::span<const ClassDoc> ClassDocs();
std::span<const MethodDoc> MethodDocs();
std::span<const CallbackDoc> CallbackDocs();

// Null when there is none.
const ClassDoc* FindClassDoc(std::string_view name);
const MethodDoc* FindMethodDoc(std::string_view owner, std::string_view name);

}  // namespace player
