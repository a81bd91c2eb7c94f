#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Oskra::Hardware::KivUpdater
{
// Colours of the installer screen.
const juce::Colour accentColour (229, 148, 0);
const juce::Colour darkColour (16, 16, 16);
const juce::Colour editorColour (229, 229, 229);
const juce::Colour backgroundColour (229, 229, 229);

// Files looked for in the directory of the running executable.
const juce::String dfuUtilName ("dfu-util");
const juce::String contentFileName ("Kiv_Drum_lib.dfu");
} // namespace Oskra::Hardware::KivUpdater
