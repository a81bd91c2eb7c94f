#include "EmbeddedResources.h"
#include "appearance/Theme.h"
#include "screen/InstallProgressBand.h"

#include <gtest/gtest.h>

using namespace Oskra::Hardware::KivUpdater;

namespace
{
// The band of the 700 by 400 screen: device row bottom at y 200, status
// frame top at y 225, frame from x 50 to 650.
const juce::Rectangle<int> band (50, 200, 600, 25);

juce::Image paintBand (const InstallProgressView& view)
{
    juce::Image image (juce::Image::RGB, 700, 400, true);
    juce::Graphics g (image);
    g.fillAll (backgroundColour);
    const juce::Font roboto (juce::Typeface::createSystemTypefaceFor (EmbeddedResources::RobotoMedium_ttf,
                                                                      EmbeddedResources::RobotoMedium_ttfSize));
    paintInstallProgress (g, band, view, roboto.withPointHeight (11.0f));
    return image;
}

// The smallest rectangle holding every pixel that is not the background.
juce::Rectangle<int> paintedArea (const juce::Image& image, juce::Rectangle<int> within)
{
    juce::Rectangle<int> painted;
    for (int y = within.getY(); y < within.getBottom(); ++y)
        for (int x = within.getX(); x < within.getRight(); ++x)
            if (image.getPixelAt (x, y) != backgroundColour)
                painted = painted.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                            : painted.getUnion (juce::Rectangle<int> (x, y, 1, 1));
    return painted;
}
} // namespace

TEST (InstallProgressBand, NothingIsDrawnWhileNotShown)
{
    InstallProgressView view;
    view.percentText = "50 %";
    view.fraction = 0.5f;
    EXPECT_TRUE (paintedArea (paintBand (view), {0, 0, 700, 400}).isEmpty());
}

TEST (InstallProgressBand, TextLineAndBarInTheirPlaces)
{
    InstallProgressView view;
    view.shown = true;
    view.fraction = 0.25f;
    view.percentText = "25 %";
    view.timeLeftText = "about 2 min left";
    const auto image = paintBand (view);

    // Text only within y 202 to 215, the bar at y 217 to 220, nothing left of
    // x 50 or right of x 650.
    const auto text = paintedArea (image, {0, 0, 700, 217});
    EXPECT_TRUE (juce::Rectangle<int> (50, 202, 600, 14).contains (text)) << text.toString();
    EXPECT_EQ (paintedArea (image, {0, 216, 700, 184}), juce::Rectangle<int> (50, 217, 600, 4));

    // The percentage starts at the left end, the time left ends at the right.
    EXPECT_LE (text.getX(), 52);
    EXPECT_GE (text.getRight(), 647);
    EXPECT_TRUE (paintedArea (image, {200, 202, 300, 14}).isEmpty()) << "two texts at the ends, nothing between";

    // The bar: four rows, the first quarter in the accent colour, the rest a
    // faint track.
    for (int y = 217; y <= 220; ++y)
    {
        EXPECT_EQ (image.getPixelAt (50, y), accentColour) << y;
        EXPECT_EQ (image.getPixelAt (199, y), accentColour) << y;
        EXPECT_NE (image.getPixelAt (200, y), accentColour) << y;
        EXPECT_NE (image.getPixelAt (649, y), backgroundColour) << y;
    }
}

TEST (InstallProgressBand, BarFilledInProportion)
{
    for (const auto& [fraction, filledTo] : {std::pair (0.0f, 50), std::pair (0.48f, 338), std::pair (1.0f, 650)})
    {
        InstallProgressView view;
        view.shown = true;
        view.fraction = fraction;
        view.percentText = "x";
        const auto image = paintBand (view);
        int x = 50;
        while (x < 700 && image.getPixelAt (x, 218) == accentColour)
            ++x;
        EXPECT_EQ (x, filledTo) << fraction;
    }
}
