// tavo-train-pair: writes a dry/wet pair of 32-bit float mono WAV files for trying the trainer
// on recordings whose answer is known.
//
//   tavo-train-pair --dry DRY.wav --wet WET.wav [--seconds S] [--rate R] [--seed N]
//                   [--peak-db D] [--shape tanh|copy|silent] [--delay N]
//
// The dry file is the trainer's own programme material (clips joined end to end, scaled to the
// peak); the wet file is 0.5 tanh (2 x) of it, the dry file itself, or silence, optionally
// delayed by N samples (negative: ahead of the dry file).

#include "voicings/ProgrammeMaterial.h"
#include "ToolVersion.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
void writeWav (const std::string& path, const std::vector<float>& samples, double sampleRate)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (!stream->openedOk())
        throw std::runtime_error ("cannot write " + path);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 32, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error ("cannot write " + path);
    stream.release(); // the writer owns it now

    const float* channels[] = {samples.data()};
    if (!writer->writeFromFloatArrays (channels, 1, static_cast<int> (samples.size())))
        throw std::runtime_error ("writing " + path + " failed");
}

int run (std::map<std::string, std::string>& options)
{
    if (options.count ("dry") == 0 || options.count ("wet") == 0)
        throw std::runtime_error ("usage: tavo-train-pair --dry DRY.wav --wet WET.wav [--seconds S] [--rate R] [--seed N] "
                                  "[--peak-db D] [--shape tanh|copy|silent] [--delay N]");

    const auto number = [&] (const char* key, double fallback)
    { return options.count (key) != 0 ? std::stod (options[key]) : fallback; };
    const double seconds = number ("seconds", 4.0);
    const double sampleRate = number ("rate", 96000.0);
    const auto seed = static_cast<std::uint64_t> (number ("seed", 7.0));
    const double peakDb = number ("peak-db", -6.0);
    const auto delay = static_cast<long> (number ("delay", 0.0));
    const std::string shape = options.count ("shape") != 0 ? options["shape"] : "tanh";
    if (!(seconds > 0.0 && sampleRate > 0.0) || (shape != "tanh" && shape != "copy" && shape != "silent"))
        throw std::runtime_error ("--seconds and --rate must be positive, --shape tanh, copy or silent");

    const auto length = static_cast<size_t> (std::lround (seconds * sampleRate));
    tavo::voicings::MaterialOptions material;
    material.sampleRate = sampleRate;
    const auto clipLength = static_cast<size_t> (std::lround (material.clipSeconds * sampleRate));
    const int clipCount = static_cast<int> ((length + clipLength - 1) / clipLength);

    std::vector<float> dry;
    for (const auto& clip : tavo::voicings::makeClips (seed, clipCount, material))
        dry.insert (dry.end(), clip.begin(), clip.end());
    dry.resize (length, 0.0f);

    float peak = 0.0f;
    for (const float x : dry)
        peak = std::max (peak, std::abs (x));
    const auto gain = peak > 0.0f ? static_cast<float> (std::pow (10.0, peakDb / 20.0) / peak) : 0.0f;
    for (auto& x : dry)
        x *= gain;

    std::vector<float> wet (length, 0.0f);
    if (shape != "silent")
    {
        for (size_t n = 0; n < length; ++n)
        {
            const long source = static_cast<long> (n) - delay;
            if (source < 0 || source >= static_cast<long> (length))
                continue;
            const float x = dry[static_cast<size_t> (source)];
            wet[n] = shape == "tanh" ? 0.5f * std::tanh (2.0f * x) : x;
        }
    }

    writeWav (options["dry"], dry, sampleRate);
    writeWav (options["wet"], wet, sampleRate);
    std::printf ("%.2f s at %.0f Hz, peak %.1f dBFS, wet = %s, delay %ld samples\n", seconds, sampleRate, peakDb, shape.c_str(), delay);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (tavo::tools::asksForVersion (argc, argv))
        return tavo::tools::printVersion ("tavo-train-pair");

    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::string (argv[i]).rfind ("--", 0) != 0)
            break;
        options[argv[i] + 2] = argv[i + 1];
    }

    try
    {
        if (argc % 2 == 0)
            throw std::runtime_error ("options come in --key value pairs");
        return run (options);
    }
    catch (const std::exception& error)
    {
        std::fprintf (stderr, "tavo-train-pair: %s\n", error.what());
        return 1;
    }
}
