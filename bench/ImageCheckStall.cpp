// Prints, for one image, the longest time the message thread spends in one
// call of the installer screen (a timer tick or the INSTALL handler) from
// the click on INSTALL to the start of the install tool, and the time from
// the click to that start: the image is checked and copied meanwhile. The
// screen runs on a real message loop with its real timers; the MIDI outputs
// are a fake, and the dfu-util simulator stands in for a tool with the drum
// in its bootloader.
//
// Usage: KivImageCheckBench <dfu-util-sim> <image>

#include "harness/MainComponentTestAccess.h"
#include "profiles/InstallerState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <time.h>

using namespace Oskra::Hardware::KivUpdater;
using Access = MainComponentTestAccess;

namespace
{
struct NoOutputs : MidiOutputs
{
    juce::StringArray getOutputNames() override { return {}; }
    std::unique_ptr<MidiOutputPort> open (int) override { return nullptr; }
};

// The screen with every tick and click timed once the clock is started.
class TimedScreen : public MainComponent
{
public:
    using MainComponent::MainComponent;

    void timerCallback (int timerID) override
    {
        const auto before = Access::getState (*this);
        timed ([&] { MainComponent::timerCallback (timerID); });
        if (timing && before != installing && Access::getState (*this) == installing)
            startTick = last;
        else if (timing)
            checkTicks = {juce::jmax (checkTicks.wallMs, last.wallMs), juce::jmax (checkTicks.cpuMs, last.cpuMs)};
    }
    void buttonClicked (juce::Button* button) override
    {
        timed ([&] { MainComponent::buttonClicked (button); });
        click = last;
    }

    // Wall-clock time, and the time the message thread itself ran: on a
    // loaded machine the first also holds the time the thread waited for a
    // core.
    struct Cost
    {
        double wallMs = 0;
        double cpuMs = 0;
    };

    bool timing = false;
    Cost click, startTick, checkTicks, last;

private:
    static double threadCpuMs()
    {
        timespec t{};
        ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    template <typename Call>
    void timed (Call&& call)
    {
        const auto wall = juce::Time::getMillisecondCounterHiRes();
        const auto cpu = threadCpuMs();
        call();
        last = {juce::Time::getMillisecondCounterHiRes() - wall, threadCpuMs() - cpu};
    }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: KivImageCheckBench <dfu-util-sim> <image>" << std::endl;
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File simulator (cwd.getChildFile (argv[1]));
    const juce::File image (cwd.getChildFile (argv[2]));

    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kiv image", "");
    dir.createDirectory();
    const auto tool = dir.getChildFile ("dfu-util");
    simulator.copyFileTo (tool);
    tool.setExecutePermission (true);
    // The download takes long enough for its start to be seen.
    dir.getChildFile ("dfu-util-sim.conf").replaceWithText ("device=present\ninstall=slow:3000");
    image.createSymbolicLink (dir.getChildFile ("Kiv_Drum_lib.dfu"), true);

    ProfileEnvironment environment;
    environment.executableDirectory = [dir] { return dir; };
    environment.showWarning = [] (const juce::String&, const juce::String&) {};

    int result = 1;
    {
        TimedScreen screen (std::make_unique<NoOutputs>(), environment);
        auto* messages = juce::MessageManager::getInstance();
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        while (Access::getState (screen) != bootloaderReady && juce::Time::getMillisecondCounterHiRes() < deadline)
            messages->runDispatchLoopUntil (10);

        screen.timing = true;
        const auto clicked = juce::Time::getMillisecondCounterHiRes();
        screen.buttonClicked (&Access::getInstallButton (screen));
        while (Access::getState (screen) == bootloaderReady && juce::Time::getMillisecondCounterHiRes() < deadline)
            messages->runDispatchLoopUntil (1);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        screen.timing = false;

        if (Access::getState (screen) == installing)
        {
            const auto show = [] (const TimedScreen::Cost& c)
            { return juce::String (c.wallMs, 2) + " ms (CPU " + juce::String (c.cpuMs, 2) + " ms)"; };
            std::cout << juce::roundToInt ((double) image.getSize() / (1024.0 * 1024.0)) << " MiB: tool started "
                      << juce::roundToInt (started - clicked)
                      << " ms after the click; longest message-thread call: INSTALL handler " << show (screen.click)
                      << ", tick while checked " << show (screen.checkTicks) << ", tick that started the tool "
                      << show (screen.startTick) << std::endl;
            result = 0;
        }
        else
        {
            std::cout << "the tool did not start; status log: " << Access::getStatusLog (screen).replace ("\n", " | ")
                      << std::endl;
        }
    }
    dir.deleteRecursively();
    return result;
}
