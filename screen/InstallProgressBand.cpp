/*
 * Paints one InstallProgressView into a band and keeps no state; the two area functions alone fix
 * the layout, and the painting takes its rectangles from them.
 */
#include "screen/InstallProgressBand.h"

#include "appearance/Theme.h"

namespace Oskra::Hardware::KivUpdater
{
juce::Rectangle<int> installProgressTextArea (juce::Rectangle<int> band)
{
    return {band.getX(), band.getY() + 2, band.getWidth(), 13};
}

juce::Rectangle<int> installProgressBarArea (juce::Rectangle<int> band)
{
    // Leaves two empty rows under the text, which ends at row 14. The band's height is not looked
    // at: it takes 21 pixels (17 + 4) to hold both parts.
    return {band.getX(), band.getY() + 17, band.getWidth(), 4};
}

void paintInstallProgress (juce::Graphics& g,
                           juce::Rectangle<int> band,
                           const InstallProgressView& view,
                           const juce::Font& font)
{
    if (!view.shown)
        return;

    const auto textArea = installProgressTextArea (band);
    g.setFont (font);
    g.setColour (darkColour);
    g.drawText (juce::String (view.percentText), textArea, juce::Justification::centredLeft, false);
    // Shares the percentage's rectangle, aligned to its other end; an empty text draws nothing.
    g.drawText (juce::String (view.timeLeftText), textArea, juce::Justification::centredRight, false);

    // The whole bar in a faint shade, so that its length shows from the
    // start; the part done in the accent colour.
    const auto bar = installProgressBarArea (band);
    g.setColour (darkColour.withAlpha (0.12f));
    g.fillRect (bar);

    const auto fraction = juce::jlimit (0.0f, 1.0f, view.fraction);
    g.setColour (accentColour);
    // The left edge stays put, so the fill grows rightwards: 0.2 of a 600-pixel bar fills 120
    // pixels.
    g.fillRect (bar.withWidth (juce::roundToInt ((float) bar.getWidth() * fraction)));
}
} // namespace Oskra::Hardware::KivUpdater
