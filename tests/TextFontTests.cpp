// Every text JUCE draws for the program is drawn in the fonts carried inside
// it, whatever fonts the system has: these tests run with JUCE's font path
// pointing at an empty folder (TestMain.cpp), so a text that fell back to a
// system font would not be drawn at all.
//
// A text is judged by its pixels: its ink is compared with the same word
// drawn in the embedded typeface at the same height, and must match that
// better than it matches the word in the other embedded typeface.

#include "EmbeddedResources.h"
#include "ScreenFixture.h"
#include "appearance/Theme.h"

#include <cmath>

using namespace KivTests;

namespace
{
juce::Typeface::Ptr robotoMedium()
{
    return juce::Typeface::createSystemTypefaceFor (EmbeddedResources::RobotoMedium_ttf,
                                                    EmbeddedResources::RobotoMedium_ttfSize);
}

juce::Typeface::Ptr electrolize()
{
    return juce::Typeface::createSystemTypefaceFor (EmbeddedResources::ElectrolizeRegular_ttf,
                                                    EmbeddedResources::ElectrolizeRegular_ttfSize);
}

// How much of each pixel of an area is covered by text, 0 to 1: its largest
// channel difference from the background, scaled so that the most covered
// pixel counts 1.
struct Coverage
{
    int width = 0, height = 0;
    std::vector<float> values;

    float at (int x, int y) const
    {
        return juce::isPositiveAndBelow (x, width) && juce::isPositiveAndBelow (y, height)
                   ? values[(size_t) (y * width + x)]
                   : 0.0f;
    }

    // Bounds of the pixels covered by at least a fifth.
    juce::Rectangle<int> inkBounds() const
    {
        int left = width, top = height, right = -1, bottom = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at (x, y) > 0.2f)
                {
                    left = std::min (left, x);
                    right = std::max (right, x);
                    top = std::min (top, y);
                    bottom = std::max (bottom, y);
                }
        return right < 0 ? juce::Rectangle<int>()
                         : juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
    }
};

Coverage coverageOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    Coverage c;
    c.width = area.getWidth();
    c.height = area.getHeight();
    c.values.resize ((size_t) (c.width * c.height));

    float most = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
        {
            const auto p = image.getPixelAt (area.getX() + x, area.getY() + y);
            const auto d = std::max ({std::abs (p.getRed() - background.getRed()),
                                      std::abs (p.getGreen() - background.getGreen()),
                                      std::abs (p.getBlue() - background.getBlue())});
            c.values[(size_t) (y * c.width + x)] = (float) d;
            most = std::max (most, (float) d);
        }

    if (most > 0)
        for (auto& v : c.values)
            v /= most;
    return c;
}

// Mean difference of two coverages with their ink aligned, relative to the
// mean ink: 0 for the same picture. The ink is aligned at the top left of its
// bounds and then moved by up to two pixels each way, as a faint edge pixel
// can move those bounds.
double mismatch (const Coverage& a, const Coverage& b)
{
    const auto ia = a.inkBounds(), ib = b.inkBounds();
    if (ia.isEmpty() || ib.isEmpty())
        return 1e9;

    const auto w = std::max (ia.getWidth(), ib.getWidth()) + 4;
    const auto h = std::max (ia.getHeight(), ib.getHeight()) + 4;
    double best = 1e9;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
        {
            double difference = 0, ink = 0;
            for (int y = -2; y < h - 2; ++y)
                for (int x = -2; x < w - 2; ++x)
                {
                    const auto va = a.at (ia.getX() + x, ia.getY() + y);
                    const auto vb = b.at (ib.getX() + x + dx, ib.getY() + y + dy);
                    difference += std::abs (va - vb);
                    ink += va + vb;
                }
            if (ink > 0)
                best = std::min (best, 2 * difference / ink);
        }
    return best;
}

// The word drawn alone in a typeface at a height; the best match over quarter
// pixel shifts, as the text under test may sit between pixels.
double mismatchWithWord (const Coverage& text, const juce::String& word, juce::Typeface::Ptr typeface, float height)
{
    const juce::Font font = juce::Font (typeface).withHeight (height);
    const auto w = font.getStringWidth (word) + 20;
    const auto h = (int) std::ceil (height) + 20;

    double best = 1e9;
    for (int sx = 0; sx < 4; ++sx)
        for (int sy = 0; sy < 4; ++sy)
        {
            juce::Image image (juce::Image::RGB, w, h, true);
            juce::Graphics g (image);
            g.fillAll (juce::Colours::white);
            g.setColour (juce::Colours::black);
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, word, 10.0f + (float) sx / 4.0f, 10.0f + font.getAscent() + (float) sy / 4.0f);
            glyphs.draw (g);
            best = std::min (best, mismatch (text, coverageOf (image, image.getBounds(), juce::Colours::white)));
        }
    return best;
}

// Splits an area's ink into lines of text: runs of rows that hold ink.
std::vector<juce::Rectangle<int>>
textLines (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    const auto c = coverageOf (image, area, background);
    std::vector<juce::Rectangle<int>> lines;
    int start = -1;
    for (int y = 0; y <= c.height; ++y)
    {
        bool inked = false;
        for (int x = 0; x < c.width && y < c.height; ++x)
            inked = inked || c.at (x, y) > 0.2f;

        if (inked && start < 0)
            start = y;
        if (!inked && start >= 0)
        {
            lines.push_back ({area.getX(), area.getY() + start - 1, area.getWidth(), y - start + 2});
            start = -1;
        }
    }
    return lines;
}

struct DrawnText
{
    juce::String where;
    juce::String word;
    juce::Image image;
    juce::Rectangle<int> area; // starts on the background, left of and above the text
    float fontHeight;
};

// The text must be drawn, and look like the word in Roboto Medium rather than
// in Electrolize.
void expectRobotoMedium (const DrawnText& t)
{
    const auto text = coverageOf (t.image, t.area, t.image.getPixelAt (t.area.getX(), t.area.getY()));
    ASSERT_FALSE (text.inkBounds().isEmpty()) << t.where << ": no text drawn";

    const auto roboto = mismatchWithWord (text, t.word, robotoMedium(), t.fontHeight);
    const auto other = mismatchWithWord (text, t.word, electrolize(), t.fontHeight);
    EXPECT_LT (roboto, 0.25) << t.where << ": \"" << t.word << "\" unlike Roboto Medium";
    EXPECT_LT (roboto * 3, other) << t.where << ": \"" << t.word << "\" no more like Roboto Medium than Electrolize";
}

juce::Rectangle<int> areaIn (juce::Component& parent, juce::Component& child)
{
    return parent.getLocalArea (&child, child.getLocalBounds());
}

template <typename ComponentType>
ComponentType* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* found = dynamic_cast<ComponentType*> (child))
            return found;
    return nullptr;
}

class TextFonts : public ScreenFixture
{
};

// An AlertWindow sizes itself to the monitor it would show on; the unit tests
// run without a display, so one monitor is listed while this object lives.
struct ScopedMonitor
{
    ScopedMonitor()
    {
        juce::Displays::Display monitor{};
        monitor.isMain = true;
        monitor.totalArea = monitor.userArea = {0, 0, 1280, 800};
        monitor.scale = 1.0;
        monitor.dpi = 96.0;
        displays().displays.add (monitor);
    }

    ~ScopedMonitor() { displays().displays = previous; }

    // Desktop owns a non-const Displays object and hands it out as const.
    static juce::Displays& displays()
    {
        return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    }

    juce::Array<juce::Displays::Display> previous = displays().displays;
};
} // namespace

TEST_F (TextFonts, InstallAndDeviceBoxAreDrawnInRobotoMedium)
{
    start (ToolRuns::absent(), {device});
    auto& lf = Access::getCustomLookAndFeel (*screen);
    const auto image = screen->createComponentSnapshot (screen->getLocalBounds(), true, 1.0f);

    auto& install = Access::getInstallButton (*screen);
    ASSERT_TRUE (install.isEnabled());
    expectRobotoMedium ({"INSTALL",
                         "INSTALL",
                         image,
                         areaIn (*screen, install).reduced (4),
                         lf.getTextButtonFont (install, install.getHeight()).getHeight()});

    auto& box = Access::getDeviceBox (*screen);
    auto* boxText = findChild<juce::Label> (box);
    ASSERT_NE (boxText, nullptr);
    ASSERT_EQ (boxText->getText(), device);
    expectRobotoMedium (
        {"device box", device, image, areaIn (*screen, *boxText).reduced (3), boxText->getFont().getHeight()});
}

TEST_F (TextFonts, DropDownItemIsDrawnInRobotoMedium)
{
    start (ToolRuns::absent());
    auto& lf = Access::getCustomLookAndFeel (*screen);
    const juce::Rectangle<int> area (0, 0, 200, 24);
    juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (backgroundColour);
        lf.drawPopupMenuItem (g, area, false, true, false, false, false, device, {}, nullptr, nullptr);
    }
    // The item's text starts right of the space kept for a tick.
    expectRobotoMedium (
        {"drop-down item", device, image, area.withTrimmedLeft (20), lf.getPopupMenuFont().getHeight()});
}

// On Linux JUCE draws the "Warning" box itself: an AlertWindow made by the
// default look-and-feel, as NativeMessageBox::showOkCancelBox makes it there.
TEST_F (TextFonts, WarningBoxIsDrawnInRobotoMedium)
{
    start (ToolRuns::absent());
    ScopedMonitor monitor;
    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    std::unique_ptr<juce::AlertWindow> box (lf.createAlertWindow ("Warning",
                                                                  "Wrong paths",
                                                                  "OK",
                                                                  "Cancel",
                                                                  {},
                                                                  juce::MessageBoxIconType::NoIcon,
                                                                  2,
                                                                  nullptr));
    const auto image = box->createComponentSnapshot (box->getLocalBounds(), true, 1.0f);
    const auto background = box->findColour (juce::AlertWindow::backgroundColourId);

    int buttonsTop = box->getHeight();
    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            buttonsTop = std::min (buttonsTop, button->getY());
            expectRobotoMedium ({"Warning box button",
                                 button->getButtonText(),
                                 image,
                                 areaIn (*box, *button).reduced (4),
                                 lf.getTextButtonFont (*button, button->getHeight()).getHeight()});
        }

    const auto lines = textLines (image, box->getLocalBounds().withBottom (buttonsTop).reduced (6), background);
    ASSERT_EQ (lines.size(), 2u) << "expected the title and the message";
    expectRobotoMedium ({"Warning box title", "Warning", image, lines[0], lf.getAlertWindowTitleFont().getHeight()});
    expectRobotoMedium (
        {"Warning box message", "Wrong paths", image, lines[1], lf.getAlertWindowMessageFont().getHeight()});
}
