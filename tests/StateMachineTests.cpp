#include "ScreenFixture.h"
#include "harness/DfuUtilArguments.h"

using namespace KivTests;

namespace
{
const std::vector<juce::uint8> bootloaderBytes{
    0xF0, 0x00, 0x3C, 0x52, 0x02, 0x02, 0x11, 0x00, 0x42, 0x4F, 0x4F, 0x54, 0x20, 0x4B, 0x49, 0x56, 0x00, 0xF7};
}

using StateMachine = ScreenFixture;

TEST_F (StateMachine, StartsWaitingWithOneMessageAndNothingSent)
{
    start (ToolRuns::absent());
    EXPECT_EQ (Access::getState (*screen), waitingForConnection);
    EXPECT_EQ (Access::getStatusLog (*screen), "Waiting for connection...\n");
    settleProbe();
    for (int i = 0; i < 5; ++i)
        tick (i % 2);
    EXPECT_EQ (Access::getState (*screen), waitingForConnection);
    EXPECT_EQ (Access::getStatusLog (*screen), "Waiting for connection...\n");
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_EQ (probeRuns(), 1); // the start-up probe only: no attempts while waiting
}

TEST_F (StateMachine, DeviceAppearingIsSentTheBootloaderMessageInTheSameTick)
{
    start (ToolRuns::absent());
    settleProbe();
    midi->names = {"Some Synth", device};
    tick (0);

    EXPECT_EQ (Access::getState (*screen), enteringBootloader);
    EXPECT_EQ (Access::getStatusLog (*screen), messages ({waitingForConnection, enteringBootloader}));
    ASSERT_EQ (midi->sent.size(), 1u);
    EXPECT_EQ (midi->sent[0].port, device);
    EXPECT_EQ (midi->sent[0].bytes, bootloaderBytes);
    EXPECT_TRUE (Access::getInstallButton (*screen).isEnabled());

    for (int i = 0; i < 3; ++i)
        tick (0);
    EXPECT_EQ (midi->sent.size(), 1u); // exactly once
}

TEST_F (StateMachine, DeviceAlreadyInBootloaderGoesStraightToReady)
{
    startInBootloader();
    EXPECT_TRUE (Access::getInstallButton (*screen).isEnabled());
    EXPECT_FALSE (Access::getDeviceBox (*screen).isEnabled());
    EXPECT_EQ (Access::getStatusLog (*screen), messages ({waitingForConnection, bootloaderReady}));
    EXPECT_TRUE (midi->sent.empty());
}

TEST_F (StateMachine, BootloaderFoundWhileTheDeviceIsListedIsTheOneInstalled)
{
    // A device with the drum's identifier is in its bootloader at start,
    // beside a drum listed on MIDI: the one in its bootloader is installed,
    // the listed one is sent nothing, and the log says so before it offers
    // the installation.
    start (ToolRuns::present(), {device});
    settleProbe();
    EXPECT_EQ (Access::getState (*screen), bootloaderReady);
    EXPECT_EQ (Access::getStatusLog (*screen),
               messages ({waitingForConnection}) + Access::getProfile (*screen).getBootloaderBesideMidiMessage()
                   + messages ({bootloaderReady}));
    EXPECT_TRUE (Access::getInstallButton (*screen).isEnabled());
    EXPECT_FALSE (Access::getDeviceBox (*screen).isEnabled());

    for (int i = 0; i < 3; ++i)
        tick (i % 2);
    clickInstall();
    EXPECT_EQ (Access::getState (*screen), installing);
    EXPECT_EQ (installRuns(), 1);
    EXPECT_TRUE (midi->sent.empty());
}

TEST_F (StateMachine, ProbeAttemptsOnlyOnTimerOneAndTheTenthRunIsJudgedBeforeFailing)
{
    start (ToolRuns::absent(), {device});
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), enteringBootloader);

    for (int i = 0; i < 5; ++i)
        tick (0);
    EXPECT_EQ (Access::getProbeAttempts (*screen), 0);
    EXPECT_EQ (probeRuns(), 1);

    for (int attempt = 1; attempt <= 9; ++attempt)
    {
        tick (1);
        EXPECT_EQ (Access::getProbeAttempts (*screen), attempt);
        settleProbe();
        EXPECT_EQ (Access::getState (*screen), enteringBootloader) << "after attempt " << attempt;
    }

    // The tenth attempt: while its run goes on the screen waits, and no
    // eleventh run starts.
    tick (1);
    tick (1);
    EXPECT_EQ (Access::getProbeAttempts (*screen), 10);
    EXPECT_EQ (Access::getState (*screen), enteringBootloader);
    settleProbe();
    EXPECT_EQ (Access::getState (*screen), bootloaderFailed);
    EXPECT_TRUE (Access::getStatusLog (*screen).endsWith ("Cannot enter Bootloader Mode.\nPlease restart the app."));

    // The attempts are never reset, and nothing can find the bootloader any
    // more: INSTALL is off for the rest of the run, and a click (on a button
    // enabled by other means) does nothing.
    tick (1);
    EXPECT_EQ (Access::getProbeAttempts (*screen), 10);
    EXPECT_EQ (probeRuns(), 11);
    EXPECT_FALSE (Access::getInstallButton (*screen).isEnabled());
    const auto logAtTheFailure = Access::getStatusLog (*screen);
    Access::getInstallButton (*screen).setEnabled (true);
    clickInstall();
    tick();
    EXPECT_EQ (Access::getState (*screen), bootloaderFailed);
    EXPECT_TRUE (warnings.shown->empty());
    EXPECT_EQ (installRuns(), 0);
    EXPECT_EQ (Access::getStatusLog (*screen), logAtTheFailure);
}

TEST_F (StateMachine, TenthRunThatFindsTheBootloaderIsReady)
{
    start (ToolRuns::absent(), {device});
    settleProbe();
    for (int attempt = 1; attempt <= 9; ++attempt)
    {
        tick (1);
        settleProbe();
    }

    tool->next = ToolRuns::present();
    tool->next.seconds = FakeToolRun::untilKilled; // shown before a long upload
    tick (1);
    EXPECT_EQ (Access::getState (*screen), enteringBootloader);
    tick (0);
    EXPECT_EQ (probeRuns(), 11);
    EXPECT_EQ (Access::getProbeAttempts (*screen), 10);
    EXPECT_EQ (Access::getState (*screen), bootloaderReady);
    EXPECT_EQ (Access::getStatusLog (*screen), messages ({waitingForConnection, enteringBootloader, bootloaderReady}));
}

TEST_F (StateMachine, ProbeFindingTheBootloaderMovesToReadyOnTheNextTick)
{
    start (ToolRuns::absent(), {device});
    settleProbe();
    tool->next = ToolRuns::present();
    tick (1);
    EXPECT_EQ (Access::getState (*screen), enteringBootloader);
    settleProbe (0);
    EXPECT_EQ (Access::getState (*screen), bootloaderReady);
    EXPECT_TRUE (Access::getInstallButton (*screen).isEnabled());
    EXPECT_TRUE (Access::getDeviceBox (*screen).isEnabled()); // left as discovery left it
}

TEST_F (StateMachine, StillRunningProbeIsNotStartedAgainAndIsKilledAtTheBound)
{
    start (ToolRuns::absent(), {device});
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), enteringBootloader);
    tool->next = ToolRuns::hang();
    tick (1);
    tick (1);
    EXPECT_EQ (Access::getProbeAttempts (*screen), 1); // the second tick found the run still going
    EXPECT_TRUE (Access::isProbeRunning (*screen));
    EXPECT_EQ (probeRuns(), 2);

    // At the bound the run goes on; past it the run is killed and counts as
    // not detected.
    tool->advance (MainComponent::probeTimeLimitSeconds);
    tick (0);
    EXPECT_TRUE (Access::isProbeRunning (*screen));
    tool->advance (0.125);
    tick (0);
    EXPECT_FALSE (Access::isProbeRunning (*screen));
    EXPECT_EQ (tool->killed, 1);
    EXPECT_FALSE (Access::isBootloaderDetected (*screen));
    EXPECT_EQ (probeRuns(), 2);

    // The next attempt starts a new run.
    tool->next = ToolRuns::present();
    tick (1);
    settleProbe();
    EXPECT_EQ (probeRuns(), 3);
    EXPECT_EQ (Access::getState (*screen), bootloaderReady);
}

TEST_F (StateMachine, CompleteRunLogsEveryMessageInOrder)
{
    start (ToolRuns::absent());
    settleProbe();
    midi->names = {device};
    tick (0);
    tool->next = ToolRuns::present();
    tick (1);
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), bootloaderReady);

    clickInstall();
    EXPECT_EQ (Access::getState (*screen), installing);
    EXPECT_FALSE (Access::getInstallButton (*screen).isEnabled());
    settleInstall();
    EXPECT_EQ (Access::getState (*screen), installCompleted);
    tick();
    EXPECT_EQ (Access::getState (*screen), idle);
    for (int i = 0; i < 5; ++i)
        tick (i % 2);
    EXPECT_EQ (Access::getState (*screen), idle);

    EXPECT_EQ (Access::getStatusLog (*screen),
               messages ({waitingForConnection, enteringBootloader, bootloaderReady, installing, installCompleted}));
    EXPECT_EQ (Access::getStatusEditor (*screen).getText(), Access::getStatusLog (*screen));
}

struct InstallOutcomeCase
{
    const char* name;
    FakeToolRun run;
    int outcome;

    // Names the case in gtest's messages.
    friend void PrintTo (const InstallOutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class InstallOutcome : public ScreenFixture, public ::testing::WithParamInterface<InstallOutcomeCase>
{
};

TEST_P (InstallOutcome, FollowsTheExitStatusOnly)
{
    startInBootloader();
    tool->next = GetParam().run;
    clickInstall();
    ASSERT_EQ (Access::getState (*screen), installing);
    settleInstall();
    EXPECT_EQ (Access::getState (*screen), GetParam().outcome);
    tick();
    EXPECT_EQ (Access::getState (*screen), idle);
    EXPECT_TRUE (
        Access::getStatusLog (*screen).endsWith (Access::getProfile (*screen).getStateMessage (GetParam().outcome)));
}

INSTANTIATE_TEST_SUITE_P (StateMachine,
                          InstallOutcome,
                          ::testing::Values (InstallOutcomeCase{"exit0", ToolRuns::exitWith (0), installCompleted},
                                             InstallOutcomeCase{"exit1", ToolRuns::exitWith (1), installFailed},
                                             InstallOutcomeCase{"exit74", ToolRuns::exitWith (74), installFailed},
                                             InstallOutcomeCase{"exit66", ToolRuns::exitWith (66), installFailed},
                                             InstallOutcomeCase{"signal", ToolRuns::killedBySignal(), installFailed},
                                             InstallOutcomeCase{"present", ToolRuns::present(), installCompleted}),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (StateMachine, InstallOutputIsReadAtMost512BytesATick)
{
    startInBootloader();
    tool->next = ToolRuns::exitWith (0);
    tool->next.stdOut = std::string (1500, '\0');
    clickInstall();
    settleInstall();
    EXPECT_EQ (Access::getState (*screen), installCompleted);

    char rest[4096];
    EXPECT_EQ (Access::getProfile (*screen).readInstallOutput (rest, (int) sizeof (rest)), 1500 - 512);
}

TEST_F (StateMachine, StatesWithoutTransitionsLeaveTheStatusBoxAlone)
{
    startInBootloader();
    Access::getStatusEditor (*screen).setText ("untouched", false);
    for (int i = 0; i < 4; ++i)
        tick (i % 2);
    EXPECT_EQ (Access::getState (*screen), bootloaderReady);
    EXPECT_EQ (Access::getStatusEditor (*screen).getText(), "untouched");
}

using InstallButton = ScreenFixture;

TEST_F (InstallButton, OtherButtonsAreIgnored)
{
    startInBootloader();
    juce::TextButton other;
    screen->buttonClicked (&other);
    EXPECT_EQ (Access::getState (*screen), bootloaderReady);
    EXPECT_TRUE (Access::getInstallButton (*screen).isEnabled());
}

TEST_F (InstallButton, WithNoOpenOutputAndNoBootloaderDoesNothing)
{
    midi->failingNames = {device};
    start (ToolRuns::absent(), {device});
    settleProbe();
    ASSERT_TRUE (Access::getInstallButton (*screen).isEnabled());
    ASSERT_FALSE (Access::hasOpenMidiOutput (*screen));

    clickInstall();
    EXPECT_EQ (Access::getState (*screen), waitingForConnection);
    EXPECT_TRUE (Access::getInstallButton (*screen).isEnabled());
    EXPECT_TRUE (warnings.shown->empty());
    EXPECT_EQ (installRuns(), 0);
}

// When INSTALL is clicked before the bootloader is there.
enum class EarlyClick
{
    beforeTheMessage, // the start-up probe still runs, the message not yet sent
    betweenRuns,      // the message sent, no run going
    duringARun,       // a run that will not find the bootloader still going
};

class EarlyInstall : public ScreenFixture, public ::testing::WithParamInterface<EarlyClick>
{
protected:
    // Brings the screen to the moment of the click, clicks, and lets the
    // runs going then end: the message is sent, no run goes.
    void clickEarly (EarlyClick when)
    {
        auto slowAbsent = ToolRuns::absent();
        slowAbsent.seconds = 0.5;
        start (slowAbsent, {device});

        if (when != EarlyClick::beforeTheMessage)
        {
            tool->advance (1);
            tick (0);
            ASSERT_EQ (Access::getState (*screen), enteringBootloader);
        }
        if (when == EarlyClick::duringARun)
        {
            tick (1);
            ASSERT_TRUE (Access::isProbeRunning (*screen));
        }

        clickInstall();
        EXPECT_FALSE (Access::getInstallButton (*screen).isEnabled());
        EXPECT_EQ (tool->killed, 0) << "the click stops no probe run";

        tool->advance (1);
        tick (0);
        ASSERT_EQ (Access::getState (*screen), enteringBootloader);
        ASSERT_FALSE (Access::isProbeRunning (*screen));
        tool->next = ToolRuns::absent();
    }

    void fruitlessAttempt()
    {
        tick (1);
        settleProbe();
    }
};

TEST_P (EarlyInstall, StartsTheInstallationOnTheTickThatDetectsTheBootloader)
{
    clickEarly (GetParam());
    for (int i = 0; i < 2; ++i)
    {
        fruitlessAttempt();
        EXPECT_EQ (Access::getState (*screen), enteringBootloader);
    }
    EXPECT_FALSE (Access::getInstallButton (*screen).isEnabled());

    // The bootloader answers; its run shows the identifier before a long
    // upload.
    tool->next = ToolRuns::present();
    tool->next.seconds = FakeToolRun::untilKilled;
    tick (1);
    EXPECT_EQ (installRuns(), 0);
    tool->next = ToolRuns::present();
    tick (0);
    finishImageCheck();
    EXPECT_EQ (Access::getState (*screen), installing);
    EXPECT_EQ (installRuns(), 1);
    EXPECT_EQ (tool->mostRunning, 1) << "the probe run ended before the installation started";

    settleInstall();
    EXPECT_EQ (Access::getState (*screen), installCompleted);
    EXPECT_TRUE (warnings.shown->empty());
    // No message asks for the click already made.
    EXPECT_EQ (Access::getStatusLog (*screen),
               messages ({waitingForConnection, enteringBootloader, installing, installCompleted}));
}

INSTANTIATE_TEST_SUITE_P (InstallButton,
                          EarlyInstall,
                          ::testing::Values (EarlyClick::beforeTheMessage,
                                             EarlyClick::betweenRuns,
                                             EarlyClick::duringARun),
                          [] (const auto& info)
                          {
                              switch (info.param)
                              {
                                  case EarlyClick::beforeTheMessage:
                                      return "beforeTheMessage";
                                  case EarlyClick::betweenRuns:
                                      return "betweenRuns";
                                  default:
                                      return "duringARun";
                              }
                          });

TEST_F (EarlyInstall, WhenTheBootloaderNeverComesTheClickIsDroppedAtTheFailure)
{
    clickEarly (EarlyClick::betweenRuns);
    for (int attempt = 1; attempt <= MainComponent::maxProbeAttempts; ++attempt)
        fruitlessAttempt();

    EXPECT_EQ (Access::getState (*screen), bootloaderFailed);
    EXPECT_TRUE (warnings.shown->empty());
    EXPECT_EQ (installRuns(), 0);
    EXPECT_EQ (Access::getStatusLog (*screen), messages ({waitingForConnection, enteringBootloader, bootloaderFailed}));

    // INSTALL stays off: nothing can be installed in this run.
    EXPECT_FALSE (Access::getInstallButton (*screen).isEnabled());
}

// A pick in the device box (mouse or arrow key) opens the output again, but
// neither a remembered click nor the failure to reach the bootloader is
// undone by it: INSTALL stays off.
TEST_F (EarlyInstall, PickInTheDeviceBoxLeavesInstallOff)
{
    // Any change of the box's selection runs the pick; the screen then
    // selects the drum's output again.
    const auto pick = [this] { Access::getDeviceBox (*screen).setSelectedId (0, juce::sendNotificationSync); };

    clickEarly (EarlyClick::betweenRuns);
    pick();
    EXPECT_FALSE (Access::getInstallButton (*screen).isEnabled()) << "while the click is remembered";
    EXPECT_TRUE (Access::hasOpenMidiOutput (*screen));

    for (int attempt = 1; attempt <= MainComponent::maxProbeAttempts; ++attempt)
        fruitlessAttempt();
    ASSERT_EQ (Access::getState (*screen), bootloaderFailed);
    pick();
    EXPECT_FALSE (Access::getInstallButton (*screen).isEnabled()) << "after the bootloader could not be reached";
}

TEST_F (EarlyInstall, OutputGoneBeforeTheMessageDropsTheClick)
{
    // The start-up probe hangs, so the message waits; the output goes.
    start (ToolRuns::hang(), {device});
    clickInstall();
    midi->names = {};
    tick (0);
    EXPECT_FALSE (Access::getInstallButton (*screen).isEnabled());

    // It comes back: INSTALL is enabled again, and nothing installs by itself.
    midi->names = {device};
    tick (0);
    EXPECT_TRUE (Access::getInstallButton (*screen).isEnabled());
    tool->next = ToolRuns::present();
    tool->advance (MainComponent::probeTimeLimitSeconds + 1);
    for (int i = 0; i < 4; ++i)
        settleProbe (i % 2);
    EXPECT_EQ (installRuns(), 0);
    EXPECT_TRUE (warnings.shown->empty());
}

TEST_F (InstallButton, RunsTheInstallCommandWithWholePaths)
{
    startInBootloader();
    clickInstall();
    EXPECT_EQ (Access::getState (*screen), installing);
    settleInstall();

    // The tool writes the checked copy in the run's private folder.
    const auto toolFile = dir.getDirectory().getChildFile ("dfu-util").getFullPathName();
    const auto imageFile = privateDir.getDirectory().getChildFile ("Kiv_Drum_lib.dfu").getFullPathName();
    ASSERT_FALSE (tool->starts.empty());
    EXPECT_EQ (tool->starts.back(), expectedInstallArguments (toolFile, imageFile));
}

TEST_F (InstallButton, ToolThatCannotStartIsAFailedInstallation)
{
    startInBootloader();
    tool->canStart = false;
    clickInstall();
    EXPECT_EQ (Access::getState (*screen), installFailed);
    EXPECT_TRUE (warnings.shown->empty());
    tick();
    EXPECT_EQ (Access::getState (*screen), idle);
    EXPECT_TRUE (Access::getStatusLog (*screen).endsWith (
        messages ({installFailed}) + Access::getProfile (*screen).getFailureMessage (DfuFailure::toolMissing)));
}

TEST_F (InstallButton, SecondClickWhileInstallingStartsNoSecondTool)
{
    startInBootloader();
    tool->next = ToolRuns::hang();
    clickInstall();
    ASSERT_EQ (Access::getState (*screen), installing);
    ASSERT_EQ (installRuns(), 1);

    // A pick in the device box may enable INSTALL again.
    Access::getInstallButton (*screen).setEnabled (true);
    clickInstall();
    tick();
    EXPECT_EQ (Access::getState (*screen), installing);
    EXPECT_TRUE (Access::getProfile (*screen).isInstallRunning());
    EXPECT_EQ (installRuns(), 1);
}
