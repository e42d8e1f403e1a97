// The whole processor as a host runs it: stereo, 512-sample blocks, at the rates and paths that
// matter, and the cost of making one instance. Run with `--benchmark_filter=Chain`, pinned to
// one core (`taskset -c 7 tavo_bench --benchmark_filter=Chain`).
//
// Counters:
//   xRealTime       how many times faster than real time the chain runs (samples per second of
//                   processing / sample rate)
//   networkXRealTime the same for the two networks alone, run over as many samples as the
//                   chain gives them (oversampled where the chain oversamples), interleaved
//                   with the chain blocks of the same run
//   outsideNetworks share of the chain's time spent outside the networks:
//                   (chain time - network time) / chain time
//   msPerInstance   time to make and destroy one processor (sixteen model loads, parameter
//                   state, preset manager)
//   peakRSSGrowthMB growth of the peak resident set (getrusage) over the first construction of
//                   the program, parsing included
//
// Constructing a processor writes its default preset under HOME: the first use points HOME and
// the XDG folders at a fresh temporary folder, removed again at exit.

#include "BenchProcessor.h"
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::string temporaryHome;
juce::ScopedJuceInitialiser_GUI* juceEnvironment = nullptr;

// The framework environment stays up until the process ends: the benchmark program's main()
// is not ours, and tearing the environment down from an exit handler runs after some of the
// framework's statics are gone.
void removeTemporaryHome()
{
    std::error_code ignored;
    if (!temporaryHome.empty())
        std::filesystem::remove_all (temporaryHome, ignored);
}

double peakResidentMB()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

double firstConstructionPeakGrowthMB = std::nan ("");

// A temporary HOME and the JUCE environment the parameters need, made once; then a processor.
std::unique_ptr<RuzirirarAudioProcessor> makeProcessor()
{
    static const bool environmentReady = []
    {
        char pattern[] = "/tmp/tavo-chain-bench-XXXXXX";
        if (mkdtemp (pattern) == nullptr)
            std::abort();
        temporaryHome = pattern;
        setenv ("HOME", temporaryHome.c_str(), 1);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            setenv (variable, (temporaryHome + "/" + variable).c_str(), 1);
        juceEnvironment = new juce::ScopedJuceInitialiser_GUI();
        std::atexit (removeTemporaryHome);
        return true;
    }();
    (void) environmentReady;

    const auto peakBefore = peakResidentMB();
    auto processor = std::make_unique<RuzirirarAudioProcessor>();
    if (std::isnan (firstConstructionPeakGrowthMB))
        firstConstructionPeakGrowthMB = peakResidentMB() - peakBefore;
    return processor;
}

} // namespace

std::unique_ptr<RuzirirarAudioProcessor> tavo::bench::makeBenchProcessor()
{
    return makeProcessor();
}

namespace
{
void setParameter (RuzirirarAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.treeState->getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void chainRealTime (benchmark::State& state, double sampleRate, bool ultra)
{
    constexpr int blockSize = 512;
    auto processor = makeProcessor();
    auto& p = *processor;
    setParameter (p, "driveKnob", 1.0f);
    setParameter (p, "ultraButton", ultra ? 1.0f : 0.0f);
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);

    // A second of programme-like input, fed in a loop.
    const int signalLength = (int) sampleRate / blockSize * blockSize;
    juce::AudioBuffer<float> signal (2, signalLength);
    for (int n = 0; n < signalLength; ++n)
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample (ch, n, 0.3f * std::sin (2.0f * 3.14159265f * (220.0f + 110.0f * (float) ch) * (float) n / (float) sampleRate) + 0.05f * std::sin (0.37f * (float) n));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    auto nextBlock = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, signal, ch, position, blockSize);
        position = (position + blockSize) % signalLength;
    };
    for (int b = 0; b < 30; ++b) // past the start-up switch sequence
    {
        nextBlock();
        p.processBlock (buffer, midi);
    }

    // The same networks, alone, over as many samples per block as the chain gives them.
    const bool oversampled = sampleRate == 44100.0 || sampleRate == 48000.0;
    const int networkLength = blockSize * (oversampled ? (ultra ? 4 : 2) : 1);
    auto left = std::make_unique<tavo::RT_LSTM> (*p.currentModelLeft);
    auto right = std::make_unique<tavo::RT_LSTM> (*p.currentModelRight);
    std::vector<float> networkSignal[2], networkBuffer[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        networkSignal[ch].resize ((size_t) networkLength);
        for (int n = 0; n < networkLength; ++n)
            networkSignal[ch][(size_t) n] = 0.3f * std::sin (2.0f * 3.14159265f * (220.0f + 110.0f * (float) ch) * (float) n / (float) (sampleRate * networkLength / blockSize));
        networkBuffer[ch] = networkSignal[ch];
    }

    using Clock = std::chrono::steady_clock;
    double chainSeconds = 0, networkSeconds = 0;
    for (auto _ : state)
    {
        nextBlock();
        const auto start = Clock::now();
        p.processBlock (buffer, midi);
        const auto chainDone = Clock::now();

        networkBuffer[0] = networkSignal[0];
        networkBuffer[1] = networkSignal[1];
        const auto networkStart = Clock::now();
        tavo::RT_LSTM::processPair (*left, networkBuffer[0].data(), networkBuffer[0].data(), *right, networkBuffer[1].data(), networkBuffer[1].data(), networkLength);
        const auto networkDone = Clock::now();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::DoNotOptimize (networkBuffer[0].data());

        const auto chain = std::chrono::duration<double> (chainDone - start).count();
        chainSeconds += chain;
        networkSeconds += std::chrono::duration<double> (networkDone - networkStart).count();
        state.SetIterationTime (chain);
    }

    const auto audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["xRealTime"] = audioSeconds / chainSeconds;
    state.counters["networkXRealTime"] = audioSeconds / networkSeconds;
    state.counters["outsideNetworks"] = (chainSeconds - networkSeconds) / chainSeconds;
}

void chainConstruction (benchmark::State& state)
{
    // The first construction of the program (and its peak) happens outside the timed loop.
    makeProcessor().reset();

    double seconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto processor = makeProcessor();
        benchmark::DoNotOptimize (processor.get());
        processor.reset();
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    state.counters["msPerInstance"] = 1000.0 * seconds / (double) state.iterations(); // made and destroyed
    state.counters["peakRSSGrowthMB"] = firstConstructionPeakGrowthMB;
}

void registerChainBenchmarks()
{
    struct Case
    {
        const char* name;
        double sampleRate;
        bool ultra;
    };
    const Case cases[] = {{"Chain/44100/normal", 44100.0, false}, {"Chain/44100/ultra", 44100.0, true},
        {"Chain/48000/normal", 48000.0, false}, {"Chain/48000/ultra", 48000.0, true},
        {"Chain/96000/normal", 96000.0, false}};
    for (const auto& c : cases)
        benchmark::RegisterBenchmark (c.name, [c] (benchmark::State& s)
            { chainRealTime (s, c.sampleRate, c.ultra); })
            ->UseManualTime()
            ->Repetitions (5)
            ->MinTime (0.5)
            ->ReportAggregatesOnly (true)
            ->Unit (benchmark::kMicrosecond);

    benchmark::RegisterBenchmark ("ChainConstruction", chainConstruction)
        ->Repetitions (3)
        ->MinTime (0.5)
        ->ReportAggregatesOnly (true)
        ->Unit (benchmark::kMillisecond);
}

const bool registered = (registerChainBenchmarks(), true);
} // namespace
