# The layer check: cmake/CheckLayers.cmake over every C and C++ file of the
# repository, run again whenever one of them changes, before `target` builds.
# A file added later is seen too: the glob is checked at every build.

function(kiv_check_layers_before target)
    # Every file of the folders it reads (a few more than it reads: cheap).
    set(patterns)
    foreach(folder IN ITEMS app screen profiles appearance platform tests harness bench tools)
        list(APPEND patterns "${PROJECT_SOURCE_DIR}/${folder}/*")
    endforeach()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})

    set(stamp "${PROJECT_BINARY_DIR}/kiv-layers.stamp")
    add_custom_command(OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} -DKIV_SOURCE_ROOT=${PROJECT_SOURCE_DIR} -DKIV_STAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
        DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
        COMMENT "Checking the includes against the layers"
        VERBATIM)
    add_custom_target(KivLayerCheck DEPENDS "${stamp}")
    add_dependencies(${target} KivLayerCheck)
endfunction()
