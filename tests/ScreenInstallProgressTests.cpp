#include "ScreenFixture.h"
#include "appearance/Theme.h"

#include <thread>

using namespace KivTests;

namespace
{
using ScreenProgress = ScreenFixture;

int shownPercent (const InstallProgressView& view) { return std::stoi (view.percentText); }

bool bandIsEmpty (MainComponent& screen)
{
    const auto image = screen.createComponentSnapshot (screen.getLocalBounds(), true, 1.0f);
    const auto band = screen.getInstallProgressBand();
    for (int y = band.getY(); y < band.getY() + 21; ++y)
        for (int x = 0; x < screen.getWidth(); ++x)
            if (image.getPixelAt (x, y) != backgroundColour)
                return false;
    return true;
}

juce::Colour barPixel (MainComponent& screen, int x)
{
    return screen.createComponentSnapshot (screen.getLocalBounds(), true, 1.0f).getPixelAt (x, 218);
}
} // namespace

// Ticks the screen as its timer would while the install tool runs; returns
// every percentage shown on the way.
static std::vector<int> tickThroughInstallation (MainComponent& screen)
{
    std::vector<int> shown;
    while (screen.getProfile().isInstallRunning())
    {
        screen.timerCallback (0);
        shown.push_back (shownPercent (screen.getInstallProgressView()));
        std::this_thread::sleep_for (std::chrono::milliseconds (40));
    }
    return shown;
}

TEST_F (ScreenProgress, BandIsEmptyUntilInstallThenFollowsTheToolAndKeepsTheEnd)
{
    startInBootloader();
    tick (1);
    EXPECT_FALSE (screen->getInstallProgressView().shown);
    EXPECT_EQ (screen->getInstallProgressBand(), juce::Rectangle<int> (50, 200, 600, 25));
    EXPECT_TRUE (bandIsEmpty (*screen));

    dir.setToolMode ("slowdownload");
    clickInstall();
    ASSERT_EQ (screen->getState(), installing);
    EXPECT_EQ (screen->getInstallProgressView().percentText, "0 %");

    const auto shown = tickThroughInstallation (*screen);
    EXPECT_TRUE (std::is_sorted (shown.begin(), shown.end()));
    EXPECT_TRUE (std::any_of (shown.begin(), shown.end(), [] (int p) { return p > 0 && p < 100; }));

    tick();
    tick();
    EXPECT_EQ (screen->getState(), idle);
    EXPECT_EQ (screen->getInstallProgressView().percentText, "100 %");
    EXPECT_EQ (barPixel (*screen, 649), accentColour);

    // The log is what it always was.
    EXPECT_EQ (screen->getStatusLog(),
               messages ({waitingForConnection, bootloaderReady, installing, installCompleted}));
}

TEST_F (ScreenProgress, FailedInstallationStaysWhereItStoppedAndTheNextStartsFromZero)
{
    startInBootloader();
    dir.setToolMode ("progressfail");
    clickInstall();
    tickThroughInstallation (*screen);
    tick();
    tick();
    ASSERT_EQ (screen->getState(), idle);
    EXPECT_EQ (screen->getInstallProgressView().percentText, "40 %");
    EXPECT_EQ (barPixel (*screen, 50 + 239), accentColour);
    EXPECT_NE (barPixel (*screen, 50 + 241), accentColour);

    dir.setToolMode ("slowdownload");
    clickInstall();
    ASSERT_EQ (screen->getState(), installing);
    EXPECT_EQ (screen->getInstallProgressView().percentText, "0 %");
    EXPECT_NE (barPixel (*screen, 50), accentColour);
}

TEST_F (ScreenProgress, OutputThatIsNotProgressNeverBreaksTheInstallation)
{
    // 3 MB of one endless line, far beyond what is read in the time.
    startInBootloader();
    dir.setToolMode ("flood");
    clickInstall();
    const auto shown = tickThroughInstallation (*screen);
    EXPECT_TRUE (std::all_of (shown.begin(), shown.end(), [] (int p) { return p == 0; }));
    tick();
    EXPECT_EQ (screen->getState(), installCompleted);
    EXPECT_EQ (screen->getInstallProgressView().percentText, "100 %");
}
