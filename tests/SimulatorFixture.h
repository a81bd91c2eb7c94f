#pragma once

#include "TestSupport.h"
#include "harness/MainComponentTestAccess.h"
#include "profiles/InstallerState.h"

#include <gtest/gtest.h>

namespace KivTests
{
using Access = MainComponentTestAccess;

// One run of the dfu-util simulator, as its log recorded it.
struct SimulatorRun
{
    int pid = 0;
    juce::StringArray arguments; // argv, argv[0] first
};

// The screen on real child processes: the dfu-util simulator sits in a
// scratch directory as "dfu-util" and is steered through its configuration
// file there (see harness/dfu-util-sim). The working directory is the scratch
// directory while the test runs, so the probe's upload file lands there.
// MIDI is the recording fake; tests tick the screen themselves and wait for
// the tool on the real clock.
class SimulatorFixture : public ::testing::Test
{
protected:
    ScratchDirectory dir{"kiv sim 'dir' $(x); \xc3\xa9"};
    WarningRecorder warnings;
    std::shared_ptr<FakeMidiState> midi = std::make_shared<FakeMidiState>();
    std::unique_ptr<MainComponent> screen;

    static constexpr const char* device = "KIV Rivu MIDI 1";

    void SetUp() override;
    void TearDown() override;

    // Replaces the simulator's configuration, e.g. "device=present".
    void configure (const juce::String& lines);

    // Starts the screen with the system's tool launcher.
    void start (const juce::StringArray& outputs = {});

    void tick (int timerID = 0) { screen->timerCallback (timerID); }

    // Ticks until the probe run in progress has been judged, then once more.
    void settleProbe (int timerID = 0);

    // Waits for the install tool to end, then ticks once.
    void settleInstall();

    // Clicks INSTALL; the image check it starts is let end, and the tick
    // after it starts the tool.
    void clickInstall()
    {
        screen->buttonClicked (&Access::getInstallButton (*screen));
        if (!Access::isInstallPreparing (*screen))
            return;
        ASSERT_TRUE (Access::waitForImageCheck (*screen));
        tick();
    }

    // Every run of the simulator so far, in order.
    std::vector<SimulatorRun> runs() const;

private:
    juce::File previousWorkingDirectory;
};
} // namespace KivTests
