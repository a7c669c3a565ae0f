#include "tools/scene_player/ApiDescriptions.h"

namespace player {

namespace {

// The client hooks: the library's own scenes answer them with nothing; a
// client that derives its scene class from LuaSceneScript gives them meaning.
#define CLIENT_HOOK(name, what)                                      \
    {                                                                \
        "LuaSceneScript", name, "...: any", "...: any",              \
            "Client hook (" what                                     \
            "): answered by the game client's own scene class; the " \
            "library alone returns nothing."                         \
    }

// One row per class: its Lua name, then its description. The name is a key as well as text: method
// rows repeat it as their owner, and result lists use it as a type, as in "bar: LuaProgress?". The
// compiler does not check that these strings agree, so renaming a class means changing this row,
// its method rows and the lists that mention it. Global functions have the owner "", which has no
// row here. Neighbouring string literals are joined without a space, so a description split over
// two lines needs its own space at the break.
const ClassDoc kClasses[] = {
    {"LuaSceneScript",
     "A running scene script (cut-scene); GetScene() gives the caller's own scene."},
    {"LuaProgress", "The scene's progress bar, centred on the screen (InitProgress)."},
    {"Lua3DMapEffect", "An animated effect placed on the map at a cell (AddEffect)."},
    {"LuaMyTimer", "A millisecond interval timer that the script starts and polls (CreateTimer)."},
    {"LuaScreen3DEffect", "An animated effect on the screen itself (AddScreenEffect)."},
    {"Lua3DMapMergeObj", "A merged terrain object on the map (CreateObject kinds 0 to 2)."},
    {"Lua3DMapSingleObj", "A single terrain item on the map (CreateObject kind 3)."},
    {"LuaRoleSet",
     "The scene's maker and memory of role puppets (RoleSetQuery); its puppets are removed "
     "when the scene ends."},
    {"LuaPlayer",
     "A role puppet: a scripted copy of a role (or a new role) that the scene moves and "
     "dresses without touching the real one."},
    {"CLuaTimeManager",
     "The game server's clock; registered by the game client, not by the library's host."},
};

const MethodDoc kMethods[] = {
    // ---- global functions ---------------------------------------------------------
    {"", "RunScript", "fileName: string, repeatCount: integer, repeatIntervalMs: integer", "",
     "Starts a new scene from script/<fileName> (.lua or .dat), run repeatCount more times "
     "repeatIntervalMs apart."},
    {"", "StopScript", "fileName: string", "",
     "Finishes every scene of that file; they are removed on the next update."},
    {"", "GetScene", "", "scene: LuaSceneScript",
     "The scene that runs the calling script (nothing outside a scene)."},
    {"", "Random", "low: integer, high: integer", "value: integer",
     "A random integer between low and high from the game's random generator."},
    {"", "GET_STR_LUA", "id: integer", "text: string?",
     "The localised text of that id from the game's string table (nil when there is none)."},

    // ---- LuaSceneScript -----------------------------------------------------------
    {"LuaSceneScript", "OpenTalkWnd",
     "faceId: integer, text: string, durationMs: integer, boxX: integer, boxY: integer, "
     "width: integer, height: integer, style?: integer, name?: string",
     "",
     "Opens the talk window for durationMs: style 0 (default) is the NPC dialog with face "
     "faceId, other styles the player panel with a portrait and the speaker's name."},
    {"LuaSceneScript", "OpenTalkWndOff_L",
     "textX: integer, textY: integer, faceId: integer, text: string, durationMs: integer, "
     "boxX: integer, boxY: integer, width: integer, height: integer, style?: integer, "
     "name?: string",
     "", "Opens the talk window like OpenTalkWnd, with the text at (textX, textY) from the panel."},
    {"LuaSceneScript", "SendMsgLua", "text: string", "", "Posts a text message to the client."},
    {"LuaSceneScript", "Stop", "", "",
     "Ends the scene now: no wait of its threads returns (the caller runs on to its next "
     "wait) and it is removed on the next update."},
    {"LuaSceneScript", "OnStepEnd", "step: integer, goOn: integer", "",
     "Tells the client that step ended; goOn 0 finishes the scene first."},
    {"LuaSceneScript", "AllWaitMilSec", "ms: integer", "",
     "Starts the on-screen countdown of a scene-wide wait of ms (the wait bar and its label)."},
    {"LuaSceneScript", "WaitMilSec", "ms: integer", "",
     "Suspends the calling coroutine for ms milliseconds of game time."},
    {"LuaSceneScript", "AddMainWaitMilSec", "ms: integer", "",
     "Adds ms to the main line's wait (a negative ms shortens or ends it); starts a wait when "
     "there is none."},
    {"LuaSceneScript", "EndWaitMain", "", "", "Ends the main line's wait and resumes it now."},
    {"LuaSceneScript", "SetControlMouse", "flag: integer", "",
     "Takes the input (1): key releases then go to the script's OnKeyUp."},
    {"LuaSceneScript", "RoleSetQuery", "", "roleSet: LuaRoleSet?",
     "The scene's role set (made on first use), which makes the role puppets."},
    {"LuaSceneScript", "SetHideCtrl", "flag: integer", "",
     "Asks the client to hide its controls (1) or show them (0)."},
    {"LuaSceneScript", "SetCanUseEsc", "flag: integer", "",
     "Lets the player skip the scene with Esc (1); the skip hint is drawn while allowed."},
    {"LuaSceneScript", "AwardTip", "text: string", "",
     "The tip text the countdown message sends to the client."},
    {"LuaSceneScript", "AftSecCanUseEsc", "ms: integer", "",
     "Allows Esc only ms from now; the hint counts the seconds down until then."},
    {"LuaSceneScript", "SoundPostEvent", "eventName: string", "", "Plays a sound event."},
    {"LuaSceneScript", "SetShakeScreen", "delayMs: integer, value: integer", "",
     "Shakes the screen once delayMs has passed (value is passed to the engine); 0 stops it."},
    {"LuaSceneScript", "SetCallProcessTimerMil", "ms: integer", "",
     "Calls the script's global ProcessTimer every ms milliseconds from now on."},
    {"LuaSceneScript", "AddButton",
     "text: string, x: integer, y: integer, arg4: integer, arg5: integer, value: integer, "
     "slot: integer",
     "",
     "Shows a clickable button at (x, y); a click calls OnClickLuaButton(value, slot) (value is "
     "kept for slots 0 and 1 only)."},
    {"LuaSceneScript", "DelButton", "slot?: integer", "", "Removes button slot (default 0)."},
    {"LuaSceneScript", "CreateTimer", "", "timer: LuaMyTimer?",
     "A new timer that the scene owns; the script starts and polls it."},
    {"LuaSceneScript", "SetDarkScreen", "level: integer", "",
     "Darkens the screen to level (shown by the client)."},
    {"LuaSceneScript", "SetLightScreen", "level: integer", "",
     "Ends the dark screen, leaving level as the shade."},
    {"LuaSceneScript", "GetMapIDDoc", "", "docId: integer", "The current map's document id."},
    {"LuaSceneScript", "SetQutMode", "flag: integer", "",
     "Switches the client's quit mode on (1) or off (0)."},
    {"LuaSceneScript", "InitProgress", "vertical: integer, horizontal: integer",
     "bar: LuaProgress?",
     "The scene's progress bar (made on first use), moved from the screen centre by the "
     "offsets."},
    {"LuaSceneScript", "DeleteProgress", "", "", "Removes the progress bar."},
    {"LuaSceneScript", "ChangeSceneColor", "a: integer, b: integer", "",
     "Tints the scene; the tint is reset when the scene ends."},
    {"LuaSceneScript", "DoFileNew", "fileName: string", "",
     "Runs another script file (found like scene files, .dat decrypted) in this scene."},
    {"LuaSceneScript", "GetRootPath", "", "path: string",
     "The game's root folder with a trailing '/' (empty with packed resources)."},
    {"LuaSceneScript", "AddScreenEffect", "name: string, x: integer, y: integer",
     "effect: LuaScreen3DEffect?", "Shows the screen effect name at (x, y), scaled to the screen."},
    {"LuaSceneScript", "DeleteScreenEffect", "name: string", "",
     "Removes the oldest screen effect of that name."},
    {"LuaSceneScript", "AddEffect", "name: string, cellX: integer, cellY: integer, keep: integer",
     "effect: Lua3DMapEffect?",
     "Places the map effect name at a cell; keep 0 plays it once, otherwise it stays until "
     "CleanEffect or the scene's end."},
    {"LuaSceneScript", "CleanEffect", "effect: Lua3DMapEffect", "",
     "Removes a kept map effect (effects added with keep 0 are left alone)."},
    {"LuaSceneScript", "CreateObject",
     "kind: number, dataId: number, cellX: number, cellY: number, direction: number, "
     "id?: number",
     "object: Lua3DMapMergeObj|Lua3DMapSingleObj",
     "Places a map object from the game's data (kinds 0 to 2 merged, 3 single) with id or a "
     "new one; removed at the scene's end. An id of the scene's own object replaces that "
     "object; an id another scene's object holds gives nothing."},
    {"LuaSceneScript", "GetObject", "kind: number, id: number",
     "object: Lua3DMapMergeObj|Lua3DMapSingleObj",
     "The map object of that id made by any scene, as the class of kind."},
    {"LuaSceneScript", "CleanObject", "id: number", "",
     "Removes this scene's map object of that id."},
    {"LuaSceneScript", "SetViewPosition", "dx: number, dy: number", "",
     "Centres the view on the hero moved by (dx, dy) cells."},
    {"LuaSceneScript", "SetViewPosByCell", "cellX: integer, cellY: integer", "",
     "Centres the view on a cell."},
    {"LuaSceneScript", "SetCurStep", "step: number", "", "Sets the scene's current step number."},
    {"LuaSceneScript", "SetCtrlView", "flag: number", "",
     "Takes the camera (1) or gives it back to the hero (0); it is given back at the scene's "
     "end."},
    {"LuaSceneScript", "SetShowNpc", "flag: number", "", "Shows (1) or hides (0) the NPCs."},
    {"LuaSceneScript", "SetShowNpcType", "npcType: number, show: number", "",
     "Hides (show 0) or shows again the NPCs of one type."},
    {"LuaSceneScript", "GetCurStep", "", "step: integer",
     "The scene's current step number (-1 before the first SetCurStep)."},
    {"LuaSceneScript", "GetMarryLines", "kind: integer, index: integer", "text: string",
     "A marriage text of the game (kind 0 or the other list)."},
    {"LuaSceneScript", "OpenQRCodeShop", "id: integer", "", "Opens the QR-code shop id."},
    {"LuaSceneScript", "SetMapMark", "x: number, y: number, flag: number", "",
     "Marks (flag not 0) or unmarks a place on the map."},
    {"LuaSceneScript", "SetPosById", "a: number, b: number", "",
     "Sends the client the pair (a, b) as message 4044, once the scene has its role set."},
    {"LuaSceneScript", "OpenInnerWeb", "a: integer, b: integer", "",
     "Opens the in-game web page b * 10000000 + a."},
    {"LuaSceneScript", "CloseInnerWeb", "", "", "Closes the in-game web page."},
    {"LuaSceneScript", "CallAddLuaEffect", "text: string", "",
     "Hands the host an option text (its option value is read from \"1=N\")."},
    {"LuaSceneScript", "CallDelLuaEffect", "text: string", "",
     "Hands the host an extra text and tells the client the effect ended."},
    {"LuaSceneScript", "CallCompleteLuaEffect", "id: integer", "",
     "Tells the drama dialogue that effect id is complete."},
    {"LuaSceneScript", "SetCameraScale", "a: integer, b: integer, c: integer", "",
     "Scales the camera with the three engine values."},
    {"LuaSceneScript", "SetHeroShow", "flag: number", "", "Shows (1) or hides (0) the hero."},
    {"LuaSceneScript", "DoFileEx", "fileName: string, folderKind: integer", "",
     "Runs a script file in this scene from script/ (0), UIScript/ (1), UIscriptTask/ (2) or "
     "the game folder."},
    {"LuaSceneScript", "LuaNetMsgQuery", "...: any", "", "Kept for old scripts; returns nothing."},
    CLIENT_HOOK("WndMgrQuery", "window manager"),
    CLIENT_HOOK("LuaFunctionQuery", "client functions"),
    CLIENT_HOOK("ItemSetQuery", "item set"),
    CLIENT_HOOK("ItemPackageMgrQuery", "item packages"),
    CLIENT_HOOK("TimeManagerQuery", "time manager"),
    {"LuaSceneScript", "LogMyMsg", "text: string", "",
     "Writes \"Lua LogMsg: text\" to the debug log at error level, always."},
    {"LuaSceneScript", "DebugMsg", "text: string", "",
     "Writes \"Lua LogMsg: text\" to the debug log while the host's debug switch is on."},
    {"LuaSceneScript", "AddMsg", "text: string", "", "Adds a line to the game's message list."},
    CLIENT_HOOK("SubWndChangerQuery", "sub-window changer"),
    CLIENT_HOOK("SendLuaMsg", "message to the client"),
    CLIENT_HOOK("GetFormatImg", "formatted picture"),
    CLIENT_HOOK("TechnologyNumber", "number formatting"),
    CLIENT_HOOK("GetFormatNumberText", "number text"),
    CLIENT_HOOK("GetRechargePlatform", "recharge platform"),
    CLIENT_HOOK("BuyMonthCard", "month card"),
    CLIENT_HOOK("CheckLawlessWord", "word filter"),
    CLIENT_HOOK("SaveDataToFile", "save data"),
    CLIENT_HOOK("ReadDataFromFile", "read data"),
    CLIENT_HOOK("OpenInnerWebView", "web view"),
    CLIENT_HOOK("QueryQRCodeShopInfoByActivityCenterID", "QR-code shop"),
    CLIENT_HOOK("GetGetRealUrl", "web address"),
    CLIENT_HOOK("GetTotemLuaData", "totem data"),
    CLIENT_HOOK("SaveImg", "save picture"),
    CLIENT_HOOK("GuideTipsCall", "guide tips"),
    CLIENT_HOOK("PlayUiSound", "interface sound"),
    CLIENT_HOOK("IsInCrossServer", "cross-server state"),
    CLIENT_HOOK("ScreenToWorld", "screen to world position"),
    CLIENT_HOOK("WorldToScreen", "world to screen position"),
    CLIENT_HOOK("CellToScreen", "cell to screen position"),
    CLIENT_HOOK("InitResourceLoading_L", "resource loading"),
    CLIENT_HOOK("UpdateWebShare_L", "web sharing"),

    // ---- LuaProgress ----------------------------------------------------------------
    {"LuaProgress", "SetProgressCur", "percent: integer", "",
     "Fills the bar to percent (0, or above 100, hides it)."},
    {"LuaProgress", "SetStyle", "section: string", "",
     "The section of ani/Control.ANI the bar is drawn with (empty draws nothing)."},

    // ---- Lua3DMapEffect -------------------------------------------------------------
    {"Lua3DMapEffect", "RotateEffect", "a: number, b: number, unused: number", "",
     "Turns the effect by the engine's two rotation values (the third argument is required "
     "but unused)."},
    {"Lua3DMapEffect", "ScaleEffect", "x: number, y: number, z: number", "",
     "Scales the effect by the three factors (1 is its natural size)."},

    // ---- LuaMyTimer -------------------------------------------------------------------
    {"LuaMyTimer", "Update", "", "", "Restarts the current interval from now."},
    {"LuaMyTimer", "IsTimeOut", "", "timeOut: integer",
     "1 once the interval has passed, else 0 (compare with 1: 0 is true in Lua)."},
    {"LuaMyTimer", "ToNextTime", "", "timeOut: integer",
     "Like IsTimeOut, and when 1 the next interval starts."},
    {"LuaMyTimer", "Startup", "ms: integer", "", "Starts the timer with an interval of ms."},
    {"LuaMyTimer", "Clear", "", "", "Stops the timer."},
    {"LuaMyTimer", "IsActive", "", "active: integer", "1 between Startup and Clear, else 0."},
    {"LuaMyTimer", "GetInterval", "", "ms: integer", "The interval in milliseconds."},
    {"LuaMyTimer", "GetLeaveTime", "", "ms: integer", "Milliseconds left of the current interval."},
    {"LuaMyTimer", "GetPassTime", "", "ms: integer",
     "Milliseconds passed of the current interval."},

    // ---- LuaScreen3DEffect ------------------------------------------------------------
    {"LuaScreen3DEffect", "SetFrameByPercent", "part: string, frame: integer, percent: integer", "",
     "Sets a part of the effect to a frame by percent (percent cut to 16 bits)."},
    {"LuaScreen3DEffect", "Clear", "", "", "Clears the effect's animation."},

    // ---- Lua3DMapMergeObj -------------------------------------------------------------
    {"Lua3DMapMergeObj", "SetObjAction", "a: number, b: number, c: number", "",
     "Kept for old scripts: reads its three numbers and does nothing."},
    {"Lua3DMapMergeObj", "SetShow", "show: number", "", "Shows (not 0) or hides (0) the object."},
    {"Lua3DMapMergeObj", "BeginShake", "amplitude: integer", "",
     "Starts shaking the object by amplitude around its place."},
    {"Lua3DMapMergeObj", "EndShake", "", "", "Stops the shake."},
    {"Lua3DMapMergeObj", "SetScale", "xPercent: number, yPercent: number, zPercent: number", "",
     "Scales the object in percent (100 is its natural size)."},
    {"Lua3DMapMergeObj", "GetID", "", "id: integer",
     "The id of the most recently created merged object (the same for every one)."},

    // ---- Lua3DMapSingleObj ------------------------------------------------------------
    {"Lua3DMapSingleObj", "SetObjAction", "a: number, b: number, c: number", "",
     "Kept for old scripts: reads its three numbers and does nothing."},
    {"Lua3DMapSingleObj", "SetShow", "show: number", "", "Shows (not 0) or hides (0) the item."},
    {"Lua3DMapSingleObj", "BeginShake", "amplitude: integer", "",
     "Starts shaking the item by amplitude around its place."},
    {"Lua3DMapSingleObj", "EndShake", "", "", "Stops the shake."},
    {"Lua3DMapSingleObj", "SetScale", "xPercent: number, yPercent: number, zPercent: number", "",
     "Scales the item in percent (100 is its natural size)."},
    {"Lua3DMapSingleObj", "GetID", "", "id: integer",
     "The id of the most recently created single item (the same for every one)."},

    // ---- LuaRoleSet ---------------------------------------------------------------------
    {"LuaRoleSet", "QueryHero", "", "puppet: LuaPlayer?",
     "The copy of the hero (made on the first call)."},
    {"LuaRoleSet", "QueryHeroMate", "", "puppet: LuaPlayer?",
     "A copy of the hero's spouse, when the spouse is around."},
    {"LuaRoleSet", "QueryTeamMember", "", "puppet: LuaPlayer?",
     "A copy of the first of the hero's team mates who is around (a team of two or more)."},
    {"LuaRoleSet", "AddPlayer", "look: integer, x: integer, y: integer, name: string, id?: number",
     "puppet: LuaPlayer",
     "A new role of look named name at cell (x, y), copying nobody; id defaults to a new "
     "puppet id."},
    {"LuaRoleSet", "GetPlayer", "id: number", "puppet: LuaPlayer?",
     "The role of that id, when scripts may reach it (nil otherwise)."},
    {"LuaRoleSet", "QueryGroomPlayer", "", "puppet: LuaPlayer?",
     "The puppet that stands for the groom (the hero's copy when the hero is the groom)."},
    {"LuaRoleSet", "QueryBridePlayer", "", "puppet: LuaPlayer?",
     "The puppet that stands for the bride (the hero's copy when the hero is the bride)."},
    {"LuaRoleSet", "CreateViewOtherPlayer", "", "count: integer",
     "Copies every other player around the hero except the couple; how many were made."},
    {"LuaRoleSet", "SetViewPlayerPosExceptGroomAndBride",
     "unused: number, xRange: number, yRange: number, firstIndex: number", "count: integer",
     "Scatters the puppets made from firstIndex on (not the couple) within the ranges; how "
     "many moved."},
    {"LuaRoleSet", "GetLuaCreatePlayerAmount", "", "count: integer",
     "How many puppets this role set has made."},
    {"LuaRoleSet", "CreatPlayerById", "id: number", "puppet: LuaPlayer?",
     "A new copy of the role of that id (every call makes another)."},
    {"LuaRoleSet", "RealPlayerSay",
     "roleId: integer, text: string, value: integer, x: integer, y: integer, extra?: integer", "",
     "Makes a real role of the game (not a puppet) say text."},

    // ---- LuaPlayer ------------------------------------------------------------------------
    {"LuaPlayer", "SetPos", "x: integer, y: integer", "", "Places the puppet at cell (x, y)."},
    {"LuaPlayer", "GetPos", "", "x: integer, y: integer", "The puppet's cell."},
    {"LuaPlayer", "RunTo", "x: integer, y: integer", "", "Runs the puppet to cell (x, y)."},
    {"LuaPlayer", "WalkTo", "x: integer, y: integer", "", "Walks the puppet to cell (x, y)."},
    {"LuaPlayer", "SetDirection", "dir: integer", "", "Turns the puppet to direction dir."},
    {"LuaPlayer", "SetAction", "action: integer", "",
     "Plays action number action in the puppet's direction."},
    {"LuaPlayer", "SetImmediatelyAction", "action: integer", "",
     "Plays action number action at once, cutting the current one short."},
    {"LuaPlayer", "SetShow", "show: integer, byName?: integer", "",
     "Shows (not 0) or hides (0) the puppet, or with byName not 0 the game's role of its name."},
    {"LuaPlayer", "GetSex", "", "sex: integer", "The puppet's sex."},
    {"LuaPlayer", "BeginShake", "amplitude: integer", "",
     "Starts shaking the puppet by amplitude around its place."},
    {"LuaPlayer", "EndShake", "", "", "Stops the shake."},
    {"LuaPlayer", "SetArmor", "type: integer", "", "Dresses the puppet in armour type."},
    {"LuaPlayer", "GetArmor", "", "type: integer", "The puppet's armour type."},
    {"LuaPlayer", "SetRWeapon", "type: integer", "", "Puts weapon type in the right hand."},
    {"LuaPlayer", "SetInstrument", "type: integer", "", "Gives the puppet instrument type."},
    {"LuaPlayer", "SetMiscShow", "flag: integer", "",
     "Shows (not 0) or hides (0) the puppet's misc item."},
    {"LuaPlayer", "NpcCallOut",
     "text: string, number2: integer, flag3: integer, text4: string, ...: any", "",
     "Shows an NPC call-out (4, 5, 7, 9, 10, 11, 12 or 14 arguments); the puppet is not used."},
    {"LuaPlayer", "SayDrama",
     "text: string, value: integer, number3: integer, mode: integer, text2: string, "
     "number6: integer, number7: integer",
     "", "Opens the client's drama dialogue with two lines."},
    {"LuaPlayer", "CloseSayDrama", "", "", "Closes the drama dialogue."},
    {"LuaPlayer", "Say", "text: string, value: integer, x: integer, y: integer, bubble?: integer",
     "", "The puppet says text, shown at (x, y) (bubble flag: default 1)."},
    {"LuaPlayer", "SayEx",
     "text: string, value: integer, x: integer, y: integer, a: integer, b: integer", "",
     "The puppet says text in the second speech form, with the engine's values a and b."},
    {"LuaPlayer", "AddEffect", "name: string", "", "Plays the effect name on the puppet."},
    {"LuaPlayer", "AddPartEffect", "name: string, part: integer", "part: lightuserdata?",
     "Plays an effect on a body part (1 armet, 3 body, 5 right weapon, 6 left weapon, 7 mount, "
     "35 misc); the part's handle."},
    {"LuaPlayer", "SetZoomPercent", "percent: integer", "", "Zooms the puppet to percent."},
    {"LuaPlayer", "SetAlaph", "durationMs: integer, fadeOut: integer", "",
     "Fades the puppet out (fadeOut 1) or in (0) over durationMs."},
    {"LuaPlayer", "SetLook", "look: integer", "", "Gives the puppet look number look."},
    {"LuaPlayer", "GetLook", "", "look: integer", "The puppet's look number."},
    {"LuaPlayer", "SetHair", "hair: integer", "", "Gives the puppet hair style hair."},
    {"LuaPlayer", "SetFace", "face: integer", "", "Gives the puppet face face."},
    {"LuaPlayer", "GetFace", "", "face: integer", "The puppet's face."},
    {"LuaPlayer", "SetModelFace", "modelFace: integer", "", "Sets the model's face."},
    {"LuaPlayer", "GetModelFace", "", "modelFace: integer", "The model's face."},
    {"LuaPlayer", "SetMount", "mount: integer", "", "Puts the puppet on mount (0: none)."},
    {"LuaPlayer", "SetDoubleMount", "partnerId: number, value: number, mount: integer", "",
     "Puts the puppet and the role partnerId on one mount."},
    {"LuaPlayer", "StopDoubleMount", "partnerId: number", "",
     "Ends the double mount with the role partnerId."},
    {"LuaPlayer", "SetDoubleAction", "partnerId: number, kind: number, value: integer", "",
     "Starts the double action kind with the role partnerId."},
    {"LuaPlayer", "StopDoubleAction", "partnerId: number, kind: number", "",
     "Ends the double action kind with the role partnerId."},
    {"LuaPlayer", "SendEvent", "event: integer", "",
     "Sends scene event event to the client (29 suspends the calling script; 30 ends it when "
     "the couple is incomplete)."},
    {"LuaPlayer", "GetId", "", "id: integer", "The puppet's role id."},
    {"LuaPlayer", "GetName", "", "name: string", "The puppet's name."},
    {"LuaPlayer", "IsGroom", "", "groom: integer",
     "1 when the hero (whoever the puppet copies) is the groom, else 0."},
    {"LuaPlayer", "IsBride", "", "bride: integer",
     "1 when the hero (whoever the puppet copies) is the bride, else 0."},
    {"LuaPlayer", "SetHide", "value: number", "",
     "Marks the puppet's name hidden (not 0): the game hides its own role of that name."},
    {"LuaPlayer", "SetMapMark", "...: any", "", "Kept for old scripts; does nothing."},
    {"LuaPlayer", "SetCtrlMapView", "value: number", "",
     "Marks the puppet's name as the one the map view follows (not 0)."},
    {"LuaPlayer", "SetType", "value: number", "", "Sets the script's own type number."},
    {"LuaPlayer", "GetType", "", "value: integer", "The script's own type number."},

    // ---- CLuaTimeManager ------------------------------------------------------------------
    {"CLuaTimeManager", "GetCurServerSec", "unused?: integer", "seconds: number",
     "The game server's clock in seconds."},
    {"CLuaTimeManager", "GetCurServerData", "unused?: integer",
     "year: integer, month: integer, day: integer, hour: integer, minute: integer, "
     "second: integer",
     "The game server's date and time (month 1 to 12)."},
};

#undef CLIENT_HOOK

// These calls go the other way from the rows of kMethods: the script defines the global function
// and the host calls it. A row therefore has no owner and no result list, just name, parameters
// and description. Several rows depend on a scene method and must stay in step with its text. For
// AddButton with value 42 and slot 1, a click is described as OnClickLuaButton(42, 1); with slot 5
// it is OnClickLuaButton(0, 5), because the value is kept for slots 0 and 1 only.
const CallbackDoc kCallbacks[] = {
    {"ProcessTimer", "", "Called every SetCallProcessTimerMil period, in a coroutine of its own."},
    {"OnClickLuaButton", "value: integer, slot: integer",
     "Called when the player clicks an AddButton button: the value stored for the slot (0 "
     "for slots other than 0 and 1) and the slot."},
    {"NotifyCreatePlayer", "roleId: integer",
     "Called once for every other player present when the client asks."},
    {"OnKeyUp", "key: integer", "Called on a key release while the scene has SetControlMouse(1)."},
    {"SetActionType", "actionType: integer",
     "Called in every scene when the client's action type changes."},
};

}  // namespace

// Gives the class rows in table order, with LuaSceneScript first and CLuaTimeManager last. That
// last class is described as registered by the game client, so a caller that compares this list
// with the classes a library host has bound must expect one more name here. The method table
// groups its rows in the same class order, which lets a listing walk both side by side, though the
// lookups below do not depend on it.
std::span<const ClassDoc> ClassDocs() {
    // The span takes its length from the array type, so a new row is included without a count to
    // update. It copies no rows and owns nothing; it stays valid after the return because the
    // array has static storage. The elements are const, so a caller can't alter the shared text
    // through it.
    return kClasses;
}

// Gives global functions and class methods in one sequence, the globals first with "" as owner. A
// caller that wants the methods of one class has to filter by owner, since no index by class is
// kept. The name alone does not identify a row: SetShow, for example, occurs under
// Lua3DMapMergeObj, Lua3DMapSingleObj and LuaPlayer, and the last of these takes an optional
// second argument that the other two do not. Code that builds a map from these rows must keep the
// owner, or a list of rows for each name.
std::span<const MethodDoc> MethodDocs() {
    // The rows made by CLIENT_HOOK are ordinary elements by this point, with owner LuaSceneScript
    // and "...: any" for both parameters and results. The macro joins its second argument to the
    // surrounding literals, so that argument must be a string literal itself: "save picture"
    // becomes "Client hook (save picture): answered by ...". No field of its own marks a hook row.
    return kMethods;
}

// Gives the functions a script may define for the host to call. They are kept apart from the
// global functions of MethodDocs, although both are plain Lua globals, because the caller and the
// callee change places. There is no lookup by name for them, so code that wants one callback walks
// this span. FindMethodDoc does not search them either: the owner "" with the name "ProcessTimer"
// gives null.
std::span<const CallbackDoc> CallbackDocs() {
    // As with the other two tables, the array is local to this source file by its unnamed
    // namespace, and this span is the way out for it. Callers may keep pointers to the rows for as
    // long as the program's static data lives.
    return kCallbacks;
}

// Finds the row of a class by its exact Lua name, letter case included, and returns null when
// there is none. Null is a normal answer and callers must test for it. The owner "" of a global
// function gives null, so code that goes from a method row to its class needs a branch for
// globals. Type text from a result list must be taken apart first: "LuaProgress?" does not match
// because of the question mark, and "Lua3DMapMergeObj|Lua3DMapSingleObj" holds two names and
// matches neither.
const ClassDoc* FindClassDoc(std::string_view name) {
    // The loop variable has to be a reference. The function returns its address, and with a copy
    // that address would point to a local object that is gone after the return. A plain walk from
    // the first row is enough for a table of ten short rows, and it leaves no second index to keep
    // in step with the table.
    for (const ClassDoc& doc : kClasses) {
        // The comparison goes by the length of the view, so the name may be a slice of a longer
        // text and needs no terminating zero. A prefix does not match: "LuaPlay" is not
        // "LuaPlayer". The pointer returned leads into the static table, so the caller must not
        // delete it and may keep it after the text behind the name is gone.
        if (name == doc.name) return &doc;
    }
    // Reached when every row has been compared without a match, which includes an empty name,
    // since no class row has one.
    return nullptr;
}

// Finds one function or method by owner and name together, both matched exactly. For a global
// function the owner is "": ("", "Random") finds its row, while ("LuaSceneScript", "Random") gives
// null. The search does not fall back from a class to the globals or to another class, so a caller
// that knows only a method name has to walk MethodDocs and deal with several matches. Null means
// that the table has no such row, which is not proof that a running host lacks the method.
const MethodDoc* FindMethodDoc(std::string_view owner, std::string_view name) {
    // The rows are visited in table order, so if a pair of owner and name were entered twice, the
    // first row would be returned here while MethodDocs would still list both. Keep each pair
    // unique when adding rows. The reference matters for the same reason as in FindClassDoc, since
    // the address of the row is what goes back to the caller.
    for (const MethodDoc& doc : kMethods) {
        // Both halves are needed to choose the right row. For ("LuaPlayer", "AddEffect") the
        // scene's AddEffect comes first in the table, but its owner differs and the walk goes on
        // to the puppet's row. That row takes just a name, where the scene's takes a name, two
        // cell coordinates and a keep flag, so a match by name alone would give the wrong
        // parameters. The owner is tested first, and the name is compared only in rows of that
        // class.
        if (owner == doc.owner && name == doc.name) return &doc;
    }
    // An unknown owner, an unknown name and a known name under the wrong owner all end here, and
    // the result does not tell them apart. A caller that wants to report which half was wrong can
    // ask FindClassDoc about the owner, keeping in mind that "" is a valid owner here but not a
    // class there.
    return nullptr;
}

}  // namespace player
