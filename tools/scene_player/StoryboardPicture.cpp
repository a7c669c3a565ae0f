#include "tools/scene_player/StoryboardPicture.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace player {

namespace {

constexpr int kGap = 20;
constexpr int kMapSize = 440;
constexpr int kMapLabelHeight = 11;

// Approximate width of a text in the engine's measure: half the font size a
// byte.
int TextWidth(std::string_view text, int fontSize) {
    return static_cast<int>(text.size()) * fontSize / 2;
}

// Breaks a text at spaces into lines of at most maxChars bytes (a longer
// word keeps a line of its own).
std::vector<std::string> WrapText(const std::string& text, size_t maxChars) {
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > maxChars) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        start = end + 1;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

void Rect(std::string& out, int x, int y, int w, int h, std::string_view style) {
    out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" {}/>\n", x, y,
                       std::max(w, 1), std::max(h, 1), style);
}

void Text(std::string& out, int x, int y, int size, std::string_view style, std::string_view text) {
    out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"{}\" {}>{}</text>\n", x, y, size, style,
                       XmlEscape(text));
}

// A small caption in a box's bottom-left corner, clear of the texts that the
// game draws from the top-left.
void BoxLabel(std::string& out, const Drawn& drawn, std::string_view caption,
              std::string_view color) {
    Text(out, drawn.x + 4, drawn.y + std::max(drawn.h, 14) - 4, 10,
         fmt::format("fill=\"{}\" font-style=\"italic\"", color), caption);
}

// A screen text on a backing that keeps it readable on any background.
void ScreenText(std::string& out, const Drawn& drawn, int fontSize, bool onLight) {
    std::vector<std::string> lines;
    if (drawn.w > 0) {
        lines = WrapText(drawn.text, std::max<size_t>(8, drawn.w * 2 / fontSize));
    } else {
        lines.push_back(drawn.text);
    }
    int widest = 0;
    for (const std::string& line : lines)
        widest = std::max(widest, TextWidth(line, fontSize) + 8);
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

void DrawScreen(std::string& out, const Picture& p) {
    // Whatever is drawn off the screen stays off it.
    out += fmt::format(
        "<clipPath id=\"screen-area\"><rect x=\"0\" y=\"0\" width=\"{}\" height=\"{}\"/>"
        "</clipPath>\n<g id=\"screen\" clip-path=\"url(#screen-area)\">\n",
        p.screenWidth, p.screenHeight);
    Rect(out, 0, 0, p.screenWidth, p.screenHeight, "fill=\"#2a3444\"");
    Text(out, 8, p.screenHeight - 8, 11, "fill=\"#8894a8\"",
         fmt::format("screen {} x {}", p.screenWidth, p.screenHeight));

    for (const Drawn& d : p.drawn) {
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

    for (const Button& b : p.buttons) {
        Rect(out, b.x, b.y, b.w, b.h,
             "fill=\"#2f6fd0\" stroke=\"#ffffff\" stroke-width=\"2\" rx=\"6\"");
        Text(out, b.x + b.w / 2, b.y + b.h / 2 + p.fontSize / 2 - 1, p.fontSize,
             "fill=\"#ffffff\" text-anchor=\"middle\"", b.text);
        Text(out, b.x, b.y - 4, 10, "fill=\"#9cc0ff\" font-style=\"italic\"",
             fmt::format("button, slot {}", b.slot));
    }

    if (p.dark) {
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

// The map in world pixels, fitted into the map square.
struct MapFit {
    double minX = 0;
    double minY = 0;
    double scale = 1;
    int left = 0;
    int top = 0;
    int cellW = 1;
    int cellH = 1;

    double X(double worldX) const { return left + (worldX - minX) * scale; }
    double Y(double worldY) const { return top + (worldY - minY) * scale; }
    double CellX(int cx) const { return X((cx + 0.5) * cellW); }
    double CellY(int cy) const { return Y((cy + 0.5) * cellH); }
};

// Places labels so they do not sit on each other.
class LabelPlacer {
public:
    std::pair<double, double> Place(double x, double y, size_t chars) {
        const double w = static_cast<double>(chars) * 5.6;
        for (int tries = 0; tries < 8; ++tries) {
            bool clear = true;
            for (const Box& box : boxes) {
                if (x < box.x + box.w && box.x < x + w && y - kMapLabelHeight < box.y &&
                    box.y - kMapLabelHeight < y) {
                    clear = false;
                    break;
                }
            }
            if (clear) break;
            y += kMapLabelHeight;
        }
        boxes.push_back({x, y, w});
        return {x, y};
    }

private:
    struct Box {
        double x, y, w;
    };
    std::vector<Box> boxes;
};

// Returns the lowest y it drew at.
int DrawMap(std::string& out, const Picture& p) {
    const MapView& m = p.map;
    const int left = p.screenWidth + kGap;
    out += "<g id=\"map\">\n";
    Rect(out, left, 0, kMapSize, kMapSize, "fill=\"#eef2e6\" stroke=\"#8a9878\"");

    // What the map must hold: the view and everything placed.
    double minX = m.viewX;
    double minY = m.viewY;
    double maxX = m.viewX + p.screenWidth;
    double maxY = m.viewY + p.screenHeight;
    auto include = [&](int cx, int cy) {
        minX = std::min(minX, static_cast<double>(cx) * m.cellWidth);
        minY = std::min(minY, static_cast<double>(cy) * m.cellHeight);
        maxX = std::max(maxX, static_cast<double>(cx + 1) * m.cellWidth);
        maxY = std::max(maxY, static_cast<double>(cy + 1) * m.cellHeight);
    };
    if (m.hasHero) include(m.hero.cellX, m.hero.cellY);
    for (const MapRole& r : m.roles)
        include(r.cellX, r.cellY);
    for (const MapThing& t : m.things)
        include(t.cellX, t.cellY);
    for (const auto& [x, y] : m.marks)
        include(x, y);
    minX -= 2.0 * m.cellWidth;
    minY -= 2.0 * m.cellHeight;
    maxX += 2.0 * m.cellWidth;
    maxY += 2.0 * m.cellHeight;

    MapFit fit;
    fit.cellW = m.cellWidth;
    fit.cellH = m.cellHeight;
    const double inner = kMapSize - 40;
    fit.scale = std::min(inner / std::max(maxX - minX, 1.0), inner / std::max(maxY - minY, 1.0));
    fit.minX = minX - ((inner / fit.scale) - (maxX - minX)) / 2;
    fit.minY = minY - ((inner / fit.scale) - (maxY - minY)) / 2;
    fit.left = left + 20;
    fit.top = 26;

    Text(out, left + 8, 16, 12, "fill=\"#4a5a3a\" font-weight=\"bold\"",
         fmt::format("map, top down (cells {} x {})", m.cellWidth, m.cellHeight));

    // A cell grid where the cells are large enough to see.
    const double cellPixels = std::min(m.cellWidth, m.cellHeight) * fit.scale;
    const int step = cellPixels >= 6 ? 1 : cellPixels >= 1.5 ? 5 : 25;
    const int firstCx = static_cast<int>(std::floor(fit.minX / m.cellWidth));
    const int firstCy = static_cast<int>(std::floor(fit.minY / m.cellHeight));
    const double right = fit.left + inner;
    const double bottom = fit.top + inner;
    for (int cx = firstCx - firstCx % step; fit.X(static_cast<double>(cx) * m.cellWidth) <= right;
         cx += step) {
        const double x = fit.X(static_cast<double>(cx) * m.cellWidth);
        if (x < fit.left) continue;
        out += fmt::format(
            "<line x1=\"{:.1f}\" y1=\"{}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#d6dccb\" "
            "stroke-width=\"0.5\"/>\n",
            x, fit.top, x, bottom);
    }
    for (int cy = firstCy - firstCy % step; fit.Y(static_cast<double>(cy) * m.cellHeight) <= bottom;
         cy += step) {
        const double y = fit.Y(static_cast<double>(cy) * m.cellHeight);
        if (y < fit.top) continue;
        out += fmt::format(
            "<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#d6dccb\" "
            "stroke-width=\"0.5\"/>\n",
            fit.left, y, right, y);
    }

    // The view.
    out += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"#3060c0\" "
        "fill-opacity=\"0.06\" stroke=\"#3060c0\" stroke-width=\"1.5\" "
        "stroke-dasharray=\"6 3\"/>\n",
        fit.X(m.viewX), fit.Y(m.viewY), p.screenWidth * fit.scale, p.screenHeight * fit.scale);
    Text(out, static_cast<int>(fit.X(m.viewX)) + 3, static_cast<int>(fit.Y(m.viewY)) + 11, 10,
         "fill=\"#3060c0\"", "view");

    // Markers carry numbers; the key under the map names them.
    LabelPlacer labels;
    std::vector<std::pair<std::string, std::string>> key;  // text, colour
    auto number = [&](double x, double y, std::string text, std::string_view color) {
        const std::string n = std::to_string(key.size() + 1);
        auto [lx, ly] = labels.Place(x + 6, y + 4, n.size());
        out += fmt::format(
            "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"10\" font-weight=\"bold\" "
            "fill=\"{}\">{}</text>\n",
            lx, ly, color, n);
        key.emplace_back(n + "  " + text, std::string(color));
    };

    for (const MapThing& t : m.things) {
        const double x = fit.CellX(t.cellX);
        const double y = fit.CellY(t.cellY);
        if (t.kind == "effect") {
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
        number(x, y, fmt::format("map {} {} at ({}, {})", t.kind, t.label, t.cellX, t.cellY),
               "#7a4a10");
    }
    for (const auto& [mx, my] : m.marks) {
        const double x = fit.CellX(mx);
        const double y = fit.CellY(my);
        out += fmt::format(
            "<path d=\"M{:.1f},{:.1f} l10,10 m0,-10 l-10,10\" stroke=\"#d02020\" "
            "stroke-width=\"2.5\"/>\n",
            x - 5, y - 5);
        number(x, y, fmt::format("mark at ({}, {})", mx, my), "#d02020");
    }

    auto drawRole = [&](const MapRole& r, bool hero) {
        const double x = fit.CellX(r.cellX);
        const double y = fit.CellY(r.cellY);
        const char* color = hero ? "#e0a020" : r.kind == 1000 ? "#3a78d8" : "#8a8a8a";
        if (r.moving) {
            out += fmt::format(
                "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" "
                "stroke-width=\"1.2\" stroke-dasharray=\"3 2\"/>\n",
                x, y, fit.CellX(r.targetX), fit.CellY(r.targetY), color);
            out += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2\" fill=\"{}\"/>\n",
                               fit.CellX(r.targetX), fit.CellY(r.targetY), color);
        }
        out += fmt::format(
            "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{}\" fill=\"{}\" stroke=\"{}\" "
            "stroke-width=\"1.5\"{}/>\n",
            x, y, hero ? 6 : 5, r.shown ? color : "none", color,
            r.shown ? "" : " stroke-dasharray=\"2 2\"");
        std::string text = fmt::format("{}{} #{} at ({}, {})", hero ? "hero " : "", r.name, r.id,
                                       r.cellX, r.cellY);
        if (r.moving) text += fmt::format(", going to ({}, {})", r.targetX, r.targetY);
        if (!r.shown) text += ", hidden";
        number(x, y, text, hero ? "#8a6010" : r.kind == 1000 ? "#1a4898" : "#555555");
    };
    if (m.hasHero) drawRole(m.hero, true);
    for (const MapRole& r : m.roles)
        drawRole(r, false);

    // The frame's state, the key and the legend.
    int y = kMapSize + 22;
    Text(out, left, y, 12, "fill=\"#222222\" font-weight=\"bold\"",
         fmt::format("{} ms, frame {}", p.t, p.frame));
    y += 16;
    Text(out, left, y, 12, "fill=\"#222222\"", p.steps);
    y += 16;
    for (const Button& b : p.buttons) {
        Text(out, left, y, 12, "fill=\"#2f6fd0\"",
             fmt::format("button slot {}: {}", b.slot, b.text));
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
    y += 6;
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
        x += 14 + static_cast<int>(std::string_view(entry.text).size()) * 6;
    }
    y += 14;
    Text(out, left, y, 10, "fill=\"#444444\"",
         "dashed circle: hidden; dashed line: walking or running to");
    out += "</g>\n";
    return y + 10;
}

// The length of the well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8Length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    if (length == 3 &&
        ((lead == 0xE0 && byte(i + 1) < 0xA0) || (lead == 0xED && byte(i + 1) >= 0xA0)))
        return 0;
    if (length == 4 &&
        ((lead == 0xF0 && byte(i + 1) < 0x90) || (lead == 0xF4 && byte(i + 1) >= 0x90)))
        return 0;
    return length;
}

}  // namespace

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
                    out += ' ';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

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
    out += map;
    out += "</svg>\n";
    return out;
}

}  // namespace player
