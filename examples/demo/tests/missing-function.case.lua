-- A call of a function the scene does not have fails the run: the case
-- expects exit status 1 and says why.
return {
    scene = "wedding.lua",
    game = "..",
    key_file = "demo.key",
    args = { "--call", "TossBouquet:now@2000" },
    golden = false,
    status = 1,
    contains = { "no global function TossBouquet" },
}
