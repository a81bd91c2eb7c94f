// What one tick of the installer screen costs while it waits for a device,
// on the system's real MIDI outputs, and how much of it is the MIDI listing
// (beside JUCE's own listing, which the screen asks for only when the outputs
// have changed): CPU time of the calling thread per call, averaged over many
// calls.
//
// Usage: KivTickCost [calls]   (default 5000)

#include "harness/MainComponentTestAccess.h"
#include "profiles/InstallerState.h"
#include "screen/MainComponent.h"
#include "screen/MidiOutputs.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <ctime>
#include <iostream>

using namespace Oskra::Hardware::KivUpdater;

namespace
{
double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e6 + (double) t.tv_nsec / 1e3;
}

template <typename Call>
double microsecondsPerCall (int calls, Call&& call)
{
    const auto start = threadCpuMicroseconds();
    for (int i = 0; i < calls; ++i)
        call();
    return (threadCpuMicroseconds() - start) / calls;
}
} // namespace

int main (int argc, char** argv)
{
    const int calls = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 5000;
    juce::ScopedJuceInitialiser_GUI juce;

    // A directory without the tool: the start-up probe fails at once.
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kiv tick", "");
    dir.createDirectory();
    ProfileEnvironment environment;
    environment.executableDirectory = [dir] { return dir; };
    environment.showWarning = [] (const juce::String&, const juce::String&) {};

    MainComponent screen (createSystemMidiOutputs(), environment);
    screen.stopTimer (0);
    screen.stopTimer (1);
    while (MainComponentTestAccess::isProbeRunning (screen))
        juce::Thread::sleep (5);
    screen.timerCallback (0);

    if (MainComponentTestAccess::getState (screen) != waitingForConnection)
    {
        std::cerr << "the screen is not waiting for a device (state " << MainComponentTestAccess::getState (screen)
                  << ")" << std::endl;
        return 1;
    }

    auto outputs = createSystemMidiOutputs();
    const auto listing = microsecondsPerCall (calls, [] { juce::MidiOutput::getAvailableDevices(); });
    const auto names = microsecondsPerCall (calls, [&] { outputs->getOutputNames(); });
    const auto tick = microsecondsPerCall (calls, [&] { screen.timerCallback (0); });
    const auto outputCount = outputs->getOutputNames().size();

    std::cout << "one tick while waiting for a device (" << outputCount << " MIDI outputs listed), CPU per call:\n"
              << "  whole tick:                      " << juce::String (tick, 1) << " us\n"
              << "    of which the listing of names: " << juce::String (names, 1) << " us\n"
              << "  JUCE's own listing, made only when the outputs change: " << juce::String (listing, 1) << " us\n"
              << "  at 26 ticks a second: " << juce::String (tick * 26 / 1e4, 3) << " % of a core" << std::endl;

    dir.deleteRecursively();
    return 0;
}
