// Restoring and saving the state as a host does, for the largest crafted inputs a host or a
// file could hand over (tests/support/StateBytes.h): those the scan refuses and the slowest
// one it takes, each of the size cap, against the plug-in's own state in the same run. Run with
// `--benchmark_filter=State`.
//
//   State/Load/<shape>   setStateInformation of those bytes, from the default state each time
//   State/Save/<shape>   getStateInformation after that restore
// Counters: msPerCall; bytes (the input's size, or the saved blob's for Save).

#include "BenchProcessor.h"
#include "support/StateBytes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// The plug-in's own state is the one input with no bytes here: it is the processor's own blob,
// taken once the processor exists.
std::vector<tavo::testing::CraftedState> shapes()
{
    std::vector<tavo::testing::CraftedState> all{{"OwnState", {}}, {"SlowestAccepted", tavo::testing::slowestAcceptedState()}};
    for (auto& shape : tavo::testing::slowStateShapes())
        all.push_back (std::move (shape));
    return all;
}

std::string nameOf (const char* shape)
{
    std::string name;
    for (const char* c = shape; *c != 0; ++c)
        if (*c != ' ')
            name += *c;
    return name;
}

void loadState (benchmark::State& state, tavo::testing::Bytes bytes, bool save)
{
    auto processor = tavo::bench::makeBenchProcessor();
    juce::MemoryBlock initial, saved;
    processor->getStateInformation (initial);
    if (bytes.empty())
        bytes.assign (static_cast<const unsigned char*> (initial.getData()), static_cast<const unsigned char*> (initial.getData()) + initial.getSize());
    double seconds = 0.0;
    for (auto _ : state)
    {
        processor->setStateInformation (initial.getData(), (int) initial.getSize());
        const auto start = Clock::now();
        processor->setStateInformation (bytes.data(), (int) bytes.size());
        if (save)
        {
            const auto saveStart = Clock::now();
            processor->getStateInformation (saved);
            state.SetIterationTime (std::chrono::duration<double> (Clock::now() - saveStart).count());
            seconds += std::chrono::duration<double> (Clock::now() - saveStart).count();
        }
        else
        {
            const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();
            state.SetIterationTime (elapsed);
            seconds += elapsed;
        }
    }
    state.counters["msPerCall"] = 1000.0 * seconds / (double) state.iterations();
    state.counters["bytes"] = (double) (save ? saved.getSize() : bytes.size());
}

const bool registered = []
{
    for (const auto& shape : shapes())
        for (const bool save : {false, true})
            benchmark::RegisterBenchmark ((std::string ("State/") + (save ? "Save/" : "Load/") + nameOf (shape.name)).c_str(),
                [bytes = shape.bytes, save] (benchmark::State& s)
                { loadState (s, bytes, save); })
                ->Iterations (100) // a refused input takes microseconds, the reset around it far more
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
