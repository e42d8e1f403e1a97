// The Standalone application in a JACK graph, as a Linux studio runs it: a JACK server on its
// dummy driver (no sound hardware) started by the test under a name of its own, the Standalone
// set to JACK with its input on, and a client of the test that plays a tone into TAVO's inputs
// and records its outputs. TAVO's ports must appear, carry processed audio at the level the
// plug-in gives the same tone in a host, and leave the graph with the application.

#include "ChildProcess.h"
#include "HostedPlugin.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <thread>

extern char** environ;

using namespace tavo::hosts;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int periodSize = 256;
constexpr float toneFrequency = 1000.0f;
constexpr float toneAmplitude = 0.25f; // -12 dBFS
constexpr double toneSeconds = 4.0;
// Where the level is read: the last second of the tone, when the auto gain has settled.
constexpr double levelFrom = 3.0;

const char* const tavoPorts[] = {"TAVO:in_1", "TAVO:in_2", "TAVO:out_1", "TAVO:out_2"};

using Clock = std::chrono::steady_clock;

// A child process with HOME, the XDG folders and more replaced in its environment; its output
// goes to a log file. Still running at the end, it is asked to stop (SIGTERM), killed when it
// does not within 5 s, and reaped.
class LoggedProcess
{
public:
    LoggedProcess (std::vector<std::string> arguments, const std::map<std::string, std::string>& overrides, const juce::File& logFile)
        : log (logFile)
    {
        std::vector<std::string> environment;
        for (auto** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string variable (*entry);
            if (overrides.count (variable.substr (0, variable.find ('='))) == 0)
                environment.push_back (variable);
        }
        for (const auto& [name, value] : overrides)
            environment.push_back (name + "=" + value);

        pid = spawnWithLog (std::move (arguments), std::move (environment), log);
    }

    ~LoggedProcess()
    {
        if (running())
        {
            kill (pid, SIGTERM);
            if (!waitFor (std::chrono::seconds (5)))
            {
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
            }
        }
    }

    bool started() const noexcept { return pid > 0; }
    bool running() { return started() && !status.has_value() && !waitFor (std::chrono::milliseconds (0)); }

    // True when it ended within `timeout`; its wait status is then in `status`.
    bool waitFor (std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (!status.has_value())
        {
            int result = 0;
            if (waitpid (pid, &result, WNOHANG) == pid)
                status = result;
            else if (Clock::now() >= end)
                return false;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return true;
    }

    void signal (int number) { kill (pid, number); }
    juce::String output() const { return log.loadFileAsString(); }

    std::optional<int> status;

private:
    juce::File log;
    pid_t pid = 0;
};

// The test's own JACK client (closed with this object): two outputs playing the tone once
// `playing` is set, two inputs recorded into buffers sized up front (the process callback only
// writes into them).
class ToneClient
{
public:
    explicit ToneClient (jack_client_t* c)
        : recording (2, (int) (sampleRate * (toneSeconds + 2.0)))
        , client (c)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            tone[ch] = jack_port_register (client, ("tone_" + std::to_string (ch + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            record[ch] = jack_port_register (client, ("rec_" + std::to_string (ch + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }
        recording.clear();
        jack_set_process_callback (
            client, [] (jack_nframes_t n, void* self)
            { return static_cast<ToneClient*> (self)->process (n); },
            this);
    }

    ~ToneClient()
    {
        jack_deactivate (client);
        jack_client_close (client);
    }

    bool portsRegistered() const { return tone[0] && tone[1] && record[0] && record[1]; }
    std::string toneName (int ch) const { return jack_port_name (tone[ch]); }
    std::string recordName (int ch) const { return jack_port_name (record[ch]); }
    int connectionsOf (int ch) const { return jack_port_connected (record[ch]); }

    std::atomic<bool> playing{false};
    std::atomic<int> recorded{0};       // frames recorded since `playing` was set
    std::atomic<juce::int64> cycles{0}; // process callbacks so far
    juce::AudioBuffer<float> recording;

private:
    int process (jack_nframes_t frames)
    {
        ++cycles;
        float* out[2] = {static_cast<float*> (jack_port_get_buffer (tone[0], frames)), static_cast<float*> (jack_port_get_buffer (tone[1], frames))};
        const float* in[2] = {static_cast<float*> (jack_port_get_buffer (record[0], frames)), static_cast<float*> (jack_port_get_buffer (record[1], frames))};
        const bool on = playing.load();
        const int start = recorded.load();
        const int room = on ? std::min ((int) frames, recording.getNumSamples() - start) : 0;
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            const auto t = (double) (toneFrame + i) / sampleRate;
            const auto value = on && (double) (start + (int) i) < toneSeconds * sampleRate
                                   ? toneAmplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneFrequency * t)
                                   : 0.0f;
            out[0][i] = value;
            out[1][i] = value;
        }
        if (on)
            toneFrame += frames;
        for (int ch = 0; ch < 2; ++ch)
            if (room > 0)
                recording.copyFrom (ch, start, in[ch], room);
        recorded = start + room;
        return 0;
    }

    jack_client_t* client;
    jack_port_t* tone[2] = {};
    jack_port_t* record[2] = {};
    juce::int64 toneFrame = 0;
};

jack_client_t* openClient (const std::string& server, const char* name)
{
    jack_status_t status;
    return jack_client_open (name, static_cast<jack_options_t> (JackNoStartServer | JackServerName), &status, server.c_str());
}

bool tavoPortsPresent (jack_client_t* client, bool all)
{
    int present = 0;
    for (const auto* name : tavoPorts)
        present += jack_port_by_name (client, name) != nullptr ? 1 : 0;
    return all ? present == 4 : present > 0;
}

// The Standalone's settings file, where the framework's Standalone keeps its audio setup: JACK
// at the server's rate and period, its input not muted (the Standalone mutes it by default).
void writeStandaloneSettings (const juce::File& home)
{
    juce::XmlElement properties ("PROPERTIES");
    auto* audio = properties.createNewChildElement ("VALUE");
    audio->setAttribute ("name", "audioSetup");
    auto* setup = audio->createNewChildElement ("DEVICESETUP");
    setup->setAttribute ("deviceType", "JACK");
    setup->setAttribute ("audioOutputDeviceName", "system");
    setup->setAttribute ("audioInputDeviceName", "system");
    setup->setAttribute ("audioDeviceRate", sampleRate);
    setup->setAttribute ("audioDeviceBufferSize", periodSize);
    auto* mute = properties.createNewChildElement ("VALUE");
    mute->setAttribute ("name", "shouldMuteInput");
    mute->setAttribute ("val", "0");
    const auto file = home.getChildFile (".config/TAVO.settings");
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (properties.writeTo (file));
}

double decibels (double gain)
{
    return 20.0 * std::log10 (std::max (gain, 1e-10));
}

// The level the VST3 build gives the test's tone with its default settings, read where the
// test reads the Standalone's: what the Standalone should show on JACK.
double hostedLevel()
{
    auto plugin = loadPlugin (Format::vst3, sampleRate, periodSize);
    if (plugin == nullptr)
        return 0.0;
    juce::AudioBuffer<float> input (2, (int) (toneSeconds * sampleRate));
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, i, toneAmplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneFrequency * i / sampleRate));
    const auto output = processInBlocks (*plugin, input, sampleRate, periodSize);
    const int from = (int) (levelFrom * sampleRate);
    return rms (output, from, output.getNumSamples() - from);
}
} // namespace

TEST (StandaloneOnJack, JoinsTheGraphProcessesAToneAndLeavesCleanly)
{
    const auto jackd = juce::File ("/usr/bin/jackd");
    if (!jackd.existsAsFile())
        GTEST_SKIP() << "no JACK server: install jackd2 (scripts/dependencies.sh does)";
    auto* display = VirtualDisplay::getOrSkip();
    if (display == nullptr)
        return;

    const auto home = scratchFolder ("standalone-jack");
    const std::string server = "tavo-test-" + std::to_string (getpid());
    const std::map<std::string, std::string> environment = {
        {"HOME", home.getFullPathName().toStdString()},
        {"XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toStdString()},
        {"XDG_CONFIG_DIRS", home.getChildFile ("xdg").getFullPathName().toStdString()},
        {"XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toStdString()},
        {"XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toStdString()},
        {"XDG_RUNTIME_DIR", home.getChildFile ("run").getFullPathName().toStdString()},
        {"DISPLAY", display->getName()},
        {"JACK_DEFAULT_SERVER", server},
        {"JACK_NO_AUDIO_RESERVATION", "1"},
    };
    home.getChildFile ("run").createDirectory();

    // The server: real-time scheduling is not needed on the dummy driver (and a test machine may
    // not grant it).
    LoggedProcess jack ({jackd.getFullPathName().toStdString(), "--no-realtime", "--name", server, "-d", "dummy",
                            "-r", std::to_string ((int) sampleRate), "-p", std::to_string (periodSize), "-C", "2", "-P", "2"},
        environment, home.getChildFile ("jackd.txt"));
    ASSERT_TRUE (jack.started());
    jack_client_t* client = nullptr;
    for (const auto end = Clock::now() + std::chrono::seconds (10); client == nullptr && jack.running() && Clock::now() < end;)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        client = openClient (server, "tavo-test");
    }
    if (client == nullptr)
        GTEST_SKIP() << "the JACK server did not start on its dummy driver; its output:\n"
                     << jack.output();
    ToneClient tone (client);
    ASSERT_TRUE (tone.portsRegistered());
    ASSERT_EQ (jack_activate (client), 0);
    ASSERT_FALSE (tavoPortsPresent (client, false)) << "TAVO ports before the Standalone started";

    writeStandaloneSettings (home);
    const auto binary = juce::File (TAVO_STANDALONE);
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();
    LoggedProcess standalone ({binary.getFullPathName().toStdString()}, environment, home.getChildFile ("standalone.txt"));
    ASSERT_TRUE (standalone.started());

    // Its two inputs and two outputs, of the right kind, within 20 s.
    const auto started = Clock::now();
    while (!tavoPortsPresent (client, true) && standalone.running() && Clock::now() - started < std::chrono::seconds (20))
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ASSERT_TRUE (tavoPortsPresent (client, true)) << "TAVO's JACK ports did not appear; the Standalone's output:\n"
                                                  << standalone.output();
    std::cout << "TAVO's ports appeared after " << std::chrono::duration<double> (Clock::now() - started).count() << " s\n";
    for (const auto* name : tavoPorts)
    {
        auto* port = jack_port_by_name (client, name);
        const bool isInput = juce::String (name).contains ("in_");
        EXPECT_EQ ((jack_port_flags (port) & JackPortIsInput) != 0, isInput) << name;
        EXPECT_STREQ (jack_port_type (port), JACK_DEFAULT_AUDIO_TYPE) << name;
    }

    // The tone through TAVO into the recorder. A client's ports are listed from the moment it
    // registers them, but JACK connects them only once the client is active, a moment later:
    // like a patchbay, keep trying for a while.
    const auto connect = [client] (const char* from, const char* to)
    {
        int result = -1;
        for (const auto end = Clock::now() + std::chrono::seconds (10); Clock::now() < end; std::this_thread::sleep_for (std::chrono::milliseconds (50)))
            if ((result = jack_connect (client, from, to)) == 0)
                break;
        return result;
    };
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (connect (tone.toneName (ch).c_str(), tavoPorts[ch]), 0);
        EXPECT_EQ (connect (tavoPorts[2 + ch], tone.recordName (ch).c_str()), 0);
    }
    tone.playing = true;
    const auto toneFrames = (int) (toneSeconds * sampleRate);
    for (const auto end = Clock::now() + std::chrono::seconds (30); tone.recorded < toneFrames && Clock::now() < end;)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ASSERT_GE (tone.recorded.load(), toneFrames) << "the graph stopped running";

    const int from = (int) (levelFrom * sampleRate);
    const auto expected = hostedLevel();
    ASSERT_GT (expected, 0.0);
    for (int ch = 0; ch < 2; ++ch)
    {
        juce::AudioBuffer<float> channel (1, toneFrames);
        channel.copyFrom (0, 0, tone.recording, ch, 0, toneFrames);
        EXPECT_TRUE (allFinite (channel));
        const auto level = rms (channel, from, toneFrames - from);
        std::cout << "channel " << ch + 1 << ": " << decibels (level) << " dBFS through TAVO on JACK, "
                  << decibels (expected) << " dBFS in a host, tone " << decibels (toneAmplitude / std::sqrt (2.0)) << " dBFS\n";
        EXPECT_NEAR (decibels (level), decibels (expected), 1.0) << "channel " << ch + 1;
    }

    // Quitting: the ports leave the graph with the application, and the graph runs on.
    standalone.signal (SIGINT);
    ASSERT_TRUE (standalone.waitFor (std::chrono::seconds (10))) << "still running 10 s after SIGINT";
    EXPECT_TRUE (WIFEXITED (*standalone.status) && WEXITSTATUS (*standalone.status) == 0) << standalone.output();
    EXPECT_FALSE (tavoPortsPresent (client, false)) << "TAVO ports outlived the application";
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (tone.connectionsOf (ch), 0) << "the recorder is still connected to a port of TAVO";
    const auto cycles = tone.cycles.load();
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_GT (tone.cycles.load(), cycles) << "the JACK graph stopped with the application";
    EXPECT_TRUE (jack.running()) << jack.output();
}
