#pragma once

#include <juce_core/juce_core.h>

namespace Oskra::Hardware::KivUpdater
{
// Each platform's part of the tools' working directory: makes a new directory
// that only this user can use, under the user's temporary directory (an empty
// File when that fails), and removes one with all it holds, without following
// links a tool may have left inside.
juce::File makePrivateDirectory();
void removePrivateDirectory (const juce::File& directory);
} // namespace Oskra::Hardware::KivUpdater
