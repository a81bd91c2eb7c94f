# JUCE from Debian's juce-modules-source, with our patches (juce-patches/):
# the modules are copied into the build tree, the patches applied to the copy
# in the order of their names, and JUCE's own CMake support is loaded with its
# modules pointing at the copy. Configuring stops when a patch no longer
# applies. The copy is made again when Debian's JUCE, a patch or
# KIV_JUCE_PATCHES changes.
#
# KIV_JUCE_PATCHES=OFF builds on an unpatched copy, to show the faults the
# patches mend (juce-patches/README.md).
# KIV_DEBIAN_JUCE_DIR: the folder of Debian's JUCEConfig.cmake (given by the
# Windows cross-build; the build machine's own one otherwise).

option(KIV_JUCE_PATCHES "Apply juce-patches/ to the build's copy of JUCE's modules" ON)

if(CMAKE_LIBRARY_ARCHITECTURE)
    set(kiv_default_juce_dir "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-7.0.5")
else()
    set(kiv_default_juce_dir "/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5")
endif()
set(KIV_DEBIAN_JUCE_DIR "${kiv_default_juce_dir}" CACHE PATH "Folder of Debian's JUCEConfig.cmake")
set(kiv_debian_config "${KIV_DEBIAN_JUCE_DIR}/JUCEConfig.cmake")
if(NOT EXISTS "${kiv_debian_config}")
    message(FATAL_ERROR "No JUCE at ${KIV_DEBIAN_JUCE_DIR}: install juce-modules-source and juce-tools "
        "(tools/install-deps build) or set KIV_DEBIAN_JUCE_DIR")
endif()

set(PACKAGE_FIND_VERSION 7.0.5)
include("${KIV_DEBIAN_JUCE_DIR}/JUCEConfigVersion.cmake")
if(NOT PACKAGE_VERSION VERSION_EQUAL 7.0.5)
    message(FATAL_ERROR "juce-patches/ is made for JUCE 7.0.5, found ${PACKAGE_VERSION}; "
        "rebase the patches (juce-patches/README.md)")
endif()
set(kiv_juce_version "${PACKAGE_VERSION}")

file(READ "${kiv_debian_config}" kiv_config_text)
if(NOT kiv_config_text MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message(FATAL_ERROR "${kiv_debian_config} names no JUCE_MODULES_DIR")
endif()
set(kiv_debian_modules "${CMAKE_MATCH_1}")

file(GLOB kiv_juce_patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/juce-patches/*.patch")
list(SORT kiv_juce_patches)
if(NOT KIV_JUCE_PATCHES)
    set(kiv_juce_patches "")
endif()

set(kiv_juce_copy "${PROJECT_BINARY_DIR}/juce")
set(kiv_juce_modules "${kiv_juce_copy}/modules")
file(TIMESTAMP "${kiv_debian_modules}/juce_core/juce_core.h" kiv_debian_stamp UTC)
set(kiv_recipe "juce ${kiv_juce_version} at ${kiv_debian_modules} ${kiv_debian_stamp}; patches")
foreach(patch_file IN LISTS kiv_juce_patches)
    file(SHA1 "${patch_file}" patch_hash)
    get_filename_component(patch_name "${patch_file}" NAME)
    string(APPEND kiv_recipe " ${patch_name}:${patch_hash}")
endforeach()

set(kiv_juce_stamp "${kiv_juce_copy}/.made-by-kiv")
set(kiv_made_recipe "")
if(EXISTS "${kiv_juce_stamp}")
    file(READ "${kiv_juce_stamp}" kiv_made_recipe)
endif()

if(NOT kiv_made_recipe STREQUAL kiv_recipe)
    list(LENGTH kiv_juce_patches patch_count)
    message(STATUS "JUCE ${kiv_juce_version}: copying ${kiv_debian_modules}, ${patch_count} patch(es)")
    file(REMOVE_RECURSE "${kiv_juce_copy}")
    file(MAKE_DIRECTORY "${kiv_juce_copy}")
    # A plain cp gives every file a new time, so whatever was built from an
    # earlier copy (patched or not) is built again.
    execute_process(COMMAND cp -R "${kiv_debian_modules}" "${kiv_juce_modules}" RESULT_VARIABLE copy_result)
    if(NOT copy_result EQUAL 0)
        message(FATAL_ERROR "copying ${kiv_debian_modules} failed")
    endif()
    foreach(patch_file IN LISTS kiv_juce_patches)
        get_filename_component(patch_name "${patch_file}" NAME)
        execute_process(
            COMMAND patch -d "${kiv_juce_copy}" -p1 --forward --fuzz=0 --no-backup-if-mismatch -i "${patch_file}"
            RESULT_VARIABLE patch_result
            OUTPUT_VARIABLE patch_output
            ERROR_VARIABLE patch_output)
        if(NOT patch_result EQUAL 0)
            file(REMOVE "${kiv_juce_stamp}")
            message(FATAL_ERROR "${patch_name} does not apply to JUCE ${kiv_juce_version}:\n${patch_output}"
                "Rebase it (juce-patches/README.md).")
        endif()
    endforeach()
    file(WRITE "${kiv_juce_stamp}" "${kiv_recipe}")
endif()

# Debian's JUCEConfig.cmake with its modules folder turned to the copy; the
# files it includes beside itself are still read from Debian's folder.
string(REPLACE "${kiv_debian_modules}" "${kiv_juce_modules}" kiv_config_text "${kiv_config_text}")
string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${KIV_DEBIAN_JUCE_DIR}" kiv_config_text "${kiv_config_text}")
set(kiv_patched_config "${kiv_juce_copy}/JUCEConfig.cmake")
file(CONFIGURE OUTPUT "${kiv_patched_config}" CONTENT "${kiv_config_text}" @ONLY)
include("${kiv_patched_config}")
