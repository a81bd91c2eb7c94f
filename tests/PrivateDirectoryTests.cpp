// The tools' private directories of earlier runs: those of runs that died
// without their shutdown are removed at the next start; those of running
// copies and of other users never are.

#include "TestSupport.h"
#include "platform/PrivateDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// Points TMPDIR at a scratch folder for the test, so that the sweep never
// meets the folders of programs running on this machine.
struct PrivateTemp
{
    PrivateTemp()
        : saved (std::getenv ("TMPDIR") != nullptr ? std::getenv ("TMPDIR") : "")
    {
        ::setenv ("TMPDIR", scratch.getDirectory().getFullPathName().toRawUTF8(), 1);
    }
    ~PrivateTemp()
    {
        if (saved.empty())
            ::unsetenv ("TMPDIR");
        else
            ::setenv ("TMPDIR", saved.c_str(), 1);
    }

    juce::File folder (const char* name) const
    {
        auto f = scratch.getDirectory().getChildFile (name);
        EXPECT_TRUE (f.createDirectory().wasOk());
        f.getChildFile ("-v").replaceWithText ("left by dfu-util");
        return f;
    }

    KivTests::ScratchDirectory scratch{"kiv private temp"};
    std::string saved;
};
} // namespace

TEST (PrivateDirectory, LeftoversOfDeadRunsGoAndNothingElse)
{
    PrivateTemp temp;

    // A dead run's folder is one that nobody holds (its lock went with its
    // process); a running copy in another process holds its own.
    const auto dead = temp.folder ("kiv-rivu-installer.Dead01");
    const auto otherProcess = temp.folder ("kiv-rivu-installer.Live01");
    const auto notOurs = temp.folder ("kiv-rivu-installer.keep-this-one");
    const auto mine = makePrivateDirectory();
    ASSERT_TRUE (mine.isDirectory());

    juce::ChildProcess holder;
    // One process that holds the folder's lock until it is killed.
    ASSERT_TRUE (holder.start (juce::StringArray{"/bin/sh",
                                                 "-c",
                                                 "exec 9<\"$0\"; flock -n 9 || exit 1; echo held; exec sleep 60",
                                                 otherProcess.getFullPathName()}));
    char line[5] = {};
    ASSERT_EQ (holder.readProcessOutput (line, 4), 4);
    ASSERT_STREQ (line, "held");

    // Another user's dead run (root's sweep must leave it alone); needs root
    // to make.
    juce::File otherUser;
    if (::geteuid() == 0)
    {
        otherUser = temp.folder ("kiv-rivu-installer.Other1");
        ASSERT_EQ (::chown (otherUser.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    }

    removeLeftoverPrivateDirectories();

    EXPECT_FALSE (dead.exists());
    EXPECT_TRUE (otherProcess.getChildFile ("-v").existsAsFile());
    EXPECT_TRUE (mine.isDirectory());
    EXPECT_TRUE (notOurs.isDirectory());
    if (otherUser != juce::File())
    {
        EXPECT_TRUE (otherUser.getChildFile ("-v").existsAsFile());
    }

    // Once its holder has died, the other process's folder is a leftover too.
    holder.kill();
    holder.waitForProcessToFinish (5000);
    removeLeftoverPrivateDirectories();
    EXPECT_FALSE (otherProcess.exists());
    EXPECT_TRUE (mine.isDirectory());

    removePrivateDirectory (mine);
    EXPECT_FALSE (mine.exists());
}
} // namespace Oskra::Hardware::KivUpdater
