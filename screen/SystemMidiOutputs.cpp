#include "platform/MidiOutputWatch.h"
#include "platform/SystemMidiErrors.h"
#include "screen/MidiOutputs.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
class SystemMidiOutputPort final : public MidiOutputPort
{
public:
    explicit SystemMidiOutputPort (std::unique_ptr<juce::MidiOutput> outputToUse)
        : output (std::move (outputToUse))
    {
    }

    void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

class SystemMidiOutputs final : public MidiOutputs
{
public:
    SystemMidiOutputs() { silenceSystemMidiErrors(); }

    juce::StringArray getOutputNames() override
    {
        // JUCE's own listing is asked only when the watch sees a change (or
        // cannot see): on ALSA each of them makes and drops a sequencer client
        // that every other MIDI program is told about.
        juce::String seen;
        const auto watched = watch->look (seen);
        if (watched && listed && seen == lastSeen)
            return names;

        devices = juce::MidiOutput::getAvailableDevices();
        names.clear();
        for (const auto& device : devices)
            names.add (device.name);

        // What the watch saw before JUCE listed: a change in between shows on
        // the next look.
        lastSeen = seen;
        listed = watched;
        return names;
    }

    std::unique_ptr<MidiOutputPort> open (int index) override
    {
        if (!juce::isPositiveAndBelow (index, devices.size()))
            return nullptr;

        auto output = juce::MidiOutput::openDevice (devices.getReference (index).identifier);
        if (output == nullptr)
            return nullptr;
        return std::make_unique<SystemMidiOutputPort> (std::move (output));
    }

private:
    std::unique_ptr<MidiOutputWatch> watch = createMidiOutputWatch();
    juce::Array<juce::MidiDeviceInfo> devices;
    juce::StringArray names;
    juce::String lastSeen;
    bool listed = false;
};
} // namespace

std::unique_ptr<MidiOutputs> createSystemMidiOutputs() { return std::make_unique<SystemMidiOutputs>(); }
} // namespace Oskra::Hardware::KivUpdater
