/*
 * Gives the combo box and the button their own accessibility handlers, which JUCE asks for through
 * createAccessibilityHandler(). The combo box's handler reads text, popup state and tooltip from
 * the live box on each query, so nothing is cached or needs updating. The button sends key and
 * screen reader presses through the same triggerClick().
 */
#include "screen/AccessibleWidgets.h"

namespace Oskra::Hardware::KivUpdater
{
namespace
{
class SelectedItemValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit SelectedItemValue (juce::ComboBox& boxToRead)
        : box (boxToRead)
    {
    }

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return box.getText(); }
    // Ignored, in line with isReadOnly(): the selection changes through the popup, not by typed
    // text.
    void setValueAsString (const juce::String&) override {}

private:
    juce::ComboBox& box;
};

class NamedComboBoxHandler : public juce::AccessibilityHandler
{
public:
    explicit NamedComboBoxHandler (juce::ComboBox& boxToWrap)
        : juce::AccessibilityHandler (
            boxToWrap,
            juce::AccessibilityRole::comboBox,
            juce::AccessibilityActions()
                .addAction (juce::AccessibilityActionType::press, [&boxToWrap] { boxToWrap.showPopup(); })
                .addAction (juce::AccessibilityActionType::showMenu, [&boxToWrap] { boxToWrap.showPopup(); }),
            {std::make_unique<SelectedItemValue> (boxToWrap)})
        , box (boxToWrap)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        const auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
        // Computed on each query, so the answer follows the popup as it opens and closes.
        return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }

    juce::String getHelp() const override { return box.getTooltip(); }

private:
    juce::ComboBox& box;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> NamedComboBox::createAccessibilityHandler()
{
    return std::make_unique<NamedComboBoxHandler> (*this);
}

bool PushButton::keyPressed (const juce::KeyPress& key)
{
    // Comparing with a plain key code matches only without modifiers, so Ctrl+Space falls through
    // to the base class.
    if (isEnabled() && key == juce::KeyPress::spaceKey)
    {
        // Posts the click as a message, so the click handlers run after this function has
        // returned.
        triggerClick();
        return true;
    }

    return juce::TextButton::keyPressed (key);
}

std::unique_ptr<juce::AccessibilityHandler> PushButton::createAccessibilityHandler()
{
    // The plain handler adds no checkable state, and press is the one action offered, with no
    // toggle.
    return std::make_unique<juce::AccessibilityHandler> (
        *this,
        juce::AccessibilityRole::button,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { triggerClick(); }));
}
} // namespace Oskra::Hardware::KivUpdater
