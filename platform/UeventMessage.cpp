#include "platform/UeventMessage.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// udev's header in front of the properties: the prefix, then 32-bit fields,
// of which the properties' offset and length (in the sender's byte order,
// which is this machine's) are the ones needed here.
constexpr std::string_view udevPrefix{"libudev\0", 8};
constexpr size_t udevPropertiesOffsetAt = 16;
constexpr size_t udevPropertiesLengthAt = 20;

uint32_t readField (const char* message, size_t at)
{
    uint32_t value = 0;
    std::memcpy (&value, message + at, sizeof value);
    return value;
}

// ACTION=add, SUBSYSTEM=usb and DEVTYPE=usb_device among NUL-separated
// KEY=value strings: a whole device, not one of its interfaces.
bool propertiesSayUsbDeviceAdded (std::string_view properties)
{
    bool added = false, usb = false, device = false;
    while (!properties.empty())
    {
        const auto end = properties.find ('\0');
        const auto property = properties.substr (0, end);
        added = added || property == "ACTION=add";
        usb = usb || property == "SUBSYSTEM=usb";
        device = device || property == "DEVTYPE=usb_device";
        if (end == std::string_view::npos)
            break;
        properties.remove_prefix (end + 1);
    }
    return added && usb && device;
}
} // namespace

bool isUsbDeviceArrival (const char* message, size_t size)
{
    const std::string_view whole (message, size);

    if (whole.substr (0, udevPrefix.size()) == udevPrefix)
    {
        if (size < udevPropertiesLengthAt + 4)
            return false;
        const auto offset = readField (message, udevPropertiesOffsetAt);
        const auto length = readField (message, udevPropertiesLengthAt);
        if (offset > size || length > size - offset)
            return false;
        return propertiesSayUsbDeviceAdded (whole.substr (offset, length));
    }

    // The kernel's: "add@<path>" first, then the properties.
    const auto headerEnd = whole.find ('\0');
    if (headerEnd == std::string_view::npos || whole.substr (0, 4) != "add@")
        return false;
    return propertiesSayUsbDeviceAdded (whole.substr (headerEnd + 1));
}
} // namespace Oskra::Hardware::KivUpdater
