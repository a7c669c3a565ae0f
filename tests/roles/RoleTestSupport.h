// Fixture for the puppet and role-set tests: the host's Lua state with a
// library-owned role set in the global "rs", and helpers to reach puppets and
// journal entries.
#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "binding/ClassBinder.h"
#include "engine/sim/Journal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldRoles.h"
#include "roles/LuaPlayer.h"
#include "roles/LuaRoleSet.h"
#include "script_host/LuaScriptMgr.h"
#include "support/LuaTestUtil.h"

// The first puppet id of a process: 4002000001 + 1.
constexpr uint32_t kFirstPuppetId = 4002000002u;

class RoleTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        roleSet = new LuaRoleSet;
        Expose("rs", roleSet);
    }

    void TearDown() override {
        roleSet->ReleasePuppets();
        delete roleSet;
        WorldTest::TearDown();
    }

    LuaResult Run(const std::string& code) { return RunLua(L, code); }

    // The LuaPlayer a global holds; null for anything else.
    LuaPlayer* Puppet(const char* global) {
        lua_getglobal(L, global);  // Stack: value
        LuaPlayer* puppet = nullptr;
        if (lua_isuserdata(L, -1) && !lua_islightuserdata(L, -1)) {
            const auto* block =
                static_cast<const binding::ObjectBlock<LuaPlayer>*>(lua_touserdata(L, -1));
            puppet = block->Object();
        }
        lua_pop(L, 1);
        return puppet;
    }

    // Entries of the given operations, in journal order.
    static std::vector<const sim::Entry*> Entries(std::initializer_list<std::string_view> ops) {
        std::vector<const sim::Entry*> found;
        for (const sim::Entry& entry : sim::JournalEntries()) {
            for (std::string_view op : ops) {
                if (entry.op == op) found.push_back(&entry);
            }
        }
        return found;
    }

    static bool InPlayerSet(const CRole* role) {
        for (const CRole* listed : role::GetPlayerSet()->roles) {
            if (listed == role) return true;
        }
        return false;
    }

    LuaRoleSet* roleSet = nullptr;
};
