#pragma once

// Plain literals, so that the Windows resource compiler can read this file
// too; the program reads them through the juce::String constants below.
#define KIV_PROJECT_NAME "KIV Rivu Sound Content Installer"
#define KIV_PROJECT_VERSION "1.0.0"
#define KIV_PROJECT_VERSION_NUMBERS 1, 0, 0, 0
#define KIV_COMPANY_NAME "Oskra Hardware"

#ifndef RC_INVOKED
    #include <juce_core/juce_core.h>

namespace Oskra::Hardware::KivUpdater
{
const juce::String projectName (KIV_PROJECT_NAME);
const juce::String projectVersion (KIV_PROJECT_VERSION);
} // namespace Oskra::Hardware::KivUpdater
#endif
