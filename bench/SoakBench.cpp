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
//   cpuMeanUs, cpuP9999Us, cpuWorstUs   the same in the thread's own CPU time: what the
//                              chain costs, without the time the thread was not running
//   blocks                     blocks timed
//   cpu                        the core the run was pinned to
//   fifoPriority               the real-time priority the thread got (SCHED_FIFO, as audio
//                              threads run), 0 when the system refused it
//   preemptions                involuntary context switches of the thread during the run
//   baselineMeanUs, baselineP9999Us, baselineWorstUs   a fixed arithmetic workload of about
//                              the chain's mean cost, timed right after every block on the same
//                              core: the machine's own jitter, the baseline for the tail
//   blocksOver20, blocksOver40 blocks above 20% and 40% of the period (wall clock)
//   slowestNearVoicingChange   share of the 1000 slowest blocks that fall in the 16 blocks
//                              from a voicing change on (by chance: 16 / 1500 = 1.1%)
//
// The thread rests 100 ms every 4000 blocks, outside the timed region, as an audio thread
// idles between callbacks: a real-time thread that never sleeps is stopped by the kernel's
// real-time throttling (by default 50 ms in every second), which would time the kernel.
//
// On a machine shared with other work (or a virtual machine whose host takes the core away),
// the tail is the platform's as much as the chain's: a tail the baseline shows as well is not
// the chain's. Compare the p99.99 and worst ratios of chain and baseline.
//
// Parameter changes and voicing switches happen between blocks, outside the timed region, as
// a host's automation does. Constructing the processor writes its default preset under HOME:
// HOME and the XDG folders point at a temporary folder, removed at exit.

#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

// SCHED_FIFO at a priority audio threads commonly get; returns it, or 0 when refused.
int raiseToRealTimePriority()
{
    sched_param parameter{};
    parameter.sched_priority = 70;
    return sched_setscheduler (0, SCHED_FIFO, &parameter) == 0 ? parameter.sched_priority : 0;
}

double threadCpuUs()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e6 * (double) t.tv_sec + 1.0e-3 * (double) t.tv_nsec;
}

long involuntarySwitches()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// A dependent chain of multiply-adds, the same work every call; `steps` sets its length.
float fixedWorkload (long steps) noexcept
{
    float x = 0.5f, y = 0.25f;
    for (long i = 0; i < steps; ++i)
    {
        x = x * 0.999f + y;
        y = y * 0.998f + 0.001f;
    }
    return x + y;
}

struct Percentiles
{
    double mean, p9999, worst;
};

Percentiles percentilesOf (std::vector<double>& values)
{
    double sum = 0.0;
    for (const auto v : values)
        sum += v;
    std::sort (values.begin(), values.end());
    return {sum / (double) values.size(), values[(size_t) std::ceil (0.9999 * (double) values.size()) - 1], values.back()};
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
    const auto fifoPriority = raiseToRealTimePriority();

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
    std::vector<double> blockUs ((size_t) numBlocks), blockCpuUs ((size_t) numBlocks), baselineUs ((size_t) numBlocks);

    // About 100 us of work, near the chain's mean block time (calibrated on its fastest runs).
    long baselineSteps = 1000;
    {
        auto fastest = 1.0e9;
        for (int i = 0; i < 50; ++i)
        {
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (fixedWorkload (baselineSteps));
            fastest = std::min (fastest, std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count());
        }
        baselineSteps = std::max (1000L, (long) ((double) baselineSteps * 100.0 / std::max (fastest, 0.01)));
    }

    long long position = 0;
    int voicing = 0;

    const auto switchesBefore = involuntarySwitches();
    for (auto _ : state)
    {
        for (long b = 0; b < numBlocks; ++b)
        {
            if (b > 0 && b % 4000 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (100));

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

            const auto cpuStart = threadCpuUs();
            const auto start = std::chrono::steady_clock::now();
            processor->processBlock (buffer, midi);
            const auto end = std::chrono::steady_clock::now();
            blockCpuUs[(size_t) b] = threadCpuUs() - cpuStart;
            blockUs[(size_t) b] = std::chrono::duration<double, std::micro> (end - start).count();

            benchmark::DoNotOptimize (fixedWorkload (baselineSteps));
            baselineUs[(size_t) b] = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - end).count();
            benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
        }
    }

    const auto preemptions = involuntarySwitches() - switchesBefore;
    if (fifoPriority > 0)
    {
        sched_param normal{};
        sched_setscheduler (0, SCHED_OTHER, &normal);
    }

    long over20 = 0, over40 = 0;
    for (const auto t : blockUs)
    {
        over20 += t > 0.2 * periodUs ? 1 : 0;
        over40 += t > 0.4 * periodUs ? 1 : 0;
    }
    std::vector<long> order ((size_t) numBlocks);
    for (long b = 0; b < numBlocks; ++b)
        order[(size_t) b] = b;
    std::partial_sort (order.begin(), order.begin() + 1000, order.end(), [&] (long a, long b)
        { return blockUs[(size_t) a] > blockUs[(size_t) b]; });
    int nearChange = 0;
    for (size_t i = 0; i < 1000; ++i)
        nearChange += order[i] >= blocksPerVoicing && order[i] % blocksPerVoicing < 16 ? 1 : 0;

    const auto wall = percentilesOf (blockUs);
    const auto baseline = percentilesOf (baselineUs);
    const auto cpuTime = percentilesOf (blockCpuUs);
    state.counters["meanUs"] = wall.mean;
    state.counters["p9999Us"] = wall.p9999;
    state.counters["worstUs"] = wall.worst;
    state.counters["meanOfPeriod"] = wall.mean / periodUs;
    state.counters["p9999OfPeriod"] = wall.p9999 / periodUs;
    state.counters["worstOfPeriod"] = wall.worst / periodUs;
    state.counters["cpuMeanUs"] = cpuTime.mean;
    state.counters["cpuP9999Us"] = cpuTime.p9999;
    state.counters["cpuWorstUs"] = cpuTime.worst;
    state.counters["baselineMeanUs"] = baseline.mean;
    state.counters["baselineP9999Us"] = baseline.p9999;
    state.counters["baselineWorstUs"] = baseline.worst;
    state.counters["blocksOver20"] = (double) over20;
    state.counters["blocksOver40"] = (double) over40;
    state.counters["slowestNearVoicingChange"] = nearChange / 1000.0;
    state.counters["fifoPriority"] = fifoPriority;
    state.counters["preemptions"] = (double) preemptions;
    state.counters["blocks"] = (double) blockUs.size();
    state.counters["cpu"] = cpu;
    if (wall.p9999 > 0.2 * periodUs || wall.worst > 0.4 * periodUs)
        state.SetLabel ("over the goal: p99.99 < 20%, worst < 40% of the block period");
}
} // namespace

BENCHMARK (SoakUltraRandomAutomation)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
