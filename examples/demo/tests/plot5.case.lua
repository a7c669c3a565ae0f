-- A late guest: a pending start of plot kind 5 runs script/plot5.lua beside
-- the wedding. The trace is approved in plot5.case.trace, without the
-- drawing calls every frame makes (they would be most of it).
return {
    scene = "wedding.lua",
    game = "..",
    key_file = "demo.key",
    args = { "--plot", "5:Cato@4000" },
    golden = "trace",
    ignore = { '"drawing":true' },
    contains = { "Sorry I am late!" },
}
