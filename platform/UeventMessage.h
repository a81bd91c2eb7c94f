#pragma once

#include <cstddef>

namespace Oskra::Hardware::KivUpdater
{
// Whether one device-event message, as read from a Linux uevent netlink
// socket, says that a USB device was added. Two forms arrive there: the
// kernel's ("add@/devices/...", then KEY=value strings) and udev's (a
// "libudev" header that points at the same KEY=value strings). Anything
// else, and anything cut short, is not an arrival.
bool isUsbDeviceArrival (const char* message, size_t size);
} // namespace Oskra::Hardware::KivUpdater
