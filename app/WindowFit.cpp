#include "app/WindowFit.h"

#include <algorithm>
#include <cmath>

namespace Oskra::Hardware::KivUpdater
{
WindowFit fitWindow (juce::Rectangle<int> workArea,
                     juce::BorderSize<int> frame,
                     juce::Rectangle<int> client,
                     double pixelsPerUnit,
                     bool mayScale)
{
    if (workArea.contains (frame.addedTo (client)))
        return {1.0, client.getPosition()};

    // The frame is the system's and keeps its size; only the client area
    // scales: scale * width + frame <= work area, for each direction.
    const double room = std::min ((workArea.getWidth() - frame.getLeftAndRight()) / double (client.getWidth()),
                                  (workArea.getHeight() - frame.getTopAndBottom()) / double (client.getHeight()));
    double scale = 1.0;
    if (room < 1.0 && mayScale)
    {
        const double steps = std::floor (std::max (room, 0.0) * pixelsPerUnit * 4.0);
        scale = std::max (steps, 1.0) / 4.0 / pixelsPerUnit;
    }

    // In the scaled units: the work area and the frame grow by 1 / scale.
    const auto area = workArea.toDouble() / scale;
    const double left = frame.getLeft() / scale, top = frame.getTop() / scale;
    const double outerWidth = client.getWidth() + left + frame.getRight() / scale;
    const double outerHeight = client.getHeight() + top + frame.getBottom() / scale;
    const double x = area.getX() + std::max (0.0, (area.getWidth() - outerWidth) / 2.0) + left;
    const double y = area.getY() + std::max (0.0, (area.getHeight() - outerHeight) / 2.0) + top;
    return {scale, {int (std::ceil (x)), int (std::ceil (y))}};
}
} // namespace Oskra::Hardware::KivUpdater
