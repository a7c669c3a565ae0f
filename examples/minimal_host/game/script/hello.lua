-- The minimal host's scene: counts its frames' worth of waits, then ends.
local scene = GetScene()

greeting = "hello from the scene"

-- Called by the host in a coroutine of the scene.
function Greet(name)
    greeting = "hello, " .. name
end

function Fail()
    error("this one fails on purpose")
end

steps = 0
for _ = 1, 3 do
    scene:WaitMilSec(20)
    steps = steps + 1
end
