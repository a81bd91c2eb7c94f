// A small MIDI client on JUCE's real ALSA code, driven line by line on stdin, for checking the
// emulated sequencer from the outside. Every command's answer ends with a line starting with ". ".
//   list               one line "<identifier> <name>" per MIDI output, then ". end"
//   open <name>        opens the output of that name: ". opened", ". not-found" or ". open-failed"
//   send <hex bytes>   sends one message on the open output: ". sent"
//   close              closes the open output: ". closed"
//   connect <c> <p>    plain alsa-lib: a port of a new client subscribed to c:p: ". connect <result>"
//   churn <n>          lists the outputs n times: ". churned <microseconds per listing>"
//   watch <n>          lists the outputs' names n times as the installer does (createSystemMidiOutputs),
//                      then one line per name of the last listing, then ". end"
//   quit

#include "screen/MidiOutputs.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <alsa/asoundlib.h>

#include <iostream>
#include <sstream>
#include <string>

namespace
{
std::unique_ptr<juce::MidiOutput> output;

void answer (const std::string& line) { std::cout << ". " << line << std::endl; }

void list()
{
    for (const auto& device : juce::MidiOutput::getAvailableDevices())
        std::cout << device.identifier << " " << device.name << "\n";
    answer ("end");
}

void open (const juce::String& name)
{
    for (const auto& device : juce::MidiOutput::getAvailableDevices())
        if (device.name == name)
        {
            output = juce::MidiOutput::openDevice (device.identifier);
            answer (output != nullptr ? "opened" : "open-failed");
            return;
        }
    answer ("not-found");
}

void send (std::istringstream& words)
{
    juce::MemoryBlock bytes;
    std::string word;
    while (words >> word)
    {
        const auto byte = static_cast<juce::uint8> (std::stoi (word, nullptr, 16));
        bytes.append (&byte, 1);
    }
    if (output == nullptr)
        return answer ("not-open");
    output->sendMessageNow (juce::MidiMessage (bytes.getData(), static_cast<int> (bytes.getSize())));
    answer ("sent");
}

int connect (int client, int port)
{
    snd_seq_t* seq = nullptr;
    int result = snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, 0);
    if (result < 0)
        return result;
    result = snd_seq_create_simple_port (seq,
                                         "probe",
                                         SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                         SND_SEQ_PORT_TYPE_APPLICATION);
    if (result >= 0)
        result = snd_seq_connect_to (seq, result, client, port);
    snd_seq_close (seq);
    return result;
}

void churn (int times)
{
    const auto start = juce::Time::getHighResolutionTicks();
    for (int i = 0; i < times; ++i)
        juce::MidiOutput::getAvailableDevices();
    const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
    answer ("churned " + std::to_string (static_cast<long> (seconds * 1.0e6 / juce::jmax (1, times))));
}
void watch (int times)
{
    static const auto outputs = Oskra::Hardware::KivUpdater::createSystemMidiOutputs();
    juce::StringArray names;
    for (int i = 0; i < times; ++i)
        names = outputs->getOutputNames();
    for (const auto& name : names)
        std::cout << name << "\n";
    answer ("end");
}
} // namespace

int main()
{
    std::string line;
    while (std::getline (std::cin, line))
    {
        std::istringstream words (line);
        std::string command;
        words >> command;
        if (command == "list")
            list();
        else if (command == "open")
        {
            std::string name;
            std::getline (words >> std::ws, name);
            open (name);
        }
        else if (command == "send")
            send (words);
        else if (command == "close")
        {
            output.reset();
            answer ("closed");
        }
        else if (command == "connect")
        {
            int client = 0, port = 0;
            words >> client >> port;
            answer ("connect " + std::to_string (connect (client, port)));
        }
        else if (command == "churn")
        {
            int times = 0;
            words >> times;
            churn (times);
        }
        else if (command == "watch")
        {
            int times = 0;
            words >> times;
            watch (times);
        }
        else if (command == "quit")
            break;
        else
            answer ("unknown");
    }
    output.reset();
    return 0;
}
