// Arbitrary bytes as a preset file, loaded as the renderer's --preset does: a bounded read of
// the file, the tree check, then the bytes as the processor's state and one processed block
// that must be finite.

#include "FuzzProcessor.h"

#include "core/StateBlob.h"

#include <cstdint>

namespace
{
tavo::fuzzing::FuzzProcessor* fuzzProcessor = nullptr;
juce::File presetFile;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzProcessor = new tavo::fuzzing::FuzzProcessor(); // lives until the process ends
    presetFile = juce::File (fuzzProcessor->homeFolder).getChildFile ("Fuzzed.rcp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& f = *fuzzProcessor;
    f.restart();

    if (!presetFile.replaceWithData (data, size) && size > 0)
        std::abort(); // the temporary folder must take the file, or nothing is tested

    juce::MemoryBlock bytes;
    if (tavo::readStateFile (presetFile, bytes))
    {
        const auto tree = tavo::readStateTree (bytes.getData(), bytes.getSize());
        if (tree.isValid() && tree.hasType ("TAVO"))
            f.processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
    }

    f.processOneBlock();
    return 0;
}
