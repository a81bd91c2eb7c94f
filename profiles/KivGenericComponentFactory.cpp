/*
 * Turns a profile key into a newly allocated profile that the caller owns. The three return paths
 * build the same type, so an unknown or empty key still gives a usable profile and not a null
 * pointer.
 */
#include "profiles/KivGenericComponentFactory.h"

#include "profiles/KivDrumSoundContentComponent.h"

namespace Oskra::Hardware::KivUpdater
{
std::unique_ptr<KivGenericComponent> KivGenericComponentFactory::createProfile (const juce::String& key,
                                                                                ProfileEnvironment environment)
{
    using SoundContentComponent::KivDrumSoundContentComponent;

    if (key == "KivDrumSoundContentInstaller")
        return std::make_unique<KivDrumSoundContentComponent> (std::move (environment));

    // A firmware profile was planned under this key; the drum profile serves.
    if (key == "KivDrumFirmwareUpdater")
        return std::make_unique<KivDrumSoundContentComponent> (std::move (environment));

    // Moving the environment in several branches is fine, because a single return runs per call.
    return std::make_unique<KivDrumSoundContentComponent> (std::move (environment));
}
} // namespace Oskra::Hardware::KivUpdater
