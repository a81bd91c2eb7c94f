// Prints the longest time the message thread spends in one call of the
// installer screen (a timer tick or the INSTALL handler) while dfu-util
// hangs, runs slowly or floods its output. The screen runs on a real message
// loop with its real timers; the MIDI outputs are a fake that lists the
// device, and a small script stands in for dfu-util.
//
// Usage: KivStallBench <fake-dfu-util script> [seconds per mode]

#include "profiles/InstallerState.h"
#include "screen/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

using namespace Oskra::Hardware::KivUpdater;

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
    const char* probeMode;   // the tool's behaviour until the bootloader message is sent
    const char* installMode; // its behaviour for the installation, or null for none
};

double runMode (const juce::File& script, const Mode& mode, int seconds)
{
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kiv stall", "");
    dir.createDirectory();
    const auto tool = dir.getChildFile ("dfu-util");
    script.copyFileTo (tool);
    tool.setExecutePermission (true);
    const auto modeFile = dir.getChildFile ("fake-dfu-util.mode");
    modeFile.replaceWithText (mode.probeMode);

    ProfileEnvironment environment;
    environment.executableDirectory = [dir] { return dir; };
    environment.showWarning = [] (const juce::String&, const juce::String&) {};

    TimedScreen screen (std::make_unique<DeviceOutputs>(), environment);
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    bool clicked = false;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        if (mode.installMode == nullptr)
            continue;

        // The device answers the bootloader message: the next probe finds it.
        if (screen.getState() == enteringBootloader)
            modeFile.replaceWithText ("present");

        if (!clicked && screen.getState() == bootloaderReady)
        {
            modeFile.replaceWithText (mode.installMode);
            screen.getInstallButton().setEnabled (true);
            screen.buttonClicked (&screen.getInstallButton());
            clicked = true;
        }
    }

    const auto longest = screen.longestMs;
    if (mode.installMode != nullptr && screen.getState() != idle)
        std::cout << "  (the installation did not finish in time; status log: "
                  << screen.getStatusLog().replace ("\n", " | ") << "; detected " << screen.isBootloaderDetected()
                  << ", output open " << screen.hasOpenMidiOutput() << ", device " << screen.getSelectedDeviceIndex()
                  << ")" << std::endl;
    std::cout << "  " << mode.name << ": longest stall " << juce::String (longest, 2) << " ms over " << screen.calls
              << " calls (final state " << screen.getState() << ")" << std::endl;
    dir.deleteRecursively();
    return longest;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: KivStallBench <fake-dfu-util script> [seconds per mode]" << std::endl;
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File script (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const int seconds = argc > 2 ? juce::jmax (1, std::atoi (argv[2])) : 8;

    const Mode modes[] = {
        {"probe tool hangs", "hang", nullptr},
        {"probe tool floods 30 MB before the identifier", "flood:30000000", nullptr},
        {"probe tool writes without end", "endless", nullptr},
        {"install tool downloads slowly", "absent", "slowdownload"},
        {"install tool floods its output", "absent", "flood:30000000"},
    };

    std::cout << "Longest message-thread stall (goal: at most 50 ms)" << std::endl;
    double worst = 0;
    for (const auto& mode : modes)
        worst = juce::jmax (worst, runMode (script, mode, seconds));
    std::cout << "worst: " << juce::String (worst, 2) << " ms" << std::endl;
    return 0;
}
