#include "screen/MidiOutputs.h"

#include <juce_audio_devices/juce_audio_devices.h>

#if JUCE_LINUX
    #include <alsa/asoundlib.h>
#endif

namespace Oskra::Hardware::KivUpdater
{
namespace
{
#if JUCE_LINUX
// ALSA prints an error line for every listing when there is no sound device;
// the screen lists about 26 times a second, so those lines are dropped.
void ignoreAlsaError (const char*, int, const char*, int, const char*, ...) {}
#endif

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
    SystemMidiOutputs()
    {
#if JUCE_LINUX
        snd_lib_error_set_handler (ignoreAlsaError);
#endif
    }

    juce::StringArray getOutputNames() override
    {
        devices = juce::MidiOutput::getAvailableDevices();

        juce::StringArray names;
        for (const auto& device : devices)
            names.add (device.name);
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
    juce::Array<juce::MidiDeviceInfo> devices;
};
} // namespace

std::unique_ptr<MidiOutputs> createSystemMidiOutputs() { return std::make_unique<SystemMidiOutputs>(); }
} // namespace Oskra::Hardware::KivUpdater
