/*
 * Draws combo boxes and buttons through the look-and-feel into off-screen images and checks single
 * pixels, so no window is needed. Two helpers set the test colours, call the drawing method
 * directly and return the image; the tests then read points chosen inside, on or outside a shape.
 * The images start fully transparent, so alpha 0 means nothing was painted there. The popup menu
 * font is checked by its properties instead.
 */
#include "appearance/CustomLF.h"

#include <gtest/gtest.h>

using Oskra::Hardware::KivUpdater::CustomLF;

namespace
{
// Three opaque, clearly different colours tell box, outline and arrow apart at a pixel. A pixel
// that blends two of them equals neither, so exact comparisons also show partial coverage.
const juce::Colour boxColour (255, 255, 255);
const juce::Colour outlineColour (0, 0, 255);
const juce::Colour textColour (255, 0, 0);

juce::Image renderComboBox (CustomLF& lf, juce::ComboBox& box, int width, int height)
{
    box.setLookAndFeel (&lf);
    box.setColour (juce::ComboBox::backgroundColourId, boxColour);
    box.setColour (juce::ComboBox::outlineColourId, outlineColour);
    box.setColour (juce::ComboBox::textColourId, textColour);
    box.setSize (width, height);
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    lf.drawComboBox (g, width, height, false, 0, 0, width, height, box);
    // The box outlives this call and would otherwise keep referring to lf; JUCE expects no
    // component to be using a look-and-feel when it is destroyed.
    box.setLookAndFeel (nullptr);
    return image;
}

// The image takes its size from the button, and drawing happens at once, so size, enabled state
// and connected edges must be set before the call. The outline is set under the combo box's colour
// id, which is where the tests expect the drawing to find it.
juce::Image renderButton (CustomLF& lf, juce::TextButton& button, juce::Colour fill, bool over, bool down)
{
    button.setColour (juce::ComboBox::outlineColourId, outlineColour);
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    lf.drawButtonBackground (g, button, fill, over, down);
    return image;
}

// Compares channel by channel, alpha included, with the limit itself allowed: at tolerance 2, 200
// matches 202 but not 203. The channels are promoted to int before subtracting, so a negative
// difference does not wrap.
bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 1)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}
} // namespace

TEST (CustomLookAndFeel, ComboBoxArrowPositionAndShape)
{
    CustomLF lf;
    for (int height : {30, 25, 31})
    {
        juce::ComboBox box;
        const int width = 180;
        const auto image = renderComboBox (lf, box, width, height);
        const int cx = width - 20;
        const int cy = height / 2; // rounded down for odd heights

        // Inside the triangle: full text colour just under its top edge and
        // along its axis; outside: the box colour.
        for (auto [x, y] : {std::pair{cx, cy - 1}, {cx, cy + 2}, {cx - 3, cy - 1}, {cx + 2, cy - 1}})
            EXPECT_EQ (image.getPixelAt (x, y), textColour) << "height " << height << " at " << x << "," << y;
        // The last point tells a triangle pointing down from a rectangle or one pointing up: at
        // height 30 it is (156, 18), beside the narrowing lower part, while (157, 14) higher up
        // must be filled.
        for (auto [x, y] : {std::pair{cx, cy - 3}, {cx, cy + 6}, {cx - 6, cy}, {cx + 6, cy}, {cx - 4, cy + 3}})
            EXPECT_EQ (image.getPixelAt (x, y), boxColour) << "height " << height << " at " << x << "," << y;
    }
}

TEST (CustomLookAndFeel, ComboBoxOutlineIsTwoPixelsAndDisabledLooksEnabled)
{
    CustomLF lf;
    juce::ComboBox enabledBox, disabledBox;
    disabledBox.setEnabled (false);
    const auto enabled = renderComboBox (lf, enabledBox, 180, 30);
    const auto disabled = renderComboBox (lf, disabledBox, 180, 30);

    // Row 15 is halfway down the box, clear of the rounded corners.
    EXPECT_EQ (enabled.getPixelAt (0, 15), outlineColour);
    EXPECT_EQ (enabled.getPixelAt (1, 15), outlineColour);
    EXPECT_EQ (enabled.getPixelAt (2, 15), boxColour);
    EXPECT_EQ (enabled.getPixelAt (0, 0).getAlpha(), 0); // rounded corner

    // Compares the whole picture, so dimming the arrow, outline or background would show. ASSERT
    // stops at the first difference instead of reporting up to 5400 pixels.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 180; ++x)
            ASSERT_EQ (enabled.getPixelAt (x, y), disabled.getPixelAt (x, y)) << x << "," << y;
}

TEST (CustomLookAndFeel, ButtonOutlineFreeVersusConnected)
{
    CustomLF lf;
    const juce::Colour fill (200, 200, 200);

    juce::TextButton free;
    free.setSize (100, 30);
    const auto freeImage = renderButton (lf, free, fill, false, false);
    EXPECT_EQ (freeImage.getPixelAt (0, 15), outlineColour);
    EXPECT_EQ (freeImage.getPixelAt (1, 15), outlineColour);
    EXPECT_TRUE (sameColour (freeImage.getPixelAt (99, 15), outlineColour, 3));
    EXPECT_EQ (freeImage.getPixelAt (0, 0).getAlpha(), 0); // rounded corners everywhere
    EXPECT_EQ (freeImage.getPixelAt (99, 29).getAlpha(), 0);

    juce::TextButton joined;
    joined.setSize (100, 30);
    joined.setConnectedEdges (juce::Button::ConnectedOnLeft);
    const auto joinedImage = renderButton (lf, joined, fill, false, false);
    // A 1-pixel stroke centred on x 1 covers half of pixels 0 and 1.
    EXPECT_NE (joinedImage.getPixelAt (0, 15), outlineColour);
    EXPECT_GT (joinedImage.getPixelAt (0, 15).getAlpha(), 0);
    // The right edge is not joined, yet it must lose the full outline colour too: one connected
    // edge thins the stroke all round.
    EXPECT_NE (joinedImage.getPixelAt (99, 15), outlineColour);
    // Square corners on the joined side, rounded on the other.
    EXPECT_GT (joinedImage.getPixelAt (1, 1).getAlpha(), 200);
    EXPECT_EQ (joinedImage.getPixelAt (99, 0).getAlpha(), 0);
}

struct ButtonFillCase
{
    const char* name;
    bool enabled, over, down;
    float contrast; // towards the contrasting colour; negative: half alpha instead

    // Names the case in gtest's messages.
    friend void PrintTo (const ButtonFillCase& c, std::ostream* os) { *os << c.name; }
};

class ButtonFill : public ::testing::TestWithParam<ButtonFillCase>
{
};

TEST_P (ButtonFill, FollowsTheButtonState)
{
    const auto& c = GetParam();
    CustomLF lf;
    const juce::Colour fill (40, 120, 200);
    // The saturation of the fill is 160/200 = 0.8; scaled to 0.72 it gives about (56, 128, 200),
    // the base for each state.
    const auto base = fill.withMultipliedSaturation (0.9f);
    const auto expected =
        c.contrast < 0 ? base.withMultipliedAlpha (0.5f) : (c.contrast > 0 ? base.contrasting (c.contrast) : base);

    juce::TextButton button;
    button.setSize (100, 30);
    button.setEnabled (c.enabled);
    const auto image = renderButton (lf, button, fill, c.over, c.down);
    const auto inside = image.getPixelAt (50, 15);
    EXPECT_TRUE (sameColour (inside, expected, 2))
        << "got " << inside.toString() << " expected " << expected.toString();
    // The outline is never dimmed.
    EXPECT_EQ (image.getPixelAt (0, 15), outlineColour);
}

// Pressed wins over hovered: with both set the contrast stays 0.2. The names become part of the
// test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P (CustomLookAndFeel,
                          ButtonFill,
                          ::testing::Values (ButtonFillCase{"normal", true, false, false, 0.0f},
                                             ButtonFillCase{"hovered", true, true, false, 0.05f},
                                             ButtonFillCase{"pressed", true, false, true, 0.2f},
                                             ButtonFillCase{"pressedUnderTheMouse", true, true, true, 0.2f},
                                             ButtonFillCase{"disabled", false, false, false, -1.0f}),
                          [] (const auto& info) { return std::string (info.param.name); });

// Grey has saturation 0, and 0 times 0.9 is still 0, so the fill must come out unchanged within
// one step per channel.
TEST (CustomLookAndFeel, GreyButtonFillHasNoSaturationToScale)
{
    CustomLF lf;
    juce::TextButton greyButton;
    greyButton.setSize (100, 30);
    const juce::Colour grey (128, 128, 128);
    EXPECT_TRUE (sameColour (renderButton (lf, greyButton, grey, false, false).getPixelAt (50, 15), grey));
}

TEST (CustomLookAndFeel, PopupMenuFontIsRobotoMediumAt12Points)
{
    CustomLF lf;
    const auto font = lf.getPopupMenuFont();
    // JUCE keeps family and style apart, so a font named "Roboto Medium" would fail here. The size
    // is compared in points because JUCE's plain font height is a different measure.
    EXPECT_EQ (font.getTypefaceName(), "Roboto");
    EXPECT_EQ (font.getTypefaceStyle(), "Medium");
    EXPECT_NEAR (font.getHeightInPoints(), 12.0f, 0.01f);
    // A new value each time; the look-and-feel's own font is unchanged.
    EXPECT_NEAR (lf.getPopupMenuFont().getHeightInPoints(), 12.0f, 0.01f);
}
