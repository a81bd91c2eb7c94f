#pragma once

#include <juce_core/juce_core.h>

namespace Oskra::Hardware::KivUpdater
{
// What the check of a DFU image found.
enum class DfuImageVerdict
{
    good,       // a DFU suffix with a matching CRC, for the device or for any
    missing,    // nothing at the image's path
    notAFile,   // a directory (or another kind of entry) at the image's path
    cannotOpen, // there, but cannot be opened or read to its end
    damaged,    // no DFU suffix, a wrong suffix length, no payload or a wrong CRC
    foreign,    // a sound suffix that names another device
    copyFailed  // the copy could not be written (disk full, for one)
};

// Checks a DFU image the way dfu-util reads its DFU suffix: the last 16
// bytes hold bcdDevice, idProduct, idVendor, bcdDFU (little-endian), the
// signature "UFD", bLength (at least 16, within the file) and dwCRC, the
// CRC-32 of everything before dwCRC, kept without its final inversion. A
// vendor or product ID of 0xffff matches any device.
DfuImageVerdict checkDfuImage (const juce::File& image, juce::uint16 vendorId, juce::uint16 productId);

// Checks the image while copying it to copy (which it replaces), reading the
// image only once: the copy holds exactly the bytes that were checked, so a
// good verdict is about the copy whatever happens to the image afterwards.
// The copy is removed unless the verdict is good. shouldStop is asked
// between pieces; a stopped check is copyFailed.
DfuImageVerdict checkAndCopyDfuImage (const juce::File& image,
                                      const juce::File& copy,
                                      juce::uint16 vendorId,
                                      juce::uint16 productId,
                                      const std::function<bool()>& shouldStop = {});

// The same for an image already in memory.
DfuImageVerdict checkDfuImage (const void* data, size_t size, juce::uint16 vendorId, juce::uint16 productId);
} // namespace Oskra::Hardware::KivUpdater
