#include "platform/HeldWindowEvents.h"

#include <juce_events/juce_events.h>

// JUCE's X11 layer (its XWindowSystem and Xlib's entry points) is made
// visible by this switch, as JUCE's own modules do; the run loop's hook
// for one descriptor is declared in juce_events' internal header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskra::Hardware::KivUpdater
{
void dispatchHeldWindowEvents()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || !windowSystem->isX11Available())
        return;

    auto* display = windowSystem->getDisplay();
    if (display == nullptr)
        return;

    auto& x = *juce::X11Symbols::getInstance();
    int held = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        held = x.xEventsQueued (display, QueuedAlready);
    }

    // JUCE's own reader for the connection drains Xlib's queue, as it does
    // when the socket wakes it.
    if (held > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x.xConnectionNumber (display));
}
} // namespace Oskra::Hardware::KivUpdater
