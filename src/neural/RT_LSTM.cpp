/*
 * Forwards blocks of samples to kernel functions reached through a table that is picked at
 * construction and can be swapped later. Recurrent state stays in the network objects between
 * calls, so blocks must arrive in order. The conditioned path also carries the last condition
 * over, as the start of the next ramp.
 */
#include "RT_LSTM.h"

namespace tavo
{
RT_LSTM::RT_LSTM() noexcept : kernels (&getBestLstmKernels()) {}

void RT_LSTM::process (const float* input, float* output, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    kernels->processPlain (plainNetwork, input, output, numSamples);
}

void RT_LSTM::process (const float* input, float condition, float* output, int numSamples) noexcept
{
    if (numSamples <= 0)
    {
        // With no samples to ramp over, the new condition is taken at once, which also avoids
        // dividing by zero below.
        previousCondition = condition;
        return;
    }

    // A NaN compares unequal to everything, so it starts a ramp as any other change does.
    if (condition != previousCondition)
    {
        // From 0 to 1 over 4 samples the step is 0.25.
        conditionStep = (condition - previousCondition) / static_cast<float> (numSamples);
        conditionRamping = true;
    }
    else
    {
        conditionRamping = false;
    }

    LstmConditionRamp ramp;
    ramp.start = previousCondition;
    ramp.step = conditionStep;
    ramp.value = condition;
    ramp.ramping = conditionRamping;

    kernels->processConditioned (conditionedNetwork, input, ramp, output, numSamples);

    previousCondition = condition;
}

// Leaves previousCondition alone, so the next conditioned block still ramps from it.
void RT_LSTM::reset() noexcept
{
    if (inputSize == 1)
        plainNetwork.resetState();
    else
        conditionedNetwork.resetState();
}

void RT_LSTM::processPair (RT_LSTM& a, const float* inputA, float* outputA, RT_LSTM& b, const float* inputB, float* outputB, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // The tables differ if useInstructionSet changed just one instance.
    if (a.kernels == b.kernels && a.kernels->processPlainPair != nullptr)
    {
        a.kernels->processPlainPair (a.plainNetwork, b.plainNetwork, inputA, outputA, inputB, outputB, numSamples);
        return;
    }

    a.process (inputA, outputA, numSamples);
    b.process (inputB, outputB, numSamples);
}

bool RT_LSTM::useInstructionSet (LstmInstructionSet set) noexcept
{
    if (const auto* table = getLstmKernels (set))
    {
        kernels = table;
        return true;
    }

    return false;
}

} // namespace tavo
