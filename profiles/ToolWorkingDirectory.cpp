#include "profiles/ToolWorkingDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
juce::File makeDirectory()
{
#if JUCE_WINDOWS
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("kiv-rivu-installer-", {}, false);
    return dir.createDirectory().wasOk() ? dir : juce::File();
#else
    // mkdtemp makes it atomically, with a name no one else has, mode 0700.
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/kiv-rivu-installer.XXXXXX";
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String (juce::CharPointer_UTF8 (pattern.c_str())));
#endif
}

// Owns the directory; its destructor also runs when the program ends through
// exit() without its normal shutdown, e.g. when the X connection is lost.
struct Holder
{
    ~Holder() { remove(); }

    void remove()
    {
        if (directory == juce::File())
            return;

        // Does not follow links that a tool might have left inside.
        std::error_code ignored;
        std::filesystem::remove_all (directory.getFullPathName().toStdString(), ignored);
        directory = juce::File();
    }

    juce::File directory;
    bool made = false;
};

Holder& holder()
{
    static Holder instance;
    return instance;
}
} // namespace

const juce::File& toolWorkingDirectory()
{
    auto& h = holder();
    if (!h.made)
    {
        h.directory = makeDirectory();
        h.made = true;
    }
    return h.directory;
}

void removeToolWorkingDirectory()
{
    auto& h = holder();
    h.remove();
    h.made = false;
}
} // namespace Oskra::Hardware::KivUpdater
