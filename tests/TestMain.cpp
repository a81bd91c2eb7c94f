// Runs the tests inside one JUCE GUI initialisation, without a display and
// without the system's fonts.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <unistd.h>

#ifdef _WIN32
// Part of a Windows tool-process test, run in a second copy of this program.
int startToolAndEndAbruptly (const char* toolPath, const char* pidPath);
#endif

int main (int argc, char** argv)
{
#ifdef _WIN32
    if (argc == 4 && std::strcmp (argv[1], "--start-tool-and-end-abruptly") == 0)
        return startToolAndEndAbruptly (argv[2], argv[3]);
#endif

    testing::InitGoogleTest (&argc, argv);

#ifndef _WIN32
    // These tests never use a display. Point JUCE at one that cannot exist:
    // with DISPLAY unset it would try ":0", which may be some other test's
    // virtual display that goes away mid-run.
    ::setenv ("DISPLAY", ":65000", 1);
#endif

#ifndef _WIN32
    // JUCE's font path at an empty folder: JUCE finds no font of the
    // system's, so a text drawn in anything but the embedded fonts is not
    // drawn at all, and the tests see that. (JUCE on Windows asks the system
    // for fonts by name and reads no font path.)
    char fontFolder[] = "/tmp/kiv-tests-no-fonts.XXXXXX";
    if (::mkdtemp (fontFolder) == nullptr)
        return 1;
    ::setenv ("JUCE_FONT_PATH", fontFolder, 1);

    // A temporary folder of this run's own for the tools' private
    // directories: making one removes the leftovers of dead runs in the
    // temporary folder, which must never be those of programs running on
    // this machine.
    char tempFolder[] = "/tmp/kiv-tests-temp.XXXXXX";
    if (::mkdtemp (tempFolder) == nullptr)
        return 1;
    ::setenv ("TMPDIR", tempFolder, 1);
#endif

    int result;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
#ifndef _WIN32
    ::rmdir (fontFolder);
    std::error_code ignored;
    std::filesystem::remove_all (tempFolder, ignored);
#endif
    return result;
}
