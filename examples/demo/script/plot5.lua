-- A plot of kind 5 (the world maps kind 5 to "plot5"). The client queues it
-- with a pending start:
--
--   scene-player run --game examples/demo wedding.lua --plot 5:Cato@4000
--
-- The host starts this file; its main chunk runs first and waits, then the
-- host calls the global function plot5 with the request's text in a side
-- coroutine of the same scene.
local scene = GetScene()

function plot5(guestName)
    local roles = scene:RoleSetQuery()
    local late = roles:AddPlayer(3, 96, 104, guestName or "Late guest")
    late:RunTo(99, 102)
    late:Say("Sorry I am late!", 0, 0, -40)
    scene:WaitMilSec(1500)
    late:SetAction(100)
end

-- The main line keeps the scene alive while the late guest arrives.
scene:WaitMilSec(3000)
