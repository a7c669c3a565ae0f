-- The fireworks over the wedding: a scene of its own that the wedding starts
-- with RunScript("fireworks.lua", 0, 0). It ships encrypted as
-- script/fireworks.dat (this file is its source; see docs/scene-player.md
-- for how the .dat is made); the host finds the .dat when no .lua exists.
local scene = GetScene()
for burst = 1, 3 do
    scene:AddEffect("firework_burst", 100 + burst * 2, 96, 0)
    scene:WaitMilSec(500)
end
