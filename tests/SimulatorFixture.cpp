#include "SimulatorFixture.h"

namespace KivTests
{
namespace
{
// Undoes the simulator's escapes in one log field: \\ \t \n \r and \xHH.
juce::String unescapeField (const juce::String& field)
{
    juce::MemoryOutputStream bytes;
    const auto text = field.toStdString();

    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 >= text.size())
        {
            bytes.writeByte (text[i]);
            continue;
        }

        const auto code = text[++i];
        if (code == 't')
            bytes.writeByte ('\t');
        else if (code == 'n')
            bytes.writeByte ('\n');
        else if (code == 'r')
            bytes.writeByte ('\r');
        else if (code == 'x' && i + 2 < text.size())
        {
            bytes.writeByte ((char) std::stoi (text.substr (i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
            bytes.writeByte (code);
    }

    return bytes.toUTF8();
}
} // namespace

void SimulatorFixture::SetUp()
{
#ifdef _WIN32
    // The profile's "dfu-util" finds it as dfu-util.exe.
    ASSERT_TRUE (simulatorExecutable().copyFileTo (dir.getDirectory().getChildFile ("dfu-util.exe")));
#else
    const auto tool = dir.getDirectory().getChildFile ("dfu-util");
    ASSERT_TRUE (simulatorExecutable().copyFileTo (tool));
    ASSERT_TRUE (tool.setExecutePermission (true));
#endif

    previousWorkingDirectory = juce::File::getCurrentWorkingDirectory();
    dir.getDirectory().setAsCurrentWorkingDirectory();
}

void SimulatorFixture::TearDown()
{
    screen.reset();
    previousWorkingDirectory.setAsCurrentWorkingDirectory();
}

void SimulatorFixture::configure (const juce::String& lines)
{
    ASSERT_TRUE (dir.getDirectory().getChildFile ("dfu-util-sim.conf").replaceWithText (lines + "\n"));
}

void SimulatorFixture::start (const juce::StringArray& outputs)
{
    midi->names = outputs;
    screen = std::make_unique<MainComponent> (std::make_unique<FakeMidiOutputs> (midi),
                                              makeEnvironment (dir.getDirectory(), warnings));
}

void SimulatorFixture::settleProbe (int timerID)
{
    // The probe's output is read on ticks only, and its run judged there:
    // tick until it has been, the last tick one of the given timer.
    ASSERT_TRUE (waitUntil (
        [this]
        {
            tick (0);
            return !Access::isProbeRunning (*screen);
        },
        20000));
    tick (timerID);
}

void SimulatorFixture::settleInstall()
{
    ASSERT_TRUE (waitUntil ([this] { return !Access::getProfile (*screen).isInstallRunning(); }));
    tick();
}

std::vector<SimulatorRun> SimulatorFixture::runs() const
{
    // start TAB pid TAB argc TAB cwd TAB argv[0] TAB argv[1] ...
    std::vector<SimulatorRun> result;
    juce::StringArray lines;
    lines.addLines (dir.getDirectory().getChildFile ("dfu-util-sim.log").loadFileAsString());

    for (const auto& line : lines)
    {
        if (line.isEmpty())
            continue;

        const auto fields = juce::StringArray::fromTokens (line, "\t", {});
        SimulatorRun run;
        run.pid = fields[1].getIntValue();
        for (int i = 4; i < fields.size(); ++i)
            run.arguments.add (unescapeField (fields[i]));
        result.push_back (run);
    }

    return result;
}
} // namespace KivTests
