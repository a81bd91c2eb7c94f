// The tools' private folders of earlier runs on Windows: a folder whose
// in-use file nobody holds open (its run died) is removed at the next start;
// one that is held, or of another name, stays.

#include "TestSupport.h"
#include "platform/PrivateDirectory.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace Oskra::Hardware::KivUpdater
{
TEST (PrivateDirectoryWindows, LeftoversOfDeadRunsGoAndNothingElse)
{
    // %TMP% points at a scratch folder for the test, so the sweep never
    // meets the folders of programs running on this machine.
    KivTests::ScratchDirectory scratch{"kiv private temp"};
    wchar_t saved[MAX_PATH + 1] = {};
    const DWORD savedLength = GetEnvironmentVariableW (L"TMP", saved, MAX_PATH + 1);
    ASSERT_TRUE (SetEnvironmentVariableW (L"TMP", scratch.getDirectory().getFullPathName().toWideCharPointer()));

    const auto folder = [&] (const char* name, bool withMark)
    {
        auto f = scratch.getDirectory().getChildFile (name);
        EXPECT_TRUE (f.createDirectory().wasOk());
        f.getChildFile ("-v").replaceWithText ("left by dfu-util");
        if (withMark)
            f.getChildFile ("in-use").create();
        return f;
    };
    const auto dead = folder ("kiv-rivu-installer-dead", true);
    const auto unmarked = folder ("kiv-rivu-installer-unmarked", false);
    const auto otherName = folder ("kiv-other", true);
    const auto mine = makePrivateDirectory();
    ASSERT_TRUE (mine.isDirectory());
    EXPECT_EQ (mine.getParentDirectory(), scratch.getDirectory());

    removeLeftoverPrivateDirectories();

    EXPECT_FALSE (dead.exists());
    EXPECT_FALSE (unmarked.exists());
    EXPECT_TRUE (otherName.isDirectory());
    EXPECT_TRUE (mine.isDirectory());

    removePrivateDirectory (mine);
    EXPECT_FALSE (mine.exists());
    SetEnvironmentVariableW (L"TMP", savedLength > 0 ? saved : nullptr);
}
} // namespace Oskra::Hardware::KivUpdater
