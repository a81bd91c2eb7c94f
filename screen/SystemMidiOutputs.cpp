/*
 * Lists the system's MIDI outputs through JUCE and opens one by its place in the latest listing.
 * The listing is kept between the two calls, so names must be fetched before an open can succeed.
 */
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

    // No null check is needed: open() builds a port only around an output that did open.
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
        // Cheap on ALSA: JUCE keeps its one sequencer client and only reads
        // the clients' ports (juce-patches/).
        devices = juce::MidiOutput::getAvailableDevices();
        juce::StringArray names;
        // One name per device, in the same order and with duplicates kept, so a name's index is
        // also its device's index.
        for (const auto& device : devices)
            names.add (device.name);
        return names;
    }

    std::unique_ptr<MidiOutputPort> open (int index) override
    {
        // With two devices listed, 0 and 1 pass; -1 and 2 give null, as does any index before the
        // first listing.
        if (!juce::isPositiveAndBelow (index, devices.size()))
            return nullptr;

        // Opened by identifier, so a device plugged in since the listing cannot shift the choice.
        auto output = juce::MidiOutput::openDevice (devices.getReference (index).identifier);
        if (output == nullptr)
            return nullptr;
        return std::make_unique<SystemMidiOutputPort> (std::move (output));
    }

private:
    juce::Array<juce::MidiDeviceInfo> devices;
};
} // namespace

std::unique_ptr<MidiOutputs> createSystemMidiOutputs() { return std::make_unique<SystemMidiOutputs>(); }
} // namespace Oskra::Hardware::KivUpdater
