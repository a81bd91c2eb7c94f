# Warnings are errors in our own sources. JUCE's module sources, compiled in
# the same targets, keep the compiler's defaults.
function(kiv_strict_warnings)
    if(MSVC)
        set(flags /W4 /WX)
    else()
        # GCC 12 reports false dangling-pointer warnings inside JUCE's headers.
        set(flags -Wall -Wextra -Werror -Wno-dangling-pointer)
    endif()
    foreach(source IN LISTS ARGN)
        set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${flags})
    endforeach()
endfunction()
