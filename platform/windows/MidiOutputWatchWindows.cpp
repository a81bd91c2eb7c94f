#include "platform/MidiOutputWatch.h"

namespace Oskra::Hardware::KivUpdater
{
// JUCE's Windows listing makes no client that other programs see; the screen
// lists through it every time.
std::unique_ptr<MidiOutputWatch> createMidiOutputWatch() { return std::make_unique<BlindMidiOutputWatch>(); }
} // namespace Oskra::Hardware::KivUpdater
