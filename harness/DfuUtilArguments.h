#pragma once

#include <juce_core/juce_core.h>

namespace KivTests
{
// What the tests expect the installer to hand dfu-util after the tool's path:
// the bootloader probe's list and the installation's, IMAGE standing for the
// sound-content file's full path. Written only here, for every test: the
// shell steps read these two lines through dfu-util-arguments.sh, so each
// stays on one line in this form.
constexpr const char* probeArgumentLine = "-c 1 -i 0 -a 0 -U -v";
constexpr const char* installArgumentLine = "-c 1 -i 0 -a 1 -D IMAGE -v";

// The whole argument list of one run, the tool first; the paths stay one
// argument each whatever they hold.
inline juce::StringArray
expectedToolArguments (const char* line, const juce::String& tool, const juce::String& image = {})
{
    juce::StringArray arguments{tool};
    for (const auto& word : juce::StringArray::fromTokens (line, " ", {}))
        arguments.add (word == "IMAGE" ? image : word);
    return arguments;
}

inline juce::StringArray expectedProbeArguments (const juce::String& tool)
{
    return expectedToolArguments (probeArgumentLine, tool);
}

inline juce::StringArray expectedInstallArguments (const juce::String& tool, const juce::String& image)
{
    return expectedToolArguments (installArgumentLine, tool, image);
}
} // namespace KivTests
