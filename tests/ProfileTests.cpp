/*
 * Checks the drum profile that the factory makes: its fixed texts, the paths it works out, the
 * arguments and MIDI message it builds, and the cases in which it refuses to install. Some tests
 * create the profile without an environment, so its paths fall beside the test binary; others pass
 * one that points at a scratch directory and records warnings. Paths stay empty until
 * initialisePaths is called, and both the path and the refusal tests depend on that order. The
 * last test runs this same binary again as a child process to see which directory it reports.
 */
#include "FakeToolLauncher.h"
#include "TestSupport.h"
#include "harness/DfuUtilArguments.h"
#include "profiles/InstallerState.h"
#include "profiles/KivDrumSoundContentComponent.h"
#include "profiles/KivGenericComponentFactory.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>

using namespace KivTests;
using Oskra::Hardware::KivUpdater::SoundContentComponent::KivDrumSoundContentComponent;

namespace
{
// The environment puts the scratch directory in the place of the executable's, so the paths that
// initialisePaths works out fall inside it.
std::unique_ptr<KivGenericComponent> makeProfile (const juce::File& directory, const WarningRecorder& warnings)
{
    return KivGenericComponentFactory().createProfile ("KivDrumSoundContentInstaller",
                                                       makeEnvironment (directory, warnings));
}

// The path getters and createInstallArguments are reached through the concrete type. The cast to a
// reference throws std::bad_cast for another type, so a wrong profile fails the test at once.
KivDrumSoundContentComponent& asDrum (KivGenericComponent& profile)
{
    return dynamic_cast<KivDrumSoundContentComponent&> (profile);
}
} // namespace

TEST (Profile, NamesAndIdentifier)
{
    auto profile = KivGenericComponentFactory().createProfile ("KivDrumSoundContentInstaller");
    EXPECT_EQ (profile->getTitle(), "Sound Content Installer");
    EXPECT_EQ (profile->getDeviceName(), "KIV Rivu");
    EXPECT_EQ (profile->getBootloaderUsbId(), "ID 7d4f:0e36");
}

TEST (Profile, StateMessagesByteForByte)
{
    // States 8, 9 and -1 have no message and must give an empty string.
    const std::pair<int, const char*> expected[] = {
        {0, "Waiting for connection...\n"},
        {1, "MIDI connection established.\nEntering Bootloader Mode...\n"},
        {2, "MIDI connection not established.\nPlease close the app and restart your KIV Rivu.\n"},
        {3, "Device is now in Bootloader Mode.\nClick the INSTALL button to install the Sound Content.\n"},
        {4, "Cannot enter Bootloader Mode.\nPlease restart the app."},
        {5, "Sound Content installation in progress. Please wait.\n"},
        {6, "Sound Content installation completed.\nPlease close the app and restart your KIV Rivu.\n"},
        {7, "Sound Content installation failed.\nPlease close the app and restart your KIV Rivu.\n"},
        {8, ""},
        {9, ""},
        {-1, ""},
    };

    auto profile = KivGenericComponentFactory().createProfile ("KivDrumSoundContentInstaller");
    for (const auto& [state, text] : expected)
    {
        const auto message = profile->getStateMessage (state).toStdString();
        EXPECT_EQ (message, std::string (text)) << "state " << state;
        // Asking again gives the same, also for states without a message.
        EXPECT_EQ (profile->getStateMessage (state).toStdString(), message) << "state " << state;
    }
    // Of the texts in the table only that of state 4 lacks a final line feed, and it has to stay
    // so.
    EXPECT_FALSE (profile->getStateMessage (bootloaderFailed).endsWith ("\n"));
}

TEST (Profile, NeutralBeforeAnyInstallation)
{
    auto profile = KivGenericComponentFactory().createProfile ("KivDrumSoundContentInstaller");
    char buffer[16];
    EXPECT_FALSE (profile->isInstallRunning());
    // An empty optional keeps "nothing has run yet" apart from an exit code of 0.
    EXPECT_FALSE (profile->getInstallExitCode().has_value());
    EXPECT_EQ (profile->readInstallOutput (buffer, (int) sizeof (buffer)), 0);
}

TEST (Profile, PathsAreAbsoluteInTheExecutableDirectory)
{
    auto profile = KivGenericComponentFactory().createProfile ("KivDrumSoundContentInstaller");
    auto& drum = asDrum (*profile);
    // Creating the profile does not work out the paths; only the call below does.
    EXPECT_TRUE (drum.getDfuUtilFile().isEmpty());
    EXPECT_TRUE (drum.getContentFile().isEmpty());

    profile->initialisePaths();

    const auto exeDir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const juce::File tool (drum.getDfuUtilFile());
    const juce::File content (drum.getContentFile());
    EXPECT_TRUE (juce::File::isAbsolutePath (drum.getDfuUtilFile()));
    EXPECT_EQ (tool.getParentDirectory(), exeDir);
    EXPECT_EQ (tool.getFileName(), "dfu-util");
    EXPECT_EQ (content.getParentDirectory(), exeDir);
    EXPECT_EQ (content.getFileName(), "Kiv_Drum_lib.dfu");
    // The path is made from the name alone, whether or not the file is there. This fails if a
    // dfu-util is ever put beside the test binary.
    EXPECT_FALSE (tool.exists());

    // Asking again gives the same paths.
    const auto first = drum.getDfuUtilFile();
    profile->initialisePaths();
    EXPECT_EQ (drum.getDfuUtilFile(), first);
}

TEST (Profile, InstallArgumentsKeepPathsWhole)
{
    // Spaces, both kinds of quote and a two-byte UTF-8 letter: a path that was joined into a
    // command line and split again would come apart here.
    ScratchDirectory dir ("kiv dir with spaces 'and' \"quotes\" \xc3\xbc");
    WarningRecorder warnings;
    auto profile = makeProfile (dir.getDirectory(), warnings);
    profile->initialisePaths();

    const auto toolFile = dir.getDirectory().getChildFile ("dfu-util").getFullPathName();
    const auto imageFile = dir.getDirectory().getChildFile ("Kiv_Drum_lib.dfu").getFullPathName();
    EXPECT_EQ (asDrum (*profile).createInstallArguments(), expectedInstallArguments (toolFile, imageFile));
}

TEST (Profile, BootloaderMessageIsTheEighteenBytes)
{
    const std::vector<juce::uint8> expected{0xF0,
                                            0x00,
                                            0x3C,
                                            0x52,
                                            0x02,
                                            0x02,
                                            0x11,
                                            0x00,
                                            0x42,
                                            0x4F,
                                            0x4F,
                                            0x54,
                                            0x20,
                                            0x4B,
                                            0x49,
                                            0x56,
                                            0x00,
                                            0xF7};
    auto profile = KivGenericComponentFactory().createProfile ("KivDrumSoundContentInstaller");
    // The second round shows that building the message uses nothing up: both calls give the same
    // bytes.
    for (int call = 0; call < 2; ++call)
    {
        const auto message = profile->createBootloaderMessage();
        // The pointer leads into the message's own storage, so the message is kept in a local for
        // as long as the bytes are read.
        const auto* raw = message.getRawData();
        EXPECT_EQ (std::vector<juce::uint8> (raw, raw + message.getRawDataSize()), expected);
        EXPECT_EQ (message.getTimeStamp(), 0.0);
        EXPECT_TRUE (message.isSysEx());
    }
}

// The name is separate from the key because gtest accepts only letters, digits and underscores in
// a case name, which "" and "something else" are not.
struct FactoryKeyCase
{
    const char* name;
    const char* key;

    // Names the case in gtest's messages.
    friend void PrintTo (const FactoryKeyCase& c, std::ostream* os) { *os << c.name; }
};

class ProfileFactoryKey : public ::testing::TestWithParam<FactoryKeyCase>
{
};

// The key does not have to match: an empty, unknown or differently cased one still gives the drum
// profile, never null.
TEST_P (ProfileFactoryKey, GivesTheDrumProfile)
{
    auto profile = KivGenericComponentFactory().createProfile (GetParam().key);
    // Stops the test here on null, as the lines below dereference the profile.
    ASSERT_NE (profile, nullptr);
    EXPECT_NE (dynamic_cast<KivDrumSoundContentComponent*> (profile.get()), nullptr);
    EXPECT_EQ (profile->getTitle(), "Sound Content Installer");
}

INSTANTIATE_TEST_SUITE_P (ProfileFactory,
                          ProfileFactoryKey,
                          ::testing::Values (FactoryKeyCase{"soundContent", "KivDrumSoundContentInstaller"},
                                             FactoryKeyCase{"firmware", "KivDrumFirmwareUpdater"},
                                             FactoryKeyCase{"empty", ""},
                                             FactoryKeyCase{"unknown", "something else"},
                                             FactoryKeyCase{"otherLetterCase", "kivdrumsoundcontentinstaller"}),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ProfileFactory, EachProfileIsIndependent)
{
    KivGenericComponentFactory factory;
    auto first = factory.createProfile ("KivDrumSoundContentInstaller");
    auto second = factory.createProfile ("KivDrumSoundContentInstaller");
    EXPECT_NE (first.get(), second.get());
    // Working out the paths of the first must leave those of the second empty, which they would
    // not be if the profiles shared them.
    first->initialisePaths();
    EXPECT_TRUE (asDrum (*second).getDfuUtilFile().isEmpty());
}

struct RefusalCase
{
    const char* name;
    bool initialisePaths;
    bool bootloaderDetected;

    // Names the case in gtest's messages.
    friend void PrintTo (const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class ProfileInstallRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P (ProfileInstallRefusal, WarnsAndFailsWithoutStartingTheTool)
{
    const auto& c = GetParam();
    ScratchDirectory dir;
    WarningRecorder warnings;
    // Shared with the fake launcher, so the test can read afterwards which runs were started.
    auto tool = std::make_shared<FakeToolState>();
    auto environment = makeEnvironment (dir.getDirectory(), warnings);
    environment.toolLauncher = makeFakeToolLauncher (tool);
    auto profile = KivGenericComponentFactory().createProfile ("KivDrumSoundContentInstaller", environment);
    if (c.initialisePaths)
        profile->initialisePaths();

    // Starts at a value other than installFailed, so the check below proves that startInstallation
    // wrote the new state.
    int newState = enteringBootloader;
    profile->startInstallation (newState, c.bootloaderDetected, 0);

    EXPECT_EQ (newState, installFailed);
    // One warning even when both conditions are missing, as in the case "neither". It must stop
    // the test on failure, since front() on an empty list is undefined.
    ASSERT_EQ (warnings.shown->size(), 1u);
    EXPECT_EQ (warnings.shown->front().title, "Warning");
    EXPECT_EQ (warnings.shown->front().message, "Wrong paths");
    EXPECT_FALSE (profile->isInstallRunning());
    EXPECT_TRUE (tool->starts.empty());
}

// Refused unless the bootloader was detected and the paths were worked out.
INSTANTIATE_TEST_SUITE_P (ProfileInstall,
                          ProfileInstallRefusal,
                          ::testing::Values (RefusalCase{"bootloaderNotDetected", true, false},
                                             RefusalCase{"pathsNeverWorkedOut", false, true},
                                             RefusalCase{"neither", false, false}),
                          [] (const auto& info) { return std::string (info.param.name); });

// Started by its bare name from the PATH, in another working directory, the
// program still finds its tools beside the file that runs, never in the
// user's working directory.
TEST (ExecutableDirectory, IsWhereTheRunningFileIsWhateverTheWorkingDirectory)
{
    // The child's part: with the variable set, the test prints its directory and returns. Without
    // this branch each child would start another.
    if (std::getenv ("KIV_REPORT_EXECUTABLE_DIRECTORY") != nullptr)
    {
        std::cout << "EXECUTABLE_DIRECTORY=" << runningExecutableDirectory().getFullPathName() << std::endl;
        return;
    }

    ScratchDirectory elsewhere ("kiv path dir");
    // On Linux this link leads to the binary's real file, so its parent is the expected answer
    // even when the binary is started through kiv-self.
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget();
    ASSERT_TRUE (self.createSymbolicLink (elsewhere.getDirectory().getChildFile ("kiv-self"), true));

    juce::ChildProcess run;
    // The "sh" after the script becomes $0 and the directory $1, so its spaces need no escaping.
    // The directory is at once the working directory, the whole PATH and the home of the link, so
    // a program that went by any of these would report it. The filter keeps the child to this one
    // test.
    ASSERT_TRUE (run.start (
        juce::StringArray{"/bin/sh",
                          "-c",
                          "cd \"$1\" && KIV_REPORT_EXECUTABLE_DIRECTORY=1 PATH=\"$1\" exec kiv-self "
                          "--gtest_filter=ExecutableDirectory.IsWhereTheRunningFileIsWhateverTheWorkingDirectory",
                          "sh",
                          elsewhere.getDirectory().getFullPathName()}));
    const auto output = run.readAllProcessOutput();

    // The line feed closes the match, so a longer path that merely begins with the right one does
    // not pass.
    EXPECT_TRUE (output.contains ("EXECUTABLE_DIRECTORY=" + self.getParentDirectory().getFullPathName() + "\n"))
        << output;
    // Has no line feed, so a directory below the scratch one is refused as well.
    EXPECT_FALSE (output.contains ("EXECUTABLE_DIRECTORY=" + elsewhere.getDirectory().getFullPathName())) << output;
}
