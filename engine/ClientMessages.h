// The codes of what the library sends to the client: messages and commands
// through the game base (gamebase::MySendMessage, gamebase::PostCmd), the
// role module's message type and its text notification. What the client does
// with each is its own; the library fixes only the code and the value it
// passes.
#pragma once

namespace msg {

// ---- gamebase::MySendMessage ------------------------------------------------------
constexpr int kAddButton = 3253;  // the value points at a ButtonDesc
constexpr int kDelButton = 3254;  // the button's slot
constexpr int kPosById = 4044;    // a puppet position pair packed into one value
// A puppet's scene events ("SendEvent"), by event number.
constexpr int kEventRoleId = 4024;     // event 1: the puppet's id
constexpr int kEventScreenPos = 4012;  // event 1: the puppet's packed screen position
constexpr int kEvent9Or10 = 4034;      // events 9 and 10: the event number
constexpr int kEvent13Or14 = 4035;     // events 13 and 14: the event number
constexpr int kEvent29 = 4018;         // event 29: 999
constexpr int kEventOther = 4030;      // event 30 and every number without a code of its own

// ---- gamebase::PostCmd ---------------------------------------------------------------
constexpr int kInnerWeb = 4433;      // the in-game web page to open; 0 closes it
constexpr int kDelLuaEffect = 4488;  // 0
constexpr int kDramaMode = 4601;     // the drama dialogue's mode; mode 2 closes it

// ---- the role module --------------------------------------------------------------------
constexpr int kStartNotice = 709;  // role::BuildMessage type: a timed start request's notice
constexpr int kAwardTip = 4048;    // role::NotifyText code: the all-wait countdown's tip

}  // namespace msg
