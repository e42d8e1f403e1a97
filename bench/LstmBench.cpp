// tavo_bench: the LSTM step on every kernel path, against the scalar transcription, a plain
// fixed-size Eigen version and this machine's arithmetic bound, all measured in one run.
//
// Run it pinned to one core, e.g. `taskset -c 3 tavo_bench`. Every figure is a median over
// repetitions; the summary at the end divides medians of this run only.
//
// Counters: ns/step is ns per network step of one channel (Google Benchmark prints inverted
// rates with an "s" suffix: read "417.2s" as 417.2 ns); xRT_stereo96k / xRT_stereo192k are how
// many times faster than real time a stereo stream at that rate runs; ns/value is the cost of
// one activation value on independent data; FMA_lanes/ns and GFLOP/s are the FMA throughput.
// Denormals are flushed to zero, as on the plug-in's audio thread. The fixed-size Eigen version
// uses Eigen's own vectorised exp and tanh (SSE2 build).

#include "EigenLstm.h"
#include "ThroughputProbes.h"
#include "support/LstmReference.h"
#include "support/RandomNetwork.h"

#include "neural/LstmKernels.h"

#include <benchmark/benchmark.h>

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace tavo;

constexpr int samplesPerIteration = 65536;
constexpr int repetitions = 7;
constexpr double minTimeSeconds = 0.25;

//==============================================================================
// Fixtures: random networks of trained-like magnitude and a long input signal.

using tavo::support::makeRandomNetwork;

const std::vector<float>& inputSignal (int channel)
{
    static const std::vector<float> signals[2] = { [] {
        std::vector<float> s (samplesPerIteration);
        std::mt19937 random (1);
        std::normal_distribution<float> noise (0.0f, 0.05f);
        for (int n = 0; n < samplesPerIteration; ++n)
            s[static_cast<size_t> (n)] = 0.8f * std::sin (0.031f * static_cast<float> (n)) + noise (random);
        return s; }(),
        [] {
            std::vector<float> s (samplesPerIteration);
            std::mt19937 random (2);
            std::normal_distribution<float> noise (0.0f, 0.05f);
            for (int n = 0; n < samplesPerIteration; ++n)
                s[static_cast<size_t> (n)] = 0.6f * std::sin (0.017f * static_cast<float> (n)) + noise (random);
            return s; }() };
    return signals[channel];
}

// ns per network step of one channel, and how many times faster than real time a stereo stream
// at 96 and 192 kHz runs with that cost.
void setStepCounters (benchmark::State& state, double channelStepsPerIteration)
{
    using benchmark::Counter;
    state.counters["ns/step"] = Counter (channelStepsPerIteration * 1.0e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["xRT_stereo96k"] = Counter (channelStepsPerIteration / (2.0 * 96000.0), Counter::kIsIterationInvariantRate);
    state.counters["xRT_stereo192k"] = Counter (channelStepsPerIteration / (2.0 * 192000.0), Counter::kIsIterationInvariantRate);
}

//==============================================================================
// The network benchmarks.

void referencePlain (benchmark::State& state)
{
    auto net = makeRandomNetwork<1> (7);
    const auto& in = inputSignal (0);
    std::vector<float> out (in.size());

    for (auto _ : state)
    {
        for (int n = 0; n < samplesPerIteration; ++n)
            out[static_cast<size_t> (n)] = reference::step (*net, &in[static_cast<size_t> (n)]);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    setStepCounters (state, samplesPerIteration);
}

void eigenPlain (benchmark::State& state)
{
    const auto weights = makeRandomNetwork<1> (7);
    bench::EigenLstm net (*weights);
    const auto& in = inputSignal (0);
    std::vector<float> out (in.size());

    for (auto _ : state)
    {
        net.process (in.data(), out.data(), samplesPerIteration);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    setStepCounters (state, samplesPerIteration);
}

void kernelPlain (benchmark::State& state, const LstmKernelTable* table)
{
    auto net = makeRandomNetwork<1> (7);
    const auto& in = inputSignal (0);
    std::vector<float> out (in.size());

    for (auto _ : state)
    {
        table->processPlain (*net, in.data(), out.data(), samplesPerIteration);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    setStepCounters (state, samplesPerIteration);
}

void kernelConditioned (benchmark::State& state, const LstmKernelTable* table)
{
    auto net = makeRandomNetwork<2> (8);
    const auto& in = inputSignal (0);
    std::vector<float> out (in.size());

    // Blocks of 512 with the condition ramping between two values, as a moving knob does.
    constexpr int blockSize = 512;
    float previous = 0.0f;
    int block = 0;

    for (auto _ : state)
    {
        for (int start = 0; start < samplesPerIteration; start += blockSize, ++block)
        {
            const float condition = (block % 2 == 0) ? 0.7f : 0.3f;
            LstmConditionRamp ramp;
            ramp.ramping = true;
            ramp.start = previous;
            ramp.step = (condition - previous) / static_cast<float> (blockSize);
            ramp.value = condition;
            table->processConditioned (*net, in.data() + start, ramp, out.data() + start, blockSize);
            previous = condition;
        }
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    setStepCounters (state, samplesPerIteration);
}

// Stereo through the pair kernel, or (separate = true) through two plain calls per block.
void kernelStereo (benchmark::State& state, const LstmKernelTable* table, bool separate)
{
    auto netA = makeRandomNetwork<1> (7);
    auto netB = makeRandomNetwork<1> (9);
    const auto& inA = inputSignal (0);
    const auto& inB = inputSignal (1);
    std::vector<float> outA (inA.size()), outB (inB.size());

    for (auto _ : state)
    {
        if (separate)
        {
            table->processPlain (*netA, inA.data(), outA.data(), samplesPerIteration);
            table->processPlain (*netB, inB.data(), outB.data(), samplesPerIteration);
        }
        else
        {
            table->processPlainPair (*netA, *netB, inA.data(), outA.data(), inB.data(), outB.data(), samplesPerIteration);
        }
        benchmark::DoNotOptimize (outA.data());
        benchmark::DoNotOptimize (outB.data());
        benchmark::ClobberMemory();
    }
    setStepCounters (state, 2.0 * samplesPerIteration);
}

//==============================================================================
// The bound: FMA throughput and the activations on independent data.

void fmaThroughput (benchmark::State& state, int bits)
{
    constexpr long rounds = 1 << 20;
    float seed = 1.0f;
    for (auto _ : state)
    {
        seed = bits == 512 ? bench::fmaRounds512 (rounds, seed) : bench::fmaRounds256 (rounds, seed);
        benchmark::DoNotOptimize (seed);
    }
    const double lanes = bits / 32.0;
    using benchmark::Counter;
    state.counters["FMA_lanes/ns"] = Counter (rounds * bench::fmaChainsPerRound * lanes * 1.0e-9, Counter::kIsIterationInvariantRate);
    state.counters["GFLOP/s"] = Counter (rounds * bench::fmaChainsPerRound * lanes * 2.0 * 1.0e-9, Counter::kIsIterationInvariantRate);
}

// Throughput of one activation over an L1-resident array of independent values.
void activationThroughput (benchmark::State& state, const LstmKernelTable* table, bool sigmoid)
{
    constexpr int count = 2048;
    std::vector<float> in (count), out (count);
    std::mt19937 random (3);
    std::uniform_real_distribution<float> value (-6.0f, 6.0f);
    for (auto& v : in)
        v = value (random);

    auto* function = sigmoid ? table->sigmoid : table->tanh;
    for (auto _ : state)
    {
        function (in.data(), out.data(), count);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    using benchmark::Counter;
    state.counters["ns/value"] = Counter (count * 1.0e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

//==============================================================================
// Medians of this run, kept by the reporter for the summary.

class MedianReporter : public benchmark::ConsoleReporter
{
public:
    MedianReporter() : benchmark::ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                for (const auto& [name, counter] : run.counters)
                    medians[run.run_name.function_name + ":" + name] = counter.value;

        ConsoleReporter::ReportRuns (runs);
    }

    // One line per benchmark, in the order they were registered.
    void printTable (const std::vector<std::string>& names) const
    {
        std::printf ("\n%-22s %12s %14s %14s %12s %10s\n", "median of this run", "ns/step", "xRT stereo96k", "xRT stereo192k", "ns/value", "GFLOP/s");
        auto cell = [] (double v, const char* format)
        {
            char text[32];
            if (std::isnan (v))
                std::snprintf (text, sizeof text, "-");
            else
                std::snprintf (text, sizeof text, format, v);
            return std::string (text);
        };
        for (const auto& name : names)
            std::printf ("%-22s %12s %14s %14s %12s %10s\n", name.c_str(),
                cell (get (name, "ns/step"), "%.0f").c_str(),
                cell (get (name, "xRT_stereo96k"), "%.2f").c_str(),
                cell (get (name, "xRT_stereo192k"), "%.2f").c_str(),
                cell (get (name, "ns/value"), "%.3f").c_str(),
                cell (get (name, "GFLOP/s"), "%.1f").c_str());
    }

    // NaN when the benchmark did not run (path not available, or filtered out).
    double get (const std::string& benchmark, const std::string& counter) const
    {
        const auto found = medians.find (benchmark + ":" + counter);
        return found != medians.end() ? found->second : std::nan ("");
    }

private:
    std::map<std::string, double> medians;
};

std::string tableLabel (const LstmKernelTable& table)
{
    switch (table.instructionSet)
    {
        case LstmInstructionSet::baseline: return "baseline";
        case LstmInstructionSet::avx2: return "avx2";
        case LstmInstructionSet::avx512: return "avx512";
    }
    return "unknown";
}

std::vector<std::string> registeredNames;

template <typename Function>
void add (const std::string& name, Function&& function)
{
    registeredNames.push_back (name);
    benchmark::RegisterBenchmark (name.c_str(), std::forward<Function> (function))
        ->Repetitions (repetitions)
        ->MinTime (minTimeSeconds)
        ->ReportAggregatesOnly (true)
        ->Unit (benchmark::kMillisecond);
}

// The Eigen baseline must compute the same network, or comparing its speed means nothing.
void printEigenCheck()
{
    auto kernelNet = makeRandomNetwork<1> (7);
    const auto weights = makeRandomNetwork<1> (7);
    bench::EigenLstm eigen (*weights);
    const auto& in = inputSignal (0);
    std::vector<float> out (8192);
    eigen.process (in.data(), out.data(), 8192);

    double largest = 0.0;
    for (int n = 0; n < 8192; ++n)
        largest = std::max (largest, static_cast<double> (std::abs (out[static_cast<size_t> (n)] - reference::step (*kernelNet, &in[static_cast<size_t> (n)]))));
    std::printf ("Eigen baseline vs scalar transcription, 8192 samples: largest difference %.3g\n", largest);
}

void printRatio (const char* what, double numerator, double denominator, const char* target)
{
    if (std::isnan (numerator) || std::isnan (denominator))
        std::printf ("  %-44s n/a\n", what);
    else
        std::printf ("  %-44s %6.2fx   (%.0f / %.0f ns)%s\n", what, numerator / denominator, numerator, denominator, target);
}
} // namespace

int main (int argc, char** argv)
{
#if defined(__SSE__)
    // Flush denormals to zero, as the plug-in's audio thread does.
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif

    // The machine is shared: run the repetitions of all benchmarks in random order, so that a
    // burst of someone else's load spreads over every figure instead of skewing one. Given first,
    // so the command line can still turn it off.
    std::vector<char*> args { argv[0], const_cast<char*> ("--benchmark_enable_random_interleaving=true") };
    for (int i = 1; i < argc; ++i)
        args.push_back (argv[i]);
    int argCount = static_cast<int> (args.size());

    benchmark::Initialize (&argCount, args.data());
    if (benchmark::ReportUnrecognizedArguments (argCount, args.data()))
        return 1;

    {
        std::ifstream load ("/proc/loadavg");
        std::string line;
        std::getline (load, line);
        std::printf ("Load average at start: %s\n", line.c_str());
    }
    printEigenCheck();

    std::vector<const LstmKernelTable*> tables;
    for (auto set : { LstmInstructionSet::baseline, LstmInstructionSet::avx2, LstmInstructionSet::avx512 })
        if (const auto* table = getLstmKernels (set))
            tables.push_back (table);

#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool hasAvx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    const bool hasAvx512 = hasAvx2 && __builtin_cpu_supports ("avx512f");
#else
    const bool hasAvx2 = false, hasAvx512 = false;
#endif
    if (hasAvx2)
        add ("fma256", [] (benchmark::State& s) { fmaThroughput (s, 256); });
    if (hasAvx512)
        add ("fma512", [] (benchmark::State& s) { fmaThroughput (s, 512); });

    for (const auto* table : tables)
    {
        const auto label = tableLabel (*table);
        add ("sigmoid/" + label, [table] (benchmark::State& s) { activationThroughput (s, table, true); });
        add ("tanh/" + label, [table] (benchmark::State& s) { activationThroughput (s, table, false); });
    }

    add ("plain/reference", referencePlain);
    add ("plain/eigen", eigenPlain);
    for (const auto* table : tables)
    {
        const auto label = tableLabel (*table);
        add ("plain/" + label, [table] (benchmark::State& s) { kernelPlain (s, table); });
        add ("conditioned/" + label, [table] (benchmark::State& s) { kernelConditioned (s, table); });
        add ("pair/" + label, [table] (benchmark::State& s) { kernelStereo (s, table, false); });
        add ("twoCalls/" + label, [table] (benchmark::State& s) { kernelStereo (s, table, true); });
    }

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    // Bound of one step: the 160 x 42 product at the FMA rate, plus the activations (120 sigmoid,
    // 40 tanh of the candidate and 40 tanh of c) at their throughput on independent data.
    constexpr double productFmas = lstmGateRows * PlainLstmNetwork::numColumns;
    const double fma256 = reporter.get ("fma256", "FMA_lanes/ns");
    const double fma512 = reporter.get ("fma512", "FMA_lanes/ns");
    auto bound = [&] (const std::string& label, double fmaLanesPerNs)
    {
        return productFmas / fmaLanesPerNs
               + 3 * lstmHiddenSize * reporter.get ("sigmoid/" + label, "ns/value")
               + 2 * lstmHiddenSize * reporter.get ("tanh/" + label, "ns/value");
    };
    const double boundAvx2 = bound ("avx2", fma256);
    const double boundAvx512 = bound ("avx512", std::isnan (fma512) ? fma256 : std::max (fma256, fma512));

    const double eigen = reporter.get ("plain/eigen", "ns/step");
    const double avx2 = reporter.get ("plain/avx2", "ns/step");
    const double avx512 = reporter.get ("plain/avx512", "ns/step");

    reporter.printTable (registeredNames);
    std::printf ("\nMedians of this run, ns per step of one channel:\n");
    std::printf ("  FMA rate: 256-bit %.1f GFLOP/s, 512-bit %.1f GFLOP/s\n", 2.0 * fma256, 2.0 * fma512);
    std::printf ("  bound AVX2 %.0f ns, bound AVX-512 %.0f ns (product %.0f / %.0f ns + activations)\n",
        boundAvx2, boundAvx512, productFmas / fma256, productFmas / (std::isnan (fma512) ? fma256 : std::max (fma256, fma512)));
    printRatio ("fixed-size Eigen / AVX2 (faster by)", eigen, avx2, "   target >= 2.5x");
    printRatio ("AVX2 / bound (slower by)", avx2, boundAvx2, "   target <= 1.4x");
    printRatio ("AVX-512 / bound (slower by)", avx512, boundAvx512, "");
    printRatio ("AVX2 / AVX-512 (AVX-512 faster by)", avx2, avx512, "");
    printRatio ("reference / AVX2", reporter.get ("plain/reference", "ns/step"), avx2, "");
    for (const auto* table : tables)
    {
        const auto label = tableLabel (*table);
        printRatio (("two calls / pair, " + label).c_str(), reporter.get ("twoCalls/" + label, "ns/step"), reporter.get ("pair/" + label, "ns/step"), "");
    }
    return 0;
}
