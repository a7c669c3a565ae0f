-- The wedding as it plays when nobody clicks: the quiet ending. Its timeline
-- is approved in wedding.case.timeline.
return {
    scene = "wedding.lua",
    game = "..",
    key_file = "demo.key",
    contains = { "OnStepEnd" },
}
