// Scene methods for the map view and the camera: moving the view and giving
// it back to the hero, the camera scale, showing and hiding the hero and NPC
// types, map marks, the scene colour, and the map's document id and marriage
// texts.
#include <algorithm>
#include <cstdint>
#include <string>

#include "binding/ArgCheck.h"
#include "binding/ArgCount.h"
#include "binding/ScriptNumbers.h"
#include "engine/ClientMessages.h"
#include "engine/GameBase.h"
#include "engine/Graphics.h"
#include "engine/MapModule.h"
#include "engine/RoleModule.h"
#include "scene/LuaSceneScript.h"

namespace {

// Flags read as numbers are true when not 0; NaN counts as true.
bool NumberFlag(lua_State* L, int index) {
    // lua_tonumber gives 0 for what it cannot convert, so nil, a table and even the boolean true
    // read as false, while the string "1" reads as true.
    return lua_tonumber(L, index) != 0;
}

int HalfScreenWidth() {
    // Integer division drops the odd pixel: a width of 1025 gives 512.
    return CMyBitmap::GetScreenWidth() / 2;
}
int HalfScreenHeight() {
    return CMyBitmap::GetScreenHeight() / 2;
}

// Scripts may pass any 32-bit cell or offset: positions are summed in 64
// bits and wrap to 32 bits, as the engine's own arithmetic does.
using script_num::Wrap32;

// Centres the view on a cell with the given SetViewPos flags and tells the
// hero that cell.
void CentreViewOnCell(CGameMap* map, Hero* hero, int cx, int cy, int a, int b, int c) {
    int wx = 0;
    int wy = 0;
    map->Cell2World(cx, cy, wx, wy);
    C3_POS view;
    // The view position is the screen's corner, so half a screen is taken off the cell's world
    // position to put the cell in the middle. On a 1024 by 768 screen, world position (5000, 3000)
    // gives the view (4488, 2616).
    view.x = Wrap32(static_cast<int64_t>(wx) - HalfScreenWidth());
    view.y = Wrap32(static_cast<int64_t>(wy) - HalfScreenHeight());
    map->SetViewPos(view, a, b, c);
    hero->SetViewCell(cx, cy, 0, 1, false);
}

}  // namespace

// ---- camera ----------------------------------------------------------------------

void LuaSceneScript::GiveViewBack() {
    // Does nothing unless a script holds the view, so it can be called more than once without
    // moving the view again.
    if (!ctrlView) return;
    // Cleared before the map and the hero are looked up, so the scene lets go of the view even
    // when one of them is missing and nothing can be centred.
    ctrlView = false;
    CGameMap* map = map::GetActiveMap();
    Hero* hero = role::GetHero();
    if (map == nullptr || hero == nullptr) return;
    int cx = 0;
    int cy = 0;
    hero->GetCellPos(cx, cy);
    CentreViewOnCell(map, hero, cx, cy, 1, 1, 0);
}

int LuaSceneScript::SetCtrlView(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    const bool flag = NumberFlag(L, 1);
    // Has to run before the flag is stored: GiveViewBack looks at the old ctrlView, and with false
    // already written it would return at once and leave the view away from the hero.
    if (!flag) GiveViewBack();
    ctrlView = flag;
    return 0;
}

// Places the view relative to the hero: the two numbers are taken as a cell, turned into world
// units and added to the hero's world position. SetViewPosByCell takes a cell of the map instead.
// Without a map or a hero nothing moves.
int LuaSceneScript::SetViewPosition(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    const int32_t dx = script_num::NumberArg32(L, 1);
    const int32_t dy = script_num::NumberArg32(L, 2);
    CGameMap* map = map::GetActiveMap();
    Hero* hero = role::GetHero();
    if (map == nullptr || hero == nullptr) return 0;
    int px = 0;
    int py = 0;
    hero->GetPos(px, py);
    int ox = 0;
    int oy = 0;
    map->Cell2World(dx, dy, ox, oy);
    C3_POS view;
    // With the hero at x 5000, half a screen of 512 and an offset of 640, the view's x is 5128.
    view.x = Wrap32(static_cast<int64_t>(px) - HalfScreenWidth() + ox);
    view.y = Wrap32(static_cast<int64_t>(py) - HalfScreenHeight() + oy);
    map->SetViewPos(view, 0, 1, 0);
    int cx = 0;
    int cy = 0;
    // Adds the half screen back to get from the corner to the centre, 5128 + 512 = 5640 in the
    // example above, and converts that point to the cell the hero is told.
    map->World2Cell(Wrap32(static_cast<int64_t>(view.x) + HalfScreenWidth()),
                    Wrap32(static_cast<int64_t>(view.y) + HalfScreenHeight()), cx, cy);
    hero->SetViewCell(cx, cy, 0, 1, false);
    return 0;
}

int LuaSceneScript::SetViewPosByCell(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    const int32_t cx = method_arg::IntegerArg32(L, 1);
    const int32_t cy = method_arg::IntegerArg32(L, 2);
    CGameMap* map = map::GetActiveMap();
    Hero* hero = role::GetHero();
    if (map == nullptr || hero == nullptr) return 0;
    CentreViewOnCell(map, hero, cx, cy, 0, 1, 0);
    return 0;
}

int LuaSceneScript::SetCameraScale(lua_State* L) {
    if (!binding::ExpectArgs(L, 3)) return 0;
    const int32_t a = method_arg::IntegerArg32(L, 1);
    const int32_t b = method_arg::IntegerArg32(L, 2);
    const int32_t c = method_arg::IntegerArg32(L, 3);
    role::GetGameInterface()->SetCameraScale(a, b, c);
    return 0;
}

// ---- display flags ----------------------------------------------------------------

int LuaSceneScript::SetHeroShow(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    heroShow = NumberFlag(L, 1);
    return 0;
}

int LuaSceneScript::SetShowNpc(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    showNpc = NumberFlag(L, 1);
    return 0;
}

int LuaSceneScript::SetShowNpcType(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    const uint32_t type = script_num::NumberArgU32(L, 1);
    if (!NumberFlag(L, 2)) {
        // A type is added only when it is not in the list yet, so hiding it twice still needs just
        // one show call to undo.
        if (std::find(hiddenNpcTypes.begin(), hiddenNpcTypes.end(), type) == hiddenNpcTypes.end()) {
            hiddenNpcTypes.push_back(type);
        }
        return 0;
    }
    auto last = std::find(hiddenNpcTypes.rbegin(), hiddenNpcTypes.rend(), type);
    // At most one entry is removed, the last one of that type; showing a type that is not hidden
    // changes nothing. A reverse iterator's base lies one past its element, hence the extra step:
    // for 7 in {3, 7, 9}, last.base() is at 9 and next(last).base() at 7.
    if (last != hiddenNpcTypes.rend()) hiddenNpcTypes.erase(std::next(last).base());
    return 0;
}

// ---- map ---------------------------------------------------------------------------

int LuaSceneScript::SetMapMark(lua_State* L) {
    if (!binding::ExpectArgs(L, 3)) return 0;
    const int32_t x = script_num::NumberArg32(L, 1);
    const int32_t y = script_num::NumberArg32(L, 2);
    CGameMap* map = map::GetActiveMap();
    if (map == nullptr) return 0;
    // A third argument that is not a number reads as 0 and so takes the mark off.
    if (lua_tonumber(L, 3) == 0) {
        map->MapMarkOff(x, y);
    } else {
        map->MapMarkOn(x, y);
    }
    return 0;
}

int LuaSceneScript::SetPosById(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    const int32_t a = script_num::NumberArg32(L, 1);
    const int32_t b = script_num::NumberArg32(L, 2);
    // The role set is made on first use by GetRoleSet, so nothing is sent from a scene that has
    // not asked for one.
    if (roleSet == nullptr) return 0;
    // b in the upper half (as a signed 32-bit value), or-ed with a; both
    // widened with their sign.
    const int32_t high = static_cast<int32_t>(static_cast<uint32_t>(b) << 16);
    // For example a = 5 and b = 2 give 131072 | 5 = 131077. A negative a fills the upper half with
    // ones: a = -1 gives -1 whatever b is.
    const int64_t value = static_cast<int64_t>(high) | static_cast<int64_t>(a);
    gamebase::MySendMessage(msg::kPosById, value);
    return 0;
}

int LuaSceneScript::ChangeSceneColor(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    const int32_t a = method_arg::IntegerArg32(L, 1);
    const int32_t b = method_arg::IntegerArg32(L, 2);
    role::GetGameInterface()->ChangeSceneColor(a, b);
    return 0;
}

int LuaSceneScript::GetMapIDDoc(lua_State* L) {
    CGameMap* map = map::GetActiveMap();
    // Without an active map the script gets 0 and not nil.
    const uint32_t docId = map ? map->GetMapDocId() : 0;
    lua_pushinteger(L, static_cast<lua_Integer>(docId));
    return 1;
}

// ---- game interface texts and shops ----------------------------------------------------

int LuaSceneScript::GetMarryLines(lua_State* L) {
    if (!binding::ExpectArgs(L, 2)) return 0;
    const int32_t kind = method_arg::IntegerArg32(L, 1);
    const int32_t index = method_arg::IntegerArg32(L, 2);
    CMyString text;
    if (kind == 0) {
        role::GetGameInterface()->GetMarryLine(index, text);
    } else {
        role::GetGameInterface()->GetMarryLineAlt(index, text);
    }
    lua_pushlstring(L, text.str().data(), text.str().size());
    return 1;
}

int LuaSceneScript::OpenQRCodeShop(lua_State* L) {
    if (!binding::ExpectArgs(L, 1)) return 0;
    role::GetGameInterface()->OpenQRCodeShop(method_arg::IntegerArg32(L, 1), 1);
    return 1;
}
