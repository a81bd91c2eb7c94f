#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Oskra::Hardware::KivUpdater
{
// Where the main window goes so that all of it, frame and title bar
// included, is inside the work area of its monitor, and how much it is
// scaled down for that. Every length is in the desktop's units at a global
// scale of 1 (JUCE's logical pixels: physical pixels / pixelsPerUnit).
struct WindowFit
{
    // The global scale to set: 1 when the window fits as it is.
    double scale = 1.0;
    // The client area's top left, in the units of that scale.
    juce::Point<int> clientTopLeft;
};

// client: where the client area was put (centred); frame: the native frame
// around it; pixelsPerUnit: the monitor's scale (2 at 200 %). A window that
// fits stays where it is; one that fits only when moved is moved, centred;
// one too large for the work area is scaled down until it fits, to a
// multiple of a quarter physical pixel per unit, so that the layout's
// lengths, multiples of 4, stay on whole pixels. Without mayScale a window
// too large is only moved, its title bar kept on screen.
WindowFit fitWindow (juce::Rectangle<int> workArea,
                     juce::BorderSize<int> frame,
                     juce::Rectangle<int> client,
                     double pixelsPerUnit,
                     bool mayScale = true);
} // namespace Oskra::Hardware::KivUpdater
