#include "tools/scene_player/Storyboard.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/ClientMessages.h"
#include "engine/MapModule.h"
#include "engine/RoleModule.h"
#include "engine/sim/Sim.h"
#include "engine/sim/WorldMap.h"
#include "map_objects/LuaProgress.h"
#include "scene/LuaSceneScript.h"
#include "script_host/LuaScriptMgr.h"
#include "tools/scene_player/StoryboardPage.h"
#include "tools/scene_player/Timeline.h"

namespace player {

namespace fs = std::filesystem;

namespace {

// Sizes of pictures whose size the drawing call does not carry.
constexpr int kPanelWidth = 400;
constexpr int kPanelHeight = 150;
constexpr int kPortraitSize = 96;
constexpr int kPictureWidth = 120;
constexpr int kPictureHeight = 60;
constexpr int kWaitFloorWidth = 200;
constexpr int kWaitFloorHeight = 16;
constexpr int kEffectSize = 140;
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 40;

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// An animation's journal target is "ani:<file>#<section>".
void SplitAnimation(const std::string& target, std::string& file, std::string& section) {
    const std::string body = target.starts_with("ani:") ? target.substr(4) : target;
    const size_t hash = body.rfind('#');
    file = hash == std::string::npos ? body : body.substr(0, hash);
    section = hash == std::string::npos ? "" : body.substr(hash + 1);
}

// A position or size argument, cut to a range far beyond any screen so that
// the sums made with it stay in range.
int Arg(const sim::Entry& entry, size_t index) {
    constexpr int64_t kFar = int64_t{1} << 24;
    return index < entry.args.size()
               ? static_cast<int>(std::clamp<int64_t>(entry.args[index].AsInt(), -kFar, kFar))
               : 0;
}

std::string TextArg(const sim::Entry& entry, size_t index) {
    return index < entry.args.size() && entry.args[index].kind == sim::Value::kText
               ? entry.args[index].s
               : "";
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

MapRole RoleOnMap(const CRole& role) {
    MapRole entry;
    entry.name = role.GetName();
    entry.id = role.GetID();
    entry.kind = role.roleKind;
    role.GetCellPos(entry.cellX, entry.cellY);
    entry.shown = role.shown;
    entry.moving = role.moveKind != 0;
    entry.targetX = role.moveTarget.x;
    entry.targetY = role.moveTarget.y;
    return entry;
}

// The simulated screen, with the sizes a picture falls back on.
struct ScreenSize {
    int width;
    int height;
    int fontSize;
};

ScreenSize CurrentScreen() {
    const sim::ScreenInfo& screen = sim::Screen();
    return {screen.width > 0 ? screen.width : 1024, screen.height > 0 ? screen.height : 768,
            screen.fontSize > 0 ? screen.fontSize : 12};
}

// The line that stands for the timeline lines a section leaves out.
std::string LeftOutNote(size_t count) {
    if (count == 0) return "";
    return fmt::format("... and {} more, left out here (the run's timeline has them)\n", count);
}

// What a picture shows that a later frame may show anew.
std::vector<std::string> ShownKeys(const Picture& picture) {
    std::vector<std::string> keys;
    std::string talk;
    bool talkOpen = false;
    for (const Drawn& drawn : picture.drawn) {
        switch (drawn.kind) {
            case Drawn::kTalkFrame:
            case Drawn::kPanel:
                talkOpen = true;
                break;
            case Drawn::kTalkText:
                talkOpen = true;
                talk += drawn.text + "\n";
                break;
            case Drawn::kWaitFloor:
                keys.push_back("wait bar");
                break;
            case Drawn::kProgress:
                keys.push_back("progress bar");
                break;
            case Drawn::kScreenEffect:
                keys.push_back("screen effect " + drawn.text);
                break;
            default:
                break;
        }
    }
    if (talkOpen) keys.push_back("talk window\n" + talk);
    for (const Button& button : picture.buttons) {
        keys.push_back(fmt::format("button {}\n{}", button.slot, button.text));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// The readable part of a key: up to its first line break.
std::string KeyName(const std::string& key) {
    return key.substr(0, key.find('\n'));
}

// "frame-000123.svg", the names this storyboard gives its pictures.
bool IsPictureName(const std::string& name) {
    if (!name.starts_with("frame-") || !name.ends_with(".svg")) return false;
    const std::string digits = name.substr(6, name.size() - 10);
    return digits.size() >= 6 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A line of the timeline that tells of a problem: a failure (!!) or a
// warning (??).
bool IsProblemLine(std::string_view line) {
    return line.starts_with("!!") || line.starts_with("??");
}

// The operation and the arguments of a timeline line (marker, time, "ms",
// frame, operation, target, arguments).
void SplitLine(const std::string& line, std::string& op, std::string& args) {
    std::istringstream in(line.size() > 2 ? line.substr(2) : "");
    std::string t;
    std::string ms;
    std::string frame;
    std::string target;
    in >> t >> ms >> frame >> op >> target;
    std::getline(in, args);
    const size_t first = args.find_first_not_of(' ');
    args = first == std::string::npos ? "" : args.substr(first);
}

// An input as the caption names it.
std::string InputName(const std::string& op, const std::string& args) {
    const std::string first = args.substr(0, args.find(','));
    if (op == "OnKeyUp") return "key " + first;
    if (op == "AddPendingStart") return "plot start " + args;
    if (op == "RunScriptFunc") return "call " + args;
    if (op == "SetActionType") return "action type " + first;
    if (op == "RunScript") return "start " + first;
    return op + (args.empty() ? "" : " " + args);
}

}  // namespace

Storyboard::Storyboard(std::string dir, uint32_t everyMs, std::string title, size_t maxPictures)
    : dir(std::move(dir)),
      everyMs(everyMs == 0 ? 1 : everyMs),
      title(std::move(title)),
      maxPictures(std::max<size_t>(maxPictures, 2)) {}

bool Storyboard::Open(std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        error = fmt::format("storyboard folder {}: cannot create it", dir);
        return false;
    }
    // The page names the game folder "." so that it reads the same wherever
    // the game lies.
    folder = fs::current_path(ec).string();
    // The pictures of an earlier run would be mistaken for this one's; other
    // files in the folder are left alone.
    for (const auto& file : fs::directory_iterator(dir, ec)) {
        if (IsPictureName(file.path().filename().string())) fs::remove(file.path(), ec);
    }
    return true;
}

void Storyboard::TimelineLine(std::string_view line) {
    while (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    std::string text(line);
    if (!folder.empty() && folder != "/" && text.starts_with("==")) {
        // The status lines spell the folder with "/" (on Windows the
        // current folder is spelled with "\\"): both spellings are replaced.
        for (const std::string& spelling : {folder, fs::path(folder).generic_string()}) {
            for (size_t at = text.find(spelling); at != std::string::npos;
                 at = text.find(spelling, at + 1)) {
                text.replace(at, spelling.size(), ".");
            }
        }
    }
    NoteLine(text);
    if (pendingLines.size() < kLinesPerPicture) {
        pendingLines.push_back(std::move(text));
    } else {
        ++pendingLeftOut;
    }
}

void Storyboard::NoteLine(const std::string& line) {
    if (IsProblemLine(line)) {
        if (frameProblems.size() < kMessagesPerPicture) frameProblems.push_back(line);
        return;
    }
    if (!line.starts_with(">>")) return;
    std::string op;
    std::string args;
    SplitLine(line, op, args);
    if (op == "OnClickLuaButton") {
        clickedSlot = std::strtoll(args.c_str(), nullptr, 10);
        const auto button = buttons.find(clickedSlot);
        frameInputs.push_back(
            button == buttons.end()
                ? fmt::format("click on button slot {} (no button there)", clickedSlot)
                : fmt::format("click on button slot {} \"{}\"", clickedSlot, button->second.text));
        clickedButton =
            button == buttons.end() ? Button{clickedSlot, 0, 0, 0, 0, ""} : button->second;
        clickedEmpty = button == buttons.end();
    } else {
        frameInputs.push_back(InputName(op, args));
    }
}

void Storyboard::Message(std::string text) {
    if (frameMessages.size() < kMessagesPerPicture) {
        frameMessages.push_back(std::move(text));
    } else {
        ++frameMessagesLeftOut;
    }
}

void Storyboard::MarkEscInfo() {
    inEscInfo = true;
    afterFloor = false;
}

void Storyboard::EngineCall(const sim::Entry& entry) {
    const ScreenSize screen = CurrentScreen();
    const std::string& op = entry.op;

    // The client's own state, from the calls that change it.
    if (op == "MySendMessage" && !entry.args.empty()) {
        const int64_t code = entry.args[0].AsInt();
        if (code == msg::kAddButton && entry.args.size() > 1 &&
            entry.args[1].kind == sim::Value::kRecord) {
            const sim::Value& desc = entry.args[1];
            Button button;
            button.slot = desc["slot"].AsInt();
            button.x = static_cast<int>(desc["x"].AsInt());
            button.y = static_cast<int>(desc["y"].AsInt());
            const int64_t w = desc["arg4"].AsInt();
            const int64_t h = desc["arg5"].AsInt();
            // The two values are the client's; taken as the size when
            // they look like one.
            const bool sized = w > 0 && h > 0 && w <= screen.width && h <= screen.height;
            button.w = sized ? static_cast<int>(w) : kButtonWidth;
            button.h = sized ? static_cast<int>(h) : kButtonHeight;
            button.text = desc["text"].s;
            buttons[button.slot] = button;
        } else if (code == msg::kDelButton && entry.args.size() > 1) {
            buttons.erase(entry.args[1].AsInt());
        } else {
            Message(fmt::format("message {}", TimelineArgs(entry)));
        }
        return;
    }
    // What else the scene tells the player, and who says what.
    if (op == "GameInterface::PostLuaMsg") {
        Message(TextArg(entry, 0));
        return;
    }
    if (op == "role::NotifyText") {
        Message(fmt::format("notice {}: {}", entry.args.empty() ? 0 : entry.args[0].AsInt(),
                            TextArg(entry, 2)));
        return;
    }
    if (op == "CRole::Say" && entry.target.starts_with("role:")) {
        const uint32_t id =
            static_cast<uint32_t>(std::strtoul(entry.target.c_str() + 5, nullptr, 10));
        saying[id] = {TextArg(entry, 0), entry.tick + kSpeechMs};
        frameSpeech = true;
        return;
    }
    if (op == "DramaInterface::AddDramaLine" && !entry.args.empty()) {
        screenSpeech.push_back({{"drama", entry.args[0]["text"].s}, entry.tick + kSpeechMs});
        frameSpeech = true;
        return;
    }
    if (op == "CallOutBoard::ShowCallOut") {
        std::string text = TextArg(entry, 0);
        for (size_t i : {3, 4}) {
            const std::string more = TextArg(entry, i);
            if (!more.empty()) text += (text.empty() ? "" : " ") + more;
        }
        screenSpeech.push_back({{"call-out", text}, entry.tick + kSpeechMs});
        frameSpeech = true;
        return;
    }
    if (op == "CScreen3DEffect::SetPosScreen") {
        effectPositions[entry.target] = {Arg(entry, 0), Arg(entry, 1)};
        return;
    }
    if (!entry.drawing) return;

    Drawn item;
    if (op == "ui::ShowText") {
        item.x = Arg(entry, 0);
        item.y = Arg(entry, 1);
        item.text = TextArg(entry, 2);
        item.w = Arg(entry, 3);
        item.kind = !inEscInfo   ? Drawn::kTalkText
                    : afterFloor ? Drawn::kWaitLabel
                                 : Drawn::kSkipHint;
    } else if (op == "ui::ShowGuiPic") {
        item.label = TextArg(entry, 0);
        item.x = Arg(entry, 1);
        item.y = Arg(entry, 2);
        const bool panel = item.label == "Tasksystem_PlayerPic";
        item.kind = panel ? Drawn::kPanel : Drawn::kOtherPicture;
        item.w = panel ? kPanelWidth : kPictureWidth;
        item.h = panel ? kPanelHeight : kPictureHeight;
    } else if (op == "ui::ShowGuiPicEx") {
        item.label = TextArg(entry, 1);
        item.x = Arg(entry, 2);
        item.y = Arg(entry, 3);
        if (inEscInfo) {
            item.kind = Drawn::kWaitFloor;
            item.w = kWaitFloorWidth;
            item.h = kWaitFloorHeight;
            afterFloor = true;
        } else {
            item.kind = Drawn::kOtherPicture;
            item.w = kPictureWidth;
            item.h = kPictureHeight;
        }
    } else if (op == "CAni::ShowEx") {
        std::string file;
        std::string section;
        SplitAnimation(entry.target, file, section);
        item.label = section.empty() ? BaseName(file) : section;
        item.x = Arg(entry, 1);
        item.y = Arg(entry, 2);
        item.w = Arg(entry, 4);
        item.h = Arg(entry, 5);
        const std::string lowerFile = Lower(file);
        if (inEscInfo) {
            item.kind = Drawn::kWaitFill;
        } else if (Lower(section) == "dialognormsg") {
            item.kind = Drawn::kTalkFrame;
        } else if (lowerFile.find("npcface") != std::string::npos || lowerFile == "defaultface") {
            item.kind = Drawn::kFace;
        } else {
            // The only other animation a scene draws is its progress bar.
            item.kind = Drawn::kProgress;
        }
    } else if (op == "CAni::ShowAni" || op == "GameInterface::ShowPortrait") {
        const bool portrait = op == "GameInterface::ShowPortrait";
        item.kind = Drawn::kPortrait;
        item.x = Arg(entry, portrait ? 2 : 1);
        item.y = Arg(entry, portrait ? 3 : 2);
        item.w = kPortraitSize;
        item.h = kPortraitSize;
        if (portrait) {
            item.label = fmt::format("portrait {}", entry.args.empty() ? 0 : entry.args[0].AsInt());
        } else {
            std::string file;
            std::string section;
            SplitAnimation(entry.target, file, section);
            item.label = fmt::format("{} {}", file, section);
            // The animation drawn in place of a portrait the game lacks.
            if (!drawn.empty() && drawn.back().kind == Drawn::kPortrait &&
                drawn.back().x == item.x && drawn.back().y == item.y) {
                drawn.pop_back();
            }
        }
    } else if (op == "CScreen3DEffect::Show") {
        item.kind = Drawn::kScreenEffect;
        item.text = entry.args.size() >= 3 ? TextArg(entry, 2) : TextArg(entry, 0);
        int x = screen.width / 2;
        int y = screen.height / 2;
        if (entry.args.size() >= 3) {
            x = Arg(entry, 0);
            y = Arg(entry, 1);
        } else if (auto at = effectPositions.find(entry.target); at != effectPositions.end()) {
            x = at->second.first;
            y = at->second.second;
        }
        item.x = x - kEffectSize / 2;
        item.y = y - kEffectSize / 2;
        item.w = kEffectSize;
        item.h = kEffectSize;
        item.label = entry.target;
    } else {
        return;  // lookups (GetDataAni) and the roles' own drawing
    }
    drawn.push_back(std::move(item));
}

void Storyboard::ReadWorld(LuaScriptMgr* host, Picture& picture) {
    std::vector<std::string> steps;
    for (LuaSceneScript* scene : host->scenes) {
        if (scene->IsFinished()) continue;
        uint32_t level = 0;
        bool dark = false;
        scene->GetShade(level, dark);
        if (dark) {
            picture.dark = true;
            picture.shade = static_cast<int>(level);
        }
        steps.push_back(fmt::format("{}: step {}", scene->GetFileName(), scene->GetCurStepValue()));
        if (scene->progress == nullptr) continue;
        for (Drawn& drawn : picture.drawn) {
            if (drawn.kind == Drawn::kProgress &&
                Lower(drawn.label) == Lower(scene->progress->style)) {
                drawn.fill = scene->progress->current;
            }
        }
    }
    picture.steps = steps.empty() ? "no scene running" : fmt::format("{}", fmt::join(steps, "; "));
    picture.shaking = host->shakeActive;

    MapView& view = picture.map;
    const C3_POS cell = sim::CellSize();
    view.cellWidth = cell.x > 0 ? cell.x : 1;
    view.cellHeight = cell.y > 0 ? cell.y : 1;
    CGameMap* map = map::GetActiveMap();
    if (map != nullptr) {
        view.viewX = map->GetViewPos().x;
        view.viewY = map->GetViewPos().y;
        if (CMapLayer* layer = map->GetLayer()) {
            for (IMapObj* object : layer->Objects()) {
                MapThing thing;
                object->GetCellPos(thing.cellX, thing.cellY);
                if (auto* effect = dynamic_cast<C3DMapEffect*>(object)) {
                    thing.kind = "effect";
                    thing.label = effect->name;
                } else if (auto* merged = dynamic_cast<C2DMapTerrainObj*>(object)) {
                    thing.kind = "object";
                    thing.label = BaseName(merged->file);
                } else if (auto* item = dynamic_cast<C2DMapTerrainItem*>(object)) {
                    thing.kind = "item";
                    thing.label = item->section;
                } else {
                    continue;  // roles are drawn from the role list
                }
                view.things.push_back(std::move(thing));
            }
        }
    }
    for (const auto& [x, y] : sim::MapMarks())
        view.marks.emplace_back(x, y);

    if (Hero* hero = role::GetHero()) {
        view.hasHero = true;
        view.hero = RoleOnMap(*hero);
        view.hero.shown = hero->shown && host->IsHeroShow();
    }
    if (PlayerSet* roles = role::GetPlayerSet()) {
        for (int i = 0; i < roles->GetRoleAmount(); ++i) {
            CRole* r = roles->GetRoleByIndex(i);
            if (r == nullptr) continue;
            MapRole entry = RoleOnMap(*r);
            // A real role that a puppet stands in for is hidden by the game.
            if (r->roleKind != 1000 && host->IsHideRole(r->GetName())) entry.shown = false;
            view.roles.push_back(std::move(entry));
        }
    }
}

Picture Storyboard::Build(LuaScriptMgr* host, uint32_t now, uint64_t frame) {
    Picture picture;
    picture.t = now;
    picture.frame = frame;
    const ScreenSize screen = CurrentScreen();
    picture.screenWidth = screen.width;
    picture.screenHeight = screen.height;
    picture.fontSize = screen.fontSize;
    picture.drawn = std::move(drawn);
    for (const auto& [slot, button] : buttons)
        picture.buttons.push_back(button);
    ReadWorld(host, picture);

    // Bubbles of the roles that spoke a moment ago, and the inputs and
    // problems of this frame.
    auto says = [&](MapRole& role) {
        const auto said = saying.find(role.id);
        if (said != saying.end() && said->second.until > now) role.says = said->second.text;
    };
    if (picture.map.hasHero) says(picture.map.hero);
    for (MapRole& role : picture.map.roles)
        says(role);
    std::erase_if(saying, [now](const auto& said) { return said.second.until <= now; });
    std::erase_if(screenSpeech, [now](const auto& said) { return said.second <= now; });
    for (const auto& [speech, until] : screenSpeech)
        picture.speech.push_back(speech);
    picture.input = fmt::format("{}", fmt::join(frameInputs, "; "));
    picture.clickedSlot = clickedSlot;
    picture.clickedEmpty = clickedEmpty;
    picture.clicked = clickedButton;
    picture.problems = frameProblems;
    return picture;
}

void Storyboard::EndFrame(LuaScriptMgr* host, uint32_t now, uint64_t frame) {
    Picture picture = Build(host, now, frame);
    drawn.clear();
    inEscInfo = false;
    afterFloor = false;

    std::vector<std::string> keys = ShownKeys(picture);
    std::vector<std::string> reasons;
    bool timed = false;
    if (now >= nextDueAt) {
        reasons.push_back(fmt::format("every {} ms", everyMs));
        nextDueAt = (now / everyMs + 1) * everyMs;
        timed = true;
    }
    std::vector<std::string> opened;
    for (const std::string& key : keys) {
        if (!std::binary_search(previousKeys.begin(), previousKeys.end(), key)) {
            opened.push_back(KeyName(key));
        }
    }
    if (!opened.empty()) reasons.push_back(fmt::format("new: {}", fmt::join(opened, ", ")));
    previousKeys = std::move(keys);

    // The events of the frame.
    const bool stepChanged = picture.steps != lastSteps;
    if (stepChanged && !lastSteps.empty()) reasons.push_back("step: " + picture.steps);
    lastSteps = picture.steps;
    if (!frameInputs.empty()) reasons.push_back("input");
    if (!frameProblems.empty()) reasons.push_back("problem");
    if (!frameMessages.empty()) reasons.push_back("message");
    if (frameSpeech) reasons.push_back("speech");
    const bool event = stepChanged || !frameInputs.empty() || !frameProblems.empty() ||
                       !frameMessages.empty() || frameSpeech;

    Entry entry;
    entry.inputs.swap(frameInputs);
    entry.problems.swap(frameProblems);
    entry.messages.swap(frameMessages);
    entry.messagesLeftOut = frameMessagesLeftOut;
    frameMessagesLeftOut = 0;
    frameSpeech = false;
    clickedSlot = -1;
    clickedEmpty = false;
    if (reasons.empty()) return;

    // What the picture shows, apart from the time and what belongs to
    // this frame only: a frame kept for the time alone that shows the same
    // is folded into the picture before.
    Picture still = picture;
    still.t = 0;
    still.frame = 0;
    still.input.clear();
    still.clickedSlot = -1;
    still.problems.clear();
    std::string signature = PictureSvg(still);
    if (timed && opened.empty() && !event && !pictures.empty() && signature == lastSignature) {
        ++pictures.back().folded;
        return;
    }
    lastSignature = std::move(signature);

    entry.file = fmt::format("frame-{:06}.svg", frame);
    entry.t = now;
    entry.frame = frame;
    entry.reasons = std::move(reasons);
    entry.steps = picture.steps;
    entry.event = event;
    entry.stepChanged = stepChanged;
    entry.lines.swap(pendingLines);
    entry.linesLeftOut = pendingLeftOut;
    pendingLeftOut = 0;
    entry.picture = std::move(picture);
    Keep(std::move(entry));
}

void Storyboard::Keep(Entry entry) {
    pictures.push_back(std::move(entry));
    // Thinned as it goes, so that a long run holds no more than twice the
    // pictures it may write.
    if (pictures.size() > 2 * maxPictures) Thin(maxPictures);
}

void Storyboard::Thin(size_t target) {
    while (pictures.size() > target) {
        // Every other picture goes, of those kept only for the time or for
        // something that opened while there are such, else of all; never
        // the first or the last. What a picture that goes had (its lines,
        // inputs, problems, messages) moves on to the next one kept.
        bool plainLeft = false;
        for (size_t i = 1; i + 1 < pictures.size(); ++i)
            plainLeft = plainLeft || !pictures[i].event;
        std::vector<Entry> kept;
        kept.reserve(pictures.size());
        Entry carry;
        bool carrying = false;
        bool dropNext = false;
        size_t excess = pictures.size() - target;
        for (size_t i = 0; i < pictures.size(); ++i) {
            Entry& e = pictures[i];
            const bool candidate =
                i > 0 && i + 1 < pictures.size() && (!plainLeft || !e.event) && excess > 0;
            if (candidate) {
                dropNext = !dropNext;
                if (dropNext) {
                    --excess;
                    ++thinned;
                    kept.back().thinnedIn += 1 + e.thinnedIn;
                    kept.back().folded += e.folded;
                    for (std::string& line : e.lines) {
                        if (carry.lines.size() < kLinesPerPicture) {
                            carry.lines.push_back(std::move(line));
                        } else {
                            ++carry.linesLeftOut;
                        }
                    }
                    carry.linesLeftOut += e.linesLeftOut;
                    for (auto list : {&Entry::inputs, &Entry::problems, &Entry::messages}) {
                        for (std::string& text : e.*list)
                            (carry.*list).push_back(std::move(text));
                    }
                    carry.messagesLeftOut += e.messagesLeftOut;
                    carry.event = carry.event || e.event;
                    carrying = true;
                    continue;
                }
            }
            if (carrying) {
                for (std::string& line : e.lines) {
                    if (carry.lines.size() < kLinesPerPicture) {
                        carry.lines.push_back(std::move(line));
                    } else {
                        ++carry.linesLeftOut;
                    }
                }
                e.lines = std::move(carry.lines);
                e.linesLeftOut += carry.linesLeftOut;
                for (auto list : {&Entry::inputs, &Entry::problems, &Entry::messages}) {
                    (carry.*list).insert((carry.*list).end(), (e.*list).begin(), (e.*list).end());
                    (e.*list) = std::move(carry.*list);
                }
                e.messagesLeftOut += carry.messagesLeftOut;
                e.event = e.event || carry.event;
                carry = Entry();
                carrying = false;
            }
            kept.push_back(std::move(e));
        }
        pictures = std::move(kept);
    }
}

bool Storyboard::Finish(std::string& error) {
    Thin(maxPictures);
    for (const Entry& entry : pictures) {
        std::ofstream out(fs::path(dir) / entry.file, std::ios::binary | std::ios::trunc);
        out << PictureSvg(entry.picture);
        out.close();
        if (!out && writeError.empty()) {
            writeError = fmt::format("cannot write {}/{}", dir, entry.file);
        }
    }
    std::ofstream out(fs::path(dir) / "index.html", std::ios::binary | std::ios::trunc);
    out << PageHtml();
    out.close();
    if (!out) {
        error = fmt::format("cannot write {}/index.html", dir);
        return false;
    }
    if (!writeError.empty()) {
        error = writeError;
        return false;
    }
    return true;
}

namespace {

// A timeline line for the page, problems and inputs marked.
std::string PageLine(const std::string& line) {
    const std::string text = XmlEscape(line);
    if (IsProblemLine(line)) return "<span class=\"problem\">" + text + "</span>\n";
    if (line.starts_with(">>")) return "<span class=\"input\">" + text + "</span>\n";
    return text + "\n";
}

std::string Seconds(uint32_t ms) {
    return fmt::format("{}.{:03} s", ms / 1000, ms % 1000);
}

}  // namespace

std::string Storyboard::PageHtml() const {
    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += fmt::format("<title>Storyboard: {}</title>\n", XmlEscape(title));
    html += fmt::format("<style>\n{}</style>\n</head>\n<body>\n", ViewerStyle());
    html += fmt::format("<h1>Storyboard: {}</h1>\n", XmlEscape(title));

    // The bar: where we are, the scrubber, the steps.
    html += fmt::format(
        "<div id=\"bar\"><span class=\"title\">{}</span> <span id=\"now\"></span>\n"
        "<button id=\"prev\" title=\"previous frame (Left)\">&#9664;</button>"
        "<input id=\"scrub\" type=\"range\" min=\"0\" max=\"0\" value=\"0\" "
        "aria-label=\"picture\">"
        "<button id=\"next\" title=\"next frame (Right)\">&#9654;</button>\n"
        "<button id=\"prev-event\" title=\"previous event (p, Shift+Left)\">&#9664; event</button>"
        "<button id=\"next-event\" title=\"next event (n, Shift+Right)\">event &#9654;</button>"
        "</div>\n",
        XmlEscape(title));
    html += "<nav id=\"strip\">\n";
    for (const Entry& entry : pictures) {
        std::string classes;
        if (!entry.problems.empty()) classes += " event-problem";
        if (!entry.inputs.empty()) classes += " event-input";
        html += fmt::format(
            "<a href=\"#f{0}\" class=\"thumb{1}\" title=\"{2} ms, frame {0}\"><img src=\"{3}\" "
            "loading=\"lazy\" alt=\"\">{4}{5}</a>\n",
            entry.frame, classes, entry.t, entry.file, Seconds(entry.t),
            entry.folded > 0 ? fmt::format(" +{}", entry.folded) : "");
    }
    html += "</nav>\n";

    // Jumps to the steps, the inputs and the problems.
    std::vector<std::pair<uint64_t, std::string>> steps;
    std::vector<std::pair<uint64_t, std::string>> inputs;
    std::vector<std::pair<const Entry*, std::string>> problems;
    for (const Entry& entry : pictures) {
        if (entry.stepChanged) steps.emplace_back(entry.frame, entry.steps);
        for (const std::string& input : entry.inputs)
            inputs.emplace_back(entry.frame, input);
        for (const std::string& problem : entry.problems)
            problems.emplace_back(&entry, problem);
    }
    for (const std::string& line : pendingLines) {
        if (IsProblemLine(line)) problems.emplace_back(nullptr, line);  // after the last picture
    }
    auto select = [&](const char* id, const char* what,
                      const std::vector<std::pair<uint64_t, std::string>>& list) {
        html += fmt::format("<select id=\"{}\"><option value=\"\">{} ({})</option>\n", id, what,
                            list.size());
        for (const auto& [frame, text] : list)
            html +=
                fmt::format("<option value=\"f{0}\">f{0}: {1}</option>\n", frame, XmlEscape(text));
        html += "</select>\n";
    };
    html += "<div id=\"jumps\">jump to ";
    select("jump-step", "a step", steps);
    select("jump-input", "an input", inputs);
    html += "</div>\n";
    html += fmt::format("<aside id=\"problems\"><b>{} problem{}</b>", problems.size(),
                        problems.size() == 1 ? "" : "s");
    if (!problems.empty()) {
        html += "<ol>\n";
        for (const auto& [entry, line] : problems)
            html += fmt::format("<li><a href=\"#{}\">{}</a></li>\n",
                                entry == nullptr ? "end" : fmt::format("f{}", entry->frame),
                                XmlEscape(line));
        html += "</ol>";
    }
    html += "</aside>\n";

    html += "<div id=\"intro\">\n";
    html += fmt::format(
        "<p>{} pictures, one every {} ms of virtual time and one whenever something new "
        "opened, an input was sent, a problem was printed, a step began, a message arrived or "
        "a role spoke; a picture that shows nothing new is folded into the one before. Above "
        "each picture, the timeline lines since the one before.</p>\n",
        pictures.size(), everyMs);
    html += "</div>\n";
    if (thinned > 0) {
        html += fmt::format(
            "<p id=\"thinned\">This run had more pictures than --max-pictures {}: {} were left "
            "out (those kept only for the time first); their timeline lines are shown with "
            "the next picture kept.</p>\n",
            maxPictures, thinned);
    }
    html += "<p id=\"status\">(open in a browser to see the pictures)</p>\n";
    html +=
        "<p id=\"help\">Keys: Left and Right, the previous and next picture; Shift+Left and "
        "Shift+Right (or p and n), the previous and next event; Home and End. The address "
        "names the frame shown.</p>\n";

    html += "<main>\n";
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Entry& entry = pictures[i];
        std::vector<std::string> events;
        if (!entry.inputs.empty()) events.push_back("input");
        if (!entry.problems.empty()) events.push_back("problem");
        if (entry.stepChanged) events.push_back("step");
        if (!entry.messages.empty()) events.push_back("message");
        if (!entry.picture.speech.empty() ||
            std::find(entry.reasons.begin(), entry.reasons.end(), "speech") != entry.reasons.end())
            events.push_back("speech");
        html += fmt::format(
            "<section class=\"frame\" id=\"f{}\" data-t=\"{}\" data-frame=\"{}\" "
            "data-events=\"{}\" data-folded=\"{}\">\n",
            entry.frame, entry.t, entry.frame, fmt::join(events, " "), entry.folded);
        html += fmt::format(
            "<h2>{} ms &middot; frame {} &middot; {} <span class=\"why\">({})</span></h2>\n",
            entry.t, entry.frame, XmlEscape(entry.steps),
            XmlEscape(fmt::format("{}", fmt::join(entry.reasons, "; "))));
        html += fmt::format(
            "<img class=\"picture\" src=\"{}\" alt=\"the screen and the map at {} ms\">\n",
            entry.file, entry.t);
        html += "<div class=\"side\">\n";

        // The caption: the moment, what the player did, what went wrong.
        html += fmt::format("<p class=\"caption\"><b>{}</b>, frame {}, {}", Seconds(entry.t),
                            entry.frame, XmlEscape(entry.steps));
        if (!entry.inputs.empty()) {
            html += fmt::format(". <span class=\"input\">Input: {}</span>",
                                XmlEscape(fmt::format("{}", fmt::join(entry.inputs, "; "))));
        }
        if (!entry.problems.empty()) {
            html += fmt::format(" <span class=\"problems\">{} problem{}</span>",
                                entry.problems.size(), entry.problems.size() == 1 ? "" : "s");
        }
        if (entry.folded > 0) {
            html += fmt::format(
                " <span class=\"folded\">(and {} later frame{} that show the same)</span>",
                entry.folded, entry.folded == 1 ? "" : "s");
        }
        if (entry.thinnedIn > 0) {
            html += fmt::format(
                " <span class=\"thinned\">({} later picture{} left out by --max-pictures)</span>",
                entry.thinnedIn, entry.thinnedIn == 1 ? "" : "s");
        }
        html += "</p>\n";

        // Who says what, and what reached the client.
        std::vector<std::string> speech;
        const MapView& map = entry.picture.map;
        if (map.hasHero && !map.hero.says.empty())
            speech.push_back(map.hero.name + ": " + map.hero.says);
        for (const MapRole& role : map.roles) {
            if (!role.says.empty()) speech.push_back(role.name + ": " + role.says);
        }
        for (const Speech& said : entry.picture.speech)
            speech.push_back(said.speaker + ": " + said.text);
        for (const Drawn& d : entry.picture.drawn) {
            if (d.kind == Drawn::kTalkText) speech.push_back("talk window: " + d.text);
        }
        if (!speech.empty()) {
            html += "<ul class=\"speech\">\n";
            for (const std::string& text : speech)
                html += fmt::format("<li>{}</li>\n", XmlEscape(text));
            html += "</ul>\n";
        }
        if (!entry.messages.empty()) {
            html += "<ul class=\"messages\" title=\"messages to the client\">\n";
            for (const std::string& text : entry.messages)
                html += fmt::format("<li>{}</li>\n", XmlEscape(text));
            if (entry.messagesLeftOut > 0)
                html += fmt::format("<li>... and {} more</li>\n", entry.messagesLeftOut);
            html += "</ul>\n";
        }
        if (!entry.lines.empty()) {
            html += fmt::format("<details open><summary>{} timeline lines {}</summary>\n<pre>",
                                entry.lines.size() + entry.linesLeftOut,
                                i == 0 ? "up to the first picture" : "since the previous picture");
            for (const std::string& line : entry.lines)
                html += PageLine(line);
            html += LeftOutNote(entry.linesLeftOut);
            html += "</pre>\n</details>\n";
        }
        html += "</div>\n</section>\n";
    }
    html += "</main>\n";
    if (!pendingLines.empty()) {
        html += fmt::format(
            "<section id=\"end\">\n<details open><summary>{} timeline lines after the last "
            "picture</summary>\n<pre>",
            pendingLines.size() + pendingLeftOut);
        for (const std::string& line : pendingLines)
            html += PageLine(line);
        html += LeftOutNote(pendingLeftOut);
        html += "</pre>\n</details>\n</section>\n";
    }
    html += fmt::format("<script>\n{}</script>\n", ViewerScript());
    html += "</body>\n</html>\n";
    return html;
}

}  // namespace player
