#include "platform/UeventMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace Oskra::Hardware::KivUpdater;
using namespace std::string_literals;

namespace
{
const auto usbDeviceAdded = "ACTION=add\0DEVPATH=/devices/pci0000:00/usb1/1-5\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"
                            "PRODUCT=7d4f/e36/100\0SEQNUM=4711\0"s;

std::string kernelMessage (const std::string& properties, const std::string& action = "add")
{
    return action + "@/devices/pci0000:00/usb1/1-5"s + '\0' + properties;
}

// udev's form: the "libudev" header of 40 bytes, then the properties at the
// offset and with the length it gives (in this machine's byte order).
std::string udevMessage (const std::string& properties, uint32_t offset = 40, uint32_t length = 0)
{
    std::string header (40, '\0');
    std::memcpy (header.data(), "libudev", 8);
    const uint32_t magic = 0xcafe1dea, headerSize = 40;
    length = length != 0 ? length : (uint32_t) properties.size();
    std::memcpy (header.data() + 8, &magic, 4);
    std::memcpy (header.data() + 12, &headerSize, 4);
    std::memcpy (header.data() + 16, &offset, 4);
    std::memcpy (header.data() + 20, &length, 4);
    return header + properties;
}

bool arrival (const std::string& message) { return isUsbDeviceArrival (message.data(), message.size()); }
} // namespace

TEST (UeventMessage, OnlyAWholeUsbDeviceAddedIsAnArrivalInEitherForm)
{
    const auto interfaceAdded = "ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"s;
    const auto removed = "ACTION=remove\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s;
    const auto soundAdded = "ACTION=add\0SUBSYSTEM=sound\0"s;
    // A property whose name ends like one looked for is another property.
    const auto lookalike = "ACTION=add\0XSUBSYSTEM=usb\0DEVTYPE=usb_device\0"s;

    for (const auto& form : {kernelMessage ("", ""), udevMessage ("")})
    {
        const auto udev = form.substr (0, 7) == "libudev";
        auto make = [udev] (const std::string& properties)
        { return udev ? udevMessage (properties) : kernelMessage (properties); };
        SCOPED_TRACE (udev ? "udev" : "kernel");

        EXPECT_TRUE (arrival (make (usbDeviceAdded)));
        // The last property needs no terminating NUL.
        EXPECT_TRUE (arrival (make (usbDeviceAdded.substr (0, usbDeviceAdded.size() - 1))));
        EXPECT_FALSE (arrival (make (interfaceAdded)));
        EXPECT_FALSE (arrival (make (removed)));
        EXPECT_FALSE (arrival (make (soundAdded)));
        EXPECT_FALSE (arrival (make (lookalike)));
    }
}

TEST (UeventMessage, MessagesCutShortOrPointingPastTheirEndAreNotArrivals)
{
    EXPECT_FALSE (arrival (""));
    EXPECT_FALSE (arrival ("add@/devices/usb1/1-5")); // no properties, no NUL
    EXPECT_FALSE (arrival ("libudev\0\x01\x02"s));    // a header cut short
    EXPECT_FALSE (arrival (udevMessage (usbDeviceAdded, 40, (uint32_t) usbDeviceAdded.size() + 1)));
    EXPECT_FALSE (arrival (udevMessage (usbDeviceAdded, 0xfffffff0u)));
    // The kernel's action comes from the header line too.
    EXPECT_FALSE (arrival (kernelMessage (usbDeviceAdded, "change")));
}
