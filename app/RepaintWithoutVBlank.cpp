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
    if (juce::Time::getMillisecondCounterHiRes() - lastVBlankMs < 2 * intervalMs)
        return;

    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
}
} // namespace Oskra::Hardware::KivUpdater
