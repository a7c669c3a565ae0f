-- A user-interface script of the demo game: the guest book.
GuestBook = { entries = {} }

function GuestBook.Sign(name, wish)
    table.insert(GuestBook.entries, { name = name, wish = wish })
    return #GuestBook.entries
end
