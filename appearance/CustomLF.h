#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskra::Hardware::KivUpdater
{
// Look-and-feel of the installer screen: rounded combo boxes and buttons with
// a 2-pixel outline (1 pixel where a button is joined to a neighbour), a small
// filled arrow in the combo box, and popup menus in Roboto Medium at 12 points.
// The widget that has the keyboard focus (a button, a combo box, a text
// editor, read-only ones too) shows a 2-pixel focus ring just inside its
// outline, in its focusedOutlineColourId colour (juce::TextEditor's id).
class CustomLF : public juce::LookAndFeel_V4
{
public:
    CustomLF();
    ~CustomLF() override;

    void drawButtonBackground (juce::Graphics& g,
                               juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool isMouseOverButton,
                               bool isButtonDown) override;

    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics& g,
                       int width,
                       int height,
                       bool isButtonDown,
                       int buttonX,
                       int buttonY,
                       int buttonW,
                       int buttonH,
                       juce::ComboBox& box) override;

    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;

    static constexpr float cornerSize = 6.0f;
    static constexpr float lineThickness = 2.0f;

    // The focus ring: its line, and the distance of the line's centre from
    // the widget's edge, so that it lies right inside the 2-pixel outline
    // (pixels 2 to 4 from the edge).
    static constexpr float focusRingThickness = 2.0f;
    static constexpr float focusRingInset = lineThickness + focusRingThickness / 2.0f;

private:
    juce::Font menuFont;
    float menuFontHeight = 12.0f;
};
} // namespace Oskra::Hardware::KivUpdater
