-- The wedding cut-scene of the demo game.
--
--   scene-player run --game examples/demo --dat-key-file examples/demo/demo.key wedding.lua
--
-- Step 1 gathers the couple and the guests, step 2 has the vows in talk
-- windows, step 3 offers a button ("Toss the bouquet") for ten seconds with
-- a countdown, step 4 shows the fireworks or a quiet ending depending on the
-- click, step 5 gives the camera back. Try it with and without
-- --click 0@12000.

local scene = GetScene()
local roles = scene:RoleSetQuery()

-- Set by the button handler below.
bouquetTossed = false

-- The client calls this with the value given to AddButton and the slot.
function OnClickLuaButton(value, slot)
    if value == 77 and not bouquetTossed then
        bouquetTossed = true
        GetScene():SendMsgLua(GET_STR_LUA(2))
        -- Cut the main line's wait short: the scene goes on at once.
        GetScene():EndWaitMain()
    end
end

-- Key releases reach the scene while it controls the input.
function OnKeyUp(key)
    if key == 27 then
        GetScene():LogMyMsg("Esc pressed during the wedding")
    end
end

---------------------------------------------------------------------------
-- Step 1: the guests gather.
scene:SetCurStep(1)
scene:SetControlMouse(1)
scene:SetHideCtrl(1)
scene:SetCanUseEsc(1)
scene:AftSecCanUseEsc(5000)
scene:SetCtrlView(1)
scene:SetHeroShow(0)
scene:SetShowNpc(0)

-- Copies of the couple (the hero is the groom) and of everyone around.
local groom = roles:QueryGroomPlayer()
local bride = roles:QueryBridePlayer()
local guests = roles:CreateViewOtherPlayer()
scene:DebugMsg("guests copied: " .. guests)

groom:SetPos(100, 100)
bride:SetPos(106, 100)
groom:SetDirection(2)
bride:SetDirection(6)

-- The altar and a lamp on the map, petals that stay until the end.
scene:CreateObject(0, 100, 103, 98, 0)
scene:CreateObject(3, 7, 101, 98, 0)
local petals = scene:AddEffect("wedding_petals", 103, 100, 1)
scene:AddEffect("sparkle", 103, 99, 0)

scene:SetViewPosByCell(103, 100)
scene:SetCameraScale(120, 0, 500)
scene:ChangeSceneColor(1, 8000)
scene:SoundPostEvent("wedding_march")

scene:OpenTalkWnd(7, "Friends, welcome to the wedding of " .. groom:GetName() .. " and " ..
    bride:GetName() .. "!", 3000, 0, 0, 600, 150)
groom:WalkTo(102, 100)
bride:WalkTo(104, 100)
scene:WaitMilSec(3000)
scene:OnStepEnd(1, 1)

---------------------------------------------------------------------------
-- Step 2: the vows, in the player style of the talk window.
scene:SetCurStep(2)
scene:SetViewPosition(2, 0)
scene:OpenTalkWndOff_L(90, 40, 3, "I will, today and every day.", 2500, 200, 420, 300, 0, 2,
    groom:GetName())
scene:WaitMilSec(2500)
scene:OpenTalkWndOff_L(90, 40, 3, "And so will I.", 2500, 200, 420, 300, 0, 2, bride:GetName())
bride:SetAction(100)
scene:WaitMilSec(2500)
scene:OnStepEnd(2, 1)

---------------------------------------------------------------------------
-- Step 3: ten seconds to toss the bouquet.
scene:SetCurStep(3)
scene:AddButton("Toss the bouquet", 900, 700, 120, 40, 77, 0)
scene:AwardTip("The bouquet is yours to toss")
scene:AllWaitMilSec(10000)
scene:WaitMilSec(10000)  -- ends early when the button is clicked
scene:DelButton(0)
scene:OnStepEnd(3, 1)

---------------------------------------------------------------------------
-- Step 4: fireworks, or a quiet ending.
scene:SetCurStep(4)
if bouquetTossed then
    scene:SetShakeScreen(200, 3)
    local sky = scene:AddScreenEffect("fireworks", 512, 200)
    -- The fireworks scene is shipped encrypted: script/fireworks.dat.
    RunScript("fireworks.lua", 0, 0)
    scene:WaitMilSec(2000)
    scene:DeleteScreenEffect("fireworks")
else
    scene:SetDarkScreen(60)
    scene:OpenTalkWnd(7, "The bouquet stays with the bride.", 2000, 0, 0, 600, 150)
    scene:WaitMilSec(2000)
    scene:SetLightScreen(0)
end

-- A progress bar while the guests leave.
local bar = scene:InitProgress(40, 0)
bar:SetStyle("WeddingBar")
for percent = 20, 100, 20 do
    bar:SetProgressCur(percent)
    scene:WaitMilSec(400)
end
scene:DeleteProgress()
scene:CleanEffect(petals)
scene:OnStepEnd(4, 1)

---------------------------------------------------------------------------
-- Step 5: the camera goes back to the hero and the scene ends.
scene:SetCurStep(5)
scene:SetHeroShow(1)
scene:SetCtrlView(0)
scene:OnStepEnd(5, 0)
