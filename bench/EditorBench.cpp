// Opening and painting the editor. Run with `--benchmark_filter=Editor`.
//
// Opening (manual time: the editor's construction and its first paint into an image of the
// window's size):
//   Editor/Open/Cold             nothing decoded: every image the window shows decodes now
//   Editor/Open/Reopen           a window opened again while the images are cached
// Counters: msPerOpen; decodedMB (pixel bytes of the artwork the image cache holds with the
// window open).
//
// tavo_cost (CostBench.cpp) measures the same in fresh processes, with memory and threads.
//
// Painting: Editor/PaintAnimated/<ratio> paints one frame of what the 16 ms timers repaint
// (the meter panel and the two meters, with the background under them) into an image of the
// window's size; busyShare = 62.5 frames per second x time per frame, the share of one core
// the message thread spends on it while the window sits open.
//
// Settings and presets go to a temporary HOME and XDG folders, removed again at exit.

#include "core/PluginProcessor.h"
#include "editor/EditorImages.h"
#include "editor/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

std::string temporaryHome;

void removeTemporaryHome()
{
    std::error_code ignored;
    if (!temporaryHome.empty())
        std::filesystem::remove_all (temporaryHome, ignored);
}

void prepareEnvironment()
{
    static const bool ready = []
    {
        char pattern[] = "/tmp/tavo-editor-bench-XXXXXX";
        if (mkdtemp (pattern) == nullptr)
            std::abort();
        temporaryHome = pattern;
        setenv ("HOME", temporaryHome.c_str(), 1);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            setenv (variable, (temporaryHome + "/" + variable).c_str(), 1);
        // Kept until the process ends, as in the chain benchmark.
        new juce::ScopedJuceInitialiser_GUI();
        std::atexit (removeTemporaryHome);
        return true;
    }();
    (void) ready;
}

// A processor as a plug-in wrapper makes it.
std::unique_ptr<RuzirirarAudioProcessor> makeHostedProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<RuzirirarAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

double seconds (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

void paintWhole (juce::Component& editor)
{
    juce::Image frame (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g (frame);
    editor.paintEntireComponent (g, false);
}

void openCold (benchmark::State& state)
{
    prepareEnvironment();
    auto processor = makeHostedProcessor();

    double total = 0;
    for (auto _ : state)
    {
        juce::ImageCache::releaseUnusedImages();
        const auto start = Clock::now();
        auto editor = std::make_unique<RuzirirarAudioProcessorEditor> (*processor);
        paintWhole (*editor);
        const auto t = seconds (start);
        state.SetIterationTime (t);
        total += t;
        editor.reset();
    }
    state.counters["msPerOpen"] = 1000.0 * total / (double) state.iterations();
    {
        RuzirirarAudioProcessorEditor editor (*processor);
        paintWhole (editor);
        state.counters["decodedMB"] = (double) tavo::cachedArtworkBytes() / (1024.0 * 1024.0);
    }
}

void reopen (benchmark::State& state)
{
    prepareEnvironment();
    auto processor = makeHostedProcessor();
    {
        RuzirirarAudioProcessorEditor first (*processor);
        paintWhole (first);
    }
    double total = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto editor = std::make_unique<RuzirirarAudioProcessorEditor> (*processor);
        paintWhole (*editor);
        const auto t = seconds (start);
        state.SetIterationTime (t);
        total += t;
    }
    state.counters["msPerOpen"] = 1000.0 * total / (double) state.iterations();
}

void paintAnimated (benchmark::State& state, double ratio)
{
    prepareEnvironment();
    auto processor = makeHostedProcessor();
    RuzirirarAudioProcessorEditor editor (*processor);
    editor.setSize ((int) (2822 * ratio), (int) (1103 * ratio));

    juce::Image frame (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    const juce::Component* animated[] = {&editor.indicatorStrip, &editor.leftMeter, &editor.rightMeter};
    int tick = 0;
    double total = 0;
    for (auto _ : state)
    {
        // Values that move, as while audio runs.
        const float phase = (float) (tick++ % 64) / 64.0f;
        processor->driveIndicator.store (phase);
        processor->levelLeft.value.store (1.0f - phase);
        processor->levelRight.value.store (phase);

        const auto start = Clock::now();
        {
            juce::Graphics g (frame);
            for (auto* child : animated)
            {
                // What a repaint of the child's area costs: the window paints that region, the
                // background under it and every child over it.
                juce::Graphics::ScopedSaveState saved (g);
                g.reduceClipRegion (child->getBoundsInParent());
                editor.paintEntireComponent (g, false);
            }
        }
        const auto t = seconds (start);
        state.SetIterationTime (t);
        total += t;
    }
    const double perFrame = total / (double) state.iterations();
    state.counters["msPerFrame"] = 1000.0 * perFrame;
    state.counters["busyShare"] = 62.5 * perFrame;
}

[[maybe_unused]] const bool registered = []
{
    benchmark::RegisterBenchmark ("Editor/Open/Cold", openCold)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
    benchmark::RegisterBenchmark ("Editor/Open/Reopen", reopen)->UseManualTime()->Unit (benchmark::kMillisecond);
    for (double ratio : {0.4, 1.0})
        benchmark::RegisterBenchmark (("Editor/PaintAnimated/" + std::to_string (ratio).substr (0, 3)).c_str(),
            [ratio] (benchmark::State& s)
            { paintAnimated (s, ratio); })
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
