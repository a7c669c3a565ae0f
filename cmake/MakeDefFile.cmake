# Makes the .def file of a DLL from the export list (a linker version script
# whose extern "C++" block names symbols by their C++ names, `*` standing for
# any text, and whose other global: entries are C names): every defined
# global symbol of the objects that an entry names.
# An entry that names nothing is an error, as it is for the ELF linker.
#
# The ordinals come from the ordinal table (ORDINALS: one "ORDINAL NAME" line
# per linker name, "ORDINAL NAME retired" for one no longer exported), since
# a client links by ordinal and an ordinal never changes once given. A symbol
# the table lacks gets the next free number and is appended to the table (in
# list order, then in the order of the linker names), to be committed with
# the change that made it. A symbol of the table that the library no longer
# exports fails the build until its line is marked retired; a retired
# number is never given again.
#   cmake -DNM=... -DCXXFILT=... -DOBJECTS_FILE=... -DEXPORT_LIST=... -DORDINALS=...
#         -DLIBRARY=... -DOUTPUT=... -P MakeDefFile.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${EXPORT_LIST}" text)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
# The global: section, its extern "C++" block (C++ names) and the rest of it
# (C names, which are their own linker names).
string(REGEX MATCH "global:(.*)local:" global "${text}")
set(global "${CMAKE_MATCH_1}")
string(REGEX MATCH "extern \"C\\+\\+\"[ \t\r\n]*{[^}]*}" cxx_block "${global}")
string(REGEX MATCH "{[^}]*}" block "${cxx_block}")
string(REPLACE "${cxx_block}" "" c_part "${global}")
string(REGEX MATCHALL "(\"[^\"]*\"|[^;\"{} \t\r\n]+)[ \t\r\n]*;" entries "${block}")
string(REGEX MATCHALL "[^;\"{} \t\r\n]+[ \t\r\n]*;" c_entries "${c_part}")
list(APPEND entries ${c_entries})

file(STRINGS "${OBJECTS_FILE}" objects)
execute_process(COMMAND "${NM}" --defined-only --extern-only --format=sysv ${objects}
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on the library's objects")
endif()
# Every defined symbol that is not a local one, each once, with where it
# lives: "O" for a definition of its own object, "C" for one in a COMDAT
# section (".text$NAME", ".rdata$NAME": an inline function, a template
# instantiation, a vtable or type information, which every object that uses
# it emits). The sysv format's lines are "NAME|VALUE|CLASS|TYPE|SIZE|LINE|SECTION".
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
list(FILTER lines INCLUDE REGEX "^[^|]+\\|[^|]*\\| *[A-TV-Z] *\\|")
list(TRANSFORM lines REPLACE "^([^| ]+) *\\|.*\\|[^|$]*\\$[^|]*$" "C\t\\1")
list(TRANSFORM lines REPLACE "^([^| \t]+) *\\|.*$" "O\t\\1")
list(REMOVE_DUPLICATES lines)

# "O or C<TAB>C++ name<TAB>x<linker name>" for each, in one run of c++filt
# (which leaves the second copy as it is: with the x before it, it is no
# mangled name).
list(TRANSFORM lines REPLACE "^(.)\t(.+)$" "\\1\t\\2\tx\\2")
list(JOIN lines "\n" pairs)
file(WRITE "${OUTPUT}.symbols" "${pairs}\n")
execute_process(COMMAND "${CXXFILT}" INPUT_FILE "${OUTPUT}.symbols"
    OUTPUT_VARIABLE pairs RESULT_VARIABLE result)
file(REMOVE "${OUTPUT}.symbols")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CXXFILT} failed")
endif()
# Brackets and semicolons would split CMake lists wrongly. The list spells
# size_t as on 64-bit Linux, where it is unsigned long; on 64-bit Windows it
# is unsigned long long.
string(REPLACE "[" "<(" pairs "${pairs}")
string(REPLACE "]" ")>" pairs "${pairs}")
string(REPLACE ";" "," pairs "${pairs}")
string(REPLACE "unsigned long long" "unsigned long" pairs "${pairs}")
string(REPLACE "\n" ";" symbols "${pairs}")

# The table: ordinal, linker name, and "retired" for a number given up.
set(known "")        # linker names in the table
set(retired "")      # those retired
set(last 0)          # the highest number given
if(EXISTS "${ORDINALS}")
    file(STRINGS "${ORDINALS}" table_lines)
    foreach(line IN LISTS table_lines)
        if(line MATCHES "^[ \t]*(#.*)?$")
            continue()
        endif()
        if(NOT line MATCHES "^([0-9]+) ([^ \t]+)( retired)?$")
            message(FATAL_ERROR "${ORDINALS}: not an ordinal line: ${line}")
        endif()
        set(number "${CMAKE_MATCH_1}")
        set(name "${CMAKE_MATCH_2}")
        if(name IN_LIST known OR DEFINED "ordinal_of_${number}")
            message(FATAL_ERROR "${ORDINALS}: ${name} or ${number} is given twice")
        endif()
        list(APPEND known "${name}")
        set("ordinal_for_${name}" "${number}")
        set("ordinal_of_${number}" "${name}")
        if(CMAKE_MATCH_3)
            list(APPEND retired "${name}")
        endif()
        if(number GREATER last)
            set(last "${number}")
        endif()
    endforeach()
endif()

# The symbols the list names, entry by entry, those of one entry in the order
# of their linker names.
set(taken "")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "[ \t\r\n]*;$" "" entry "${entry}")
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" entry "${entry}")
    if(entry STREQUAL "")  # what the entry's own semicolon split off
        continue()
    endif()
    # The entry as a regular expression over "O or C<TAB>C++ name<TAB>". An
    # entry with a wildcard takes the definitions of the library's own
    # objects only: what its headers define inline (and the templates they
    # instantiate, whose names may begin with a class's name as their return
    # type) is compiled into every client that uses it, and emitted here or
    # not as the optimiser decides. An entry without one names its symbol
    # wherever it is defined.
    string(REGEX REPLACE "([][+.?^$()|\\\\])" "\\\\\\1" pattern "${entry}")
    if(entry MATCHES "[*]")
        string(REPLACE "*" "[^\t]*" pattern "${pattern}")
        set(where "O")
    else()
        set(where "[OC]")
    endif()
    set(matches ${symbols})
    list(FILTER matches INCLUDE REGEX "^${where}\t${pattern}\t")
    if(NOT matches)
        message(FATAL_ERROR "${EXPORT_LIST} names ${entry}, which the library does not define")
    endif()
    set(names "")
    foreach(match IN LISTS matches)
        string(REGEX REPLACE "^[^\t]*\t[^\t]*\tx" "" name "${match}")
        list(APPEND names "${name}")
    endforeach()
    list(SORT names)
    foreach(name IN LISTS names)
        if(NOT name IN_LIST taken)
            list(APPEND taken "${name}")
        endif()
    endforeach()
endforeach()

foreach(name IN LISTS known)
    if(NOT name IN_LIST retired AND NOT name IN_LIST taken)
        message(FATAL_ERROR "${ORDINALS} gives @${ordinal_for_${name}} to ${name}, which the "
            "library no longer exports: mark its line retired (its number is not given again)")
    endif()
endforeach()
set(added "")
foreach(name IN LISTS taken)
    if(name IN_LIST retired)
        message(FATAL_ERROR "${ORDINALS} has ${name} retired, but the library exports it again")
    endif()
    if(NOT name IN_LIST known)
        math(EXPR last "${last} + 1")
        set("ordinal_for_${name}" "${last}")
        set("ordinal_of_${last}" "${name}")
        string(APPEND added "${last} ${name}\n")
    endif()
endforeach()
if(NOT added STREQUAL "")
    if(NOT EXISTS "${ORDINALS}")
        file(WRITE "${ORDINALS}" "# The ordinals of scriptbridge.dll's exports (cmake/MakeDefFile.cmake):\n"
            "# \"ORDINAL NAME\", or \"ORDINAL NAME retired\" for a number given up.\n")
    endif()
    file(APPEND "${ORDINALS}" "${added}")
    message(STATUS "${ORDINALS}: new exports appended, commit them with the change")
endif()

set(def "LIBRARY ${LIBRARY}\nEXPORTS\n")
foreach(number RANGE 1 ${last})
    if(DEFINED "ordinal_of_${number}")
        set(name "${ordinal_of_${number}}")
        if(NOT name IN_LIST retired)
            string(APPEND def "    ${name} @${number}\n")
        endif()
    endif()
endforeach()
file(WRITE "${OUTPUT}.new" "${def}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
