#include "platform/PrivateDirectory.h"

namespace Oskra::Hardware::KivUpdater
{
juce::File makePrivateDirectory()
{
    // In the user's own temporary folder (%TEMP%), which other users cannot
    // read.
    auto directory = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("kiv-rivu-installer-", {}, false);
    return directory.createDirectory().wasOk() ? directory : juce::File();
}

void removePrivateDirectory (const juce::File& directory) { directory.deleteRecursively (false); }
} // namespace Oskra::Hardware::KivUpdater
