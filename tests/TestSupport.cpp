#include "TestSupport.h"

#include <thread>

namespace KivTests
{
ScratchDirectory::ScratchDirectory (const juce::String& name)
{
    directory = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
    directory.createDirectory();
}

ScratchDirectory::~ScratchDirectory() { directory.deleteRecursively(); }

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
} // namespace KivTests
