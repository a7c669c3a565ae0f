// The scripting-API checks of the check verb: calls in a compiled script of
// methods no bound class has, calls with an argument count the API never
// accepts, and calls of globals that neither the host nor any script of the
// checked folders defines.
//
// The source is read with a small Lua 5.1 tokenizer (long strings and long
// comments of any level, escapes, numbers), not run. Every rule leans towards
// silence: a name a script could have made at run time, a call whose count is
// open (its last argument is a call or "..."), a method on an object that came
// from the game client are never flagged.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace player {

// One flagged call, or a file that could not be checked. Lines and columns
// are 1-based (columns count bytes, as luacheck's do); 0 when unknown.
struct CheckFinding {
    std::string file;
    int line = 0;
    int column = 0;
    std::string code;     // "W113", "W801", "W802"; "E011", "E001" for files
    std::string message;  // without the file and position
};

// The counts one method or global function accepts: min to max arguments
// (max -1: any number from min on).
struct ArgCounts {
    std::string owner;  // the class, "" for a global function
    int min = 0;
    int max = -1;
};

// What the checks know of the host, read from the bound classes' method
// tables and a live host state, the counts from the API descriptions.
struct ApiModel {
    std::set<std::string> methods;  // of bound classes, strings and files
    std::set<std::string> boundMethods;
    std::set<std::string> libraryMethods;  // of strings and files
    std::map<std::string, std::vector<ArgCounts>> methodCounts;
    std::map<std::string, ArgCounts> globalCounts;
    std::set<std::string> globals;  // the host's and Lua 5.1's standard ones
    // Methods whose results are the game client's objects (the client hooks):
    // nothing is known of their methods.
    std::set<std::string> clientResults;
    // Globals the game client registers (--global): known, and their values'
    // methods unknown.
    std::set<std::string> clientGlobals;
    std::string error;  // set when no host state could be read
};

ApiModel LoadApiModel(const std::vector<std::string>& clientGlobals);

// The API counts of a method description's parameter list ("a: integer,
// b?: string", "...: any"). A list without parameters gives 0 or more: those
// methods never test their count.
ArgCounts CountsOfParams(std::string_view params);

// Names the scripts of the checked folders define: globals (function
// statements, assignments, _G.Name, rawset(_G, "Name")), fields (methods and
// table keys, which a method call may reach), and whether some script makes
// globals in a way a reader cannot follow (setfenv, loadstring, require, a
// computed _G key, a metatable on _G, ...), which turns the globals check off.
struct ScriptDefinitions {
    std::set<std::string> globals;
    std::set<std::string> fields;
    bool dynamicGlobals = false;

    void Merge(const ScriptDefinitions& other);
};

ScriptDefinitions CollectDefinitions(std::string_view source);

// The API checks of one compiled script, in source order. `folder` holds the
// definitions of every script checked together (this one included).
std::vector<CheckFinding> CheckApiCalls(std::string_view source, const std::string& file,
                                        const ApiModel& api, const ScriptDefinitions& folder);

// The same in two steps, so that each script is read once and the scripts
// can be checked at the same time: CheckScript reads one script and gives
// its definitions and (with `checkCalls`, for a script that compiled) the
// calls it would flag unless some script of the folder defines their names;
// ResolveCalls, once every definition is in, gives the findings of those.
// CheckApiCalls(...) is ResolveCalls(CheckScript(..., true).calls, ...).
struct PendingCall {
    CheckFinding finding;  // an unknown name's message is made by ResolveCalls
    std::string name;
    bool method = false;  // a method (defined as a field), else a global function
};

struct ScriptCheck {
    ScriptDefinitions definitions;
    std::vector<PendingCall> calls;
};

// Room for the tokens of one script. A thread that checks many scripts
// keeps one and hands it to each CheckScript, so that the room of one
// script's tokens serves the next, and what the API model says of a name
// is looked up once (a room handed another model forgets that). The room
// knows a model by its address and keeps pointers into it, so a model must
// live as long as the room serves it: a model destroyed and another made
// at its address would be taken for the first.
class TokenRoom {
public:
    TokenRoom();
    ~TokenRoom();
    TokenRoom(const TokenRoom&) = delete;
    TokenRoom& operator=(const TokenRoom&) = delete;

    struct Tokens;  // what the checks keep there
    Tokens& Get() { return *tokens; }

private:
    std::unique_ptr<Tokens> tokens;
};

ScriptCheck CheckScript(std::string_view source, const std::string& file, const ApiModel& api,
                        bool checkCalls, TokenRoom* room = nullptr);

std::vector<CheckFinding> ResolveCalls(const std::vector<PendingCall>& calls, const ApiModel& api,
                                       const ScriptDefinitions& folder);

// The closest name to `name` among `candidates` (edit distance, letter case
// counting little), or "" when none is close enough to suggest. The second
// form looks in several sets as if they were one.
std::string ClosestName(const std::string& name, const std::set<std::string>& candidates);
std::string ClosestName(const std::string& name,
                        std::initializer_list<const std::set<std::string>*> candidateSets);

// The same for many names against the same sets: the candidates are sorted
// by length once, so that a name is compared only with those whose length
// could be close enough, and each name is looked up once. The sets must
// outlive it.
class ClosestNames {
public:
    explicit ClosestNames(std::initializer_list<const std::set<std::string>*> candidateSets);
    const std::string& Find(const std::string& name);

private:
    std::vector<std::vector<std::string_view>> byLength;  // [length]: in sorted order
    std::map<std::string, std::string, std::less<>> found;
    std::vector<size_t> row;  // the edit distances' room
};

}  // namespace player
