#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KivTests
{
// A top-level window on JUCE's desktop without a display: its peer draws
// nothing and always has the operating system's focus. JUCE's own keyboard
// focus, key handling (ComponentPeer::handleKeyPress) and accessibility tree
// then work on what it holds as they do in the program's window. Like the
// program's window it wants the keyboard focus itself.
class HeadlessWindow : public juce::Component
{
public:
    explicit HeadlessWindow (juce::Component& content)
    {
        setWantsKeyboardFocus (true);
        setSize (content.getWidth(), content.getHeight());
        addAndMakeVisible (content);
        setVisible (true);
        addToDesktop (0);
    }

    ~HeadlessWindow() override
    {
        removeFromDesktop();
        removeAllChildren();
    }

    juce::ComponentPeer& peer() { return *getPeer(); }

    // The window is activated: JUCE passes the focus on as its peers do.
    void activate() { peer().handleFocusGain(); }

    // A key as the operating system hands it to the window.
    bool press (const juce::KeyPress& key) { return peer().handleKeyPress (key); }

protected:
    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new Peer (*this, styleFlags); }

private:
    class Peer : public juce::ComponentPeer
    {
    public:
        Peer (juce::Component& c, int styleFlags)
            : juce::ComponentPeer (c, styleFlags)
        {
        }

        void* getNativeHandle() const override { return const_cast<Peer*> (this); }
        void setVisible (bool) override {}
        void setTitle (const juce::String&) override {}
        void setBounds (const juce::Rectangle<int>& b, bool) override { bounds = b; }
        juce::Rectangle<int> getBounds() const override { return bounds; }
        juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
        juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
        using juce::ComponentPeer::globalToLocal;
        using juce::ComponentPeer::localToGlobal;
        void setMinimised (bool) override {}
        bool isMinimised() const override { return false; }
        void setFullScreen (bool) override {}
        bool isFullScreen() const override { return false; }
        void setIcon (const juce::Image&) override {}
        bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
        OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
        juce::BorderSize<int> getFrameSize() const override { return {}; }
        bool setAlwaysOnTop (bool) override { return false; }
        void toFront (bool) override {}
        void toBehind (juce::ComponentPeer*) override {}
        bool isFocused() const override { return true; }
        void grabFocus() override {}
        void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
        void repaint (const juce::Rectangle<int>&) override {}
        void performAnyPendingRepaintsNow() override {}
        void setAlpha (float) override {}
        juce::StringArray getAvailableRenderingEngines() override { return {"Software Renderer"}; }

    private:
        juce::Rectangle<int> bounds;
    };
};
} // namespace KivTests
