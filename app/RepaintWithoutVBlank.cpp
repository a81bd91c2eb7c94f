#include "app/RepaintWithoutVBlank.h"

namespace Oskra::Hardware::KivUpdater
{
RepaintWithoutVBlank::RepaintWithoutVBlank (juce::Component& windowToWatch)
    : window (windowToWatch)
    , vBlank (&windowToWatch, [this] { lastVBlankMs = juce::Time::getMillisecondCounterHiRes(); })
    , lastVBlankMs (juce::Time::getMillisecondCounterHiRes())
{
    startTimer (intervalMs);
}

RepaintWithoutVBlank::~RepaintWithoutVBlank() { stopTimer(); }

void RepaintWithoutVBlank::timerCallback()
{
    // While vertical blanks come, look only now and then, so that the usual
    // case costs next to nothing; without them, paint at the quick pace.
    const auto vBlanksCome = juce::Time::getMillisecondCounterHiRes() - lastVBlankMs < 2 * intervalMs;
    const auto interval = vBlanksCome ? idleIntervalMs : intervalMs;
    if (getTimerInterval() != interval)
        startTimer (interval);

    if (vBlanksCome)
        return;

    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
}
} // namespace Oskra::Hardware::KivUpdater
