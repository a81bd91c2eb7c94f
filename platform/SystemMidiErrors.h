#pragma once

namespace Oskra::Hardware::KivUpdater
{
// Stops the system's MIDI layer from printing an error line for every
// listing of the outputs when there is no sound device. Does nothing where
// the layer prints none.
void silenceSystemMidiErrors();
} // namespace Oskra::Hardware::KivUpdater
