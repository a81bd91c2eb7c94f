#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace Oskra::Hardware::KivUpdater
{
// One opened MIDI output.
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

// The system's MIDI outputs, as the installer screen sees them: a list of
// names, and opening one by its index in the names of the latest listing.
class MidiOutputs
{
public:
    virtual ~MidiOutputs() = default;

    virtual juce::StringArray getOutputNames() = 0;

    // Opens the output at index in the latest listing; null when it fails.
    virtual std::unique_ptr<MidiOutputPort> open (int index) = 0;
};

// The operating system's MIDI outputs, reached through juce::MidiOutput.
std::unique_ptr<MidiOutputs> createSystemMidiOutputs();
} // namespace Oskra::Hardware::KivUpdater
