// Runs the tests inside one JUCE GUI initialisation, without a display.

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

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

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
