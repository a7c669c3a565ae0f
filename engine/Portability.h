// Compiler-specific pieces behind one set of macros, so that the rest of the
// code base is plain C++. On a compiler without these extensions the hint
// and the check become nothing; a port to such a compiler gives SB_EXPORT
// that compiler's own marking (on Windows, __declspec(dllexport) while the
// library builds and __declspec(dllimport) for its users).
#pragma once

#include <cstdlib>

#if defined(__GNUC__) || defined(__clang__)

// Asks the memory for the cache line at `address`. Only a hint: no effect on
// what the program computes, and no fault on any address.
#define SB_PREFETCH(address) __builtin_prefetch(address)
// Checks the arguments of a printf-style function against its format: the
// format is parameter `formatIndex` (1-based, `this` counting as 1 in a
// member function), the arguments start at `firstArgIndex`.
#define SB_PRINTF_FORMAT(formatIndex, firstArgIndex) \
    __attribute__((format(printf, formatIndex, firstArgIndex)))
// Makes a class or function visible outside the shared library that defines
// it (the library builds with hidden visibility).
#define SB_EXPORT __attribute__((visibility("default")))
// Marks a point the program never reaches, such as the end of a function
// after a call that never returns (lua_error).
#define SB_UNREACHABLE() __builtin_unreachable()

#else

#define SB_PREFETCH(address) ((void)(address))
#define SB_PRINTF_FORMAT(formatIndex, firstArgIndex)
#define SB_EXPORT
#define SB_UNREACHABLE() std::abort()

#endif
