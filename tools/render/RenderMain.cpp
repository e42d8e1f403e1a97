// tavo-render: runs the TAVO processor offline over an audio file, exactly as a host would:
// bus layout from the file, preparation at its rate, parameters set through the host-facing
// parameter objects, a preset loaded as host state, block-by-block processing.
//
//   tavo-render [options] [INPUT [OUTPUT]]
//
// Without an input it renders a built-in demo programme (48 kHz stereo, 8 s).

#include "core/PluginProcessor.h"
#include "core/StateBlob.h"
#include "presets/ProcessorPresetManager.h"

#include "ProgrammeMaterial.h"
#include "ToolVersion.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Upper bound for --block, 65536. parseArguments tests against it and quotes it in its error
// message, but the usage text spells the number out, so the two must change together.
constexpr int maximumBlockSize = 1 << 16;
constexpr double demoSampleRate = 48000.0;
constexpr double demoSeconds = 8.0;
// Compared with the length of the audio, not with the time the render takes: the 8 s demo
// qualifies for a progress bar, a 3 s file does not.
constexpr double progressMinimumSeconds = 5.0;

const char* const usageText =
    "usage: tavo-render [options] [INPUT [OUTPUT]]\n"
    "\n"
    "Runs TAVO over INPUT (WAV or AIFF, mono or stereo) and writes OUTPUT (default:\n"
    "INPUT's name with \"-tavo.wav\"). Without INPUT a built-in 8 s demo programme at\n"
    "48 kHz is rendered to tavo-demo.wav.\n"
    "\n"
    "  -i, --input FILE        input file (same as the first positional argument)\n"
    "  -o, --output FILE       output file, .wav or .aif/.aiff\n"
    "  --block N               block size handed to the processor, 1 .. 65536 (default 512)\n"
    "  --set ID=VALUE          set a parameter in its own units (dB, Hz, %, 0/1 or on/off);\n"
    "                          may be repeated; applied after --preset\n"
    "  --preset FILE           load a .rcp preset as the plug-in state\n"
    "  --format float|same     32-bit float (default) or the input's bit depth\n"
    "  --compensate-latency    drop the reported latency from the start, keeping the length\n"
    "  --list-parameters       print the parameters (ID, name, range, default) and exit\n"
    "  -q, --quiet             no report and no progress bar\n"
    "  -h, --help              this text\n"
    "  --version               the version of TAVO and exit\n";

//==============================================================================
struct Options
{
    // A default-constructed juce::File means "not given" here and for the preset. An empty input
    // is what makes render choose the built-in demo.
    juce::File input, output;
    int blockSize = 512;
    // Pairs of ID and value text in command-line order. They stay text because only the parameter
    // itself, which does not exist yet while arguments are parsed, can say how to read them.
    std::vector<std::pair<juce::String, juce::String>> settings;
    juce::File preset;
    bool sameFormat = false;
    bool compensateLatency = false;
    bool listParameters = false;
    bool quiet = false;
    bool help = false;
};

// Thrown for anything the user should read; main prints it and exits non-zero.
struct RenderError
{
    // An exit code of 2 marks a mistake in the command line and makes main add the hint about
    // --help; 1 stands for failures met later.
    juce::String message;
    int exitCode = 1;
};

// Leaves by exception, so the destructors on the way out still run and PartFile can delete the
// unfinished output. Being noreturn, it lets callers such as parseValue end a branch with it
// without returning a value.
[[noreturn]] void fail (const juce::String& message, int exitCode = 1)
{
    throw RenderError{message, exitCode};
}

// A relative path is resolved against the working directory and an absolute one is taken as it is.
// juce::File itself expects absolute paths, so raw arguments must come through here.
juce::File fileArgument (const char* text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (text));
}

// Turns the command line into Options without touching any file. Each mistake ends in fail with
// exit code 2; defaults that depend on other arguments, such as the output name, are filled in
// after the loop.
Options parseArguments (int argc, char** argv)
{
    Options options;
    std::vector<juce::File> positional;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (juce::String::fromUTF8 (argv[i]));

        // Hands out the argument after the current option and moves i on to it, so the loop does
        // not look at it again. It must be called once per option, and it takes the next argument
        // whatever it looks like, a leading dash included.
        auto value = [&]() -> const char*
        {
            if (i + 1 >= argc)
                fail (arg + " needs a value", 2);
            return argv[++i];
        };

        // Options and file names may be mixed in any order. An argument that starts with a dash
        // and matches no branch is an error, except a lone "-", which counts as a file name.
        if (arg == "-h" || arg == "--help")
            options.help = true;
        else if (arg == "-i" || arg == "--input")
            options.input = fileArgument (value());
        else if (arg == "-o" || arg == "--output")
            options.output = fileArgument (value());
        else if (arg == "--block")
        {
            const juce::String text (value());
            // The limit of six characters keeps the number within int before getIntValue reads it.
            // An empty text passes containsOnly but reads as 0 and is turned down by the lower
            // bound.
            if (!text.containsOnly ("0123456789") || text.length() > 6 || text.getIntValue() < 1 || text.getIntValue() > maximumBlockSize)
                fail ("--block must be a whole number from 1 to " + juce::String (maximumBlockSize) + ", not \"" + text + "\"", 2);
            options.blockSize = text.getIntValue();
        }
        else if (arg == "--set")
        {
            const juce::String text (juce::String::fromUTF8 (value()));
            // The split is at the first "=", so "a=b=c" gives the ID "a" and the value "b=c". An
            // empty value gets through here and is refused later by parseValue.
            if (!text.containsChar ('=') || text.startsWithChar ('='))
                fail ("--set needs ID=VALUE, not \"" + text + "\"", 2);
            options.settings.emplace_back (text.upToFirstOccurrenceOf ("=", false, false).trim(),
                text.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--preset")
            options.preset = fileArgument (value());
        else if (arg == "--format")
        {
            const juce::String text (value());
            if (text != "float" && text != "same")
                fail ("--format is \"float\" or \"same\", not \"" + text + "\"", 2);
            options.sameFormat = text == "same";
        }
        else if (arg == "--compensate-latency")
            options.compensateLatency = true;
        else if (arg == "--list-parameters")
            options.listParameters = true;
        else if (arg == "-q" || arg == "--quiet")
            options.quiet = true;
        else if (arg.startsWithChar ('-') && arg != "-")
            fail ("unknown option " + arg, 2);
        else
            positional.push_back (fileArgument (argv[i]));
    }

    // Once --input is given, no positional argument is accepted, not even as the output: "-i a.wav
    // b.wav" stops here, and the output then has to come through --output.
    if (positional.size() > 2 || (positional.size() > 0 && options.input != juce::File()))
        fail ("too many file arguments", 2);
    if (!positional.empty())
        options.input = positional[0];
    if (positional.size() == 2)
    {
        if (options.output != juce::File())
            fail ("two output files given", 2);
        options.output = positional[1];
    }

    // The default lands beside the input, not in the working directory, and is a WAV whatever the
    // input was: /music/song.aiff gives /music/song-tavo.wav.
    if (options.output == juce::File())
        options.output = options.input == juce::File()
                             ? juce::File::getCurrentWorkingDirectory().getChildFile ("tavo-demo.wav")
                             : options.input.getSiblingFile (options.input.getFileNameWithoutExtension() + "-tavo.wav");

    // Without this check the final rename in PartFile::commit would put the result in the input's
    // place.
    if (options.input != juce::File() && options.output == options.input)
        fail ("the output would overwrite the input", 2);

    return options;
}

//==============================================================================
juce::String describeRange (const juce::RangedAudioParameter& parameter)
{
    // Switches are tested first because their range would otherwise print as a plain numeric one.
    // parseValue also uses this text in its out-of-range message.
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return "0 / 1 (off / on)";

    const auto& range = parameter.getNormalisableRange();
    return juce::String (range.start) + " .. " + juce::String (range.end) + ", step " + juce::String (range.interval);
}

juce::String describeDefault (const juce::RangedAudioParameter& parameter)
{
    // getDefaultValue is normalised to 0 .. 1, so it has to be converted back to the parameter's
    // units: on a linear range from 20 to 200, a default of 0.5 is shown as 110.
    const auto value = parameter.convertFrom0to1 (parameter.getDefaultValue());
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return value >= 0.5f ? "1 (on)" : "0 (off)";
    return juce::String (value);
}

void listParameters (RuzirirarAudioProcessor& processor)
{
    std::printf ("%-12s %-17s %-28s %s\n", "ID", "name", "range", "default");
    // Parameters that are not RangedAudioParameter have no range to print and are left out. The
    // temporary strings live until printf returns, which keeps their raw pointers valid for the
    // call.
    for (auto* p : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            std::printf ("%-12s %-17s %-28s %s\n",
                parameter->getParameterID().toRawUTF8(),
                parameter->getName (64).toRawUTF8(),
                describeRange (*parameter).toRawUTF8(),
                describeDefault (*parameter).toRawUTF8());
}

// The value in the parameter's own units; switches also take on/off, true/false.
float parseValue (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    // The text arrives already trimmed by parseArguments. Whatever cannot be used ends in fail, so
    // a caller that gets a value back can pass it straight to convertTo0to1.
    const auto id = parameter.getParameterID();
    const auto lower = text.toLowerCase();

    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        if (lower == "1" || lower == "on" || lower == "true")
            return 1.0f;
        if (lower == "0" || lower == "off" || lower == "false")
            return 0.0f;
        fail (id + " is a switch: give 0 or 1 (or off / on), not \"" + text + "\"");
    }

    const auto utf8 = text.toStdString();
    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);
    // strtod stops at the first character it cannot use, so end must have reached the end of the
    // text: "3 dB" is refused. It also accepts "nan" and "inf", which the isfinite test turns
    // away.
    if (utf8.empty() || end != utf8.c_str() + utf8.size() || !std::isfinite (value))
        fail (id + " needs a number, not \"" + text + "\"");

    // Both ends of the range are allowed. Checking here gives the user an error that names the
    // range, instead of handing an impossible value to the conversion. The step is not checked.
    const auto& range = parameter.getNormalisableRange();
    if (value < range.start || value > range.end)
        fail (id + " = " + text + " is out of range (" + describeRange (parameter) + ")");

    return (float) value;
}

// Settings are applied in command-line order, so when an ID is repeated the last value wins. It
// has to run after loadPreset, or the preset's state would replace what was set here.
void applySettings (RuzirirarAudioProcessor& processor, const Options& options)
{
    for (const auto& [id, text] : options.settings)
    {
        auto* parameter = processor.treeState->getParameter (id);
        if (parameter == nullptr)
            fail ("unknown parameter ID \"" + id + "\" (see --list-parameters)");

        // As a host sets it: normalised, through the parameter object, with notification.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (parseValue (*parameter, text)));
    }
}

// Each check has its own message, and the processor's state is touched only by the last line, once
// the bytes have proved to hold a state that fits this processor's parameter IDs.
void loadPreset (RuzirirarAudioProcessor& processor, const juce::File& file)
{
    if (!file.existsAsFile())
        fail ("preset " + file.getFullPathName() + " does not exist");

    // Checked before reading: a huge file is no preset and would only be loaded into memory.
    if (file.getSize() > ProcessorPresetManager::maximumPresetFileSize)
        fail (file.getFullPathName() + " is too large to be a TAVO preset");

    juce::MemoryBlock bytes;
    if (!tavo::readStateFile (file, bytes))
        fail ("cannot read preset " + file.getFullPathName());

    // The processor silently ignores a blob it cannot read (as it must in a host); here that
    // would render the wrong sound without a word, so the file is checked first.
    if (!tavo::knownStateOf (tavo::readStateTree (bytes.getData(), bytes.getSize()), tavo::parameterIdsOf (processor)).isValid())
        fail (file.getFullPathName() + " is not a TAVO preset");

    processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
}

//==============================================================================
// The output is written to "<name>.part" and renamed only when complete; an interrupted or
// failed render leaves no file that looks finished.
char partPathForSignal[4096] = {};

// A signal may arrive in the middle of anything, so this works on a plain char array and system
// calls rather than on juce::File, which allocates. Restoring the default action and raising the
// signal again makes the process end by that signal, so a calling shell sees an interrupted
// program and not a normal exit.
extern "C" void removePartFileAndExit (int signalNumber)
{
    if (partPathForSignal[0] != 0)
        ::unlink (partPathForSignal);
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

// Owns the temporary output from before the Sink opens it until commit renames it. Two routes
// clean up after a failure: the destructor when an exception unwinds render, and the signal
// handler through partPathForSignal. That array is global, so one object at a time is assumed.
class PartFile
{
public:
    explicit PartFile (const juce::File& finalFile)
        : target (finalFile)
        , part (finalFile.getFullPathName() + ".part")
    {
        // The path is copied before the handlers are installed, so they cannot see half of it. The
        // byte count excludes the terminator, hence the strict comparison and the + 1; a path that
        // does not fit leaves the array empty and the handler skips the unlink.
        const auto path = part.getFullPathName();
        if ((size_t) path.getNumBytesAsUTF8() < sizeof (partPathForSignal))
            std::memcpy (partPathForSignal, path.toRawUTF8(), (size_t) path.getNumBytesAsUTF8() + 1);
        std::signal (SIGINT, removePartFileAndExit);
        std::signal (SIGTERM, removePartFileAndExit);
        std::signal (SIGHUP, removePartFileAndExit);
    }

    ~PartFile()
    {
        // Reached without a commit when something threw. The path is cleared last, so a signal
        // that arrives during the deletion still finds it, and a later one has nothing to unlink.
        if (!committed)
            part.deleteFile();
        partPathForSignal[0] = 0;
    }

    const juce::File& getFile() const noexcept { return part; }

    void commit()
    {
        // Call it only after Sink::finish, when the file is complete and closed. An existing
        // target is replaced. If the move fails, committed stays false and the destructor deletes
        // the part file.
        if (!part.moveFileTo (target))
            fail ("cannot move the finished file to " + target.getFullPathName());
        committed = true;
    }

private:
    juce::File target, part;
    bool committed = false;
};

//==============================================================================
// Where the audio comes from: a file, read block by block, or the demo programme.
class Source
{
public:
    virtual ~Source() = default;
    // Fills the first numSamples samples of the buffer from position start of the source. The
    // caller keeps start + numSamples within length; returning false ends the render with an
    // error.
    virtual bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples) = 0;

    // The derived constructors fill these in, and render relies on them before its first read: the
    // channel count decides the bus layout, the rate goes to the processor and the writer.
    double sampleRate = 0.0;
    int numChannels = 0;
    // Counted per channel, so one second of 48 kHz stereo is 48000, not 96000.
    juce::int64 length = 0;
    // DemoSource leaves this at 32, so --format same on the demo asks for the same depth as the
    // default does.
    int bitsPerSample = 32;
    bool isFloat = true;
    juce::String description;
};

// Refuses anything the processor or the render loop could not handle already in its constructor,
// so a bad input is reported before an output file exists.
class FileSource : public Source
{
public:
    explicit FileSource (const juce::File& file)
    {
        if (!file.exists())
            fail ("input " + file.getFullPathName() + " does not exist");
        if (file.isDirectory())
            fail ("input " + file.getFullPathName() + " is a folder");
        // Opening a stream for a moment separates a file that cannot be opened from one whose
        // format is unknown, which createReaderFor would both report as a null reader.
        if (!file.hasReadAccess() || juce::FileInputStream (file).failedToOpen())
            fail ("cannot open input " + file.getFullPathName());

        formats.registerBasicFormats();
        reader.reset (formats.createReaderFor (file));
        if (reader == nullptr)
            fail ("cannot read " + file.getFullPathName() + ": not a WAV or AIFF file this build can decode");

        if (reader->numChannels < 1 || reader->numChannels > 2)
            fail (file.getFileName() + " has " + juce::String (reader->numChannels) + " channels; TAVO processes mono or stereo only");
        // Written as a negated range so that a NaN rate from a damaged header is refused too,
        // since each comparison with NaN is false.
        if (!(reader->sampleRate >= 1000.0 && reader->sampleRate <= 768000.0))
            fail (file.getFileName() + " has an unusable sample rate (" + juce::String (reader->sampleRate) + " Hz)");

        sampleRate = reader->sampleRate;
        numChannels = (int) reader->numChannels;
        length = reader->lengthInSamples;
        bitsPerSample = (int) reader->bitsPerSample;
        isFloat = reader->usesFloatingPointData;
        description = file.getFullPathName() + " (" + reader->getFormatName() + ", " + juce::String (bitsPerSample) + (isFloat ? "-bit float)" : "-bit)");
    }

    bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples) override
    {
        // The two flags ask for both the left and the right channel. Integer files arrive
        // converted to float, so the rest of the tool sees one sample type.
        return reader->read (&buffer, 0, numSamples, start, true, true);
    }

private:
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
};

// Holds the whole programme in memory as one mono signal and copies it to both channels on each
// read.
class DemoSource : public Source
{
public:
    DemoSource()
    {
        sampleRate = demoSampleRate;
        numChannels = 2;
        signal = tavo::voicings::makeDemoSignal (demoSampleRate, demoSeconds);
        length = (juce::int64) signal.size();
        description = "built-in demo programme";
    }

    bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples) override
    {
        // There is no bounds check on start here; it relies on render limiting each request to
        // what is left of length.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, signal.data() + start, numSamples);
        return true;
    }

private:
    std::vector<float> signal;
};

//==============================================================================
class Sink
{
public:
    // The format follows the name the file will finally have; the bytes go to `file`.
    Sink (const juce::File& file, const juce::File& finalName, const Source& source, bool sameFormat)
    {
        // Taken from the final name because the file being written ends in ".part", which says
        // nothing about the format.
        const auto extension = finalName.getFileExtension().toLowerCase();
        if (extension == ".wav")
            format = std::make_unique<juce::WavAudioFormat>();
        else if (extension == ".aif" || extension == ".aiff")
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            fail ("cannot write \"" + extension + "\" files: the output must end in .wav, .aif or .aiff");

        // 32-bit float by default: the voicings' make-up gain can take peaks above full scale,
        // which an integer format would clip.
        const auto bits = sameFormat ? source.bitsPerSample : 32;
        // JUCE's AIFF writer offers no 32-bit depth, so an .aif output without --format same stops
        // here, as does --format same with a depth the chosen output format lacks.
        if (!format->getPossibleBitDepths().contains (bits))
            fail (format->getFormatName() + " cannot hold " + juce::String (bits) + "-bit samples" + (sameFormat ? juce::String() : juce::String ("; use a .wav output or --format same")));

        // FileOutputStream continues at the end of an existing file, so a part file left behind by
        // an earlier run has to go first.
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        if (stream->failedToOpen())
            fail ("cannot write " + file.getFullPathName());

        // The writer takes over the stream only if it is created. Until then the unique_ptr keeps
        // ownership, so on failure the stream is closed during unwinding; releasing it before the
        // null check would leak it.
        writer.reset (format->createWriterFor (stream.get(), source.sampleRate, (unsigned int) source.numChannels, bits, {}, 0));
        if (writer == nullptr)
            fail ("cannot write " + format->getFormatName() + " at " + juce::String (source.sampleRate) + " Hz, " + juce::String (bits) + " bits");
        stream.release(); // the writer owns it now

        description = format->getFormatName() + ", " + juce::String (bits) + (bits == 32 && format->getFormatName().startsWith ("WAV") ? "-bit float" : "-bit");
    }

    void write (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
    {
        // The count is zero for a block that lies wholly inside the compensated latency, and
        // nothing is written then.
        if (numSamples > 0 && !writer->writeFromAudioSampleBuffer (buffer, start, numSamples))
            fail ("writing the output failed (disk full?)");
    }

    // Flushes and closes the file; the header's lengths are written here.
    void finish() { writer.reset(); }

    juce::String description;

private:
    std::unique_ptr<juce::AudioFormat> format;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

//==============================================================================
class ProgressBar
{
public:
    // The terminal check keeps carriage returns and escape codes out of a redirected stderr.
    ProgressBar (juce::int64 total, double seconds, bool quiet)
        : totalSamples (total)
        , enabled (!quiet && seconds > progressMinimumSeconds && ::isatty (STDERR_FILENO) == 1)
    {
    }

    void update (juce::int64 done)
    {
        if (!enabled || totalSamples <= 0)
            return;

        // Redrawing only when the whole percentage changes keeps small blocks from flooding the
        // terminal.
        const auto percent = (int) (100 * done / totalSamples);
        if (percent == lastPercent)
            return;
        lastPercent = percent;

        constexpr int width = 40;
        // At 37 percent this is 37 * 40 / 100 = 14, giving 14 marks and 26 blanks. The carriage
        // return in front draws each state over the last.
        const auto filled = percent * width / 100;
        std::fprintf (stderr, "\r[%s%s] %3d %%", std::string ((size_t) filled, '#').c_str(),
            std::string ((size_t) (width - filled), ' ').c_str(), percent);
        std::fflush (stderr);
    }

    ~ProgressBar()
    {
        // Runs while an exception unwinds render as well, so the bar is gone before main prints
        // the error on that line.
        if (enabled && lastPercent >= 0)
            std::fputs ("\r\033[K", stderr);
    }

private:
    juce::int64 totalSamples;
    bool enabled;
    int lastPercent = -1;
};

double decibels (double sumOfSquares, double count)
{
    // The mean is of squares, so the factor is 10, not 20: a constant 0.5 has a mean square of
    // 0.25 and gives about -6.0 dB. Silence and an empty count return the -200 floor instead of
    // reaching the logarithm of zero or a division by zero.
    return count > 0 && sumOfSquares > 0 ? std::max (10.0 * std::log10 (sumOfSquares / count), -200.0) : -200.0;
}

double sumOfSquares (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    // Adds up all channels, so the count passed to decibels has to be samples times channels.
    // Summing in double keeps small squares from vanishing in a long total.
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* x = buffer.getReadPointer (ch, start);
        for (int n = 0; n < numSamples; ++n)
            sum += (double) x[n] * x[n];
    }
    return sum;
}

//==============================================================================
int render (const Options& options)
{
    // The processor holds both model banks by value: it lives on the heap.
    auto processor = std::make_unique<RuzirirarAudioProcessor>();

    // The list is read from the processor's own parameters, so it needs the object but neither
    // input nor output.
    if (options.listParameters)
    {
        listParameters (*processor);
        return 0;
    }

    std::unique_ptr<Source> source;
    if (options.input == juce::File())
        source = std::make_unique<DemoSource>();
    else
        source = std::make_unique<FileSource> (options.input);

    // The layout has the same channel set on both sides, because each block is processed in place
    // in one buffer. It is settled before any state is loaded and before prepareToPlay.
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (source->numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (!processor->setBusesLayout (layout))
        fail ("the processor refused a " + channelSet.getDescription() + " layout");

    if (options.preset != juce::File())
        loadPreset (*processor, options.preset);
    applySettings (*processor, options);

    // Only now is anything written: a bad argument leaves no file behind at all.
    PartFile part (options.output);
    // Declared after part, so it is destroyed first: on an error the writer closes the file before
    // PartFile deletes it.
    Sink sink (part.getFile(), options.output, *source, options.sameFormat);

    const auto blockSize = options.blockSize;
    // The processor learns that it runs offline, and at what rate and block size, before
    // prepareToPlay, so that its preparation can take these into account.
    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (source->sampleRate, blockSize);
    processor->prepareToPlay (source->sampleRate, blockSize);

    // Asked for after prepareToPlay, since a processor may work out its latency there. A negative
    // report is treated as none.
    const auto latency = juce::jmax (0, processor->getLatencySamples());
    const auto skip = options.compensateLatency ? (juce::int64) latency : 0;
    const auto inputLength = source->length;
    // With 48000 input samples and a skip of 100, 48100 are processed, the first 100 are dropped
    // and 48000 are written. The extra zeros push the tail of the input out of the delay.
    const auto processedLength = inputLength + skip; // the input, then `skip` zeros
    const auto seconds = (double) inputLength / source->sampleRate;

    juce::AudioBuffer<float> buffer (source->numChannels, blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress (processedLength, seconds, options.quiet);

    double inputSquares = 0.0, outputSquares = 0.0;
    double processingSeconds = 0.0;

    for (juce::int64 position = 0; position < processedLength; position += blockSize)
    {
        const auto numSamples = (int) juce::jmin ((juce::int64) blockSize, processedLength - position);
        // The last argument avoids reallocation, so a short last block reuses the memory. For
        // 48100 samples in blocks of 512 there are 93 full blocks and a last one of 484.
        buffer.setSize (source->numChannels, numSamples, false, false, true);
        buffer.clear();

        // Goes negative once the input is used up, hence the lower limit. In that last block at
        // position 47616, 384 samples come from the input and the other 100 stay at the zeros
        // written by clear.
        const auto fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, inputLength - position);
        if (fromInput > 0)
        {
            if (!source->read (buffer, position, fromInput))
                fail ("reading the input failed");
            // Must be measured before processBlock, which overwrites the buffer with the output.
            inputSquares += sumOfSquares (buffer, 0, fromInput);
        }

        // Only processBlock is timed, so the reported speed leaves out reading and writing files.
        const auto started = std::chrono::steady_clock::now();
        processor->processBlock (buffer, midi);
        processingSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        // Drop what falls inside the compensated latency.
        const auto first = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, skip - position);
        // With a skip of 1000 and blocks of 512, first is 512, then 488, then 0: the first block
        // is dropped whole and the second gives its last 24 samples.
        sink.write (buffer, first, numSamples - first);
        outputSquares += sumOfSquares (buffer, first, numSamples - first);
        progress.update (position + numSamples);
    }

    processor->releaseResources();
    // finish has to come before commit: the header's lengths are written as the writer closes, and
    // a rename before that would give an incomplete file the final name.
    sink.finish();
    part.commit();

    if (!options.quiet)
    {
        // Serves both levels, because the samples written also number inputLength per channel,
        // whether or not latency was compensated.
        const auto count = (double) inputLength * source->numChannels;
        std::printf ("input:    %s\n", source->description.toRawUTF8());
        std::printf ("output:   %s (%s)\n", options.output.getFullPathName().toRawUTF8(), sink.description.toRawUTF8());
        std::printf ("audio:    %s, %.0f Hz, %.2f s, block %d\n", channelSet.getDescription().toRawUTF8(),
            source->sampleRate, seconds, blockSize);
        std::printf ("latency:  %d samples (%.2f ms), %s\n", latency, 1000.0 * latency / source->sampleRate,
            options.compensateLatency ? "compensated" : "not compensated");
        std::printf ("speed:    %.1f x real time\n", processingSeconds > 0 ? seconds / processingSeconds : 0.0);
        std::printf ("level:    input RMS %.1f dBFS, output RMS %.1f dBFS\n",
            decibels (inputSquares, count), decibels (outputSquares, count));
    }

    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    // Handled ahead of parseArguments, which has no branch for --version and would refuse it as
    // unknown.
    if (tavo::tools::asksForVersion (argc, argv))
        return tavo::tools::printVersion ("tavo-render");

    try
    {
        // The whole command line is parsed before help is looked at, so a mistake elsewhere in it
        // is reported even when --help is present.
        const auto options = parseArguments (argc, argv);
        if (options.help)
        {
            std::fputs (usageText, stdout);
            return 0;
        }

        // Parameter listeners and the parameter state's timer need a message manager.
        juce::ScopedJuceInitialiser_GUI juce;
        // Called inside the initialiser's scope, so the processor, which render owns, is destroyed
        // while the message manager still exists.
        return render (options);
    }
    catch (const RenderError& error)
    {
        // RenderError does not derive from std::exception, so it needs this handler of its own;
        // the one below catches what the libraries throw, such as a failed allocation.
        std::fprintf (stderr, "tavo-render: %s\n", error.message.toRawUTF8());
        if (error.exitCode == 2)
            std::fputs ("try tavo-render --help\n", stderr);
        return error.exitCode;
    }
    catch (const std::exception& error)
    {
        std::fprintf (stderr, "tavo-render: %s\n", error.what());
        return 1;
    }
}
