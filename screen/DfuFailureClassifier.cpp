#include "screen/DfuFailureClassifier.h"

#include <algorithm>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
bool contains (const std::string& text, const char* part) { return text.find (part) != std::string::npos; }
} // namespace

DfuFailureClassifier::DfuFailureClassifier (System systemToUse)
    : system (systemToUse)
{
}

void DfuFailureClassifier::take (const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
    {
        const auto c = data[i];
        if (c == '\n' || c == '\r')
            judgeLine();
        else if (line.size() < maxLineLength)
            line += c;
    }
}

void DfuFailureClassifier::finish() { judgeLine(); }

void DfuFailureClassifier::reset()
{
    line.clear();
    causes.clear();
    ending = Ending::beforeDownloadDone;
}

bool DfuFailureClassifier::has (DfuFailure cause) const
{
    return std::find (causes.begin(), causes.end(), cause) != causes.end();
}

void DfuFailureClassifier::add (DfuFailure cause)
{
    if (!has (cause))
        causes.push_back (cause);
}

void DfuFailureClassifier::followEnding()
{
    // dfu-util 0.11 after a plain DFU download: "Download done.", the byte
    // count, the status while the device manifests, and "Done!" once it is
    // idle again. A device that resets itself to manifest (not manifestation
    // tolerant) is gone before that last status read.
    if (ending == Ending::beforeDownloadDone)
    {
        if (line == "Download done.")
            ending = Ending::downloadDone;
        return;
    }

    if (line.empty() || ending == Ending::otherwise)
        return;

    const bool quietStatus = line.rfind ("DFU state(", 0) == 0 && contains (line, ", status(0) = ");
    if (ending == Ending::downloadDone && (line.rfind ("Sent a total of ", 0) == 0 || quietStatus))
        return;

    if (ending == Ending::downloadDone && contains (line, "unable to read DFU status after completion (LIBUSB_ERROR_"))
        ending = Ending::statusLostAfterCompletion;
    else
        ending = Ending::otherwise;
}

void DfuFailureClassifier::judgeLine()
{
    followEnding();

    // dfu-util 0.11's own wording; the "dfu-util: " in front of its
    // complaints is missing in a MinGW build, so it is not looked for.
    if (contains (line, "Cannot open DFU device"))
    {
        if (!deviceId.empty() && !contains (line, deviceId.c_str()))
        {
            line.clear();
            return;
        }
        if (contains (line, "LIBUSB_ERROR_ACCESS"))
            add (system == System::onWindows ? DfuFailure::deviceBusy : DfuFailure::noPermission);
        else if (contains (line, "LIBUSB_ERROR_NOT_SUPPORTED"))
            add (system == System::onWindows ? DfuFailure::noDriver : DfuFailure::usbUnsupported);
        else if (contains (line, "LIBUSB_ERROR_BUSY"))
            add (DfuFailure::deviceBusy);
    }
    else if (contains (line, "More than one DFU capable USB device found"))
        add (DfuFailure::severalDevices);
    else if (contains (line, "Cannot claim interface") && contains (line, "LIBUSB_ERROR_BUSY"))
        add (DfuFailure::deviceBusy);
    else if (contains (line, "Could not open file ") && contains (line, " for reading"))
        add (DfuFailure::imageMissing);
    // A device that resets itself once the whole image is in (it is not
    // manifestation tolerant) leaves the bus "after completion": not gone.
    else if (contains (line, "LIBUSB_ERROR_NO_DEVICE") && !contains (line, "after completion"))
        add (DfuFailure::deviceGone);
    else if (contains (line, "status(3) = ") || contains (line, "status(7) = "))
        add (DfuFailure::deviceRefused);

    line.clear();
}
} // namespace Oskra::Hardware::KivUpdater
