// The screen as keyboard and screen reader users meet it, through JUCE's own
// focus, key and accessibility code: the screen sits in a window on JUCE's
// desktop without a display (HeadlessWindow), keys go in where the operating
// system hands them to a window, and the accessibility tree is the one a
// screen reader is given. The screen's timers are stopped: the tests tick it.

#include "HeadlessWindow.h"
#include "ScreenFixture.h"

#include "appearance/Theme.h"

#include <algorithm>
#include <cmath>

namespace KivTests
{
namespace
{
using Role = juce::AccessibilityRole;
using Priority = juce::AccessibilityHandler::AnnouncementPriority;

struct Node
{
    Role role;
    juce::String title;

    bool operator== (const Node& other) const { return role == other.role && title == other.title; }
    friend void PrintTo (const Node& n, std::ostream* os) { *os << (int) n.role << " '" << n.title << "'"; }
};

const juce::KeyPress tab (juce::KeyPress::tabKey);
const juce::KeyPress shiftTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
} // namespace

class Keyboard : public ScreenFixture
{
protected:
    std::unique_ptr<HeadlessWindow> window;

    // The screen in its window, and the window activated as a window
    // manager or Windows does when it opens.
    void openWindow()
    {
        screen->stopTimer (0);
        screen->stopTimer (1);
        window = std::make_unique<HeadlessWindow> (*screen);
        window->activate();
        settle();
    }

    // Lets JUCE deliver what it posts: focus changes and button clicks.
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

    void press (const juce::KeyPress& key)
    {
        window->press (key);
        settle();
    }

    static juce::String nameOf (juce::Component* component)
    {
        if (component == nullptr)
            return "nothing";
        return juce::String (typeid (*component).name()) + " '" + component->getTitle() + "'";
    }

    // The focused component's name and address, so that a mismatch says
    // which one it is.
    juce::String focused() { return describe (juce::Component::getCurrentlyFocusedComponent()); }

    static juce::String describe (juce::Component* component)
    {
        return nameOf (component) + " at " + juce::String::toHexString ((juce::pointer_sized_int) component);
    }

    juce::Component& box() { return Access::getDeviceBox (*screen); }
    juce::Component& install() { return Access::getInstallButton (*screen); }
    juce::Component& log() { return Access::getStatusEditor (*screen); }

    // Whether the focus ring shows on a widget: a row of the ring, right
    // inside the outline, read from the screen as it paints.
    bool showsRing (juce::Component& widget)
    {
        const auto area = widget.getBoundsInParent();
        const auto image = screen->createComponentSnapshot (area, true, 1.0f);
        return image.getPixelAt (area.getWidth() / 2, 3) == focusRingColour;
    }

    // WCAG's contrast ratio of two opaque colours, 1 to 21.
    static double contrast (juce::Colour a, juce::Colour b)
    {
        const auto luminance = [] (juce::Colour c)
        {
            const auto linear = [] (juce::uint8 v)
            {
                const auto s = v / 255.0;
                return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
        };
        const auto la = luminance (a), lb = luminance (b);
        return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
    }

    // The ring's contrast with what lies outside it (the outline, or the
    // log's own background) and inside it (the widget's fill), the lower of
    // the two, read from the screen as it paints.
    double ringContrast (juce::Component& widget)
    {
        const auto area = widget.getBoundsInParent();
        const auto image = screen->createComponentSnapshot (area, true, 1.0f);
        const auto x = area.getWidth() / 2;
        return std::min (contrast (image.getPixelAt (x, 3), image.getPixelAt (x, 1)),
                         contrast (image.getPixelAt (x, 3), image.getPixelAt (x, 5)));
    }
};

TEST_F (Keyboard, TabGoesFromTheDeviceBoxToInstallToTheLogAndRound)
{
    start (ToolRuns::absent(), {device});
    settleProbe();
    ASSERT_TRUE (box().isEnabled() && install().isEnabled());
    openWindow();

    // The first widget has the focus when the window opens.
    EXPECT_EQ (focused(), describe (&box()));
    for (auto* next : {&install(), &log(), &box()})
    {
        press (tab);
        EXPECT_EQ (focused(), describe (next));
    }
    press (shiftTab);
    EXPECT_EQ (focused(), describe (&log()));

    // The ring shows on the focused widget, and only there.
    for (auto* widget : {&box(), &install(), &log()})
    {
        widget->grabKeyboardFocus();
        for (auto* other : {&box(), &install(), &log()})
            EXPECT_EQ (showsRing (*other), other == widget)
                << "focus on " << nameOf (widget) << ", ring on " << nameOf (other);
    }
}

class KeyAloneInstalls : public Keyboard, public ::testing::WithParamInterface<int>
{
};

// The window opens while the start-up probe runs: the device box has the
// focus. Once the bootloader is reported, the device box is disabled and
// INSTALL takes the focus, so the key alone starts the installation.
TEST_F (Keyboard, FocusRingStandsOutAtLeastThreeToOneOnEveryWidget)
{
    start (ToolRuns::absent(), {device});
    settleProbe();
    openWindow();
    for (auto* widget : {&box(), &install(), &log()})
    {
        widget->grabKeyboardFocus();
        ASSERT_TRUE (showsRing (*widget)) << nameOf (widget);
        EXPECT_GE (ringContrast (*widget), 3.0) << nameOf (widget);
    }
}

TEST_P (KeyAloneInstalls, OnceTheBootloaderIsReported)
{
    start (ToolRuns::present());
    openWindow();
    EXPECT_EQ (focused(), describe (&box()));
    press (tab); // INSTALL is still disabled
    EXPECT_EQ (focused(), describe (&log()));
    press (tab);
    EXPECT_EQ (focused(), describe (&box()));

    settleProbe();
    ASSERT_EQ (Access::getState (*screen), bootloaderReady);
    settle();
    EXPECT_EQ (focused(), describe (&install()));

    press (juce::KeyPress (GetParam()));
    finishImageCheck();
    EXPECT_EQ (Access::getState (*screen), installing);
    EXPECT_EQ (installRuns(), 1);

    // INSTALL disabled itself; the focus went on to the log.
    EXPECT_EQ (focused(), describe (&log()));
}

INSTANTIATE_TEST_SUITE_P (Keyboard,
                          KeyAloneInstalls,
                          ::testing::Values (juce::KeyPress::spaceKey, juce::KeyPress::returnKey),
                          [] (const auto& info)
                          { return std::string (info.param == juce::KeyPress::spaceKey ? "Space" : "Return"); });

class Accessibility : public Keyboard
{
protected:
    std::vector<Node> tree()
    {
        std::vector<Node> nodes;
        for (auto* child : window->getAccessibilityHandler()->getChildren())
            nodes.push_back ({child->getRole(), child->getTitle()});
        return nodes;
    }

    static juce::AccessibilityHandler& handlerOf (juce::Component& component)
    {
        return *component.getAccessibilityHandler();
    }
};

TEST_F (Accessibility, EveryWidgetSaysWhatItIsInTabOrder)
{
    start (ToolRuns::absent(), {device});
    settleProbe();
    openWindow();

    const std::vector<Node> expected{
        {Role::label, "Sound Content Installer"},
        {Role::label, Access::getInstructionsLabel (*screen).getText()},
        {Role::label, "SELECT DEVICE:"},
        {Role::comboBox, "Device"},
        {Role::button, "Install"},
        {Role::staticText, "Status log"},
    };
    EXPECT_EQ (tree(), expected);

    // The device box's value is the device; the log's text is the log.
    EXPECT_EQ (handlerOf (box()).getValueInterface()->getCurrentValueAsString(), device);
    EXPECT_EQ (handlerOf (log()).getTextInterface()->getAllText(), Access::getStatusLog (*screen));

    // INSTALL is a plain button that can be pressed, also once a click has
    // flipped its toggle state: never a check box that reads "On".
    Access::getInstallButton (*screen).setToggleState (true, juce::dontSendNotification);
    const auto& button = handlerOf (install());
    EXPECT_FALSE (button.getCurrentState().isCheckable());
    EXPECT_TRUE (button.getActions().contains (juce::AccessibilityActionType::press));
    EXPECT_FALSE (button.getActions().contains (juce::AccessibilityActionType::toggle));
    EXPECT_EQ (button.getValueInterface(), nullptr);
}

// JUCE names a combo box by its selected text: with nothing to select it
// would have no name at all.
TEST_F (Accessibility, DeviceBoxIsNamedAlsoWithNothingToSelect)
{
    start (ToolRuns::absent());
    openWindow();
    EXPECT_EQ (handlerOf (box()).getTitle(), "Device");
    EXPECT_EQ (handlerOf (box()).getValueInterface()->getCurrentValueAsString(), "");
    EXPECT_TRUE (handlerOf (box()).getActions().contains (juce::AccessibilityActionType::press));
}

TEST_F (Accessibility, EachNewStatusMessageIsAnnouncedOnceWhenItIsInTheLog)
{
    struct Announcement
    {
        juce::String text;
        Priority priority;
        bool inLogAlready;
    };
    std::vector<Announcement> heard;

    start (ToolRuns::absent(), {device});
    openWindow();
    Access::setAnnouncer (*screen,
                          [&] (const juce::String& text, Priority priority)
                          {
                              const auto logText = handlerOf (log()).getTextInterface()->getAllText();
                              heard.push_back ({text, priority, logText.trimEnd().endsWith (text)});
                          });

    settleProbe();
    tool->next = ToolRuns::present();
    tick (1);
    settleProbe();
    ASSERT_EQ (Access::getState (*screen), bootloaderReady);
    clickInstall();
    settleInstall();
    ASSERT_EQ (Access::getState (*screen), installCompleted);
    tick(); // idle, whose message is empty: nothing to say
    ASSERT_EQ (Access::getState (*screen), idle);
    tick (1);

    const std::vector<juce::String> expected{
        "MIDI connection established.\nEntering Bootloader Mode...",
        "Device is now in Bootloader Mode.\nClick the INSTALL button to install the Sound Content.",
        "Sound Content installation in progress. Please wait.",
        "Sound Content installation completed.\nPlease close the app and restart your KIV Rivu.",
    };
    ASSERT_EQ (heard.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (heard[i].text, expected[i]) << "announcement " << i;
        EXPECT_EQ (heard[i].priority, Priority::medium) << "announcement " << i;
        EXPECT_TRUE (heard[i].inLogAlready) << "announcement " << i;
    }
}
} // namespace KivTests
