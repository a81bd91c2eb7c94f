// The screen on USB arrivals while it waits for the bootloader, and the
// probe runs that bring a reason line on the road where no message is sent.

#include "ScreenFixture.h"
#include "screen/DfuFailureClassifier.h"

using namespace KivTests;

namespace
{
// What dfu-util prints when it meets the drum's bootloader but may not open
// it: on Linux a missing permission, on Windows a missing driver. Either
// cause is said only when a second run in a row shows it.
FakeToolRun metButUnusable()
{
    const auto capture = DfuFailureClassifier::thisSystem == DfuFailureClassifier::System::onLinux
                             ? "dfu-util/emulator-probe-no-permission.out"
                             : "dfu-util/windows-probe-no-driver.out";
    FakeToolRun run;
    run.stdErr = readTestData (capture);
    run.exitCode = 74;
    return run;
}
} // namespace

class UsbArrival : public ScreenFixture, public ::testing::WithParamInterface<bool>
{
};

using UsbArrivalRoad = ScreenFixture;

// Whether the drum's MIDI output is listed: with it the message has gone out
// (enteringBootloader), without it the screen waits (waitingForConnection).
INSTANTIATE_TEST_SUITE_P (WaitingStates, UsbArrival, ::testing::Values (false, true));

TEST_P (UsbArrival, StartsAProbeAtOnceOutsideTheCountedAttempts)
{
    const auto listed = GetParam();
    start (ToolRuns::absent(), listed ? juce::StringArray{device} : juce::StringArray{});
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), listed ? enteringBootloader : waitingForConnection);
    const auto runsBefore = probeRuns();

    tool->next = ToolRuns::present();
    plugUsbDevice();
    EXPECT_EQ (probeRuns(), runsBefore + 1);

    // A tick of timer 1 while it runs makes no attempt of its own.
    tick (1);
    EXPECT_EQ (probeRuns(), runsBefore + 1);
    EXPECT_EQ (Access::getProbeAttempts (*screen), 0);

    settleProbe();
    EXPECT_EQ (Access::getState (*screen), bootloaderReady);
    EXPECT_EQ (Access::getProbeAttempts (*screen), 0);
}

TEST_P (UsbArrival, DuringARunProbesAgainOnTheTickThatJudgesIt)
{
    const auto listed = GetParam();
    start (ToolRuns::absent(), listed ? juce::StringArray{device} : juce::StringArray{});
    ASSERT_TRUE (Access::isProbeRunning (*screen)); // the start-up probe

    // The device arrives after the running probe has looked: its run sees
    // nothing, and a new one follows at once.
    plugUsbDevice();
    EXPECT_EQ (probeRuns(), 1);
    tool->next = ToolRuns::present();
    tool->advance (FakeToolRun{}.seconds);
    tick (0);
    EXPECT_EQ (probeRuns(), 2);

    settleProbe();
    EXPECT_EQ (Access::getState (*screen), bootloaderReady);
    EXPECT_EQ (Access::getProbeAttempts (*screen), 0);
}

TEST_F (UsbArrivalRoad, StartsNothingOnceTheBootloaderIsFoundOrTheScreenHasGivenUp)
{
    startInBootloader();
    plugUsbDevice();
    tick (1);
    EXPECT_EQ (probeRuns(), 1);
    clickInstall();
    ASSERT_EQ (Access::getState (*screen), installing);
    plugUsbDevice();
    EXPECT_EQ (probeRuns(), 1);

    // After the tenth attempt the log has asked for a restart.
    start (ToolRuns::absent(), {device});
    settleProbe();
    for (int attempt = 0; attempt < MainComponent::maxProbeAttempts; ++attempt)
    {
        tick (1);
        settleProbe();
    }
    ASSERT_EQ (Access::getState (*screen), bootloaderFailed);
    const auto runs = probeRuns();
    plugUsbDevice();
    tick (1);
    EXPECT_EQ (probeRuns(), runs);
}

TEST_F (UsbArrivalRoad, ReasonOfADeviceMetButUnusableComesOnTheSecondRunAndProbingThenStops)
{
    // The drum is in its bootloader at start, and cannot be used.
    start (metButUnusable());
    settleProbe();
    const auto waiting = messages ({waitingForConnection});
    EXPECT_EQ (Access::getStatusLog (*screen), waiting);

    tick (0);
    EXPECT_EQ (probeRuns(), 1); // only on the one-second rhythm
    tick (1);
    EXPECT_EQ (probeRuns(), 2);
    settleProbe();

    // One line more, one of the profile's reasons.
    const auto log = Access::getStatusLog (*screen);
    ASSERT_TRUE (log.startsWith (waiting));
    const auto added = log.substring (waiting.length());
    EXPECT_TRUE (added == Access::getProfile (*screen).getFailureMessage (DfuFailure::noPermission)
                 || added == Access::getProfile (*screen).getFailureMessage (DfuFailure::noDriver))
        << added;

    for (int i = 0; i < 5; ++i)
        tick (1);
    EXPECT_EQ (probeRuns(), 2);
    EXPECT_EQ (Access::getState (*screen), waitingForConnection);
    EXPECT_EQ (Access::getProbeAttempts (*screen), 0);
}
