// The dispatcher knows its own userdata by their size and the class tag
// inside them, and remembers the block of its last call. These tests check
// that a block of another class is never taken for the class, also when the
// allocator hands a freed block of one class (the remembered one included) to
// a userdata of another, and that values without a block (light userdata, a
// smaller userdata, Lua's own file handles) are refused without being read.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "binding/ClassBinder.h"
#include "support/LuaTestUtil.h"

namespace {

int liveAlphas = 0;
int liveBetas = 0;

class Alpha {
public:
    Alpha() { ++liveAlphas; }
    virtual ~Alpha() {
        --liveAlphas;
        ClassBinder<Alpha>::Invalidate(this);
    }
    static const char className[];
    static const MethodEntry<Alpha> methods[];
    int Get(lua_State* L) {
        lua_pushinteger(L, value);
        return 1;
    }
    int value = 1;
};
const char Alpha::className[] = "Alpha";
const MethodEntry<Alpha> Alpha::methods[] = {
    {"Get", &Alpha::Get},
    {nullptr, nullptr},
};

// Same payload size as Alpha, a different class and layout.
class Beta {
public:
    Beta() { ++liveBetas; }
    virtual ~Beta() {
        --liveBetas;
        ClassBinder<Beta>::Invalidate(this);
    }
    static const char className[];
    static const MethodEntry<Beta> methods[];
    int Get(lua_State* L) {
        lua_pushinteger(L, 2);
        return 1;
    }
    double unrelated[4] = {};
};
const char Beta::className[] = "Beta";
const MethodEntry<Beta> Beta::methods[] = {
    {"Get", &Beta::Get},
    {nullptr, nullptr},
};

lua_State* NewState() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ClassBinder<Alpha>::Register(L);
    ClassBinder<Beta>::Register(L);
    return L;
}

// Every Beta made now must be refused by Alpha's methods.
constexpr const char* kBetasAreRefused =
    "for i = 1, 300 do\n"
    "  local b = Beta()\n"
    "  local ok, err = pcall(Alpha.Get, b)\n"
    "  assert(not ok, 'a Beta passed as Alpha')\n"
    "  assert(err:find('Alpha expected, got userdata', 1, true), err)\n"
    "  assert(b:Get() == 2)\n"
    "end";

TEST(ClassBinderDispatchTest, CollectedUserdataIsNoLongerTakenForItsClass) {
    lua_State* L = NewState();
    LuaResult r = RunLua(L,
                         "for i = 1, 300 do local a = Alpha(); assert(a:Get() == 1) end\n"
                         "collectgarbage(); collectgarbage()");
    ASSERT_TRUE(r.ok) << r.message;
    r = RunLua(L, kBetasAreRefused);
    EXPECT_TRUE(r.ok) << r.message;
    lua_close(L);
}

// A pooling allocator: a freed block goes straight to the next request of
// the same size.
struct Recycler {
    std::map<size_t, std::vector<void*>> pool;
    ~Recycler() {
        for (auto& entry : pool)
            for (void* block : entry.second)
                std::free(block);
    }
};

void* RecyclingAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* recycler = static_cast<Recycler*>(ud);
    if (nsize == 0) {
        if (ptr != nullptr) recycler->pool[osize].push_back(ptr);
        return nullptr;
    }
    std::vector<void*>& sized = recycler->pool[nsize];
    void* block = nullptr;
    if (!sized.empty()) {
        block = sized.back();
        sized.pop_back();
    } else {
        block = std::malloc(nsize);
    }
    if (ptr != nullptr && block != nullptr) {
        std::memcpy(block, ptr, osize < nsize ? osize : nsize);
        recycler->pool[osize].push_back(ptr);
    }
    return block;
}

// Makes Lua-owned Betas until the allocator hands one the block an Alpha
// had (the global "b"), then checks that the block is taken for the Beta it
// now is: Alpha's methods refuse it, Beta's work.
void ExpectABetaInTheBlockIsNoAlpha(lua_State* L, const void* alphaBlock) {
    lua_newtable(L);  // Stack: keep
    bool reused = false;
    for (int i = 1; i <= 256 && !reused; ++i) {
        ClassBinder<Beta>::Push(L, new Beta, true);  // Stack: keep, b
        reused = lua_touserdata(L, -1) == alphaBlock;
        if (reused) {
            lua_setglobal(L, "b");  // Stack: keep
        } else {
            lua_rawseti(L, -2, i);  // Stack: keep
        }
    }
    lua_pop(L, 1);  // Stack: (empty)
    ASSERT_TRUE(reused) << "the allocator did not hand the block out again";
    LuaResult r =
        RunLua(L,
               "local ok, err = pcall(Alpha.Get, b)\n"
               "assert(not ok and err:find('Alpha expected, got userdata', 1, true), err)\n"
               "assert(b:Get() == 2)");
    EXPECT_TRUE(r.ok) << r.message;
}

// The dispatcher remembers the block of its last call; a Beta that gets
// that very block after the Alpha was collected must still be refused.
TEST(ClassBinderDispatchTest, TheLastCallsBlockIsForgottenWhenCollected) {
    Recycler recycler;
    lua_State* L = lua_newstate(RecyclingAlloc, &recycler);
    luaL_openlibs(L);
    ClassBinder<Alpha>::Register(L);
    ClassBinder<Beta>::Register(L);
    ClassBinder<Alpha>::Push(L, new Alpha, true);
    const void* alphaBlock = lua_touserdata(L, -1);
    lua_setglobal(L, "a");
    ASSERT_TRUE(RunLua(L, "assert(a:Get() == 1); a = nil; collectgarbage(); collectgarbage()").ok);

    ExpectABetaInTheBlockIsNoAlpha(L, alphaBlock);
    lua_close(L);
}

TEST(ClassBinderDispatchTest, ClosedStateLeavesNothingBehind) {
    Alpha objects[64];
    lua_State* first = NewState();
    for (Alpha& object : objects) {
        ClassBinder<Alpha>::Push(first, &object, false);
        lua_setglobal(first, "a");
        ASSERT_TRUE(RunLua(first, "assert(a:Get() == 1)").ok);
    }
    ASSERT_TRUE(RunLua(first, "for i = 1, 200 do assert(Alpha():Get() == 1) end").ok);
    lua_close(first);

    lua_State* second = NewState();
    LuaResult r = RunLua(second, kBetasAreRefused);
    EXPECT_TRUE(r.ok) << r.message;
    lua_close(second);
}

TEST(ClassBinderDispatchTest, ObjectDeletedAfterAnEarlierCallStillRaises) {
    lua_State* L = NewState();
    Alpha* object = new Alpha;
    ClassBinder<Alpha>::Push(L, object, false);
    lua_setglobal(L, "a");
    ASSERT_TRUE(RunLua(L, "assert(a:Get() == 1)").ok);
    delete object;
    LuaResult r = RunLua(L, "a:Get()");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("Alpha object has been deleted"), std::string::npos) << r.message;
    lua_close(L);
}

// A method table filled before the class is registered dispatches and checks
// as one filled by Register.
TEST(ClassBinderDispatchTest, TableFilledBeforeRegistrationStillChecks) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_newtable(L);  // Stack: early
    ClassBinder<Alpha>::RegisterMethods(L, -1, ClassBinder<Alpha>::CallMethod);
    lua_setglobal(L, "early");  // Stack: (empty)
    ClassBinder<Alpha>::Register(L);
    ClassBinder<Beta>::Register(L);
    Alpha object;
    object.value = 5;
    ClassBinder<Alpha>::Push(L, &object, false);
    lua_setglobal(L, "a");
    LuaResult r =
        RunLua(L,
               "assert(early.Get(a) == 5)\n"
               "local ok, err = pcall(early.Get, Beta())\n"
               "assert(not ok and err:find('Alpha expected, got userdata', 1, true), err)");
    EXPECT_TRUE(r.ok) << r.message;
    lua_close(L);
}

TEST(ClassBinderDispatchTest, ValuesWithoutABlockAreRefusedByLuasOwnError) {
    lua_State* L = NewState();
    lua_pushlightuserdata(L, &L);
    lua_setglobal(L, "light");
    lua_newuserdata(L, 1);  // smaller than a block: nothing to read past it
    lua_setglobal(L, "small");
    struct Forged {
        void* object;
        const void* tag;
    };
    auto* forged = static_cast<Forged*>(lua_newuserdata(L, sizeof(Forged)));
    forged->object = nullptr;
    forged->tag = nullptr;  // a block's size, but not made by the binder
    lua_setglobal(L, "forged");
    LuaResult r =
        RunLua(L,
               "for _, v in ipairs({light, small, forged, io.stdout, newproxy(true)}) do\n"
               "  local ok, err = pcall(Alpha.Get, v)\n"
               "  assert(not ok and err:find('Alpha expected, got userdata', 1, true), err)\n"
               "end");
    EXPECT_TRUE(r.ok) << r.message;
    lua_close(L);
}

// ---- metatables changed through the debug library ---------------------------------

// A script can give any userdata any metatable with debug.setmetatable; a
// block is still only ever taken for the class that made it.
TEST(ClassBinderDispatchTest, AnotherClassesMetatableDoesNotMakeABlockThatClass) {
    lua_State* L = NewState();
    LuaResult r = RunLua(L,
                         "local reg = debug.getregistry()\n"
                         "local b = Beta()\n"
                         "debug.setmetatable(b, reg.Alpha)\n"
                         "for _, call in ipairs({function() return b:Get() end,\n"
                         "                       function() return Alpha.Get(b) end}) do\n"
                         "  local ok, err = pcall(call)\n"
                         "  assert(not ok and err:find('Alpha expected, got userdata', 1, true),\n"
                         "         tostring(err))\n"
                         "end\n"
                         "assert(tostring(b):find('Alpha (', 1, true) == 1, tostring(b))\n"
                         "debug.setmetatable(b, reg.Beta)\n"
                         "assert(b:Get() == 2)");
    EXPECT_TRUE(r.ok) << r.message;
    lua_close(L);
}

// Whichever class's metatable a block has when it is collected, the class
// that made it releases it: its own object, deleted only when Lua owns it.
TEST(ClassBinderDispatchTest, ABlockCollectedUnderAnotherClassesMetatableIsReleasedByItsClass) {
    lua_State* L = NewState();
    Beta* library = new Beta;
    ClassBinder<Beta>::Push(L, library, false);
    lua_setglobal(L, "library");
    LuaResult r = RunLua(L,
                         "local reg = debug.getregistry()\n"
                         "owned = Beta()\n"
                         "debug.setmetatable(owned, reg.Alpha)\n"
                         "debug.setmetatable(library, reg.Alpha)\n"
                         "owned, library = nil, nil\n"
                         "collectgarbage(); collectgarbage()");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(liveBetas, 1) << "the Lua-owned Beta is deleted, the library's is not";
    EXPECT_EQ(liveAlphas, 0);
    EXPECT_FALSE(ClassBinder<Beta>::HasUserdata(library));
    delete library;  // its userdata is gone: nothing is written into it
    EXPECT_EQ(liveBetas, 0);
    lua_close(L);
}

// Userdata that are not blocks at all (a proxy has no bytes) are never read
// as one, also when they carry a class's metatable.
TEST(ClassBinderDispatchTest, AUserdataThatIsNoBlockIsNeverReadAsOne) {
    lua_State* L = NewState();
    LuaResult r = RunLua(L,
                         "local reg = debug.getregistry()\n"
                         "local p = newproxy(false)\n"
                         "debug.setmetatable(p, reg.Alpha)\n"
                         "assert(tostring(p):find('Alpha (', 1, true) == 1, tostring(p))\n"
                         "local ok, err = pcall(Alpha.Get, p)\n"
                         "assert(not ok and err:find('Alpha expected, got userdata', 1, true),\n"
                         "       tostring(err))\n"
                         "p = nil\n"
                         "collectgarbage(); collectgarbage()");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(liveAlphas, 0);
    lua_close(L);
}

// The block of the last call, collected under another class's metatable, is
// forgotten all the same: a Beta that gets it afterwards is refused.
TEST(ClassBinderDispatchTest, TheLastCallsBlockIsForgottenUnderAnyMetatable) {
    Recycler recycler;
    lua_State* L = lua_newstate(RecyclingAlloc, &recycler);
    luaL_openlibs(L);
    ClassBinder<Alpha>::Register(L);
    ClassBinder<Beta>::Register(L);
    ClassBinder<Alpha>::Push(L, new Alpha, true);
    const void* alphaBlock = lua_touserdata(L, -1);
    lua_setglobal(L, "a");
    ASSERT_TRUE(RunLua(L,
                       "assert(a:Get() == 1)\n"
                       "debug.setmetatable(a, debug.getregistry().Beta)\n"
                       "a = nil; collectgarbage(); collectgarbage()")
                    .ok);
    EXPECT_EQ(liveAlphas, 0);

    ExpectABetaInTheBlockIsNoAlpha(L, alphaBlock);
    lua_close(L);
}

// A script can take the finalizer away (debug.setmetatable(a, nil)), and Lua
// then frees the block without telling the binder. The remembered block is
// still compared by its tag: a Beta that gets it is refused.
TEST(ClassBinderDispatchTest, ABlockFreedWithoutItsFinalizerIsNotTakenForItsClass) {
    Recycler recycler;
    // Nothing released the block, so the object's payload entry still names
    // it: the object is destroyed after the state, while the pool holds the
    // block.
    Alpha library;
    lua_State* L = lua_newstate(RecyclingAlloc, &recycler);
    luaL_openlibs(L);
    ClassBinder<Alpha>::Register(L);
    ClassBinder<Beta>::Register(L);
    ClassBinder<Alpha>::Push(L, &library, false);
    const void* alphaBlock = lua_touserdata(L, -1);
    lua_setglobal(L, "a");
    ASSERT_TRUE(RunLua(L,
                       "assert(a:Get() == 1)\n"
                       "debug.setmetatable(a, nil)\n"
                       "a = nil; collectgarbage(); collectgarbage()")
                    .ok);

    ExpectABetaInTheBlockIsNoAlpha(L, alphaBlock);
    lua_close(L);
    EXPECT_EQ(liveBetas, 0);
}

}  // namespace
