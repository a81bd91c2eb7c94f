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
        "The sound content file " + contentFileName + " must be in the program's folder.\n";
    failureMessages[DfuFailure::deviceGone] =
        "The drum was disconnected during the installation: check its USB cable.\n";
    failureMessages[DfuFailure::deviceRefused] =
        "The drum could not store the sound content: restart it and try again.\n";
    failureMessages[DfuFailure::toolMissing] =
        "dfu-util is missing from the app's folder: unpack or install the app again.\n";
    unopenedOutputMessage = "Another program is using the drum over MIDI: close that program.\n";
    failureMessages[DfuFailure::damagedImage] = "Sound content file damaged or not for this drum: download it again.\n";
    failureMessages[DfuFailure::imageNotAFile] =
        contentFileName + " is not a file: put the sound content file there.\n";
#ifdef _WIN32
    failureMessages[DfuFailure::imageCannotOpen] =
        "Cannot open " + contentFileName + ": close the program that holds it open.\n";
#else
    failureMessages[DfuFailure::imageCannotOpen] =
        "No permission to read " + contentFileName + ": make it readable for your user.\n";
#endif
    failureMessages[DfuFailure::imageNotCopied] =
        "No room for a copy of the sound content file: free some disk space.\n";
}

KivDrumSoundContentComponent::~KivDrumSoundContentComponent()
{
    // Closing the program during an installation ends the tool at once.
    installProcess->kill();
    imageCopy.reset();
    releaseInstallation();
}

void KivDrumSoundContentComponent::initialisePaths()
{
    dfuUtilFile = environment.executableDirectory().getChildFile (dfuUtilName).getFullPathName();
    contentFile = environment.executableDirectory().getChildFile (contentFileName).getFullPathName();
}

juce::StringArray KivDrumSoundContentComponent::createInstallArguments (const juce::String& imageToWrite) const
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
    arguments.add (imageToWrite.isNotEmpty() ? imageToWrite : contentFile);
    arguments.add ("-v");
    return arguments;
}

void KivDrumSoundContentComponent::startInstallation (int& newState, bool bootloaderDetected, int /*deviceIndex*/)
{
    if (bootloaderDetected && dfuUtilFile.isNotEmpty() && contentFile.isNotEmpty())
    {
        // One installation at a time: a tool that still runs, or an image
        // still being checked, is left alone and no second one is started.
        if (installProcess->isRunning() || imageCopy != nullptr)
            return;

        releaseInstallation();
        const auto folder = environment.privateDirectory();
        if (folder == juce::File())
        {
            installRefusal = DfuFailure::imageNotCopied;
            newState = installFailed;
            return;
        }

        // The check reads the whole image, which takes a while for a large
        // one: it runs beside the message thread, and continueInstallation
        // starts the tool once it is over.
        checkedCopy = folder.getChildFile (contentFileName);
        imageCopy = std::make_unique<CheckedImageCopy> (juce::File (contentFile),
                                                        checkedCopy,
                                                        bootloaderVendorId,
                                                        bootloaderProductId);
        return;
    }

    newState = installFailed;
    environment.showWarning ("Warning", "Wrong paths");
}

void KivDrumSoundContentComponent::continueInstallation (int& newState)
{
    if (imageCopy == nullptr || !imageCopy->isDone())
        return;

    const auto verdict = imageCopy->getVerdict();
    imageCopy.reset();

    // An image that dfu-util would write although it is damaged or made for
    // another device is refused before anything reaches the drum, and so is
    // one that is not there or cannot be read, each with its reason.
    static const std::map<DfuImageVerdict, DfuFailure> refusals = {
        {DfuImageVerdict::missing, DfuFailure::imageMissing},
        {DfuImageVerdict::notAFile, DfuFailure::imageNotAFile},
        {DfuImageVerdict::cannotOpen, DfuFailure::imageCannotOpen},
        {DfuImageVerdict::damaged, DfuFailure::damagedImage},
        {DfuImageVerdict::foreign, DfuFailure::damagedImage},
        {DfuImageVerdict::copyFailed, DfuFailure::imageNotCopied},
    };
    if (const auto refusal = refusals.find (verdict); refusal != refusals.end())
    {
        installRefusal = refusal->second;
        newState = installFailed;
        releaseInstallation();
        return;
    }

    // A tool that cannot be started is a failed installation, reported like
    // any other failure rather than leaving the screen silent.
    const auto arguments = createInstallArguments (checkedCopy.getFullPathName());
    if (installProcess->start (arguments, ToolProcess::wantStdOut | ToolProcess::wantStdErr))
    {
        newState = installing;
        return;
    }
    installRefusal = DfuFailure::toolMissing;
    newState = installFailed;
}

void KivDrumSoundContentComponent::releaseInstallation()
{
    // A copy as large as the image need not wait for the end of the program,
    // nor fill the temporary folder (often memory) while the window stays.
    if (imageCopy == nullptr && !installProcess->isRunning() && checkedCopy != juce::File())
        checkedCopy.deleteFile();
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
