// The engine's game data module: game texts, portraits, the localised string
// table and sound events.
#pragma once

class CAni;

class GameDataText {
public:
    // The text with that id; an empty text when there is none.
    const char* GetText(unsigned id);
    // The text with that id; null when there is none.
    const char* GetTextEx(unsigned id);
    // The face animation used when an NPC has none of its own; may be null.
    CAni* GetDefaultFaceAni();
};

class PortraitData {
public:
    // Null when the portrait does not exist.
    CAni* GetPortraitAni(unsigned face, unsigned style, int flags);
};

namespace gamedata {
// The game data module's tables: never null once the client has started.
GameDataText* GetGameDataText();
// Never null once the client has started.
PortraitData* GetPortraitData();
// The localised text with that id; null when the table has none. file and
// line name the asking statement for the module's own diagnostics.
const char* GetStringTableText(int id, const char* file, int line);
void PostSoundEvent(const char* name, int flags);
}  // namespace gamedata
