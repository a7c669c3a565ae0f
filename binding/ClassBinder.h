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
// The flag only takes effect when the push creates the userdata.
//
// Stale handles: a library object that is deleted while Lua still holds its
// userdata calls Invalidate from its destructor; the userdata's pointer is
// cleared and any later method call raises an argument error naming the class.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <unordered_map>

template <class T>
struct MethodEntry {
    const char* name;
    int (T::*method)(lua_State* L);
};

namespace binding {

// Registry of live userdata payloads by object address, per class, so that a
// deleted object can clear the pointers that Lua still holds. One object may
// have userdata in several Lua states (a host copy, a closed and rebuilt
// state), hence a multimap.
using PayloadMap = std::unordered_multimap<const void*, void**>;

// The block of a bound object's userdata: the object (null once the library
// has deleted it) and the tag of the class that made the block. The tag is
// the address of a variable of that class's binder, so the dispatcher
// recognises its own blocks with one comparison: only the binder writes
// userdata of this size with that value in them, scripts cannot write into
// a userdata at all, and a freed block that the allocator hands to another
// userdata is overwritten by its new owner.
template <class T>
struct ObjectBlock {
    T* object;
    const void* tag;
};

inline void ForgetPayload(PayloadMap& map, const void* object, void** payload) {
    auto range = map.equal_range(object);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == payload) {
            map.erase(it);
            return;
        }
    }
}

}  // namespace binding

template <class T>
class ClassBinder {
public:
    // Creates the method table and metatable of T in L. Called once per state.
    static void Register(lua_State* L) {
        lua_newtable(L);  // Stack: methods
        int methodsIndex = lua_gettop(L);
        luaL_newmetatable(L, T::className);  // Stack: methods, mt
        int metaIndex = lua_gettop(L);

        lua_pushvalue(L, methodsIndex);
        lua_setglobal(L, T::className);  // Stack: methods, mt

        lua_pushvalue(L, methodsIndex);
        lua_setfield(L, metaIndex, "__metatable");
        lua_pushvalue(L, methodsIndex);
        lua_setfield(L, metaIndex, "__index");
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
    // closure's upvalue is the row.
    static void RegisterMethods(lua_State* L, int tableIndex, lua_CFunction dispatcher) {
        tableIndex = AbsIndex(L, tableIndex);
        for (const MethodEntry<T>* row = T::methods; row->name != nullptr; ++row) {
            lua_pushstring(L, row->name);  // Stack: name
            lua_pushlightuserdata(L, const_cast<MethodEntry<T>*>(row));
            lua_pushcclosure(L, dispatcher, 1);  // Stack: name, closure
            lua_settable(L, tableIndex);         // Stack: (as before)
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
        luaL_getmetatable(L, T::className);  // Stack: mt
        if (lua_isnil(L, -1)) {
            luaL_error(L, "%s missing metatable", T::className);
        }
        int metaIndex = lua_gettop(L);
        WeakSubTable(L, metaIndex, "userdata", "v");  // Stack: mt, cache
        lua_pushlightuserdata(L, object);
        lua_rawget(L, -2);  // Stack: mt, cache, ud?
        if (!lua_isnil(L, -1) && *static_cast<T**>(lua_touserdata(L, -1)) != object) {
            // The cached userdata belonged to a deleted object at this
            // address (Invalidate cleared it): the new object gets its own.
            lua_pop(L, 1);
            lua_pushnil(L);  // Stack: mt, cache, nil
        }
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);  // Stack: mt, cache
            luaL_checkstack(L, 3, "pushing an object");
            auto* block = static_cast<Block*>(lua_newuserdata(L, sizeof(Block)));  // Stack: mt, cache, ud
            block->object = object;
            block->tag = &Tag();
            T** payload = &block->object;
            lua_pushlightuserdata(L, object);
            lua_pushvalue(L, -2);  // Stack: mt, cache, ud, key, ud
            lua_rawset(L, -4);     // Stack: mt, cache, ud
            lua_pushvalue(L, metaIndex);
            lua_setmetatable(L, -2);  // Stack: mt, cache, ud
            Payloads().emplace(object, reinterpret_cast<void**>(payload));
            if (!gc) {
                luaL_checkstack(L, 3, "pushing an object");
                WeakSubTable(L, metaIndex, "do not trash", "k");  // Stack: mt, cache, ud, keep
                lua_pushvalue(L, -2);
                lua_pushboolean(L, 1);  // Stack: mt, cache, ud, keep, ud, true
                lua_rawset(L, -3);
                lua_pop(L, 1);  // Stack: mt, cache, ud
            }
        }
        lua_replace(L, metaIndex);  // Stack: ud, cache
        lua_settop(L, metaIndex);   // Stack: ud
        return metaIndex;
    }

    // The object behind the userdata at index. Raises the standard argument
    // error naming the class for any other value, and for a userdata whose
    // object the library has deleted.
    static T* Check(lua_State* L, int index) {
        T** payload = static_cast<T**>(luaL_checkudata(L, index, T::className));
        if (*payload == nullptr) {
            luaL_argerror(L, index, DeletedMessage());
        }
        return *payload;
    }

    // Clears the pointer in every userdata of object and drops the cached
    // userdata, so that a new object at the same address gets a userdata of
    // its own. Call it when the library deletes an object Lua may hold.
    static void Invalidate(const T* object) {
        auto& map = Payloads();
        auto range = map.equal_range(object);
        for (auto it = range.first; it != range.second; ++it) {
            *it->second = nullptr;
        }
        map.erase(range.first, range.second);
    }

    // True while some Lua state holds a userdata of object.
    static bool HasUserdata(const T* object) { return Payloads().count(object) != 0; }

    // The dispatcher: upvalue 1 is the method row.
    static int CallMethod(lua_State* L) {
        T* object = CheckSelf(L);
        lua_remove(L, 1);  // Stack: script arguments from 1
        auto* row = static_cast<const MethodEntry<T>*>(lua_touserdata(L, lua_upvalueindex(1)));
        return (object->*(row->method))(L);
    }

    // "new" and "__call": both forms pass the method table first.
    static int Construct(lua_State* L) {
        lua_remove(L, 1);  // Stack: constructor arguments
        T* object = Create(L);
        if (object == nullptr) {
            lua_pushnil(L);
        } else {
            Push(L, object, true);
        }
        return 1;
    }

    // "__gc": deletes Lua-owned objects; library-owned ones are left alone.
    static int Collect(lua_State* L) {
        T** payload = static_cast<T**>(lua_touserdata(L, 1));
        if (payload == nullptr) return 0;
        // The block is freed after this call: the dispatcher must forget it.
        if (LastBlock() == payload) LastBlock() = nullptr;
        if (lua_getmetatable(L, 1)) {             // Stack: ud, mt
            lua_getfield(L, -1, "do not trash");  // Stack: ud, mt, keep?
            if (lua_istable(L, -1)) {
                lua_pushvalue(L, 1);
                lua_rawget(L, -2);  // Stack: ud, mt, keep, flag
                bool keep = !lua_isnil(L, -1);
                lua_pop(L, 3);
                if (keep) {
                    Forget(*payload, payload);
                    return 0;
                }
            } else {
                lua_pop(L, 2);
            }
        }
        T* object = *payload;
        if (object != nullptr) {
            Forget(object, payload);
            *payload = nullptr;
            delete object;
        }
        return 0;
    }

    // "__tostring": "<class> (<address>)".
    static int ToString(lua_State* L) {
        T** payload = static_cast<T**>(lua_touserdata(L, 1));
        char address[32];
        std::snprintf(address, sizeof address, "%p",
                      payload ? static_cast<void*>(*payload) : nullptr);
        lua_pushfstring(L, "%s (%s)", T::className, address);
        return 1;
    }

private:
    static binding::PayloadMap& Payloads() {
        static binding::PayloadMap map;
        return map;
    }

    using Block = binding::ObjectBlock<T>;

    // The block the dispatcher recognised last, so that a run of calls on one
    // object skips the size and tag test. It is only ever a live userdata's
    // block of this class: Collect forgets it before Lua frees the block.
    static const void*& LastBlock() {
        static const void* last = nullptr;
        return last;
    }

    // The class's tag in its blocks: a distinct address per class (and per
    // module compiling this template).
    static const char& Tag() {
        static const char tag = 0;
        return tag;
    }

    static void Forget(const T* object, T** payload) {
        binding::ForgetPayload(Payloads(), object, reinterpret_cast<void**>(payload));
    }

    static const char* DeletedMessage() {
        static char text[96];
        if (text[0] == '\0') {
            std::snprintf(text, sizeof text, "%s object has been deleted", T::className);
        }
        return text;
    }

    // The object at index 1 of a method call. The block of the last call
    // costs one comparison; another is known by its size and tag (and
    // remembered); anything else goes through luaL_checkudata, so the script
    // sees Lua's own argument error.
    static T* CheckSelf(lua_State* L) {
        auto* block = static_cast<Block*>(lua_touserdata(L, 1));
        if (block != nullptr && (block == LastBlock() || IsOwnBlock(L, block))) {
            if (block->object == nullptr) luaL_argerror(L, 1, DeletedMessage());
            return block->object;
        }
        return Check(L, 1);
    }

    // True when the userdata at index 1, whose block is `block`, was made by
    // this binder. The size is checked before the block is read: a light
    // userdata or a smaller userdata has no tag to read.
    static bool IsOwnBlock(lua_State* L, const Block* block) {
        if (lua_objlen(L, 1) != sizeof(Block) || block->tag != &Tag()) return false;
        LastBlock() = block;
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
