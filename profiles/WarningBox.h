#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace Oskra::Hardware::KivUpdater
{
// Shows a warning with OK and Cancel and returns when the user has closed it.
// Tests put a recorder in its place, so no modal loop is needed there.
using WarningBox = std::function<void (const juce::String& title, const juce::String& message)>;

// The real box: a synchronous OK/Cancel message box with no icon.
void showOkCancelWarning (const juce::String& title, const juce::String& message);
} // namespace Oskra::Hardware::KivUpdater
