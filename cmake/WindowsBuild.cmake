# Settings for building the Windows program, given the target that compiles
# JUCE (KivJuce).
function(kiv_windows_build_settings juce_target)
    # Debian's JUCE forces its bundled zlib, libpng and libjpeg off on every
    # platform; a build against it links the system's copies instead (for a
    # cross build, the static ones that packaging/windows/build makes).
    file(READ "${JUCE_MODULES_DIR}/juce_core/juce_core.h" juce_core_header)
    if(juce_core_header MATCHES "#define JUCE_INCLUDE_PNGLIB_CODE 0")
        find_package(ZLIB REQUIRED)
        find_package(PNG REQUIRED)
        find_package(JPEG REQUIRED)
        target_link_libraries(${juce_target} PRIVATE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
    endif()

    # JUCE asks for -O3 in Release builds; -O2 compiles in half the time and is
    # ample for this program.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND TARGET juce_recommended_config_flags)
        get_target_property(options juce_recommended_config_flags INTERFACE_COMPILE_OPTIONS)
        string(REPLACE "$<$<CONFIG:Release>:-O3>" "$<$<CONFIG:Release>:-O2>" options "${options}")
        set_target_properties(juce_recommended_config_flags PROPERTIES INTERFACE_COMPILE_OPTIONS "${options}")
    endif()
endfunction()
