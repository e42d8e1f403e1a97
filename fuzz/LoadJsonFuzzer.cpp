// Feeds arbitrary bytes to RT_LSTM::load_json. The loader may reject input only by throwing a
// nlohmann::json exception; any other exception, a crash or a sanitizer report is a finding.
// After a load that succeeds, a few samples through every entry point catch a network left in
// a state the kernels cannot take.

#include "neural/RT_LSTM.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto lstm = std::make_unique<tavo::RT_LSTM>();
    const juce::MemoryBlock block (data, size); // exactly the bytes, no terminating zero

    try
    {
        lstm->load_json (block);
    }
    catch (const nlohmann::json::exception&)
    {
        return 0;
    }

    float buffer[16] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f, 1.0e-3f, -0.75f,
        0.0f, 0.1f, -0.1f, 0.9f, -0.9f, 0.3f, 2.0f, -2.0f};
    float output[16];

    lstm->process (buffer, output, 16);
    lstm->process (buffer, 0.5f, output, 16);
    lstm->reset();
    lstm->process (buffer, buffer, 8);
    lstm->process (buffer, 1.0f, buffer, 8);
    lstm->reset();
    return 0;
}
