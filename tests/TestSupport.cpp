#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#ifdef _WIN32
    #include <windows.h>
#else
    #include <signal.h>
#endif

using namespace std::string_literals;

namespace KivTests
{
ScratchDirectory::ScratchDirectory (const juce::String& name)
{
    // If the name is taken, JUCE adds a number to it, so two objects with the same name get
    // separate directories and neither deletes the other's.
    directory = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
    directory.createDirectory();
}

ScratchDirectory::~ScratchDirectory() { directory.deleteRecursively(); }

ProfileEnvironment makeEnvironment (const juce::File& directory, const WarningRecorder& warnings)
{
    ProfileEnvironment environment;
    // The path is captured by value, so the function stays valid after the caller's File has gone;
    // the directory on disk still lasts only as long as its owner keeps it.
    environment.executableDirectory = [directory] { return directory; };
    environment.showWarning = warnings.box();
    // No arrival of the machine's own USB devices reaches a test.
    environment.watchUsbArrivals = [] (std::function<void()>) { return std::make_unique<UsbArrivalWatch>(); };
    return environment;
}

bool writeTestImage (const juce::File& file)
{
    std::string image;
    // The phrase is 28 bytes long, so the text grows 28, 56, 84 and is then cut to 64. The suffix
    // belongs to exactly these bytes: a change to the payload needs a new suffix.
    while (image.size() < 64)
        image += "KIV Rivu test sound content\n";
    image.resize (64);
    // The s literal carries its length. As a plain C string the suffix would end at its zero byte,
    // after 6 of its 16 bytes.
    image += "\xff\xff\x36\x0e\x4f\x7d\x00\x01\x55\x46\x44\x10\x10\xaa\xc2\xed"s;
    return file.replaceWithData (image.data(), image.size());
}

namespace
{
class FakeMidiOutputPort : public MidiOutputPort
{
public:
    FakeMidiOutputPort (std::shared_ptr<FakeMidiState> stateToUse, juce::String nameToUse)
        : state (std::move (stateToUse))
        , name (std::move (nameToUse))
    {
        // Paired with the decrement in the destructor, so a test can see whether a port is still
        // open.
        ++state->openPorts;
    }

    ~FakeMidiOutputPort() override { --state->openPorts; }

    void sendMessageNow (const juce::MidiMessage& message) override
    {
        const auto* raw = message.getRawData();
        state->sent.push_back ({name, std::vector<juce::uint8> (raw, raw + message.getRawDataSize())});
    }

private:
    std::shared_ptr<FakeMidiState> state;
    juce::String name;
};
} // namespace

juce::StringArray FakeMidiOutputs::getOutputNames()
{
    ++state->listings;
    // Indices given to open() refer to this copy, not to the current names. After listing A and B,
    // open(1) still means B even if the test then removes A from the state; before any listing
    // every index fails.
    lastListing = state->names;
    return lastListing;
}

std::unique_ptr<MidiOutputPort> FakeMidiOutputs::open (int index)
{
    // Recorded before the checks, so refused attempts are counted too.
    state->openedIndices.push_back (index);
    if (!juce::isPositiveAndBelow (index, lastListing.size()) || state->failingNames.contains (lastListing[index]))
        return nullptr;
    return std::make_unique<FakeMidiOutputPort> (state, lastListing[index]);
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}
juce::File testDataDirectory()
{
#ifdef _WIN32
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("data");
#else
    return juce::File (KIV_TEST_DATA_DIR);
#endif
}

std::string readTestData (const juce::String& relativePath)
{
    juce::MemoryBlock bytes;
    const auto file = testDataDirectory().getChildFile (relativePath);
    EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
    return bytes.isEmpty() ? std::string() : std::string ((const char*) bytes.getData(), bytes.getSize());
}

bool processExists (int pid)
{
#ifdef _WIN32
    const auto process = OpenProcess (SYNCHRONIZE, FALSE, (DWORD) pid);
    if (process == nullptr)
        return false;
    // An ended process can still be opened while someone holds a handle to it, so opening it
    // proves nothing. The wait of 0 ms only asks whether it has ended.
    const auto running = WaitForSingleObject (process, 0) == WAIT_TIMEOUT;
    CloseHandle (process);
    return running;
#else
    // Signal 0 delivers nothing and only checks the id.
    return ::kill (pid, 0) == 0;
#endif
}

bool processEnds (int pid, int timeoutMs)
{
#ifdef _WIN32
    return waitUntil ([pid] { return !processExists (pid); }, timeoutMs);
#else
    return waitUntil (
        [pid]
        {
            // A zombie still answers processExists(), so waiting on that would time out until its
            // parent reaped it.
            const auto state = processState (pid);
            return state == 0 || state == 'Z';
        },
        timeoutMs);
#endif
}

void killProcess (int pid)
{
#ifdef _WIN32
    if (const auto process = OpenProcess (PROCESS_TERMINATE, FALSE, (DWORD) pid))
    {
        TerminateProcess (process, 1);
        CloseHandle (process);
    }
#else
    ::kill (pid, SIGKILL);
#endif
}

juce::File simulatorExecutable()
{
    // The Windows build copies it beside the test program and names no path.
    const juce::String built (KIV_DFU_UTIL_SIM);
    return built.isNotEmpty()
               ? juce::File (built)
               : juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("dfu-util-sim.exe");
}

juce::StringArray toolBehaviour (const juce::String& name, const juce::StringArray& arguments)
{
    juce::StringArray list (simulatorExecutable().getFullPathName(), "--tool-behaviour=" + name);
    list.addArray (arguments);
    return list;
}

namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto pollDeadline = std::chrono::seconds (30);
} // namespace

std::string readAll (ToolProcess& process)
{
    std::string bytes;
    char chunk[4096];
    // Stops at the first read that yields nothing, which for a running tool need not be the end of
    // its output.
    while (const auto count = process.readOutput (chunk, (int) sizeof (chunk)))
        bytes.append (chunk, (size_t) count);
    return bytes;
}

bool waitForEnd (ToolProcess& process)
{
    const auto until = Clock::now() + pollDeadline;
    while (process.isRunning())
    {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

std::string waitForLine (ToolProcess& process)
{
    std::string text;
    const auto until = Clock::now() + pollDeadline;
    while (text.find ('\n') == std::string::npos && Clock::now() < until)
    {
        // May take in more than the first line, and at the deadline the text comes back without a
        // newline.
        text += readAll (process);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return text;
}

#ifndef _WIN32
char processState (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    if (!std::getline (stat, line))
        return 0;
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one is sought. In "42 (a) b) S 1" it is at index 8, and the state S is at 10.
    const auto close = line.rfind (')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}
#endif

} // namespace KivTests
