#include "platform/PrivateDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace Oskra::Hardware::KivUpdater
{
juce::File makePrivateDirectory()
{
    // mkdtemp makes it atomically, with a name no one else has, mode 0700, in
    // the user's temporary directory.
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/kiv-rivu-installer.XXXXXX";
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String (juce::CharPointer_UTF8 (pattern.c_str())));
}

void removePrivateDirectory (const juce::File& directory)
{
    // Does not follow links that a tool might have left inside.
    std::error_code ignored;
    std::filesystem::remove_all (directory.getFullPathName().toStdString(), ignored);
}
} // namespace Oskra::Hardware::KivUpdater
