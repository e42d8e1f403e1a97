// Arbitrary bytes as host state: setStateInformation must return promptly, within bounded
// memory and without a sanitizer report, and the block processed after it must be finite.
// Then the host saves that state and restores it again, as a reopened project does: the saved
// state must load and bring back the same values. Run with fuzz/state.options (inputs up to the
// 1 MB cap, a per-input time limit).

#include "FuzzProcessor.h"

#include "core/StateBlob.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
tavo::fuzzing::FuzzProcessor* fuzzProcessor = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzProcessor = new tavo::fuzzing::FuzzProcessor(); // lives until the process ends
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& f = *fuzzProcessor;
    f.restart();
    f.processor->setStateInformation (data, (int) std::min (size, (std::size_t) 0x7fffffff));
    f.processOneBlock();

    // Whatever was restored saves into a state that a restore takes and that brings back the
    // same parameter values: anything else would lose the user's settings at the next reload.
    juce::MemoryBlock saved;
    f.processor->getStateInformation (saved);
    if (saved.getSize() > tavo::maximumStateBlobSize || !tavo::isReadableStateBlob (saved.getData(), saved.getSize()))
        std::abort();
    std::vector<float> values;
    for (auto* parameter : f.processor->getParameters())
        values.push_back (parameter->getValue());
    f.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    for (size_t i = 0; i < values.size(); ++i)
        if (f.processor->getParameters()[(int) i]->getValue() != values[i])
            std::abort();
    f.processOneBlock();
    return 0;
}
