// tavo_cost: what one TAVO instance costs in a host, figure by figure, each beside its goal.
//
//   tavo_cost [--runs N] [--baseline OTHER_TAVO_COST]
//
// Every run of a scenario is a fresh process (so memory figures start from nothing) with its own
// temporary HOME and XDG folders; medians over N runs (default 5) are printed. With --baseline,
// the same scenarios run with another build of this program (e.g. one built from main) in turn
// with this one, A B A B, and both columns and their ratio are printed: a before/after in one run.
// The scenarios use nothing but the processor and the editor, so the program builds on any
// version of them.
//
// Scenarios (a child runs one: tavo_cost --scenario NAME):
//   idle       a processor made as a plug-in wrapper makes it, prepared and playing, whose window
//              never opens: private memory growth after 2 s, peak resident growth, threads
//   construct  the first processor of the process, then 64 more kept alive together
//   open0.4 / open1.0  a processor, and right after it the window at that size (nothing decoded
//              before): opening (construction and first paint), memory with the window open,
//              one animation frame (the needle panel and the two meters repainted, values
//              moving through every frame), reopening, and memory 1 s and 8 s after closing.
// The window's size comes from the settings file, as in a host: a first child stores it.

#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

#include <juce_events/juce_events.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// A field of /proc/self/status, in MB (the kernel prints kB).
double statusMB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string key = std::string (field) + ":";
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::stod (line.substr (key.size())) / 1024.0;
    return std::nan ("");
}

int threadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++n;
    return n;
}

void report (const char* key, double value)
{
    std::printf ("%s %.6f\n", key, value);
    std::fflush (stdout);
}

std::unique_ptr<RuzirirarAudioProcessor> makeHostedProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<RuzirirarAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

void play (RuzirirarAudioProcessor& processor, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < 512; ++n)
                buffer.setSample (ch, n, 0.3f * std::sin (0.05f * (float) (n + 512 * b)));
        processor.processBlock (buffer, midi);
    }
}

void paintWhole (juce::Component& editor)
{
    juce::Image frame (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g (frame);
    editor.paintEntireComponent (g, false);
}

// Opening as the user sees it: the editor made and its first frame painted.
double openMs (RuzirirarAudioProcessor& processor, std::unique_ptr<RuzirirarAudioProcessorEditor>& editor)
{
    const auto start = Clock::now();
    editor = std::make_unique<RuzirirarAudioProcessorEditor> (processor);
    paintWhole (*editor);
    return msSince (start);
}

// Median time of one animation frame: what the 16 ms timers repaint (the needle panel and the two
// meters, each with the background and whatever lies over it), values moving through every frame.
double frameMs (RuzirirarAudioProcessor& processor, RuzirirarAudioProcessorEditor& editor)
{
    juce::Image window (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    const juce::Component* animated[] = {&editor.indicatorStrip, &editor.leftMeter, &editor.rightMeter};
    std::vector<double> times;
    for (int tick = 0; tick < 640; ++tick)
    {
        const float phase = (float) (tick % 64) / 64.0f;
        processor.driveIndicator.store (phase);
        processor.levelLeft.value.store (1.0f - phase);
        processor.levelRight.value.store (phase);
        const auto start = Clock::now();
        {
            juce::Graphics g (window);
            for (auto* child : animated)
            {
                juce::Graphics::ScopedSaveState saved (g);
                g.reduceClipRegion (child->getBoundsInParent());
                editor.paintEntireComponent (g, false);
            }
        }
        // The first sweep decodes and scales what it shows; the figure is the steady frame.
        if (tick >= 64)
            times.push_back (msSince (start));
    }
    std::nth_element (times.begin(), times.begin() + (long) times.size() / 2, times.end());
    return times[times.size() / 2];
}

// Runs `body` on the message thread inside the dispatch loop (so the framework's timers run),
// which it stops when done.
void runOnMessageLoop (std::function<void (std::function<void()>)> body)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto* messages = juce::MessageManager::getInstance();
    juce::MessageManager::callAsync ([body, messages]
        { body ([messages]
              { messages->stopDispatchLoop(); }); });
    messages->runDispatchLoop();
}

// Samples private memory on a timer while the message loop runs, then finishes.
struct AfterClose : juce::Timer
{
    double baseline;
    Clock::time_point closed = Clock::now();
    std::function<void()> done;
    std::unique_ptr<RuzirirarAudioProcessor> processor;
    double returnedAfter = -1.0;
    bool reported1s = false;

    void timerCallback() override
    {
        const double elapsed = msSince (closed) / 1000.0;
        const double growth = statusMB ("RssAnon") - baseline;
        if (returnedAfter < 0.0 && growth < 2.0)
            returnedAfter = elapsed;
        if (!reported1s && elapsed >= 1.0)
        {
            report ("closed1sMB", growth);
            reported1s = true;
        }
        if (elapsed >= 8.0)
        {
            stopTimer();
            report ("closed8sMB", growth);
            report ("closedReturnS", returnedAfter < 0.0 ? 99.0 : returnedAfter);
            processor.reset();
            done();
        }
    }
};

void scenarioIdle (std::function<void()> done)
{
    const double anon0 = statusMB ("RssAnon"), rss0 = statusMB ("VmRSS");
    const int threads0 = threadCount();
    auto start = Clock::now();
    auto processor = makeHostedProcessor();
    report ("firstConstructionMs", msSince (start));
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    int maxThreads = threadCount();
    start = Clock::now();
    while (msSince (start) < 2000.0)
    {
        play (*processor, 4);
        maxThreads = std::max (maxThreads, threadCount());
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    report ("idleMB", statusMB ("RssAnon") - anon0);
    report ("idlePeakMB", statusMB ("VmHWM") - rss0);
    report ("idleThreads", maxThreads - threads0);
    processor.reset();
    done();
}

void scenarioConstruct (std::function<void()> done)
{
    auto start = Clock::now();
    makeHostedProcessor().reset();
    report ("firstConstructionMs", msSince (start));
    std::vector<std::unique_ptr<RuzirirarAudioProcessor>> instances;
    std::vector<double> each;
    const auto all = Clock::now();
    for (int i = 0; i < 64; ++i)
    {
        start = Clock::now();
        instances.push_back (makeHostedProcessor());
        each.push_back (msSince (start));
    }
    report ("construct64S", msSince (all) / 1000.0);
    std::nth_element (each.begin(), each.begin() + 32, each.end());
    report ("constructionMs", each[32]);
    instances.clear();
    done();
}

void scenarioStoreRatio (double ratio, std::function<void()> done)
{
    auto processor = std::make_unique<RuzirirarAudioProcessor>();
    {
        RuzirirarAudioProcessorEditor editor (*processor);
        editor.setSize ((int) (2822 * ratio), (int) (1103 * ratio));
    }
    done();
}

void scenarioOpen (std::function<void()> done)
{
    auto processor = makeHostedProcessor();
    const double anonClosed = statusMB ("RssAnon");
    std::unique_ptr<RuzirirarAudioProcessorEditor> editor;
    report ("openMs", openMs (*processor, editor));
    report ("openWidth", editor->getWidth());
    report ("frameMs", frameMs (*processor, *editor));
    report ("openMB", statusMB ("RssAnon") - anonClosed);
    editor.reset();
    report ("reopenMs", openMs (*processor, editor));
    editor.reset();

    auto* watcher = new AfterClose();
    watcher->baseline = anonClosed;
    watcher->processor = std::move (processor);
    watcher->done = [watcher, done]
    {
        juce::MessageManager::callAsync ([watcher]
            { delete watcher; });
        done();
    };
    watcher->startTimer (100);
}

//==============================================================================
struct Figure
{
    const char* key;
    const char* scenario;
    const char* label;
    const char* goal;
    double atMost; // the goal as a limit; NaN where the figure has none
    const char* unit;
};

using Results = std::map<std::string, std::vector<double>>;

std::string makeTemporaryHome()
{
    char pattern[] = "/tmp/tavo-cost-XXXXXX";
    if (mkdtemp (pattern) == nullptr)
        std::abort();
    return pattern;
}

// Runs one scenario in a fresh process of `program` with HOME and the XDG folders in `home`.
void runChild (const std::string& program, const std::string& scenario, const std::string& home, Results& into)
{
    // No display: the children paint into images (and must not reach anyone's X server).
    std::string command = "DISPLAY=:65000 HOME='" + home + "'";
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        command += std::string (" ") + variable + "='" + home + "/" + variable + "'";
    command += " '" + program + "' --scenario " + scenario + " 2>/dev/null";
    FILE* pipe = popen (command.c_str(), "r");
    if (pipe == nullptr)
        return;
    char line[256];
    while (std::fgets (line, sizeof (line), pipe) != nullptr)
    {
        std::istringstream in (line);
        std::string key;
        double value;
        if (in >> key >> value)
            into[scenario + "/" + key].push_back (value);
    }
    pclose (pipe);
}

void runAll (const std::string& program, Results& into)
{
    for (const char* scenario : {"idle", "construct"})
    {
        const auto home = makeTemporaryHome();
        runChild (program, scenario, home, into);
        std::filesystem::remove_all (home);
    }
    for (const char* size : {"0.4", "1.0"})
    {
        const auto home = makeTemporaryHome();
        Results ignored;
        runChild (program, std::string ("store") + size, home, ignored);
        runChild (program, std::string ("open") + size, home, into);
        std::filesystem::remove_all (home);
    }
}

double median (std::vector<double> values)
{
    if (values.empty())
        return std::nan ("");
    std::sort (values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

std::string format (double value, const char* unit)
{
    char text[64];
    if (std::isnan (value))
        return "-";
    std::snprintf (text, sizeof (text), std::abs (value) < 10.0 ? "%.2f %s" : "%.1f %s", value, unit);
    return text;
}

int runParent (int runs, const std::string& self, const std::string& baseline)
{
    Results current, before;
    for (int run = 0; run < runs; ++run)
    {
        std::fprintf (stderr, "run %d of %d\n", run + 1, runs);
        if (!baseline.empty())
            runAll (baseline, before);
        runAll (self, current);
    }

    const double none = std::nan ("");
    const auto share = [] (double ms)
    { return 100.0 * 62.5 * ms / 1000.0; };
    const Figure figures[] = {
        {"idleMB", "idle", "memory of a hosted instance, window never opened (private, after 2 s)", "<= 5 MB", 5.0,
            "MB"},
        {"idlePeakMB", "idle", "peak memory while an instance loads (resident, over the process before)", "<= 40 MB", 40.0,
            "MB"},
        {"openMB", "open0.4", "memory with the window open at 0.4 (private, over the processor)", "<= 30 MB", 30.0,
            "MB"},
        {"openMB", "open1.0", "memory with the window open at 1.0 (private, over the processor)", "-", none, "MB"},
        {"closed1sMB", "open0.4", "memory 1 s after the last window closed (over the processor)", "-", none, "MB"},
        {"closed8sMB", "open0.4", "memory 8 s after the last window closed (over the processor)", "<= 2 MB", 2.0,
            "MB"},
        {"closedReturnS", "open0.4", "seconds until it is back within 2 MB of the closed figure", "a few s", 8.0,
            "s"},
        {"openMs", "open0.4", "first open, nothing decoded, right after construction (0.4)", "<= 150 ms", 150.0,
            "ms"},
        {"openMs", "open1.0", "first open at full size (1.0)", "<= 300 ms", 300.0,
            "ms"},
        {"reopenMs", "open0.4", "reopen (0.4)", "<= 30 ms", 30.0,
            "ms"},
        {"reopenMs", "open1.0", "reopen (1.0)", "<= 30 ms", 30.0,
            "ms"},
        {"frameMs", "open1.0", "one frame at 1.0 (ms; share of a core at 62.5 frames/s below)", "-", none, "ms"},
        {"frameShare", "open1.0", "one frame at 1.0, share of a core", "<= 6 %", 6.0,
            "%"},
        {"frameMs", "open0.4", "one frame at 0.4 (ms)", "-", none, "ms"},
        {"frameShare", "open0.4", "one frame at 0.4, share of a core", "<= 2 %", 2.0,
            "%"},
        {"constructionMs", "construct", "construction per instance (median of 64 kept alive)", "<= 5 ms", 5.0,
            "ms"},
        {"firstConstructionMs", "construct", "construction of the first instance of a process", "-", none, "ms"},
        {"construct64S", "construct", "64 instances", "<= 0.3 s", 0.3,
            "s"},
        {"idleThreads", "idle", "threads started by a processor whose window never opens", "0", 0.0,
            ""},
    };

    const auto valueOf = [&] (Results& results, const Figure& f)
    {
        if (std::string (f.key) == "frameShare")
            return share (median (results[std::string (f.scenario) + "/frameMs"]));
        return median (results[std::string (f.scenario) + "/" + f.key]);
    };

    std::printf ("TAVO instance cost, medians of %d fresh processes per figure%s\n\n", runs, baseline.empty() ? "" : " (before = --baseline build, after = this build, run in turn)");
    std::printf ("%-88s %-10s %12s %12s %8s  %s\n", "figure", "goal", baseline.empty() ? "" : "before", "after", baseline.empty() ? "" : "after/bef", "met");
    for (const auto& f : figures)
    {
        const double after = valueOf (current, f);
        const double beforeValue = baseline.empty() ? std::nan ("") : valueOf (before, f);
        char ratio[32] = "";
        if (!std::isnan (beforeValue) && beforeValue != 0.0)
            std::snprintf (ratio, sizeof (ratio), "%.3f", after / beforeValue);
        std::printf ("%-88s %-10s %12s %12s %8s  %s\n", f.label, f.goal, format (beforeValue, f.unit).c_str(), format (after, f.unit).c_str(),
            ratio, std::isnan (f.atMost) ? "" : (after <= f.atMost ? "yes" : "NO"));
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::string scenario, baseline;
    int runs = 5;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--scenario" && i + 1 < argc)
            scenario = argv[++i];
        else if (arg == "--baseline" && i + 1 < argc)
            baseline = argv[++i];
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max (1, std::atoi (argv[++i]));
        else
        {
            std::fprintf (stderr, "usage: tavo_cost [--runs N] [--baseline OTHER_TAVO_COST]\n");
            return 2;
        }
    }

    if (scenario.empty())
        return runParent (runs, std::filesystem::canonical ("/proc/self/exe").string(), baseline);

    if (scenario == "idle")
        runOnMessageLoop (scenarioIdle);
    else if (scenario == "construct")
        runOnMessageLoop (scenarioConstruct);
    else if (scenario.rfind ("store", 0) == 0)
        runOnMessageLoop ([ratio = std::stod (scenario.substr (5))] (std::function<void()> done)
            { scenarioStoreRatio (ratio, done); });
    else if (scenario.rfind ("open", 0) == 0)
        runOnMessageLoop (scenarioOpen);
    else
        return 2;
    return 0;
}
