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

// The wrapper: a chunk returning a function whose body is the script, closed
// on a line of its own so that a last line that is a comment cannot swallow
// the `end`. The function takes no parameters: a vararg one would declare a
// hidden local `arg` in the script's scope, which a plain chunk does not
// have. A script that uses `...` itself therefore does not compile wrapped
// and is never shared.
constexpr char kWrapperHead[] = "return function() ";
constexpr char kWrapperTail[] = "\nend";

bool Digest(const char* text, size_t size, unsigned char (&out)[SHA256_DIGEST_LENGTH]) {
    unsigned int length = 0;
    return EVP_Digest(text, size, out, &length, EVP_sha256(), nullptr) == 1 &&
           length == SHA256_DIGEST_LENGTH;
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

}  // namespace

int ChunkCache::Load(lua_State* L, const char* text, size_t size, const char* chunkName) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (!lua_checkstack(L, 6) || !Digest(text, size, digest)) {
        return luaL_loadbuffer(L, text, size, chunkName);
    }
    const char* digestText = reinterpret_cast<const char*>(digest);

    PushCache(L);                    // Stack: cache
    lua_getfield(L, -1, chunkName);  // Stack: cache, entry
    bool seen = false;
    if (lua_istable(L, -1)) {
        lua_rawgeti(L, -1, kDigestField);
        size_t length = 0;
        const char* known = lua_tolstring(L, -1, &length);
        seen = known != nullptr && length == sizeof digest &&
               std::memcmp(known, digestText, sizeof digest) == 0;
        lua_pop(L, 1);
    }

    if (!seen) {
        // A text not loaded before under this name: compiled plainly, which
        // also decides whether it is valid at all. Only valid texts are
        // remembered, so a wrapper is only ever made for one.
        lua_pop(L, 1);  // Stack: cache
        int status = luaL_loadbuffer(L, text, size, chunkName);
        if (status == 0) {
            lua_createtable(L, 2, 0);
            lua_pushlstring(L, digestText, sizeof digest);
            lua_rawseti(L, -2, kDigestField);
            lua_setfield(L, -3, chunkName);
        }
        lua_remove(L, -2);  // Stack: chunk or message
        return status;
    }

    lua_rawgeti(L, -1, kWrapperField);  // Stack: cache, entry, wrapper
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        PushWrapper(L, text, size, chunkName);
        lua_pushvalue(L, -1);
        lua_rawseti(L, -3, kWrapperField);
    }
    if (lua_isfunction(L, -1) && MakeClosure(L)) {  // Stack: cache, entry, chunk
        lua_replace(L, -3);
        lua_pop(L, 1);
        return 0;
    }
    lua_pop(L, 3);
    return luaL_loadbuffer(L, text, size, chunkName);
}

void ChunkCache::Clear(lua_State* L) {
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kRegistryKey);
}
