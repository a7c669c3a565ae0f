// What crosses between Lua and the library's C++ code: C++ exceptions thrown
// inside a C function that Lua called become Lua errors at that function's
// boundary, and Lua error texts copied out into C++ strings are cut to a
// bounded prefix.
//
// Lua is the C++ build: lua_error throws Lua's own exception type, which
// carries no text and is no std::exception. Only standard exceptions are
// caught here, so Lua's error handling passes through untouched; a catch
// (...) would swallow it.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "binding/AllocationScope.h"
#include "engine/Portability.h"

namespace binding {

// At most this many bytes of an error text are copied out of Lua or out of
// an exception. Where a text was cut, kCutMark follows the prefix. A cut
// text with its mark fits in one line of the host's logs (2047 characters).
constexpr size_t kErrorTextLimit = 1024;
constexpr char kCutMark[] = "... (cut)";
// Room for a bounded text, its mark and a terminating zero.
constexpr size_t kBoundedTextSize = kErrorTextLimit + sizeof kCutMark;

// Copies at most kErrorTextLimit bytes of text (length bytes long) into out,
// which holds kBoundedTextSize bytes, marks a cut and ends the copy with a
// zero. Returns the copy's length.
inline size_t CopyBoundedText(const char* text, size_t length, char* out) noexcept {
    size_t kept = length <= kErrorTextLimit ? length : kErrorTextLimit;
    std::memcpy(out, text, kept);
    if (kept < length) {
        std::memcpy(out + kept, kCutMark, sizeof kCutMark - 1);
        kept += sizeof kCutMark - 1;
    }
    out[kept] = '\0';
    return kept;
}

// The same as a string: the whole text when it fits, else the marked prefix.
inline std::string BoundedText(const char* text, size_t length) {
    if (length <= kErrorTextLimit) return std::string(text, length);
    std::string bounded(text, kErrorTextLimit);
    bounded.append(kCutMark, sizeof kCutMark - 1);
    return bounded;
}

// The text of the exception caught last, kept from the catch handler to the
// Lua error raised after it. The library runs on one thread.
inline char* CaughtText() {
    static char text[kBoundedTextSize];
    return text;
}

inline void KeepCaughtText(const char* text) noexcept {
    if (text == nullptr) text = "";
    CopyBoundedText(text, std::strlen(text), CaughtText());
}

// Raises the kept text as a Lua error. It is copied first: pushing it can run
// the collector, whose finalizers may call functions that catch exceptions.
// lua_error never returns (it throws); saying so keeps this cold path from
// sharing the callers' epilogue, which would send every normal return of a
// bound call through the cold section.
[[noreturn, gnu::noinline, gnu::cold]] inline void RaiseCaughtText(lua_State* L) {
    char text[kBoundedTextSize];
    std::memcpy(text, CaughtText(), sizeof text);
    lua_pushstring(L, text);
    lua_error(L);
    SB_UNREACHABLE();
}

// Runs body (which returns the C function's result count) for a C function
// that Lua called. A std::bad_alloc becomes the Lua error "not enough memory"
// (Lua's own wording), another standard exception the error of its what().
// The error is raised once the handler is left and the exception destroyed.
template <class Body>
inline int CallCatchingExceptions(lua_State* L, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        KeepCaughtText("not enough memory");
    } catch (const std::exception& e) {
        KeepCaughtText(e.what());
    }
    RaiseCaughtText(L);
}

// F as a C function to hand to Lua, with that boundary; its Lua allocations
// are the library's (binding/AllocationScope.h).
template <lua_CFunction F>
int Guarded(lua_State* L) {
    const LibraryCall call;
    return CallCatchingExceptions(L, [L] { return F(L); });
}

}  // namespace binding
