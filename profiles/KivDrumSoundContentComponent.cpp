#include "profiles/KivDrumSoundContentComponent.h"

#include "appearance/Theme.h"
#include "profiles/DfuImageCheck.h"
#include "profiles/InstallerState.h"

namespace Oskra::Hardware::KivUpdater::SoundContentComponent
{
KivDrumSoundContentComponent::KivDrumSoundContentComponent (ProfileEnvironment environmentToUse)
    : KivGenericComponent (environmentToUse.toolLauncher())
    , environment (std::move (environmentToUse))
{
    title = "Sound Content Installer";
    deviceName = "KIV Rivu";
    bootloaderUsbId = "ID 7d4f:0e36";

    stateMessages[waitingForConnection] = "Waiting for connection...\n";
    stateMessages[enteringBootloader] = "MIDI connection established.\nEntering Bootloader Mode...\n";
    stateMessages[connectionFailed] =
        "MIDI connection not established.\nPlease close the app and restart your KIV Rivu.\n";
    stateMessages[bootloaderReady] =
        "Device is now in Bootloader Mode.\nClick the INSTALL button to install the Sound Content.\n";
    stateMessages[bootloaderFailed] = "Cannot enter Bootloader Mode.\nPlease restart the app.";
    stateMessages[installing] = "Sound Content installation in progress. Please wait.\n";
    stateMessages[installCompleted] =
        "Sound Content installation completed.\nPlease close the app and restart your KIV Rivu.\n";
    stateMessages[installFailed] =
        "Sound Content installation failed.\nPlease close the app and restart your KIV Rivu.\n";
    bootloaderBesideMidiMessage = "A KIV Rivu already in Bootloader Mode was found: it gets the Sound Content.\n";

    // Why a run failed and the one thing that helps, each a line of its own
    // short enough for one line of the status box.
    failureMessages[DfuFailure::noPermission] =
        "No USB access to the drum: install the app's package and run it locally.\n";
    failureMessages[DfuFailure::noDriver] =
        "The drum's USB bootloader needs the WinUSB driver: install it with Zadig.\n";
    failureMessages[DfuFailure::usbUnsupported] =
        "Linux's USB layer cannot open the drum's bootloader: try another computer.\n";
    failureMessages[DfuFailure::severalDevices] =
        "Another device that takes updates is plugged in: unplug all but the drum.\n";
    failureMessages[DfuFailure::deviceBusy] = "Another program is using the drum over USB: close that program.\n";
    failureMessages[DfuFailure::imageMissing] =
        "Cannot read the sound content file " + contentFileName + ": download it again.\n";
    failureMessages[DfuFailure::deviceGone] =
        "The drum was disconnected during the installation: check its USB cable.\n";
    failureMessages[DfuFailure::deviceRefused] =
        "The drum could not store the sound content: restart it and try again.\n";
    failureMessages[DfuFailure::toolMissing] =
        "dfu-util is missing from the app's folder: unpack or install the app again.\n";
    unopenedOutputMessage = "Another program is using the drum over MIDI: close that program.\n";
    failureMessages[DfuFailure::damagedImage] = "Sound content file damaged or not for this drum: download it again.\n";
}

KivDrumSoundContentComponent::~KivDrumSoundContentComponent()
{
    // Closing the program during an installation ends the tool at once.
    installProcess->kill();
}

void KivDrumSoundContentComponent::initialisePaths()
{
    dfuUtilFile = environment.executableDirectory().getChildFile (dfuUtilName).getFullPathName();
    contentFile = environment.executableDirectory().getChildFile (contentFileName).getFullPathName();
}

juce::StringArray KivDrumSoundContentComponent::createInstallArguments() const
{
    juce::StringArray arguments;
    arguments.add (dfuUtilFile);
    arguments.add ("-c");
    arguments.add ("1");
    arguments.add ("-i");
    arguments.add ("0");
    arguments.add ("-a");
    arguments.add ("1");
    arguments.add ("-D");
    arguments.add (contentFile);
    arguments.add ("-v");
    return arguments;
}

void KivDrumSoundContentComponent::startInstallation (int& newState, bool bootloaderDetected, int /*deviceIndex*/)
{
    const auto arguments = createInstallArguments();

    if (bootloaderDetected && dfuUtilFile.isNotEmpty() && contentFile.isNotEmpty())
    {
        // One installation at a time: a tool that still runs is left alone
        // and no second one is started.
        if (installProcess->isRunning())
            return;

        // An image that dfu-util would write although it is damaged or made
        // for another device is refused before anything reaches the drum. A
        // missing or unreadable one is left to the tool, which says so.
        const auto verdict = checkDfuImage (juce::File (contentFile), bootloaderVendorId, bootloaderProductId);
        if (verdict == DfuImageVerdict::damaged || verdict == DfuImageVerdict::foreign)
        {
            installRefusal = DfuFailure::damagedImage;
            newState = installFailed;
            return;
        }

        // A tool that cannot be started is a failed installation, reported
        // like any other failure rather than leaving the screen silent.
        if (installProcess->start (arguments, ToolProcess::wantStdOut | ToolProcess::wantStdErr))
        {
            newState = installing;
            return;
        }
        installRefusal = DfuFailure::toolMissing;
        newState = installFailed;
        return;
    }

    newState = installFailed;
    environment.showWarning ("Warning", "Wrong paths");
}

juce::MidiMessage KivDrumSoundContentComponent::createBootloaderMessage()
{
    // Manufacturer id 00 3C 52, the fixed command bytes, then "BOOT KIV" and a
    // terminating zero; createSysExMessage adds F0 and F7 around them.
    static constexpr juce::uint8 payload[] =
        {0x00, 0x3C, 0x52, 0x02, 0x02, 0x11, 0x00, 0x42, 0x4F, 0x4F, 0x54, 0x20, 0x4B, 0x49, 0x56, 0x00};
    return juce::MidiMessage::createSysExMessage (payload, (int) sizeof (payload));
}
} // namespace Oskra::Hardware::KivUpdater::SoundContentComponent
