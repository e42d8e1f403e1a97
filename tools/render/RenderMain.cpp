// tavo-render: runs audio through the embedded voicing networks offline, with the same engine
// the plug-in uses, and reports what each voicing did to the level.
//
//   tavo-render [--all | --slot N] [--input FILE.wav] [--output DIR] [--drive GAIN]
//
// Without --input it renders the built-in demo signal (96 kHz, the rate the networks mostly run
// at inside the plug-in).

#include "ProgrammeMaterial.h"
#include "neural/ModelBank.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct Options
{
    int slot = 0; // 0: all
    juce::File input;
    juce::File output = juce::File::getCurrentWorkingDirectory();
    float drive = 1.0f;
};

void printUsage()
{
    std::puts ("usage: tavo-render [--all | --slot N] [--input FILE.wav] [--output DIR] [--drive GAIN]\n"
               "  --slot N      voicing slot 1..8 (1 + 4*Overdrive + 2*Comp/Limit + SideChain); default all\n"
               "  --input FILE  WAV file to process (default: the built-in demo signal)\n"
               "  --output DIR  folder for the rendered WAV files and render-report.txt\n"
               "  --drive GAIN  linear gain in front of the network, 0.01 .. 1.5 (default 1)");
}

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;

        if (arg == "--all")
            options.slot = 0;
        else if (arg == "--slot" && hasValue)
            options.slot = std::atoi (argv[++i]);
        else if (arg == "--input" && hasValue)
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--output" && hasValue)
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--drive" && hasValue)
            options.drive = (float) std::atof (argv[++i]);
        else
            return false;
    }

    if (options.slot < 0 || options.slot > tavo::numVoicingSlots)
    {
        std::fprintf (stderr, "tavo-render: slot must be 1 .. 8\n");
        return false;
    }

    if (! (options.drive >= 0.01f && options.drive <= 1.5f))
    {
        std::fprintf (stderr, "tavo-render: drive must be 0.01 .. 1.5\n");
        return false;
    }

    return true;
}

double toDecibels (double power)
{
    return power > 0.0 ? std::max (10.0 * std::log10 (power), -100.0) : -100.0;
}

struct Level
{
    double rmsDb, peakDb;
};

Level measure (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0, peak = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
        {
            const double x = buffer.getSample (ch, n);
            sum += x * x;
            peak = std::max (peak, std::abs (x));
        }

    const double count = (double) buffer.getNumChannels() * buffer.getNumSamples();
    return { toDecibels (count > 0 ? sum / count : 0.0), toDecibels (peak * peak) };
}

bool readInput (const Options& options, juce::AudioBuffer<float>& buffer, double& sampleRate)
{
    if (options.input == juce::File())
    {
        sampleRate = 96000.0;
        const auto demo = tavo::voicings::makeDemoSignal (sampleRate, 8.0);
        buffer.setSize (2, (int) demo.size());
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, demo.data(), (int) demo.size());
        return true;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));

    if (reader == nullptr)
    {
        std::fprintf (stderr, "tavo-render: cannot read %s\n", options.input.getFullPathName().toRawUTF8());
        return false;
    }

    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2)
    {
        std::fprintf (stderr, "tavo-render: %s is too long\n", options.input.getFullPathName().toRawUTF8());
        return false;
    }

    sampleRate = reader->sampleRate;
    const int length = (int) reader->lengthInSamples;
    const int channels = juce::jlimit (1, 2, (int) reader->numChannels);
    buffer.setSize (2, length);
    reader->read (&buffer, 0, length, 0, true, channels > 1);
    if (channels == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, length);

    if (sampleRate < 88200.0)
        std::fprintf (stderr, "tavo-render: note: %s is at %.0f Hz; the plug-in runs its networks at 88.2 kHz or more\n",
                      options.input.getFileName().toRawUTF8(), sampleRate);
    return true;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    if (static_cast<juce::FileOutputStream&> (*stream).failedToOpen())
        return false;

    // 32-bit float: the voicings' make-up gain can take peaks above full scale, which an integer
    // format would clip.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        printUsage();
        return 2;
    }

    juce::AudioBuffer<float> input;
    double sampleRate = 0.0;
    if (! readInput (options, input, sampleRate))
        return 1;

    if (! options.output.createDirectory())
    {
        std::fprintf (stderr, "tavo-render: cannot create %s\n", options.output.getFullPathName().toRawUTF8());
        return 1;
    }

    // The banks are large (eight networks per channel): keep them off the stack.
    auto left = std::make_unique<tavo::ModelBank>();
    auto right = std::make_unique<tavo::ModelBank>();
    tavo::loadModelBanks (*left, *right);

    juce::String report;
    const auto inputLevel = measure (input);
    const double seconds = input.getNumSamples() / sampleRate;
    report << "TAVO offline render: " << (options.input == juce::File() ? juce::String ("built-in demo signal") : options.input.getFullPathName())
           << ", " << juce::String (seconds, 2) << " s at " << juce::String (sampleRate, 0) << " Hz, drive " << juce::String (options.drive, 2) << "\n"
           << "kernel: " << tavo::getBestLstmKernels().name << "\n"
           << "input: RMS " << juce::String (inputLevel.rmsDb, 1) << " dBFS, peak " << juce::String (inputLevel.peakDb, 1) << " dBFS\n\n"
           << "slot  model                 out RMS   out peak   level change   real-time factor\n";

    if (! writeWav (options.output.getChildFile ("input.wav"), input, sampleRate))
    {
        std::fprintf (stderr, "tavo-render: cannot write into %s\n", options.output.getFullPathName().toRawUTF8());
        return 1;
    }

    for (int slot = 1; slot <= tavo::numVoicingSlots; ++slot)
    {
        if (options.slot != 0 && slot != options.slot)
            continue;

        juce::AudioBuffer<float> buffer (input);
        buffer.applyGain (options.drive);

        auto& l = (*left)[(size_t) slot];
        auto& r = (*right)[(size_t) slot];
        l.reset();
        r.reset();

        const auto start = std::chrono::steady_clock::now();
        tavo::RT_LSTM::processPair (l, buffer.getReadPointer (0), buffer.getWritePointer (0),
                                    r, buffer.getReadPointer (1), buffer.getWritePointer (1), buffer.getNumSamples());
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        const auto file = tavo::getEmbeddedModelFile (slot);
        const auto outName = juce::String (file.name).upToLastOccurrenceOf (".", false, false) + ".wav";
        if (! writeWav (options.output.getChildFile (outName), buffer, sampleRate))
        {
            std::fprintf (stderr, "tavo-render: cannot write %s\n", outName.toRawUTF8());
            return 1;
        }

        const auto level = measure (buffer);
        report << juce::String (slot).paddedRight (' ', 6) << juce::String (file.name).paddedRight (' ', 22)
               << juce::String (level.rmsDb, 1).paddedLeft (' ', 7) << juce::String (level.peakDb, 1).paddedLeft (' ', 11)
               << (juce::String (level.rmsDb - inputLevel.rmsDb, 1) + " dB").paddedLeft (' ', 15)
               << juce::String (seconds / std::max (elapsed, 1.0e-9), 1).paddedLeft (' ', 19) << "x\n";
    }

    report << "\nwritten to " << options.output.getFullPathName() << "\n";
    options.output.getChildFile ("render-report.txt").replaceWithText (report);
    std::fputs (report.toRawUTF8(), stdout);
    return 0;
}
