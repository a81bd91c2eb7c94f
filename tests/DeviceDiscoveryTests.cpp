/*
 * Drives the screen through a fake MIDI system and a fake dfu-util, and checks how it chooses its
 * MIDI output and how a probe run leads to a detected bootloader. A test hands start() the first
 * tool run and the output names, then alters the fakes and calls tick() to let the screen notice.
 * The list of outputs is watched while the screen waits for a connection, and left alone once the
 * bootloader message is sent or the bootloader is detected. Discovery and Probe name the same
 * fixture, so they differ only in the suite name that gtest prints.
 */
#include "ScreenFixture.h"
#include "harness/DfuUtilArguments.h"

using namespace KivTests;

using Discovery = ScreenFixture;

// The expected index counts from 0 in the list of outputs; -1 means that no output matches.
struct SelectionCase
{
    // Also becomes the end of the gtest test name, so it has to be unique in the suite and made of
    // letters, digits or underscores.
    const char* name;
    juce::StringArray outputs;
    int expectedIndex;

    // Names the case in gtest's messages.
    friend void PrintTo (const SelectionCase& c, std::ostream* os) { *os << c.name; }
};

// Adds gtest's parameter to the fixture that the TEST_F cases use, so both kinds of test share the
// same fakes and helpers.
class DeviceSelection : public ScreenFixture, public ::testing::WithParamInterface<SelectionCase>
{
};

TEST_P (DeviceSelection, FollowsTheMatchingRule)
{
    const auto& c = GetParam();
    start (ToolRuns::absent(), c.outputs);
    EXPECT_EQ (Access::getSelectedDeviceIndex (*screen), c.expectedIndex);
    EXPECT_EQ (Access::getInstallButton (*screen).isEnabled(), c.expectedIndex >= 0);
    EXPECT_EQ (Access::hasOpenMidiOutput (*screen), c.expectedIndex >= 0);
    // The box lists all outputs in their given order, matching or not.
    EXPECT_EQ (Access::getDeviceBox (*screen).getNumItems(), c.outputs.size());
    for (int i = 0; i < c.outputs.size(); ++i)
        EXPECT_EQ (Access::getDeviceBox (*screen).getItemText (i), c.outputs[i]);
    // Item ids are the index plus one, because JUCE keeps id 0 for "nothing selected": index 1
    // gives id 2, and no match gives -1 + 1 = 0.
    EXPECT_EQ (Access::getDeviceBox (*screen).getSelectedId(), c.expectedIndex + 1);
    // back() on an empty vector is undefined, so it is read only where an output should have been
    // opened.
    if (c.expectedIndex >= 0)
    {
        EXPECT_EQ (midi->openedIndices.back(), c.expectedIndex);
    }
}

// Together the cases fix the rule: the fragment may stand anywhere in the name, letter case does
// not count, and the first match in list order wins. "port 2" at index 1 therefore beats "port 1"
// at index 2.
INSTANTIATE_TEST_SUITE_P (
    Discovery,
    DeviceSelection,
    ::testing::Values (SelectionCase{"noOutputs", {}, -1},
                       SelectionCase{"noMatch", {"Synth A", "Synth B"}, -1},
                       SelectionCase{"singleMatch", {"Synth A", "KIV Rivu MIDI 1"}, 1},
                       SelectionCase{"twoMatchesFirstWins", {"Synth", "KIV Rivu port 2", "KIV Rivu port 1"}, 1},
                       SelectionCase{"otherLetterCase", {"Synth", "kiv rivu"}, 1},
                       SelectionCase{"fragmentInsideALongerName", {"USB: my KIV RivuX"}, 0}),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Discovery, UnchangedListChangesNothing)
{
    start (ToolRuns::absent(), {"Synth"});
    midi->names = {"Synth"};
    // Marks the box without calling its change handler. Rebuilding it without a match would select
    // id 0, so the mark survives only if the box is left alone.
    Access::getDeviceBox (*screen).setSelectedId (1, juce::dontSendNotification);
    const auto opens = midi->openedIndices.size();
    for (int i = 0; i < 4; ++i)
        tick (i % 2);
    EXPECT_EQ (midi->openedIndices.size(), opens);
    EXPECT_EQ (Access::getDeviceBox (*screen).getSelectedId(), 1); // the box was not rebuilt
    // One listing at the start and one for each of the four ticks: the list was looked at and
    // found unchanged, not skipped.
    EXPECT_GE (midi->listings, 5);
}

TEST_F (Discovery, ReorderedNamesCountAsAChange)
{
    midi->failingNames = {device}; // keeps the screen waiting, so discovery goes on
    start (ToolRuns::absent(), {device, "Synth"});
    EXPECT_EQ (Access::getSelectedDeviceIndex (*screen), 0);
    midi->names = {"Synth", device};
    tick();
    EXPECT_EQ (Access::getSelectedDeviceIndex (*screen), 1);
    EXPECT_EQ (Access::getDeviceBox (*screen).getItemText (0), "Synth");
    EXPECT_EQ (Access::getDeviceBox (*screen).getSelectedId(), 2);
    // Attempts that fail are recorded too: index 0 at the start, then index 1 after the
    // reordering.
    EXPECT_EQ (midi->openedIndices, (std::vector<int>{0, 1}));
}

TEST_F (Discovery, OutputThatFailsToOpenSendsNothingAndKeepsWaiting)
{
    midi->failingNames = {device};
    start (ToolRuns::absent(), {device});
    settleProbe();
    for (int i = 0; i < 3; ++i)
        tick (i % 2);
    EXPECT_EQ (Access::getState (*screen), waitingForConnection);
    EXPECT_TRUE (midi->sent.empty());
    // The button follows the matched device, not the open port, so it stays enabled while the
    // output is closed.
    EXPECT_TRUE (Access::getInstallButton (*screen).isEnabled());
    EXPECT_EQ (Access::getDeviceBox (*screen).getSelectedId(), 1);

    // Once it has stayed closed for a while the screen says why, once.
    const auto reason = juce::String ("Another program is using the drum over MIDI: close that program.\n");
    for (int i = 0; i < 5; ++i)
        tick (1);
    const auto& log = Access::getStatusLog (*screen);
    EXPECT_TRUE (log.endsWith (reason)) << log;
    // The first and last places are the same, so the reason stands in the log exactly once.
    EXPECT_EQ (log.indexOf (reason), log.lastIndexOf (reason));
    EXPECT_FALSE (log.contains ("MIDI connection established."));

    // Once it can be opened, a pick in the box opens it and the message goes out.
    midi->failingNames.clear();
    // The box already shows id 1, and JUCE notifies only on a change, so the step to id 0 is what
    // reaches the handler.
    Access::getDeviceBox (*screen).setSelectedId (1, juce::sendNotificationSync);
    Access::getDeviceBox (*screen).setSelectedId (0, juce::sendNotificationSync);
    EXPECT_TRUE (Access::hasOpenMidiOutput (*screen));
    tick();
    EXPECT_EQ (Access::getState (*screen), enteringBootloader);
    EXPECT_EQ (midi->sent.size(), 1u);
}

TEST_F (Discovery, FrozenOnceTheBootloaderMessageIsSent)
{
    start (ToolRuns::absent(), {device});
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), enteringBootloader);
    const auto listings = midi->listings;
    // The device vanishes from the list; another listing would drop the selection and close the
    // output.
    midi->names = {"Synth"};
    for (int i = 0; i < 3; ++i)
        tick (0);
    EXPECT_EQ (midi->listings, listings);
    EXPECT_EQ (Access::getSelectedDeviceIndex (*screen), 0);
    EXPECT_TRUE (Access::hasOpenMidiOutput (*screen));
    EXPECT_EQ (Access::getDeviceBox (*screen).getItemText (0), device);
}

TEST_F (Discovery, PickSnapsBackToTheDevice)
{
    start (ToolRuns::absent(), {"Synth", device});
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), enteringBootloader);
    const auto opens = midi->openedIndices.size();
    // Disabled by hand so that the pick itself has to enable it again.
    Access::getInstallButton (*screen).setEnabled (false);

    Access::getDeviceBox (*screen).setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (Access::getDeviceBox (*screen).getSelectedId(), 2);
    EXPECT_TRUE (Access::getInstallButton (*screen).isEnabled());
    EXPECT_EQ (midi->openedIndices.size(), opens + 1); // closed and opened again
    EXPECT_EQ (midi->openPorts, 1);
    // Opening the port again does not send the bootloader message a second time.
    EXPECT_EQ (midi->sent.size(), 1u);
}

// With no device to snap back to, the pick stays in the box but selects nothing: no port is opened
// and the index remains -1.
TEST_F (Discovery, PickWithoutMatchKeepsThePick)
{
    start (ToolRuns::absent(), {"Synth A", "Synth B"});
    Access::getDeviceBox (*screen).setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (Access::getDeviceBox (*screen).getSelectedId(), 2);
    EXPECT_FALSE (Access::getInstallButton (*screen).isEnabled());
    EXPECT_FALSE (Access::hasOpenMidiOutput (*screen));
    EXPECT_EQ (Access::getSelectedDeviceIndex (*screen), -1);
}

TEST_F (Discovery, StopsOnceTheBootloaderIsDetected)
{
    startInBootloader();
    const auto listings = midi->listings;
    // The device turns up only after detection, so an index still at -1 shows that the new list
    // was not taken up.
    midi->names = {device};
    tick();
    EXPECT_EQ (midi->listings, listings);
    EXPECT_EQ (Access::getSelectedDeviceIndex (*screen), -1);
}

using Probe = ScreenFixture;

struct DetectionCase
{
    const char* name;
    FakeToolRun run;
    bool detected;

    // Names the case in gtest's messages.
    friend void PrintTo (const DetectionCase& c, std::ostream* os) { *os << c.name; }
};

class ProbeDetection : public ScreenFixture, public ::testing::WithParamInterface<DetectionCase>
{
};

TEST_P (ProbeDetection, FindsTheIdentifierOnEitherStreamButOnlyInItsOwnCase)
{
    start (GetParam().run);
    settleProbe();
    EXPECT_EQ (Access::isBootloaderDetected (*screen), GetParam().detected);
    // No outputs are passed to start() here. With the device listed, a probe that finds nothing
    // leads on to enteringBootloader instead.
    EXPECT_EQ (Access::getState (*screen), GetParam().detected ? bootloaderReady : waitingForConnection);
}

INSTANTIATE_TEST_SUITE_P (Probe,
                          ProbeDetection,
                          ::testing::Values (DetectionCase{"stdout", ToolRuns::present(), true},
                                             DetectionCase{"stderr", ToolRuns::onStdErr(), true},
                                             DetectionCase{"flood", ToolRuns::flood (3000000), true},
                                             DetectionCase{"lowercase", ToolRuns::lowercase(), false},
                                             DetectionCase{"absent", ToolRuns::absent(), false},
                                             DetectionCase{"exit1", ToolRuns::exitWith (1), false},
                                             DetectionCase{"signal", ToolRuns::killedBySignal(), false}),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Probe, MissingToolIsNotDetected)
{
    tool->canStart = false;
    // This run would show the bootloader if it started, so a missing detection can only come from
    // the failed start.
    start (ToolRuns::present());
    EXPECT_FALSE (Access::isProbeRunning (*screen));
    tick (1);
    EXPECT_FALSE (Access::isBootloaderDetected (*screen));
    EXPECT_EQ (Access::getState (*screen), waitingForConnection);
    EXPECT_TRUE (tool->starts.empty());
}

TEST_F (Probe, ArgumentListIsExact)
{
    start (ToolRuns::absent());
    settleProbe();
    const auto toolFile = dir.getDirectory().getChildFile ("dfu-util").getFullPathName();
    EXPECT_EQ (Access::getProbeToolFile (*screen), toolFile);
    // Has to hold before front() is read, and shows that settling the probe took a single run.
    ASSERT_EQ (tool->starts.size(), 1u);
    EXPECT_EQ (tool->starts.front(), expectedProbeArguments (toolFile));
}

TEST_F (Probe, ClosingTheScreenEndsARunningProbe)
{
    // A hanging run does not end by itself, so the count of running tools reaches 0 only through
    // the kill when the screen is destroyed.
    start (ToolRuns::hang());
    ASSERT_TRUE (Access::isProbeRunning (*screen));
    screen.reset();
    EXPECT_EQ (tool->killed, 1);
    EXPECT_EQ (tool->running, 0);
}
