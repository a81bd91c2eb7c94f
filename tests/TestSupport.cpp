#include "TestSupport.h"

#include <thread>

#ifdef _WIN32
    #include <windows.h>
#else
    #include <signal.h>
#endif

namespace KivTests
{
ScratchDirectory::ScratchDirectory (const juce::String& name)
{
    directory = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
    directory.createDirectory();
}

ScratchDirectory::~ScratchDirectory() { directory.deleteRecursively(); }

void ScratchDirectory::installFakeTool (const juce::String& mode)
{
#ifdef _WIN32
    // The Windows tests' tool program acts as the fake under this name.
    juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getSiblingFile ("kiv-test-tool.exe")
        .copyFileTo (directory.getChildFile ("dfu-util.exe"));
#else
    const auto tool = directory.getChildFile ("dfu-util");
    juce::File (KIV_TEST_SCRIPTS_DIR).getChildFile ("fake-dfu-util").copyFileTo (tool);
    tool.setExecutePermission (true);
#endif
    setToolMode (mode);
}

void ScratchDirectory::setToolMode (const juce::String& mode)
{
    directory.getChildFile ("fake-dfu-util.mode").replaceWithText (mode);
}

std::vector<juce::StringArray> ScratchDirectory::readToolRuns() const
{
    std::vector<juce::StringArray> runs;
    juce::MemoryBlock data;
    directory.getChildFile ("fake-dfu-util.log").loadFileAsData (data);

    // Each argument ends in a NUL byte; each run ends in an extra newline
    // record "\n\0".
    juce::StringArray current;
    const auto* bytes = static_cast<const char*> (data.getData());
    size_t start = 0;
    for (size_t i = 0; i < data.getSize(); ++i)
    {
        if (bytes[i] != 0)
            continue;
        const juce::String item = juce::String::fromUTF8 (bytes + start, (int) (i - start));
        start = i + 1;
        if (item == "\n")
        {
            runs.push_back (current);
            current.clear();
        }
        else
        {
            current.add (item);
        }
    }
    return runs;
}

ProfileEnvironment makeEnvironment (const juce::File& directory, const WarningRecorder& warnings)
{
    ProfileEnvironment environment;
    environment.executableDirectory = [directory] { return directory; };
    environment.showWarning = warnings.box();
    return environment;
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
    lastListing = state->names;
    return lastListing;
}

std::unique_ptr<MidiOutputPort> FakeMidiOutputs::open (int index)
{
    state->openedIndices.push_back (index);
    if (!juce::isPositiveAndBelow (index, lastListing.size()) || state->failingNames.contains (lastListing[index]))
        return nullptr;
    return std::make_unique<FakeMidiOutputPort> (state, lastListing[index]);
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}
bool processExists (int pid)
{
#ifdef _WIN32
    const auto process = OpenProcess (SYNCHRONIZE, FALSE, (DWORD) pid);
    if (process == nullptr)
        return false;
    const auto running = WaitForSingleObject (process, 0) == WAIT_TIMEOUT;
    CloseHandle (process);
    return running;
#else
    return ::kill (pid, 0) == 0;
#endif
}
} // namespace KivTests
