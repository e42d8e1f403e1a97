// Arbitrary bytes as host state: setStateInformation must return promptly, within bounded
// memory and without a sanitizer report, and the block processed after it must be finite.
// Then the host saves that state and restores it again, as a reopened project does.

#include "FuzzProcessor.h"

#include <algorithm>
#include <cstdint>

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

    juce::MemoryBlock saved;
    f.processor->getStateInformation (saved);
    f.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    f.processOneBlock();
    return 0;
}
