// Forced into every file of the fuzz build (preset "fuzz", -include). clang
// 14 lacks __builtin_source_location, which the <source_location> of
// Debian's libstdc++ 12 needs, so with it that header declares nothing. This
// supplies the same class from the builtins clang 14 does have; the default
// arguments are evaluated where current() is called, as the standard one's.
// With a compiler that has the builtin this file does nothing.
#pragma once

#if defined(__clang__) && defined(__cplusplus) && !__has_builtin(__builtin_source_location)
#include <cstdint>

namespace std {

struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             uint_least32_t line = __builtin_LINE(),
                                             uint_least32_t column = __builtin_COLUMN()) noexcept {
        source_location where;
        where.file = file;
        where.function = function;
        where.lineNumber = line;
        where.columnNumber = column;
        return where;
    }

    constexpr source_location() noexcept = default;
    constexpr uint_least32_t line() const noexcept { return lineNumber; }
    constexpr uint_least32_t column() const noexcept { return columnNumber; }
    constexpr const char* file_name() const noexcept { return file; }
    constexpr const char* function_name() const noexcept { return function; }

private:
    const char* file = "";
    const char* function = "";
    uint_least32_t lineNumber = 0;
    uint_least32_t columnNumber = 0;
};

}  // namespace std
#endif
