#include "platform/ExecutableDirectory.h"

namespace Oskra::Hardware::KivUpdater
{
// Windows asks the system for the module's own file name, so JUCE's answer
// already names the file that runs.
juce::File runningExecutableDirectory()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}
} // namespace Oskra::Hardware::KivUpdater
