# Dependencies of the Windows build, for the target. Debian ships no Windows
# builds of Lua or OpenSSL, so scripts/fetch-windows-deps fetches their
# Debian source packages and builds libcrypto once, into a folder of the
# build tree that survives a fresh configure (build/windows-deps); Lua is
# built here from those sources. The header-only libraries come from their
# Debian headers, through a folder of links that holds them alone (the whole
# of /usr/include is the build machine's C library, which must stay out).
set(SCRIPTBRIDGE_WINDOWS_DEPS "${PROJECT_SOURCE_DIR}/build/windows-deps"
    CACHE PATH "Folder of the Windows dependencies (scripts/fetch-windows-deps)")
set(deps "${SCRIPTBRIDGE_WINDOWS_DEPS}")
if(NOT EXISTS "${deps}/openssl/lib/libcrypto.a" OR NOT EXISTS "${deps}/lua-src/src/lua.h")
    message(STATUS "Fetching and building the Windows dependencies into ${deps}")
    execute_process(
        COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-windows-deps" "${deps}"
        RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0)
        message(FATAL_ERROR "scripts/fetch-windows-deps failed (${fetch_result})")
    endif()
endif()

# The headers the build may see besides the toolchain's own.
set(include_dir "${CMAKE_BINARY_DIR}/windows-include")
file(MAKE_DIRECTORY "${include_dir}")
foreach(entry fmt CLI nlohmann)
    file(CREATE_LINK "/usr/include/${entry}" "${include_dir}/${entry}" SYMBOLIC)
endforeach()
foreach(header lua.h lualib.h lauxlib.h luaconf.h)
    file(CREATE_LINK "${deps}/lua-src/src/${header}" "${include_dir}/${header}" SYMBOLIC)
endforeach()
file(CREATE_LINK "${deps}/lua-src/etc/lua.hpp" "${include_dir}/lua.hpp" SYMBOLIC)

# Lua 5.1 compiled as C++, so that a Lua error raised inside a C++ method
# unwinds the C++ frames (destructors run). One DLL, so that the engine's DLL,
# the library's and the programs share one Lua (its API is extern "C", its
# errors are C++ exceptions). It exports every function, as the Linux shared
# library does.
file(GLOB lua_sources "${deps}/lua-src/src/*.c")
list(FILTER lua_sources EXCLUDE REGEX "/(lua|luac|print)\\.c$")
set_source_files_properties(${lua_sources} PROPERTIES LANGUAGE CXX)
# The DLL has a name of its own, scriptbridge-lua51.dll: a client or another
# program in the same folder may bring a lua51.dll of Lua's C build, whose
# errors would skip the library's destructors.
add_library(lua51 SHARED ${lua_sources})
set_target_properties(lua51 PROPERTIES CXX_STANDARD 11 CXX_EXTENSIONS OFF
    PREFIX "" OUTPUT_NAME scriptbridge-lua51 IMPORT_PREFIX "" IMPORT_SUFFIX ".dll.a")
target_compile_options(lua51 PRIVATE -w -x c++)
target_link_options(lua51 PRIVATE -Wl,--export-all-symbols)
target_include_directories(lua51 INTERFACE
    $<BUILD_INTERFACE:${include_dir}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/scriptbridge>)
# Installed beside the library's headers (cmake/Install.cmake).
set(SCRIPTBRIDGE_LUA_HEADERS
    "${deps}/lua-src/src/lua.h" "${deps}/lua-src/src/lualib.h"
    "${deps}/lua-src/src/lauxlib.h" "${deps}/lua-src/src/luaconf.h"
    "${deps}/lua-src/etc/lua.hpp")
add_library(PkgConfig::LUA ALIAS lua51)

add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${include_dir}"
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${include_dir}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${include_dir}")

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION "${deps}/openssl/lib/libcrypto.a"
    INTERFACE_INCLUDE_DIRECTORIES "${deps}/openssl/include"
    INTERFACE_LINK_LIBRARIES "ws2_32;gdi32;crypt32;bcrypt")

if(SCRIPTBRIDGE_BUILD_TESTS)
    # GoogleTest from the sources Debian's googletest package installs.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
endif()
