// The overlay of a scene the player may skip: the skip hint or the countdown
// until skipping is allowed, and the wait bar with its label during a
// scene-wide wait, drawn each frame while the scene may be skipped.
#pragma once

#include <cstdint>

#include "engine/BaseServices.h"

namespace overlay {

// The scene's times the overlay is drawn from, in milliseconds of the tick
// clock.
struct EscState {
    uint32_t escAllowedAt = 0;  // when skipping is allowed; 0 shows the hint
    uint32_t allWaitStart = 0;  // the scene-wide wait: its start,
    uint32_t allWaitLeft = 0;   // what was left of it then (0: no wait),
    uint32_t allWaitTotal = 0;  // and its whole length
};

// Draws the hint or the countdown, then the wait bar and its label when a
// scene-wide wait runs. countdownText and waitLabelText are the scene's texts
// kept between frames: a format text that fails leaves the previous text.
void ShowEscInfo(const EscState& scene, CMyString& countdownText, CMyString& waitLabelText);

}  // namespace overlay
