# The layer check (CheckLayers.cmake) on small trees, one include each: the
# includes the layers allow pass, each kind of fault stops it.
#   cmake -DKIV_WORK_DIR=<empty folder> -P CheckLayersTest.cmake
cmake_minimum_required(VERSION 3.22)

# expected result | including file | included path, as written
set(cases
    "pass|screen/A.cpp|\"platform/ToolProcess.h\""
    "pass|screen/A.cpp|\"profiles/P.h\""
    "pass|app/A.cpp|<screen/S.h>"
    "pass|profiles/P.cpp|\"appearance/Theme.h\""
    "pass|platform/linux/L.cpp|\"platform/linux/LinuxPart.h\""
    "pass|platform/Shared.cpp|\"platform/windows/W.h\""
    "pass|tests/T.cpp|\"screen/S.h\""
    "pass|screen/A.cpp|<juce_core/juce_core.h>"
    "fail|screen/A.cpp|\"platform/linux/LinuxPart.h\""
    "fail|screen/A.cpp|<platform/windows/W.h>"
    "fail|screen/A.cpp|\"../platform/linux/LinuxPart.h\""
    "fail|tests/T.cpp|\"platform/windows/W.h\""
    "fail|platform/linux/L.cpp|\"platform/windows/W.h\""
    "fail|platform/P.cpp|\"screen/S.h\""
    "fail|platform/linux/L.cpp|\"appearance/Theme.h\""
    "fail|profiles/P.cpp|\"screen/S.h\""
    "fail|screen/A.cpp|\"app/Main.h\""
    "fail|appearance/T.cpp|\"platform/ToolProcess.h\"")

set(wrong)
set(index 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 expected)
    list(GET fields 1 file)
    list(GET fields 2 included)

    math(EXPR index "${index} + 1")
    set(tree "${KIV_WORK_DIR}/${index}")
    file(REMOVE_RECURSE "${tree}")
    file(WRITE "${tree}/${file}" "#include ${included}\n")
    # Relative includes resolve only to files that exist.
    file(WRITE "${tree}/platform/linux/LinuxPart.h" "")

    execute_process(COMMAND ${CMAKE_COMMAND} -DKIV_SOURCE_ROOT=${tree} -P ${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE output)
    if(result EQUAL 0)
        set(got pass)
    else()
        set(got fail)
        if(NOT output MATCHES "${file} includes")
            set(got "fail without naming ${file}")
        endif()
    endif()
    if(NOT got STREQUAL expected)
        list(APPEND wrong "${file} including ${included}: expected ${expected}, got ${got}")
    endif()
endforeach()

if(wrong)
    list(JOIN wrong "\n  " text)
    message(FATAL_ERROR "The layer check is wrong:\n  ${text}")
endif()
list(LENGTH cases count)
message(STATUS "The layer check judged all ${count} includes as expected")
