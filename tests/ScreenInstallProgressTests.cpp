// The progress band of the screen, fed by the install tool's output: the
// fake tool hands over what Debian's dfu-util printed against the emulated
// drum, and each tick reads its usual 512 bytes of it.

#include "ScreenFixture.h"
#include "appearance/Theme.h"

using namespace KivTests;
using namespace std::string_literals;

namespace
{
using ScreenProgress = ScreenFixture;

// Long enough on the fake clock for the ticks that read the whole output.
constexpr double installSeconds = 1.0;

std::string readCapture (const std::string& name) { return KivTests::readTestData ("dfu-util/" + juce::String (name)); }

FakeToolRun installRun (const std::string& capture, juce::uint32 exitCode)
{
    FakeToolRun run;
    run.stdOut = readCapture (capture);
    run.exitCode = exitCode;
    run.seconds = installSeconds;
    return run;
}

int shownPercent (const MainComponent& screen)
{
    return std::stoi (Access::getInstallProgressView (screen).percentText);
}

juce::Image snapshot (MainComponent& screen)
{
    return screen.createComponentSnapshot (screen.getLocalBounds(), true, 1.0f);
}

bool bandIsEmpty (MainComponent& screen)
{
    const auto image = snapshot (screen);
    const auto band = Access::getInstallProgressBand (screen);
    for (int y = band.getY(); y < band.getY() + 21; ++y)
        for (int x = 0; x < screen.getWidth(); ++x)
            if (image.getPixelAt (x, y) != backgroundColour)
                return false;
    return true;
}

// Last pixel of the bar's filled part, or 49 when none is filled.
int barEnd (MainComponent& screen)
{
    const auto image = snapshot (screen);
    int x = 50;
    while (x < 650 && image.getPixelAt (x, 218) == accentColour)
        ++x;
    return x - 1;
}
} // namespace

TEST_F (ScreenProgress, BandIsEmptyUntilInstallThenFollowsTheToolAndShowsTheEnd)
{
    startInBootloader();
    tick (1);
    EXPECT_EQ (Access::getInstallProgressBand (*screen), juce::Rectangle<int> (50, 200, 600, 25));
    EXPECT_FALSE (Access::getInstallProgressView (*screen).shown);
    EXPECT_TRUE (bandIsEmpty (*screen));

    tool->next = installRun ("emulator-download-completes.out", 0);
    clickInstall();
    ASSERT_EQ (Access::getState (*screen), installing);
    EXPECT_EQ (Access::getInstallProgressView (*screen).percentText, "0 %");
    EXPECT_FALSE (bandIsEmpty (*screen));

    // The output comes in 512 bytes a tick; the figure only grows.
    std::vector<int> shown;
    for (int i = 0; i < 10; ++i)
    {
        tick();
        shown.push_back (shownPercent (*screen));
    }
    EXPECT_TRUE (std::is_sorted (shown.begin(), shown.end()));
    EXPECT_GT (shown[1], shown[0]);
    EXPECT_EQ (shown.back(), 100);
    EXPECT_EQ (Access::getState (*screen), installing) << "the figure does not end the installation";

    tool->advance (installSeconds);
    tick();
    tick();
    EXPECT_EQ (Access::getState (*screen), idle);
    EXPECT_EQ (Access::getInstallProgressView (*screen).percentText, "100 %");
    EXPECT_EQ (barEnd (*screen), 649);

    // The log is what it always was.
    EXPECT_EQ (Access::getStatusLog (*screen),
               messages ({waitingForConnection, bootloaderReady, installing, installCompleted}));
}

TEST_F (ScreenProgress, FailedInstallationStaysWhereItStoppedAndTheNextStartsFromZero)
{
    startInBootloader();
    tool->next = installRun ("emulator-download-unplugged.out", 74);
    clickInstall();
    for (int i = 0; i < 10; ++i)
        tick();
    tool->advance (installSeconds);
    tick();
    tick();
    ASSERT_EQ (Access::getState (*screen), idle);
    EXPECT_EQ (Access::getInstallProgressView (*screen).percentText, "44 %");
    EXPECT_EQ (barEnd (*screen), 50 + 264 - 1);
    EXPECT_EQ (Access::getStatusLog (*screen),
               messages ({waitingForConnection, bootloaderReady, installing, installFailed})
                   + Access::getProfile (*screen).getFailureMessage (DfuFailure::deviceGone));

    tool->next = installRun ("emulator-download-completes.out", 0);
    clickInstall();
    ASSERT_EQ (Access::getState (*screen), installing);
    EXPECT_EQ (Access::getInstallProgressView (*screen).percentText, "0 %");
    EXPECT_EQ (barEnd (*screen), 49);
}

TEST_F (ScreenProgress, OutputThatIsNotProgressNeverBreaksTheInstallation)
{
    // Bytes of every kind, broken progress lines among them, then 3 MB of
    // one endless line, far more than is read in the time.
    startInBootloader();
    auto garbage = ToolRuns::flood (3000000);
    std::string junk;
    for (int i = 0; i < 40; ++i)
        junk += "\0\r\n\xff garbage \x01\rDownload\t[== \0]  50%  1 bytes\rDownload\t["s;
    garbage.stdOut = junk + garbage.stdOut;
    garbage.stdErr = "Download\t[===     ]  1";
    tool->next = garbage;
    clickInstall();
    for (int i = 0; i < 20; ++i)
        tick();
    EXPECT_EQ (shownPercent (*screen), 0);

    settleInstall();
    EXPECT_EQ (Access::getState (*screen), installCompleted);
    EXPECT_EQ (Access::getInstallProgressView (*screen).percentText, "100 %");
}
