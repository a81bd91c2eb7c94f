#pragma once

#include "profiles/KivGenericComponent.h"
#include "profiles/ProfileEnvironment.h"

namespace Oskra::Hardware::KivUpdater
{
// Makes a device profile from a key. Every key yields the drum
// sound-content profile, the only one there is.
class KivGenericComponentFactory
{
public:
    virtual ~KivGenericComponentFactory() = default;

    std::unique_ptr<KivGenericComponent> createProfile (const juce::String& key, ProfileEnvironment environment = {});
};
} // namespace Oskra::Hardware::KivUpdater
