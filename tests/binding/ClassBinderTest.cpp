#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "binding/ArgCheck.h"
#include "binding/ClassBinder.h"
#include "binding/LuaBoundary.h"
#include "support/LuaTestUtil.h"

namespace {

int liveObjects = 0;
int liveStrings = 0;

// A value whose constructions and destructions are counted: a method that
// holds one and then fails an argument check must still destroy it.
struct CountedString {
    explicit CountedString(const char* text) : text(text) { ++liveStrings; }
    ~CountedString() { --liveStrings; }
    std::string text;
};

class Counted {
public:
    Counted() { ++liveObjects; }
    virtual ~Counted() {
        --liveObjects;
        ClassBinder<Counted>::Invalidate(this);
    }

    static const char className[];
    static const MethodEntry<Counted> methods[];

    int Get(lua_State* L) {
        lua_pushinteger(L, value);
        return 1;
    }
    int Set(lua_State* L) {
        value = method_arg::IntegerArg32(L, 1);
        return 0;
    }
    int HoldThenFail(lua_State* L) {
        CountedString held("held across a failing argument check");
        lua_pushinteger(
            L, static_cast<lua_Integer>(method_arg::IntegerArg32(L, 1) + held.text.size()));
        return 1;
    }
    // Stand-ins for a method whose own C++ work fails: each holds a counted
    // value while it throws.
    int ThrowBadAlloc(lua_State*) {
        CountedString held("held across a failed allocation");
        throw std::bad_alloc();
    }
    int ThrowRuntimeError(lua_State*) {
        CountedString held("held across a standard exception");
        throw std::runtime_error("the disk is on fire");
    }
    int ThrowLongText(lua_State*) { throw std::length_error(std::string(1 << 20, 'w')); }
    // A stand-in for a method whose allocations finish a cycle of the
    // collector before it reads its object again.
    int CollectThenGet(lua_State* L) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_pushinteger(L, value);
        return 1;
    }
    int CollectThenFail(lua_State* L) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        return luaL_error(L, "failed with value %d", value);
    }

    int value = 7;
};

const char Counted::className[] = "Counted";
const MethodEntry<Counted> Counted::methods[] = {
    {"Get", &Counted::Get},
    {"Set", &Counted::Set},
    {"HoldThenFail", &Counted::HoldThenFail},
    {"ThrowBadAlloc", &Counted::ThrowBadAlloc},
    {"ThrowRuntimeError", &Counted::ThrowRuntimeError},
    {"ThrowLongText", &Counted::ThrowLongText},
    {"CollectThenGet", &Counted::CollectThenGet},
    {"CollectThenFail", &Counted::CollectThenFail},
    {nullptr, nullptr},
};

// A class with two polymorphic bases: the object pointer a userdata holds
// is the derived object's, whichever base the methods read.
struct Padding {
    virtual ~Padding() = default;
    char bytes[24] = {};
};
struct Named {
    virtual ~Named() = default;
    int id = 99;
};
class Wide : public Padding, public Named {
public:
    static const char className[];
    static const MethodEntry<Wide> methods[];
    ~Wide() override { ClassBinder<Wide>::Invalidate(this); }
    int Id(lua_State* L) {
        lua_pushinteger(L, id);
        return 1;
    }
    int Sum(lua_State* L) {
        lua_pushinteger(L, id + method_arg::IntegerArg32(L, 1));
        return 1;
    }
};
const char Wide::className[] = "Wide";
const MethodEntry<Wide> Wide::methods[] = {
    {"Id", &Wide::Id},
    {"Sum", &Wide::Sum},
    {nullptr, nullptr},
};

class ClassBinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        ClassBinder<Counted>::Register(L);
    }
    void TearDown() override { lua_close(L); }

    // Pushes a library-owned object into global `name`.
    void SetGlobalObject(const char* name, Counted* object, bool gc) {
        ClassBinder<Counted>::Push(L, object, gc);
        lua_setglobal(L, name);
    }
    void Collect() { lua_gc(L, LUA_GCCOLLECT, 0); }

    lua_State* L = nullptr;
};

TEST_F(ClassBinderTest, ToStringShowsClassAndAddress) {
    Counted object;
    SetGlobalObject("obj", &object, false);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Counted (%p)", static_cast<void*>(&object));
    ASSERT_TRUE(RunLua(L, "text = tostring(obj)").ok);
    lua_getglobal(L, "text");
    EXPECT_STREQ(lua_tostring(L, -1), expected);
    lua_pop(L, 1);
}

TEST_F(ClassBinderTest, GetmetatableYieldsTheGlobalMethodTable) {
    Counted object;
    SetGlobalObject("obj", &object, false);
    LuaResult r = RunLua(L, "assert(getmetatable(obj) == Counted)");
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(ClassBinderTest, NewAndCallFormConstructLuaOwnedObjects) {
    LuaResult r =
        RunLua(L, "a = Counted(); b = Counted:new(); assert(a:Get() == 7 and b:Get() == 7)");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(liveObjects, 2);
    ASSERT_TRUE(RunLua(L, "a = nil; b = nil").ok);
    Collect();
    EXPECT_EQ(liveObjects, 0);
}

TEST_F(ClassBinderTest, OneUserdataPerLiveObject) {
    Counted object;
    SetGlobalObject("first", &object, false);
    SetGlobalObject("second", &object, false);
    EXPECT_TRUE(RunLua(L, "assert(rawequal(first, second))").ok);
}

TEST_F(ClassBinderTest, GcFlagTakesEffectOnlyWhenTheUserdataIsCreated) {
    // Library-owned first: a later push that claims Lua ownership changes nothing.
    Counted* library = new Counted;
    SetGlobalObject("lib", library, false);
    SetGlobalObject("lib", library, true);
    ASSERT_TRUE(RunLua(L, "lib = nil").ok);
    Collect();
    EXPECT_EQ(liveObjects, 1);
    delete library;

    // Lua-owned first: library code pushing it again does not save it.
    ASSERT_TRUE(RunLua(L, "owned = Counted()").ok);
    lua_getglobal(L, "owned");
    Counted* owned = ClassBinder<Counted>::Check(L, -1);
    lua_pop(L, 1);
    SetGlobalObject("again", owned, false);
    ASSERT_TRUE(RunLua(L, "owned = nil; again = nil").ok);
    Collect();
    EXPECT_EQ(liveObjects, 0);
}

TEST_F(ClassBinderTest, WeakCacheDropsACollectedUserdata) {
    Counted object;
    SetGlobalObject("obj", &object, false);
    ASSERT_TRUE(RunLua(L, "weak = setmetatable({}, {__mode = 'v'}); weak[1] = obj; obj = nil").ok);
    Collect();
    ASSERT_TRUE(RunLua(L, "assert(weak[1] == nil)").ok);
    EXPECT_FALSE(ClassBinder<Counted>::HasUserdata(&object));
    SetGlobalObject("obj", &object, false);
    LuaResult r = RunLua(L, "assert(obj:Get() == 7)");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(liveObjects, 1);
}

// The collector can finish the object's last userdata in the middle of a
// push of the same object: that userdata was unreachable, its entry in the
// weak cache already cleared, its finalizer still to run when the push
// allocates the new one. The new userdata must still belong to the object:
// it reads as the object, and deleting the object reaches it.
TEST_F(ClassBinderTest, AFinalizerRunDuringAPushLeavesTheNewUserdataTiedToItsObject) {
    Counted* object = new Counted;
    ClassBinder<Counted>::Push(L, object, false);
    lua_pop(L, 1);  // the object's only userdata is garbage now
    auto cached = [this, object] {
        luaL_getmetatable(L, Counted::className);  // Stack: mt
        lua_getfield(L, -1, "userdata");           // Stack: mt, cache
        lua_pushlightuserdata(L, object);
        lua_rawget(L, -2);  // Stack: mt, cache, ud?
        const bool present = !lua_isnil(L, -1);
        lua_pop(L, 3);
        return present;
    };
    // Single steps of the collector until its atomic phase has cleared the
    // entry; the finalizer runs only at the end of the cycle.
    lua_gc(L, LUA_GCSETSTEPMUL, 1);
    for (int step = 0; step < 1000000 && cached(); ++step)
        lua_gc(L, LUA_GCSTEP, 0);
    ASSERT_FALSE(cached());
    ASSERT_TRUE(ClassBinder<Counted>::HasUserdata(object)) << "the finalizer is still to run";

    // The push's first allocation now finishes the cycle, finalizer included.
    lua_gc(L, LUA_GCSETSTEPMUL, 1000000);
    lua_gc(L, LUA_GCRESTART, 0);
    SetGlobalObject("obj", object, false);
    EXPECT_TRUE(ClassBinder<Counted>::HasUserdata(object));
    LuaResult r = RunLua(L, "assert(obj:Get() == 7)");
    EXPECT_TRUE(r.ok) << r.message;
    delete object;
    r = RunLua(L, "obj:Get()");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("Counted object has been deleted"), std::string::npos) << r.message;
}

// A method called on an object no variable holds (a constructor's result,
// used at once) runs while the collector may finish that object's userdata:
// the object must outlive the call, also one that ends in an error, and go
// once the call is over.
TEST_F(ClassBinderTest, ALuaOwnedObjectOutlivesTheMethodCalledOnItAlone) {
    struct Row {
        const char* script;
        bool ok;
        const char* result;  // the global "value", or a part of the error
    };
    for (const Row& row : {
             Row{"value = Counted():CollectThenGet()", true, "7"},
             Row{"Counted():CollectThenFail()", false, "failed with value 7"},
         }) {
        LuaResult r = RunLua(L, row.script);
        EXPECT_EQ(r.ok, row.ok) << row.script << ": " << r.message;
        if (row.ok) {
            lua_getglobal(L, "value");
            EXPECT_STREQ(lua_tostring(L, -1), row.result) << row.script;
            lua_pop(L, 1);
        } else {
            EXPECT_NE(r.message.find(row.result), std::string::npos) << r.message;
        }
        Collect();
        EXPECT_EQ(liveObjects, 0) << row.script;
    }
}

TEST_F(ClassBinderTest, ScriptsMayAddMethodsToTheClassTable) {
    Counted object;
    SetGlobalObject("obj", &object, false);
    LuaResult r = RunLua(L,
                         "function Counted:Twice() return self:Get() * 2 end\n"
                         "assert(obj:Twice() == 14)");
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(ClassBinderTest, WrongReceiverRaisesTheStandardArgumentError) {
    ClassBinder<Wide>::Register(L);
    Wide wide;
    ClassBinder<Wide>::Push(L, &wide, false);
    lua_setglobal(L, "wide");
    Counted object;
    SetGlobalObject("obj", &object, false);
    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"Counted.Get()", "bad argument #1 to 'Get' (Counted expected, got no value)"},
        {"Counted.Get(wide)", "bad argument #1 to 'Get' (Counted expected, got userdata)"},
        {"Counted.Get({})", "bad argument #1 to 'Get' (Counted expected, got table)"},
        // The method's own arguments are numbered as the script wrote them.
        {"obj:Set('x')", "bad argument #1 to 'Set' (number expected, got string)"},
        {"Counted.Set(obj, 'x')", "bad argument #2 to 'Set' (number expected, got string)"},
    };
    for (const Case& c : cases) {
        LuaResult r = RunLua(L, c.code);
        EXPECT_FALSE(r.ok) << c.code;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << c.code << ": " << r.message;
    }
}

TEST_F(ClassBinderTest, PushBeforeRegisterRaisesMissingMetatable) {
    Wide wide;
    lua_pushcfunction(L, [](lua_State* S) {
        ClassBinder<Wide>::Push(S, static_cast<Wide*>(lua_touserdata(S, 1)), false);
        return 1;
    });
    lua_pushlightuserdata(L, &wide);
    ASSERT_NE(lua_pcall(L, 1, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "Wide missing metatable");
    lua_pop(L, 1);
}

TEST_F(ClassBinderTest, MethodsOfAClassWithSeveralBasesSeeTheWholeObject) {
    ClassBinder<Wide>::Register(L);
    Wide wide;
    wide.id = 40;
    ClassBinder<Wide>::Push(L, &wide, false);
    lua_setglobal(L, "wide");
    LuaResult r = RunLua(L, "assert(wide:Id() == 40); assert(wide:Sum(2) == 42)");
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(ClassBinderTest, FailedArgumentCheckUnwindsCppFrames) {
    Counted object;
    SetGlobalObject("obj", &object, false);
    LuaResult r = RunLua(L, "obj:HoldThenFail('not a number')");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("number expected"), std::string::npos) << r.message;
    EXPECT_EQ(liveStrings, 0);
}

TEST_F(ClassBinderTest, DeletedObjectRaisesInsteadOfReadingFreedMemory) {
    Counted* object = new Counted;
    SetGlobalObject("stale", object, false);
    delete object;
    LuaResult r = RunLua(L, "stale:Get()");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("calling 'Get' on bad self (Counted object has been deleted)"),
              std::string::npos)
        << r.message;

    // A new object (possibly at the freed address) gets a userdata of its own.
    Counted fresh;
    SetGlobalObject("fresh", &fresh, false);
    r = RunLua(L, "assert(not rawequal(stale, fresh)); assert(fresh:Get() == 7)");
    EXPECT_TRUE(r.ok) << r.message;
    // Collecting the stale userdata deletes nothing.
    ASSERT_TRUE(RunLua(L, "stale = nil").ok);
    Collect();
    EXPECT_EQ(liveObjects, 1);
}

// ---- construction and exceptions ----------------------------------------------

TEST_F(ClassBinderTest, EveryFormOfNewConstructsALuaOwnedObject) {
    // The dot form passes whatever the script passes first, or nothing.
    const char* const forms[] = {
        "Counted()",        "Counted:new()",     "Counted.new()",
        "Counted.new(nil)", "Counted.new(1, 2)", "Counted.new(Counted)",
    };
    for (const char* form : forms) {
        LuaResult r = RunLua(L, std::string("local o = ") + form +
                                    "\n"
                                    "assert(o:Get() == 7, 'no object')");
        EXPECT_TRUE(r.ok) << form << ": " << r.message;
        Collect();
        EXPECT_EQ(liveObjects, 0) << form;
    }
}

TEST_F(ClassBinderTest, CppExceptionsInMethodsBecomeLuaErrorsTheScriptCanCatch) {
    Counted object;
    SetGlobalObject("obj", &object, false);
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {"obj:ThrowBadAlloc()", "not enough memory"},
        {"obj:ThrowRuntimeError()", "the disk is on fire"},
        {"Counted.ThrowBadAlloc(obj)", "not enough memory"},
    };
    for (const Case& c : cases) {
        LuaResult r = RunLua(L, std::string("local ok, err = pcall(function() ") + c.call +
                                    " end)\n"
                                    "assert(not ok, 'no error')\n"
                                    "caught = err\n"
                                    "assert(obj:Get() == 7)");
        ASSERT_TRUE(r.ok) << c.call << ": " << r.message;
        lua_getglobal(L, "caught");  // Stack: caught
        EXPECT_EQ(lua_type(L, -1), LUA_TSTRING) << c.call;
        const char* caught = lua_tostring(L, -1);
        EXPECT_STREQ(caught ? caught : "(not text)", c.message) << c.call;
        lua_pop(L, 1);  // Stack: (empty)
        EXPECT_EQ(liveStrings, 0) << c.call;
    }
}

TEST_F(ClassBinderTest, ALongExceptionTextIsCutToABoundedPrefix) {
    Counted object;
    SetGlobalObject("obj", &object, false);
    ASSERT_TRUE(RunLua(L, "local ok, err = pcall(obj.ThrowLongText, obj) caught = err").ok);
    lua_getglobal(L, "caught");  // Stack: caught
    size_t length = 0;
    const char* caught = lua_tolstring(L, -1, &length);
    ASSERT_NE(caught, nullptr);
    std::string text(caught, length);
    lua_pop(L, 1);  // Stack: (empty)
    EXPECT_EQ(text, std::string(binding::kErrorTextLimit, 'w') + binding::kCutMark);
}

int ThrowingFunction(lua_State* L) {
    if (lua_toboolean(L, 1)) throw std::bad_alloc();
    throw std::out_of_range("no such index");
}

int RaisingFunction(lua_State* L) {
    CountedString held("held across a Lua error");
    return luaL_error(L, "raised by Lua");
}

// Free functions get the same boundary; a Lua error raised inside one is
// Lua's own and passes through it.
TEST_F(ClassBinderTest, GuardedFunctionsTurnExceptionsIntoLuaErrors) {
    lua_register(L, "throwing", binding::Guarded<ThrowingFunction>);
    lua_register(L, "raising", binding::Guarded<RaisingFunction>);
    LuaResult r = RunLua(L,
                         "local ok, err = pcall(throwing, true)\n"
                         "assert(not ok and err == 'not enough memory', tostring(err))\n"
                         "ok, err = pcall(throwing, false)\n"
                         "assert(not ok and err == 'no such index', tostring(err))\n"
                         "ok, err = pcall(raising)\n"
                         "assert(not ok and err == 'raised by Lua', tostring(err))");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(liveStrings, 0);
}

// A class whose constructor runs out of memory.
class Fragile {
public:
    virtual ~Fragile() = default;
    static const char className[];
    static const MethodEntry<Fragile> methods[];
    static Fragile* LuaNew(lua_State*) { throw std::bad_alloc(); }
};
const char Fragile::className[] = "Fragile";
const MethodEntry<Fragile> Fragile::methods[] = {
    {nullptr, nullptr},
};

TEST_F(ClassBinderTest, AConstructorThatThrowsRaisesNotEnoughMemory) {
    ClassBinder<Fragile>::Register(L);
    LuaResult r = RunLua(L,
                         "for _, make in ipairs({Fragile, Fragile.new}) do\n"
                         "  local ok, err = pcall(make, Fragile)\n"
                         "  assert(not ok and err == 'not enough memory', tostring(err))\n"
                         "end");
    EXPECT_TRUE(r.ok) << r.message;
}

// A Lua allocator that refuses one request for more memory on demand, as Lua
// does when the process has none left.
struct FailingAllocator {
    int grantsLeft = -1;  // requests granted before the next is refused; < 0: all
};

void* FailingAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* allocator = static_cast<FailingAllocator*>(ud);
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    if (nsize > osize && allocator->grantsLeft >= 0) {
        if (allocator->grantsLeft == 0) {
            allocator->grantsLeft = -1;
            return nullptr;
        }
        --allocator->grantsLeft;
    }
    return std::realloc(ptr, nsize);
}

// Lua refuses each allocation of a construction in turn: the call fails with
// Lua's memory error or succeeds, and no object is left without an owner.
TEST(ClassBinderMemoryTest, ConstructionsThatRunOutOfLuaMemoryLeaveNoObjectBehind) {
    FailingAllocator allocator;
    lua_State* L = lua_newstate(FailingAlloc, &allocator);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    ClassBinder<Counted>::Register(L);
    ClassBinder<Counted>::Push(L, new Counted, true);  // the class's tables exist
    lua_pop(L, 1);
    int refused = 0;
    for (int grants = 0; grants < 64; ++grants) {
        ASSERT_EQ(
            luaL_loadstring(L, "local a, b = Counted(), Counted.new() return a:Get() + b:Get()"),
            0);  // Stack: chunk
        allocator.grantsLeft = grants;
        int status = lua_pcall(L, 0, 1, 0);  // Stack: result or error
        allocator.grantsLeft = -1;
        if (status == 0) {
            EXPECT_EQ(lua_tointeger(L, -1), 14);
        } else {
            ++refused;
            EXPECT_EQ(status, LUA_ERRMEM) << "after " << grants << " grants";
            EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
        }
        lua_pop(L, 1);  // Stack: (empty)
        lua_gc(L, LUA_GCCOLLECT, 0);
        EXPECT_EQ(liveObjects, 0) << "after " << grants << " grants";
    }
    EXPECT_GT(refused, 0);
    lua_close(L);
    EXPECT_EQ(liveObjects, 0);
}

}  // namespace
