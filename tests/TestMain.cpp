// Runs the tests inside one JUCE GUI initialisation, without a display and
// without the system's fonts.

#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // These tests never use a display. Point JUCE at one that cannot exist:
    // with DISPLAY unset it would try ":0", which may be some other test's
    // virtual display that goes away mid-run.
    ::setenv ("DISPLAY", ":65000", 1);

    // JUCE's font path at an empty folder: JUCE finds no font of the
    // system's, so a text drawn in anything but the embedded fonts is not
    // drawn at all, and the tests see that.
    char fontFolder[] = "/tmp/kiv-tests-no-fonts.XXXXXX";
    if (::mkdtemp (fontFolder) == nullptr)
        return 1;
    ::setenv ("JUCE_FONT_PATH", fontFolder, 1);

    int result;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    ::rmdir (fontFolder);
    return result;
}
