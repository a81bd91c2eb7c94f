# Windows version resource and manifest of the program.
#
# JUCE generates a resources.rc of its own for a GUI app (version block and
# icon); the program carries ours instead, whose texts come from
# appearance/ProjectInfo.h. It is compiled in a separate object library so
# that the resource compiler does not see the program's quoted compile
# definitions.
function(kiv_windows_resources target)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources EXCLUDE REGEX "/JuceLibraryCode/resources\\.rc$")
    set_target_properties(${target} PROPERTIES SOURCES "${sources}")

    set(resources ${target}WindowsResources)
    add_library(${resources} OBJECT "${PROJECT_SOURCE_DIR}/resources/KivRivu.rc")
    target_include_directories(${resources} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/resources")
    set_source_files_properties("${PROJECT_SOURCE_DIR}/resources/KivRivu.rc"
        PROPERTIES OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/resources/KivRivu.manifest;${PROJECT_SOURCE_DIR}/appearance/ProjectInfo.h")
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${resources}>)
endfunction()
