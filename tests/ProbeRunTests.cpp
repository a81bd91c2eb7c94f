// The screen's probe runs against the fake dfu-util: what a run that ends,
// runs long, floods or is stopped by INSTALL tells the state machine.

#include "ScreenFixture.h"

#include <fstream>
#include <string>

using namespace KivTests;

namespace
{
// State letter from /proc/<pid>/stat, or 0 when the process is gone.
char processState (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    if (!std::getline (stat, line))
        return 0;
    const auto close = line.rfind (')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}
} // namespace

using ProbeRuns = ScreenFixture;

// Brings the screen to enteringBootloader with the fake tool absent, then
// makes one probe attempt with the tool in the given mode.
#define ENTER_AND_ATTEMPT(mode)                                                                                        \
    start ("absent", {device});                                                                                        \
    settleProbe();                                                                                                     \
    ASSERT_EQ (screen->getState(), enteringBootloader);                                                                \
    dir.setToolMode (mode);                                                                                            \
    tick (1);                                                                                                          \
    ASSERT_TRUE (waitUntil ([this] { return probeRuns() == 2; }))

TEST_F (ProbeRuns, IdentifierSeenBeforeTheBoundFindsTheBootloader)
{
    // The start-up probe prints the identifier and then runs on past the
    // bound: it is stopped there and still counts.
    start ("idthenhang");
    ASSERT_TRUE (waitUntil (
        [this]
        {
            tick (0);
            return screen->getState() == bootloaderReady;
        },
        (int) (MainComponent::probeTimeLimitSeconds * 1000) + 3000));
    EXPECT_TRUE (screen->isBootloaderDetected());
    EXPECT_EQ (screen->getStatusLog(), messages ({waitingForConnection, bootloaderReady}));
    EXPECT_TRUE (waitUntil ([this] { return !screen->isProbeRunning(); })) << "the killed run is reaped";
}

TEST_F (ProbeRuns, IdentifierAfterAFloodIsFoundAtTheTicksOwnPace)
{
    // 30 MB of output and then the identifier, read on ticks 40 ms apart as
    // the screen's timer makes them.
    start ("flood:30000000");
    ASSERT_TRUE (waitUntil (
        [this]
        {
            tick (0);
            juce::Thread::sleep (40);
            return !screen->isProbeRunning();
        },
        60000));
    EXPECT_TRUE (screen->isBootloaderDetected());
    EXPECT_EQ (screen->getState(), bootloaderReady);
}

TEST_F (ProbeRuns, InstallRightAfterARunThatSawTheIdentifierInstalls)
{
    // The run has ended with the identifier, but no tick has judged it yet.
    ENTER_AND_ATTEMPT ("present");
    const auto pid = dir.getDirectory().getChildFile ("fake-dfu-util.pid").loadFileAsString().trim().getIntValue();
    ASSERT_TRUE (waitUntil ([pid] { return processState (pid) == 'Z' || processState (pid) == 0; }));

    clickInstall();
    EXPECT_TRUE (warnings.shown->empty());
    EXPECT_EQ (screen->getState(), installing);
    EXPECT_TRUE (screen->isBootloaderDetected());
    settleInstall();
    EXPECT_EQ (screen->getState(), installCompleted);
    EXPECT_EQ (installRuns(), 1);
}

TEST_F (ProbeRuns, InstallDuringARunThatSawTheIdentifierInstalls)
{
    // The run has printed the identifier and still runs when INSTALL comes.
    ENTER_AND_ATTEMPT ("idthenhang");
    dir.setToolMode ("present"); // for the installation
    juce::Thread::sleep (300);   // time for the identifier to reach the pipe

    clickInstall();
    EXPECT_TRUE (warnings.shown->empty());
    EXPECT_TRUE (screen->isBootloaderDetected());
    EXPECT_EQ (screen->getState(), installing);
    settleInstall();
    EXPECT_EQ (screen->getState(), installCompleted);
    EXPECT_EQ (installRuns(), 1);
}

TEST_F (ProbeRuns, TickDuringARunIsNoAttempt)
{
    ENTER_AND_ATTEMPT ("hang");
    tick (1);
    tick (1);
    EXPECT_EQ (screen->getProbeAttempts(), 1);
    EXPECT_EQ (probeRuns(), 2);
}

TEST_F (ProbeRuns, ToolThatCannotStartStillCountsItsAttempts)
{
    start ("absent", {device});
    settleProbe();
    ASSERT_EQ (screen->getState(), enteringBootloader);
    dir.getDirectory().getChildFile ("dfu-util").deleteFile();

    for (int attempt = 1; attempt <= MainComponent::maxProbeAttempts; ++attempt)
    {
        tick (1);
        tick (0);
        EXPECT_EQ (screen->getProbeAttempts(), attempt);
    }
    EXPECT_EQ (screen->getState(), bootloaderFailed);
}

TEST_F (ProbeRuns, NothingIsSentWhileTheStartUpProbeIsNotJudged)
{
    // The device is in its bootloader and a matching output is listed too:
    // the start-up probe, still running at the first ticks, finds it, and
    // no bootloader message goes out.
    start ("late", {device});
    for (int i = 0; i < 3; ++i)
        tick (i % 2);
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_EQ (screen->getState(), waitingForConnection);

    settleProbe();
    EXPECT_TRUE (screen->isBootloaderDetected());
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_EQ (screen->getState(), waitingForConnection);
}
