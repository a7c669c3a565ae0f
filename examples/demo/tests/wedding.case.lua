-- The wedding as it plays when nobody clicks: the quiet ending. Its timeline
-- is approved in wedding.case.timeline.
return {
    scene = "wedding.lua",
    game = "..",
    key_file = "demo.key",
    -- NotifyDelete names the deleted object by its address, which differs
    -- from run to run: those lines are left out of the comparison.
    ignore = { "NotifyDelete" },
    contains = { "OnStepEnd" },
}
