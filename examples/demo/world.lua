-- The world the demo scenes run in. scene-player reads it before a run (it
-- is world.lua in the game folder, or the file given with --world) and puts
-- it into the simulated engine. The file is Lua: it runs in a state of its
-- own (base, string, table and math only) and returns one table. Every field
-- may be left out; what is left out keeps the simulated engine's reset state
-- (a hero with id 0, cells of 64 x 32, map document 1000, a 1024 x 768
-- screen). A field the player does not know is an error, so a typo shows.
return {
    -- Screen size in pixels and the font size (CMyBitmap).
    screen = { width = 1024, height = 768, font_size = 12 },

    -- Server clock in seconds at virtual time 0 (GetServerTime adds the
    -- virtual seconds since).
    server_time = 1700000000,

    -- The current map: its document id (GetMapIDDoc) and the cell size in
    -- pixels (Cell2World / World2Cell).
    map = { doc_id = 2001, cell_width = 64, cell_height = 32 },

    -- The local player. cell = {x, y}; mate is the spouse's role name
    -- (QueryHeroMate). Also: face, model_face, hair, armor, weapon, misc,
    -- sex, dir.
    hero = { id = 1001, name = "Aldo", look = 1, cell = { 100, 100 }, mate = "Bea" },

    -- Other roles around the hero. kind is the role module's role kind:
    -- 11 (the default) for another player's role.
    roles = {
        { id = 1002, name = "Bea", look = 2, cell = { 104, 100 } },
        { id = 1003, name = "Cato", look = 3, cell = { 98, 103 } },
        { id = 1004, name = "Dina", look = 4, cell = { 99, 104 } },
        { id = 1005, name = "Enzo", look = 5, cell = { 105, 104 } },
    },

    -- The hero's team, by role id, in team order (QueryTeamMember).
    team = { 1001, 1003 },

    -- The wedding couple by role id (QueryGroomPlayer, QueryBridePlayer);
    -- the hero is the groom here.
    wedding = { groom = 1001, bride = 1002 },

    -- Game texts by id (GetText / GetTextEx). These are the layout texts and
    -- formats the scene drawing uses: offsets are "x y".
    texts = {
        [100705] = "10 10",                    -- where the plain Esc hint goes
        [705920] = "Esc skips the wedding",    -- the plain Esc hint
        [506678] = "120 10",                   -- where the Esc countdown goes
        [705921] = "Esc in {} s",              -- the countdown, {} = seconds
        [506679] = "300 40",                   -- the all-wait bar
        [506681] = "280 60",                   -- its label
        [705922] = "{}:{:02} / {}:{:02}",      -- the label: left and total time
        [100430] = "10 10",                    -- talk window: portrait offset
        [100431] = "20 90",                    -- talk window: name line offset
        [100531] = "%s",                       -- talk window: name line format
    },

    -- The localised string table (GET_STR_LUA).
    strings = { [1] = "Congratulations!", [2] = "The bouquet flies!" },

    -- Plot base names by plot kind: a pending start of kind 5 runs
    -- script/plot5.lua and calls its global function plot5.
    plots = { [5] = "plot5" },

    -- Map-object data records (CreateObject). merge: kinds 0 and 1, found by
    -- data id; merge_dir: kind 2, found by key and direction; single: kind 3,
    -- found by key and direction.
    map_objects = {
        merge = { { id = 100, values = { 2, 3 }, file = "map/obj/altar.obj" } },
        merge_dir = { { key = 101, dir = 2, id = 101, pair = { 1, 1 }, file = "map/obj/arch.obj" } },
        single = {
            { key = 7, dir = 0, id = 7, base_size = { 64, 96 }, base_info = { 32, 90 },
              second = { 0, 0 }, section = "WeddingLamp" },
        },
    },

    -- Animations by file and section, each frame given by its size
    -- {width, height}: the talk window's frame and faces, the progress bar,
    -- the all-wait bar.
    animations = {
        { file = "ani/Control.Ani", section = "DialogNorMsg", frames = { { 500, 128 } } },
        { file = "ani/NpcFace.Ani", section = "Face7", frames = { { 128, 128 } } },
        { file = "ani/Control.Ani", section = "WeddingBar", frames = { { 400, 24 } } },
        { file = "ani/Control.Ani", section = "PlotFunction_ProgrBarPic", frames = { { 200, 16 } } },
    },

    -- Portraits the game interface can show, by key ((face + 1) * 10000 +
    -- style), and portrait animations by face and style.
    portraits = { 30001 },
    portrait_animations = { { face = 3, style = 2, frames = { { 96, 96 } } } },

    -- The face shown when an NPC face is missing.
    face_animation = { { 96, 96 } },

    -- Marriage texts (GetMarryLines kind 0, and any other kind).
    marry_lines = { [1] = "Aldo and Bea, wed on this day" },
    marry_lines_alt = { [1] = "May the road rise to meet you" },
}
