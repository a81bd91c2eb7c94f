// The process entry point: hands the application to JUCE and runs it.

#include "app/KIVDrumFirmwareUpdaterApplication.h"
#include "platform/QuitSignals.h"
#include "platform/SystemFonts.h"

extern "C" JUCE_MAIN_FUNCTION
{
    // Before any thread or tool exists.
    Oskra::Hardware::KivUpdater::resetInheritedChildSignal();
    Oskra::Hardware::KivUpdater::keepJuceAwayFromSystemFonts();

    juce::JUCEApplicationBase::createInstance = &Oskra::Hardware::KivUpdater::createApplication;
    return juce::JUCEApplicationBase::main (JUCE_MAIN_FUNCTION_ARGS);
}
