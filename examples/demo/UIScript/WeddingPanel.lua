-- A user-interface script of the demo game: the wedding panel. It is only
-- checked and converted by the demo (scene-player check / convert).
WeddingPanel = {}

function WeddingPanel.Title(groom, bride)
    return string.format("%s & %s", groom, bride)
end

function WeddingPanel.Guests(list)
    local names = {}
    for i, guest in ipairs(list) do
        names[i] = guest.name
    end
    return table.concat(names, ", ")
end
