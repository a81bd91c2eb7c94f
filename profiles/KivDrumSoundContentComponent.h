#pragma once

#include "profiles/CheckedImageCopy.h"
#include "profiles/KivGenericComponent.h"
#include "profiles/ProfileEnvironment.h"

namespace Oskra::Hardware::KivUpdater::SoundContentComponent
{
// The profile that writes the sound-content image into the KIV Rivu.
class KivDrumSoundContentComponent : public KivGenericComponent
{
public:
    explicit KivDrumSoundContentComponent (ProfileEnvironment environment = {});
    ~KivDrumSoundContentComponent() override;

    void initialisePaths() override;
    void startInstallation (int& newState, bool bootloaderDetected, int deviceIndex) override;
    void continueInstallation (int& newState) override;
    bool isInstallPreparing() const override { return imageCopy != nullptr; }
    void releaseInstallation() override;

    // Waits up to the given time for the image check under way (if any) to
    // end; continueInstallation then takes the installation on.
    bool waitForImageCheck (int milliseconds) { return imageCopy == nullptr || imageCopy->waitForEnd (milliseconds); }
    juce::MidiMessage createBootloaderMessage() override;

    // The install command's argument list for the current paths, with the
    // image at imageToWrite (the checked copy) when one is given.
    juce::StringArray createInstallArguments (const juce::String& imageToWrite = {}) const;

    const juce::String& getDfuUtilFile() const { return dfuUtilFile; }
    const juce::String& getContentFile() const { return contentFile; }

    // The bootloader's USB IDs, which an image's DFU suffix must name (or
    // leave open with 0xffff).
    static constexpr juce::uint16 bootloaderVendorId = 0x7d4f;
    static constexpr juce::uint16 bootloaderProductId = 0x0e36;

private:
    ProfileEnvironment environment;
    juce::String dfuUtilFile;
    juce::String contentFile;

    // The image is checked while it is copied into the run's private folder,
    // and the tool writes the copy: what reaches the drum is exactly what was
    // checked, whatever happens to the file beside the program meanwhile.
    std::unique_ptr<CheckedImageCopy> imageCopy;
    juce::File checkedCopy;
};
} // namespace Oskra::Hardware::KivUpdater::SoundContentComponent
