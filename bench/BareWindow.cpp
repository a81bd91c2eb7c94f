// A bare JUCE window for the benchmarks to set the installer's figures beside,
// built from the same JUCE with the same settings: the same kind of window
// (native title bar, 700 x 400 content, centred, fixed size), content that
// paints the installer's background and the accent line under its title (so
// that kiv-xprobe sees it painted the same way) and one label in JUCE's
// default font, as a plain JUCE window shows its text. No timers, no MIDI, no
// child processes: what it costs is what JUCE itself costs.
//
// Usage: KivBareWindow [window title]   (default "KIV bare JUCE window")

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class Content : public juce::Component
{
public:
    Content()
    {
        label.setText ("A bare JUCE window", juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, juce::Colour (16, 16, 16));
        addAndMakeVisible (label);
        setSize (700, 400);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (229, 229, 229));
        g.setColour (juce::Colour (229, 148, 0));
        g.drawHorizontalLine (70, 0.0f, (float) getWidth());
    }

    void resized() override { label.setBounds (0, 40, getWidth(), 30); }

private:
    juce::Label label;
};

class Window : public juce::DocumentWindow
{
public:
    explicit Window (const juce::String& title)
        : DocumentWindow (
            title,
            juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            DocumentWindow::minimiseButton | DocumentWindow::closeButton,
            true)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new Content(), true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

class BareApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "KivBareWindow"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        const auto title = commandLine.unquoted().trim();
        window = std::make_unique<Window> (title.isNotEmpty() ? title : juce::String ("KIV bare JUCE window"));
    }

    void shutdown() override { window = nullptr; }

private:
    std::unique_ptr<Window> window;
};
} // namespace

START_JUCE_APPLICATION (BareApplication)
