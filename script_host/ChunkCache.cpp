#include "script_host/ChunkCache.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>

namespace {

constexpr char kRegistryKey[] = "scriptbridge.chunks";

// Fields of an entry: the SHA-256 of the text last loaded under the name, and
// the wrapper of its shared prototype (nil until the text's second load,
// false when the text cannot be shared).
constexpr int kDigestField = 1;
constexpr int kWrapperField = 2;
// Field of the cache itself (its other keys are chunk names): the bytes of
// the texts it made wrappers for since it started.
constexpr int kSharedBytesField = 1;
constexpr size_t kSharedTextBudget = 4u << 20;
constexpr size_t kDigestSize = SHA256_DIGEST_LENGTH;

// The wrapper: a chunk returning a function whose body is the script, closed
// on a line of its own so that a last line that is a comment cannot swallow
// the `end`. The function takes no parameters: a vararg one would declare a
// hidden local `arg` in the script's scope, which a plain chunk does not
// have. A script that uses `...` itself therefore does not compile wrapped
// and is never shared.
constexpr char kWrapperHead[] = "return function() ";
constexpr char kWrapperTail[] = "\nend";

bool Digest(const char* text, size_t size, unsigned char (&out)[kDigestSize]) {
    unsigned int length = 0;
    return EVP_Digest(text, size, out, &length, EVP_sha256(), nullptr) == 1 &&
           length == kDigestSize;
}

// Pushes the cache table of L's state, made on first use.
void PushCache(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kRegistryKey);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kRegistryKey);
}

// Pushes the wrapper of text, or false when it does not compile: a text
// that uses the chunk's `...`, or one at the edge of Lua's nesting limits,
// compiles plainly and fails wrapped.
void PushWrapper(lua_State* L, const char* text, size_t size, const char* chunkName) {
    std::string wrapped;
    wrapped.reserve(sizeof kWrapperHead + size + sizeof kWrapperTail);
    wrapped.append(kWrapperHead).append(text, size).append(kWrapperTail);
    if (luaL_loadbuffer(L, wrapped.data(), wrapped.size(), chunkName) != 0) {
        lua_pop(L, 1);
        lua_pushboolean(L, 0);
    }
}

// Replaces the wrapper on top of L with a new closure of the shared
// prototype, whose environment is L's globals. False (the wrapper left in
// place) when the call fails or does not give exactly one Lua function.
bool MakeClosure(lua_State* L) {
    const int base = lua_gettop(L) - 1;  // below the wrapper
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        lua_pop(L, 1);
        return false;
    }
    if (lua_gettop(L) != base + 2 || !lua_isfunction(L, -1) || lua_iscfunction(L, -1)) {
        lua_settop(L, base + 1);
        return false;
    }
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfenv(L, -2);
    lua_replace(L, -2);
    return true;
}

struct LoadJob {
    const char* text;
    size_t size;
    const char* chunkName;
    const char* digest;  // SHA-256 of the text, kDigestSize bytes
    bool seen;           // the cache knows the text as valid
};

// Pushes the cache's entry for the job's chunk name (the cache at index 1)
// and tells whether it is the job's text.
bool PushEntry(lua_State* L, const LoadJob& job) {
    lua_getfield(L, 1, job.chunkName);
    if (!lua_istable(L, -1)) return false;
    lua_rawgeti(L, -1, kDigestField);
    size_t length = 0;
    const char* known = lua_tolstring(L, -1, &length);
    bool same = known != nullptr && length == kDigestSize &&
                std::memcmp(known, job.digest, kDigestSize) == 0;
    lua_pop(L, 1);
    return same;
}

// Makes the wrapper for the job's text (the cache at index 1, its entry at
// 2), records it in the entry and pushes it; false instead when the text
// cannot be shared. The texts shared at one time add up to at most
// kSharedTextBudget bytes: a wrapper that would pass it starts the cache over
// with this entry alone (scenes running the dropped code keep it).
void MakeWrapper(lua_State* L, const LoadJob& job) {
    lua_rawgeti(L, 1, kSharedBytesField);
    lua_Number used = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (job.size > kSharedTextBudget) {
        lua_pushboolean(L, 0);
    } else {
        if (used + static_cast<lua_Number>(job.size) > kSharedTextBudget) {
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_setfield(L, LUA_REGISTRYINDEX, kRegistryKey);
            lua_replace(L, 1);
            lua_pushvalue(L, 2);
            lua_setfield(L, 1, job.chunkName);
            used = 0;
        }
        PushWrapper(L, job.text, job.size, job.chunkName);
        if (lua_isfunction(L, -1)) {
            lua_pushnumber(L, used + static_cast<lua_Number>(job.size));
            lua_rawseti(L, 1, kSharedBytesField);
        }
    }
    lua_pushvalue(L, -1);
    lua_rawseti(L, 2, kWrapperField);
}

// The cache's part of a load, run protected (its tables and strings
// allocate). Its one result is a new closure of the shared prototype, or nil
// when the text is to be compiled plainly: the first time it is seen, and
// every time when it cannot be shared.
int FindShared(lua_State* L) {
    LoadJob& job = *static_cast<LoadJob*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    PushCache(L);                  // Stack: cache
    job.seen = PushEntry(L, job);  // Stack: cache, entry
    if (!job.seen) {
        lua_pushnil(L);
        return 1;
    }
    lua_rawgeti(L, 2, kWrapperField);  // Stack: cache, entry, wrapper
    if (lua_isnil(L, 3)) {
        lua_settop(L, 2);
        MakeWrapper(L, job);
    }
    if (!lua_isfunction(L, 3) || !MakeClosure(L)) lua_pushnil(L);
    return 1;
}

// Records the job's text, just compiled plainly, as valid under its name
// (run protected).
int RememberText(lua_State* L) {
    const LoadJob& job = *static_cast<const LoadJob*>(lua_touserdata(L, 1));
    PushCache(L);
    lua_createtable(L, 2, 0);
    lua_pushlstring(L, job.digest, kDigestSize);
    lua_rawseti(L, -2, kDigestField);
    lua_setfield(L, -2, job.chunkName);
    return 0;
}

}  // namespace

int ChunkCache::Load(lua_State* L, const char* text, size_t size, const char* chunkName) {
    unsigned char digest[kDigestSize];
    if (!lua_checkstack(L, 2) || !Digest(text, size, digest)) {
        return luaL_loadbuffer(L, text, size, chunkName);
    }
    LoadJob job{text, size, chunkName, reinterpret_cast<const char*>(digest), false};
    lua_pushcfunction(L, FindShared);
    lua_pushlightuserdata(L, &job);
    if (lua_pcall(L, 1, 1, 0) == 0 && lua_isfunction(L, -1)) return 0;
    lua_pop(L, 1);  // nil, or the error of a cache that could not be read

    // Compiled here, not inside the protected call, so that a text gets the
    // nesting depth it gets without the cache. Only valid texts are
    // remembered, so a wrapper is only ever made for one.
    int status = luaL_loadbuffer(L, text, size, chunkName);
    if (status == 0 && !job.seen) {
        lua_pushcfunction(L, RememberText);
        lua_pushlightuserdata(L, &job);
        if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);  // not remembered: compiled again next time
    }
    return status;
}

void ChunkCache::Clear(lua_State* L) {
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kRegistryKey);
}
