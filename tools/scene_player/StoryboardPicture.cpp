/*
 * Turns one Picture into the text of one SVG document, with the screen on the left and the map on
 * the right. PictureSvg has DrawMap run first, because the map's lowest line decides the
 * document's height, but appends its text after the screen's. The drawing functions append to a
 * string, and what comes later in it covers what came before; speech bubbles are therefore
 * gathered in a string of their own and appended once the roles are done. Three kinds of
 * coordinates meet here: screen pixels, world pixels made from cells by CellCentre, and map
 * positions made from world pixels by MapFit. No state is kept between calls, so a picture's text
 * depends on that Picture alone.
 */
#include "tools/scene_player/StoryboardPicture.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace player {

namespace {

// Sizes in the SVG's own units. The document is screenWidth + kGap + kMapSize wide: a screen 1024
// wide gives 1024 + 20 + 440 = 1484.
constexpr int kGap = 20;
constexpr int kMapSize = 440;
// The row height LabelPlacer reckons with for the labels of size 10, both on the map and under the
// roles on the screen.
constexpr int kMapLabelHeight = 11;
constexpr int kOverviewSize = 120;
// Things farther than this many cells from the middle of the others are
// far off: the zoomed map leaves them at its edge.
constexpr double kNearCells = 96;
// The bound on cells per grid step along the longer side; DrawMap coarsens its step until it is
// kept.
constexpr double kMaxGridLines = 48;

// Approximate width of a text in the engine's measure: half the font size a
// byte.
int TextWidth(std::string_view text, int fontSize) {
    // Multiplying before halving keeps odd sizes exact to the pixel: 5 bytes at size 13 give 32,
    // where 5 * (13 / 2) would give 30. The length is in bytes, so a character of several bytes
    // counts as that much wider.
    return static_cast<int>(text.size()) * fontSize / 2;
}

// Breaks a text at spaces into lines of at most maxChars bytes (a longer
// word keeps a line of its own).
std::vector<std::string> WrapText(const std::string& text, size_t maxChars) {
    // With maxChars 7, "the red door" becomes "the red" (3 + 1 + 3 = 7 still fits) and "door".
    // Double spaces inside a line survive as empty words, while spaces at the start of a line are
    // dropped. Words are not split, so no UTF-8 sequence is cut here.
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    // The <= lets an empty text, or the empty word after a trailing space, pass through once. The
    // step to end + 1 after the last word then goes beyond size() and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The test for an empty line keeps a word longer than maxChars from pushing an empty line
        // ahead of itself.
        if (!line.empty() && line.size() + 1 + word.size() > maxChars) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        start = end + 1;
    }
    // An empty text still gives one empty line, so callers can count on at least one line when
    // they work out heights.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// Sizes below 1 are drawn as 1, so that a thing without a size stays visible. The style goes into
// the tag as it stands, without escaping, so it must be well-formed attributes and not text from a
// script.
void Rect(std::string& out, int x, int y, int w, int h, std::string_view style) {
    out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" {}/>\n", x, y,
                       std::max(w, 1), std::max(h, 1), style);
}

// In SVG, y is the baseline and not the top of the letters, hence the offsets the callers add.
// Only the text is escaped; the style is not, so texts from the game belong in the last argument.
void Text(std::string& out, int x, int y, int size, std::string_view style, std::string_view text) {
    out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"{}\" {}>{}</text>\n", x, y, size, style,
                       XmlEscape(text));
}

// A small caption in a box's bottom-left corner, clear of the texts that the
// game draws from the top-left.
void BoxLabel(std::string& out, const Drawn& drawn, std::string_view caption,
              std::string_view color) {
    // The baseline lies 4 above the bottom edge. A flat box counts as 14 high so that its caption
    // does not climb above its top: at y 100, a height of 60 gives 156 and a height of 0 gives
    // 110.
    Text(out, drawn.x + 4, drawn.y + std::max(drawn.h, 14) - 4, 10,
         fmt::format("fill=\"{}\" font-style=\"italic\"", color), caption);
}

// A screen text on a backing that keeps it readable on any background.
void ScreenText(std::string& out, const Drawn& drawn, int fontSize, bool onLight) {
    std::vector<std::string> lines;
    // The count of bytes per line is TextWidth turned round: a width of 300 at size 14 gives 300 *
    // 2 / 14 = 42. It is held to at least 8, so a very narrow box does not put nearly every word
    // on its own line. Without a width the text stays on one line.
    if (drawn.w > 0) {
        // Wide enough for the whole text at most: a width near the end of the
        // integer range neither overflows nor matters.
        const int64_t chars = std::min<int64_t>(int64_t{drawn.w} * 2 / std::max(fontSize, 1),
                                                static_cast<int64_t>(drawn.text.size()) + 1);
        lines = WrapText(drawn.text, static_cast<size_t>(std::max<int64_t>(8, chars)));
    } else {
        lines.push_back(drawn.text);
    }
    int widest = 0;
    for (const std::string& line : lines)
        widest = std::max(widest, TextWidth(line, fontSize) + 8);
    // Two lines at size 14 make a backing of 2 * 18 + 4 = 40. The first baseline below lies one
    // font size under the top, which puts the letters inside the backing.
    const int lineHeight = fontSize + 4;
    Rect(out, drawn.x - 2, drawn.y - 1, widest, lineHeight * static_cast<int>(lines.size()) + 4,
         onLight ? "fill=\"#fffbea\" fill-opacity=\"0.8\""
                 : "fill=\"#000000\" fill-opacity=\"0.55\" rx=\"3\"");
    int y = drawn.y + fontSize;
    for (const std::string& line : lines) {
        Text(out, drawn.x + 2, y, fontSize, onLight ? "fill=\"#222222\"" : "fill=\"#ffffff\"",
             line);
        y += lineHeight;
    }
}

void DrawScreenRoles(std::string& out, std::string& bubbles, const Picture& p);
std::string Shorten(const std::string& text, size_t maxChars);

// Positions and sizes cut to a range far beyond any screen, so that the
// sums the drawing makes stay in range whatever a script asked for.
constexpr int kFarPixels = 1 << 24;
int Within(int value) {
    return std::clamp(value, -kFarPixels, kFarPixels);
}
// A drawn thing or a button, its box cut to that range.
template <class Box>
Box Bounded(Box b) {
    // Works on a copy, so the caller still has the true position, which the off-screen notes
    // print. A negative width or height becomes 0, which Rect then draws as 1.
    b.x = Within(b.x);
    b.y = Within(b.y);
    b.w = std::clamp(b.w, 0, kFarPixels);
    b.h = std::clamp(b.h, 0, kFarPixels);
    return b;
}

// True when the box overlaps the screen by at least a pixel; touching its edge is not enough. A
// box at x -10 with width 10 ends at 0 and is off. A size of 0 counts as 1, so a text without a
// width is judged by its starting point.
bool OnScreen(int x, int y, int w, int h, const Picture& p) {
    return x + std::max(w, 1) > 0 && y + std::max(h, 1) > 0 && x < p.screenWidth &&
           y < p.screenHeight;
}

// Something drawn off the screen: a marker on the screen's edge, nearest to
// where it was drawn, with what it was.
void EdgeMarker(std::string& out, int x, int y, const std::string& what, const Picture& p) {
    // The margin of 6 is the circle's radius and keeps the whole marker inside the clip area. On a
    // 1024 x 768 screen a box at (1500, -40) gets its marker at (1018, 6), with the text ending to
    // the left of it on baseline 14. The clamps need a screen at least 12 wide and 18 high, as
    // their low bound may not exceed the high one.
    const int mx = std::clamp(x, 6, p.screenWidth - 6);
    const int my = std::clamp(y, 6, p.screenHeight - 6);
    out += fmt::format(
        "<circle class=\"offscreen\" cx=\"{}\" cy=\"{}\" r=\"6\" fill=\"#ffd040\" "
        "stroke=\"#ff4040\" stroke-width=\"2\"/>\n",
        mx, my);
    const bool right = mx > p.screenWidth / 2;
    Text(out, right ? mx - 10 : mx + 10, std::clamp(my + 4, 14, p.screenHeight - 4), 11,
         fmt::format("fill=\"#ffd040\"{}", right ? " text-anchor=\"end\"" : ""), what);
}
void DrawScreenEvents(std::string& out, const Picture& p);

// The order is what covers what: background, roles, the frame's drawing in call order, buttons,
// off-screen markers, bubbles, this frame's events, and last the dark layer and the shake sign.
// The dark layer therefore dims the captions before it, but not its own label.
void DrawScreen(std::string& out, const Picture& p) {
    // Whatever is drawn off the screen stays off it.
    out += fmt::format(
        "<clipPath id=\"screen-area\"><rect x=\"0\" y=\"0\" width=\"{}\" height=\"{}\"/>"
        "</clipPath>\n<g id=\"screen\" clip-path=\"url(#screen-area)\">\n",
        p.screenWidth, p.screenHeight);
    Rect(out, 0, 0, p.screenWidth, p.screenHeight, "fill=\"#2a3444\"");
    Text(out, 8, p.screenHeight - 8, 11, "fill=\"#8894a8\"",
         fmt::format("screen {} x {}", p.screenWidth, p.screenHeight));
    // The roles under the game's own drawing, their bubbles over it.
    std::string bubbles;
    DrawScreenRoles(out, bubbles, p);

    // Pointers into p.drawn, which stays unchanged while drawing. The markers wait until the loops
    // are done, because later boxes and buttons would otherwise cover them.
    std::vector<const Drawn*> offScreen;
    for (const Drawn& original : p.drawn) {
        const Drawn d = Bounded(original);
        // The box is still written below even when it is off the screen; the clip path hides it,
        // and the marker is what the reader sees.
        if (!OnScreen(d.x, d.y, d.w, d.h, p)) offScreen.push_back(&original);
        switch (d.kind) {
            case Drawn::kTalkFrame:
                Rect(out, d.x, d.y, d.w, d.h,
                     "fill=\"#f3e6c4\" stroke=\"#8a6d3b\" stroke-width=\"2\"");
                BoxLabel(out, d, "talk window: " + d.label, "#8a6d3b");
                break;
            case Drawn::kFace:
                Rect(out, d.x, d.y, d.w, d.h,
                     "fill=\"#cfdcec\" stroke=\"#4a6a8a\" stroke-width=\"2\"");
                BoxLabel(out, d, "face: " + d.label, "#4a6a8a");
                break;
            case Drawn::kPanel:
                Rect(out, d.x, d.y, d.w, d.h,
                     "fill=\"#e6dcf2\" stroke=\"#6b4f8a\" stroke-width=\"2\" rx=\"6\"");
                BoxLabel(out, d, "talk panel: " + d.label, "#6b4f8a");
                break;
            case Drawn::kPortrait:
                Rect(out, d.x, d.y, d.w, d.h,
                     "fill=\"#d8ecd8\" stroke=\"#4a7a4a\" stroke-width=\"2\"");
                BoxLabel(out, d, d.label, "#4a7a4a");
                break;
            case Drawn::kTalkText:
                ScreenText(out, d, p.fontSize, true);
                break;
            case Drawn::kSkipHint:
            case Drawn::kWaitLabel:
            case Drawn::kOtherText:
                ScreenText(out, d, p.fontSize, false);
                break;
            case Drawn::kWaitFloor: {
                // The floor is as wide as the bar will grow, when the bar shows it.
                int w = d.w;
                // Goes through the whole frame, so the fill is found whether it was drawn before
                // or after the floor. They belong together when their corners match: a floor 2
                // wide with a fill 180 wide at the same corner is drawn 180 wide.
                for (const Drawn& fill : p.drawn) {
                    if (fill.kind == Drawn::kWaitFill && fill.x == d.x && fill.y == d.y)
                        w = std::max(w, fill.w);
                }
                Rect(out, d.x, d.y, w, d.h,
                     "fill=\"#3a3020\" stroke=\"#d0a040\" stroke-width=\"1\"");
                Text(out, d.x, d.y - 3, 10, "fill=\"#d0a040\" font-style=\"italic\"", "wait bar");
                break;
            }
            case Drawn::kWaitFill:
                Rect(out, d.x, d.y, d.w, d.h, "fill=\"#e8b040\"");
                break;
            case Drawn::kProgress: {
                // The box's width is the filled part and fill its share of the whole: 60 wide at
                // 0.25 gives a full bar of 240 and the caption "25%". At 0 there is nothing to
                // divide by and the bar is as wide as its box. A negative share also drops the
                // percentage from the caption.
                const int full = d.fill > 0 ? static_cast<int>(std::lround(d.w / d.fill)) : d.w;
                Rect(out, d.x, d.y, full, d.h,
                     "fill=\"#203a28\" stroke=\"#50c070\" stroke-width=\"1\"");
                Rect(out, d.x, d.y, d.w, d.h, "fill=\"#50c070\"");
                const std::string percent =
                    d.fill >= 0 ? fmt::format(" {}%", std::lround(d.fill * 100)) : "";
                Text(out, d.x, d.y - 4, 11, "fill=\"#70e090\" font-style=\"italic\"",
                     fmt::format("progress bar: {}{}", d.label, percent));
                break;
            }
            case Drawn::kScreenEffect:
                // An effect without a size leaves only its label, since SVG does not draw an
                // ellipse whose radius is zero.
                out += fmt::format(
                    "<ellipse cx=\"{}\" cy=\"{}\" rx=\"{}\" ry=\"{}\" fill=\"#ff80ff\" "
                    "fill-opacity=\"0.18\" stroke=\"#ff80ff\" stroke-width=\"2\" "
                    "stroke-dasharray=\"6 4\"/>\n",
                    d.x + d.w / 2, d.y + d.h / 2, d.w / 2, d.h / 2);
                Text(out, d.x + d.w / 2, d.y + d.h / 2 + 5, 14,
                     "fill=\"#ffb0ff\" text-anchor=\"middle\" font-weight=\"bold\"",
                     "screen effect: " + d.text);
                break;
            case Drawn::kOtherPicture:
                Rect(
                    out, d.x, d.y, d.w, d.h,
                    "fill=\"none\" stroke=\"#c0c8d8\" stroke-width=\"1\" stroke-dasharray=\"4 3\"");
                BoxLabel(out, d, d.label, "#c0c8d8");
                break;
        }
    }

    // Buttons come after everything in p.drawn and so lie on top of it, whatever order the frame's
    // calls had.
    for (const Button& original : p.buttons) {
        const Button b = Bounded(original);
        if (!OnScreen(b.x, b.y, b.w, b.h, p)) {
            EdgeMarker(out, b.x, b.y, fmt::format("button {} off the screen", b.slot), p);
        }
        Rect(out, b.x, b.y, b.w, b.h,
             "fill=\"#2f6fd0\" stroke=\"#ffffff\" stroke-width=\"2\" rx=\"6\"");
        // Half the font size minus 1 below the middle puts the letters about in the centre: a
        // button at y 100 with height 40 and size 14 gets its baseline at 126.
        Text(out, b.x + b.w / 2, b.y + b.h / 2 + p.fontSize / 2 - 1, p.fontSize,
             "fill=\"#ffffff\" text-anchor=\"middle\"", b.text);
        Text(out, b.x, b.y - 4, 10, "fill=\"#9cc0ff\" font-style=\"italic\"",
             fmt::format("button, slot {}", b.slot));
    }

    // The marker is placed from the bounded box, but the caption prints the position as it was
    // asked for. The label names the thing when it has one, else its text does.
    for (const Drawn* d : offScreen) {
        const Drawn b = Bounded(*d);
        EdgeMarker(out, b.x, b.y,
                   fmt::format("off the screen at ({}, {}): {}", d->x, d->y,
                               Shorten(d->label.empty() ? d->text : d->label, 30)),
                   p);
    }
    out += bubbles;
    DrawScreenEvents(out, p);

    if (p.dark) {
        // The layer goes from 0.15 opaque at shade 0 through 0.45 at 50 to 0.75 at 100, so the
        // picture under it can still be made out. Only the opacity uses the clamped value; the
        // label prints the shade as it came.
        const double level = std::clamp(p.shade, 0, 100) / 100.0;
        Rect(out, 0, 0, p.screenWidth, p.screenHeight,
             fmt::format("fill=\"#000000\" fill-opacity=\"{:.2f}\"", 0.15 + 0.6 * level));
        Text(out, p.screenWidth - 10, 22, 16, "fill=\"#ffffff\" text-anchor=\"end\"",
             fmt::format("dark screen {}", p.shade));
    }
    if (p.shaking) {
        out +=
            "<polyline points=\"12,14 22,4 32,24 42,4 52,24 62,4 72,14\" fill=\"none\" "
            "stroke=\"#ff5050\" stroke-width=\"3\"/>\n";
        Text(out, 80, 20, 16, "fill=\"#ff7070\" font-weight=\"bold\"", "screen shake");
    }
    out += "</g>\n";
}

// A world area in map pixels. Coordinates are doubles: a cell at either end
// of the integer range times the cell size does not fit an int.
struct WorldBox {
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;
    // True until the first Add, which then replaces the zeros above. Without it the world's origin
    // would count as a point of every box.
    bool empty = true;

    void Add(double x, double y) {
        if (empty) {
            minX = maxX = x;
            minY = maxY = y;
            empty = false;
            return;
        }
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    // Grows the box to at least w x h around its middle.
    void AtLeast(double w, double h) {
        // Each side moves outward or stays, so the box does not shrink. From 100 to 140 with w =
        // 100 the middle is 120 and the result 70 to 170; a box already 300 wide keeps its width.
        const double cx = (minX + maxX) / 2;
        const double cy = (minY + maxY) / 2;
        minX = std::min(minX, cx - w / 2);
        maxX = std::max(maxX, cx + w / 2);
        minY = std::min(minY, cy - h / 2);
        maxY = std::max(maxY, cy + h / 2);
    }
};

double CellCentre(int cell, int size) {
    // The cell becomes a double before the multiplication, which keeps huge cell numbers from
    // overflowing. Cell 10 at size 64 has its middle at 672.
    return (static_cast<double>(cell) + 0.5) * size;
}

// A world area fitted into a square of the picture.
struct MapFit {
    double minX = 0;
    double minY = 0;
    double scale = 1;
    double left = 0;
    double top = 0;
    double size = 1;

    MapFit(const WorldBox& box, double left, double top, double size)
        : left(left), top(top), size(size) {
        // The floor of 1 keeps a box around a single point from dividing by zero. One scale serves
        // both axes, so the area keeps its proportions, and the shorter side is centred: 800 x 400
        // in a square of 400 gives scale 0.5, and minY moves up by (800 - 400) / 2 = 200.
        const double w = std::max(box.maxX - box.minX, 1.0);
        const double h = std::max(box.maxY - box.minY, 1.0);
        scale = std::min(size / w, size / h);
        minX = box.minX - (size / scale - w) / 2;
        minY = box.minY - (size / scale - h) / 2;
    }
    double X(double worldX) const { return left + (worldX - minX) * scale; }
    double Y(double worldY) const { return top + (worldY - minY) * scale; }
    // The point in the square, moved onto its edge when it lies beyond:
    // far-off things are drawn there as markers. `far` tells which.
    std::pair<double, double> Place(double worldX, double worldY, bool& far) const {
        const double x = X(worldX);
        const double y = Y(worldY);
        const double cx = std::clamp(x, left, left + size);
        const double cy = std::clamp(y, top, top + size);
        // Clamping returns an inside value unchanged, so the exact comparison is sound here. The
        // flag is set anew on each call, true or false: one variable passed to two calls keeps
        // only the second answer.
        far = cx != x || cy != y;
        return {cx, cy};
    }
};

// Cuts a text to at most maxChars characters (UTF-8 sequences kept whole).
std::string Shorten(const std::string& text, size_t maxChars) {
    // Continuation bytes are passed over, so characters are counted and the cut falls at the start
    // of one. "abcdef" with 4 becomes "abcd...": the dots come on top of maxChars. A text of
    // exactly maxChars is returned whole.
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == maxChars) return text.substr(0, i) + "...";
        ++chars;
    }
    return text;
}

// Places labels so that they do not sit on each other: each label tries
// the places around its point in turn and takes the first that is clear.
class LabelPlacer {
public:
    struct Box {
        double x, y, w, h;  // y is the top
    };

    // Keeps others off a box already drawn (a bubble).
    void Reserve(Box box) { boxes.push_back(box); }

    // The baseline position of a label of `chars` characters beside (x, y),
    // kept within [minX, maxX] across.
    std::pair<double, double> Place(double x, double y, size_t chars, double minX, double maxX) {
        // An estimate for letters of size 10. The callers pass the label's length in bytes, so
        // labels with multi-byte characters reserve more room than they fill.
        const double w = static_cast<double>(chars) * 5.6;
        const double h = kMapLabelHeight;
        // In order of preference: right, left, above, below, then right and left again, each half
        // a row higher or lower. The distance of 7 clears a marker that reaches 6 from its point.
        const Box tries[] = {{x + 7, y - h / 2, w, h},       {x - 7 - w, y - h / 2, w, h},
                             {x - w / 2, y - 8 - h, w, h},   {x - w / 2, y + 7, w, h},
                             {x + 7, y - h * 1.5, w, h},     {x + 7, y + h / 2, w, h},
                             {x - 7 - w, y - h * 1.5, w, h}, {x - 7 - w, y + h / 2, w, h}};
        Box chosen = tries[0];
        bool found = false;
        for (Box box : tries) {
            // The inner max keeps the clamp's bounds in order when the label is wider than the
            // range; such a label starts at minX. The shift may push the label back onto a marker
            // or another label, so the test for a clear place has to come after it.
            box.x = std::clamp(box.x, minX, std::max(minX, maxX - w));
            if (Clear(box)) {
                chosen = box;
                found = true;
                break;
            }
        }
        // Crowded: below the others, in a column of its own.
        for (int down = 0; !found && down < 24; ++down) {
            // Up to 24 rows of 11 are tried, 264 down from the first place. When even the last is
            // taken it is used all the same: a label may overlap, but it is not lost.
            chosen.y += h;
            found = Clear(chosen);
        }
        boxes.push_back(chosen);
        // Turns the box's top into a baseline 2 above its bottom, as the text element needs it.
        return {chosen.x, chosen.y + h - 2};
    }

private:
    bool Clear(const Box& b) const {
        for (const Box& o : boxes) {
            // Strict comparisons: boxes that merely touch count as clear, so the rows of a crowded
            // column can sit edge to edge.
            if (b.x < o.x + o.w && o.x < b.x + b.w && b.y < o.y + o.h && o.y < b.y + b.h)
                return false;
        }
        return true;
    }
    std::vector<Box> boxes;
};

// A speech bubble of a few wrapped lines with its tail at (x, y); returns
// the box it covers.
LabelPlacer::Box Bubble(std::string& out, double x, double y, const std::string& text, int fontSize,
                        double minX, double maxX) {
    // At most 120 characters, lines of about 28 bytes and three lines of them; the added dots on
    // the third tell that there was more. This bounds the height, which the callers do not limit
    // themselves.
    std::vector<std::string> lines = WrapText(Shorten(text, 120), 28);
    if (lines.size() > 3) {
        lines.resize(3);
        lines.back() += " ...";
    }
    int widest = 0;
    for (const std::string& line : lines)
        widest = std::max(widest, TextWidth(line, fontSize));
    const double w = widest + 12;
    const double lineHeight = fontSize + 3;
    const double h = lineHeight * static_cast<double>(lines.size()) + 8;
    // Near the sides the bubble slides inward while the tail stays at x, so it still points at the
    // speaker. Only the position across is held; the top follows from y.
    const double bx = std::clamp(x - w / 2, minX, std::max(minX, maxX - w));
    const double by = y - 10 - h;
    out += fmt::format(
        "<g class=\"bubble\"><path d=\"M{:.1f},{:.1f} l6,-11 l6,0 z\" fill=\"#ffffff\" "
        "stroke=\"#333333\"/>\n<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
        "rx=\"6\" fill=\"#ffffff\" stroke=\"#333333\"/>\n",
        x - 3, y - 1, bx, by, w, h);
    double ty = by + 4 + fontSize;
    for (const std::string& line : lines) {
        out += fmt::format(
            "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{}\" fill=\"#111111\">{}</text>\n", bx + 6,
            ty, fontSize, XmlEscape(line));
        ty += lineHeight;
    }
    out += "</g>\n";
    // The extra 10 covers the tail. Two lines at size 14 give h = 2 * 17 + 8 = 42 and a top at y -
    // 52, so the returned box of height 52 ends exactly at y.
    return {bx, by, w, h + 10};
}

const char* RoleColor(const MapRole& r, bool hero) {
    // Being the hero outranks the kind. The legend at the end of DrawMap repeats these three
    // colours as literals, so the two places have to change together.
    return hero ? "#e0a020" : r.kind == 1000 ? "#3a78d8" : "#8a8a8a";
}

// What a role is, for its label: the hero, a puppet of the scene, or a
// real role of the game.
std::string RoleLabel(const MapRole& r, bool hero) {
    // A role without a name goes by its id, as in "#12". The name is cut to 20 characters before
    // the suffix is added, so "(hero)" or "(puppet)" is not cut off.
    const std::string name = Shorten(r.name.empty() ? fmt::format("#{}", r.id) : r.name, 20);
    return hero ? name + " (hero)" : r.kind == 1000 ? name + " (puppet)" : name;
}

// The roles that stand in the view, where the screen shows them, with their
// names and what they say.
void DrawScreenRoles(std::string& out, std::string& bubbles, const Picture& p) {
    // The view's corner is taken off a role's world position: cell 10 at width 64 lies at 672, and
    // with viewX 500 it is drawn at 172. Cell sizes below 1 count as 1. Figures go to out and
    // bubbles to the other string, so that a later role cannot cover what an earlier one says.
    const MapView& m = p.map;
    const int cellW = std::max(m.cellWidth, 1);
    const int cellH = std::max(m.cellHeight, 1);
    LabelPlacer labels;
    auto draw = [&](const MapRole& r, bool hero) {
        // A hidden role is left out unless it is speaking; then it is drawn faint, so that its
        // bubble has an owner. Roles outside the view get no edge marker here, as the map has
        // them.
        if (!r.shown && r.says.empty()) return;
        const double x = CellCentre(r.cellX, cellW) - m.viewX;
        const double y = CellCentre(r.cellY, cellH) - m.viewY;
        if (x < 0 || y < 0 || x > p.screenWidth || y > p.screenHeight) return;
        const char* color = RoleColor(r, hero);
        // The point (x, y) is where the role stands: the shadow is centred on it, the body reaches
        // from y - 24 to y - 2 and the head is centred at y - 30. That is why the bubble's tail
        // ends at y - 36.
        out += fmt::format(
            "<g class=\"role\"><ellipse cx=\"{0:.1f}\" cy=\"{1:.1f}\" rx=\"9\" ry=\"4\" "
            "fill=\"#000000\" fill-opacity=\"0.3\"/><rect x=\"{2:.1f}\" y=\"{3:.1f}\" "
            "width=\"10\" height=\"22\" rx=\"4\" fill=\"{4}\"{5}/><circle cx=\"{0:.1f}\" "
            "cy=\"{6:.1f}\" r=\"6\" fill=\"{4}\"{5}/></g>\n",
            x, y, x - 5, y - 24, color, r.shown ? "" : " fill-opacity=\"0.35\"", y - 30);
        const std::string label = RoleLabel(r, hero);
        const auto [lx, ly] = labels.Place(x, y + 2, label.size(), 0, p.screenWidth);
        out += fmt::format(
            "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"10\" fill=\"#ffffff\" "
            "stroke=\"#000000\" stroke-width=\"2.5\" paint-order=\"stroke\">{}</text>\n",
            lx, ly, XmlEscape(label));
        if (!r.says.empty()) {
            // The bubble is reserved after this role's own label is placed, so it steers only the
            // labels of the roles that follow.
            labels.Reserve(Bubble(bubbles, x, y - 36, r.says, p.fontSize, 0, p.screenWidth));
        }
    };
    // The hero goes first and so has the first pick of the label places. The other roles are
    // painted after it and may overlap it.
    if (m.hasHero) draw(m.hero, true);
    for (const MapRole& r : m.roles)
        draw(r, false);
}

// What belongs to this frame only: the button clicked, the input named, the
// drama dialogue and call-outs, the problems printed.
void DrawScreenEvents(std::string& out, const Picture& p) {
    // A negative slot means there was no click. The outline comes from the picture's own copy of
    // the button, so it can be drawn even when p.buttons does not hold that button.
    if (p.clickedSlot >= 0) {
        const Button b = Bounded(p.clicked);
        if (p.clickedEmpty) {
            Text(out, 10, p.screenHeight - 28, 14, "fill=\"#ff7070\" font-weight=\"bold\"",
                 fmt::format("click on slot {}: no button there", p.clickedSlot));
        } else {
            out += fmt::format(
                "<rect class=\"clicked\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" "
                "rx=\"8\" fill=\"none\" stroke=\"#ff4040\" stroke-width=\"4\"/>\n",
                b.x - 5, b.y - 5, std::max(b.w, 1) + 10, std::max(b.h, 1) + 10);
            out += fmt::format(
                "<path d=\"M{},{} l14,6 l-6,2 l6,8 l-3,2 l-6,-8 l-4,5 z\" fill=\"#ffffff\" "
                "stroke=\"#000000\"/>\n",
                b.x + b.w / 2, b.y + b.h / 2);
            Text(out, b.x, b.y + std::max(b.h, 1) + 18, 12, "fill=\"#ff8080\" font-weight=\"bold\"",
                 "clicked");
        }
    }
    // Starts below the input caption, which takes y 8 to 32. Boxes stack downwards: two lines at
    // size 14 make one of 2 * 18 + 22 = 58, and the next starts 66 lower.
    int y = 40;
    for (const Speech& said : p.speech) {
        const std::vector<std::string> lines = WrapText(Shorten(said.text, 200), 60);
        const int h = static_cast<int>(lines.size()) * (p.fontSize + 4) + 22;
        Rect(out, p.screenWidth / 2 - 220, y, 440, h,
             "class=\"speech\" fill=\"#ffffff\" stroke=\"#333333\" rx=\"10\"");
        Text(out, p.screenWidth / 2 - 210, y + 14, 10, "fill=\"#666666\" font-style=\"italic\"",
             said.speaker);
        int ty = y + 16 + p.fontSize;
        for (const std::string& line : lines) {
            Text(out, p.screenWidth / 2 - 210, ty, p.fontSize, "fill=\"#111111\"", line);
            ty += p.fontSize + 4;
        }
        y += h + 8;
    }
    if (!p.input.empty()) {
        const std::string caption = Shorten("input: " + p.input, 90);
        Rect(out, 8, 8, TextWidth(caption, 14) + 16, 24,
             "class=\"input\" fill=\"#1a4898\" stroke=\"#ffffff\" rx=\"4\"");
        Text(out, 16, 25, 14, "fill=\"#ffffff\" font-weight=\"bold\"", caption);
    }
    if (!p.problems.empty()) {
        // One problem is quoted and the count stands for the rest. On a screen 768 high the box
        // covers y 678 to 718, which leaves it clear of the note about a click on an empty slot,
        // with its baseline at 740.
        const std::string first = Shorten(p.problems.front(), 100);
        const std::string count = fmt::format("{} problem{} on this frame", p.problems.size(),
                                              p.problems.size() == 1 ? "" : "s");
        const int w = std::max(TextWidth(first, 11), TextWidth(count, 13)) + 16;
        const int top = p.screenHeight - 90;
        Rect(out, 8, top, w, 40,
             "class=\"problem\" fill=\"#5a0000\" fill-opacity=\"0.9\" stroke=\"#ff4040\" "
             "stroke-width=\"2\" rx=\"4\"");
        Text(out, 16, top + 16, 13, "fill=\"#ffb0b0\" font-weight=\"bold\"", count);
        Text(out, 16, top + 32, 11, "fill=\"#ffffff\" font-family=\"monospace\"", first);
    }
}

// Returns the lowest y it drew at.
int DrawMap(std::string& out, const Picture& p) {
    // Works in three passes. It gathers the world position of everything placed and picks an area
    // to zoom on, draws that area with its markers and labels, and then adds the small whole map
    // and a column of text. Drawing a marker also adds its row to the key, so the key can be
    // written only after the markers are done.
    const MapView& m = p.map;
    const int left = p.screenWidth + kGap;
    const int cellW = std::max(m.cellWidth, 1);
    const int cellH = std::max(m.cellHeight, 1);
    out += "<g id=\"map\">\n";
    Rect(out, left, 0, kMapSize, kMapSize, "fill=\"#eef2e6\" stroke=\"#8a9878\"");

    // Everything placed on the map, in map pixels.
    std::vector<std::pair<double, double>> points;
    auto cellPoint = [&](int cx, int cy) {
        return std::pair<double, double>(CellCentre(cx, cellW), CellCentre(cy, cellH));
    };
    // The targets of moving roles are not gathered, so a role sent far away does not stretch the
    // map; its line then ends at the edge.
    if (m.hasHero) points.push_back(cellPoint(m.hero.cellX, m.hero.cellY));
    for (const MapRole& r : m.roles)
        points.push_back(cellPoint(r.cellX, r.cellY));
    for (const MapThing& t : m.things)
        points.push_back(cellPoint(t.cellX, t.cellY));
    for (const auto& [x, y] : m.marks)
        points.push_back(cellPoint(x, y));
    const double viewX = m.viewX;
    const double viewY = m.viewY;
    const double viewMidX = viewX + p.screenWidth / 2.0;
    const double viewMidY = viewY + p.screenHeight / 2.0;

    // The zoomed area: what stands near the middle of everything placed
    // (the median, which a few far-off things do not move), and the view
    // when it is near too. The rest is far off and drawn at the edge.
    double midX = viewMidX;
    double midY = viewMidY;
    // With x at 100, 120, 140 and 90000, entry 4 / 2 = 2 in order is 140, where the mean would lie
    // beyond 22000. For an even count this takes the upper of the two middle values. Both axes are
    // sorted apart, so the middle need not be one of the points. With nothing placed, the view's
    // middle stands in.
    if (!points.empty()) {
        std::vector<double> xs;
        std::vector<double> ys;
        for (const auto& [x, y] : points) {
            xs.push_back(x);
            ys.push_back(y);
        }
        std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
        std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
        midX = xs[xs.size() / 2];
        midY = ys[ys.size() / 2];
    }
    const double nearX = kNearCells * cellW;
    const double nearY = kNearCells * cellH;
    auto isNear = [&](double x, double y) {
        // A rectangle and not a circle, limits included: with cells 64 wide, a point up to 96 * 64
        // = 6144 to either side is near.
        return std::abs(x - midX) <= nearX && std::abs(y - midY) <= nearY;
    };
    WorldBox zoom;
    WorldBox whole;
    for (const auto& [x, y] : points) {
        whole.Add(x, y);
        if (isNear(x, y)) zoom.Add(x, y);
    }
    // The whole map takes in the view wherever it is, so it is not empty even when nothing is
    // placed.
    whole.Add(viewX, viewY);
    whole.Add(viewX + p.screenWidth, viewY + p.screenHeight);
    // The zoom can be empty although points exist: the medians of x and y may come from different
    // points, with none near both. The view then supplies the area, even if it is far off itself.
    if (zoom.empty || isNear(viewMidX, viewMidY)) {
        zoom.Add(viewX, viewY);
        zoom.Add(viewX + p.screenWidth, viewY + p.screenHeight);
    }
    // Two cells of margin keep markers off the edge, where they would look like far-off ones. The
    // minimum of 12 x 12 cells comes after the margin and includes it; it keeps a tiny area from
    // being blown up to fill the square.
    zoom.minX -= 2.0 * cellW;
    zoom.minY -= 2.0 * cellH;
    zoom.maxX += 2.0 * cellW;
    zoom.maxY += 2.0 * cellH;
    zoom.AtLeast(12.0 * cellW, 12.0 * cellH);

    // A square of 400 inside the 440 frame, with 26 free at the top for the title and room at the
    // sides that the labels may use.
    const MapFit fit(zoom, left + 20, 26, kMapSize - 40);
    const double right = fit.left + fit.size;
    const double bottom = fit.top + fit.size;

    Text(out, left + 8, 16, 12, "fill=\"#4a5a3a\" font-weight=\"bold\"",
         fmt::format("map, top down (cells {} x {})", m.cellWidth, m.cellHeight));

    // A cell grid, every `step` cells so that the lines stay few whatever
    // the area's size.
    const double cellsAcross =
        std::max((right - fit.left) / fit.scale / cellW, (bottom - fit.top) / fit.scale / cellH);
    double step = 1;
    // The step runs 1, 5, 10, 50, 100 and so on: a power of ten is multiplied by 5, the others by
    // 2. For 300 cells across, 300 and 60 lines are too many, and step 10 gives 30.
    while (cellsAcross / step > kMaxGridLines)
        step *= step == 1 || std::fmod(std::log10(step), 1.0) == 0 ? 5 : 2;
    const double gridW = step * cellW;
    const double gridH = step * cellH;
    if (std::min(gridW, gridH) * fit.scale >= 4) {
        // Starts at the first multiple of the grid's width inside the area. The lines so lie on
        // cell borders at fixed places in the world, and do not shift against the cells when the
        // zoom changes.
        for (double gx = std::ceil(fit.minX / gridW) * gridW; fit.X(gx) <= right; gx += gridW) {
            out += fmt::format(
                "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#d6dccb\" "
                "stroke-width=\"0.5\"/>\n",
                fit.X(gx), fit.top, fit.X(gx), bottom);
        }
        for (double gy = std::ceil(fit.minY / gridH) * gridH; fit.Y(gy) <= bottom; gy += gridH) {
            out += fmt::format(
                "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#d6dccb\" "
                "stroke-width=\"0.5\"/>\n",
                fit.left, fit.Y(gy), right, fit.Y(gy));
        }
    }
    if (step > 1) {
        Text(out, left + kMapSize - 8, 16, 10, "fill=\"#7a8a6a\" text-anchor=\"end\"",
             fmt::format("grid every {} cells", step));
    }

    // The view, cut to the zoomed area.
    bool viewFar = false;
    // Both corners are moved onto the square separately. A view wholly beyond one side has both on
    // the same edge, and the minimum of 1 below leaves a line there instead of nothing.
    const auto [vx0, vy0] = fit.Place(viewX, viewY, viewFar);
    const auto [vx1, vy1] = fit.Place(viewX + p.screenWidth, viewY + p.screenHeight, viewFar);
    out += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"#3060c0\" "
        "fill-opacity=\"0.06\" stroke=\"#3060c0\" stroke-width=\"1.5\" "
        "stroke-dasharray=\"6 3\"/>\n",
        vx0, vy0, std::max(vx1 - vx0, 1.0), std::max(vy1 - vy0, 1.0));
    Text(out, static_cast<int>(std::min(vx0, right - 30)) + 3,
         static_cast<int>(std::min(vy0, bottom - 12)) + 11, 10, "fill=\"#3060c0\"", "view");

    // Each thing gets a number and its name beside it; the key under the
    // map says more.
    LabelPlacer labels;
    // Has to be done for every point before the first label is placed, else an early label could
    // land on a marker drawn later. Far-off points are reserved at the edge, where their rings go.
    for (const auto& [wx, wy] : points) {
        bool unused = false;
        const auto [x, y] = fit.Place(wx, wy, unused);
        labels.Reserve({x - 6, y - 6, 12, 12});  // labels keep off the markers
    }
    std::vector<std::pair<std::string, std::string>> key;  // text, colour
    auto name = [&](double x, double y, const std::string& shortName, std::string text,
                    std::string_view color, bool far) {
        // The number comes from the rows already in the key, and one row is added per call, so the
        // number beside a marker and its row in the key agree.
        const std::string n = std::to_string(key.size() + 1);
        const std::string label = n + " " + shortName;
        const auto [lx, ly] = labels.Place(x, y, label.size(), fit.left - 18, right + 18);
        out += fmt::format(
            "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"10\" fill=\"{}\"><tspan "
            "font-weight=\"bold\">{}</tspan> {}</text>\n",
            lx, ly, color, n, XmlEscape(shortName));
        if (far) text += ", far off: drawn at the edge";
        key.emplace_back(n + "  " + text, std::string(color));
    };
    // A far-off thing: a ring on the edge of the zoomed area.
    auto farMarker = [&](double x, double y, std::string_view color) {
        out += fmt::format(
            "<circle class=\"far\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"5\" fill=\"#ffffff\" "
            "stroke=\"{}\" stroke-width=\"2.5\"/>\n",
            x, y, color);
    };

    // Things, marks and roles are drawn in this order, which sets both who covers whom and the
    // numbering. Being far off is tested first: the ring then replaces the shape that would tell
    // the kind, and the key still names it.
    for (const MapThing& t : m.things) {
        bool far = false;
        const auto [x, y] = fit.Place(CellCentre(t.cellX, cellW), CellCentre(t.cellY, cellH), far);
        if (far) {
            farMarker(x, y, "#a05010");
        } else if (t.kind == "effect") {
            out += fmt::format(
                "<polygon points=\"{:.1f},{:.1f} {:.1f},{:.1f} {:.1f},{:.1f} {:.1f},{:.1f}\" "
                "fill=\"#f08a24\" stroke=\"#a05010\"/>\n",
                x, y - 6, x + 6, y, x, y + 6, x - 6, y);
        } else {
            out += fmt::format(
                "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"10\" height=\"10\" fill=\"{}\" "
                "stroke=\"#5a4020\"/>\n",
                x - 5, y - 5, t.kind == "object" ? "#a07040" : "#d8b070");
        }
        name(x, y, Shorten(t.label, 20),
             fmt::format("map {} {} at ({}, {})", t.kind, t.label, t.cellX, t.cellY), "#7a4a10",
             far);
    }
    for (const auto& [mx, my] : m.marks) {
        bool far = false;
        const auto [x, y] = fit.Place(CellCentre(mx, cellW), CellCentre(my, cellH), far);
        if (far) {
            farMarker(x, y, "#d02020");
        } else {
            out += fmt::format(
                "<path d=\"M{:.1f},{:.1f} l10,10 m0,-10 l-10,10\" stroke=\"#d02020\" "
                "stroke-width=\"2.5\"/>\n",
                x - 5, y - 5);
        }
        name(x, y, "mark", fmt::format("mark at ({}, {})", mx, my), "#d02020", far);
    }

    // The roles last, over the things; bubbles over everything of the map.
    std::string bubbles;
    auto drawRole = [&](const MapRole& r, bool hero) {
        bool far = false;
        const auto [x, y] = fit.Place(CellCentre(r.cellX, cellW), CellCentre(r.cellY, cellH), far);
        const char* color = RoleColor(r, hero);
        // Drawn ahead of the role's marker so that the marker covers the start of the line. A
        // target beyond the area ends at the edge as a plain dot, without a ring.
        if (r.moving) {
            bool targetFar = false;
            const auto [tx, ty] =
                fit.Place(CellCentre(r.targetX, cellW), CellCentre(r.targetY, cellH), targetFar);
            out += fmt::format(
                "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" "
                "stroke-width=\"1.2\" stroke-dasharray=\"3 2\"/>\n",
                x, y, tx, ty, color);
            out += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2\" fill=\"{}\"/>\n", tx,
                               ty, color);
        }
        if (far) {
            // The ring takes the place of the square, the circle and the dashed outline alike; for
            // a far-off role that is hidden, the key's ", hidden" is what tells it.
            farMarker(x, y, color);
        } else if (r.kind == 1000 && !hero) {
            // Puppets are squares, real roles circles.
            out += fmt::format(
                "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"10\" height=\"10\" fill=\"{}\" "
                "stroke=\"{}\" stroke-width=\"1.5\"{}/>\n",
                x - 5, y - 5, r.shown ? color : "none", color,
                r.shown ? "" : " stroke-dasharray=\"2 2\"");
        } else {
            out += fmt::format(
                "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{}\" fill=\"{}\" stroke=\"{}\" "
                "stroke-width=\"1.5\"{}/>\n",
                x, y, hero ? 6 : 5, r.shown ? color : "none", color,
                r.shown ? "" : " stroke-dasharray=\"2 2\"");
            if (hero) {
                out += fmt::format(
                    "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"9\" fill=\"none\" stroke=\"{}\" "
                    "stroke-width=\"1\"/>\n",
                    x, y, color);
            }
        }
        if (!r.says.empty()) {
            // Reserved before name() runs, so the role's own label keeps off its bubble as well.
            // On the screen the order is the other way round.
            labels.Reserve(Bubble(bubbles, x, y - 4, r.says, 10, left + 2, left + kMapSize - 2));
        }
        std::string text = fmt::format("{}{} #{} at ({}, {})", hero ? "hero " : "", r.name, r.id,
                                       r.cellX, r.cellY);
        if (r.moving) text += fmt::format(", going to ({}, {})", r.targetX, r.targetY);
        if (!r.shown) text += ", hidden";
        if (!r.says.empty()) text += fmt::format(", says \"{}\"", Shorten(r.says, 60));
        name(x, y, RoleLabel(r, hero), text,
             hero             ? "#8a6010"
             : r.kind == 1000 ? "#1a4898"
                              : "#555555",
             far);
    };
    if (m.hasHero) drawRole(m.hero, true);
    for (const MapRole& r : m.roles)
        drawRole(r, false);
    out += bubbles;

    // The whole map, small, with the zoomed area on it.
    const int overviewTop = kMapSize + 8;
    const int overviewLeft = left + kMapSize - kOverviewSize;
    Rect(out, overviewLeft, overviewTop, kOverviewSize, kOverviewSize,
         "class=\"overview\" fill=\"#f6f8f0\" stroke=\"#8a9878\"");
    // Grown to at least the zoomed area's size, because the zoom's margin and minimum can make it
    // larger than the box around everything placed.
    whole.AtLeast(zoom.maxX - zoom.minX, zoom.maxY - zoom.minY);
    const MapFit small(whole, overviewLeft + 6, overviewTop + 6, kOverviewSize - 12);
    // The minimum of 2 keeps the outline visible when something very far away shrinks the zoomed
    // area to less than a pixel.
    out += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"none\" "
        "stroke=\"#4a5a3a\" stroke-width=\"1\"/>\n",
        small.X(zoom.minX), small.Y(zoom.minY),
        std::max((zoom.maxX - zoom.minX) * small.scale, 2.0),
        std::max((zoom.maxY - zoom.minY) * small.scale, 2.0));
    // Here far-off things appear at their true places, as the whole box contains every point; the
    // flag is therefore not needed.
    for (const auto& [x, y] : points) {
        bool unused = false;
        const auto [sx, sy] = small.Place(x, y, unused);
        out += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"1.5\" fill=\"#555555\"/>\n", sx,
                           sy);
    }
    Text(out, overviewLeft + 4, overviewTop + kOverviewSize - 4, 9, "fill=\"#6a7a5a\"",
         "whole map");

    // The frame's state, the key and the legend.
    int y = kMapSize + 22;
    Text(out, left, y, 12, "fill=\"#222222\" font-weight=\"bold\"",
         fmt::format("{} ms, frame {}", p.t, p.frame));
    y += 16;
    // These lines run beside the small map, which leaves 440 - 120 = 320 to its left. By
    // TextWidth, 48 bytes at size 12 take 288, so they stay clear of it.
    for (const std::string& line : WrapText(p.steps, 48)) {
        Text(out, left, y, 12, "fill=\"#222222\"", line);
        y += 16;
    }
    for (const Button& b : p.buttons) {
        Text(out, left, y, 12, "fill=\"#2f6fd0\"",
             Shorten(fmt::format("button slot {}: {}", b.slot, b.text), 48));
        y += 16;
    }
    if (p.dark) {
        Text(out, left, y, 12, "fill=\"#222222\"", fmt::format("dark screen, level {}", p.shade));
        y += 16;
    }
    if (p.shaking) {
        Text(out, left, y, 12, "fill=\"#d02020\"", "the screen is shaking");
        y += 16;
    }
    // The key uses the full width, so it starts below whichever reaches lower. The small map ends
    // at 440 + 8 + 120 = 568, which puts the key at 584; a text column down to 600 puts it at 616.
    y = std::max(y, overviewTop + kOverviewSize) + 16;
    for (const auto& [text, color] : key) {
        Text(out, left, y, 11, fmt::format("fill=\"{}\"", color), text);
        y += 14;
    }
    y += 8;
    const struct {
        const char* color;
        const char* text;
    } legend[] = {{"#e0a020", "hero"},       {"#3a78d8", "puppet"},     {"#8a8a8a", "other role"},
                  {"#f08a24", "map effect"}, {"#a07040", "map object"}, {"#d02020", "mark"}};
    int x = left;
    for (const auto& entry : legend) {
        out += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"4\" fill=\"{}\"/>\n", x + 4, y - 4,
                           entry.color);
        Text(out, x + 11, y, 10, "fill=\"#444444\"", entry.text);
        // About 6 for each letter plus 14 for the dot and the gap: "hero" moves the next entry on
        // by 38.
        x += 14 + static_cast<int>(std::string_view(entry.text).size()) * 6;
    }
    y += 14;
    Text(out, left, y, 10, "fill=\"#444444\"",
         "square: puppet; dashed: hidden; dashed line: walking or running to; ring: far off");
    out += "</g>\n";
    // The 10 below the last baseline leave room for the letters' lower parts, since PictureSvg may
    // use this value as the document's height.
    return y + 10;
}

// The length of the well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8Length(std::string_view text, size_t i) {
    // Needs i to be inside the text. A lead byte of 0xC0, 0xC1 or above 0xF4 cannot start a
    // well-formed sequence and gives 0, as does a stray continuation byte.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    // A sequence cut off by the end of the text is refused here, before the loop reads its bytes.
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    // The second byte decides two cases the lead byte leaves open: after 0xE0 a low one would be a
    // longer form than needed, and after 0xED a high one would be a surrogate, which UTF-8 does
    // not allow.
    if (length == 3 &&
        ((lead == 0xE0 && byte(i + 1) < 0xA0) || (lead == 0xED && byte(i + 1) >= 0xA0)))
        return 0;
    // Likewise, 0xF0 with a low second byte is a needlessly long form, and 0xF4 with a high one
    // lies beyond the last code point, U+10FFFF.
    if (length == 4 &&
        ((lead == 0xF0 && byte(i + 1) < 0x90) || (lead == 0xF4 && byte(i + 1) >= 0x90)))
        return 0;
    return length;
}

}  // namespace

// Both kinds of quotes are replaced too, so the result fits an attribute value as well as an
// element's text. The input must not be escaped already: "&amp;" would come out as "&amp;amp;".
std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Script texts need not be UTF-8; a byte that is not part of a
            // well-formed sequence would make the document unreadable.
            const size_t length = Utf8Length(text, i);
            if (length == 0) {
                out += '?';
            } else {
                out.append(text.substr(i, length));
                // One less than the length, because the loop's own ++i adds the last step.
                i += length - 1;
            }
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Control characters are not allowed in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
                    // A space and not nothing, so that words parted by such a character stay
                    // apart. A carriage return falls under this too; tab and newline are kept.
                    out += ' ';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// With a screen of 1024 x 768 and a map that ends at 920, the document is 1484 x 920, and the
// white backing fills what the screen leaves free below it. The ids "screen", "map" and
// "screen-area" are the same in every picture, so two of them pasted into one HTML document would
// clash.
std::string PictureSvg(const Picture& p) {
    const int width = p.screenWidth + kGap + kMapSize;
    std::string map;
    const int mapBottom = DrawMap(map, p);
    const int height = std::max(p.screenHeight, mapBottom);
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
        "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\">\n",
        width, height);
    out += fmt::format("<title>{} ms, frame {}: {}</title>\n", p.t, p.frame, XmlEscape(p.steps));
    Rect(out, 0, 0, width, height, "fill=\"#ffffff\"");
    DrawScreen(out, p);
    // Stands outside the screen's group, so the screen's clip path does not cut the map away.
    out += map;
    out += "</svg>\n";
    return out;
}

}  // namespace player
