/*
 * Guards the real-time promise of RT_LSTM: once an instance is loaded, processing and resetting it
 * must not touch the heap. The first test shows that AllocationTracker notices heap traffic. The
 * second builds everything it needs, starts a tracker, and then runs the plain, conditioned,
 * paired and reset calls on each available kernel set.
 */
#include "neural/RtLstmTestSupport.h"
#include "support/AllocationTracker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace tavo
{
using namespace tavo::testing;

// The tracker must see heap traffic, or the test below would pass for the wrong reason.
TEST (AllocationTracker, CountsNewMallocAndTheirFrees)
{
    AllocationTracker tracker;

    // The pointers are volatile so the optimiser cannot drop an allocation together with its
    // release.
    int* volatile object = new int (7);
    delete object;
    void* volatile block = std::malloc (64);
    block = std::realloc (block, 4096);
    std::free (block);
    std::vector<float> vector (100);

    // new, malloc, realloc and the vector's buffer make four; delete and free make two, since the
    // vector is still alive.
    EXPECT_GE (tracker.allocations(), 4);
    EXPECT_GE (tracker.deallocations(), 2);
}

TEST (RtLstmRealTime, ProcessAndResetAllocateNothingOnAnyKernel)
{
    for (const auto set : availableInstructionSets())
    {
        SCOPED_TRACE (nameOf (set));

        auto plain = makeLoadedLstm (1, 101, set);
        auto plainOther = makeLoadedLstm (1, 102, set);
        auto conditioned = makeLoadedLstm (2, 103, set);
        auto input = noise (512, 104);
        std::vector<float> output (input.size()), outputOther (input.size());

        // Start tracking only after the models and buffers exist, or their own allocations would
        // be counted.
        AllocationTracker tracker;

        plain->process (input.data(), output.data(), 512);
        plain->process (output.data(), output.data(), 512);
        conditioned->process (input.data(), 0.5f, output.data(), 512);
        conditioned->process (output.data(), 0.5f, output.data(), 512);
        conditioned->process (input.data(), 0.7f, output.data(), 0);
        RT_LSTM::processPair (*plain, input.data(), output.data(), *plainOther, input.data(), outputOther.data(), 512);
        plain->reset();
        conditioned->reset();

        EXPECT_EQ (tracker.allocations(), 0);
        EXPECT_EQ (tracker.deallocations(), 0);
    }
}

} // namespace tavo
