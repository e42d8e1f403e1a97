#pragma once

// Loading the built TAVO bundles through JUCE's plug-in hosting, and what a host does with
// them: parameters by display name, block-by-block processing, message-loop pumping, WAV files
// and runs of the tavo-render binary. Everything here runs on the message thread unless it
// says otherwise, and everything allocates.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavo::hosts
{
enum class Format
{
    vst3,
    lv2
};

std::string toString (Format);

// The format objects live for the whole program: an LV2 world or a loaded VST3 module must
// outlive every instance made from it. Call releaseFormats() before JUCE shuts down.
void releaseFormats();

// A new instance of the built bundle; fails the current test (and returns null) when it
// cannot be loaded. The instance has its default stereo layout.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (Format, double sampleRate, int blockSize);

// The host's parameters without the bypass parameter the wrappers add: the plug-in's own.
juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance&);

// Waits (pumping the message loop, at most a second) until the instance reports a non-zero
// latency, and returns it.
int waitForLatency (juce::AudioPluginInstance&);

// Processes one block of silence of the prepared size: LV2 hands parameter changes to the
// plug-in, and reports its latency, only with a block.
void processSilence (juce::AudioPluginInstance&, int numSamples);

// Runs the message loop for a while: VST3 latency and parameter notifications travel there.
void pumpMessages (int milliseconds);

// What the host shows for one of the plug-in's thirteen parameters.
struct ParameterInfo
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
    bool isSwitch;
    const char* defaultText; // the plug-in's own text for its default value
};

const std::vector<ParameterInfo>& expectedParameters();
const ParameterInfo& expectedParameter (const juce::String& id);

// The host-side parameter with this parameter's display name, or null.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance&, const juce::String& id);

// Sets a parameter as a host automates it: value in the parameter's own units, normalised
// with its range, through setValueNotifyingHost.
void setParameter (juce::AudioPluginInstance&, const juce::String& id, float value);

// Sets one of the thirteen parameters, picked at random, to a random legal value; switches
// only now and then (so the voicing sequence does not restart in every block) and never the
// power switch, so the plug-in keeps processing.
void setRandomParameter (juce::AudioPluginInstance&, juce::Random&);

// The parameter's value in its own units, from the host's normalised value.
float getParameter (juce::AudioPluginInstance&, const juce::String& id);

// Prepares and processes `input` block by block (the last block may be short), as
// tavo-render does. The instance must already be set up.
juce::AudioBuffer<float> processInBlocks (juce::AudioPluginInstance&, const juce::AudioBuffer<float>& input,
    double sampleRate, int blockSize);

// Deterministic test material: tones, a sweep and noise bursts at several levels, different
// on each channel.
juce::AudioBuffer<float> makeTestSignal (int numChannels, double sampleRate, double seconds, juce::uint32 seed = 1);

bool writeFloatWav (const juce::File&, const juce::AudioBuffer<float>&, double sampleRate);
bool readWav (const juce::File&, juce::AudioBuffer<float>&, double& sampleRate);

// A clean folder for this test's files.
juce::File scratchFolder (const juce::String& name);

// Runs the built tavo-render with these arguments; returns its exit code, output in `log`.
int runRenderer (const juce::StringArray& arguments, juce::String& log);

bool allFinite (const juce::AudioBuffer<float>&);
double maxAbsDifference (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>&);
double rms (const juce::AudioBuffer<float>&, int start, int numSamples);

// Audio on a thread of its own, as a host's audio thread, until stopped: `input` looped in
// blocks of `size` through the instance, while the test's thread (the message thread) works.
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& p, const juce::AudioBuffer<float>& in, int size)
        : plugin (p)
        , input (in)
        , blockSize (size)
        , thread ([this]
              { run(); })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        keepGoing = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks{0};
    std::atomic<bool> allOutputFinite{true};

private:
    void run()
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; keepGoing; start = (start + blockSize) % (input.getNumSamples() - blockSize))
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, start, blockSize);
            plugin.processBlock (block, midi);
            if (!allFinite (block))
                allOutputFinite = false;
            ++blocks;
        }
    }

    juce::AudioPluginInstance& plugin;
    const juce::AudioBuffer<float>& input;
    const int blockSize;
    std::atomic<bool> keepGoing{true};
    std::thread thread;
};

} // namespace tavo::hosts
