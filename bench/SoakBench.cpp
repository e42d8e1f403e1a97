// Soak: ten minutes of audio at 48 kHz in 64-sample blocks with "Ultra Mode" on and the power
// on, every knob moved to a random value before every block and the voicing changed every two
// seconds, on one core. What counts on a real-time thread is the slowest block, not the
// average: each block is timed on its own and set against the block period (64 / 48000 s =
// 1.33 ms). Run with `--benchmark_filter=Soak` (about a minute of wall time); it pins itself to
// the last core of its affinity mask, so `taskset -c 5 tavo_bench ...` chooses the core.
//
// Counters:
//   meanUs, p9999Us, worstUs   mean, 99.99th percentile and worst block time, microseconds
//   meanOfPeriod, p9999OfPeriod, worstOfPeriod   the same as a share of the block period
//                              (goals: p99.99 under 0.2, worst under 0.4)
//   blocks                     blocks timed
//   cpu                        the core the run was pinned to
//
// Parameter changes and voicing switches happen between blocks, outside the timed region, as
// a host's automation does. Constructing the processor writes its default preset under HOME:
// HOME and the XDG folders point at a temporary folder, removed at exit.

#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
std::string soakHome;

void removeSoakHome()
{
    std::error_code ignored;
    if (!soakHome.empty())
        std::filesystem::remove_all (soakHome, ignored);
}

void prepareEnvironment()
{
    static const bool ready = []
    {
        char pattern[] = "/tmp/tavo-soak-bench-XXXXXX";
        if (mkdtemp (pattern) == nullptr)
            std::abort();
        soakHome = pattern;
        setenv ("HOME", soakHome.c_str(), 1);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            setenv (variable, (soakHome + "/" + variable).c_str(), 1);
        // Kept until the process ends (see ChainBench.cpp): main() is the benchmark library's.
        new juce::ScopedJuceInitialiser_GUI();
        std::atexit (removeSoakHome);
        return true;
    }();
    (void) ready;
}

// Pins the calling thread to the last core it may run on; returns that core, or -1.
int pinToOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    if (sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
        return -1;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET (cpu, &allowed))
        {
            cpu_set_t one;
            CPU_ZERO (&one);
            CPU_SET (cpu, &one);
            return sched_setaffinity (0, sizeof (one), &one) == 0 ? cpu : -1;
        }
    return -1;
}

void SoakUltraRandomAutomation (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;
    constexpr double seconds = 600.0;
    constexpr auto numBlocks = (long) (seconds * sampleRate / blockSize);
    constexpr auto blocksPerVoicing = (long) (2.0 * sampleRate / blockSize);
    const double periodUs = 1.0e6 * blockSize / sampleRate;

    prepareEnvironment();
    const auto cpu = pinToOneCore();

    auto processor = std::make_unique<RuzirirarAudioProcessor>();
    auto& tree = *processor->treeState;
    const auto setParameter = [&tree] (const char* id, float normalised)
    { tree.getParameter (id)->setValueNotifyingHost (normalised); };
    setParameter ("ultraButton", 1.0f);
    setParameter ("powerButton", 1.0f);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    const char* const knobs[] = {"intrimKnob", "outtrimKnob", "drymixKnob", "driveKnob", "outPKnob", "lpKnob", "hpKnob"};
    std::mt19937 rng (2024);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> blockUs ((size_t) numBlocks);
    long long position = 0;
    int voicing = 0;

    for (auto _ : state)
    {
        for (long b = 0; b < numBlocks; ++b)
        {
            for (const auto* id : knobs)
                setParameter (id, unit (rng));
            if (b > 0 && b % blocksPerVoicing == 0)
            {
                voicing = (voicing + 1 + (int) (unit (rng) * 6.99f)) % 8; // always another one
                setParameter ("OVDButton", (voicing & 4) != 0 ? 1.0f : 0.0f);
                setParameter ("CLButton", (voicing & 2) != 0 ? 1.0f : 0.0f);
                setParameter ("HPSButton", (voicing & 1) != 0 ? 1.0f : 0.0f);
            }

            for (int n = 0; n < blockSize; ++n, ++position)
            {
                const auto x = 0.3f * (float) std::sin (2.0 * 3.14159265358979 * 220.0 * (double) position / sampleRate);
                buffer.setSample (0, n, x + noise (rng));
                buffer.setSample (1, n, 0.8f * x + noise (rng));
            }

            const auto start = std::chrono::steady_clock::now();
            processor->processBlock (buffer, midi);
            const auto end = std::chrono::steady_clock::now();
            blockUs[(size_t) b] = std::chrono::duration<double, std::micro> (end - start).count();
            benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
        }
    }

    double sum = 0.0;
    for (const auto t : blockUs)
        sum += t;
    const auto mean = sum / (double) blockUs.size();
    std::sort (blockUs.begin(), blockUs.end());
    const auto p9999 = blockUs[(size_t) std::ceil (0.9999 * (double) blockUs.size()) - 1];
    const auto worst = blockUs.back();

    state.counters["meanUs"] = mean;
    state.counters["p9999Us"] = p9999;
    state.counters["worstUs"] = worst;
    state.counters["meanOfPeriod"] = mean / periodUs;
    state.counters["p9999OfPeriod"] = p9999 / periodUs;
    state.counters["worstOfPeriod"] = worst / periodUs;
    state.counters["blocks"] = (double) blockUs.size();
    state.counters["cpu"] = cpu;
    if (p9999 > 0.2 * periodUs || worst > 0.4 * periodUs)
        state.SetLabel ("over the goal: p99.99 < 20%, worst < 40% of the block period");
}
} // namespace

BENCHMARK (SoakUltraRandomAutomation)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
