#include "platform/ToolWorkingDirectory.h"

#include "platform/PrivateDirectory.h"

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
        // Folders of earlier runs that were killed before their shutdown
        // (SIGKILL, a crash) go first; those of running copies stay.
        removeLeftoverPrivateDirectories();
        directory = makePrivateDirectory();
        made = true;
    }

    void remove()
    {
        if (directory != juce::File())
            removePrivateDirectory (directory);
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
