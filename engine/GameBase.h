// The engine's game base module: commands and messages to the client, screen
// effects and speech bubbles.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Graphics.h"

namespace gamebase {
// Posts a command to the client.
void PostCmd(int code, int64_t value);
// Sends a message to the client; the receiver reads any record the value
// points at during the call.
void MySendMessage(int code, int64_t value);
}  // namespace gamebase

// The record handed over with message 3253 (add a scene button).
struct ButtonDesc {
    int32_t slot = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t arg4 = 0;
    int32_t arg5 = 0;
    std::string text;
};

class CMyGame3DEffectEx {
public:
    CMyGame3DEffectEx();
    virtual ~CMyGame3DEffectEx();
    virtual bool Add(const char* name, int a, int b, unsigned long c, bool d, bool e, bool f,
                     float g, float h, int i, unsigned long j);
    virtual bool AddConfigEx(int a, int b, int c, unsigned long d, bool e, bool f, bool g, float h,
                             float i, int j);

    // Scales the effect for the screen.
    void Scale(float x, float y, float z, int a, bool b);
    // True when the effect was added under that name.
    bool TestEffect(const char* name) const;
    void SetFrameByPercent(const char* part, int frame, int16_t percent, int base);

    const std::string& GetEffectName() const { return effectName; }
    // A journal label for this effect ("screeneffect#3").
    std::string JournalName() const;

protected:
    std::string effectName;

public:
    uint32_t serial = 0;  // numbers effects in creation order for the journal
};

class CScreen3DEffect : public CMyGame3DEffectEx {
public:
    CScreen3DEffect();
    ~CScreen3DEffect() override;
    virtual void Clear();
    virtual void Show();
    virtual void Show(C3_POS pos, const char* name);
    using CMyGame3DEffectEx::Add;
    virtual bool Add(const char* name, int a, int b, unsigned long c, bool d);

    void SetPosScreen(int x, int y);
    C3_POS GetPosScreen() const { return screenPos; }

protected:
    C3_POS screenPos;
};

class CSayHello {
public:
    // Where the bubble shows: a position, a flag and two engine values.
    void LuaSetShowPos(int x, int y, bool flag, int a, int b);

    int x = 0;
    int y = 0;
    bool flag = false;
    int a = 0;
    int b = 0;
};
