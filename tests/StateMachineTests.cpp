#include "ScreenFixture.h"

using namespace KivTests;

namespace
{
const std::vector<juce::uint8> bootloaderBytes{
    0xF0, 0x00, 0x3C, 0x52, 0x02, 0x02, 0x11, 0x00, 0x42, 0x4F, 0x4F, 0x54, 0x20, 0x4B, 0x49, 0x56, 0x00, 0xF7};
}

using StateMachine = ScreenFixture;

TEST_F (StateMachine, StartsWaitingWithOneMessageAndNothingSent)
{
    start ("absent");
    EXPECT_EQ (screen->getState(), waitingForConnection);
    EXPECT_EQ (screen->getStatusLog(), "Waiting for connection...\n");
    settleProbe();
    for (int i = 0; i < 5; ++i)
        tick (i % 2);
    EXPECT_EQ (screen->getState(), waitingForConnection);
    EXPECT_EQ (screen->getStatusLog(), "Waiting for connection...\n");
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_EQ (probeRuns(), 1); // the start-up probe only: no attempts while waiting
}

TEST_F (StateMachine, DeviceAppearingIsSentTheBootloaderMessageInTheSameTick)
{
    start ("absent");
    settleProbe();
    midi->names = {"Some Synth", device};
    tick (0);

    EXPECT_EQ (screen->getState(), enteringBootloader);
    EXPECT_EQ (screen->getStatusLog(), messages ({waitingForConnection, enteringBootloader}));
    ASSERT_EQ (midi->sent.size(), 1u);
    EXPECT_EQ (midi->sent[0].port, device);
    EXPECT_EQ (midi->sent[0].bytes, bootloaderBytes);
    EXPECT_TRUE (screen->getInstallButton().isEnabled());

    for (int i = 0; i < 3; ++i)
        tick (0);
    EXPECT_EQ (midi->sent.size(), 1u); // exactly once
}

TEST_F (StateMachine, DeviceAlreadyInBootloaderGoesStraightToReady)
{
    startInBootloader();
    EXPECT_TRUE (screen->getInstallButton().isEnabled());
    EXPECT_FALSE (screen->getDeviceBox().isEnabled());
    EXPECT_EQ (screen->getStatusLog(), messages ({waitingForConnection, bootloaderReady}));
    EXPECT_TRUE (midi->sent.empty());
}

TEST_F (StateMachine, ListedDeviceWithBootloaderAlreadyDetectedStaysWaiting)
{
    start ("present", {device});
    settleProbe();
    EXPECT_TRUE (screen->isBootloaderDetected());
    EXPECT_EQ (screen->getState(), waitingForConnection);
    EXPECT_TRUE (midi->sent.empty());
}

TEST_F (StateMachine, ProbeAttemptsOnlyOnTimerOneAndTheTenthFails)
{
    start ("absent", {device});
    settleProbe();
    ASSERT_EQ (screen->getState(), enteringBootloader);

    for (int i = 0; i < 5; ++i)
        tick (0);
    EXPECT_EQ (screen->getProbeAttempts(), 0);
    EXPECT_EQ (probeRuns(), 1);

    for (int attempt = 1; attempt <= 9; ++attempt)
    {
        tick (1);
        EXPECT_EQ (screen->getProbeAttempts(), attempt);
        settleProbe();
        EXPECT_EQ (screen->getState(), enteringBootloader) << "after attempt " << attempt;
    }
    EXPECT_EQ (probeRuns(), 10);

    // The tenth attempt finds the bootloader, but the limit is tested in the
    // attempt's own tick.
    dir.setToolMode ("present");
    tick (1);
    EXPECT_EQ (screen->getProbeAttempts(), 10);
    EXPECT_EQ (screen->getState(), bootloaderFailed);
    settleProbe();
    EXPECT_TRUE (screen->isBootloaderDetected());
    EXPECT_EQ (screen->getState(), bootloaderFailed);
    EXPECT_TRUE (screen->getStatusLog().endsWith ("Cannot enter Bootloader Mode.\nPlease restart the app."));

    // The attempts are never reset; INSTALL is still accepted.
    tick (1);
    EXPECT_EQ (screen->getProbeAttempts(), 10);
    clickInstall();
    EXPECT_EQ (screen->getState(), installing);
    // Nothing was appended after the message without a line feed but the
    // next message, on the same line.
    EXPECT_TRUE (screen->getStatusLog().endsWith (
        "Please restart the app.Sound Content installation in progress. Please wait.\n"));
}

TEST_F (StateMachine, ProbeFindingTheBootloaderMovesToReadyOnTheNextTick)
{
    start ("absent", {device});
    settleProbe();
    dir.setToolMode ("present");
    tick (1);
    EXPECT_EQ (screen->getState(), enteringBootloader);
    settleProbe (0);
    EXPECT_EQ (screen->getState(), bootloaderReady);
    EXPECT_TRUE (screen->getInstallButton().isEnabled());
    EXPECT_TRUE (screen->getDeviceBox().isEnabled()); // left as discovery left it
}

// The end of a tool is acted on at once by one tick of timer 0, without the
// timers: here they are stopped, and only the message loop runs.
TEST_F (StateMachine, ToolEndIsActedOnAtOnceByOneTickOfTimerZero)
{
    start ("absent", {device});
    settleProbe();
    ASSERT_EQ (screen->getState(), enteringBootloader);
    screen->stopTimer (0);
    screen->stopTimer (1);
    auto dispatchUntil = [] (const std::function<bool()>& condition)
    {
        const auto until = juce::Time::getMillisecondCounter() + 10000;
        while (!condition() && juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return condition();
    };

    // The probe's end: the bootloader is seen at once, and the tick, being
    // one of timer 0, makes no probe attempt of its own.
    dir.setToolMode ("present");
    tick (1);
    ASSERT_EQ (screen->getProbeAttempts(), 1);
    EXPECT_TRUE (dispatchUntil ([&] { return screen->getState() == bootloaderReady; }));
    EXPECT_EQ (screen->getProbeAttempts(), 1);
    EXPECT_EQ (probeRuns(), 2);

    // The installation's end: the outcome at once, and only one tick, so the
    // screen does not move on to idle by itself.
    dir.setToolMode ("exit:0");
    clickInstall();
    ASSERT_EQ (screen->getState(), installing);
    EXPECT_TRUE (dispatchUntil ([&] { return screen->getState() != installing; }));
    EXPECT_EQ (screen->getState(), installCompleted);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (screen->getState(), installCompleted);
}

TEST_F (StateMachine, StillRunningProbeIsNotStartedAgainAndIsKilledAtTheBound)
{
    start ("hang", {device});
    tick (0);
    ASSERT_EQ (screen->getState(), enteringBootloader);
    tick (1);
    tick (1);
    EXPECT_EQ (screen->getProbeAttempts(), 2);
    EXPECT_TRUE (screen->isProbeRunning());
    ASSERT_TRUE (waitUntil ([this] { return probeRuns() == 1; }));

    // Past the bound the run is killed and counts as not detected.
    ASSERT_TRUE (waitUntil (
        [this]
        {
            tick (0);
            return !screen->isProbeRunning();
        },
        (int) (MainComponent::probeTimeLimitSeconds * 1000) + 3000));
    EXPECT_FALSE (screen->isBootloaderDetected());
    EXPECT_EQ (probeRuns(), 1);

    // The next attempt starts a new run.
    dir.setToolMode ("present");
    tick (1);
    settleProbe();
    EXPECT_EQ (probeRuns(), 2);
    EXPECT_EQ (screen->getState(), bootloaderReady);
}

TEST_F (StateMachine, CompleteRunLogsEveryMessageInOrder)
{
    start ("absent");
    settleProbe();
    midi->names = {device};
    tick (0);
    dir.setToolMode ("present");
    tick (1);
    settleProbe();
    ASSERT_EQ (screen->getState(), bootloaderReady);

    clickInstall();
    EXPECT_EQ (screen->getState(), installing);
    EXPECT_FALSE (screen->getInstallButton().isEnabled());
    settleInstall();
    EXPECT_EQ (screen->getState(), installCompleted);
    tick();
    EXPECT_EQ (screen->getState(), idle);
    for (int i = 0; i < 5; ++i)
        tick (i % 2);
    EXPECT_EQ (screen->getState(), idle);

    EXPECT_EQ (screen->getStatusLog(),
               messages ({waitingForConnection, enteringBootloader, bootloaderReady, installing, installCompleted}));
    EXPECT_EQ (screen->getStatusEditor().getText(), screen->getStatusLog());
}

TEST_F (StateMachine, InstallOutcomeFollowsTheExitStatusOnly)
{
    struct Case
    {
        const char* mode;
        int outcome;
    };
    const Case cases[] = {
        {"exit:0", installCompleted},
        {"exit:1", installFailed},
        {"exit:74", installFailed},
        {"exit:66", installFailed},
        {"signal", installFailed},
        {"present", installCompleted},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        startInBootloader();
        dir.setToolMode (c.mode);
        clickInstall();
        ASSERT_EQ (screen->getState(), installing);
        settleInstall();
        EXPECT_EQ (screen->getState(), c.outcome);
        tick();
        EXPECT_EQ (screen->getState(), idle);
        EXPECT_TRUE (screen->getStatusLog().endsWith (screen->getProfile().getStateMessage (c.outcome)));
        screen.reset();
    }
}

TEST_F (StateMachine, InstallOutputIsReadAtMost512BytesATick)
{
    startInBootloader();
    dir.setToolMode ("exit:0");
    // A tool that prints 1500 bytes before it exits.
    const auto tool = dir.getDirectory().getChildFile ("dfu-util");
    tool.replaceWithText ("#!/bin/sh\nhead -c 1500 /dev/zero\nexit 0\n", false, false, "\n");
    tool.setExecutePermission (true);
    clickInstall();
    ASSERT_TRUE (waitUntil ([this] { return !screen->getProfile().isInstallRunning(); }));
    tick();
    EXPECT_EQ (screen->getState(), installCompleted);

    char rest[4096];
    EXPECT_EQ (screen->getProfile().readInstallOutput (rest, (int) sizeof (rest)), 1500 - 512);
}

TEST_F (StateMachine, StatesWithoutTransitionsLeaveTheStatusBoxAlone)
{
    startInBootloader();
    screen->getStatusEditor().setText ("untouched", false);
    for (int i = 0; i < 4; ++i)
        tick (i % 2);
    EXPECT_EQ (screen->getState(), bootloaderReady);
    EXPECT_EQ (screen->getStatusEditor().getText(), "untouched");
}

using InstallButton = ScreenFixture;

TEST_F (InstallButton, OtherButtonsAreIgnored)
{
    startInBootloader();
    juce::TextButton other;
    screen->buttonClicked (&other);
    EXPECT_EQ (screen->getState(), bootloaderReady);
    EXPECT_TRUE (screen->getInstallButton().isEnabled());
}

TEST_F (InstallButton, WithNoOpenOutputAndNoBootloaderDoesNothing)
{
    midi->failingNames = {device};
    start ("absent", {device});
    settleProbe();
    ASSERT_TRUE (screen->getInstallButton().isEnabled());
    ASSERT_FALSE (screen->hasOpenMidiOutput());

    clickInstall();
    EXPECT_EQ (screen->getState(), waitingForConnection);
    EXPECT_TRUE (screen->getInstallButton().isEnabled());
    EXPECT_TRUE (warnings.shown->empty());
    EXPECT_EQ (installRuns(), 0);
}

TEST_F (InstallButton, BeforeTheBootloaderIsDetectedWarnsAndFails)
{
    start ("hang", {device});
    tick (0);
    tick (1);
    ASSERT_EQ (screen->getState(), enteringBootloader);
    ASSERT_TRUE (screen->isProbeRunning());

    clickInstall();
    EXPECT_EQ (screen->getState(), installFailed);
    ASSERT_EQ (warnings.shown->size(), 1u);
    EXPECT_EQ (warnings.shown->front().message, "Wrong paths");
    EXPECT_FALSE (screen->getInstallButton().isEnabled());
    EXPECT_FALSE (screen->isProbeRunning());
    EXPECT_EQ (installRuns(), 0);
    tick();
    EXPECT_EQ (screen->getState(), idle);
    EXPECT_TRUE (screen->getStatusLog().endsWith (messages ({enteringBootloader, installFailed})));
}

TEST_F (InstallButton, RunsTheInstallCommandWithWholePaths)
{
    startInBootloader();
    clickInstall();
    EXPECT_EQ (screen->getState(), installing);
    settleInstall();

    const auto base = dir.getDirectory().getFullPathName();
    const juce::StringArray
        expected{base + "/dfu-util", "-c", "1", "-i", "0", "-a", "1", "-D", base + "/Kiv_Drum_lib.dfu", "-v"};
    const auto runs = dir.readToolRuns();
    ASSERT_FALSE (runs.empty());
    EXPECT_EQ (runs.back(), expected);
}

TEST_F (InstallButton, ToolThatCannotStartIsAFailedInstallation)
{
    startInBootloader();
    dir.getDirectory().getChildFile ("dfu-util").deleteFile();
    clickInstall();
    EXPECT_EQ (screen->getState(), installFailed);
    EXPECT_TRUE (warnings.shown->empty());
    tick();
    EXPECT_EQ (screen->getState(), idle);
}

TEST_F (InstallButton, SecondClickWhileInstallingStartsNoSecondTool)
{
    startInBootloader();
    dir.setToolMode ("hang");
    clickInstall();
    ASSERT_EQ (screen->getState(), installing);

    ASSERT_TRUE (waitUntil ([this] { return installRuns() == 1; }));

    // A pick in the device box may enable INSTALL again.
    screen->getInstallButton().setEnabled (true);
    clickInstall();
    tick();
    EXPECT_EQ (screen->getState(), installing);
    EXPECT_TRUE (screen->getProfile().isInstallRunning());
    juce::Thread::sleep (300);
    EXPECT_EQ (installRuns(), 1);
}
