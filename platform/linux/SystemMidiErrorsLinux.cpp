#include "platform/SystemMidiErrors.h"

#include <juce_core/juce_core.h>

#include <alsa/asoundlib.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// ALSA prints an error line for every listing when there is no sound device;
// the screen lists about 26 times a second, so those lines are dropped.
void ignoreAlsaError (const char*, int, const char*, int, const char*, ...) {}
} // namespace

void silenceSystemMidiErrors() { snd_lib_error_set_handler (ignoreAlsaError); }
} // namespace Oskra::Hardware::KivUpdater
