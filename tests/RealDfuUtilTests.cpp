// The screen driven by Debian's real dfu-util, on a machine with no device.

#include "SimulatorFixture.h"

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

using RealDfuUtil = SimulatorFixture;

TEST_F (RealDfuUtil, ProbeWithoutADeviceDoesNotDetect)
{
    ASSERT_TRUE (realDfuUtil.existsAsFile()) << "dfu-util is not installed";
    useRealTool (dir.getDirectory());
    start ({device});
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), enteringBootloader);
    tick (1);
    settleProbe();
    EXPECT_FALSE (Access::isBootloaderDetected (*screen));
    EXPECT_EQ (Access::getState (*screen), enteringBootloader);
}

TEST_F (RealDfuUtil, InstallWithoutADeviceFails)
{
    ASSERT_TRUE (realDfuUtil.existsAsFile()) << "dfu-util is not installed";
    // The simulator stands in for a device already in its bootloader.
    configure ("device=present");
    start();
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), bootloaderReady);
    useRealTool (dir.getDirectory());
    ASSERT_TRUE (writeTestImage (dir.getDirectory().getChildFile ("Kiv_Drum_lib.dfu")));

    clickInstall();
    ASSERT_EQ (Access::getState (*screen), installing);
    settleInstall();
    EXPECT_EQ (Access::getState (*screen), installFailed);
    EXPECT_NE (Access::getProfile (*screen).getInstallExitCode(), 0u);
}
