#include "ScreenFixture.h"
#include <csignal>

using namespace KivTests;

using Discovery = ScreenFixture;

TEST_F (Discovery, SelectionFollowsTheMatchingRule)
{
    struct Case
    {
        const char* name;
        juce::StringArray outputs;
        int expectedIndex;
    };
    const Case cases[] = {
        {"no outputs", {}, -1},
        {"no match", {"Synth A", "Synth B"}, -1},
        {"single match", {"Synth A", "KIV Rivu MIDI 1"}, 1},
        {"two matches, first wins", {"Synth", "KIV Rivu port 2", "KIV Rivu port 1"}, 1},
        {"other letter case", {"Synth", "kiv rivu"}, 1},
        {"fragment inside a longer name", {"USB: my KIV RivuX"}, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        start ("absent", c.outputs);
        EXPECT_EQ (screen->getSelectedDeviceIndex(), c.expectedIndex);
        EXPECT_EQ (screen->getInstallButton().isEnabled(), c.expectedIndex >= 0);
        EXPECT_EQ (screen->hasOpenMidiOutput(), c.expectedIndex >= 0);
        EXPECT_EQ (screen->getDeviceBox().getNumItems(), c.outputs.size());
        for (int i = 0; i < c.outputs.size(); ++i)
            EXPECT_EQ (screen->getDeviceBox().getItemText (i), c.outputs[i]);
        EXPECT_EQ (screen->getDeviceBox().getSelectedId(), c.expectedIndex + 1);
        if (c.expectedIndex >= 0)
        {
            EXPECT_EQ (midi->openedIndices.back(), c.expectedIndex);
        }
        screen.reset();
        midi = std::make_shared<FakeMidiState>();
    }
}

TEST_F (Discovery, UnchangedListChangesNothing)
{
    start ("absent", {"Synth"});
    midi->names = {"Synth"};
    screen->getDeviceBox().setSelectedId (1, juce::dontSendNotification);
    const auto opens = midi->openedIndices.size();
    for (int i = 0; i < 4; ++i)
        tick (i % 2);
    EXPECT_EQ (midi->openedIndices.size(), opens);
    EXPECT_EQ (screen->getDeviceBox().getSelectedId(), 1); // the box was not rebuilt
    EXPECT_GE (midi->listings, 5);
}

TEST_F (Discovery, ReorderedNamesCountAsAChange)
{
    midi->failingNames = {device}; // keeps the screen waiting, so discovery goes on
    start ("absent", {device, "Synth"});
    EXPECT_EQ (screen->getSelectedDeviceIndex(), 0);
    midi->names = {"Synth", device};
    tick();
    EXPECT_EQ (screen->getSelectedDeviceIndex(), 1);
    EXPECT_EQ (screen->getDeviceBox().getItemText (0), "Synth");
    EXPECT_EQ (screen->getDeviceBox().getSelectedId(), 2);
    EXPECT_EQ (midi->openedIndices, (std::vector<int>{0, 1}));
}

TEST_F (Discovery, OutputThatFailsToOpenSendsNothingAndKeepsWaiting)
{
    midi->failingNames = {device};
    start ("absent", {device});
    settleProbe();
    for (int i = 0; i < 3; ++i)
        tick (i % 2);
    EXPECT_EQ (screen->getState(), waitingForConnection);
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_TRUE (screen->getInstallButton().isEnabled());
    EXPECT_EQ (screen->getDeviceBox().getSelectedId(), 1);

    // Once it can be opened, a pick in the box opens it and the message goes out.
    midi->failingNames.clear();
    screen->getDeviceBox().setSelectedId (1, juce::sendNotificationSync);
    screen->getDeviceBox().setSelectedId (0, juce::sendNotificationSync);
    EXPECT_TRUE (screen->hasOpenMidiOutput());
    tick();
    EXPECT_EQ (screen->getState(), enteringBootloader);
    EXPECT_EQ (midi->sent.size(), 1u);
}

TEST_F (Discovery, FrozenOnceTheBootloaderMessageIsSent)
{
    start ("absent", {device});
    settleProbe();
    ASSERT_EQ (screen->getState(), enteringBootloader);
    const auto listings = midi->listings;
    midi->names = {"Synth"};
    for (int i = 0; i < 3; ++i)
        tick (0);
    EXPECT_EQ (midi->listings, listings);
    EXPECT_EQ (screen->getSelectedDeviceIndex(), 0);
    EXPECT_TRUE (screen->hasOpenMidiOutput());
    EXPECT_EQ (screen->getDeviceBox().getItemText (0), device);
}

TEST_F (Discovery, PickSnapsBackToTheDevice)
{
    start ("absent", {"Synth", device});
    settleProbe();
    ASSERT_EQ (screen->getState(), enteringBootloader);
    const auto opens = midi->openedIndices.size();
    screen->getInstallButton().setEnabled (false);

    screen->getDeviceBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (screen->getDeviceBox().getSelectedId(), 2);
    EXPECT_TRUE (screen->getInstallButton().isEnabled());
    EXPECT_EQ (midi->openedIndices.size(), opens + 1); // closed and opened again
    EXPECT_EQ (midi->openPorts, 1);
    EXPECT_EQ (midi->sent.size(), 1u);
}

TEST_F (Discovery, PickWithoutMatchKeepsThePick)
{
    start ("absent", {"Synth A", "Synth B"});
    screen->getDeviceBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (screen->getDeviceBox().getSelectedId(), 2);
    EXPECT_FALSE (screen->getInstallButton().isEnabled());
    EXPECT_FALSE (screen->hasOpenMidiOutput());
    EXPECT_EQ (screen->getSelectedDeviceIndex(), -1);
}

TEST_F (Discovery, StopsOnceTheBootloaderIsDetected)
{
    startInBootloader();
    const auto listings = midi->listings;
    midi->names = {device};
    tick();
    EXPECT_EQ (midi->listings, listings);
    EXPECT_EQ (screen->getSelectedDeviceIndex(), -1);
}

using Probe = ScreenFixture;

TEST_F (Probe, DetectsTheIdentifierOnEitherStreamButOnlyInItsOwnCase)
{
    struct Case
    {
        const char* mode;
        bool detected;
    };
    const Case cases[] = {
        {"present", true},       // stdout, exit 0
        {"stderr", true},        // stderr, exit 73
        {"flood:3000000", true}, // megabytes of output before the identifier
        {"flood:9000000", true},
        {"lowercase", false},
        {"absent", false},
        {"exit:1", false},
        {"signal", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        start (c.mode);
        settleProbe();
        EXPECT_EQ (screen->isBootloaderDetected(), c.detected);
        EXPECT_EQ (screen->getState(), c.detected ? bootloaderReady : waitingForConnection);
        screen.reset();
    }
}

TEST_F (Probe, MissingToolIsNotDetected)
{
    start ("present");
    screen.reset();
    dir.getDirectory().getChildFile ("dfu-util").deleteFile();
    screen = std::make_unique<MainComponent> (std::make_unique<FakeMidiOutputs> (midi),
                                              makeEnvironment (dir.getDirectory(), warnings));
    EXPECT_FALSE (screen->isProbeRunning());
    tick (1);
    EXPECT_FALSE (screen->isBootloaderDetected());
    EXPECT_EQ (screen->getState(), waitingForConnection);
}

TEST_F (Probe, ArgumentListIsExact)
{
    start ("absent");
    settleProbe();
    const auto base = dir.getDirectory().getFullPathName();
    const juce::StringArray expected{base + "/dfu-util", "-c", "1", "-i", "0", "-a", "0", "-U", "-v"};
    EXPECT_EQ (screen->getProbeToolFile(), base + "/dfu-util");
    ASSERT_EQ (dir.readToolRuns().size(), 1u);
    EXPECT_EQ (dir.readToolRuns().front(), expected);
}

TEST_F (Probe, HangingToolDoesNotHoldTheScreen)
{
    start ("hang", {device});
    // Every tick returns at once although the tool never ends.
    const auto before = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < 20; ++i)
        tick (i % 2);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 2000.0);
    EXPECT_TRUE (screen->isProbeRunning());
}

TEST_F (Probe, ClosingTheScreenEndsARunningProbe)
{
    start ("hang");
    ASSERT_TRUE (screen->isProbeRunning());
    const auto pidFile = dir.getDirectory().getChildFile ("fake-dfu-util.pid");
    ASSERT_TRUE (waitUntil ([&] { return pidFile.loadFileAsString().trim().isNotEmpty(); }));
    const auto pid = pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 0);
    ASSERT_EQ (::kill (pid, 0), 0);

    screen.reset();
    // Ended and reaped: the process id no longer exists, not even as a zombie.
    EXPECT_EQ (::kill (pid, 0), -1);
    EXPECT_EQ (errno, ESRCH);
}
