# Install layout and the Debian package.
#
#   <prefix>/lib/kiv-rivu-installer/KivRivuInstaller   the program
#   <prefix>/lib/kiv-rivu-installer/dfu-util           symlink to the system's dfu-util
#   <prefix>/lib/kiv-rivu-installer/Kiv_Drum_lib.dfu   only with KIV_BUNDLED_CONTENT
#   <prefix>/bin/kiv-rivu-installer                    launcher script
#   <prefix>/share/applications/kiv-rivu-installer.desktop
#   <prefix>/share/metainfo/<KIV_APPSTREAM_ID>.metainfo.xml   AppStream metadata
#   <prefix>/lib/udev/rules.d/60-kiv-rivu-dfu.rules
#   <prefix>/share/man/man1/kiv-rivu-installer.1.gz
#   <prefix>/share/doc/kiv-rivu-installer/{copyright,changelog.gz}
#
# The program looks for dfu-util and the image only beside its executable, so
# all three share one private directory. The launcher execs the program by its
# real path: JUCE takes the executable's location from argv[0], which a symlink
# on the PATH would make point elsewhere.

include(GNUInstallDirs)

set(KIV_PACKAGE_NAME kiv-rivu-installer)
set(KIV_INSTALL_PRIVATE_DIR "lib/${KIV_PACKAGE_NAME}" CACHE STRING
    "Directory of the program, its dfu-util link and the image (relative to the prefix, or absolute)")
set(KIV_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Directory of the udev rule (relative to the prefix, or absolute)")
set(KIV_DFU_UTIL_PATH "/usr/bin/dfu-util" CACHE FILEPATH
    "The system's dfu-util, which the link beside the program points to")
set(KIV_BUNDLED_CONTENT "" CACHE FILEPATH
    "Sound-content image to install beside the program as Kiv_Drum_lib.dfu (empty: none)")
set(KIV_DEB_MAINTAINER "Oskra Hardware <packages@oskra-hardware.example>" CACHE STRING
    "Maintainer field of the Debian package")
set(KIV_APPSTREAM_ID "example.oskra_hardware.kiv_rivu_installer" CACHE STRING
    "AppStream component id (reverse domain name; never changed once released)")
set(KIV_APPSTREAM_HOMEPAGE "https://oskra-hardware.example/kiv-rivu-installer" CACHE STRING
    "Home page named in the AppStream metadata")
set(KIV_APPSTREAM_SCREENSHOT_URL "https://oskra-hardware.example/kiv-rivu-installer/screenshot.png" CACHE STRING
    "Where software centres fetch the screenshot from (docs/screenshot.png published there)")

set(kivPackagingDir "${CMAKE_CURRENT_LIST_DIR}")
set(kivGeneratedDir "${CMAKE_CURRENT_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${kivGeneratedDir}")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Full paths as seen on the installed system, for the texts that name them.
function(kiv_full_path dir outVar)
    if(IS_ABSOLUTE "${dir}")
        set(${outVar} "${dir}" PARENT_SCOPE)
    else()
        set(${outVar} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
kiv_full_path("${KIV_INSTALL_PRIVATE_DIR}" KIV_PRIVATE_DIR_FULL)
kiv_full_path("${KIV_UDEV_RULES_DIR}" KIV_UDEV_RULES_DIR_FULL)

# The program.
install(TARGETS KivRivuInstaller RUNTIME DESTINATION "${KIV_INSTALL_PRIVATE_DIR}")

# At install time, in the prefix the install really uses:
# - strip the program the way Debian's own packages are (dh_strip), also
#   without the .comment and .note sections;
# - make the dfu-util link, relative when both ends share their top directory
#   (as Debian policy asks), absolute otherwise.
install(CODE "
    set(kivPrivateDir \"${KIV_INSTALL_PRIVATE_DIR}\")
    if(NOT IS_ABSOLUTE \"\${kivPrivateDir}\")
        set(kivPrivateDir \"\${CMAKE_INSTALL_PREFIX}/\${kivPrivateDir}\")
    endif()

    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                                \"\$ENV{DESTDIR}\${kivPrivateDir}/KivRivuInstaller\"
                        RESULT_VARIABLE kivResult)
        if(NOT kivResult EQUAL 0)
            message(FATAL_ERROR \"objcopy failed on the installed program\")
        endif()
    endif()

    set(kivTool \"${KIV_DFU_UTIL_PATH}\")
    string(REGEX MATCH \"^/[^/]+\" kivTopOfDir \"\${kivPrivateDir}\")
    string(REGEX MATCH \"^/[^/]+\" kivTopOfTool \"\${kivTool}\")
    if(kivTopOfDir STREQUAL kivTopOfTool)
        file(RELATIVE_PATH kivTool \"\${kivPrivateDir}\" \"\${kivTool}\")
    endif()
    set(kivLink \"\$ENV{DESTDIR}\${kivPrivateDir}/dfu-util\")
    message(STATUS \"Installing: \${kivLink} -> \${kivTool}\")
    file(CREATE_LINK \"\${kivTool}\" \"\${kivLink}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${kivLink}\")
")

if(KIV_BUNDLED_CONTENT)
    if(NOT EXISTS "${KIV_BUNDLED_CONTENT}" OR IS_DIRECTORY "${KIV_BUNDLED_CONTENT}")
        message(FATAL_ERROR "KIV_BUNDLED_CONTENT: no such file: ${KIV_BUNDLED_CONTENT}")
    endif()
    install(FILES "${KIV_BUNDLED_CONTENT}"
        DESTINATION "${KIV_INSTALL_PRIVATE_DIR}"
        RENAME Kiv_Drum_lib.dfu)
endif()

# The launcher on the PATH.
if(IS_ABSOLUTE "${KIV_INSTALL_PRIVATE_DIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(KIV_LAUNCHER_PROGRAM "\"${KIV_PRIVATE_DIR_FULL}/KivRivuInstaller\"")
else()
    file(RELATIVE_PATH kivRelative "/root/${CMAKE_INSTALL_BINDIR}"
         "/root/${KIV_INSTALL_PRIVATE_DIR}/KivRivuInstaller")
    set(KIV_LAUNCHER_PROGRAM "\"\${self%/*}/${kivRelative}\"")
endif()
configure_file("${kivPackagingDir}/kiv-rivu-installer.in"
               "${kivGeneratedDir}/${KIV_PACKAGE_NAME}" @ONLY)
install(PROGRAMS "${kivGeneratedDir}/${KIV_PACKAGE_NAME}" DESTINATION "${CMAKE_INSTALL_BINDIR}")

install(FILES "${kivPackagingDir}/kiv-rivu-installer.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${kivPackagingDir}/60-kiv-rivu-dfu.rules" DESTINATION "${KIV_UDEV_RULES_DIR}")

# Software centres read the AppStream metadata; its file is named after the id.
configure_file("${kivPackagingDir}/kiv-rivu-installer.metainfo.xml.in"
               "${kivGeneratedDir}/${KIV_APPSTREAM_ID}.metainfo.xml" @ONLY)
install(FILES "${kivGeneratedDir}/${KIV_APPSTREAM_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# Manual page, changelog and copyright, compressed the way Debian expects
# (gzip -9n: no name, no time stamp).
function(kiv_gzip input output)
    execute_process(COMMAND gzip -9nc "${input}"
                    OUTPUT_FILE "${output}"
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip ${input} failed")
    endif()
endfunction()

configure_file("${kivPackagingDir}/kiv-rivu-installer.1.in"
               "${kivGeneratedDir}/${KIV_PACKAGE_NAME}.1" @ONLY)
kiv_gzip("${kivGeneratedDir}/${KIV_PACKAGE_NAME}.1" "${kivGeneratedDir}/${KIV_PACKAGE_NAME}.1.gz")
install(FILES "${kivGeneratedDir}/${KIV_PACKAGE_NAME}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

file(STRINGS "${kivPackagingDir}/changelog" kivChangelogTop LIMIT_COUNT 1)
if(NOT kivChangelogTop MATCHES "^${KIV_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/linux/changelog: the newest entry is not for version ${PROJECT_VERSION}")
endif()
kiv_gzip("${kivPackagingDir}/changelog" "${kivGeneratedDir}/changelog.gz")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${kivPackagingDir}/changelog")

# The copyright file carries the font licence that Debian has no common copy of.
file(READ "${CMAKE_SOURCE_DIR}/resources/ElectrolizeRegular.LICENSE" KIV_OFL_TEXT)
string(REGEX REPLACE "[ \t\r]+\n" "\n" KIV_OFL_TEXT "${KIV_OFL_TEXT}")
string(STRIP "${KIV_OFL_TEXT}" KIV_OFL_TEXT)
string(REPLACE "\n" "\n " KIV_OFL_TEXT " ${KIV_OFL_TEXT}")
# Empty lines become " ."; twice, since one pass skips every other of a run.
string(REPLACE "\n \n" "\n .\n" KIV_OFL_TEXT "${KIV_OFL_TEXT}")
string(REPLACE "\n \n" "\n .\n" KIV_OFL_TEXT "${KIV_OFL_TEXT}")
configure_file("${kivPackagingDir}/copyright.in" "${kivGeneratedDir}/copyright" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/resources/ElectrolizeRegular.LICENSE")

install(FILES "${kivGeneratedDir}/copyright" "${kivGeneratedDir}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${KIV_PACKAGE_NAME}")

# The Debian package: cpack -G DEB in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${KIV_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Oskra Hardware")
set(CPACK_PACKAGE_CONTACT "${KIV_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound-content installer for the KIV Rivu drum machine")
set(CPACK_PACKAGE_DESCRIPTION
    "A single-window program that writes a sound-content image into a KIV Rivu
drum machine over USB. It switches the device into its bootloader over MIDI,
detects the bootloader and installs the image with dfu-util, reporting each
step in a status log. It reads the image Kiv_Drum_lib.dfu from the directory
${KIV_PRIVATE_DIR_FULL}.")
# The install scripts see the real prefix and a staging DESTDIR, so the
# dfu-util link comes out as it will be on the installed system.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KIV_DEB_MAINTAINER}")
# Linked libraries come from dpkg-shlibdeps. JUCE opens the X11 libraries at
# run time (ldd does not list them). Every text is drawn in the fonts built
# into the program, so no font package is needed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dfu-util, libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1")

include(CPack)
