# What scriptbridge.dll exports: the symbols script_host/exports.map names,
# through a .def file made from that list at build time, with the ordinals of
# script_host/exports.ordinals, where a new export is appended with the next
# number (cmake/MakeDefFile.cmake). The import library scriptbridge.dll.a
# lands beside the DLL; a client links it (or the DLL itself) with the
# headers of the library's public classes.
set(objects_file "${CMAKE_BINARY_DIR}/scriptbridge-objects.txt")
set(def_file "${CMAKE_BINARY_DIR}/scriptbridge.def")
file(GENERATE OUTPUT "${objects_file}"
    CONTENT "$<JOIN:$<TARGET_OBJECTS:scriptbridge_core>,\n>\n")
add_custom_command(OUTPUT "${def_file}"
    COMMAND "${CMAKE_COMMAND}"
        "-DNM=${SCRIPTBRIDGE_MINGW_NM}"
        "-DCXXFILT=${SCRIPTBRIDGE_MINGW_PREFIX}-c++filt"
        "-DOBJECTS_FILE=${objects_file}"
        "-DEXPORT_LIST=${PROJECT_SOURCE_DIR}/script_host/exports.map"
        "-DORDINALS=${PROJECT_SOURCE_DIR}/script_host/exports.ordinals"
        "-DLIBRARY=scriptbridge.dll"
        "-DOUTPUT=${def_file}"
        -P "${PROJECT_SOURCE_DIR}/cmake/MakeDefFile.cmake"
    DEPENDS "$<TARGET_OBJECTS:scriptbridge_core>"
        "${PROJECT_SOURCE_DIR}/script_host/exports.map"
        "${PROJECT_SOURCE_DIR}/script_host/exports.ordinals"
        "${PROJECT_SOURCE_DIR}/cmake/MakeDefFile.cmake"
    COMMENT "Making scriptbridge.def from script_host/exports.map"
    VERBATIM)
target_sources(scriptbridge PRIVATE "${def_file}")
set_target_properties(scriptbridge PROPERTIES
    PREFIX ""
    IMPORT_PREFIX ""
    IMPORT_SUFFIX ".dll.a")
# The DLL's export table as the toolchain's objdump shows it, for the
# exported-symbol test (which runs under Wine and cannot start objdump).
add_custom_command(TARGET scriptbridge POST_BUILD
    COMMAND "${SCRIPTBRIDGE_MINGW_OBJDUMP}" -p "$<TARGET_FILE:scriptbridge>"
        > "$<TARGET_FILE:scriptbridge>.exports.txt"
    VERBATIM)
