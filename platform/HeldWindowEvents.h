#pragma once

namespace Oskra::Hardware::KivUpdater
{
// Hands JUCE the window-system events that wait unhandled on the message
// thread. JUCE reads the X server's events when the connection's socket
// becomes readable; events that Xlib has already taken off the socket during
// some other call (a paint's completion check, a property read) leave it
// quiet, so a click or a key stays unhandled until more X traffic comes.
// Cheap when nothing waits: no request reaches the server. Call it on the
// message thread. Does nothing where the window system has no such queue.
void dispatchHeldWindowEvents();
} // namespace Oskra::Hardware::KivUpdater
