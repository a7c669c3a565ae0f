// The scene's per-frame overlays: the skip hint or countdown with the wait
// bar of a scene-wide wait (drawn by presentation/SceneDrawing.cpp), the
// screen effects and progress bar, and the talk window.
#include <new>

#include "map_objects/LuaProgress.h"
#include "map_objects/LuaScreen3DEffect.h"
#include "presentation/LuaWnd.h"
#include "presentation/SceneDrawing.h"
#include "scene/LuaSceneScript.h"

void LuaSceneScript::ShowEscInfo() {
    if (!canUseEsc) return;
    overlay::EscState state;
    state.escAllowedAt = escAllowedAt;
    state.allWaitStart = allWaitStart;
    state.allWaitLeft = allWaitLeft;
    state.allWaitTotal = allWaitTotal;
    if (escTexts == nullptr) escTexts.reset(new (std::nothrow) EscTexts);
    if (escTexts == nullptr) {
        // Without memory for the kept texts, this frame draws from fresh ones.
        EscTexts texts;
        overlay::ShowEscInfo(state, texts.countdownText, texts.waitLabelText);
        return;
    }
    overlay::ShowEscInfo(state, escTexts->countdownText, escTexts->waitLabelText);
}

void LuaSceneScript::ShowEffects() {
    for (LuaScreen3DEffect* effect : screenEffects)
        effect->Show();
    if (progress != nullptr) progress->Draw();
}

void LuaSceneScript::ShowTalkWnd() {
    if (talkWnd != nullptr) talkWnd->Show();
}
