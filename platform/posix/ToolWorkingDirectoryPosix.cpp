#include "platform/ToolWorkingDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// Owns the directory; its destructor also runs when the program ends through
// exit() without its normal shutdown, as when the X connection is lost.
struct Holder
{
    ~Holder() { remove(); }

    void make()
    {
        // mkdtemp makes it atomically, with a name no one else has, mode 0700,
        // in the user's temporary directory.
        const char* base = std::getenv ("TMPDIR");
        std::string pattern =
            std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/kiv-rivu-installer.XXXXXX";
        if (::mkdtemp (pattern.data()) != nullptr)
            directory = juce::File (juce::String (juce::CharPointer_UTF8 (pattern.c_str())));
        made = true;
    }

    void remove()
    {
        if (directory != juce::File())
        {
            // Does not follow links that a tool might have left inside.
            std::error_code ignored;
            std::filesystem::remove_all (directory.getFullPathName().toStdString(), ignored);
        }
        directory = juce::File();
        made = false;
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
        h.make();
    return h.directory;
}

void removeToolWorkingDirectory() { holder().remove(); }
} // namespace Oskra::Hardware::KivUpdater
