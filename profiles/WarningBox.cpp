#include "profiles/WarningBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskra::Hardware::KivUpdater
{
void showOkCancelWarning (const juce::String& title, const juce::String& message)
{
    // Which button closed the box does not matter to the caller.
    juce::NativeMessageBox::showOkCancelBox (juce::MessageBoxIconType::NoIcon, title, message, nullptr, nullptr);
}
} // namespace Oskra::Hardware::KivUpdater
