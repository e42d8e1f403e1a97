// Opening and painting the editor. Run with `--benchmark_filter=Editor`.
//
// Opening (manual time: the editor's construction only, to its first layout):
//   Editor/Open/ColdNoPreload    nothing decoded ahead: the editor starts the decoding itself
//                                (the large images in parallel) and waits for it
//   Editor/Open/RightAfterProcessor  the window opened at once after the processor was made:
//                                waits for what the background decoding has not finished
//   Editor/Open/FirstAfterPreload    first window after the background decoding finished (the
//                                small images still decode; the large ones come from the
//                                preloader)
//   Editor/Open/Reopen           a window opened again while the images are cached
// Counters: msPerOpen; decodedMB (pixel bytes of every image the editor holds, the memory the
// decoded strips take at their peak); preloadedMB (what the preloader holds while a hosted
// processor exists);
// processorMs (the processor's own construction, for RightAfterProcessor).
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

// A processor as a plug-in wrapper makes it (so it preloads the editor's images).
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

// Drops every decoded image: the preloader's (by letting go of the processor's claim while
// decoded) and the image cache's unused ones.
void dropDecodedImages()
{
    auto& preloader = tavo::ArtworkPreloader::getInstance();
    preloader.waitUntilDecoded();
    preloader.release();
    juce::ImageCache::releaseUnusedImages();
    preloader.retain(); // starts decoding again for the processor that is still alive
}

double decodedMegabytes()
{
    using namespace tavo::images;
    double bytes = 0;
    for (auto image : {background(), knobBipolar(), knobRingReverse(), knobRing(), knobDrive(), knobOutput(), lampMode(),
             switchUltra(), switchPower(), iconSave(), iconDelete(), iconPrevious(), iconNext(), vuNeedle(), meterBar()})
    {
        const auto decoded = image.get();
        const juce::Image::BitmapData pixels (decoded, juce::Image::BitmapData::readOnly);
        bytes += (double) pixels.lineStride * pixels.height;
    }
    return bytes / (1024.0 * 1024.0);
}

void openCold (benchmark::State& state)
{
    prepareEnvironment();
    auto processor = makeHostedProcessor();
    auto& preloader = tavo::ArtworkPreloader::getInstance();

    double total = 0;
    for (auto _ : state)
    {
        // No preloaded images, nothing in the cache: the editor decodes everything itself.
        preloader.waitUntilDecoded();
        preloader.release();
        juce::ImageCache::releaseUnusedImages();

        const auto start = Clock::now();
        auto editor = std::make_unique<RuzirirarAudioProcessorEditor> (*processor);
        const auto t = seconds (start);
        state.SetIterationTime (t);
        total += t;
        editor.reset();
        juce::ImageCache::releaseUnusedImages();
        preloader.retain();
    }
    state.counters["msPerOpen"] = 1000.0 * total / (double) state.iterations();
    {
        RuzirirarAudioProcessorEditor editor (*processor);
        state.counters["decodedMB"] = decodedMegabytes();
    }
    preloader.waitUntilDecoded();
    state.counters["preloadedMB"] = (double) preloader.heldBytes() / (1024.0 * 1024.0);
}

void openRightAfterProcessor (benchmark::State& state)
{
    prepareEnvironment();
    double total = 0, processorTotal = 0;
    for (auto _ : state)
    {
        // No processor alive and nothing cached, so the new processor starts a fresh decode.
        tavo::ArtworkPreloader::getInstance().waitUntilDecoded();
        juce::ImageCache::releaseUnusedImages();

        const auto processorStart = Clock::now();
        auto processor = makeHostedProcessor();
        processorTotal += seconds (processorStart);

        const auto start = Clock::now();
        auto editor = std::make_unique<RuzirirarAudioProcessorEditor> (*processor);
        const auto t = seconds (start);
        state.SetIterationTime (t);
        total += t;
        editor.reset();
        processor.reset();
    }
    state.counters["msPerOpen"] = 1000.0 * total / (double) state.iterations();
    state.counters["processorMs"] = 1000.0 * processorTotal / (double) state.iterations();
}

void openAfterPreload (benchmark::State& state)
{
    prepareEnvironment();
    auto processor = makeHostedProcessor();
    double total = 0;
    for (auto _ : state)
    {
        dropDecodedImages();
        tavo::ArtworkPreloader::getInstance().waitUntilDecoded(); // the user opens the window later

        const auto start = Clock::now();
        auto editor = std::make_unique<RuzirirarAudioProcessorEditor> (*processor);
        const auto t = seconds (start);
        state.SetIterationTime (t);
        total += t;
    }
    state.counters["msPerOpen"] = 1000.0 * total / (double) state.iterations();
}

void reopen (benchmark::State& state)
{
    prepareEnvironment();
    auto processor = makeHostedProcessor();
    std::make_unique<RuzirirarAudioProcessorEditor> (*processor).reset();
    double total = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto editor = std::make_unique<RuzirirarAudioProcessorEditor> (*processor);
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
    benchmark::RegisterBenchmark ("Editor/Open/ColdNoPreload", openCold)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
    benchmark::RegisterBenchmark ("Editor/Open/RightAfterProcessor", openRightAfterProcessor)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
    benchmark::RegisterBenchmark ("Editor/Open/FirstAfterPreload", openAfterPreload)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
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
