#include "platform/ToolWorkingDirectory.h"

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// Owns the directory; its destructor also runs when the program ends through
// exit() without its normal shutdown.
struct Holder
{
    ~Holder() { remove(); }

    void make()
    {
        // In the user's own temporary folder (%TEMP%), which other users
        // cannot read.
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("kiv-rivu-installer-", {}, false);
        if (dir.createDirectory().wasOk())
            directory = dir;
        made = true;
    }

    void remove()
    {
        if (directory != juce::File())
            directory.deleteRecursively (false);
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
