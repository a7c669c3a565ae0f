# What `cmake --install` puts under the prefix, the CMake package and the
# pkg-config file that describe it, and the archives cpack makes of it.
#
#   lib/libscriptbridge.so.1.0.0 (SONAME libscriptbridge.so.1), libenginesim
#       likewise; on Windows bin/scriptbridge.dll, libenginesim.dll and
#       scriptbridge-lua51.dll, the import libraries in lib/
#   bin/scene-player, which finds the libraries through $ORIGIN/../lib
#   include/scriptbridge/   the headers a client includes, by their paths in
#       the source tree ("script_host/LuaScriptMgr.h"); on Windows Lua's too
#   lib/cmake/scriptbridge/ find_package(scriptbridge CONFIG)
#   lib/pkgconfig/scriptbridge.pc
#   share/doc/scriptbridge/ README.md, CHANGELOG.md, LICENSE
include(CMakePackageConfigHelpers)

set(SCRIPTBRIDGE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/scriptbridge")

# The libraries find each other beside themselves, the programs one folder
# up: an unpacked archive works wherever it lies.
if(NOT WIN32)
    file(RELATIVE_PATH bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(scriptbridge enginesim PROPERTIES INSTALL_RPATH "$ORIGIN")
    if(TARGET scene-player)
        set_target_properties(scene-player PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    endif()
endif()

set(install_targets scriptbridge enginesim)
if(WIN32)
    list(APPEND install_targets lua51)
endif()
install(TARGETS ${install_targets} EXPORT scriptbridgeTargets
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
if(TARGET scene-player)
    install(TARGETS scene-player RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# The public headers: LuaScriptMgr.h, the headers of the other exported
# classes and functions, and everything they include (scripts/run-install-test
# compiles each from the install tree alone).
set(SCRIPTBRIDGE_PUBLIC_HEADERS
    binding/AllocationScope.h
    binding/ArgCheck.h
    binding/ClassBinder.h
    binding/Export.h
    binding/FastPaths.h
    binding/HostServices.h
    binding/LuaBoundary.h
    binding/RunningMethods.h
    binding/ScriptNumbers.h
    engine/BaseServices.h
    engine/CExport.h
    engine/ClientMessages.h
    engine/GameBase.h
    engine/GameData.h
    engine/GraphicData.h
    engine/Graphics.h
    engine/LogModule.h
    engine/MapModule.h
    engine/Platform.h
    engine/Portability.h
    engine/RoleModule.h
    engine/UserInterface.h
    scene/IScriptListener.h
    scene/LuaSceneScript.h
    scene/SceneQuietBound.h
    script_files/DatFormat.h
    script_files/DatKeySettings.h
    script_files/ScriptFolderConverter.h
    script_host/AudioInterfaces.h
    script_host/LuaScriptMgr.h
    script_host/ScriptBridge.hpp
    script_host/ScriptBridgeC.h
    timers/LuaMyTimer.h)
foreach(header IN LISTS SCRIPTBRIDGE_PUBLIC_HEADERS)
    get_filename_component(folder "${header}" DIRECTORY)
    install(FILES "${PROJECT_SOURCE_DIR}/${header}"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/scriptbridge/${folder}")
endforeach()
install(FILES "${SCRIPTBRIDGE_GENERATED_INCLUDE}/script_host/Version.h"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/scriptbridge/script_host")
if(WIN32)  # no system Lua to compile against there
    install(FILES ${SCRIPTBRIDGE_LUA_HEADERS}
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/scriptbridge")
endif()

install(EXPORT scriptbridgeTargets NAMESPACE scriptbridge::
    DESTINATION "${SCRIPTBRIDGE_CMAKE_DIR}")
configure_package_config_file(cmake/scriptbridgeConfig.cmake.in
    "${PROJECT_BINARY_DIR}/scriptbridgeConfig.cmake"
    INSTALL_DESTINATION "${SCRIPTBRIDGE_CMAKE_DIR}")
# 1.x clients keep working with every later 1.y (the SONAME says the same).
write_basic_package_version_file("${PROJECT_BINARY_DIR}/scriptbridgeConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/scriptbridgeConfig.cmake"
    "${PROJECT_BINARY_DIR}/scriptbridgeConfigVersion.cmake"
    DESTINATION "${SCRIPTBRIDGE_CMAKE_DIR}")

if(NOT WIN32)
    # The prefix as seen from the .pc file's folder, so that an unpacked
    # archive or another --prefix needs no edit.
    file(RELATIVE_PATH SCRIPTBRIDGE_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" SCRIPTBRIDGE_PC_TO_PREFIX "${SCRIPTBRIDGE_PC_TO_PREFIX}")
    configure_file(cmake/scriptbridge.pc.in "${PROJECT_BINARY_DIR}/scriptbridge.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/scriptbridge.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(FILES README.md CHANGELOG.md LICENSE DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# ---- cpack -------------------------------------------------------------------
set(CPACK_PACKAGE_NAME scriptbridge)
set(CPACK_PACKAGE_VENDOR "scriptbridge developers")
set(CPACK_PACKAGE_CONTACT "scriptbridge developers <scriptbridge@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Scripting layer of a game client: Lua 5.1 cut-scene scripts, with a simulated engine and the scene-player")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_FILE_NAME "scriptbridge-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_DEBIAN_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # The libraries the installed files need at run time, by their Debian
    # packages (the library links the C++ build of Lua, in liblua5.1-0).
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "liblua5.1-0, libssl3, libfmt9, libstdc++6, libc6")
endif()
include(CPack)
