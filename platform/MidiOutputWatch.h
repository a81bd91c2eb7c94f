#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Oskra::Hardware::KivUpdater
{
// A cheap look at the system's MIDI outputs, to tell whether JUCE's listing
// of them would come out the same as last time.
//
// JUCE 7.0.5 on ALSA opens a sequencer client for every listing and closes it
// again unless one of its ports is open; the only way to keep it would be a
// port of our own, which other programs would see and could connect to. The
// Linux watch instead holds one sequencer client of its own, with no port, for
// its whole life and reads the outputs' clients, ports and names through it:
// other programs see one client that never changes, rather than one made and
// dropped every tick. On a machine without a sequencer it looks whether one
// has appeared on each look (one stat), and tries to open one (which also lets
// ALSA load the sequencer module) at most once a second.
class MidiOutputWatch
{
public:
    virtual ~MidiOutputWatch() = default;

    // Fills outputs with a text that is equal between two looks exactly when
    // the outputs (their clients, ports and names) are the same. Returns false
    // when the watch cannot see the outputs; the caller then lists them
    // through JUCE.
    virtual bool look (juce::String& outputs) = 0;
};

// The watch of a platform that has none: it never sees, so the caller always
// lists through JUCE.
class BlindMidiOutputWatch final : public MidiOutputWatch
{
public:
    bool look (juce::String&) override { return false; }
};

// The system's watch; on a platform without one, a BlindMidiOutputWatch.
std::unique_ptr<MidiOutputWatch> createMidiOutputWatch();
} // namespace Oskra::Hardware::KivUpdater
