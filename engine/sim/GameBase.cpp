// The game base module: commands and messages to the client, screen effects
// and speech bubbles. Everything is journaled; message 3253 is decoded from
// the ButtonDesc its value points at (valid only during the call).
#include "engine/GameBase.h"

#include <fmt/format.h>

#include "engine/ClientMessages.h"
#include "engine/sim/Internal.h"
#include "engine/sim/Sim.h"

namespace gamebase {

// Turns client commands, screen effect calls and speech bubble placement into journal entries. The
// gamebase functions keep no state; the effect classes also hold the name from the last successful
// Add, which TestEffect compares, Clear empties and the plain Show() reports. An effect draws its
// serial from the shared counter at construction, and JournalName turns that serial into the
// target of its entries. Both Add methods record first and check afterwards, so refused calls show
// up in the journal too.
void PostCmd(int code, int64_t value) {
    sim::Record("PostCmd", "", {code, value});
}

void MySendMessage(int code, int64_t value) {
    if (code == msg::kAddButton) {
        // Stays null when value is 0, so that call is journaled with nil as its second argument.
        sim::Value desc;
        if (value != 0) {
            // The number is an address here. The fields are copied at once, because the journal
            // entry outlives the caller's ButtonDesc.
            const auto* b = reinterpret_cast<const ButtonDesc*>(static_cast<intptr_t>(value));
            desc = sim::Value::Record({{"slot", b->slot},
                                       {"x", b->x},
                                       {"y", b->y},
                                       {"arg4", b->arg4},
                                       {"arg5", b->arg5},
                                       {"text", b->text}});
        }
        sim::Record("MySendMessage", "", {code, desc});
        return;
    }
    sim::Record("MySendMessage", "", {code, value});
}

}  // namespace gamebase

// --- screen effects --------------------------------------------------------

CMyGame3DEffectEx::CMyGame3DEffectEx() : serial(++sim::detail::Shared().nextObjectSerial) {
    // The closure holds this and builds the name only when asked, so the destructor has to take it
    // out of the register before the object is gone.
    sim::detail::NameLiveObject(this, [this] { return JournalName(); });
}

CMyGame3DEffectEx::~CMyGame3DEffectEx() {
    sim::detail::ForgetLiveObject(this);
}

std::string CMyGame3DEffectEx::JournalName() const {
    return fmt::format("screeneffect#{}", serial);
}

bool CMyGame3DEffectEx::Add(const char* name, int a, int b, unsigned long c, bool d, bool e, bool f,
                            float g, float h, int i, unsigned long j) {
    sim::Record("CMyGame3DEffectEx::Add", JournalName(), {name, a, b, c, d, e, f, g, h, i, j});
    // A refused name leaves effectName as it was: after Add("a") and then Add(""), TestEffect("a")
    // is still true.
    if (!name || !*name) return false;
    effectName = name;
    return true;
}

bool CMyGame3DEffectEx::AddConfigEx(int a, int b, int c, unsigned long d, bool e, bool f, bool g,
                                    float h, float i, int j) {
    sim::Record("CMyGame3DEffectEx::AddConfigEx", JournalName(), {a, b, c, d, e, f, g, h, i, j});
    return true;
}

void CMyGame3DEffectEx::Scale(float x, float y, float z, int a, bool b) {
    sim::Record("CMyGame3DEffectEx::Scale", JournalName(), {x, y, z, a, b});
}

bool CMyGame3DEffectEx::TestEffect(const char* name) const {
    // Exact, case-sensitive match; false for a null name and while no effect is set. Leaves no
    // journal entry.
    return name && !effectName.empty() && effectName == name;
}

void CMyGame3DEffectEx::SetFrameByPercent(const char* part, int frame, int16_t percent, int base) {
    sim::Record("CMyGame3DEffectEx::SetFrameByPercent", JournalName(),
                {part, frame, percent, base});
}

CScreen3DEffect::CScreen3DEffect() = default;

CScreen3DEffect::~CScreen3DEffect() = default;

void CScreen3DEffect::Clear() {
    sim::Record("CScreen3DEffect::Clear", JournalName(), {});
    effectName.clear();
}

void CScreen3DEffect::Show() {
    // Names the effect held at this moment; after Clear that is an empty text, not nil.
    sim::Record("CScreen3DEffect::Show", JournalName(), {effectName}, true);
}

void CScreen3DEffect::Show(C3_POS pos, const char* name) {
    // Journals the name passed in and leaves effectName and screenPos untouched, so TestEffect
    // does not see it.
    sim::Record("CScreen3DEffect::Show", JournalName(), {pos.x, pos.y, name}, true);
}

bool CScreen3DEffect::Add(const char* name, int a, int b, unsigned long c, bool d) {
    sim::Record("CScreen3DEffect::Add", JournalName(), {name, a, b, c, d});
    if (!name || !*name) return false;
    effectName = name;
    return true;
}

void CScreen3DEffect::SetPosScreen(int x, int y) {
    sim::Record("CScreen3DEffect::SetPosScreen", JournalName(), {x, y});
    // Show() does not report the position; in the journal it appears only through the entry above.
    screenPos = C3_POS{x, y};
}

// --- speech bubbles --------------------------------------------------------

void CSayHello::LuaSetShowPos(int x, int y, bool flag, int a, int b) {
    sim::Record("CSayHello::LuaSetShowPos", sim::detail::SayHelloOwner(this), {x, y, flag, a, b});
    this->x = x;
    this->y = y;
    this->flag = flag;
    this->a = a;
    this->b = b;
}
