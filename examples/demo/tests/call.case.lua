-- The client calls the wedding's key handler in the scene (RunScriptFunc)
-- and then releases Esc: only the key release counts as Esc, since a call
-- hands its text over as a string ("27", not 27).
return {
    scene = "wedding.lua",
    game = "..",
    key_file = "demo.key",
    args = { "--call", "OnKeyUp:27@2000", "--key", "27@6000" },
    golden = false,
    contains = { "RunScriptFunc", "Esc pressed during the wedding" },
    excludes = { "lua error" },
}
