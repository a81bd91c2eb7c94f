#include "FakeToolLauncher.h"
#include "TestSupport.h"
#include "appearance/Theme.h"
#include "harness/MainComponentTestAccess.h"

#include <gtest/gtest.h>

using namespace KivTests;
using Access = MainComponentTestAccess;

namespace
{
struct Screen
{
    ScratchDirectory dir;
    WarningRecorder warnings;
    std::shared_ptr<FakeMidiState> midi = std::make_shared<FakeMidiState>();
    std::unique_ptr<MainComponent> screen;

    std::shared_ptr<FakeToolState> tool = std::make_shared<FakeToolState>();

    Screen()
    {
        auto environment = makeEnvironment (dir.getDirectory(), warnings);
        environment.toolLauncher = makeFakeToolLauncher (tool);
        screen = std::make_unique<MainComponent> (std::make_unique<FakeMidiOutputs> (midi), environment);
    }
};

juce::Colour pixel (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }
} // namespace

TEST (ScreenLayout, RectanglesAt700By400)
{
    Screen s;
    auto& screen = *s.screen;
    EXPECT_EQ (screen.getBounds(), juce::Rectangle<int> (0, 0, 700, 400));

    const std::pair<juce::Component*, juce::Rectangle<int>> expected[] = {
        {&Access::getTitleLabel (screen), {0, 40, 700, 30}},
        {&Access::getInstructionsLabel (screen), {0, 90, 700, 60}},
        {&Access::getSelectDeviceLabel (screen), {50, 170, 180, 30}},
        {&Access::getDeviceBox (screen), {210, 170, 180, 30}},
        {&Access::getInstallButton (screen), {420, 170, 180, 30}},
        {&Access::getStatusEditor (screen), {52, 227, 596, 151}},
    };
    for (const auto& [component, bounds] : expected)
        EXPECT_EQ (component->getBounds(), bounds) << component->getName();
    EXPECT_EQ (Access::getStatusArea (screen), juce::Rectangle<int> (50, 225, 600, 155));

    // Children in the order added: the label, added after the box, lies above it.
    const juce::Component* order[] = {&Access::getTitleLabel (screen),
                                      &Access::getInstructionsLabel (screen),
                                      &Access::getDeviceBox (screen),
                                      &Access::getSelectDeviceLabel (screen),
                                      &Access::getInstallButton (screen),
                                      &Access::getStatusEditor (screen)};
    ASSERT_EQ (screen.getNumChildComponents(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (screen.getChildComponent (i), order[i]) << "child " << i;
}

TEST (ScreenLayout, OddSizesFollowTheRules)
{
    Screen s;
    s.screen->setSize (333, 251);
    const auto& screen = *s.screen;
    EXPECT_EQ (Access::getTitleLabel (*s.screen).getBounds(), juce::Rectangle<int> (0, 25, 333, 30));
    EXPECT_EQ (Access::getDeviceBox (*s.screen).getBounds(), juce::Rectangle<int> (26, 155, 180, 30));
    EXPECT_EQ (Access::getInstallButton (*s.screen).getBounds(), juce::Rectangle<int> (53, 155, 180, 30));
    EXPECT_EQ (Access::getStatusArea (screen), juce::Rectangle<int> (50, 210, 233, 21));
}

TEST (ScreenPainting, BackgroundTitleLineAndStatusFrame)
{
    Screen s;
    const auto image = s.screen->createComponentSnapshot (s.screen->getLocalBounds(), true, 1.0f);

    EXPECT_EQ (pixel (image, 5, 5), backgroundColour);
    EXPECT_EQ (pixel (image, 690, 395), backgroundColour);

    // The title line: one pixel high at y 70, across the whole width.
    for (int x : {0, 5, 350, 699})
    {
        EXPECT_EQ (pixel (image, x, 70), accentColour) << "x " << x;
        EXPECT_EQ (pixel (image, x, 71), backgroundColour) << "x " << x;
    }

    // The frame is the status area's rounded outline in the accent colour,
    // one pixel thick and anti-aliased over the pixels either side of its edge.
    auto isAccentTinted = [] (juce::Colour c) { return c.getBlue() < 200 && c.getRed() > 200; };
    EXPECT_TRUE (isAccentTinted (pixel (image, 49, 300)) || isAccentTinted (pixel (image, 50, 300)));
    EXPECT_TRUE (isAccentTinted (pixel (image, 350, 224)) || isAccentTinted (pixel (image, 350, 225)));
    EXPECT_TRUE (isAccentTinted (pixel (image, 350, 379)) || isAccentTinted (pixel (image, 350, 380)));
    EXPECT_EQ (pixel (image, 47, 300), backgroundColour);
    // Rounded corners: the exact corner pixel of the area is not drawn.
    EXPECT_EQ (pixel (image, 50, 225), backgroundColour);
}

TEST (ScreenAppearance, ColoursSetOnTheLookAndFeel)
{
    Screen s;
    auto& lf = Access::getCustomLookAndFeel (*s.screen);
    const std::pair<int, juce::Colour> expected[] = {
        {juce::PopupMenu::backgroundColourId, backgroundColour},
        {juce::PopupMenu::textColourId, darkColour},
        {juce::ComboBox::backgroundColourId, backgroundColour},
        {juce::ComboBox::textColourId, darkColour},
        {juce::ComboBox::buttonColourId, backgroundColour},
        {juce::TextButton::buttonColourId, backgroundColour},
        {juce::TextButton::buttonOnColourId, backgroundColour},
        {juce::TextButton::textColourOffId, darkColour},
        {juce::TextButton::textColourOnId, accentColour},
        {juce::Label::textColourId, darkColour},
        {juce::TextEditor::textColourId, darkColour},
        {juce::TextEditor::backgroundColourId, editorColour},
        {juce::TextEditor::outlineColourId, editorColour},
        {juce::ComboBox::outlineColourId, darkColour},
    };
    for (const auto& [id, colour] : expected)
        EXPECT_EQ (lf.findColour (id), colour) << std::hex << id;

    // The ids are the fixed values the screen was designed with.
    EXPECT_EQ (juce::PopupMenu::backgroundColourId, 0x1000700);
    EXPECT_EQ (juce::ComboBox::outlineColourId, 0x1000c00);
    EXPECT_EQ (juce::TextEditor::outlineColourId, 0x1000205);

    // Only the title label carries colours of its own.
    auto& title = Access::getTitleLabel (*s.screen);
    EXPECT_EQ (title.findColour (juce::Label::backgroundColourId), editorColour);
    EXPECT_EQ (title.findColour (juce::Label::textColourId), accentColour);
    EXPECT_FALSE (Access::getInstructionsLabel (*s.screen).isColourSpecified (juce::Label::textColourId));

    // The widgets and the drop-down use the screen's look-and-feel.
    EXPECT_EQ (&Access::getDeviceBox (*s.screen).getLookAndFeel(), &lf);
    EXPECT_EQ (&Access::getInstallButton (*s.screen).getLookAndFeel(), &lf);
}

TEST (ScreenAppearance, WidgetTextsFontsAndFlags)
{
    Screen s;
    auto& screen = *s.screen;

    auto& title = Access::getTitleLabel (screen);
    EXPECT_EQ (title.getText(), "Sound Content Installer");
    EXPECT_EQ (title.getFont().getTypefaceName(), "Electrolize");
    EXPECT_NEAR (title.getFont().getHeightInPoints(), 18.0f, 0.01f);
    EXPECT_EQ (title.getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_FALSE (title.isEditable());

    auto& instructions = Access::getInstructionsLabel (screen);
    EXPECT_EQ (instructions.getText(),
               "Connect your KIV DRUM to an USB port and select the device in the drop down menu.\n"
               "When the device is selected, click on INSTALL and wait for the process instructions.\n");
    auto& select = Access::getSelectDeviceLabel (screen);
    EXPECT_EQ (select.getText(), "SELECT DEVICE:");
    for (auto* label : {&instructions, &select})
    {
        EXPECT_EQ (label->getFont().getTypefaceName(), "Roboto");
        EXPECT_EQ (label->getFont().getTypefaceStyle(), "Medium");
        EXPECT_NEAR (label->getFont().getHeightInPoints(), 12.0f, 0.01f);
        EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centred));
        EXPECT_FALSE (label->isEditable());
    }

    auto& editor = Access::getStatusEditor (screen);
    EXPECT_EQ (editor.getFont().getTypefaceName(), "Roboto");
    EXPECT_NEAR (editor.getFont().getHeightInPoints(), 13.0f, 0.01f);
    EXPECT_TRUE (editor.isMultiLine());
    EXPECT_TRUE (editor.isReadOnly());
    EXPECT_FALSE (editor.isCaretVisible());
    EXPECT_EQ (editor.getText(), "Waiting for connection...\n");
    // Long lines wrap instead of scrolling sideways.
    editor.setText (juce::String::repeatedString ("word ", 200), false);
    EXPECT_GT (editor.getTextHeight(), 5 * (int) editor.getFont().getHeight());
    EXPECT_LE (editor.getTextWidth(), editor.getWidth());

    auto& install = Access::getInstallButton (screen);
    EXPECT_EQ (install.getButtonText(), "INSTALL");
    EXPECT_FALSE (install.isEnabled());
    EXPECT_TRUE (install.getClickingTogglesState());

    auto& box = Access::getDeviceBox (screen);
    EXPECT_EQ (box.getTextWhenNoChoicesAvailable(), "No MIDI Output Enabled");
    EXPECT_EQ (box.getTextWhenNothingSelected(), "");
    EXPECT_EQ (box.getNumItems(), 0);
    EXPECT_TRUE (box.isEnabled());

    // The default sans-serif face, the one JUCE draws the button and the
    // device box with, is the embedded Roboto Medium. JUCE finds it through
    // the default look-and-feel whichever look-and-feel draws the widget.
    for (const auto& font : {juce::Font (12.0f), juce::Font (17.0f, juce::Font::bold)})
    {
        auto face = font.getTypefacePtr();
        EXPECT_EQ (face->getName(), "Roboto");
        EXPECT_EQ (face->getStyle(), "Medium");
    }
}

// The status box shows its newest line after each message, as a log viewer
// does: not while the user has scrolled up to read, again once back at the
// bottom.
TEST (ScreenStatusBox, FollowsItsNewestLineUnlessScrolledUp)
{
    Screen s;
    auto& screen = *s.screen;
    auto& editor = Access::getStatusEditor (screen);
    const auto shows = [&editor] (const juce::String& line)
    {
        const auto at = editor.getText().lastIndexOf (line);
        const auto bounds = editor.getTextBounds ({at, at + line.length()}).getBounds();
        return at >= 0 && !bounds.isEmpty() && editor.getLocalBounds().contains (bounds);
    };
    juce::Viewport* view = nullptr;
    for (auto* child : editor.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
            view = viewport;
    ASSERT_NE (view, nullptr);

    // Twelve messages of one line, then one of two lines with no final line
    // feed (as "Cannot enter Bootloader Mode." has): each is on screen.
    for (int i = 1; i <= 12; ++i)
    {
        Access::appendStatusMessage (screen, "Message " + juce::String (i) + "\n");
        EXPECT_TRUE (shows ("Message " + juce::String (i))) << i;
    }
    Access::appendStatusMessage (screen, "Cannot go on.\nPlease restart the app.");
    EXPECT_TRUE (shows ("Please restart the app.")) << "the last line of a message without a line feed";
    EXPECT_TRUE (shows ("Cannot go on.")) << "the line before it";
    EXPECT_FALSE (shows ("Waiting for connection..."));
    EXPECT_FALSE (editor.isCaretVisible());

    // Scrolled up to read: the view stays where the user put it.
    view->setViewPosition (0, 0);
    Access::appendStatusMessage (screen, "While reading\n");
    EXPECT_TRUE (shows ("Waiting for connection..."));
    EXPECT_FALSE (shows ("While reading"));

    // Back at the bottom: it follows again.
    view->setViewPosition (0, 100000);
    Access::appendStatusMessage (screen, "Back at the bottom\n");
    EXPECT_TRUE (shows ("Back at the bottom"));
}

namespace
{
// A child that notes whether the screen's look-and-feel was taken away from
// it while the screen was being destroyed (the look-and-feel still alive).
struct LookAndFeelWatcher : juce::Component
{
    juce::LookAndFeel* custom = nullptr;
    bool detachedWhileAlive = false;

    void lookAndFeelChanged() override
    {
        if (custom != nullptr && &getLookAndFeel() != custom)
            detachedWhileAlive = true;
    }
};
} // namespace

TEST (ScreenLifecycle, LookAndFeelIsDetachedBeforeTheWidgetsGo)
{
    Screen s;
    LookAndFeelWatcher watcher;
    watcher.custom = &Access::getCustomLookAndFeel (*s.screen);
    s.screen->addChildComponent (watcher);
    ASSERT_EQ (&watcher.getLookAndFeel(), watcher.custom);

    s.screen.reset();
    EXPECT_TRUE (watcher.detachedWhileAlive);
}

// While any global mouse listener is registered, JUCE's desktop polls the
// pointer's position on a timer (an X request each time): a screen that shows
// nothing new must leave that timer stopped.
TEST (ScreenLifecycle, DesktopDoesNotPollThePointer)
{
    // The desktop's timer is a private base; a C-style cast may name it.
    auto& desktopTimer = (juce::Timer&) juce::Desktop::getInstance();
    ASSERT_FALSE (desktopTimer.isTimerRunning());

    Screen s;
    EXPECT_FALSE (desktopTimer.isTimerRunning());

    // An editor watches the desktop's clicks, and so starts it, only while
    // clicks elsewhere dismiss its keyboard.
    {
        juce::TextEditor editable;
        EXPECT_FALSE (desktopTimer.isTimerRunning());
        editable.setClicksOutsideDismissVirtualKeyboard (true);
        EXPECT_TRUE (desktopTimer.isTimerRunning());
        editable.setClicksOutsideDismissVirtualKeyboard (false);
        EXPECT_FALSE (desktopTimer.isTimerRunning());
        editable.setClicksOutsideDismissVirtualKeyboard (true);
    }
    EXPECT_FALSE (desktopTimer.isTimerRunning());
}
