#include "platform/ExecutableDirectory.h"

namespace Oskra::Hardware::KivUpdater
{
juce::File runningExecutableDirectory()
{
    // JUCE works the executable out from argv[0] against the working
    // directory, so a program started by its bare name from the PATH would
    // look for dfu-util in whatever directory the user is in. The kernel's
    // link names the file actually running.
    const juce::File self ("/proc/self/exe");
    if (self.isSymbolicLink())
    {
        const auto target = self.getLinkedTarget();
        if (target.existsAsFile())
            return target.getParentDirectory();
    }
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}
} // namespace Oskra::Hardware::KivUpdater
