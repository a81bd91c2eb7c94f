#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskra::Hardware::KivUpdater
{
// A combo box that a screen reader names by its title ("Device") and whose
// value is the selected item. JUCE's own combo box gives the selected text
// as its name, so an empty box has none and a filled one never says what it
// is for.
class NamedComboBox : public juce::ComboBox
{
public:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// A text button pressed with Space as well as Return, and presented to a
// screen reader as a plain button. Its click may flip its toggle state (the
// INSTALL button keeps its accent text colour after the click that way),
// which JUCE would otherwise announce as a check box's "On" and "Off".
class PushButton : public juce::TextButton
{
public:
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};
} // namespace Oskra::Hardware::KivUpdater
