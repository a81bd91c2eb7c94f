#pragma once

#include "platform/CloseRequestWatch.h"
#include "platform/ComeForwardRequests.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskra::Hardware::KivUpdater
{
// The application: one instance at a time, one main window hosting the
// installer screen, and a quit on the close button or the system's request.
class KIVDrumFirmwareUpdaterApplication : public juce::JUCEApplication
{
public:
    KIVDrumFirmwareUpdaterApplication() = default;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    bool initialiseApp() override;

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (juce::String name);
        ~MainWindow() override;

        void closeButtonPressed() override;
        void moved() override;

        // Restored from minimised, in front of other windows and active.
        void comeForward();

        // Ends the program at once, asking nothing.
        void quitNow();

    private:
        // Centres the window on its monitor with all of it, title bar
        // included, inside the work area; with mayScale, scales the whole
        // program down when the window is larger than the work area.
        void placeInsideWorkArea (bool mayScale);

        bool centredWithFrame = false;
        juce::Component::SafePointer<juce::AlertWindow> quitQuestion;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    MainWindow* getMainWindow() const { return mainWindow.get(); }

private:
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<CloseRequestWatch> closeRequestWatch;
    std::unique_ptr<ComeForwardRequests> comeForwardRequests;
    bool initialiseCalled = false;
    bool refusedForRunningCopy = false;
};

// Hands this application to the framework; used by the process entry point.
juce::JUCEApplicationBase* createApplication();
} // namespace Oskra::Hardware::KivUpdater
