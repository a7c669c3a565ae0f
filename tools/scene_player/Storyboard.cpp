#include "tools/scene_player/Storyboard.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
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

int Arg(const sim::Entry& entry, size_t index) {
    return index < entry.args.size() ? static_cast<int>(entry.args[index].AsInt()) : 0;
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

}  // namespace

Storyboard::Storyboard(std::string dir, uint32_t everyMs, std::string title)
    : dir(std::move(dir)), everyMs(everyMs == 0 ? 1 : everyMs), title(std::move(title)) {}

bool Storyboard::Open(std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        error = fmt::format("storyboard folder {}: cannot create it", dir);
        return false;
    }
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
    if (pendingLines.size() < kLinesPerPicture) {
        pendingLines.emplace_back(line);
    } else {
        ++pendingLeftOut;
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
        }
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
            item.label = fmt::format("portrait {}", Arg(entry, 0));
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
    return picture;
}

void Storyboard::EndFrame(LuaScriptMgr* host, uint32_t now, uint64_t frame) {
    Picture picture = Build(host, now, frame);
    drawn.clear();
    inEscInfo = false;
    afterFloor = false;

    std::vector<std::string> keys = ShownKeys(picture);
    std::vector<std::string> reasons;
    if (now >= nextDueAt) {
        reasons.push_back(fmt::format("every {} ms", everyMs));
        nextDueAt = (now / everyMs + 1) * everyMs;
    }
    std::vector<std::string> opened;
    for (const std::string& key : keys) {
        if (!std::binary_search(previousKeys.begin(), previousKeys.end(), key)) {
            opened.push_back(KeyName(key));
        }
    }
    if (!opened.empty()) reasons.push_back(fmt::format("new: {}", fmt::join(opened, ", ")));
    previousKeys = std::move(keys);
    if (reasons.empty()) return;

    Entry entry;
    entry.file = fmt::format("frame-{:06}.svg", frame);
    entry.t = now;
    entry.frame = frame;
    entry.reasons = std::move(reasons);
    entry.steps = picture.steps;
    entry.lines.swap(pendingLines);
    entry.linesLeftOut = pendingLeftOut;
    pendingLeftOut = 0;

    std::ofstream out(fs::path(dir) / entry.file, std::ios::binary | std::ios::trunc);
    out << PictureSvg(picture);
    out.close();
    if (!out && writeError.empty()) writeError = fmt::format("cannot write {}/{}", dir, entry.file);
    pictures.push_back(std::move(entry));
}

bool Storyboard::Finish(std::string& error) {
    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += fmt::format("<title>Storyboard: {}</title>\n", XmlEscape(title));
    html +=
        "<style>\n"
        "body { font-family: sans-serif; margin: 1.5em; background: #f4f4f0; color: #222; }\n"
        "h1 { font-size: 1.4em; }\n"
        "section { margin: 0 0 2em 0; }\n"
        "h2 { font-size: 1.05em; margin: 0.4em 0; }\n"
        "h2 .why { font-weight: normal; color: #666; }\n"
        "img { display: block; width: 100%; max-width: 1500px; border: 1px solid #999; "
        "background: #fff; }\n"
        "pre { font-size: 0.8em; background: #fff; border: 1px solid #ccc; padding: 0.5em; "
        "overflow: auto; max-height: 18em; margin: 0.3em 0; }\n"
        "summary { cursor: pointer; color: #444; font-size: 0.9em; }\n"
        "</style>\n</head>\n<body>\n";
    html += fmt::format("<h1>Storyboard: {}</h1>\n", XmlEscape(title));
    html += fmt::format(
        "<p>{} pictures, one every {} ms of virtual time and one whenever something new "
        "opened. Above each picture, the timeline lines since the one before.</p>\n",
        pictures.size(), everyMs);
    html += "<p id=\"status\">(open in a browser to see the pictures)</p>\n";
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Entry& entry = pictures[i];
        // What happened since the previous picture, then the picture: the
        // page reads in time order.
        html += fmt::format("<section id=\"f{}\">\n", entry.frame);
        if (!entry.lines.empty()) {
            html += fmt::format("<details open><summary>{} timeline lines {}</summary>\n<pre>",
                                entry.lines.size() + entry.linesLeftOut,
                                i == 0 ? "up to the first picture" : "since the previous picture");
            for (const std::string& line : entry.lines)
                html += XmlEscape(line) + "\n";
            html += LeftOutNote(entry.linesLeftOut);
            html += "</pre>\n</details>\n";
        }
        html += fmt::format(
            "<h2>{} ms &middot; frame {} &middot; {} <span class=\"why\">({})</span></h2>\n",
            entry.t, entry.frame, XmlEscape(entry.steps),
            XmlEscape(fmt::format("{}", fmt::join(entry.reasons, "; "))));
        html += fmt::format("<img src=\"{}\" alt=\"the screen at {} ms\">\n</section>\n",
                            entry.file, entry.t);
    }
    if (!pendingLines.empty()) {
        html += fmt::format(
            "<section id=\"end\">\n<details open><summary>{} timeline lines after the last "
            "picture</summary>\n<pre>",
            pendingLines.size() + pendingLeftOut);
        for (const std::string& line : pendingLines)
            html += XmlEscape(line) + "\n";
        html += LeftOutNote(pendingLeftOut);
        html += "</pre>\n</details>\n</section>\n";
    }
    // Tells the reader, and a test in a headless browser, whether every
    // picture could be shown.
    html +=
        "<script>\n"
        "window.addEventListener('load', function () {\n"
        "  var images = document.images, shown = 0, missing = [];\n"
        "  for (var i = 0; i < images.length; ++i) {\n"
        "    if (images[i].complete && images[i].naturalWidth > 0) ++shown;\n"
        "    else missing.push(images[i].getAttribute('src'));\n"
        "  }\n"
        "  document.getElementById('status').textContent = shown + ' of ' + images.length +\n"
        "      ' pictures shown' + (missing.length ? '; not shown: ' + missing.join(' ') : '');\n"
        "  document.body.setAttribute('data-pictures-shown', shown);\n"
        "});\n"
        "</script>\n";
    html += "</body>\n</html>\n";

    std::ofstream out(fs::path(dir) / "index.html", std::ios::binary | std::ios::trunc);
    out << html;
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

}  // namespace player
