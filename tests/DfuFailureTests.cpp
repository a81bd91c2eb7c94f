// Why a dfu-util run failed, told from its output (DfuFailureClassifier) and
// said once in the status log (DfuFailureReport, the screen); and the check
// of the image before it is written (checkDfuImage).

#include "ScreenFixture.h"
#include "profiles/DfuImageCheck.h"
#include "profiles/KivDrumSoundContentComponent.h"
#include "screen/DfuFailureReport.h"

#include <random>

#ifndef _WIN32
    #include <sys/stat.h>
    #include <unistd.h>
#endif

using namespace KivTests;

namespace
{
using System = DfuFailureClassifier::System;

std::string readData (const std::string& name) { return readTestData (juce::String (name)); }

std::vector<DfuFailure> classify (const std::string& text, System system)
{
    DfuFailureClassifier classifier (system);
    classifier.take (text.data(), text.size());
    classifier.finish();
    return classifier.getCauses();
}

struct CaptureCase
{
    const char* capture; // in data/dfu-util (see its README)
    System system;
    std::vector<DfuFailure> causes;

    friend void PrintTo (const CaptureCase& c, std::ostream* os) { *os << c.capture; }
};

class ClassifiedCapture : public ::testing::TestWithParam<CaptureCase>
{
};
} // namespace

// Each capture gives its cause whole, cut in two at every byte, byte by byte,
// and with Windows' "\r\n" line ends.
TEST_P (ClassifiedCapture, GivesItsCauseHoweverTheOutputIsCut)
{
    const auto& c = GetParam();
    const auto text = readData (std::string ("dfu-util/") + c.capture);
    ASSERT_EQ (classify (text, c.system), c.causes);

    for (size_t cut = 0; cut <= text.size(); ++cut)
    {
        DfuFailureClassifier classifier (c.system);
        classifier.take (text.data(), cut);
        classifier.take (text.data() + cut, text.size() - cut);
        classifier.finish();
        ASSERT_EQ (classifier.getCauses(), c.causes) << "cut at byte " << cut;
    }

    DfuFailureClassifier byteByByte (c.system);
    for (const auto ch : text)
        byteByByte.take (&ch, 1);
    byteByByte.finish();
    EXPECT_EQ (byteByByte.getCauses(), c.causes);

    std::string windowsText;
    for (const auto ch : text)
        windowsText += ch == '\n' ? std::string ("\r\n") : std::string (1, ch);
    EXPECT_EQ (classify (windowsText, c.system), c.causes);
}

INSTANTIATE_TEST_SUITE_P (
    DfuFailure,
    ClassifiedCapture,
    ::testing::Values (CaptureCase{"emulator-probe-no-permission.out", System::onLinux, {DfuFailure::noPermission}},
                       CaptureCase{"windows-probe-no-driver.out", System::onWindows, {DfuFailure::noDriver}},
                       CaptureCase{"emulator-probe-two-devices.out", System::onLinux, {DfuFailure::severalDevices}},
                       CaptureCase{"emulator-probe-busy.out", System::onLinux, {DfuFailure::deviceBusy}},
                       CaptureCase{"emulator-download-busy.out", System::onLinux, {DfuFailure::deviceBusy}},
                       CaptureCase{"emulator-download-image-missing.out", System::onLinux, {DfuFailure::imageMissing}},
                       // The error follows the last progress bar on its line.
                       CaptureCase{"emulator-download-unplugged.out", System::onLinux, {DfuFailure::deviceGone}},
                       CaptureCase{"emulator-download-errwrite.out", System::onLinux, {DfuFailure::deviceRefused}},
                       CaptureCase{"emulator-download-errverify.out", System::onLinux, {DfuFailure::deviceRefused}},
                       // Good runs and failures with no cause of their own say nothing;
                       // "status(0)" lines are no refusal.
                       CaptureCase{"emulator-download-completes.out", System::onLinux, {}},
                       CaptureCase{"emulator-download-not-manifestation-tolerant.out", System::onLinux, {}},
                       CaptureCase{"sim-download-fails.out", System::onLinux, {}}),
    [] (const auto& info)
    {
        std::string name (info.param.capture);
        name = name.substr (0, name.find ('.'));
        for (auto& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

TEST (DfuFailureClassifier, AccessDeniedMeansAnotherThingOnWindows)
{
    // On Windows a device that another program holds gives the ACCESS
    // error, with no "dfu-util: " in front.
    const std::string windows = "Cannot open DFU device 7d4f:0e36 found on devnum 5 (LIBUSB_ERROR_ACCESS)\n";
    EXPECT_EQ (classify (windows, System::onWindows), std::vector<DfuFailure>{DfuFailure::deviceBusy});
    EXPECT_EQ (classify ("dfu-util: " + windows, System::onLinux), std::vector<DfuFailure>{DfuFailure::noPermission});

    // Another maker's device that cannot be opened is no trouble of the
    // drum's, once the drum's IDs are known.
    DfuFailureClassifier drumOnly (System::onLinux);
    drumOnly.setDeviceId ("7d4f:0e36");
    const std::string other = "dfu-util: Cannot open DFU device 0483:df11 found on devnum 7 (LIBUSB_ERROR_ACCESS)\n";
    drumOnly.take (other.data(), other.size());
    EXPECT_EQ (drumOnly.getCauses(), std::vector<DfuFailure>{});
    drumOnly.take (windows.data(), windows.size());
    EXPECT_EQ (drumOnly.getCauses(), std::vector<DfuFailure>{DfuFailure::noPermission});

    // Opening is not supported: no driver on Windows; on Linux the USB
    // layer's own refusal, about which no driver can be installed.
    const std::string unsupported = "Cannot open DFU device 7d4f:0e36 found on devnum 5 (LIBUSB_ERROR_NOT_SUPPORTED)\n";
    EXPECT_EQ (classify (unsupported, System::onWindows), std::vector<DfuFailure>{DfuFailure::noDriver});
    EXPECT_EQ (classify (unsupported, System::onLinux), std::vector<DfuFailure>{DfuFailure::usbUnsupported});

    // Not a cause: no device yet, or words of a cause in another line.
    EXPECT_EQ (classify ("dfu-util: No DFU capable USB device available\n", System::onLinux),
               std::vector<DfuFailure>{});
    EXPECT_EQ (classify ("Cannot open DFU device\nLIBUSB_ERROR_ACCESS\n", System::onLinux), std::vector<DfuFailure>{});

    // A drum that resets itself once the whole image is in has not gone.
    EXPECT_EQ (
        classify ("dfu-util: unable to read DFU status after completion (LIBUSB_ERROR_NO_DEVICE)\n", System::onLinux),
        std::vector<DfuFailure>{});

    // Each cause once, in the order first seen, however often printed.
    EXPECT_EQ (classify ("status(3) = x\nLIBUSB_ERROR_NO_DEVICE\nstatus(7) = y\nstatus(3) = x\n", System::onLinux),
               (std::vector<DfuFailure>{DfuFailure::deviceRefused, DfuFailure::deviceGone}));

    // A line far longer than any message is looked at in its first part only,
    // and the next line is read again.
    const auto longLine = std::string (100000, 'x') + "LIBUSB_ERROR_NO_DEVICE\n";
    EXPECT_EQ (classify (longLine + "status(7) = y\n", System::onLinux),
               std::vector<DfuFailure>{DfuFailure::deviceRefused});
}

// A device that resets itself once the whole image is in: dfu-util loses
// the status read after completion and exits 74. That ending, and no other
// fault after "Download done.", is a completed installation.
TEST (DfuFailureClassifier, OnlyTheStatusLostAfterACompleteDownloadIsACompletedEnding)
{
    const auto reset = readData ("dfu-util/emulator-download-not-manifestation-tolerant.out");
    const std::string done = "Download\t[=========================] 100%         8192 bytes\nDownload done.\n"
                             "Sent a total of 8192 bytes\n";
    const std::string lost = "dfu-util: unable to read DFU status after completion (LIBUSB_ERROR_PIPE)\n";

    struct Case
    {
        const char* name;
        std::string output;
        bool completed;
    };
    const Case cases[] = {
        {"capture from the emulator", reset, true},
        {"no manifest status before it, another libusb error, no line end",
         done + lost.substr (0, lost.size() - 1),
         true},
        {"cut before the status read was lost", reset.substr (0, reset.find ("dfu-util: unable")), false},
        {"good ending", readData ("dfu-util/emulator-download-completes.out"), false},
        {"unplugged mid-download", readData ("dfu-util/emulator-download-unplugged.out"), false},
        {"device refused the data", readData ("dfu-util/emulator-download-errwrite.out"), false},
        {"lost status without a finished download", "Download\t[=====   ]  20%   2048 bytes\n" + lost, false},
        {"an error status after the download",
         done + "DFU state(10) = dfuERROR, status(4) = Cannot program memory\n" + lost,
         false},
        {"another error before the lost status", done + "dfu-util: Error sending completion packet\n" + lost, false},
        {"more after the lost status", reset + "Done!\n", false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto system : {System::onLinux, System::onWindows})
        {
            DfuFailureClassifier classifier (system);
            classifier.take (c.output.data(), c.output.size());
            classifier.finish();
            EXPECT_EQ (classifier.endedWithOnlyStatusLostAfterDownload(), c.completed);
        }
    }
}

TEST (DfuFailureReport, PermissionAndDriverNeedTwoRunsInARowTheRestOne)
{
    const auto access = readData ("dfu-util/emulator-probe-no-permission.out");
    const auto twoDevices = readData ("dfu-util/emulator-probe-two-devices.out");
    const std::string absent = "dfu-util: No DFU capable USB device available\n";

    DfuFailureReport report (System::onLinux);
    auto run = [&report] (const std::string& output)
    {
        report.takeProbeOutput (output.data(), output.size());
        return report.probeRunJudged();
    };

    // Passing: once, then not, then once again; a run that shows it unsaid
    // asks for another.
    EXPECT_EQ (run (access), std::vector<DfuFailure>{});
    EXPECT_TRUE (report.isProbeCauseUnsaid());
    EXPECT_EQ (run (absent), std::vector<DfuFailure>{});
    EXPECT_FALSE (report.isProbeCauseUnsaid());
    EXPECT_EQ (run (access), std::vector<DfuFailure>{});
    // Seen on the second run in a row: said; never again.
    EXPECT_EQ (run (access), std::vector<DfuFailure>{DfuFailure::noPermission});
    EXPECT_FALSE (report.isProbeCauseUnsaid());
    EXPECT_EQ (run (access), std::vector<DfuFailure>{});
    EXPECT_FALSE (report.isProbeCauseUnsaid());

    // Another DFU device is said at its first run, and once.
    EXPECT_EQ (run (twoDevices), std::vector<DfuFailure>{DfuFailure::severalDevices});
    EXPECT_EQ (run (twoDevices), std::vector<DfuFailure>{});

    // What belongs to a download is never said from a probe.
    EXPECT_EQ (run ("status(3) = Device is unable to write memory\n"), std::vector<DfuFailure>{});
}

TEST (DfuFailureReport, InstallCausesAreSaidOnFailureAndFromTheRestOfItsOutput)
{
    DfuFailureReport report (System::onLinux);
    const std::string refused = "DFU state(10) = dfuERROR, status(3) = Device is unable to write memory\n";
    const std::string gone = "dfu-util: Error during download get_status (LIBUSB_ERROR_NO_DEVICE)";

    // A good installation says nothing, whatever it printed.
    report.installStarted();
    report.takeInstallOutput (refused.data(), refused.size());

    report.installStarted();
    report.takeInstallOutput (gone.data(), 10);
    EXPECT_EQ (report.installFailed (std::nullopt), std::vector<DfuFailure>{});
    EXPECT_TRUE (report.isReadingFailedInstall());
    EXPECT_EQ (report.takeFailedInstallOutput (gone.data() + 10, gone.size() - 10, false), std::vector<DfuFailure>{});
    // The last line has no line end: judged once the output is complete.
    EXPECT_EQ (report.takeFailedInstallOutput (nullptr, 0, true), std::vector<DfuFailure>{DfuFailure::deviceGone});
    EXPECT_FALSE (report.isReadingFailedInstall());

    // A refusal by the profile is its only cause; a cause said before is not
    // said again.
    report.installStarted();
    report.takeInstallOutput (gone.data(), gone.size());
    EXPECT_EQ (report.installFailed (DfuFailure::damagedImage), std::vector<DfuFailure>{DfuFailure::damagedImage});
    report.installStarted();
    report.takeInstallOutput (refused.data(), refused.size());
    EXPECT_EQ (report.installFailed (std::nullopt), std::vector<DfuFailure>{DfuFailure::deviceRefused});

    // A failed installation ends with its cause also when the probe or an
    // earlier installation has said it: once for each installation.
    const auto busy = readData ("dfu-util/emulator-probe-busy.out");
    report.takeProbeOutput (busy.data(), busy.size());
    EXPECT_EQ (report.probeRunJudged(), std::vector<DfuFailure>{DfuFailure::deviceBusy});
    for (int installation = 0; installation < 2; ++installation)
    {
        report.installStarted();
        report.takeInstallOutput (busy.data(), busy.size());
        EXPECT_EQ (report.installFailed (std::nullopt), std::vector<DfuFailure>{DfuFailure::deviceBusy});
        EXPECT_EQ (report.takeFailedInstallOutput (busy.data(), busy.size(), true), std::vector<DfuFailure>{});
    }
    report.takeProbeOutput (busy.data(), busy.size());
    EXPECT_EQ (report.probeRunJudged(), std::vector<DfuFailure>{});
}

namespace
{
std::string readImage (const char* name) { return readData (std::string ("images/") + name); }

DfuImageVerdict checkBytes (const std::string& image)
{
    return checkDfuImage (image.data(), image.size(), 0x7d4f, 0x0e36);
}
} // namespace

// The images in data/images were made by Debian's dfu-suffix (through
// tools/make-test-image for the drum's own IDs).
TEST (DfuImageCheck, ImagesFromDfuSuffixForTheDrumOrAnyDeviceAreGood)
{
    for (const auto* name : {"good-7d4f-0e36.dfu", "good-large.dfu", "wildcard-ffff.dfu", "wildcard-vendor.dfu"})
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (checkBytes (readImage (name)), DfuImageVerdict::good);
        const auto file = testDataDirectory().getChildFile ("images").getChildFile (name);
        EXPECT_EQ (checkDfuImage (file, 0x7d4f, 0x0e36), DfuImageVerdict::good);
    }

    ScratchDirectory dir;
    const auto small = dir.getDirectory().getChildFile ("small.dfu");
    ASSERT_TRUE (writeTestImage (small));
    EXPECT_EQ (checkDfuImage (small, 0x7d4f, 0x0e36), DfuImageVerdict::good);
}

TEST (DfuImageCheck, DamagedOrForeignImagesAreRefused)
{
    const auto good = readImage ("good-7d4f-0e36.dfu");
    const auto large = readImage ("good-large.dfu");
    std::mt19937 random (20261215);
    std::string noise (65536, '\0');
    for (auto& ch : noise)
        ch = (char) (random() & 0xff);

    auto flipped = [] (std::string image, size_t at)
    {
        image[at] = (char) (image[at] ^ 0x01);
        return image;
    };

    struct Case
    {
        const char* name;
        std::string image;
        DfuImageVerdict verdict;
    };
    const Case cases[] = {
        {"truncated", large.substr (0, 50000), DfuImageVerdict::damaged},
        {"suffix cut off", good.substr (0, good.size() - 16), DfuImageVerdict::damaged},
        {"one payload byte flipped", flipped (good, 100), DfuImageVerdict::damaged},
        {"first byte flipped", flipped (large, 0), DfuImageVerdict::damaged},
        {"byte flipped across a read", flipped (large, 65536), DfuImageVerdict::damaged},
        {"CRC flipped", flipped (good, good.size() - 1), DfuImageVerdict::damaged},
        {"signature flipped", flipped (good, good.size() - 7), DfuImageVerdict::damaged},
        {"random bytes", noise, DfuImageVerdict::damaged},
        {"shorter than a suffix", good.substr (good.size() - 15), DfuImageVerdict::damaged},
        {"empty", "", DfuImageVerdict::damaged},
        {"a valid suffix with no payload", readImage ("empty-payload.dfu"), DfuImageVerdict::damaged},
        {"another maker's device", readImage ("foreign-0483-df11.dfu"), DfuImageVerdict::foreign},
    };

    ScratchDirectory dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (checkBytes (c.image), c.verdict);
        const auto file = dir.getDirectory().getChildFile ("image.dfu");
        // (replaceWithData deletes the file when given no bytes.)
        ASSERT_TRUE (c.image.empty() ? file.deleteFile() && file.create().wasOk()
                                     : file.replaceWithData (c.image.data(), c.image.size()));
        EXPECT_EQ (checkDfuImage (file, 0x7d4f, 0x0e36), c.verdict);
    }
}

TEST (DfuImageCheck, SaysWhyAnImageCannotBeRead)
{
    ScratchDirectory dir;
    const auto unreadable = dir.getDirectory().getChildFile ("unreadable.dfu");
    ASSERT_TRUE (writeTestImage (unreadable));
    unreadable.setReadOnly (true); // not enough alone
#ifndef _WIN32
    ASSERT_EQ (::chmod (unreadable.getFullPathName().toRawUTF8(), 0), 0);
#endif

    EXPECT_EQ (checkDfuImage (dir.getDirectory().getChildFile ("missing.dfu"), 0x7d4f, 0x0e36),
               DfuImageVerdict::missing);
    EXPECT_EQ (checkDfuImage (dir.getDirectory(), 0x7d4f, 0x0e36), DfuImageVerdict::notAFile);
#ifndef _WIN32
    if (::geteuid() != 0) // root reads it anyway
    {
        EXPECT_EQ (checkDfuImage (unreadable, 0x7d4f, 0x0e36), DfuImageVerdict::cannotOpen);
    }
#endif
}

// The copy the tool writes holds exactly the bytes that were judged good,
// and nothing is left where the verdict was not good.
TEST (DfuImageCheck, CopyHoldsTheCheckedBytesOrNothing)
{
    ScratchDirectory dir;
    const auto image = testDataDirectory().getChildFile ("images").getChildFile ("good-large.dfu");
    const auto copy = dir.getDirectory().getChildFile ("copy.dfu");

    EXPECT_EQ (checkAndCopyDfuImage (image, copy, 0x7d4f, 0x0e36), DfuImageVerdict::good);
    juce::MemoryBlock original, copied;
    ASSERT_TRUE (image.loadFileAsData (original));
    ASSERT_TRUE (copy.loadFileAsData (copied));
    EXPECT_TRUE (original == copied);

    const auto damaged = dir.getDirectory().getChildFile ("damaged.dfu");
    ASSERT_TRUE (damaged.replaceWithData (original.getData(), original.getSize() - 1));
    EXPECT_EQ (checkAndCopyDfuImage (damaged, copy, 0x7d4f, 0x0e36), DfuImageVerdict::damaged);
    EXPECT_FALSE (copy.exists());

    EXPECT_EQ (checkAndCopyDfuImage (image, copy, 0x7d4f, 0x0e36, [] { return true; }), DfuImageVerdict::copyFailed);
    EXPECT_FALSE (copy.exists());

    EXPECT_EQ (checkAndCopyDfuImage (image, dir.getDirectory().getChildFile ("no folder/copy.dfu"), 0x7d4f, 0x0e36),
               DfuImageVerdict::copyFailed);
}

// The screen: which lines the log gets, and when.
using FailureLines = ScreenFixture;

namespace
{
FakeToolRun probeWith (const std::string& output)
{
    auto run = ToolRuns::absent();
    run.stdErr = output;
    return run;
}
} // namespace

// The device that cannot be opened: no permission on Linux, no driver on
// Windows (where dfu-util's access error means the device is busy).
TEST_F (FailureLines, OpenFailureIsSaidAfterTheSecondFailedRunInARowAndOnce)
{
#ifdef _WIN32
    const auto cause = DfuFailure::noDriver;
    const char* const capture = "dfu-util/windows-probe-no-driver.out";
#else
    const auto cause = DfuFailure::noPermission;
    const char* const capture = "dfu-util/emulator-probe-no-permission.out";
#endif
    const auto line = [this, cause] { return Access::getProfile (*screen).getFailureMessage (cause); };
    start (ToolRuns::absent(), {device});
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), enteringBootloader);
    const auto before = Access::getStatusLog (*screen);

    tool->next = probeWith (readData (capture));
    tick (1);
    settleProbe();
    EXPECT_EQ (Access::getStatusLog (*screen), before) << "said after one run";

    tick (1);
    settleProbe();
    EXPECT_EQ (Access::getStatusLog (*screen), before + line());

    for (int i = 0; i < 3; ++i)
    {
        tick (1);
        settleProbe();
    }
    EXPECT_EQ (Access::getStatusLog (*screen), before + line());
    EXPECT_FALSE (Access::isBootloaderDetected (*screen));
}

TEST_F (FailureLines, FailedInstallationGetsItsLineAfterTheFailureMessages)
{
    // The cause comes after more output than one tick reads. dfu-util's
    // exit 74 has its whole output read at once (it may be the drum's
    // manifestation ending); after another exit code it is read on at the
    // installation's pace.
    for (const juce::uint32 exitCode : {74u, 1u})
    {
        SCOPED_TRACE (exitCode);
        startInBootloader();
        const auto before = Access::getStatusLog (*screen);
        const auto withLine = before + messages ({installing, installFailed})
                              + Access::getProfile (*screen).getFailureMessage (DfuFailure::deviceRefused);

        tool->next = ToolRuns::exitWith (exitCode);
        tool->next.stdOut = std::string (3000, '.') + "\n" + readData ("dfu-util/emulator-download-errwrite.out");
        clickInstall();
        settleInstall();
        EXPECT_EQ (Access::getState (*screen), installFailed);
        EXPECT_EQ (Access::getStatusLog (*screen),
                   exitCode == 74u ? withLine : before + messages ({installing, installFailed}));

        for (int i = 0; i < 20; ++i)
            tick();
        EXPECT_EQ (Access::getState (*screen), idle);
        EXPECT_EQ (Access::getStatusLog (*screen), withLine);
    }
}

TEST_F (FailureLines, DamagedImageIsRefusedWithoutRunningTheTool)
{
    startInBootloader();
    const auto image = dir.getDirectory().getChildFile ("Kiv_Drum_lib.dfu");
    ASSERT_TRUE (writeTestImage (image));
    image.appendText ("x"); // one byte more: the suffix is no longer at the end
    const auto before = Access::getStatusLog (*screen);

    clickInstall();
    EXPECT_EQ (Access::getState (*screen), installFailed);
    EXPECT_EQ (installRuns(), 0);
    EXPECT_TRUE (warnings.shown->empty());
    tick();
    EXPECT_EQ (Access::getState (*screen), idle);
    EXPECT_EQ (Access::getStatusLog (*screen),
               before + messages ({installFailed})
                   + Access::getProfile (*screen).getFailureMessage (DfuFailure::damagedImage));

    // A good image is written.
    ASSERT_TRUE (writeTestImage (image));
    Access::getInstallButton (*screen).setEnabled (true);
    clickInstall();
    EXPECT_EQ (Access::getState (*screen), installing);
    EXPECT_EQ (installRuns(), 1);
}

TEST (FailureMessages, EachCauseHasOneShortLine)
{
    SoundContentComponent::KivDrumSoundContentComponent profile;
    for (int i = 0; i <= (int) DfuFailure::imageNotCopied; ++i)
    {
        const auto text = profile.getFailureMessage ((DfuFailure) i);
        SCOPED_TRACE (text);
        EXPECT_TRUE (text.endsWithChar ('\n'));
        EXPECT_EQ (text.indexOfChar ('\n'), text.length() - 1);
        EXPECT_LE (text.length(), 76) << "longer than one line of the status box";
    }
}

// The probe that finds the bootloader meets a busy interface too: the reason
// follows the state messages of that moment, and the failed installation
// ends with it again.
TEST_F (FailureLines, BusyReasonFollowsTheStateMessagesAndEndsTheFailedInstallation)
{
    start (probeWith (readData ("dfu-util/emulator-probe-busy.out")));
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), bootloaderReady);
    const auto line = Access::getProfile (*screen).getFailureMessage (DfuFailure::deviceBusy);
    EXPECT_EQ (Access::getStatusLog (*screen), messages ({waitingForConnection, bootloaderReady}) + line);

    tool->next = probeWith (readData ("dfu-util/emulator-download-busy.out"));
    clickInstall();
    settleInstall();
    for (int i = 0; i < 5; ++i)
        tick();
    EXPECT_EQ (Access::getStatusLog (*screen),
               messages ({waitingForConnection, bootloaderReady}) + line + messages ({installing, installFailed})
                   + line);
}

// dfu-util's exit 74 after a complete download whose status read after
// completion was lost (the drum reset itself to manifest the image) is a
// completed installation; any other fault, or another exit code, is not.
TEST_F (FailureLines, DownloadWhoseOnlyFaultIsTheLostFinalStatusIsCompleted)
{
    struct Case
    {
        const char* capture;
        juce::uint32 exitCode;
        int outcome;
    };
    const Case cases[] = {
        {"emulator-download-not-manifestation-tolerant.out", 74, installCompleted},
        {"emulator-download-unplugged.out", 74, installFailed},
        {"emulator-download-not-manifestation-tolerant.out", 1, installFailed},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.capture) + ", exit " + std::to_string (c.exitCode));
        startInBootloader();
        const auto before = Access::getStatusLog (*screen);
        // More output than one tick reads is still unread when the tool ends.
        tool->next = ToolRuns::exitWith (c.exitCode);
        tool->next.stdOut = std::string (3000, '.') + "\n" + readData (std::string ("dfu-util/") + c.capture);
        clickInstall();
        settleInstall();
        EXPECT_EQ (Access::getState (*screen), c.outcome);
        for (int i = 0; i < 20; ++i)
            tick();
        if (c.outcome == installCompleted)
        {
            EXPECT_EQ (Access::getStatusLog (*screen), before + messages ({installing, installCompleted}));
        }
    }
}

// The program's own dfu-util missing, not executable or a link to nothing:
// the drum is never sent into a bootloader that nothing could find; one line
// says what is wrong. Once the tool can be started again, the road goes on.
TEST_F (FailureLines, ProbeToolThatCannotStartKeepsTheDrumInMidiMode)
{
    tool->canStart = false;
    start (ToolRuns::absent(), {device});
    for (int i = 0; i < 6; ++i)
        tick (i % 2);
    EXPECT_TRUE (midi->sent.empty());
    EXPECT_EQ (Access::getState (*screen), waitingForConnection);
    EXPECT_EQ (Access::getStatusLog (*screen),
               messages ({waitingForConnection})
                   + Access::getProfile (*screen).getFailureMessage (DfuFailure::toolMissing));

    tool->canStart = true;
    tick (1);
    settleProbe();
    EXPECT_EQ (Access::getState (*screen), enteringBootloader);
    EXPECT_EQ (midi->sent.size(), 1u);
}
