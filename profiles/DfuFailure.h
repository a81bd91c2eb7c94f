#pragma once

namespace Oskra::Hardware::KivUpdater
{
// Why a dfu-util run could not reach the device or write the image, as far
// as its output or the image check tells. A profile has one short text for
// each, appended to the status log beside the state messages.
enum class DfuFailure
{
    noPermission,    // the user may not open the device (Linux)
    noDriver,        // no WinUSB driver bound to the bootloader (Windows)
    usbUnsupported,  // the USB layer cannot open the bootloader at all (Linux)
    severalDevices,  // more than one DFU device on the bus
    deviceBusy,      // another program holds the device
    imageMissing,    // the image is not there
    deviceGone,      // the device left the bus during the download
    deviceRefused,   // the device could not write or verify the data
    toolMissing,     // the program's own dfu-util cannot be started
    damagedImage,    // the image's DFU suffix is missing, damaged or for another device
    imageNotAFile,   // a directory (or the like) stands where the image should be
    imageCannotOpen, // the image is there but cannot be opened or read
    imageNotCopied   // the run's copy of the image could not be written
};
} // namespace Oskra::Hardware::KivUpdater
