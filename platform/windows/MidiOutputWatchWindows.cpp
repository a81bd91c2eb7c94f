#include "platform/MidiOutputWatch.h"

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// JUCE's Windows listing makes no client that other programs see; the screen
// lists through it every time.
class NoMidiOutputWatch final : public MidiOutputWatch
{
public:
    bool look (juce::String&) override { return false; }
};
} // namespace

std::unique_ptr<MidiOutputWatch> createMidiOutputWatch() { return std::make_unique<NoMidiOutputWatch>(); }
} // namespace Oskra::Hardware::KivUpdater
