#include "platform/UeventMessage.h"
#include "platform/UsbArrivalWatch.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// The netlink groups of device events: the kernel's, sent as the device
// appears, and udev's, sent once udev has applied its rules (the device
// node's permissions among them).
constexpr unsigned kernelEvents = 1;
constexpr unsigned udevEvents = 2;

// A uevent netlink socket on JUCE's event loop: the loop wakes only when an
// event arrives. Receiving device events needs no privilege, and the socket
// is nothing other programs can see or reach.
class NetlinkUsbArrivalWatch final : public UsbArrivalWatch
{
public:
    explicit NetlinkUsbArrivalWatch (std::function<void()> onArrivalToCall)
        : onArrival (std::move (onArrivalToCall))
    {
        socketFd = ::socket (AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
        if (socketFd < 0)
            return;

        // Where udev runs, its events come after its rules: a probe started
        // on the kernel's could meet a device node not yet opened to the
        // user.
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = ::access ("/run/udev/control", F_OK) == 0 ? udevEvents : kernelEvents;
        if (::bind (socketFd, reinterpret_cast<sockaddr*> (&address), sizeof address) != 0)
        {
            ::close (socketFd);
            socketFd = -1;
            return;
        }

        juce::LinuxEventLoop::registerFdCallback (socketFd, [this] (int) { readEvents(); });
    }

    ~NetlinkUsbArrivalWatch() override
    {
        if (socketFd < 0)
            return;
        juce::LinuxEventLoop::unregisterFdCallback (socketFd);
        ::close (socketFd);
    }

private:
    // Every waiting event is read; one call stands for all the arrivals
    // among them.
    void readEvents()
    {
        bool arrived = false;
        for (;;)
        {
            const auto size = ::recv (socketFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size < 0 && errno == EINTR)
                continue;
            // Events were dropped while the socket was full: one of them
            // may have been an arrival.
            if (size < 0 && errno == ENOBUFS)
            {
                arrived = true;
                continue;
            }
            if (size <= 0)
                break;
            arrived = arrived || isUsbDeviceArrival (buffer, (size_t) size);
        }

        if (arrived)
            onArrival();
    }

    std::function<void()> onArrival;
    int socketFd = -1;
    char buffer[8192];
};
} // namespace

std::unique_ptr<UsbArrivalWatch> watchSystemUsbArrivals (std::function<void()> onArrival)
{
    return std::make_unique<NetlinkUsbArrivalWatch> (std::move (onArrival));
}
} // namespace Oskra::Hardware::KivUpdater
