#pragma once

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
    juce::MidiMessage createBootloaderMessage() override;

    // The install command's argument list for the current paths.
    juce::StringArray createInstallArguments() const;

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
};
} // namespace Oskra::Hardware::KivUpdater::SoundContentComponent
