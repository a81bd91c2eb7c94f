#include "platform/SystemMidiErrors.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
    #include <alsa/asoundlib.h>
#endif

namespace Oskra::Hardware::KivUpdater
{
#if JUCE_LINUX
namespace
{
// ALSA prints an error line for every listing when there is no sound device;
// the screen lists about 26 times a second, so those lines are dropped.
void ignoreAlsaError (const char*, int, const char*, int, const char*, ...) {}
} // namespace

void silenceSystemMidiErrors() { snd_lib_error_set_handler (ignoreAlsaError); }
#else
void silenceSystemMidiErrors() {}
#endif
} // namespace Oskra::Hardware::KivUpdater
