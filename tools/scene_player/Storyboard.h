// The storyboard of a run (scene-player run --storyboard DIR [--every MS]):
// one SVG picture of the screen for picked frames, built from the drawing
// calls the frame made, with a top-down map of the roles around the view
// beside it, and an index.html that lays the pictures out in time order with
// the timeline lines between them. Frames are picked every MS of virtual
// time (500 by default) and whenever something new opened on the screen: a
// talk window, a button, the wait bar, the progress bar, a screen effect.
// The files are self-contained: nothing is fetched when they are opened.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sim/Journal.h"
#include "tools/scene_player/StoryboardPicture.h"

class LuaScriptMgr;

namespace player {

class Storyboard {
public:
    Storyboard(std::string dir, uint32_t everyMs, std::string title);

    // Creates the folder. False with a message when it cannot.
    bool Open(std::string& error);

    // A line the timeline printed, for the index between two pictures. At
    // most kLinesPerPicture are kept between two pictures; the index counts
    // the rest (the timeline itself has them all).
    void TimelineLine(std::string_view line);

    // An engine call of this frame, as the journal hands it on: what the
    // frame draws and what changes the client's own state (buttons, screen
    // effect positions) is taken from it as it comes, so nothing waits in
    // the journal for the end of the frame.
    void EngineCall(const sim::Entry& entry);

    // Marks where the skip information of a scene starts among this frame's
    // calls (the client draws it after ShowScenes).
    void MarkEscInfo();

    // After a frame's drawing: keeps the frame as a picture when it is due
    // or shows something new, and starts the next frame's.
    void EndFrame(LuaScriptMgr* host, uint32_t now, uint64_t frame);

    // Writes index.html. False with a message when a file could not be
    // written.
    bool Finish(std::string& error);

    size_t PictureCount() const { return pictures.size(); }

private:
    static constexpr size_t kLinesPerPicture = 20000;

    struct Entry {
        std::string file;  // the SVG's name in the folder
        uint32_t t = 0;
        uint64_t frame = 0;
        std::vector<std::string> reasons;
        std::string steps;
        std::vector<std::string> lines;  // timeline lines up to this picture
        size_t linesLeftOut = 0;         // beyond kLinesPerPicture
    };

    Picture Build(LuaScriptMgr* host, uint32_t now, uint64_t frame);
    void ReadWorld(LuaScriptMgr* host, Picture& picture);

    std::string dir;
    uint32_t everyMs;
    std::string title;
    uint32_t nextDueAt = 0;
    // This frame's drawing so far, and where in it the calls are.
    std::vector<Drawn> drawn;
    bool inEscInfo = false;
    bool afterFloor = false;
    std::vector<std::string> pendingLines;
    size_t pendingLeftOut = 0;
    std::vector<std::string> previousKeys;  // what the last frame showed
    std::map<int64_t, Button> buttons;      // by slot, as the client shows them
    std::map<std::string, std::pair<int, int>> effectPositions;  // screen effect -> position
    std::vector<Entry> pictures;
    std::string writeError;
};

}  // namespace player
