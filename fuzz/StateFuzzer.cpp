// Arbitrary bytes as host state: setStateInformation must return promptly, within bounded
// memory and without a sanitizer report, and the block processed after it must be finite.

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
    return 0;
}
