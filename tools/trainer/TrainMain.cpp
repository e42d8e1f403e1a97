// tavo-train: trains one voicing network and writes its model file.
//
//   tavo-train --voicing SLOT --output FILE.json [options]
//   tavo-train --input DRY.wav --target WET.wav --output FILE.json [options]
//   tavo-train --input DRY.wav --target WET.wav --evaluate FILE.json

#include "LstmTrainer.h"
#include "ModelFile.h"
#include "TrainingData.h"
#include "ToolVersion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace tavo::training;

// Printed verbatim by --help. The defaults quoted here are written by hand: parse() sets the stage
// lists (24,6 and 40,30; 512,2048 and 512,16384), the patience, the envelope weight and the
// recordings' learning rates, so a change there needs the same change in this text.
const char* const usage = R"(usage:
  tavo-train --voicing SLOT --output FILE.json [options]
  tavo-train --input DRY.wav --target WET.wav --output FILE.json [options]
  tavo-train --input DRY.wav --target WET.wav --evaluate FILE.json [--channel N|mix] [--align]

Trains the 40-unit LSTM of one voicing and writes its model file (the best validation
checkpoint) when training ends; until then the best so far is kept in FILE.json.checkpoint.
With --voicing the targets are the reference voicing SLOT (1..8) run over synthesised
programme material at 96 kHz; with --input/--target they are a recording of your own effect:
DRY is what went in, WET what came out, at the same rate (ideally 88.2 or 96 kHz).

Before training, the lag of WET behind DRY is measured by cross-correlation and printed. A
pair more than 3 samples apart is refused with the lag it measured; --align shifts WET into
place instead. A silent WET, or one that is DRY itself, is warned about.

Each epoch prints one line: the training and validation loss, the validation ESR (error to
signal ratio of the held-out clips; 0 is perfect), the time so far and the time left. The last
line names the best epoch and its ESR against the untrained network's.

With --evaluate nothing is trained: the network of FILE.json runs over the whole of DRY from
rest, as the plug-in would run it, and its ESR against WET is printed, plain and with the
training's pre-emphasis. Evaluate on a take the network was not trained on to see how it
carries over to other material.

Exit status: 0 when the model was written; 2 when training ran but did not improve on the
untrained network, or its validation loss stopped being finite (the message says which and in
which epoch; FILE.json is not written, FILE.json.checkpoint is kept); 1 for anything that
stopped it from starting (files, options, a misaligned pair).

How long it takes: for a recording the default schedule is 24 epochs with 512-sample windows,
then 6 with 2048, the learning rate falling from 0.004 to 0.00005 over them, each stage ending
early once 10 epochs in a row do not beat its best validation ESR. On this project's 15-core AMD
EPYC build machine, shared with other builds, an epoch took 1.3-1.5 s per minute of recording
on --threads 4 in a quiet hour, so a run takes about 0.7 minutes per minute of recording there,
and 1.4-2.3 in the busiest hour (about 0.6 of the time of the earlier 70-epoch schedule). A
batch of 8 is 8 units of parallel work, so up to 8 threads help, and the result does not depend
on their number. --minutes fits the whole schedule into a time budget instead. With less than
a minute of recording only one or two clips are held out, and their ESR jumps about. With
--voicing the defaults are the reference voicings' longer schedule: 40 epochs of 512, then 30
of 16384, rate 0.003 to 0.00005, checkpoints by the loss.

options:
  --seed N              initialisation and batch order (default 1)
  --threads N           worker threads, 0 = all cores (default 0)
  --minutes M           wall-clock budget; the schedule is compressed to fit (default none)
  --epochs E1,E2,...    epochs per stage (default 24,6; with --voicing 40,30)
  --chunks C1,C2,...    truncated back-propagation window per stage, samples (default 512,2048;
                        with --voicing 512,16384)
  --patience N          a stage ends once N epochs in a row bring no better validation
                        checkpoint; the last one ending so ends training (default 10; 0: off)
  --select loss|esr     what picks the checkpoint and counts for --patience: the training
                        loss on the validation clips, or their plain ESR (default: esr for
                        recordings, whose few clips make the loss jump about; loss for --voicing)
  --batch N             sequences per batch (default 8)
  --group N             sequences per pass, 1..4 (default 1); a batch of B keeps
                        B/N threads busy. Results depend on it, not on --threads
  --lr START,END        learning rate, decayed exponentially (default 0.004,0.00005; with
                        --voicing 0.003,0.00005)
  --no-level-weighting  plain pre-emphasised ESR instead of the level-weighted one
  --envelope-weight W   weight of the gain-envelope term: the error of the output's level in
                        dB over 2 ms windows, so quiet passages and releases count as much as
                        loud ones (default 0.02; 0 turns it off)
  --spectral-weight W   weight of the log-spectral distance over 2048-sample frames, which
                        sees faint harmonics and noise the other terms miss (default 0: off)
  --spectral-frame N    its frame length, a power of two (default 2048)
  --init FILE.json      start from this model instead of a fresh initialisation
  --log FILE            per-epoch log, JSON if FILE ends in .json, CSV otherwise
 voicing data:
  --clips N             training clips of programme material (default 64)
  --validation-clips N  validation clips (default 8)
  --clip-seconds S      clip length (default 1.5)
  --focus-clips N       extra training clips of bursts, loud tones and loud bass (default 0)
  --focus-validation-clips N   of those for validation (default N/8, rounded up)
  --focus-seconds S     focus clip length (default 3)
  --bass-clips N        extra clips of loud bass, alone or under a kick, focus-seconds long
                        (default 0); one in eight more is held out
  --entry-clips N       extra clips, focus-seconds long, of loud entries from silence (low end
                        first) and of short and long holds each followed by a quiet release
                        (default 0); one in eight more is held out
  --release-clips N     extra clips, focus-seconds long, of a tone held loud for 20-80 ms at a
                        time, 1.3-1.7 s apart, over a quiet bed: the release after a short hold
                        from rest (default 0); one in eight more is held out
 recordings:
  --align               shift WET by the measured lag instead of refusing a misaligned pair
  --channel N|mix       channel to train on, from 1, or a mono mix (default 1)
  --warm-up S           state-settling audio before each clip (default 0.5)
  --validation-every N  hold out about one clip in N (default 8)
)";

// Everything parse() takes from the command line. An empty string or a voicing of 0 means the
// option was not given, and the mode follows from that: evaluate set means evaluation, otherwise a
// nonzero voicing means synthesised clips, otherwise the input/target pair.
struct Options
{
    // 1 to 8 once parse() has returned; 0 means none was asked for, which is why parse() refuses 0
    // as a value.
    int voicing = 0;
    std::string input, target, output, log, init, evaluate;
    TrainerConfig config;
    VoicingDataOptions voicingData;
    SplitOptions split;
    // Counted from 0, one less than on the command line: "--channel 2" is stored as 1, and "mix"
    // as -1. The same value is used for both files of a pair.
    int channel = 0;
    bool align = false;
    std::string select; // empty: the mode's default
};

// Lags up to this many samples are left to the network; a longer one is a misaligned pair.
constexpr int alignmentTolerance = 3;

// Exit status of a run that trained but did not beat the untrained network, or diverged (1: it
// could not start).
constexpr int notLearntStatus = 2;

// Reports an error by throwing; main() prints the message and returns 1. The noreturn attribute
// lets value-returning functions such as parseNumber() end in a call to it without a return
// statement.
[[noreturn]] void fail (const std::string& message)
{
    throw std::runtime_error (message);
}

// Accepts the text only if std::stod consumes all of it and the result is finite, so "12x", "inf"
// and "nan" are refused. The other number parsers go through here and add their own range.
double parseNumber (const std::string& text, const std::string& option)
{
    // std::stod throws on text that is no number or is out of range. The exception is swallowed so
    // that these cases end in the same message as trailing characters do, one that names the
    // option.
    try
    {
        size_t used = 0;
        const double value = std::stod (text, &used);
        if (used == text.size() && std::isfinite (value))
            return value;
    }
    catch (const std::exception&)
    {
    }
    fail (option + " expects a number, not \"" + text + "\"");
}

// Goes through double, so "1e3" is read as 1000 while "2.5" is refused because its floor is 2. The
// upper limit of 1.0e9 keeps the cast within a 32-bit int; the minimum is inclusive.
int parseInteger (const std::string& text, const std::string& option, int minimum)
{
    const double value = parseNumber (text, option);
    if (value != std::floor (value) || value < minimum || value > 1.0e9)
        fail (option + " expects a whole number of at least " + std::to_string (minimum) + ", not \"" + text + "\"");
    return static_cast<int> (value);
}

// Zero is refused here, unlike in parseNonNegative(), because the callers need a real duration: a
// time budget or a clip length.
double parsePositive (const std::string& text, const std::string& option)
{
    const double value = parseNumber (text, option);
    if (! (value > 0.0))
        fail (option + " must be positive");
    return value;
}

// Zero is let through because it has a meaning for the callers: a loss term that is turned off, or
// no warm-up.
double parseNonNegative (const std::string& text, const std::string& option)
{
    const double value = parseNumber (text, option);
    if (value < 0.0)
        fail (option + " must not be negative");
    return value;
}

// "24,6" gives "24" and "6". Empty text gives an empty list, and a comma at the very end adds no
// item. An empty item in the middle, as in "24,,6", is kept, and the number parsers then refuse
// it.
std::vector<std::string> splitList (const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream (text);
    std::string item;
    while (std::getline (stream, item, ','))
        items.push_back (item);
    return items;
}

// Works in two steps. The loop stores each option as it comes; the checks and the defaults that
// depend on the mode follow after it, because options may come in any order and the mode is known
// only when all have been read. Throws through fail() on the first problem found.
Options parse (int argc, char** argv)
{
    Options options;
    // Set before the loop so that the options can override them. They hold for both modes; only
    // the starting rate, the stages and the checkpoint measure are decided by mode further down.
    options.config.envelopeWeight = 0.02f;
    options.config.patience = 10;
    options.config.learningRateEnd = 5.0e-5f;
    // Left empty unless given, which is how the code after the loop knows that the mode's default
    // stages are wanted.
    std::vector<int> epochs, chunks;
    // The rates have no empty state to test, so this flag keeps the recordings' default starting
    // rate from overwriting a rate given by --lr.
    bool ratesGiven = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            // Leaves the program on the spot with status 0, before any later argument is looked
            // at. A bad option ahead of --help is still reported as an error instead.
            std::cout << usage;
            std::exit (0);
        }
        if (arg == "--no-level-weighting")
        {
            options.config.levelWeighting = false;
            continue;
        }
        if (arg == "--align")
        {
            options.align = true;
            continue;
        }
        // Options that take a value. A new one must be added both here and to the chain of
        // comparisons below: missing here, it is refused before the chain is reached; missing
        // there, it falls through to the last else and is reported as unknown.
        static const char* const valued[] = { "--voicing", "--input", "--target", "--output", "--log", "--init", "--seed", "--threads",
            "--minutes", "--epochs", "--chunks", "--batch", "--group", "--lr", "--clips", "--validation-clips", "--clip-seconds",
            "--channel", "--warm-up", "--validation-every", "--envelope-weight", "--focus-clips", "--focus-validation-clips",
            "--focus-seconds", "--spectral-weight", "--spectral-frame", "--bass-clips", "--patience", "--entry-clips", "--release-clips",
            "--evaluate", "--select" };
        if (std::find (std::begin (valued), std::end (valued), arg) == std::end (valued))
            fail ("unknown option " + arg + " (see --help)");
        // Checked after the name, so a misspelt last option is reported as unknown and not as
        // lacking a value.
        if (i + 1 >= argc)
            fail ("missing value after " + arg);
        // The next argument is taken as it stands, even if it starts with dashes, and the index
        // moves on so that the loop does not read it again as an option.
        const std::string value = argv[++i];

        if (arg == "--voicing")
            options.voicing = parseInteger (value, arg, 1);
        else if (arg == "--input")
            options.input = value;
        else if (arg == "--target")
            options.target = value;
        else if (arg == "--output")
            options.output = value;
        else if (arg == "--log")
            options.log = value;
        else if (arg == "--init")
            options.init = value;
        else if (arg == "--evaluate")
            options.evaluate = value;
        else if (arg == "--seed")
            options.config.seed = static_cast<std::uint64_t> (parseInteger (value, arg, 0));
        else if (arg == "--threads")
            options.config.threads = parseInteger (value, arg, 0);
        else if (arg == "--minutes")
            options.config.maxSeconds = parsePositive (value, arg) * 60.0;
        else if (arg == "--epochs" || arg == "--chunks")
        {
            // Both options fill a list in the same way. Clearing first makes a repeated option
            // replace the earlier one instead of adding stages to it. A stage may have 0 epochs,
            // but its window needs at least 1 sample.
            auto& list = arg == "--epochs" ? epochs : chunks;
            list.clear();
            for (const auto& item : splitList (value))
                list.push_back (parseInteger (item, arg, arg == "--epochs" ? 0 : 1));
        }
        else if (arg == "--select")
        {
            // Checked here because the choice made after the loop only compares with "esr"; any
            // other word would quietly count as "loss" there.
            if (value != "loss" && value != "esr")
                fail ("--select expects loss or esr, not \"" + value + "\"");
            options.select = value;
        }
        else if (arg == "--patience")
            options.config.patience = parseInteger (value, arg, 0);
        else if (arg == "--batch")
            options.config.batchSize = parseInteger (value, arg, 1);
        else if (arg == "--group")
        {
            // parseInteger() knows only a lower limit, so the upper one of 4 is tested separately.
            options.config.columnsPerGroup = parseInteger (value, arg, 1);
            if (options.config.columnsPerGroup > 4)
                fail ("--group must be 1 to 4");
        }
        else if (arg == "--lr")
        {
            const auto rates = splitList (value);
            if (rates.size() != 2)
                fail ("--lr expects START,END");
            // Narrowed to float first and tested for being positive afterwards, so a rate too
            // small for a float, which becomes 0, is refused as well. The end rate is not required
            // to lie below the start rate.
            options.config.learningRateStart = static_cast<float> (parseNumber (rates[0], arg));
            options.config.learningRateEnd = static_cast<float> (parseNumber (rates[1], arg));
            ratesGiven = true;
            if (! (options.config.learningRateStart > 0.0f && options.config.learningRateEnd > 0.0f))
                fail ("--lr expects two positive rates");
        }
        else if (arg == "--envelope-weight")
            options.config.envelopeWeight = static_cast<float> (parseNonNegative (value, arg));
        else if (arg == "--spectral-weight")
            options.config.spectralWeight = static_cast<float> (parseNonNegative (value, arg));
        else if (arg == "--spectral-frame")
        {
            // The minimum of 16 also keeps out 0, which would pass the bit test below.
            options.config.spectralFrame = parseInteger (value, arg, 16);
            // A power of two has a single bit set, so it shares no bit with the number below it:
            // 2048 & 2047 is 0, while 3000 & 2999 is 2992 and is refused.
            if ((options.config.spectralFrame & (options.config.spectralFrame - 1)) != 0)
                fail ("--spectral-frame must be a power of two");
        }
        else if (arg == "--entry-clips")
            options.voicingData.entryClips = parseInteger (value, arg, 0);
        else if (arg == "--release-clips")
            options.voicingData.releaseClips = parseInteger (value, arg, 0);
        else if (arg == "--bass-clips")
            options.voicingData.bassClips = parseInteger (value, arg, 0);
        else if (arg == "--focus-clips")
            options.voicingData.focusClips = parseInteger (value, arg, 0);
        else if (arg == "--focus-validation-clips")
            options.voicingData.focusValidationClips = parseInteger (value, arg, 0);
        else if (arg == "--focus-seconds")
            options.voicingData.focusSeconds = parsePositive (value, arg);
        else if (arg == "--clips")
            options.voicingData.trainingClips = parseInteger (value, arg, 1);
        else if (arg == "--validation-clips")
            options.voicingData.validationClips = parseInteger (value, arg, 0);
        else if (arg == "--clip-seconds")
            options.voicingData.clipSeconds = options.split.clipSeconds = parsePositive (value, arg);
        else if (arg == "--channel")
            options.channel = value == "mix" ? -1 : parseInteger (value, arg, 1) - 1;
        else if (arg == "--warm-up")
            options.split.warmUpSeconds = parseNonNegative (value, arg);
        else if (arg == "--validation-every")
            options.split.validationEvery = parseInteger (value, arg, 2);
        else
            fail ("unknown option " + arg + " (see --help)");
    }

    // True as soon as one of the two files is named, so that a lone --input is reported further
    // down as an incomplete pair and not as a missing mode.
    const bool recordings = ! options.input.empty() || ! options.target.empty();
    // Evaluation writes no model, hence the refusal of --output. This test comes first so that a
    // wrong mix of options with --evaluate gets the message about --evaluate and not one of the
    // general ones below.
    if (! options.evaluate.empty() && (options.input.empty() || options.target.empty() || options.voicing != 0 || ! options.output.empty()))
        fail ("--evaluate FILE.json goes with --input DRY.wav --target WET.wav and without --output (see --help)");
    if (options.output.empty() && options.evaluate.empty())
        fail ("--output FILE.json is required (see --help)");
    // Equal means both or neither. "--voicing 3 --input DRY.wav" compares true with true and is
    // refused; no source at all compares false with false and is refused too. Exactly one source
    // gets past this line.
    if (recordings == (options.voicing != 0))
        fail ("give either --voicing SLOT or --input DRY.wav --target WET.wav (see --help)");
    if (recordings && (options.input.empty() || options.target.empty()))
        fail ("--input and --target go together");
    // The lower limit was already enforced when the option was read.
    if (options.voicing > 8)
        fail ("--voicing must be 1 to 8");
    // A capture's schedule: 30 epochs, a higher first rate, and a short second stage of
    // 2048-sample windows (16384, at a rate this short schedule still has, made the training
    // loss climb in some runs).
    if (epochs.empty())
        epochs = recordings ? std::vector<int> { 24, 6 } : std::vector<int> { 40, 30 };
    // Defaulted independently of the epochs. Three stages given with --epochs alone therefore meet
    // two default windows and fail the size check below; another number of stages needs both
    // options.
    if (chunks.empty())
        chunks = recordings ? std::vector<int> { 512, 2048 } : std::vector<int> { 512, 16384 };
    // For a reference voicing without --lr the starting rate stays as TrainerConfig initialises
    // it; the end rate set at the top of this function serves both modes.
    if (recordings && ! ratesGiven)
        options.config.learningRateStart = 4.0e-3f;
    // Must come after the defaults are filled in, since the loop below pairs the two lists by
    // index and reads chunks at each index of epochs.
    if (chunks.size() != epochs.size())
        fail ("--epochs and --chunks must list the same number of stages");

    // A recording's validation clips are few and cut from one take: the objective swings with
    // the faint output in their quiet passages, plain ESR does not. The reference voicings have
    // many clips and the schedule that made the shipped networks.
    const bool byEsr = options.select.empty() ? recordings : options.select == "esr";
    // An explicit --select wins in either mode; without it recordings use the ESR and reference
    // voicings the loss. runTraining() judges success by the same measure.
    options.config.checkpointMeasure = byEsr ? CheckpointMeasure::esr : CheckpointMeasure::loss;

    // Replaces whatever stages TrainerConfig starts with. Epochs 24,6 and windows 512,2048 become
    // the stages {24, 512} and {6, 2048}, in that order.
    options.config.stages.clear();
    for (size_t s = 0; s < epochs.size(); ++s)
        options.config.stages.push_back ({ epochs[s], chunks[s] });
    return options;
}

// Binary mode hands the bytes over unchanged, with no newline translation. Used for the model
// files of --init and --evaluate.
std::string readFile (const std::string& path)
{
    std::ifstream stream (path, std::ios::binary);
    if (! stream)
        fail ("cannot open " + path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Written next to the destination and renamed, so an interrupted run never leaves half a file.
void writeFile (const std::string& path, const std::string& text)
{
    // Beside the destination and thus in the same directory, so that the rename need not move data
    // between file systems.
    const std::string temporary = path + ".part";
    {
        // The inner block closes the stream before the rename, so the file is complete and no
        // longer held open when it takes its final name.
        std::ofstream stream (temporary, std::ios::binary | std::ios::trunc);
        if (! stream)
            fail ("cannot write " + path);
        stream << text;
        // Output is buffered, so a full disk may show only at this point. Throwing here skips the
        // rename and leaves an earlier file under the final name as it was.
        if (! stream.flush())
            fail ("writing " + path + " failed");
    }
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
        fail ("cannot replace " + path);
}

// Writes one record per epoch, as a JSON array or as CSV rows, flushed at once so the log can be
// followed during a run. With an empty path no stream is opened, and add() and the destructor do
// nothing.
class EpochLog
{
public:
    // The format depends on the last five characters of the path, compared case-sensitively. The
    // size test comes first because size() - 5 would wrap around for a shorter name.
    explicit EpochLog (const std::string& path) : json (path.size() >= 5 && path.compare (path.size() - 5, 5, ".json") == 0)
    {
        if (path.empty())
            return;
        stream.open (path, std::ios::trunc);
        if (! stream)
            fail ("cannot write the log " + path);
        stream << (json ? "[\n" : "epoch,chunk,learning_rate,train_loss,validation_loss,validation_esr,seconds,skipped,best\n");
        stream.flush();
    }

    // Closes the JSON array. It also runs when an exception from training unwinds the stack, so
    // the array is completed then too; a process that is killed leaves it open.
    ~EpochLog()
    {
        if (stream.is_open() && json)
            stream << "\n]\n";
    }

    // For JSON the separator goes in front of each record but the first, because when a record is
    // written it is not known whether another will follow. An ESR that is not finite is logged as
    // -1 there, JSON having no notation for NaN or infinity; the CSV row prints it as it is.
    void add (const EpochReport& r)
    {
        if (! stream.is_open())
            return;
        char line[512];
        if (json)
            std::snprintf (line, sizeof line,
                "%s  {\"epoch\": %d, \"chunk\": %d, \"learning_rate\": %.6g, \"train_loss\": %.8g, \"validation_loss\": %.8g, "
                "\"validation_esr\": %.8g, \"seconds\": %.3f, \"skipped\": %d, \"best\": %s}",
                first ? "" : ",\n", r.epoch, r.chunkLength, r.learningRate, r.trainLoss, r.validationLoss,
                std::isfinite (r.validationEsr) ? r.validationEsr : -1.0, r.seconds, r.skippedUpdates, r.best ? "true" : "false");
        else
            std::snprintf (line, sizeof line, "%d,%d,%.6g,%.8g,%.8g,%.8g,%.3f,%d,%d\n", r.epoch, r.chunkLength, r.learningRate,
                r.trainLoss, r.validationLoss, r.validationEsr, r.seconds, r.skippedUpdates, r.best ? 1 : 0);
        stream << line;
        stream.flush();
        first = false;
    }

private:
    bool json;
    bool first = true;
    std::ofstream stream;
};

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60"; 3725 gives
// "1:02:05". Negative values count as 0, and so does NaN, because std::max returns its first
// argument when the comparison is false.
std::string formatDuration (double seconds)
{
    const auto total = static_cast<long> (std::lround (std::max (0.0, seconds)));
    char text[32];
    if (total >= 3600)
        std::snprintf (text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf (text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// Measures where the target sits against the input and refuses a pair that is out of line by
// more than the tolerance, unless asked to shift the target into place.
void checkAlignment (Recording& dry, Recording& wet, bool align)
{
    // A positive lag means the target comes later than the input, a negative one that it comes
    // earlier.
    const auto alignment = estimateAlignment (dry.samples, wet.samples);
    const int lag = alignment.lag;
    // 48 samples at 96000 Hz give 0.50 ms. The input's rate stands for both files, which holds
    // because checkRecordings() calls this only when the rates are equal.
    const double milliseconds = 1000.0 * std::abs (lag) / dry.sampleRate;
    std::printf ("alignment: the target %s the input by %d samples (%.2f ms), correlation %.3f\n", lag < 0 ? "leads" : "lags",
        std::abs (lag), milliseconds, alignment.correlation);

    // The size of the correlation is tested before its sign. At -0.9 the pair is alike but
    // inverted and gets the polarity warning; at -0.1 the sign means little and only the first
    // warning appears. Neither warning stops the run.
    if (std::abs (alignment.correlation) < 0.2)
        std::fprintf (stderr, "warning: input and target are hardly alike (correlation %.3f at best, over lags up to %d samples): "
                              "are they the same take, lined up to within %.2f s?\n",
            alignment.correlation, alignment.searched, alignment.searched / dry.sampleRate);
    else if (alignment.correlation < 0.0)
        std::fprintf (stderr, "warning: the target is inverted against the input (correlation %.3f); check the polarity of the device "
                              "and its cabling\n",
            alignment.correlation);

    // With --align any lag other than 0 is corrected, even one within the tolerance. Without it a
    // lag of 3 samples passes and one of 4 is refused.
    if (align && lag != 0)
    {
        shiftTarget (dry, wet, lag);
        std::printf ("aligned: %s shifted by %d samples\n", lag > 0 ? "target" : "input", std::abs (lag));
    }
    else if (std::abs (lag) > alignmentTolerance)
    {
        char message[320];
        std::snprintf (message, sizeof message,
            "the target %s the input by %d samples (%.2f ms at %.0f Hz); input and target must line up to within %d samples. "
            "Run again with --align to shift the target into place, or line the files up in an editor",
            lag < 0 ? "leads" : "lags", std::abs (lag), milliseconds, dry.sampleRate, alignmentTolerance);
        fail (message);
    }
}

// Reads the pair and checks it as training would; shifts the target into place when asked.
void checkRecordings (Recording& dry, Recording& wet, bool align)
{
    // A warning here does not end the run, but it skips the alignment check, as do differing
    // sample rates: a lag counted in samples has a meaning only when both files share one rate.
    const auto warnings = checkPair (dry, wet);
    for (const auto& warning : warnings)
        std::fprintf (stderr, "%s\n", warning.c_str());
    if (warnings.empty() && dry.sampleRate == wet.sampleRate)
        checkAlignment (dry, wet, align);
}

// Runs a finished model over the whole input and prints its error-to-signal ratio against the
// target. It goes through the same reading and alignment steps as training, so a misaligned pair
// is refused here as well.
int runEvaluation (const Options& options)
{
    auto dry = readRecording (options.input, options.channel);
    auto wet = readRecording (options.target, options.channel);
    checkRecordings (dry, wet, options.align);
    const auto weights = fromModelJson (readFile (options.evaluate));

    // Taken after checkRecordings(), which may shift the pair. The input is cut to the common
    // length before the network runs; the target needs no cutting because the loop stops at this
    // length.
    const size_t length = std::min (dry.samples.size(), wet.samples.size());
    dry.samples.resize (length);
    const auto output = run (weights, dry.samples);

    // The pre-emphasis is the filter x[n] - a * x[n - 1], with silence assumed before the first
    // sample. Being linear, it can be applied to the difference of output and target directly,
    // which gives the same as filtering both signals first.
    const double a = options.config.preEmphasis;
    double error = 0.0, signal = 0.0, emphasisedError = 0.0, emphasisedSignal = 0.0;
    for (size_t n = 0; n < length; ++n)
    {
        // Both sums are squared, so an output at half the target's amplitude has r = -0.5 * t and
        // scores 0.25 in both measures, while a silent output scores 1.
        const double r = static_cast<double> (output[n]) - wet.samples[n], t = wet.samples[n];
        const double rPrevious = n > 0 ? static_cast<double> (output[n - 1]) - wet.samples[n - 1] : 0.0;
        const double tPrevious = n > 0 ? static_cast<double> (wet.samples[n - 1]) : 0.0;
        error += r * r;
        signal += t * t;
        emphasisedError += (r - a * rPrevious) * (r - a * rPrevious);
        emphasisedSignal += (t - a * tPrevious) * (t - a * tPrevious);
    }
    // Also catches an empty pair, whose sums stay 0. Written as a negation so that NaN is refused
    // too. It covers the second ratio as well: the first nonzero target sample has a 0 before it
    // and so adds its own square to the emphasised sum.
    if (! (signal > 0.0))
        fail ("the target is silent: there is no error-to-signal ratio to measure");
    std::printf ("evaluated %s on %.1f s: esr %.5f, pre-emphasised %.5f\n", options.evaluate.c_str(), static_cast<double> (length) / dry.sampleRate,
        error / signal, emphasisedError / emphasisedSignal);
    return 0;
}

// Builds the clip sets from a reference voicing or from the recordings, trains on them, then
// decides from the result whether the model is written. Returns 0 when it is and notLearntStatus
// when the result is not good enough; errors leave as exceptions.
int runTraining (const Options& options)
{
    TrainingSets sets;
    double captureRate = 0.0; // the recordings' rate, for the plug-in; none for a reference voicing
    if (options.voicing != 0)
    {
        std::printf ("rendering voicing %d: %d training and %d validation clips of %.2f s\n", options.voicing,
            options.voicingData.trainingClips, options.voicingData.validationClips, options.voicingData.clipSeconds);
        if (options.voicingData.focusClips > 0)
            std::printf ("  and %d focus clips of %.2f s\n", options.voicingData.focusClips, options.voicingData.focusSeconds);
        if (options.voicingData.bassClips > 0)
            std::printf ("  and %d bass clips of %.2f s\n", options.voicingData.bassClips, options.voicingData.focusSeconds);
        if (options.voicingData.entryClips > 0)
            std::printf ("  and %d entry clips of %.2f s\n", options.voicingData.entryClips, options.voicingData.focusSeconds);
        if (options.voicingData.releaseClips > 0)
            std::printf ("  and %d release clips of %.2f s\n", options.voicingData.releaseClips, options.voicingData.focusSeconds);
        // Standard output may be buffered when it goes to a file or pipe; flushing shows these
        // lines before the rendering starts.
        std::fflush (stdout);
        sets = makeVoicingSets (options.voicing, options.voicingData);
    }
    else
    {
        auto dry = readRecording (options.input, options.channel);
        auto wet = readRecording (options.target, options.channel);
        checkRecordings (dry, wet, options.align);

        // Assigned on this branch only. For a reference voicing the rate stays 0, and the model
        // file is then written without a sample rate.
        captureRate = dry.sampleRate;
        sets = splitRecordings (dry, wet, options.split);
        std::printf ("recordings: %.1f s at %.0f Hz, %zu training and %zu validation clips\n",
            static_cast<double> (std::min (dry.samples.size(), wet.samples.size())) / dry.sampleRate, dry.sampleRate,
            sets.training.sequences.size(), sets.validation.sequences.size());
    }
    for (const auto& note : sets.notes)
        std::fprintf (stderr, "%s\n", note.c_str());

    // A copy, because the options are const and the starting weights and callbacks still have to
    // be filled in.
    TrainerConfig config = options.config;
    if (! options.init.empty())
        config.initialWeights = fromModelJson (readFile (options.init));

    // Division rounded up: a batch of 8 in groups of 3 gives (8 + 2) / 3 = 3 groups, the last one
    // partly filled. A group is the unit of parallel work, so more threads than groups bring
    // nothing. A thread count of 0, meaning all cores, does not trigger the note.
    const int groups = (config.batchSize + config.columnsPerGroup - 1) / config.columnsPerGroup;
    if (config.threads > groups)
        std::fprintf (stderr, "note: a batch of %d in groups of %d keeps only %d of the %d threads busy\n", config.batchSize,
            config.columnsPerGroup, groups, config.threads);

    // Opened before training, so a log path that cannot be written ends the run before any time is
    // spent on it. The callback below holds a reference to it, so it must stay alive until train()
    // has returned.
    EpochLog log (options.log);
    // Prints the console line and passes the same report to the log. The asterisk marks an epoch
    // that set a new best checkpoint. On a stalled stage, time still left means another stage
    // follows, and none left means training is done.
    config.onEpochReport = [&log] (const EpochReport& r) {
        char skipped[96] = "";
        if (r.skippedUpdates > 0)
            std::snprintf (skipped, sizeof skipped, "  (%d updates skipped: NaN or infinite gradient)", r.skippedUpdates);
        std::printf ("epoch %4d/%d  chunk %5d  lr %.2e  train %.5f  validation %.5f  esr %.5f  %7.1f s  left %s%s%s%s\n", r.epoch,
            r.plannedEpochs, r.chunkLength, static_cast<double> (r.learningRate), r.trainLoss, r.validationLoss, r.validationEsr,
            r.seconds, formatDuration (r.secondsLeft).c_str(), r.best ? "  *" : "", skipped,
            r.stalled ? (r.secondsLeft > 0.0 ? "  (this stage stalled: next stage)" : "  (this stage stalled: done)") : "");
        std::fflush (stdout);
        log.add (r);
    };

    // The best weights so far stay on disk beside the output, so a stopped run still leaves a
    // model; the output itself appears only when training has finished.
    const std::string checkpoint = options.output + ".checkpoint";
    // Takes the weights by value so that the rate is set on a copy and the trainer's own weights
    // stay untouched. Checkpoint and final model both go through it and so carry the same rate.
    const auto withRate = [captureRate] (ModelWeights weights) {
        weights.sampleRate = captureRate;
        return weights;
    };
    // Replaces the checkpoint file at each new best. An exception from writeFile(), for instance
    // on a full disk, is thrown inside the trainer's callback. The captures refer to locals of
    // this function, so the callback must not be called after it has returned.
    config.onBestCheckpoint = [&checkpoint, &withRate] (const ModelWeights& weights, const EpochReport&) {
        writeFile (checkpoint, toModelJson (withRate (weights)));
    };

    config.onStart = [] (const Evaluation& untrained) {
        std::printf ("untrained: validation loss %.5f, esr %.5f\n", untrained.loss, untrained.esr);
        std::fflush (stdout);
    };
    // The sets are moved in and must not be read afterwards; the clip counts were printed earlier
    // for that reason.
    const auto result = train (std::move (sets.training), std::move (sets.validation), config);
    // The reports carry the elapsed time, so the last one holds the total; without any epoch there
    // is no last one to ask.
    const double seconds = result.epochs.empty() ? 0.0 : result.epochs.back().seconds;

    if (result.firstNonFiniteEpoch >= 0)
        std::fprintf (stderr, "warning: a NaN or infinite loss or gradient first appeared in epoch %d\n", result.firstNonFiniteEpoch);
    if (result.bestEpoch < 0)
        fail ("training diverged in epoch 0: no epoch gave a finite validation loss");

    // The epoch number serves as an index, which relies on the trainer adding one report per
    // epoch, starting from epoch 0.
    const auto& best = result.epochs[static_cast<size_t> (result.bestEpoch)];
    // Falls back to the loss when the best epoch has no finite ESR, so that the comparison below
    // works with usable numbers.
    const bool byEsr = config.checkpointMeasure == CheckpointMeasure::esr && std::isfinite (best.validationEsr);
    const auto kept = [&] { return "; " + options.output + " was not written, the best weights so far are kept in " + checkpoint; };

    // Stays empty when the run succeeded; any text in it leads to the failure exit below.
    std::string failure;
    // The improvement must exceed 0.1 per cent: against an untrained value of 1.0 a best of 0.9995
    // still counts as not learnt, 0.998 as learnt. The comparisons are negated so that NaN counts
    // as a failure. The last branch only warns, and only after more than one epoch, since a single
    // epoch has no later ones to compare with.
    if (result.diverged)
        failure = "training diverged in epoch " + std::to_string (result.epochs.back().epoch) + ": the validation loss is no longer finite";
    else if (byEsr ? ! (best.validationEsr < result.initialValidationEsr * (1.0 - 1.0e-3))
                   : ! (result.bestValidationLoss < result.initialValidationLoss * (1.0 - 1.0e-3)))
        failure = "training did not learn: no epoch did better on the validation clips than the untrained network";
    else if (result.epochsRun > 1 && result.bestEpoch == 0)
        std::fprintf (stderr, "warning: the validation %s never fell after epoch 0: the first epoch learnt, the later ones did not "
                              "help (a learning rate too high for this material, or too few validation clips to tell?)\n",
            byEsr ? "ESR" : "loss");

    // Made before the outcome is acted on because both the failure message and the success line
    // include it.
    char summary[256];
    std::snprintf (summary, sizeof summary, "best epoch %d of %d, validation esr %.5f (untrained %.5f), loss %.5f (untrained %.5f), %.1f s",
        result.bestEpoch, result.epochsRun, best.validationEsr, result.initialValidationEsr, best.validationLoss, result.initialValidationLoss, seconds);

    // The output file is not touched on this path, so a model from an earlier run stays in place,
    // and the checkpoint is left for the user.
    if (! failure.empty())
    {
        std::fprintf (stderr, "tavo-train: %s (%s)%s\n", failure.c_str(), summary, kept().c_str());
        return notLearntStatus;
    }

    // The output is written before the checkpoint is deleted. If writing throws, the best weights
    // are still on disk in the checkpoint file.
    writeFile (options.output, toModelJson (withRate (result.weights)));
    std::remove (checkpoint.c_str());
    std::printf ("wrote %s: %s\n", options.output.c_str(), summary);
    return 0;
}
} // namespace

// Failures thrown anywhere below end in one line on standard error and status 1; the other
// statuses come from the return values of runTraining() and runEvaluation().
int main (int argc, char** argv)
{
    // Answered before parse(), which has no version option and would also insist on an output
    // file.
    if (tavo::tools::asksForVersion (argc, argv))
        return tavo::tools::printVersion ("tavo-train");

    try
    {
        const auto options = parse (argc, argv);
        return options.evaluate.empty() ? runTraining (options) : runEvaluation (options);
    }
    catch (const std::exception& error)
    {
        std::fprintf (stderr, "tavo-train: %s\n", error.what());
        return 1;
    }
}
