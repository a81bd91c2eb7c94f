// Prints the longest time the message thread spends in one call of the
// installer screen (a timer tick or the INSTALL handler) while dfu-util
// hangs, runs slowly or floods its output. The screen runs on a real message
// loop with its real timers; the MIDI outputs are a fake that lists the
// device, and the dfu-util simulator stands in for the tool.
//
// Usage: KivStallBench <dfu-util-sim> [seconds per mode]

#include "harness/MainComponentTestAccess.h"
#include "profiles/InstallerState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

using namespace Oskra::Hardware::KivUpdater;
using Access = MainComponentTestAccess;

namespace
{
struct DeviceOutputs : MidiOutputs
{
    struct Port : MidiOutputPort
    {
        void sendMessageNow (const juce::MidiMessage&) override {}
    };
    juce::StringArray getOutputNames() override { return {"KIV Rivu MIDI 1"}; }
    std::unique_ptr<MidiOutputPort> open (int) override { return std::make_unique<Port>(); }
};

// The screen with every tick and click timed.
class TimedScreen : public MainComponent
{
public:
    using MainComponent::MainComponent;

    void timerCallback (int timerID) override
    {
        timed ([&] { MainComponent::timerCallback (timerID); });
    }
    void buttonClicked (juce::Button* button) override
    {
        timed ([&] { MainComponent::buttonClicked (button); });
    }

    double longestMs = 0;
    int calls = 0;

private:
    template <typename Call>
    void timed (Call&& call)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        call();
        longestMs = juce::jmax (longestMs, juce::Time::getMillisecondCounterHiRes() - start);
        ++calls;
    }
};

struct Mode
{
    const char* name;
    const char* probeConfig;   // the simulator's settings until the bootloader message is sent
    const char* installConfig; // its settings for the installation, or null for none
};

double runMode (const juce::File& simulator, const Mode& mode, int seconds)
{
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kiv stall", "");
    dir.createDirectory();
    const auto tool = dir.getChildFile ("dfu-util");
    simulator.copyFileTo (tool);
    tool.setExecutePermission (true);
    const auto configFile = dir.getChildFile ("dfu-util-sim.conf");
    configFile.replaceWithText (mode.probeConfig);

    // The image the download sends: 64 KiB, 64 transfers.
    juce::MemoryBlock image (64 * 1024, true);
    dir.getChildFile ("Kiv_Drum_lib.dfu").replaceWithData (image.getData(), image.getSize());

    // The probe's upload file lands in the working directory.
    const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
    dir.setAsCurrentWorkingDirectory();

    ProfileEnvironment environment;
    environment.executableDirectory = [dir] { return dir; };
    environment.showWarning = [] (const juce::String&, const juce::String&) {};

    TimedScreen screen (std::make_unique<DeviceOutputs>(), environment);
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    bool clicked = false;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        if (mode.installConfig == nullptr)
            continue;

        // The device answers the bootloader message: the next probe finds it.
        if (Access::getState (screen) == enteringBootloader)
            configFile.replaceWithText ("device=present");

        if (!clicked && Access::getState (screen) == bootloaderReady)
        {
            configFile.replaceWithText (mode.installConfig);
            Access::getInstallButton (screen).setEnabled (true);
            screen.buttonClicked (&Access::getInstallButton (screen));
            clicked = true;
        }
    }

    const auto longest = screen.longestMs;
    if (mode.installConfig != nullptr && Access::getState (screen) != idle)
        std::cout << "  (the installation did not finish in time; status log: "
                  << Access::getStatusLog (screen).replace ("\n", " | ") << "; detected "
                  << Access::isBootloaderDetected (screen) << ", output open " << Access::hasOpenMidiOutput (screen)
                  << ", device " << Access::getSelectedDeviceIndex (screen) << ")" << std::endl;
    std::cout << "  " << mode.name << ": longest stall " << juce::String (longest, 2) << " ms over " << screen.calls
              << " calls (final state " << Access::getState (screen) << ")" << std::endl;
    previousDirectory.setAsCurrentWorkingDirectory();
    dir.deleteRecursively();
    return longest;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: KivStallBench <dfu-util-sim> [seconds per mode]" << std::endl;
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File simulator (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const int seconds = argc > 2 ? juce::jmax (1, std::atoi (argv[2])) : 8;

    const Mode modes[] = {
        {"probe tool hangs", "probe=hang", nullptr},
        {"probe tool floods its output", "device=present\nprobe=flood:3", nullptr},
        {"install tool downloads slowly", "device=absent", "device=present\ninstall=slow:3300"},
        {"install tool floods its output", "device=absent", "device=present\ninstall=flood:3"},
    };

    std::cout << "Longest message-thread stall (goal: at most 50 ms)" << std::endl;
    double worst = 0;
    for (const auto& mode : modes)
        worst = juce::jmax (worst, runMode (simulator, mode, seconds));
    std::cout << "worst: " << juce::String (worst, 2) << " ms" << std::endl;
    return 0;
}
