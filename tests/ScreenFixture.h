#pragma once

#include "FakeToolLauncher.h"
#include "TestSupport.h"
#include "harness/MainComponentTestAccess.h"
#include "profiles/InstallerState.h"

#include <gtest/gtest.h>

namespace KivTests
{
using Access = MainComponentTestAccess;

// A screen on fake MIDI outputs and the fake tool launcher, with a scratch
// directory standing in for the executable's directory. No process is
// started and no timer fires (no message loop runs): tests tick the screen
// and move the fake clock themselves.
class ScreenFixture : public ::testing::Test
{
protected:
    ScratchDirectory dir{"kiv screen 'dir' $(x); \xc3\xa9"};
    ScratchDirectory privateDir{"kiv private"};
    WarningRecorder warnings;
    std::shared_ptr<FakeMidiState> midi = std::make_shared<FakeMidiState>();
    std::shared_ptr<FakeToolState> tool = std::make_shared<FakeToolState>();
    std::shared_ptr<std::function<void()>> usbArrival = std::make_shared<std::function<void()>>();
    std::unique_ptr<MainComponent> screen;

    static constexpr const char* device = "KIV Rivu MIDI 1";

    void start (const FakeToolRun& run, const juce::StringArray& outputs = {})
    {
        ASSERT_TRUE (writeTestImage (dir.getDirectory().getChildFile ("Kiv_Drum_lib.dfu")));
        tool->next = run;
        midi->names = outputs;
        screen = std::make_unique<MainComponent> (std::make_unique<FakeMidiOutputs> (midi), environment());
    }

    ProfileEnvironment environment() const
    {
        auto env = makeEnvironment (dir.getDirectory(), warnings);
        env.toolLauncher = makeFakeToolLauncher (tool);
        env.watchUsbArrivals = [arrival = usbArrival] (std::function<void()> onArrival)
        {
            *arrival = std::move (onArrival);
            return std::make_unique<UsbArrivalWatch>();
        };
        env.privateDirectory = [folder = privateDir.getDirectory()] { return folder; };
        return env;
    }

    void tick (int timerID = 0) { screen->timerCallback (timerID); }

    // A USB device arrives, as the system's watch tells it.
    void plugUsbDevice() { (*usbArrival)(); }

    // Lets the probe run in progress (one of the runs that end by
    // themselves, which all take the same time) end on the fake clock, then
    // ticks until the screen has judged it: once, unless its output is more
    // than one tick reads.
    void settleProbe (int timerID = 0)
    {
        tool->advance (FakeToolRun{}.seconds);
        for (int i = 0; i < 100; ++i)
        {
            tick (timerID);
            if (!Access::isProbeRunning (*screen))
                return;
        }
        FAIL() << "the probe run was not judged";
    }

    // Lets the install tool end on the fake clock, then ticks once.
    void settleInstall()
    {
        tool->advance (FakeToolRun{}.seconds);
        ASSERT_FALSE (Access::getProfile (*screen).isInstallRunning());
        tick();
    }

    // Brings the screen to bootloaderReady the way a device already in its
    // bootloader does.
    void startInBootloader()
    {
        start (ToolRuns::present());
        settleProbe();
        ASSERT_EQ (Access::getState (*screen), bootloaderReady);
    }

    // Clicks INSTALL; an image check it starts is let end, and the tick
    // after it takes the installation on.
    void clickInstall()
    {
        screen->buttonClicked (&Access::getInstallButton (*screen));
        finishImageCheck();
    }

    void finishImageCheck()
    {
        if (!Access::isInstallPreparing (*screen) || Access::isInstallWaitingForProbe (*screen))
            return;
        ASSERT_TRUE (Access::waitForImageCheck (*screen));
        tick();
    }

    int installRuns() const { return countStarts ("-D"); }
    int probeRuns() const { return countStarts ("-U"); }

    juce::String messages (std::initializer_list<int> states)
    {
        juce::String text;
        for (auto s : states)
            text << Access::getProfile (*screen).getStateMessage (s);
        return text;
    }

private:
    int countStarts (const char* option) const
    {
        int count = 0;
        for (const auto& run : tool->starts)
            count += run.contains (option) ? 1 : 0;
        return count;
    }
};
} // namespace KivTests
