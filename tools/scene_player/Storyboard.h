// The storyboard of a run (scene-player run --storyboard DIR [--every MS]):
// one SVG picture of the screen for picked frames, built from the drawing
// calls the frame made, with a top-down map of the roles around the view
// beside it, and an index.html that lays the pictures out in time order with
// the timeline lines between them. Frames are picked every MS of virtual
// time (500 by default) and whenever something new opened on the screen: a
// talk window, a button, the wait bar, the progress bar, a screen effect.
// A frame is also kept whenever the player sent an input, a problem line
// (marked !! or ??) was printed, a scene's step changed, a message reached
// the client or a role spoke. A frame kept only for the time whose picture
// shows nothing new is folded into the picture before it. When more than
// maxPictures pictures would be written the storyboard thins them (the
// timed ones first) and says so. The pictures are written at the end, in
// the order of the run, so the folder is the same from run to run.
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
    static constexpr size_t kDefaultMaxPictures = 300;

    Storyboard(std::string dir, uint32_t everyMs, std::string title,
               size_t maxPictures = kDefaultMaxPictures);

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
    // Pictures left out to stay within maxPictures (0 when none were).
    size_t ThinnedCount() const { return thinned; }

private:
    static constexpr size_t kLinesPerPicture = 20000;
    static constexpr size_t kMessagesPerPicture = 200;
    static constexpr uint32_t kSpeechMs = 3000;  // how long a bubble stays

    struct Entry {
        Picture picture;   // drawn into `file` at the end
        std::string file;  // the SVG's name in the folder
        uint32_t t = 0;
        uint64_t frame = 0;
        std::vector<std::string> reasons;
        std::string steps;
        std::vector<std::string> lines;  // timeline lines up to this picture
        size_t linesLeftOut = 0;         // beyond kLinesPerPicture
        size_t folded = 0;               // later frames with nothing new, shown by this one
        size_t thinnedIn = 0;            // pictures left out after this one when thinning
        bool event = false;              // input, problem, step, message or speech
        bool stepChanged = false;
        std::vector<std::string> inputs;    // what the player sent, named
        std::vector<std::string> problems;  // the problem lines among `lines`
        std::vector<std::string> messages;  // what reached the client on this frame
        size_t messagesLeftOut = 0;
    };
    struct Said {
        std::string text;
        uint32_t until = 0;
    };

    Picture Build(LuaScriptMgr* host, uint32_t now, uint64_t frame);
    void ReadWorld(LuaScriptMgr* host, Picture& picture);
    void NoteLine(const std::string& line);
    void Message(std::string text);
    void Keep(Entry entry);
    void Thin(size_t target);
    std::string PageHtml() const;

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
    size_t maxPictures;
    size_t thinned = 0;
    std::string folder;         // the working folder, left out of the page's lines
    std::string lastSignature;  // the last picture drawn without its time
    std::string lastSteps;
    // This frame's events, as they come.
    std::vector<std::string> frameInputs;
    std::vector<std::string> frameProblems;
    std::vector<std::string> frameMessages;
    size_t frameMessagesLeftOut = 0;
    bool frameSpeech = false;
    int64_t clickedSlot = -1;
    bool clickedEmpty = false;
    Button clickedButton;
    std::map<uint32_t, Said> saying;                        // role id -> bubble
    std::vector<std::pair<Speech, uint32_t>> screenSpeech;  // and until when
};

}  // namespace player
