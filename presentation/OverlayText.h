// Text helpers of the scene overlays (talk window, skip hint, wait bar): the
// one way overlay text is drawn, the layout offsets read from game texts, and
// the two ways a game text is formatted.
#pragma once

#include <fmt/format.h>

#include <source_location>
#include <type_traits>

#include "engine/BaseServices.h"

namespace overlay {

// ui::ShowText with the trailing values every overlay line uses.
void ShowLine(int x, int y, const char* text, int width);

// Reads the two integers "x y" of a layout game text into x and y. When the
// game data has no such text, the engine's error report gets "sscanf_s source
// NULL !!!" with the asking statement's line and file, and both stay 0.
void ReadOffsets(unsigned textId, int& x, int& y,
                 std::source_location where = std::source_location::current());

// Formats a printf-style game text that takes one text argument (the speaker
// name line). Only "%s" conversions (at most one, with flags, width or
// precision) and "%%" are accepted: a text asking for anything else would
// read arguments that are not there, so it is reported and the target gets
// an empty text. A null format gives an empty text.
void FormatWithText(CMyString& target, const char* format, const char* argument,
                    std::source_location where = std::source_location::current());

// Replaces the target's text with the format text formatted by {fmt} ("{}"
// placeholders). A format text with printf-style placeholders from older text
// data is repaired first (CheckFormatText / FixFormatText). The result is cut
// to 4095 bytes: formatting stops there, so a huge field width in the text
// costs no more than the bytes kept (a field that would fail after the cut is
// never reached). A malformed format text, or any other failure while
// formatting, is reported through ReportException and leaves the target's
// previous text in place; nothing is thrown.
void FormatFmtArgs(CMyString& target, const char* format, fmt::format_args args);

// Integers and texts only: a floating-point argument would let the text's
// precision ("{:.100000000f}") make that many digits before the first byte
// is written.
template <class... Args>
void FormatFmt(CMyString& target, const char* format, const Args&... args) {
    static_assert((!std::is_floating_point_v<Args> && ...), "FormatFmt takes integers and texts");
    FormatFmtArgs(target, format, fmt::make_format_args(args...));
}

}  // namespace overlay
