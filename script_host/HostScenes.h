// What the host's files share about its scenes and its queue of timed start
// requests; internal to the library.
#pragma once

#include <lua.hpp>

#include <string>

class LuaSceneScript;
class LuaScriptMgr;

// The end of every scene the host owns: its clean-up on the host's state,
// the engine's deletion notice, then the deletion.
void DeleteScene(LuaSceneScript* scene, lua_State* hostState);

// The notice of a start request of kind 1: the role module's message of type
// msg::kStartNotice with the text "<hero id> <request text> <ending>" (the
// hero's id 0 without a hero; at most 1023 characters), sent when it can be
// built. The ending is 0 when the request falls due, 1 when the queue is
// flushed before it did.
void SendStartNotice(const std::string& requestText, int ending);

// The work of LuaScriptMgr::ClearScenes. Asked for while script code runs
// (a listener called in the middle of a scene's run), it finishes the scenes
// now and leaves their deletion to the next Update, and a close of the state
// to CloseIfDeferred.
void ClearScenesNow(LuaScriptMgr& host, bool closeState);
// Runs a close of the state asked for during a scene's run, once no script
// code runs; true when it did.
bool CloseIfDeferred(LuaScriptMgr& host);
