#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Oskra::Hardware::KivUpdater
{
// Colours of the installer screen.
const juce::Colour accentColour (229, 148, 0);
const juce::Colour darkColour (16, 16, 16);
const juce::Colour editorColour (229, 229, 229);
const juce::Colour backgroundColour (229, 229, 229);
// The focus ring: the accent's hue at 62 % of its brightness, so that it
// stands out at least 3:1 from the grey inside a widget (3.8:1) and from the
// dark outline around it (4.0:1); the accent itself is 1.95:1 on the grey.
const juce::Colour focusRingColour (158, 102, 0);

// Files looked for in the directory of the running executable.
const juce::String dfuUtilName ("dfu-util");
const juce::String contentFileName ("Kiv_Drum_lib.dfu");
} // namespace Oskra::Hardware::KivUpdater
