#include "platform/MidiOutputWatch.h"

#include <juce_events/juce_events.h>

#include <alsa/asoundlib.h>
#include <sys/stat.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
class AlsaMidiOutputWatch final : public MidiOutputWatch
{
public:
    ~AlsaMidiOutputWatch() override { close(); }

    bool look (juce::String& outputs) override
    {
        // Without a sequencer JUCE finds no outputs either.
        if (sequencer == nullptr && !open())
        {
            outputs.clear();
            return true;
        }

        if (read (outputs))
            return true;

        close();
        return false;
    }

private:
    static constexpr auto sequencerDevice = "/dev/snd/seq";
    static constexpr double openRetryMs = 1000.0;

    bool open()
    {
        // ALSA's open of a missing sequencer tries several files and asks the
        // kernel to load the sequencer module; a stat notices a sequencer that
        // has come, and the full open is tried only now and then.
        struct stat status;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto present = ::stat (sequencerDevice, &status) == 0;
        if (!present && lastOpenTryMs >= 0.0 && now - lastOpenTryMs < openRetryMs)
            return false;

        lastOpenTryMs = now;
        if (snd_seq_open (&sequencer, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
        {
            sequencer = nullptr;
            return false;
        }

        // Named as JUCE names its own client, so that other programs show one
        // name for the program.
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            snd_seq_set_client_name (sequencer, app->getApplicationName().toRawUTF8());
        return true;
    }

    void close()
    {
        if (sequencer != nullptr)
            snd_seq_close (sequencer);
        sequencer = nullptr;
    }

    // The ports JUCE lists as outputs (those others may subscribe to write
    // to), each with its client, number and name, in JUCE's order: from the
    // first client after the system's, as JUCE starts.
    bool read (juce::String& outputs)
    {
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca (&client);
        snd_seq_port_info_alloca (&port);

        juce::String text;
        snd_seq_client_info_set_client (client, 0);
        for (;;)
        {
            const auto clientResult = snd_seq_query_next_client (sequencer, client);
            if (clientResult == -ENOENT)
                break;
            if (clientResult < 0)
                return false;

            const auto clientNumber = snd_seq_client_info_get_client (client);
            snd_seq_port_info_set_client (port, clientNumber);
            snd_seq_port_info_set_port (port, -1);
            while (snd_seq_query_next_port (sequencer, port) == 0)
                if ((snd_seq_port_info_get_capability (port) & SND_SEQ_PORT_CAP_SUBS_WRITE) != 0)
                    text << clientNumber << "-" << snd_seq_port_info_get_port (port) << " "
                         << snd_seq_port_info_get_name (port) << "\n";
        }

        outputs = text;
        return true;
    }

    snd_seq_t* sequencer = nullptr;
    double lastOpenTryMs = -1.0;
};
} // namespace

std::unique_ptr<MidiOutputWatch> createMidiOutputWatch() { return std::make_unique<AlsaMidiOutputWatch>(); }
} // namespace Oskra::Hardware::KivUpdater
