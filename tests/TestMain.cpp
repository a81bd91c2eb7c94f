// Runs the tests inside one JUCE GUI initialisation, without a display.

#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // These tests never use a display. Point JUCE at one that cannot exist:
    // with DISPLAY unset it would try ":0", which may be some other test's
    // virtual display that goes away mid-run.
    ::setenv ("DISPLAY", ":65000", 1);

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
