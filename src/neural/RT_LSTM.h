#pragma once

#include "LstmKernels.h"
#include "LstmNetwork.h"

#include <cstddef>

namespace juce
{
class MemoryBlock;
}

namespace tavo
{
/**
    One voicing network: a 40-unit LSTM with a dense output and the input added back,
    in a plain form (audio in) and a conditioned form (audio and a conditioning value in).

    Which of the two runs is chosen by inputSize, as read from the model file.

    Threading and real-time rules:
    - load_json parses JSON: it allocates and throws. Call it on the message thread only.
    - process and reset never allocate, lock, throw or call the system; everything is sized at
      compile time and lives inside the instance (about 56 KB, so keep instances in arrays or
      on the heap, not on small stacks).
    - One instance belongs to one channel and is used by one thread at a time.
*/
class RT_LSTM
{
public:
    RT_LSTM() noexcept;

    // Fills inputSize and the weights of one network from the text of a model file.
    // Throws nlohmann::json exceptions on malformed text, and on keys of the wrong type or
    // shape (the message names the key and the shape it must have). Allocates.
    void load_json (const juce::MemoryBlock& block);

    // Same, from text in memory.
    void load_json (const char* text, size_t size);

    // Plain network, sample by sample; input and output may be the same buffer.
    void process (const float* input, float* output, int numSamples) noexcept;

    // Conditioned network; a change of condition is ramped linearly across the block.
    void process (const float* input, float condition, float* output, int numSamples) noexcept;

    // Clears the recurrent state of the network that inputSize selects.
    void reset() noexcept;

    // Runs two plain networks (the two channels of one slot) over a block through one kernel
    // call; same results as two process calls.
    static void processPair (RT_LSTM& a, const float* inputA, float* outputA, RT_LSTM& b, const float* inputB, float* outputB, int numSamples) noexcept;

    // Chooses the kernel table (tests and benchmarks); returns false, changing nothing, when
    // this CPU cannot run that instruction set.
    bool useInstructionSet (LstmInstructionSet) noexcept;

    int inputSize = 1;
    float previousCondition = 0.0f;
    float conditionStep = 0.0f;
    bool conditionRamping = false;

    PlainLstmNetwork plainNetwork;
    ConditionedLstmNetwork conditionedNetwork;

private:
    const LstmKernelTable* kernels;
};

// Slot 1 .. 8 of the model banks for the three voicing switches (on = not zero).
constexpr int voicingSlot (bool overdrive, bool compLimit, bool sideChain) noexcept
{
    return 1 + 4 * (overdrive ? 1 : 0) + 2 * (compLimit ? 1 : 0) + (sideChain ? 1 : 0);
}

} // namespace tavo
