// The screen driven by Debian's real dfu-util, on a machine with no device.

#include "ScreenFixture.h"

using namespace KivTests;

namespace
{
#ifdef _WIN32
// A cross-built dfu-util.exe, named by the test run (it is not installed
// anywhere on a build machine).
const juce::File realDfuUtil (juce::SystemStats::getEnvironmentVariable ("KIV_REAL_DFU_UTIL_EXE", {}));

void useRealTool (const juce::File& directory)
{
    const auto tool = directory.getChildFile ("dfu-util.exe");
    tool.deleteFile();
    ASSERT_TRUE (realDfuUtil.copyFileTo (tool));
}
#else
const juce::File realDfuUtil ("/usr/bin/dfu-util");

void useRealTool (const juce::File& directory)
{
    const auto tool = directory.getChildFile ("dfu-util");
    tool.deleteFile();
    ASSERT_TRUE (realDfuUtil.createSymbolicLink (tool, true));
}
#endif
} // namespace

using RealDfuUtil = ScreenFixture;

TEST_F (RealDfuUtil, ProbeWithoutADeviceDoesNotDetect)
{
    ASSERT_TRUE (realDfuUtil.existsAsFile()) << "dfu-util is not installed";
    useRealTool (dir.getDirectory());
    midi->names = {device};
    screen = std::make_unique<MainComponent> (std::make_unique<FakeMidiOutputs> (midi),
                                              makeEnvironment (dir.getDirectory(), warnings));
    settleProbe();
    ASSERT_EQ (screen->getState(), enteringBootloader);
    tick (1);
    settleProbe();
    EXPECT_FALSE (screen->isBootloaderDetected());
    EXPECT_EQ (screen->getState(), enteringBootloader);
}

TEST_F (RealDfuUtil, InstallWithoutADeviceFails)
{
    ASSERT_TRUE (realDfuUtil.existsAsFile()) << "dfu-util is not installed";
    startInBootloader();
    useRealTool (dir.getDirectory());
    dir.getDirectory().getChildFile ("Kiv_Drum_lib.dfu").replaceWithText ("not really an image");

    clickInstall();
    ASSERT_EQ (screen->getState(), installing);
    settleInstall();
    EXPECT_EQ (screen->getState(), installFailed);
    EXPECT_NE (screen->getProfile().getInstallExitCode(), 0u);
}
