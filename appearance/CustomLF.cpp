/*
 * Paints the combo boxes, buttons, text editor outlines and popup menu text of the installer
 * screen. JUCE calls the draw methods while it paints a widget, and colours are looked up on the
 * widget itself at that moment. Combo boxes and buttons are painted from back to front: fill,
 * outline, then the focus ring if showsFocusRing allows it. All three widget kinds share
 * drawFocusRing, whose geometry comes from the class's constants. The only state kept between
 * calls is the menu font, which the constructor must load first.
 */
#include "appearance/CustomLF.h"

#include "EmbeddedResources.h"

namespace Oskra::Hardware::KivUpdater
{
CustomLF::CustomLF()
{
    // The typeface is built from font data embedded in the program, so menus look the same whether
    // or not Roboto is installed.
    auto typeface = juce::Typeface::createSystemTypefaceFor (EmbeddedResources::RobotoMedium_ttf,
                                                             EmbeddedResources::RobotoMedium_ttfSize);
    menuFont = juce::Font (typeface);
}

CustomLF::~CustomLF() = default;

namespace
{
// Passing true also counts focus held by a child component, and a disabled widget gets no ring
// even if it holds the focus.
bool showsFocusRing (juce::Component& component) { return component.isEnabled() && component.hasKeyboardFocus (true); }

// The ring follows the outline's shape: rounded where the outline is,
// square on a side where a button is joined to a neighbour.
void drawFocusRing (juce::Graphics& g,
                    juce::Component& component,
                    juce::Rectangle<float> bounds,
                    bool roundLeft = true,
                    bool roundRight = true)
{
    // The ring's line is centred focusRingInset inside the edge, its corners
    // concentric with the outline's (whose line is centred 1 pixel inside).
    const auto ring = bounds.reduced (CustomLF::focusRingInset);
    // With the present constants this is 6 - (3 - 2 / 2) = 4: the ring's line runs 2 pixels inside
    // the outline's, so its radius is 2 smaller.
    const auto corner = CustomLF::cornerSize - (CustomLF::focusRingInset - CustomLF::lineThickness / 2.0f);

    juce::Path path;
    path.addRoundedRectangle (ring.getX(),
                              ring.getY(),
                              ring.getWidth(),
                              ring.getHeight(),
                              corner,
                              corner,
                              roundLeft,
                              roundRight,
                              roundLeft,
                              roundRight);

    g.setColour (component.findColour (juce::TextEditor::focusedOutlineColourId));
    g.strokePath (path, juce::PathStrokeType (CustomLF::focusRingThickness));
}
} // namespace

juce::Font CustomLF::getPopupMenuFont() { return menuFont.withPointHeight (menuFontHeight); }

void CustomLF::drawComboBox (juce::Graphics& g,
                             int width,
                             int height,
                             bool /*isButtonDown*/,
                             int /*buttonX*/,
                             int /*buttonY*/,
                             int /*buttonW*/,
                             int /*buttonH*/,
                             juce::ComboBox& box)
{
    const juce::Rectangle<int> boxBounds (0, 0, width, height);

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId, false));
    g.fillRoundedRectangle (boxBounds.toFloat(), cornerSize);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId, false));
    // A stroke extends half its thickness to each side of its path, so the inset of 1 pixel keeps
    // the whole line inside the component, where it is not clipped.
    g.drawRoundedRectangle (boxBounds.toFloat().reduced (lineThickness / 2.0f), cornerSize, lineThickness);

    // The arrow's position depends on the box's size alone. At 200 x 30 the zone spans x 170 to
    // 190, giving a triangle with corners (185, 13), (180, 20) and (175, 13).
    const juce::Rectangle<int> arrowZone (width - 30, 0, 20, height);
    const auto cx = arrowZone.getCentreX();
    const auto cy = height / 2;

    juce::Path arrow;
    arrow.startNewSubPath ((float) (cx + 5), (float) (cy - 2));
    arrow.lineTo ((float) cx, (float) (cy + 5));
    arrow.lineTo ((float) (cx - 5), (float) (cy - 2));

    g.setColour (box.findColour (juce::ComboBox::textColourId, false));
    g.fillPath (arrow);

    if (showsFocusRing (box))
        drawFocusRing (g, box, boxBounds.toFloat());
}

void CustomLF::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // JUCE draws no focus outline on a read-only editor, but the status log
    // takes the focus on its way round with Tab.
    if (showsFocusRing (editor))
        drawFocusRing (g, editor, juce::Rectangle<int> (0, 0, width, height).toFloat());
    else
        juce::LookAndFeel_V4::drawTextEditorOutline (g, width, height, editor);
}

void CustomLF::drawButtonBackground (juce::Graphics& g,
                                     juce::Button& button,
                                     const juce::Colour& backgroundColour,
                                     bool isMouseOverButton,
                                     bool isButtonDown)
{
    const auto bounds = button.getLocalBounds().toFloat().reduced (lineThickness / 2.0f);

    // Focus changes the fill as well as adding the ring. Being disabled halves the opacity of the
    // fill only; the outline keeps its own colour.
    const auto saturation = button.hasKeyboardFocus (true) ? 1.3f : 0.9f;
    const auto alpha = button.isEnabled() ? 1.0f : 0.5f;

    auto baseColour = backgroundColour.withMultipliedSaturation (saturation).withMultipliedAlpha (alpha);

    // Pressed takes precedence over hovered, as a pressed button is usually under the mouse too.
    if (isButtonDown || isMouseOverButton)
        baseColour = baseColour.contrasting (isButtonDown ? 0.2f : 0.05f);

    g.setColour (baseColour);

    const auto outlineColour = button.findColour (juce::ComboBox::outlineColourId, false);

    if (button.isConnectedOnLeft() || button.isConnectedOnRight())
    {
        // These flags mean "round this side", the opposite of being connected. A button joined on
        // both sides gets four square corners.
        const auto left = !button.isConnectedOnLeft();
        const auto right = !button.isConnectedOnRight();

        juce::Path path;
        path.addRoundedRectangle (bounds.getX(),
                                  bounds.getY(),
                                  bounds.getWidth(),
                                  bounds.getHeight(),
                                  cornerSize,
                                  cornerSize,
                                  left,
                                  right,
                                  left,
                                  right);

        g.fillPath (path);
        g.setColour (outlineColour);
        g.strokePath (path, juce::PathStrokeType (1.0f));

        // The ring gets the full bounds, not the reduced ones above, because drawFocusRing
        // measures its inset from the widget's edge.
        if (showsFocusRing (button))
            drawFocusRing (g, button, button.getLocalBounds().toFloat(), left, right);
    }
    else
    {
        g.fillRoundedRectangle (bounds, cornerSize);
        g.setColour (outlineColour);
        g.drawRoundedRectangle (bounds, cornerSize, lineThickness);

        if (showsFocusRing (button))
            drawFocusRing (g, button, button.getLocalBounds().toFloat());
    }
}
} // namespace Oskra::Hardware::KivUpdater
