#pragma once

#include "profiles/DfuImageCheck.h"

#include <atomic>

namespace Oskra::Hardware::KivUpdater
{
// Checks a DFU image while copying it (checkAndCopyDfuImage) on a thread of
// its own, so that a large image never holds the message thread. Started by
// the constructor; the owner polls isDone() from the message thread and then
// reads the verdict. Destroying it before it is done stops the copy and
// removes what was copied.
class CheckedImageCopy : private juce::Thread
{
public:
    CheckedImageCopy (juce::File image, juce::File copy, juce::uint16 vendorId, juce::uint16 productId);
    ~CheckedImageCopy() override;

    bool isDone() const { return done.load(); }

    // Waits up to the given time for the copy to end; true once it has.
    bool waitForEnd (int milliseconds);

    // The verdict once done.
    DfuImageVerdict getVerdict() const { return verdict; }

    const juce::File& getCopy() const { return copy; }

private:
    void run() override;

    const juce::File image;
    const juce::File copy;
    const juce::uint16 vendorId;
    const juce::uint16 productId;
    DfuImageVerdict verdict = DfuImageVerdict::copyFailed;
    std::atomic<bool> done{false};
    juce::WaitableEvent ended{true};
};
} // namespace Oskra::Hardware::KivUpdater
