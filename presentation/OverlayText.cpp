#include "presentation/OverlayText.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <iterator>
#include <string>

#include "engine/GameData.h"
#include "engine/UserInterface.h"

namespace overlay {

namespace {

constexpr size_t kFormatBufferSize = 4096;  // CMyString's bound: 4095 bytes of text

// True when every conversion of a printf format is "%%" or one "%s" at most.
bool TakesOneTextAtMost(const char* format) {
    int conversions = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
            ++p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '.') {
            ++p;
            while (std::isdigit(static_cast<unsigned char>(*p)))
                ++p;
        }
        if (*p != 's' || ++conversions > 1) return false;
    }
    return true;
}

// Thrown by CutSink once the text is full: it ends the formatting there.
struct TextFull {};

// An output iterator into a fixed buffer of kFormatBufferSize - 1 bytes. The
// first byte past the end ends the formatting (TextFull, thrown once); the
// formatter's own buffer may flush into the sink again while it unwinds, and
// those bytes are dropped. So the work a field width asks for never goes past
// the bytes that can be shown.
class CutSink {
public:
    struct Text {
        char bytes[kFormatBufferSize] = {};
        size_t size = 0;
        bool full = false;
    };

    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;

    explicit CutSink(Text& text) : text(&text) {}

    CutSink& operator*() { return *this; }
    CutSink& operator++() { return *this; }
    CutSink operator++(int) { return *this; }
    CutSink& operator=(char c) {
        if (text->size + 1 < kFormatBufferSize) {
            text->bytes[text->size++] = c;
        } else if (!text->full) {
            text->full = true;
            throw TextFull{};
        }
        return *this;
    }

private:
    Text* text;
};

}  // namespace

void ShowLine(int x, int y, const char* text, int width) {
    const uint64_t zero8 = 0;
    ui::ShowText(x, y, text, width, 0, 0, -1, 0, 0, 0, 0, -1, 1, 0, true, &zero8, false);
}

void ReadOffsets(unsigned textId, int& x, int& y, std::source_location where) {
    x = 0;
    y = 0;
    const char* text = gamedata::GetGameDataText()->GetTextEx(textId);
    if (text == nullptr) {
        base::ReportError("sscanf_s source NULL !!!", static_cast<int>(where.line()),
                          where.file_name(), "");
        return;
    }
    std::sscanf(text, "%d %d", &x, &y);  // a partial scan leaves the rest at 0
}

void FormatWithText(CMyString& target, const char* format, const char* argument,
                    std::source_location where) {
    if (format == nullptr) {
        target.assign(std::string());
        return;
    }
    if (!TakesOneTextAtMost(format)) {
        base::ReportError("format text not usable", static_cast<int>(where.line()),
                          where.file_name(), format);
        target.assign(std::string());
        return;
    }
    target.Format(format, argument ? argument : "");
}

void FormatFmtArgs(CMyString& target, const char* format, fmt::format_args args) {
    try {
        std::string working = format ? format : "";
        if (base::CheckFormatText(working)) base::FixFormatText(working);
        // Formatted straight into the bounded text: a huge width in the game
        // text costs no more than the bytes kept.
        CutSink::Text text;
        try {
            fmt::vformat_to(CutSink(text), working, args);
        } catch (const TextFull&) {
            // The rest of the format would be cut anyway.
        }
        char buffer[kFormatBufferSize] = {};
        base::SafeCopy(buffer, text.bytes, sizeof buffer);
        target.assign(buffer);
    } catch (const fmt::format_error& error) {
        base::ReportException(error.what());
    } catch (const std::exception& error) {
        // Out of memory or a fault inside the formatter: the overlay keeps
        // its previous text rather than failing the frame.
        base::ReportException(error.what());
    }
}

}  // namespace overlay
