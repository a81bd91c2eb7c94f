#include "profiles/CheckedImageCopy.h"

namespace Oskra::Hardware::KivUpdater
{
CheckedImageCopy::CheckedImageCopy (juce::File imageToCheck,
                                    juce::File copyToMake,
                                    juce::uint16 vendorIdToMatch,
                                    juce::uint16 productIdToMatch)
    : juce::Thread ("image check")
    , image (std::move (imageToCheck))
    , copy (std::move (copyToMake))
    , vendorId (vendorIdToMatch)
    , productId (productIdToMatch)
{
    if (!startThread())
    {
        // No thread: nothing was copied, and the installation fails.
        done = true;
        ended.signal();
    }
}

CheckedImageCopy::~CheckedImageCopy()
{
    // The copy stops between two pieces; a piece is read in well under the
    // time allowed here even from a slow disk.
    stopThread (10000);
    if (verdict != DfuImageVerdict::good)
        copy.deleteFile();
}

bool CheckedImageCopy::waitForEnd (int milliseconds) { return ended.wait ((double) milliseconds); }

void CheckedImageCopy::run()
{
    verdict = checkAndCopyDfuImage (image, copy, vendorId, productId, [this] { return threadShouldExit(); });
    done = true;
    ended.signal();
}
} // namespace Oskra::Hardware::KivUpdater
