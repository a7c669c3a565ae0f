-- The bouquet is tossed (the button's slot 0 is clicked in step 3), so the
-- fireworks scene, shipped encrypted, plays too.
return {
    scene = "wedding.lua",
    game = "..",
    key_file = "demo.key",
    args = { "--click", "0@12000" },
    contains = { "The bouquet flies!" },
    excludes = { "lua error" },
}
