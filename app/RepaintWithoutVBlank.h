#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskra::Hardware::KivUpdater
{
// Makes a window show its changes even where the display system never
// reports a vertical blank.
//
// JUCE 7 holds a window's repaints until the next vertical blank of the
// display the window is on. On Windows it waits for that with DXGI
// (IDXGIOutput::WaitForVBlank on the output whose monitor shows the window);
// when no DXGI output belongs to that monitor, or the wait fails, JUCE sleeps
// and tries again forever and the window shows its first frame only. That
// happens in sessions whose display has no DXGI output (a remote or
// virtual-machine display driven without a graphics driver that has one) and
// under wine, which does not implement the wait. While no vertical blank has
// come for a while, this paints what is pending on a timer of its own; while
// they come, it only looks every half second.
class RepaintWithoutVBlank : private juce::Timer
{
public:
    explicit RepaintWithoutVBlank (juce::Component& window);
    ~RepaintWithoutVBlank() override;

    // Checks this often; a vertical blank within twice this is taken as
    // the display system doing its job.
    static constexpr int intervalMs = 50;

    // How often it looks while vertical blanks come.
    static constexpr int idleIntervalMs = 500;

private:
    void timerCallback() override;

    juce::Component& window;
    juce::VBlankAttachment vBlank;
    double lastVBlankMs = 0;
};
} // namespace Oskra::Hardware::KivUpdater
