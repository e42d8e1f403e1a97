/*
 * Loads the built plug-in bundles through JUCE's hosting classes, drives them and measures what
 * comes out. loadPlugin gets a description from describe and passes it to a format object in one
 * shared, lazily built Formats, so releaseFormats belongs after the last instance is gone. The
 * table in expectedParameters ties ids to display names and ranges, and the parameter setters and
 * getter convert through it. A signal from makeTestSignal can go through processInBlocks in this
 * process or, as a WAV file, to the separate renderer binary; the buffer helpers at the end judge
 * the result.
 */
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace tavo::hosts
{
namespace
{
    // The built artefacts, or those a package installed when the package test names them
    // (TAVO_TEST_VST3_BUNDLE, TAVO_TEST_LV2_BUNDLE, TAVO_TEST_RENDER).
    juce::String artefact (const char* variable, const char* built)
    {
        // A variable that is set but empty counts as unset, so the built path is used then too.
        const auto* given = std::getenv (variable);
        return given != nullptr && *given != 0 ? juce::String (given) : juce::String (built);
    }

    juce::String vst3Bundle() { return artefact ("TAVO_TEST_VST3_BUNDLE", TAVO_VST3_BUNDLE); }
    juce::String lv2Bundle() { return artefact ("TAVO_TEST_LV2_BUNDLE", TAVO_LV2_BUNDLE); }

    struct Formats
    {
        juce::VST3PluginFormat vst3;
        juce::LV2PluginFormat lv2;
        // Kept beside the LV2 format object so that both are reset together: after releaseFormats
        // a new object has searched nothing and must search again.
        bool lv2BundleLoaded = false;
    };

    std::unique_ptr<Formats> formats;

    Formats& getFormats()
    {
        // Built on first use, and again if something asks for a format after releaseFormats.
        if (formats == nullptr)
            formats = std::make_unique<Formats>();
        return *formats;
    }

    // Returns the first plug-in type found in the bundle, or null when there is none; reporting
    // the failure is left to the caller.
    std::unique_ptr<juce::PluginDescription> describe (Format format)
    {
        auto& f = getFormats();
        juce::OwnedArray<juce::PluginDescription> found;

        if (format == Format::vst3)
        {
            f.vst3.findAllTypesForFile (found, vst3Bundle());
        }
        else
        {
            // The LV2 host finds plug-ins by URI once their bundle's folder has been searched.
            if (!f.lv2BundleLoaded)
            {
                // The LV2 world also reads the standard folders; an installed TAVO.lv2 there would
                // be loaded in place of the one just built.
                for (const auto& folder : juce::StringArray{"~/.lv2", "/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib64/lv2", "/usr/local/lib64/lv2"})
                {
                    const auto installed = juce::File (folder).getChildFile ("TAVO.lv2");
                    if (installed.isDirectory())
                        ADD_FAILURE() << "an installed " << installed.getFullPathName() << " shadows the built bundle; run the tests with another HOME";
                }

                // The search wants the folder that holds the bundle, not the bundle itself, hence
                // the parent directory. The two flags turn off recursion and plug-ins that need
                // asynchronous instantiation.
                f.lv2.searchPathsForPlugins (juce::FileSearchPath (juce::File (lv2Bundle()).getParentDirectory().getFullPathName()), false, false);
                f.lv2BundleLoaded = true;
            }
            f.lv2.findAllTypesForFile (found, TAVO_LV2_URI);
        }

        if (found.isEmpty())
            return nullptr;
        // A copy, because `found` owns its elements and deletes them on return.
        return std::make_unique<juce::PluginDescription> (*found[0]);
    }
} // namespace

std::string toString (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

void releaseFormats()
{
    formats.reset();
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (Format format, double sampleRate, int blockSize)
{
    const auto description = describe (format);
    if (description == nullptr)
    {
        ADD_FAILURE() << "no " << toString (format) << " plug-in found in "
                      << (format == Format::vst3 ? vst3Bundle() : lv2Bundle());
        return nullptr;
    }

    juce::String error;
    auto& f = getFormats();
    // Casting one branch to the base class gives both branches a common type, so a single
    // reference can stand for either format.
    auto& pluginFormat = format == Format::vst3 ? static_cast<juce::AudioPluginFormat&> (f.vst3) : f.lv2;
    auto instance = pluginFormat.createInstanceFromDescription (*description, sampleRate, blockSize, error);
    if (instance == nullptr)
        ADD_FAILURE() << "cannot instantiate the " << toString (format) << " plug-in: " << error;
    return instance;
}

juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& instance)
{
    // When the instance has no bypass parameter, the comparison is with null and the whole list is
    // kept, in the host's order.
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* parameter : instance.getParameters())
        if (parameter != instance.getBypassParameter())
            result.add (parameter);
    return result;
}

int waitForLatency (juce::AudioPluginInstance& instance)
{
    // At most 100 rounds of 10 ms. A latency that is already known returns without pumping, and
    // one that never arrives comes back as 0, so callers have to check for it.
    for (int i = 0; i < 100 && instance.getLatencySamples() == 0; ++i)
        pumpMessages (10);
    return instance.getLatencySamples();
}

void processSilence (juce::AudioPluginInstance& instance, int numSamples)
{
    // processBlock works in place, so the one buffer needs enough channels for the larger of the
    // input and output sides.
    juce::AudioBuffer<float> silence (juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), numSamples);
    silence.clear();
    juce::MidiBuffer midi;
    instance.processBlock (silence, midi);
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

const std::vector<ParameterInfo>& expectedParameters()
{
    // Each row is id, display name, minimum, maximum, default, switch flag and default text. The
    // names must match the host's exactly, since findParameter compares them, and maximum must
    // differ from minimum because setParameter divides by the range.
    static const std::vector<ParameterInfo> parameters{
        {"intrimKnob", "Input Adj", -12.0f, 12.0f, 0.0f, false, "0.0"},
        {"outtrimKnob", "Output Adj", -12.0f, 12.0f, 0.0f, false, "0.0"},
        {"drymixKnob", "Dry Mix", 0.0f, 100.0f, 100.0f, false, "100.000"},
        {"driveKnob", "Compress", 0.01f, 1.5f, 0.01f, false, "0.0100"},
        {"outPKnob", "Output", -10.0f, 10.0f, 0.0f, false, "0.0000"},
        {"lpKnob", "Low Pass Filter", 8000.0f, 20000.0f, 20000.0f, false, "20000.0"},
        {"hpKnob", "High Pass Filter", 20.0f, 110.0f, 20.0f, false, "20.0"},
        {"ultraButton", "Ultra Mode", 0.0f, 1.0f, 0.0f, true, "Off"},
        {"powerButton", "Power Switch", 0.0f, 1.0f, 1.0f, true, "On"},
        {"AGButton", "AUTOGAIN", 0.0f, 1.0f, 1.0f, true, "On"},
        {"CLButton", "Comp / Limit", 0.0f, 1.0f, 0.0f, true, "Off"},
        {"OVDButton", "Overdrive", 0.0f, 1.0f, 0.0f, true, "Off"},
        {"HPSButton", "SideChain", 0.0f, 1.0f, 0.0f, true, "Off"},
    };
    return parameters;
}

const ParameterInfo& expectedParameter (const juce::String& id)
{
    // The reference returned points into the static table, so it stays valid for callers to keep.
    // An unknown id throws instead of giving a null to check.
    for (const auto& p : expectedParameters())
        if (id == p.id)
            return p;
    throw std::invalid_argument ("unknown parameter " + id.toStdString());
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& id)
{
    const juce::String name (expectedParameter (id).name);
    // The id only serves to look up the display name, which is what is matched here. The limit of
    // 1024 characters keeps the names from being cut short before the comparison.
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;
    return nullptr;
}

void setParameter (juce::AudioPluginInstance& instance, const juce::String& id, float value)
{
    const auto& info = expectedParameter (id);
    auto* parameter = findParameter (instance, id);
    if (parameter == nullptr)
        throw std::runtime_error ("the host does not show " + id.toStdString());
    // Linear mapping to the host's 0 to 1 scale: lpKnob at 14000 gives (14000 - 8000) / 12000 =
    // 0.5. Nothing is clamped here, so the value should lie within the table's range.
    parameter->setValueNotifyingHost ((value - info.minimum) / (info.maximum - info.minimum));
}

float getParameter (juce::AudioPluginInstance& instance, const juce::String& id)
{
    const auto& info = expectedParameter (id);
    auto* parameter = findParameter (instance, id);
    if (parameter == nullptr)
        throw std::runtime_error ("the host does not show " + id.toStdString());
    // The inverse of setParameter's mapping: 0.5 on lpKnob gives 8000 + 0.5 * 12000 = 14000.
    return info.minimum + parameter->getValue() * (info.maximum - info.minimum);
}

juce::AudioBuffer<float> processInBlocks (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
    double sampleRate, int blockSize)
{
    // Prepared here and released at the end, so each call is a complete run. The block size must
    // be positive, as it is also the loop's step.
    instance.prepareToPlay (sampleRate, blockSize);

    const auto channels = input.getNumChannels();
    juce::AudioBuffer<float> output (channels, input.getNumSamples());
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        // With 1000 samples and blocks of 256 the sizes are 256, 256, 256 and 232.
        const auto n = juce::jmin (blockSize, input.getNumSamples() - start);
        // Shrinks the block to the samples really left, so the plug-in sees a short last block and
        // not stale samples. The last flag reuses the memory already allocated.
        block.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);
        instance.processBlock (block, midi);
        // Written back at the position it was read from: the plug-in's latency is not compensated
        // and shows as a delay in the output.
        for (int ch = 0; ch < channels; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
    }

    instance.releaseResources();
    return output;
}

juce::AudioBuffer<float> makeTestSignal (int numChannels, double sampleRate, double seconds, juce::uint32 seed)
{
    const auto length = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (numChannels, length);
    // One generator serves all channels in turn, so the same arguments give the same buffer while
    // the second channel gets different noise from the first.
    juce::Random random ((juce::int64) seed);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        const auto tone = 110.0 * (ch + 1);
        double sweepPhase = 0.0;
        for (int n = 0; n < length; ++n)
        {
            const auto t = n / sampleRate;
            // Level steps every 0.4 s from about -40 dBFS up to -3 dBFS and back.
            const auto step = (int) (t / 0.4) % 6;
            // Six steps of 0.4 s repeat every 2.4 s; at t = 1.3 s, 1.3 / 0.4 truncates to step 3,
            // a level of 0.7.
            const float levels[] = {0.01f, 0.05f, 0.2f, 0.7f, 0.35f, 0.03f};
            const auto sweepHz = 40.0 + 12000.0 * std::fmod (t / seconds, 1.0);
            // The phase is summed sample by sample because the frequency keeps changing, from 40
            // Hz towards 12040 Hz over the signal's length; this keeps the sweep continuous.
            sweepPhase += juce::MathConstants<double>::twoPi * sweepHz / sampleRate;
            // Noise for 20 ms in every 250 ms. The 0.13 s offset per channel staggers the bursts:
            // the first channel's starts at 0 s, the second's at 0.12 s.
            const auto burst = std::fmod (t + 0.13 * ch, 0.25) < 0.02 ? random.nextFloat() * 2.0f - 1.0f : 0.0f;
            // The parts add up to at most 0.5 + 0.3 + 0.3 = 1.1 times the level, so the loudest
            // step stays within 0.77 and does not clip.
            x[n] = levels[step] * (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * tone * t) + 0.3 * std::sin (sweepPhase)) + 0.3f * levels[step] * burst;
        }
    }
    return buffer;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // FileOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream from here on. Releasing it only after the null check means a
    // failed creation still frees the stream, and a successful one does not delete it twice.
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate)
{
    juce::WavAudioFormat wav;
    // The reader takes over the stream; `true` has it deleted if the data cannot be opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    sampleRate = reader->sampleRate;
    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
}

juce::File scratchFolder (const juce::String& name)
{
    auto folder = juce::File (TAVO_HOST_SCRATCH_DIR).getChildFile (name);
    // Leftovers of an earlier run could pass for fresh results. Asking for the same name twice in
    // one test therefore wipes the first folder's files.
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

int runRenderer (const juce::StringArray& arguments, juce::String& log)
{
    juce::StringArray command{artefact ("TAVO_TEST_RENDER", TAVO_RENDER)};
    command.addArray (arguments);

    juce::ChildProcess process;
    if (!process.start (command))
    {
        log = "cannot start " + command.joinIntoString (" ");
        return -1;
    }
    // Output is drained before waiting for the exit: a child that fills its pipe would block on
    // writing and never finish.
    log = process.readAllProcessOutput();
    if (!process.waitForProcessToFinish (120000))
    {
        process.kill();
        log << "\n(timed out)";
        return -1;
    }
    return (int) process.getExitCode();
}

void setRandomParameter (juce::AudioPluginInstance& plugin, juce::Random& random)
{
    const auto& all = expectedParameters();
    const auto& info = all[(size_t) random.nextInt ((int) all.size())];
    // A pick that is rejected changes nothing in this call. Switches other than the power switch
    // get through one time in eight, so each is set in about 1 of 104 calls (13 * 8).
    if (info.isSwitch && (random.nextInt (8) != 0 || juce::String (info.id) == "powerButton"))
        return;
    setParameter (plugin, info.id, info.minimum + random.nextFloat() * (info.maximum - info.minimum));
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    // An empty buffer counts as finite.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            if (!std::isfinite (buffer.getSample (ch, n)))
                return false;
    return true;
}

double maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Buffers of different shape give infinity, so a comparison against any finite tolerance fails
    // instead of reading out of range.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<double>::infinity();

    double worst = 0.0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int n = 0; n < a.getNumSamples(); ++n)
        {
            // Equal infinities on both sides subtract to NaN and so also end up as infinity below.
            const auto d = std::abs ((double) a.getSample (ch, n) - (double) b.getSample (ch, n));
            if (!(d <= worst)) // NaN counts as the worst
                worst = std::isnan (d) ? std::numeric_limits<double>::infinity() : d;
        }
    return worst;
}

double rms (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    // One figure over all channels together: single samples of 0.3 and 0.4 on two channels give
    // sqrt (0.25 / 2), about 0.354. The range must lie inside the buffer; an empty one gives 0.
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int n = start; n < start + numSamples; ++n)
            sum += (double) buffer.getSample (ch, n) * buffer.getSample (ch, n);
    const auto count = (double) buffer.getNumChannels() * numSamples;
    return count > 0 ? std::sqrt (sum / count) : 0.0;
}

} // namespace tavo::hosts
