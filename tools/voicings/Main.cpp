// tavo-voicings: the voicing report, and the reference voicings rendered over a sound file.
//
//   tavo-voicings report --models resources/models --output docs [--threads 4] [--stream-seconds 18]
//   tavo-voicings render --slot N [--input in.wav] --output out.wav [--seconds 8]
//
// render without --input processes the built-in demo signal.

#include "ProgrammeMaterial.h"
#include "ReferenceVoicings.h"
#include "Report.h"
#include "ToolVersion.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace
{
using namespace tavo::voicings;

// Returns 2, so a caller can write return usage(); a run that fails for another reason returns 1.
int usage()
{
    std::fprintf (stderr,
        "usage: tavo-voicings report --models DIR --output DIR [--threads N] [--stream-seconds S]\n"
        "       tavo-voicings render --slot 1..8 [--input in.wav] --output out.wav [--seconds S]\n");
    return 2;
}

// --key value pairs; false on anything else.
bool parseOptions (int argc, char** argv, std::map<std::string, std::string>& options)
{
    // argv[1] is the command, so pairs start at 2: for "report --threads 4", argc is 4 and the one
    // pass reads argv[2] as key and argv[3] as value.
    for (int i = 2; i < argc; i += 2)
    {
        // The second test catches a key with no value after it and keeps argv[i + 1] within the
        // arguments.
        if (std::strncmp (argv[i], "--", 2) != 0 || i + 1 >= argc)
            return false;
        // Adding 2 skips the dashes. A repeated key keeps its last value, and a key that no
        // command looks up is stored without complaint.
        options[argv[i] + 2] = argv[i + 1];
    }
    return true;
}

int runReport (std::map<std::string, std::string>& o)
{
    ReportOptions options;
    // Testing with count() first leaves the defaults of ReportOptions in place, since operator[]
    // would insert an empty string for an absent key.
    if (o.count ("models"))
        options.modelsFolder = o["models"];
    if (o.count ("output"))
        options.outputFolder = o["output"];
    // std::stoi and std::stod throw when the text does not start with a number; main catches that
    // and returns 1.
    if (o.count ("threads"))
        options.threads = std::stoi (o["threads"]);
    if (o.count ("stream-seconds"))
        options.evaluation.streamSeconds = std::stod (o["stream-seconds"]);

    const auto start = std::chrono::steady_clock::now();
    const auto reports = evaluateAll (options);
    // An empty string means the report was written.
    if (const auto problem = writeReport (reports, options); !problem.empty())
    {
        std::fprintf (stderr, "tavo-voicings: %s\n", problem.c_str());
        return 1;
    }

    for (const auto& r : reports)
    {
        const auto& e = r.evaluation;
        // Without a model there are no figures to show, only the stored problem. Missed goals
        // appear in the printed line but do not change the exit status, which stays 0.
        if (r.hasModel)
        {
            std::string missed;
            for (const auto& g : e.goals())
                if (!g.met)
                    missed += (missed.empty() ? "" : ", ") + g.name;
            // ESR is held as a fraction, so 0.0123 prints as 1.23 %. The pre-emphasised ratio
            // comes before the plain one, and the mean static error before the largest.
            std::printf ("slot %d %-20s ESR %.2f / %.2f %%  static %.2f / %.2f dB  %s%s\n", r.info.slot, r.info.fileName,
                e.esrStreamPreEmphasis * 100.0, e.esrStream * 100.0, e.staticMeanErrorDb, e.staticMaxErrorDb,
                missed.empty() ? "pass" : "FAIL: ", missed.c_str());
        }
        else
            std::printf ("slot %d %-20s %s\n", r.info.slot, r.info.fileName, r.problem.c_str());
    }
    std::printf ("wrote %s/voicings.md in %.1f s\n", options.outputFolder.c_str(),
        std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    return 0;
}

int runRender (std::map<std::string, std::string>& o)
{
    if (!o.count ("slot") || !o.count ("output"))
        return usage();

    const int slot = std::stoi (o["slot"]);
    if (slot < 1 || slot > 8)
        return usage();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::AudioBuffer<float> audio;
    // The demo signal uses this rate. An input file replaces it with its own, which the voicing
    // and the written file then follow, so nothing is resampled.
    double sampleRate = referenceSampleRate;

    if (o.count ("input"))
    {
        const auto inputFile = juce::File::getCurrentWorkingDirectory().getChildFile (o["input"]);
        // createReaderFor hands over ownership, and gives null when no registered format can read
        // the file.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inputFile));
        if (reader == nullptr)
        {
            std::fprintf (stderr, "tavo-voicings: cannot read %s\n", o["input"].c_str());
            return 1;
        }
        sampleRate = reader->sampleRate;
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    }
    else
    {
        // Only the demo length depends on --seconds; an input file is rendered whole.
        const auto demo = makeDemoSignal (sampleRate, o.count ("seconds") ? std::stod (o["seconds"]) : 8.0);
        audio.setSize (1, (int) demo.size());
        audio.copyFrom (0, 0, demo.data(), (int) demo.size());
    }

    // Each channel through its own instance, as the plug-in runs one network per channel.
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        // A new instance for each channel keeps one channel's state out of the next. Processing is
        // in place: both pointers address the same samples.
        auto voicing = makeReferenceVoicing (referenceSettings (slot), sampleRate);
        voicing->process (audio.getReadPointer (c), audio.getWritePointer (c), audio.getNumSamples());
    }

    const auto outputFile = juce::File::getCurrentWorkingDirectory().getChildFile (o["output"]);
    // FileOutputStream opens an existing file at its end, so an old file has to go first or the
    // new audio would follow its contents.
    outputFile.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (outputFile);
    if (!stream->openedOk())
    {
        std::fprintf (stderr, "tavo-voicings: cannot write %s\n", o["output"].c_str());
        return 1;
    }

    juce::WavAudioFormat wav;
    // A failed call leaves the stream with the caller, so the unique_ptr keeps it until the null
    // check has passed. Releasing it earlier would leak it on failure.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
    {
        std::fprintf (stderr, "tavo-voicings: cannot write %s\n", o["output"].c_str());
        return 1;
    }
    stream.release(); // the writer owns it now
    // The WAV header gets its final sizes when the writer is destroyed, on return from this
    // function.
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    std::printf ("slot %d (%s): %d channels, %.2f s at %.0f Hz -> %s\n", slot, voicingForSlot (slot).fileName,
        audio.getNumChannels(), audio.getNumSamples() / sampleRate, sampleRate, o["output"].c_str());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Answered ahead of the command and option checks, so it needs neither and returns before JUCE
    // is started.
    if (tavo::tools::asksForVersion (argc, argv))
        return tavo::tools::printVersion ("tavo-voicings");

    if (argc < 2)
        return usage();

    std::map<std::string, std::string> options;
    if (!parseOptions (argc, argv, options))
        return usage();

    const juce::ScopedJuceInitialiser_GUI juce; // fonts and image codecs expect it

    // Exceptions from either command end up here as a message and status 1. An unknown command
    // matches neither test and falls through to the usage text.
    try
    {
        const std::string command = argv[1];
        if (command == "report")
            return runReport (options);
        if (command == "render")
            return runRender (options);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "tavo-voicings: %s\n", e.what());
        return 1;
    }
    return usage();
}
