#pragma once

namespace Oskra::Hardware::KivUpdater
{
// Keeps JUCE away from the system's font files. The program draws every text
// in its two embedded fonts, but JUCE on Linux opens every font file of the
// system when it makes its first typeface, which makes the first paint the
// slower the more fonts are installed. Changes the process environment, so
// call it first thing in main, before JUCE starts and before any thread
// runs. Does nothing where JUCE does not scan font files.
void keepJuceAwayFromSystemFonts();
} // namespace Oskra::Hardware::KivUpdater
