#pragma once

#include "TestSupport.h"
#include "profiles/InstallerState.h"
#include "screen/MainComponent.h"

#include <gtest/gtest.h>

namespace KivTests
{
// A screen on fake MIDI outputs, with the fake dfu-util in a scratch
// directory standing in for the executable's directory. The timers never
// fire here (no message loop runs); tests tick the screen themselves.
class ScreenFixture : public ::testing::Test
{
protected:
    ScratchDirectory dir{"kiv screen 'dir' $(x); \xc3\xa9"};
    WarningRecorder warnings;
    std::shared_ptr<FakeMidiState> midi = std::make_shared<FakeMidiState>();
    std::unique_ptr<MainComponent> screen;

    static constexpr const char* device = "KIV Rivu MIDI 1";

    void start (const juce::String& toolMode, const juce::StringArray& outputs = {})
    {
        dir.installFakeTool (toolMode);
        midi->names = outputs;
        screen = std::make_unique<MainComponent> (std::make_unique<FakeMidiOutputs> (midi),
                                                  makeEnvironment (dir.getDirectory(), warnings));
    }

    void tick (int timerID = 0) { screen->timerCallback (timerID); }

    // Ticks until the probe run in progress has been judged (the tool reads
    // its output only on ticks, so it may need several to end). The last
    // tick is one of the given timer.
    void settleProbe (int timerID = 0)
    {
        ASSERT_TRUE (waitUntil (
            [this]
            {
                if (!screen->isProbeRunning())
                    return true;
                tick (0);
                return false;
            },
            20000));
        tick (timerID);
    }

    // Waits for the install tool to end, then ticks once.
    void settleInstall()
    {
        ASSERT_TRUE (waitUntil ([this] { return !screen->getProfile().isInstallRunning(); }));
        tick();
    }

    // Brings the screen to bootloaderReady the way a device already in its
    // bootloader does.
    void startInBootloader()
    {
        start ("present");
        settleProbe();
        ASSERT_EQ (screen->getState(), bootloaderReady);
    }

    void clickInstall() { screen->buttonClicked (&screen->getInstallButton()); }

    int installRuns() const
    {
        int count = 0;
        for (const auto& run : dir.readToolRuns())
            count += run.contains ("-D") ? 1 : 0;
        return count;
    }

    int probeRuns() const
    {
        int count = 0;
        for (const auto& run : dir.readToolRuns())
            count += run.contains ("-U") ? 1 : 0;
        return count;
    }

    juce::String messages (std::initializer_list<int> states)
    {
        juce::String text;
        for (auto s : states)
            text << screen->getProfile().getStateMessage (s);
        return text;
    }
};
} // namespace KivTests
