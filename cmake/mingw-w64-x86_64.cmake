# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain (the posix
# thread model, which C++20's <thread> and <mutex> need). The run time is
# linked statically (libgcc, libstdc++, winpthread): the DLL and the programs
# need nothing beside them but the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SCRIPTBRIDGE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SCRIPTBRIDGE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SCRIPTBRIDGE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SCRIPTBRIDGE_MINGW_PREFIX}-windres)
set(CMAKE_AR ${SCRIPTBRIDGE_MINGW_PREFIX}-gcc-ar-posix)
set(CMAKE_RANLIB ${SCRIPTBRIDGE_MINGW_PREFIX}-gcc-ranlib-posix)
set(SCRIPTBRIDGE_MINGW_OBJDUMP ${SCRIPTBRIDGE_MINGW_PREFIX}-objdump)
set(SCRIPTBRIDGE_MINGW_NM ${SCRIPTBRIDGE_MINGW_PREFIX}-nm)

# Libraries and headers come from the toolchain's own root; programs from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SCRIPTBRIDGE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The run time's own functions stay inside each DLL, never exported from it
# (not ALL: CMake hands a DLL's own objects to the linker as an archive too).
set(CMAKE_SHARED_LINKER_FLAGS_INIT
    "-static -Wl,--exclude-libs,libgcc.a:libgcc_eh.a:libstdc++.a:libwinpthread.a:libpthread.a:libcrypto.a")
