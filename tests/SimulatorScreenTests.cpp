// The screen with real child processes: the dfu-util simulator in a
// directory whose path holds spaces, quotes and non-ASCII letters.

#include "SimulatorFixture.h"
#include "harness/DfuUtilArguments.h"
#include "platform/ToolWorkingDirectory.h"

using namespace KivTests;

using SimulatorScreen = SimulatorFixture;

TEST_F (SimulatorScreen, ProbeAndInstallRunTheToolWithWholePaths)
{
    configure ("device=present");
    ASSERT_TRUE (writeTestImage (dir.getDirectory().getChildFile ("Kiv_Drum_lib.dfu")));
    start();
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), bootloaderReady);

    clickInstall();
    ASSERT_EQ (Access::getState (*screen), installing);
    settleInstall();
    EXPECT_EQ (Access::getState (*screen), installCompleted);

    const auto tool = dir.getDirectory().getChildFile ("dfu-util").getFullPathName();
    // The tool writes the checked copy in the run's private folder.
    const auto image = toolWorkingDirectory().getChildFile ("Kiv_Drum_lib.dfu").getFullPathName();
    const auto recorded = runs();
    ASSERT_EQ (recorded.size(), 2u);
    EXPECT_EQ (recorded[0].arguments, expectedProbeArguments (tool));
    EXPECT_EQ (recorded[1].arguments, expectedInstallArguments (tool, image));
}

TEST_F (SimulatorScreen, HangingProbeDoesNotHoldTheScreen)
{
    configure ("device=present\nprobe=hang");
    start ({device});
    // Every tick returns at once although the tool never ends.
    const auto before = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < 20; ++i)
        tick (i % 2);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 2000.0);
    EXPECT_TRUE (Access::isProbeRunning (*screen));
}

TEST_F (SimulatorScreen, ClosingTheScreenEndsARunningProbe)
{
    configure ("device=present\nprobe=hang");
    start();
    ASSERT_TRUE (Access::isProbeRunning (*screen));
    ASSERT_TRUE (waitUntil ([this] { return runs().size() == 1; }));
    const auto pid = runs().front().pid;
    ASSERT_GT (pid, 0);
    ASSERT_TRUE (processExists (pid));

    screen.reset();
    // Ended and reaped: the process id no longer exists, not even as a zombie.
    EXPECT_FALSE (processExists (pid));
}

// The end of a tool is acted on at once by one tick of timer 0, without the
// timers: here they are stopped at once, and only the message loop runs.
TEST_F (SimulatorScreen, ToolEndIsActedOnAtOnceByOneTickOfTimerZero)
{
    configure ("device=absent");
    ASSERT_TRUE (writeTestImage (dir.getDirectory().getChildFile ("Kiv_Drum_lib.dfu")));
    start ({device});
    screen->stopTimer (0);
    screen->stopTimer (1);
    auto dispatchUntil = [] (const std::function<bool()>& condition)
    {
        const auto until = juce::Time::getMillisecondCounter() + 10000;
        while (!condition() && juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return condition();
    };

    // The start-up probe's end: the tick finds the device and sends it the
    // bootloader message.
    EXPECT_TRUE (dispatchUntil ([&] { return Access::getState (*screen) == enteringBootloader; }));

    // A probe attempt's end: the bootloader is seen at once, and the tick,
    // being one of timer 0, makes no probe attempt of its own.
    configure ("device=present");
    tick (1);
    ASSERT_EQ (Access::getProbeAttempts (*screen), 1);
    EXPECT_TRUE (dispatchUntil ([&] { return Access::getState (*screen) == bootloaderReady; }));
    EXPECT_EQ (Access::getProbeAttempts (*screen), 1);
    EXPECT_EQ (runs().size(), 2u);

    // The installation's end: the outcome at once, and one tick only, so the
    // screen does not move on to idle by itself.
    clickInstall();
    ASSERT_EQ (Access::getState (*screen), installing);
    EXPECT_TRUE (dispatchUntil ([&] { return Access::getState (*screen) != installing; }));
    EXPECT_EQ (Access::getState (*screen), installCompleted);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (Access::getState (*screen), installCompleted);
}
