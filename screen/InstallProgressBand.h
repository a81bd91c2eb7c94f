#pragma once

#include "screen/InstallProgress.h"

#include <juce_graphics/juce_graphics.h>

namespace Oskra::Hardware::KivUpdater
{
// Draws the progress of an installation into band, the strip between the
// device row and the status frame: one line of text (the percentage on the
// left, the time left on the right) from 2 pixels below the band's top, 13
// pixels high, and under it a 4-pixel bar from 17 pixels below the top,
// across the band's width, filled in the accent colour. Draws nothing while
// the view is not shown.
void paintInstallProgress (juce::Graphics& g,
                           juce::Rectangle<int> band,
                           const InstallProgressView& view,
                           const juce::Font& font);

// The parts of the band that paintInstallProgress draws on.
juce::Rectangle<int> installProgressTextArea (juce::Rectangle<int> band);
juce::Rectangle<int> installProgressBarArea (juce::Rectangle<int> band);
} // namespace Oskra::Hardware::KivUpdater
