#pragma once

#include <functional>
#include <memory>

namespace Oskra::Hardware::KivUpdater
{
// Tells the message thread when a USB device has been plugged in. It costs
// nothing while nothing is plugged: the system wakes the message loop for an
// arrival, and the watch never looks by itself. It holds nothing that other
// programs see.
class UsbArrivalWatch
{
public:
    virtual ~UsbArrivalWatch() = default;
};

// Calls back on the message thread for every USB device that arrives (one
// call may stand for several arrivals that came together). A system whose
// arrivals cannot be watched gives a watch that never calls.
using UsbArrivalWatcher = std::function<std::unique_ptr<UsbArrivalWatch> (std::function<void()> onArrival)>;

// The system's watch: on Linux the device events that the kernel (or udev,
// when it runs, once its rules are applied) sends to a netlink socket, on
// Windows the USB device-interface arrival sent to a message-only window.
std::unique_ptr<UsbArrivalWatch> watchSystemUsbArrivals (std::function<void()> onArrival);
} // namespace Oskra::Hardware::KivUpdater
