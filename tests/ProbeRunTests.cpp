// The screen's probe runs on the fake tool: what a run that ends, runs long,
// floods or is stopped by INSTALL tells the state machine, and how runs and
// attempts are counted.

#include "ScreenFixture.h"

using namespace KivTests;

namespace
{
// The identifier, and then the run goes on for the given time.
FakeToolRun presentFor (double seconds)
{
    auto run = ToolRuns::present();
    run.seconds = seconds;
    return run;
}
} // namespace

using ProbeRuns = ScreenFixture;

TEST_F (ProbeRuns, RunThatShowsTheIdentifierIsStoppedOnTheTickThatReadsIt)
{
    // The start-up probe prints the identifier and would run on for 8 s (the
    // upload of a large alternate setting 0): the first tick stops it.
    start (presentFor (8));
    tick (0);
    EXPECT_EQ (tool->killed, 1);
    EXPECT_FALSE (Access::isProbeRunning (*screen));
    EXPECT_TRUE (Access::isBootloaderDetected (*screen));
    EXPECT_EQ (Access::getState (*screen), bootloaderReady);
    EXPECT_EQ (Access::getStatusLog (*screen), messages ({waitingForConnection, bootloaderReady}));
}

TEST_F (ProbeRuns, IdentifierAfterAFloodIsFoundAndEachTickReadsABoundedAmount)
{
    const size_t flood = 30 * 1000 * 1000;
    start (ToolRuns::flood (flood));
    tool->advance (0.125);

    int ticks = 0;
    while (Access::isProbeRunning (*screen) && ticks < 1000)
    {
        tick (0);
        ++ticks;
    }
    EXPECT_TRUE (Access::isBootloaderDetected (*screen));
    EXPECT_EQ (Access::getState (*screen), bootloaderReady);
    // No tick reads much more than a megabyte.
    EXPECT_GE (ticks, 20);
}

TEST_F (ProbeRuns, InstallRightAfterARunThatSawTheIdentifierInstalls)
{
    start (ToolRuns::absent(), {device});
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), enteringBootloader);

    // The run has ended with the identifier; no tick has judged it yet.
    tool->next = ToolRuns::present();
    tick (1);
    tool->advance (0.125);

    clickInstall();
    EXPECT_TRUE (warnings.shown->empty());
    EXPECT_TRUE (Access::isBootloaderDetected (*screen));
    EXPECT_EQ (Access::getState (*screen), installing);
    EXPECT_EQ (installRuns(), 1);
    settleInstall();
    EXPECT_EQ (Access::getState (*screen), installCompleted);
}

TEST_F (ProbeRuns, InstallDuringARunThatSawTheIdentifierInstalls)
{
    start (ToolRuns::absent(), {device});
    settleProbe();

    // The run has printed the identifier and still runs when INSTALL comes.
    tool->next = presentFor (FakeToolRun::untilKilled);
    tick (1);
    tool->advance (0.5);
    tool->next = ToolRuns::present();

    clickInstall();
    EXPECT_TRUE (warnings.shown->empty());
    EXPECT_TRUE (Access::isBootloaderDetected (*screen));
    EXPECT_EQ (Access::getState (*screen), installing);
    EXPECT_EQ (tool->killed, 1);
    EXPECT_EQ (installRuns(), 1);
    EXPECT_EQ (tool->mostRunning, 1);
    settleInstall();
    EXPECT_EQ (Access::getState (*screen), installCompleted);
}

// On the road where INSTALL waits for a killed probe to end, the image is
// checked and the tool started only then; the log says "in progress" only
// once the tool runs, and a refused image or a tool that cannot start fail
// without it.
struct WaitForProbeCase
{
    const char* name;
    bool damagedImage;
    bool toolStarts;
    int endState;
    int toolRuns;

    friend void PrintTo (const WaitForProbeCase& c, std::ostream* os) { *os << c.name; }
};

class InstallAfterKilledProbe : public ProbeRuns, public ::testing::WithParamInterface<WaitForProbeCase>
{
};

TEST_P (InstallAfterKilledProbe, StartsOnlyOnceTheProbeHasEndedAndSaysInProgressOnlyThen)
{
    const auto& c = GetParam();
    start (ToolRuns::absent(), {device});
    settleProbe();
    if (c.damagedImage)
        dir.getDirectory().getChildFile ("Kiv_Drum_lib.dfu").appendText ("x");

    // The probe has shown the identifier and sits in a USB call: after the
    // kill it takes 2 s to end.
    auto stuck = presentFor (FakeToolRun::untilKilled);
    stuck.secondsToDie = 2;
    tool->next = stuck;
    tick (1);
    tool->next = ToolRuns::present();

    const auto before = messages ({waitingForConnection, enteringBootloader});
    clickInstall();
    tool->canStart = c.toolStarts;
    EXPECT_TRUE (Access::isInstallWaitingForProbe (*screen));
    for (int i = 0; i < 10; ++i)
    {
        tool->advance (0.125);
        tick (i % 2);
    }
    EXPECT_EQ (installRuns(), 0);
    EXPECT_EQ (Access::getStatusLog (*screen), before);
    EXPECT_TRUE (Access::getInstallProgressView (*screen).shown) << "the wait shows as the installation's start";

    tool->advance (1);
    tick (0);
    finishImageCheck();
    EXPECT_EQ (tool->mostRunning, 1) << "never two runs at once";
    EXPECT_EQ (installRuns(), c.toolRuns);
    if (c.endState == installCompleted)
    {
        EXPECT_EQ (Access::getState (*screen), installing);
        EXPECT_EQ (Access::getStatusLog (*screen), before + messages ({installing}));
        settleInstall();
    }
    EXPECT_EQ (Access::getState (*screen), c.endState);
    if (c.endState == installFailed)
    {
        EXPECT_FALSE (Access::getStatusLog (*screen).contains (messages ({installing})));
    }
    EXPECT_FALSE (Access::isInstallPreparing (*screen));
}

INSTANTIATE_TEST_SUITE_P (ProbeRuns,
                          InstallAfterKilledProbe,
                          ::testing::Values (WaitForProbeCase{"goodImage", false, true, installCompleted, 1},
                                             WaitForProbeCase{"damagedImage", true, true, installFailed, 0},
                                             WaitForProbeCase{"toolFailsToStart", false, false, installFailed, 0}),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ProbeRuns, TickDuringARunIsNoAttempt)
{
    start (ToolRuns::absent(), {device});
    settleProbe();
    tool->next = ToolRuns::hang();
    for (int i = 0; i < 3; ++i)
        tick (1);
    EXPECT_EQ (Access::getProbeAttempts (*screen), 1);
    EXPECT_EQ (probeRuns(), 2);
}

TEST_F (ProbeRuns, SlowRunsAreEachOneAttempt)
{
    // Runs of 1.25 s, the ninth attempt finds the bootloader; ticks at the
    // timers' own pace.
    auto slow = ToolRuns::absent();
    slow.seconds = 1.25;
    start (slow, {device});

    const double tickSeconds = 0.0390625; // 40 ms, as a binary fraction
    for (int step = 1; step <= 30 * 1024 / 40; ++step)
    {
        if (probeRuns() == 9)
        {
            tool->next = ToolRuns::present();
            tool->next.seconds = 1.25;
        }
        tool->advance (tickSeconds);
        tick (step % 26 == 0 ? 1 : 0);
        if (Access::getState (*screen) == bootloaderReady || Access::getState (*screen) == bootloaderFailed)
            break;
    }
    EXPECT_EQ (Access::getState (*screen), bootloaderReady);
    EXPECT_EQ (Access::getProbeAttempts (*screen), 9);
    EXPECT_EQ (probeRuns(), 10);
}

TEST_F (ProbeRuns, ToolThatCannotStartStillCountsItsAttempts)
{
    start (ToolRuns::absent(), {device});
    settleProbe();
    tool->canStart = false;

    for (int attempt = 1; attempt <= MainComponent::maxProbeAttempts; ++attempt)
    {
        tick (1);
        EXPECT_EQ (Access::getProbeAttempts (*screen), attempt);
    }
    EXPECT_EQ (Access::getState (*screen), bootloaderFailed);
}

TEST_F (ProbeRuns, NothingIsSentWhileTheStartUpProbeIsNotJudged)
{
    // The device is in its bootloader and a matching output is listed too:
    // the start-up probe, still running at the first ticks, finds it, and
    // no bootloader message goes out.
    start (ToolRuns::present(), {device});
    for (int i = 0; i < 3; ++i)
        tick (i % 2);
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_NE (Access::getState (*screen), enteringBootloader);

    settleProbe();
    EXPECT_TRUE (Access::isBootloaderDetected (*screen));
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_EQ (Access::getState (*screen), bootloaderReady);
}

TEST_F (ProbeRuns, InstallWhoseStatusWasLostFails)
{
    startInBootloader();
    auto lost = ToolRuns::exitWith (0);
    lost.statusLost = true;
    tool->next = lost;
    clickInstall();
    settleInstall();
    EXPECT_EQ (Access::getState (*screen), installFailed);
}
