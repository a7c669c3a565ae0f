// ClassBinder turns a library class into a Lua class: a global method table,
// a metatable in the registry, a constructor callable from Lua, userdata that
// hold a pointer to the object (and the class's tag), method dispatch and
// ownership on collection.
//
// A bound class T supplies:
//   static const char className[];             the Lua class name
//   static const MethodEntry<T> methods[];     rows ending with a null name
// and optionally
//   static T* LuaNew(lua_State* L);            how "new" constructs (default:
//                                              new (std::nothrow) T())
//
// Ownership is decided in one place, the gc flag of Push: library code pushes
// with gc false (the object is entered in the "do not trash" table and the
// collector never deletes it); "new" pushes with gc true (Lua owns the object).
// The flag only takes effect when the push creates the userdata, which keeps
// it in its block (as the choice of the class's tag): the collector reads it
// there, not in a table that a script could reach.
//
// A userdata's metatable proves nothing about it (debug.setmetatable gives
// any userdata any metatable): every function here reads a userdata as a
// block of T only after checking its size and the class tag in it.
//
// Every C function placed in Lua turns a standard C++ exception into a Lua
// error at its boundary (binding/LuaBoundary.h).
//
// Stale handles: a library object that is deleted while Lua still holds its
// userdata calls Invalidate from its destructor; its anchor forgets it, and
// any later method call on one of its userdata raises an argument error
// naming the class.
#pragma once

#include <lua.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "binding/ArgCheck.h"
#include "binding/FastPaths.h"
#include "binding/LuaBoundary.h"
#include "binding/RunningMethods.h"

template <class T>
struct MethodEntry {
    const char* name;
    int (T::*method)(lua_State* L);
};

namespace binding {

// What the blocks of one object point at: the object (null once it is
// deleted) and how many blocks point here. One object may have userdata in
// several Lua states (a host copy, a closed and rebuilt state); they share
// its anchor.
//
// Anchors belong to the binder, never to Lua, and the library writes only
// into them, never into a block: Lua may free a block without its
// finalizer (a script that takes __gc away through the debug library, a
// finalizer call that runs out of memory), and a pointer into freed memory
// would then be written through when the object is deleted. Such a block
// leaves its anchor behind, a few bytes, still reachable from the store.
struct Anchor {
    void* object;
    size_t blocks;
};

// The anchors of one class: by live object, and every anchor the binder
// holds (those of deleted objects stay until their last block is released).
// Never destroyed, so that objects deleted at process exit can still
// invalidate their userdata.
struct AnchorStore {
    std::unordered_map<const void*, Anchor*> byObject;
    std::unordered_map<Anchor*, std::unique_ptr<Anchor>> owned;

    Anchor* Find(const void* object) const {
        auto it = byObject.find(object);
        return it == byObject.end() ? nullptr : it->second;
    }
    // The object's anchor, made when it has none (may throw bad_alloc).
    Anchor* For(void* object) {
        if (Anchor* anchor = Find(object)) return anchor;
        auto made = std::make_unique<Anchor>(Anchor{object, 0});
        Anchor* anchor = made.get();
        owned.emplace(anchor, std::move(made));
        try {
            byObject.emplace(object, anchor);
        } catch (...) {
            owned.erase(anchor);
            throw;
        }
        return anchor;
    }
    // The object is gone: its blocks read as deleted from now on.
    void Invalidate(const void* object) noexcept {
        auto it = byObject.find(object);
        if (it == byObject.end()) return;
        Anchor* anchor = it->second;
        byObject.erase(it);
        anchor->object = nullptr;
        if (anchor->blocks == 0) owned.erase(anchor);
    }
    // One block of the anchor was collected.
    void Release(Anchor* anchor) noexcept {
        if (anchor->blocks > 0) --anchor->blocks;
        if (anchor->blocks != 0) return;
        if (anchor->object != nullptr) byObject.erase(anchor->object);
        owned.erase(anchor);
    }
};

// A bound class's tag: a variable of that class's binder whose address marks
// the class's blocks. Each class has two, one for the blocks of objects Lua
// owns and one for the library's; the tag also says how a block of the class
// is released when its userdata is collected.
struct ClassTag {
    void (*release)(void* block) noexcept;
    bool luaOwned;
};

// The block of a bound object's userdata: the object (null once the library
// has deleted it) and the tag of the class that made the block. The
// dispatcher recognises its own blocks by the tag: only the binder writes
// userdata of this size with those values in them, scripts cannot write into
// a userdata at all, and a freed block that the allocator hands to another
// userdata is overwritten by its new owner.
template <class T>
struct ObjectBlock {
    Anchor* anchor;  // null in a block whose push failed half-way
    const ClassTag* tag;

    T* Object() const { return anchor ? static_cast<T*>(anchor->object) : nullptr; }
};

// True while the host's state closes. Lua runs the finalizers of a closing
// state once, over the userdata that exist when closing starts; a userdata
// made by one of those finalizers (a script's __gc that makes or finds an
// object) is freed without its own finalizer, leaking a Lua-owned object or
// leaving the binder a pointer into freed memory. Push refuses while it is
// set.
inline bool& StateClosing() {
    static bool closing = false;
    return closing;
}

// Sets StateClosing for its lifetime: wrap lua_close of the host's state.
class ClosingState {
public:
    ClosingState() { StateClosing() = true; }
    ~ClosingState() { StateClosing() = false; }
    ClosingState(const ClosingState&) = delete;
    ClosingState& operator=(const ClosingState&) = delete;
};

// The tags of the classes registered in this module. A block that is
// collected under another class's metatable is released by its own class
// when its tag is one of these. A fixed table: registering allocates nothing.
struct KnownTagTable {
    static constexpr size_t kCapacity = 64;
    const ClassTag* tags[kCapacity];
    size_t count;
};

inline KnownTagTable& KnownTags() {
    static KnownTagTable table{};
    return table;
}

inline bool IsKnownTag(const ClassTag* tag) noexcept {
    const KnownTagTable& table = KnownTags();
    for (size_t i = 0; i < table.count; ++i) {
        if (table.tags[i] == tag) return true;
    }
    return false;
}

inline void RememberTag(const ClassTag* tag) noexcept {
    KnownTagTable& table = KnownTags();
    if (!IsKnownTag(tag) && table.count < KnownTagTable::kCapacity) table.tags[table.count++] = tag;
}

}  // namespace binding

template <class T>
class ClassBinder {
public:
    // Creates the method table and metatable of T in L. Called once per state.
    static void Register(lua_State* L) {
        binding::RememberTag(&Tags()[0]);
        binding::RememberTag(&Tags()[1]);
        // Room for twice the rows (and "new"): with the table at most half
        // full, few method names share a slot, and a call's lookup of its
        // method mostly takes one probe.
        lua_createtable(L, 0, 2 * MethodCount() + 2);  // Stack: methods
        int methodsIndex = lua_gettop(L);
        NewMetatable(L);  // Stack: methods, mt
        int metaIndex = lua_gettop(L);

        lua_pushvalue(L, methodsIndex);
        lua_setglobal(L, T::className);  // Stack: methods, mt

        lua_pushvalue(L, methodsIndex);
        lua_setfield(L, metaIndex, "__index");
        lua_pushvalue(L, methodsIndex);
        lua_setfield(L, metaIndex, "__metatable");
        lua_pushcfunction(L, ToString);
        lua_setfield(L, metaIndex, "__tostring");
        lua_pushcfunction(L, Collect);
        lua_setfield(L, metaIndex, "__gc");

        lua_newtable(L);  // Stack: methods, mt, methods_mt
        lua_pushcfunction(L, Construct);
        lua_pushvalue(L, -1);  // Stack: methods, mt, methods_mt, new, new
        lua_setfield(L, methodsIndex, "new");
        lua_setfield(L, -2, "__call");      // Stack: methods, mt, methods_mt
        lua_setmetatable(L, methodsIndex);  // Stack: methods, mt

        RegisterMethods(L, methodsIndex, CallMethod);
        lua_pop(L, 2);  // Stack: (empty)
    }

    // Adds one closure per row of T::methods to the table at tableIndex; the
    // closure's upvalue is the row. With the dispatcher CallMethod and the
    // row dispatchers on (binding/FastPaths.h), each of the first
    // kRowDispatchers rows gets CallRow of its own index instead, which does
    // the same without reading the upvalue.
    static void RegisterMethods(lua_State* L, int tableIndex, lua_CFunction dispatcher) {
        tableIndex = AbsIndex(L, tableIndex);
        const bool byRow = dispatcher == CallMethod && binding::fastPaths.rowDispatchers;
        size_t index = 0;
        for (const MethodEntry<T>* row = T::methods; row->name != nullptr; ++row, ++index) {
            lua_pushstring(L, row->name);  // Stack: name
            lua_pushlightuserdata(L, const_cast<MethodEntry<T>*>(row));
            lua_pushcclosure(L, byRow ? RowDispatcher(index) : dispatcher,
                             1);          // Stack: name, closure
            lua_settable(L, tableIndex);  // Stack: (as before)
        }
    }

    // Pushes the userdata for object (nil for null) and returns its stack
    // index (0 when nil was pushed). Raises "<class> missing metatable" before
    // Register.
    static int Push(lua_State* L, T* object, bool gc) {
        if (object == nullptr) {
            lua_pushnil(L);
            return 0;
        }
        if (binding::StateClosing()) luaL_error(L, "%s: the Lua state is closing", T::className);
        luaL_getmetatable(L, T::className);  // Stack: mt
        if (lua_isnil(L, -1)) {
            luaL_error(L, "%s missing metatable", T::className);
        }
        int metaIndex = lua_gettop(L);
        WeakSubTable(L, metaIndex, "userdata", "v");  // Stack: mt, cache
        lua_pushlightuserdata(L, object);
        lua_rawget(L, -2);  // Stack: mt, cache, ud?
        if (!lua_isnil(L, -1)) {
            // The cached userdata may have belonged to a deleted object at
            // this address (Invalidate cleared it), or be anything a script
            // put into the cache through the debug library: the object then
            // gets a userdata of its own.
            const Block* cached = BlockAt(L, -1);
            if (cached == nullptr || cached->Object() != object) {
                lua_pop(L, 1);
                lua_pushnil(L);  // Stack: mt, cache, nil
            }
        }
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);  // Stack: mt, cache
            luaL_checkstack(L, 3, "pushing an object");
            // Every step that can fail (a Lua memory error, std::bad_alloc)
            // comes before the block is tied to the object's anchor: a block
            // left half made holds no object, so collecting it deletes
            // nothing, and the caller still owns the object.
            auto* block =
                static_cast<Block*>(lua_newuserdata(L, sizeof(Block)));  // Stack: mt, cache, ud
            block->anchor = nullptr;
            block->tag = &Tags()[gc ? 1 : 0];
            lua_pushvalue(L, metaIndex);
            lua_setmetatable(L, -2);  // Stack: mt, cache, ud
            lua_pushlightuserdata(L, object);
            lua_pushvalue(L, -2);  // Stack: mt, cache, ud, key, ud
            lua_rawset(L, -4);     // Stack: mt, cache, ud
            if (!gc) {
                // The table shows which objects the library keeps; the
                // block's tag is what the collector reads.
                luaL_checkstack(L, 3, "pushing an object");
                WeakSubTable(L, metaIndex, "do not trash", "k");  // Stack: mt, cache, ud, keep
                lua_pushvalue(L, -2);
                lua_pushboolean(L, 1);  // Stack: mt, cache, ud, keep, ud, true
                lua_rawset(L, -3);
                lua_pop(L, 1);  // Stack: mt, cache, ud
            }
            // The anchor is found last, with no allocation by Lua after it:
            // an allocation can run a step of the collector, and the
            // finalizer of an earlier userdata of the object (unreachable,
            // out of the cache already) would release the anchor under us.
            binding::Anchor* anchor = Anchors().For(object);
            ++anchor->blocks;
            block->anchor = anchor;
        }
        lua_replace(L, metaIndex);  // Stack: ud, cache
        lua_settop(L, metaIndex);   // Stack: ud
        return metaIndex;
    }

    // The object behind argument `index` of a bound method (its receiver
    // removed: binding/ArgCheck.h numbers the argument as the script wrote
    // it). Raises the standard argument error naming the class for any other
    // value (a userdata that only carries the class's metatable included),
    // and for a userdata whose object the library has deleted.
    static T* Check(lua_State* L, int index) {
        T* object = CheckLiveOrNull(L, index);
        if (object == nullptr) method_arg::ArgError(L, index, DeletedMessage());
        return object;
    }

    // As Check, but a userdata whose object the library has deleted gives
    // null instead of an error.
    static T* CheckLiveOrNull(lua_State* L, int index) {
        Block* block = ClassBlockAt(L, index);
        if (block == nullptr) method_arg::TypeError(L, index, T::className);
        return block->Object();
    }

    // Clears the pointer in every userdata of object and drops the cached
    // userdata, so that a new object at the same address gets a userdata of
    // its own. Call it when the library deletes an object Lua may hold.
    static void Invalidate(const T* object) { Anchors().Invalidate(object); }

    // True while some Lua state holds a userdata of object.
    static bool HasUserdata(const T* object) {
        const binding::Anchor* anchor = Anchors().Find(object);
        return anchor != nullptr && anchor->blocks != 0;
    }

    // The object at index 1 of a method call. The block of the last call
    // costs the comparisons of its address and tag; another is known by its
    // size and tag (and remembered); anything else goes through
    // CheckSelfSlowly, so the script sees Lua's own argument error. The tag is compared on a hit
    // too: a script that takes the finalizer away through the debug library
    // lets Lua free a block without Release, and the allocator may hand that
    // block to a userdata of another class. Public so that a dispatch of
    // another shape (a benchmark's) can use the same check.
    [[gnu::always_inline]] static T* CheckSelf(lua_State* L) {
        auto* block = static_cast<Block*>(lua_touserdata(L, 1));
        if (block != nullptr && (IsRememberedBlock(block) || IsOwnBlock(L, block))) {
            T* object = block->Object();
            if (object == nullptr) [[unlikely]]
                RefuseDeleted(L);
            return object;
        }
        return CheckSelfSlowly(L);
    }

    // The dispatcher: upvalue 1 is the method row.
    static int CallMethod(lua_State* L) {
        return binding::CallCatchingExceptions(L, [L] {
            T* object = CheckSelf(L);
            lua_remove(L, 1);  // Stack: script arguments from 1
            auto* row = static_cast<const MethodEntry<T>*>(lua_touserdata(L, lua_upvalueindex(1)));
            binding::MethodCall call(object);
            return (object->*(row->method))(L);
        });
    }

    // The dispatcher of row I of T::methods: CallMethod with the row known
    // when compiling, which spares the call into Lua that fetches the
    // upvalue (its closure still carries the row, like CallMethod's).
    // RegisterMethods installs it only for rows that exist.
    template <size_t I>
    static int CallRow(lua_State* L) {
        return binding::CallCatchingExceptions(L, [L] {
            T* object = CheckSelf(L);
            lua_remove(L, 1);  // Stack: script arguments from 1
            binding::MethodCall call(object);
            return (object->*(Rows()[I].method))(L);
        });
    }

    // Rows from this index on share CallMethod. Above the longest method
    // table of the library's classes; each row dispatcher is a few dozen
    // bytes of code.
    static constexpr size_t kRowDispatchers = 96;

    // "new" and "__call": both forms pass the method table first; the dot
    // form may pass nothing at all. The new object belongs to this call
    // until Push has stored it in its userdata.
    static int Construct(lua_State* L) {
        return binding::CallCatchingExceptions(L, [L] {
            if (lua_gettop(L) > 0) lua_remove(L, 1);  // Stack: constructor arguments
            std::unique_ptr<T> object(Create(L));
            if (object == nullptr) {
                lua_pushnil(L);
            } else {
                Push(L, object.get(), true);  // Stack: arguments, ud
                object.release();
            }
            return 1;
        });
    }

    // "__gc": deletes Lua-owned objects; library-owned ones are left alone.
    // A block of another class that a script gave this class's metatable is
    // released by its own class; a userdata that is no block is left alone.
    static int Collect(lua_State* L) {
        // A deletion here is the library's work (binding/AllocationScope.h).
        const binding::LibraryCall call;
        auto* block = static_cast<Block*>(lua_touserdata(L, 1));
        if (block == nullptr || lua_objlen(L, 1) != sizeof(Block)) return 0;
        const binding::ClassTag* tag = block->tag;
        if (IsOwnTag(tag) || binding::IsKnownTag(tag)) tag->release(block);
        return 0;
    }

    // "__tostring": "<class> (<address>)"; the address is null for a
    // userdata that is no block of the class.
    static int ToString(lua_State* L) {
        const Block* block = BlockAt(L, 1);
        char address[32];
        std::snprintf(address, sizeof address, "%p",
                      block ? static_cast<void*>(block->Object()) : nullptr);
        lua_pushfstring(L, "%s (%s)", T::className, address);
        return 1;
    }

private:
    // T::methods. CallRow is made for every index below kRowDispatchers, also
    // past the end of a shorter table, where it is never installed.
    static const MethodEntry<T>* Rows() { return T::methods; }

    template <size_t... I>
    static constexpr std::array<lua_CFunction, sizeof...(I)> MakeRowDispatchers(
        std::index_sequence<I...>) {
        return {{&CallRow<I>...}};
    }

    static lua_CFunction RowDispatcher(size_t index) {
        static constexpr std::array<lua_CFunction, kRowDispatchers> dispatchers =
            MakeRowDispatchers(std::make_index_sequence<kRowDispatchers>());
        return index < dispatchers.size() ? dispatchers[index] : CallMethod;
    }

    // luaL_newmetatable, with room made at once for every field the binder
    // sets (Register's four, Push's two weak tables), so that the table is
    // never rebuilt: "__index", set first, then keeps the slot its hash
    // gives it, and every method call finds it with one probe.
    static void NewMetatable(lua_State* L) {
        lua_getfield(L, LUA_REGISTRYINDEX, T::className);  // Stack: mt?
        if (!lua_isnil(L, -1)) return;
        lua_pop(L, 1);
        lua_createtable(L, 0, 8);  // Stack: mt
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, T::className);
    }

    static int MethodCount() {
        int count = 0;
        for (const MethodEntry<T>* row = T::methods; row->name != nullptr; ++row)
            ++count;
        return count;
    }

    static binding::AnchorStore& Anchors() {
        static binding::AnchorStore& store = *new binding::AnchorStore;
        return store;
    }

    using Block = binding::ObjectBlock<T>;

    // The block the dispatcher recognised last, so that a run of calls on one
    // object skips the size test. Release forgets it before Lua frees the
    // block, whichever class's metatable the userdata has by then (the one
    // way around that, taking the finalizer away, is met in CheckSelf).
    static const void*& LastBlock() {
        static const void* last = nullptr;
        return last;
    }

    // The class's tags in its blocks: distinct addresses per class (and per
    // module compiling this template), [0] library-owned, [1] Lua-owned.
    static const binding::ClassTag* Tags() {
        static const binding::ClassTag tags[2] = {{&Release, false}, {&Release, true}};
        return tags;
    }

    static bool IsOwnTag(const binding::ClassTag* tag) {
        return tag == &Tags()[0] || tag == &Tags()[1];
    }

    // A block of this class whose userdata is being collected, under
    // whichever metatable: the dispatcher forgets it (Lua frees it next), the
    // payload map forgets it and a Lua-owned object is deleted: at once, or,
    // while any method runs, when the outermost method call on it ends or
    // else the outermost method call (binding/RunningMethods.h).
    static void Release(void* raw) noexcept {
        auto* block = static_cast<Block*>(raw);
        if (LastBlock() == block) LastBlock() = nullptr;
        binding::Anchor* anchor = block->anchor;
        if (anchor == nullptr) return;
        block->anchor = nullptr;
        T* object = static_cast<T*>(anchor->object);
        Anchors().Release(anchor);
        if (object != nullptr && block->tag->luaOwned &&
            !binding::RunningMethods::DeferWhileAnyRuns(object, &DeleteLuaOwned)) {
            DeleteLuaOwned(object);
        }
    }

    // A Lua-owned object whose last userdata went: any other block of it (a
    // later push) reads as deleted.
    static void DeleteLuaOwned(void* object) noexcept {
        Anchors().Invalidate(object);
        delete static_cast<T*>(object);
    }

    // The block of the userdata at index when it is one of this class, else
    // null. The size is checked before the block is read.
    static Block* BlockAt(lua_State* L, int index) {
        auto* block = static_cast<Block*>(lua_touserdata(L, index));
        if (block == nullptr || lua_objlen(L, index) != sizeof(Block) || !IsOwnTag(block->tag)) {
            return nullptr;
        }
        return block;
    }

    static const char* DeletedMessage() {
        static char text[96];
        if (text[0] == '\0') {
            std::snprintf(text, sizeof text, "%s object has been deleted", T::className);
        }
        return text;
    }

    // The block of the userdata at index when it is one of this class and
    // carries the class's metatable (luaL_checkudata's test), else null.
    static Block* ClassBlockAt(lua_State* L, int index) {
        if (lua_touserdata(L, index) == nullptr || lua_getmetatable(L, index) == 0) return nullptr;
        luaL_getmetatable(L, T::className);  // Stack: mt, class mt
        const bool classMetatable = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 2);
        return classMetatable ? BlockAt(L, index) : nullptr;
    }

    // CheckSelf's refusals, out of line so that every dispatcher stays small.
    // The receiver is still at index 1, so Lua's own errors number it right:
    // "calling 'X' on bad self" for a colon call, "bad argument #1 to 'X'"
    // for a dot call.
    [[gnu::noinline, gnu::cold]] static T* CheckSelfSlowly(lua_State* L) {
        Block* block = ClassBlockAt(L, 1);
        if (block == nullptr) {
            luaL_typerror(L, 1, T::className);
            return nullptr;
        }
        T* object = block->Object();
        if (object == nullptr) RefuseDeleted(L);
        return object;
    }
    [[gnu::noinline, gnu::cold]] static void RefuseDeleted(lua_State* L) {
        luaL_argerror(L, 1, DeletedMessage());
    }

    // True when `block` is the one remembered, still with this class's tag.
    // Always false with the remembered block off (binding/FastPaths.h): then
    // every call checks the size and tag.
    static bool IsRememberedBlock(const Block* block) {
        return block == LastBlock() && binding::fastPaths.rememberedBlock && IsOwnTag(block->tag);
    }

    // True when the userdata at index 1, whose block is `block`, was made by
    // this binder. The size is checked before the block is read: a light
    // userdata or a smaller userdata has no tag to read.
    static bool IsOwnBlock(lua_State* L, const Block* block) {
        if (lua_objlen(L, 1) != sizeof(Block) || !IsOwnTag(block->tag)) return false;
        if (binding::fastPaths.rememberedBlock) LastBlock() = block;
        return true;
    }

    static T* Create(lua_State* L) {
        if constexpr (requires { T::LuaNew(L); }) {
            return T::LuaNew(L);
        } else {
            return new (std::nothrow) T();
        }
    }

    static int AbsIndex(lua_State* L, int index) {
        return (index > 0 || index <= LUA_REGISTRYINDEX) ? index : lua_gettop(L) + index + 1;
    }

    // Leaves table[name] on the stack, creating it as a weak table of the given
    // mode ("k" or "v") when absent.
    static void WeakSubTable(lua_State* L, int tableIndex, const char* name, const char* mode) {
        lua_getfield(L, tableIndex, name);  // Stack: sub?
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            luaL_checkstack(L, 3, "weak table");
            lua_newtable(L);  // Stack: sub
            lua_pushvalue(L, -1);
            lua_setmetatable(L, -2);  // Stack: sub (its own metatable)
            lua_pushstring(L, mode);
            lua_setfield(L, -2, "__mode");
            lua_pushvalue(L, -1);
            lua_setfield(L, tableIndex, name);  // Stack: sub
        }
    }
};
