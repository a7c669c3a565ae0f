#include "presentation/OverlayText.h"

#include <cctype>
#include <cstdio>
#include <exception>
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
        std::string result = fmt::vformat(working, args);
        char buffer[kFormatBufferSize] = {};
        base::SafeCopy(buffer, result.c_str(), sizeof buffer);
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
