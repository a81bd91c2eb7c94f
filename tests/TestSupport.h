#pragma once

#include "platform/ToolProcess.h"
#include "profiles/ProfileEnvironment.h"
#include "screen/MidiOutputs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace KivTests
{
using namespace Oskra::Hardware::KivUpdater;

// A scratch directory that stands in for the executable's directory; removed
// with the object.
class ScratchDirectory
{
public:
    explicit ScratchDirectory (const juce::String& name = "kiv test dir 'q' \xc3\xa9");
    ~ScratchDirectory();

    const juce::File& getDirectory() const { return directory; }

private:
    juce::File directory;
};

// Records what the warning box was asked to show.
struct WarningRecorder
{
    struct Shown
    {
        juce::String title, message;
    };
    std::shared_ptr<std::vector<Shown>> shown = std::make_shared<std::vector<Shown>>();

    WarningBox box() const
    {
        return [list = shown] (const juce::String& title, const juce::String& message) {
            list->push_back ({title, message});
        };
    }
};

ProfileEnvironment makeEnvironment (const juce::File& directory, const WarningRecorder& warnings);

// Writes a good DFU image for the drum's bootloader: 64 bytes of
// tools/make-test-image's payload and the suffix Debian's dfu-suffix gave it.
bool writeTestImage (const juce::File& file);

// MIDI outputs under the test's control; records opens and sent messages.
struct FakeMidiState
{
    juce::StringArray names;
    juce::StringArray failingNames; // outputs that cannot be opened
    int listings = 0;
    std::vector<int> openedIndices;
    int openPorts = 0;

    struct Sent
    {
        juce::String port;
        std::vector<juce::uint8> bytes;
    };
    std::vector<Sent> sent;
};

class FakeMidiOutputs : public MidiOutputs
{
public:
    explicit FakeMidiOutputs (std::shared_ptr<FakeMidiState> stateToUse)
        : state (std::move (stateToUse))
    {
    }

    juce::StringArray getOutputNames() override;
    std::unique_ptr<MidiOutputPort> open (int index) override;

private:
    std::shared_ptr<FakeMidiState> state;
    juce::StringArray lastListing;
};

// True while a process with this id exists, on POSIX systems also as a
// zombie not yet reaped.
bool processExists (int pid);

// Polls until condition holds or the deadline passes; true when it held.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

// True once the process with this id has ended within the time: gone, or on
// POSIX systems a zombie waiting for whoever adopted it to reap it.
bool processEnds (int pid, int timeoutMs = 10000);

// Ends the process with this id at once, if it still runs.
void killProcess (int pid);

// The dfu-util simulator (harness/dfu-util-sim), built beside the tests.
juce::File simulatorExecutable();

// A command line that starts the simulator with one of its tool behaviours
// (--tool-behaviour=NAME, see harness/dfu-util-sim/tool-behaviours.cpp): the
// stand-in tool of the process layer's tests on every system.
juce::StringArray toolBehaviour (const juce::String& name, const juce::StringArray& arguments = {});

// Polling a tool run, with a bound (30 s) only so that a fault cannot hang the
// test run.

// Everything unread, as raw bytes.
std::string readAll (ToolProcess& process);

// Polls isRunning() until the tool has ended, reading nothing; false at the
// bound.
bool waitForEnd (ToolProcess& process);

// Reads output until a whole line has arrived (or the bound).
std::string waitForLine (ToolProcess& process);

// tests/data: there on POSIX systems, data/ beside the test program on
// Windows, where the build copies it.
juce::File testDataDirectory();

// The contents of a file under tests/data (relative path with '/'). A missing
// file fails the test and reads as empty.
std::string readTestData (const juce::String& relativePath);

#ifndef _WIN32
// State letter from /proc/<pid>/stat, or 0 when the process is gone.
char processState (int pid);
#endif

} // namespace KivTests
