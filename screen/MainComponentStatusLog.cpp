// The status box follows its newest line as a log viewer does: after each
// message it shows the end of the log, unless the user has scrolled up to
// read; once back at the bottom, it follows again.

#include "screen/MainComponent.h"

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// The editor scrolls its text in a viewport of its own, one of its children.
juce::Viewport* findTextViewport (const juce::TextEditor& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
            return viewport;
    return nullptr;
}
} // namespace

bool MainComponent::isStatusShowingEnd() const
{
    // Where the box was put when it last followed, or further down: the user
    // may scroll past it to the empty line after the last line feed.
    const auto* viewport = findTextViewport (statusEditor);
    return viewport == nullptr || viewport->getViewPositionY() >= followedStatusViewY;
}

void MainComponent::showNewestStatusLine (bool wasShowingEnd)
{
    if (!wasShowingEnd)
        return;

    // The hidden caret goes to the end of the last line of text (not onto
    // the empty line after a final line feed), and the editor scrolls just
    // far enough to show it: the newest line sits at the bottom edge. The
    // caret is first moved without scrolling, so that the second move is
    // always a move.
    const auto end = statusLog.endsWithChar ('\n') ? statusLog.length() - 1 : statusLog.length();
    statusEditor.setCaretPosition (0);
    statusEditor.setScrollToShowCursor (true);
    statusEditor.setCaretPosition (end);
    statusEditor.setScrollToShowCursor (false);

    if (const auto* viewport = findTextViewport (statusEditor))
        followedStatusViewY = viewport->getViewPositionY();
}
} // namespace Oskra::Hardware::KivUpdater
