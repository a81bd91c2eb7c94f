# Fails when an #include runs against the layers (docs/architecture.md):
#   - outside platform/, no file includes anything in platform/linux/ or
#     platform/windows/: each platform's part is private to KivPlatform;
#     those two folders don't include each other either;
#   - a layer includes only itself and the layers below it:
#     app/ -> screen/ -> profiles/ -> platform/, with appearance/ beside them,
#     used by app/, screen/ and profiles/ and using none of them;
#     platform/ includes none of the others;
#   - test code (tests/, harness/, bench/, tools/) may include any layer, but
#     no platform's private part.
# An include is looked up beside the including file first, then from the root.
#
#   cmake -DKIV_SOURCE_ROOT=<repository> [-DKIV_STAMP=<file>] -P CheckLayers.cmake
# KIV_STAMP is touched when nothing runs against the layers.
cmake_minimum_required(VERSION 3.22)

if(NOT KIV_SOURCE_ROOT)
    message(FATAL_ERROR "usage: cmake -DKIV_SOURCE_ROOT=<dir> [-DKIV_STAMP=<file>] -P CheckLayers.cmake")
endif()
set(root "${KIV_SOURCE_ROOT}")

set(layers app screen profiles appearance platform)
set(below_app app screen profiles appearance platform)
set(below_screen screen profiles appearance platform)
set(below_profiles profiles appearance platform)
set(below_appearance appearance)
set(below_platform platform)

# The part a path relative to the root belongs to: "platform/linux",
# "platform/windows", or its first folder ("" outside every folder).
function(kiv_part_of path out)
    if(path MATCHES "^platform/(linux|windows)/")
        set(${out} "platform/${CMAKE_MATCH_1}" PARENT_SCOPE)
    elseif(path MATCHES "^([^/]+)/")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

set(patterns)
foreach(folder IN ITEMS app screen profiles appearance platform tests harness bench tools)
    foreach(extension IN ITEMS c cc cpp cxx h hh hpp hxx inl)
        list(APPEND patterns "${root}/${folder}/*.${extension}")
    endforeach()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" ${patterns})
list(SORT files)

set(faults)
foreach(file IN LISTS files)
    kiv_part_of("${file}" from_part)
    string(REGEX MATCH "^[^/]+" from_layer "${file}")
    get_filename_component(from_dir "${root}/${file}" DIRECTORY)

    file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    foreach(line IN LISTS lines)
        # (A line holding ";" comes in pieces; only the one with the include counts.)
        if(NOT line MATCHES "#[ \t]*include[ \t]*([\"<])([^\">]+)")
            continue()
        endif()
        set(included "${CMAKE_MATCH_2}")
        if(CMAKE_MATCH_1 STREQUAL "\"" AND EXISTS "${from_dir}/${included}")
            set(target "${from_dir}/${included}")
        else()
            set(target "${root}/${included}")
        endif()
        cmake_path(NORMAL_PATH target)
        cmake_path(RELATIVE_PATH target BASE_DIRECTORY "${root}")
        kiv_part_of("${target}" to_part)
        string(REGEX MATCH "^[^/]+" to_layer "${target}")

        set(fault "")
        if(to_part MATCHES "^platform/" AND NOT to_part STREQUAL from_part)
            if(NOT from_layer STREQUAL "platform")
                set(fault "${to_part}/ is private to platform/")
            elseif(from_part MATCHES "^platform/")
                set(fault "${from_part}/ and ${to_part}/ are separate platforms")
            endif()
        elseif(from_layer IN_LIST layers AND to_layer IN_LIST layers AND NOT to_layer IN_LIST below_${from_layer})
            set(fault "${from_layer}/ may include only ${below_${from_layer}}")
        endif()
        if(fault)
            string(REPLACE ";" ", " fault "${fault}")
            list(APPEND faults "${file} includes ${target}: ${fault}")
        endif()
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Includes against the layers (docs/architecture.md):\n  ${text}")
endif()
if(KIV_STAMP)
    file(TOUCH "${KIV_STAMP}")
endif()
