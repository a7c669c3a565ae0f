-- The world of the run tests.
return {
    hero = { id = 501, name = "Tester", cell = { 10, 10 } },
    texts = { [100705] = "10 10", [705920] = "Esc skips" },
    strings = { [3] = "from the world file" },
    plots = { [5] = "plot5" },
}
