// The scene's per-frame overlays: the skip hint or countdown with the wait
// bar of a scene-wide wait (drawn by presentation/SceneDrawing.cpp), the
// screen effects and progress bar, and the talk window.
#include "presentation/SceneDrawing.h"
#include "map_objects/LuaProgress.h"
#include "map_objects/LuaScreen3DEffect.h"
#include "presentation/LuaWnd.h"
#include "scene/LuaSceneScript.h"

void LuaSceneScript::ShowEscInfo() {
    if (!canUseEsc) return;
    overlay::EscState state;
    state.escAllowedAt = escAllowedAt;
    state.allWaitStart = allWaitStart;
    state.allWaitLeft = allWaitLeft;
    state.allWaitTotal = allWaitTotal;
    overlay::ShowEscInfo(state, countdownText, waitLabelText);
}

void LuaSceneScript::ShowEffects() {
    for (LuaScreen3DEffect* effect : screenEffects)
        effect->Show();
    if (progress != nullptr) progress->Draw();
}

void LuaSceneScript::ShowTalkWnd() {
    if (talkWnd != nullptr) talkWnd->Show();
}
