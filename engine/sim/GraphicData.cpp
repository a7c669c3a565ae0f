// The graphic data module: animations the world holds, found by file and
// section; drawing them is journaled.
#include "engine/GraphicData.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "engine/sim/Internal.h"
#include "engine/sim/Sim.h"
#include "engine/sim/SimAni.h"
#include "engine/sim/WorldData.h"

namespace sim::detail {

// Keeps a table of simulated animations that have frame sizes but no images, and journals each
// request to draw them. AddAnimation stores a SimAni under a normalized key, and GetDataAni finds
// it by the same key and lends out a pointer. The table owns the animations, so replacing,
// removing or resetting one ends the life of pointers handed out before. A SimAni writes its own
// target into its drawing entries, which ties a draw call to the file and section it came from.
SimAni::SimAni(std::string target, std::vector<C3_POS> sizes) : target(std::move(target)) {
    for (const C3_POS& s : sizes)
        frames.emplace_back(s);
}

CAniFrame* SimAni::GetFrame(int frame) {
    // The negative test must come first, since the cast would turn -1 into a huge index. With 3
    // frames, 0 to 2 are valid and 3 gives null.
    if (frame < 0 || static_cast<size_t>(frame) >= frames.size()) return nullptr;
    return &frames[frame];
}

C3_POS SimAni::GetSize(int frame) {
    if (frame < 0 || static_cast<size_t>(frame) >= frames.size()) return C3_POS{};
    return frames[frame].size;
}

void SimAni::ShowEx(int frame, int x, int y, const CMyRect* source, int width, int height, int a,
                    int b, float scale) {
    // Remains null without a source rectangle, so the journal tells "no rectangle" (nil) from an
    // empty one.
    Value src;
    if (source) {
        src = Value::Record({{"left", source->left},
                             {"top", source->top},
                             {"right", source->right},
                             {"bottom", source->bottom}});
    }
    // The frame number is not checked against the frames held; an out-of-range one is journaled as
    // given.
    Record("CAni::ShowEx", target, {frame, x, y, src, width, height, a, b, scale}, true);
}

void SimAni::ShowAni(int mode, int x, int y, int a, int b, float scale) {
    Record("CAni::ShowAni", target, {mode, x, y, a, b, scale}, true);
}

}  // namespace sim::detail

namespace {

using sim::detail::SimAni;

std::string Key(const std::string& file, const std::string& section) {
    // Makes lookups ignore case and slash direction: file "Data\Main.ani" with section "Button1"
    // gives "data/main.ani#button1".
    std::string key = file + '#' + section;
    for (char& c : key) {
        // tolower is undefined for negative values, and bytes above 127 are negative where char is
        // signed, hence the unsigned cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '\\') c = '/';
    }
    return key;
}

std::map<std::string, std::unique_ptr<SimAni>>& Animations() {
    // Outlives static destruction.
    static auto& animations = *new std::map<std::string, std::unique_ptr<SimAni>>;
    return animations;
}

void ResetAnimations() {
    Animations().clear();
}
const bool registered = sim::detail::RegisterReset(ResetAnimations);

}  // namespace

namespace sim {

std::string AnimationTarget(const std::string& file, const std::string& section) {
    // Keeps the caller's spelling, unlike Key, so journal targets show the names as they were
    // given to AddAnimation.
    return "ani:" + file + "#" + section;
}

void AddAnimation(const std::string& file, const std::string& section,
                  std::vector<C3_POS> frameSizes) {
    Animations()[Key(file, section)] =
        std::make_unique<SimAni>(AnimationTarget(file, section), std::move(frameSizes));
}

void RemoveAnimation(const std::string& file, const std::string& section) {
    Animations().erase(Key(file, section));
}

}  // namespace sim

CAni* CGameDataSet::GetDataAni(const char* file, const char* section, int mode, int lifeMs,
                               int flags) {
    // Looked up every frame by the drawing code, so it counts as drawing.
    sim::Record("GetDataAni", "", {file, section, mode, lifeMs, flags}, true);
    // The entry is already written, so misses and forced failures are journaled too. The null test
    // also protects Key, which builds std::string from both names.
    if (!file || !section || sim::ShouldFail("GetDataAni")) return nullptr;
    auto it = Animations().find(Key(file, section));
    return it == Animations().end() ? nullptr : it->second.get();
}

namespace graphic {
CGameDataSet* GameDataSetQuery() {
    static CGameDataSet set;
    return &set;
}
}  // namespace graphic
