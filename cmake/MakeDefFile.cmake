# Makes the .def file of a DLL from the export list (a linker version script
# whose extern "C++" block names symbols by their C++ names, `*` standing for
# any text): every defined global symbol of the objects that an entry names,
# entry by entry in list order, the symbols of one entry in the order of their
# linker names; each gets the next ordinal (`@N`, from 1). An entry that names
# nothing is an error, as it is for the ELF linker.
#   cmake -DNM=... -DCXXFILT=... -DOBJECTS_FILE=... -DEXPORT_LIST=... -DLIBRARY=... -DOUTPUT=... -P MakeDefFile.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${EXPORT_LIST}" text)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
string(FIND "${text}" "extern \"C++\"" at)
string(SUBSTRING "${text}" ${at} -1 text)
string(REGEX MATCH "{[^}]*}" block "${text}")
string(REGEX MATCHALL "(\"[^\"]*\"|[^;\"{} \t\r\n]+)[ \t\r\n]*;" entries "${block}")

file(STRINGS "${OBJECTS_FILE}" objects)
execute_process(COMMAND "${NM}" --defined-only --extern-only ${objects}
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on the library's objects")
endif()
# Every defined symbol that is not a local or an absolute one, each once.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
list(FILTER lines INCLUDE REGEX "^[0-9a-f]+ [A-TV-Z] ")
list(TRANSFORM lines REPLACE "^[0-9a-f]+ [A-Z] " "")
list(REMOVE_DUPLICATES lines)

# "C++ name<TAB>x<linker name>" for each, in one run of c++filt (which leaves
# the second copy as it is: with the x before it, it is no mangled name).
list(TRANSFORM lines REPLACE "^(.+)$" "\\1\tx\\1")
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

set(def "LIBRARY ${LIBRARY}\nEXPORTS\n")
set(taken "")
set(ordinal 0)
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "[ \t\r\n]*;$" "" entry "${entry}")
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" entry "${entry}")
    if(entry STREQUAL "")  # what the entry's own semicolon split off
        continue()
    endif()
    # The entry as a regular expression over "C++ name<TAB>".
    string(REGEX REPLACE "([][+.?^$()|\\\\])" "\\\\\\1" pattern "${entry}")
    string(REPLACE "*" "[^\t]*" pattern "${pattern}")
    set(matches ${symbols})
    list(FILTER matches INCLUDE REGEX "^${pattern}\t")
    if(NOT matches)
        message(FATAL_ERROR "${EXPORT_LIST} names ${entry}, which the library does not define")
    endif()
    set(names "")
    foreach(match IN LISTS matches)
        string(REGEX REPLACE "^[^\t]*\tx" "" name "${match}")
        list(APPEND names "${name}")
    endforeach()
    list(SORT names)
    foreach(name IN LISTS names)
        if(NOT name IN_LIST taken)
            list(APPEND taken "${name}")
            math(EXPR ordinal "${ordinal} + 1")
            string(APPEND def "    ${name} @${ordinal}\n")
        endif()
    endforeach()
endforeach()
file(WRITE "${OUTPUT}.new" "${def}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
