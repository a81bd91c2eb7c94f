// Where the main window goes on screens it fits on and on screens too small
// for it at the system's scale (app/WindowFit).
#include "app/WindowFit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
struct FitCase
{
    const char* name;
    juce::Rectangle<int> workArea; // units at scale 1
    juce::BorderSize<int> frame;   // top, left, bottom, right
    double pixelsPerUnit;
    bool mayScale;
    double expectedScale;
};

// The whole window, frame included, in the units of the scale it got.
juce::Rectangle<double> outerWindow (const WindowFit& fit, juce::BorderSize<int> frame)
{
    const auto client = juce::Rectangle<double> (fit.clientTopLeft.x, fit.clientTopLeft.y, 700, 400);
    return client.withTrimmedTop (-frame.getTop() / fit.scale)
        .withTrimmedLeft (-frame.getLeft() / fit.scale)
        .withTrimmedBottom (-frame.getBottom() / fit.scale)
        .withTrimmedRight (-frame.getRight() / fit.scale);
}

TEST (WindowFit, WholeWindowInsideTheWorkAreaScaledOnlyWhenTooLarge)
{
    const juce::BorderSize<int> titleBar (31, 8, 8, 8);
    const FitCase cases[] = {
        {"fits at 100 %", {0, 0, 1280, 760}, titleBar, 1.0, true, 1.0},
        {"fits only moved down", {0, 0, 716, 440}, titleBar, 1.0, true, 1.0},
        {"200 % on 1280x800", {0, 0, 640, 400}, {23, 4, 4, 4}, 2.0, true, 0.875},
        {"250 % on 1280x800", {0, 0, 512, 320}, {23, 4, 4, 4}, 2.5, true, 0.7},
        {"second monitor to the right", {1280, 0, 640, 400}, {23, 4, 4, 4}, 2.0, true, 0.875},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto client = c.workArea.withSizeKeepingCentre (700, 400);
        const auto fit = fitWindow (c.workArea, c.frame, client, c.pixelsPerUnit, c.mayScale);
        EXPECT_DOUBLE_EQ (fit.scale, c.expectedScale);
        const auto area = c.workArea.toDouble() / fit.scale;
        const auto outer = outerWindow (fit, c.frame);
        EXPECT_TRUE (area.contains (outer)) << outer.toString() << " outside " << area.toString();
        // Scaled to whole quarter pixels per unit, so lengths of 4 units
        // stay on whole pixels.
        const double quarters = fit.scale * c.pixelsPerUnit * 4.0;
        EXPECT_DOUBLE_EQ (quarters, std::round (quarters));
    }
}

TEST (WindowFit, AWindowThatFitsStaysWhereItWasPut)
{
    const auto area = juce::Rectangle<int> (0, 0, 1280, 760);
    const auto client = area.withSizeKeepingCentre (700, 400);
    const auto fit = fitWindow (area, {31, 8, 8, 8}, client, 1.0);
    EXPECT_EQ (fit.clientTopLeft, client.getPosition());
}

TEST (WindowFit, WithoutScalingATooLargeWindowKeepsItsTitleBarOnScreen)
{
    const auto area = juce::Rectangle<int> (0, 0, 640, 400);
    const auto fit = fitWindow (area, {23, 4, 4, 4}, area.withSizeKeepingCentre (700, 400), 2.0, false);
    EXPECT_EQ (fit.scale, 1.0);
    EXPECT_EQ (fit.clientTopLeft, juce::Point<int> (4, 23));
}
} // namespace
} // namespace Oskra::Hardware::KivUpdater
