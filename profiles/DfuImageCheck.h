#pragma once

#include <juce_core/juce_core.h>

namespace Oskra::Hardware::KivUpdater
{
// What the check of a DFU image found.
enum class DfuImageVerdict
{
    good,       // a DFU suffix with a matching CRC, for the device or for any
    unreadable, // missing or cannot be read: left to the tool, which says so
    damaged,    // no DFU suffix, a wrong suffix length or a wrong CRC
    foreign     // a sound suffix that names another device
};

// Checks a DFU image the way dfu-util reads its DFU suffix: the last 16
// bytes hold bcdDevice, idProduct, idVendor, bcdDFU (little-endian), the
// signature "UFD", bLength (at least 16, within the file) and dwCRC, the
// CRC-32 of everything before dwCRC, kept without its final inversion. A
// vendor or product ID of 0xffff matches any device.
DfuImageVerdict checkDfuImage (const juce::File& image, juce::uint16 vendorId, juce::uint16 productId);

// The same for an image already in memory.
DfuImageVerdict checkDfuImage (const void* data, size_t size, juce::uint16 vendorId, juce::uint16 productId);
} // namespace Oskra::Hardware::KivUpdater
