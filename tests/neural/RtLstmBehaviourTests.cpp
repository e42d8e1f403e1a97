/*
 * Checks what RT_LSTM computes and which state it keeps, running each test once per kernel set the
 * CPU offers. Outputs are compared with a scalar reference within a tolerance, but two runs on the
 * same kernels must agree exactly. Instances built by makeLoadedLstm with the same size and seed
 * serve as identical twins, so a difference can only come from how they were called. Tests that
 * need the reference or an earlier state copy the network before calling process, which advances
 * it.
 */
#include "neural/RtLstmTestSupport.h"
#include "support/LstmReference.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tavo
{
namespace
{
    using namespace tavo::testing;

    // Kernels and the scalar reference differ by FMA contraction only: a few float ulps per
    // step, which stays far below this over the short runs used here.
    constexpr float referenceTolerance = 2.0e-5f;

    // Compares bytes rather than values, so a NaN matches an identical NaN and 0.0 differs from
    // -0.0. Weights and the condition fields are not part of the comparison.
    template <int N>
    bool sameState (const LstmNetwork<N>& a, const LstmNetwork<N>& b)
    {
        return std::memcmp (a.h, b.h, sizeof a.h) == 0 && std::memcmp (a.c, b.c, sizeof a.c) == 0 && std::memcmp (a.z, b.z, sizeof a.z) == 0;
    }

    // Runs the reference over explicit (x, v) pairs from the given network state.
    std::vector<float> referenceConditioned (ConditionedLstmNetwork network, const std::vector<float>& x, const std::vector<float>& v)
    {
        // The network came in by value, so stepping it leaves the caller's copy untouched and one
        // start state can be replayed with several condition sequences. v needs at least as many
        // entries as x.
        std::vector<float> y;
        for (size_t n = 0; n < x.size(); ++n)
        {
            const float inputs[2] = {x[n], v[n]};
            y.push_back (reference::step (network, inputs));
        }
        return y;
    }

    // b must be at least as long as a; empty input gives 0.
    float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        float worst = 0.0f;
        for (size_t n = 0; n < a.size(); ++n)
            worst = std::max (worst, std::abs (a[n] - b[n]));
        return worst;
    }

    // Supplies the suffix of each test name, so the strings must be unique and use only letters,
    // digits and underscores, as GoogleTest requires.
    const char* parameterName (LstmInstructionSet set)
    {
        switch (set)
        {
            case LstmInstructionSet::baseline:
                return "baseline";
            case LstmInstructionSet::avx2:
                return "avx2";
            case LstmInstructionSet::avx512:
                return "avx512";
        }
        return "unknown";
    }

    class RtLstmBehaviour : public ::testing::TestWithParam<LstmInstructionSet>
    {
    };

} // namespace

TEST_P (RtLstmBehaviour, ZeroWeightsPassTheInputThroughExactly)
{
    // No model is loaded here. The magnitudes run from 1e-30 to 1e30, so a tiny residue added to
    // the small values or a slight scaling of the large ones would break the exact comparison.
    const std::vector<float> input = {0.0f, 1.0f, -1.0f, 0.5f, -0.25f, 1.0e-30f, 3.0e4f, -7.5f, 1.0e30f, 0.1f};
    std::vector<float> output (input.size());

    auto lstm = std::make_unique<RT_LSTM>();
    // Stop if the switch is refused, because the results would then say nothing about this
    // parameter's kernels.
    ASSERT_TRUE (lstm->useInstructionSet (GetParam()));

    lstm->process (input.data(), output.data(), static_cast<int> (input.size()));
    EXPECT_EQ (output, input);

    lstm->process (input.data(), 0.8f, output.data(), static_cast<int> (input.size()));
    EXPECT_EQ (output, input);
}

TEST_P (RtLstmBehaviour, PlainProcessFollowsTheReferenceStep)
{
    const auto lstm = makeLoadedLstm (1, 31, GetParam());
    // Copied before process runs, so the reference starts from the same weights and state.
    auto network = std::make_unique<PlainLstmNetwork> (lstm->plainNetwork);

    const auto input = noise (200, 32);
    std::vector<float> output (input.size()), expected (input.size());
    lstm->process (input.data(), output.data(), static_cast<int> (input.size()));

    for (size_t n = 0; n < input.size(); ++n)
        expected[n] = reference::step (*network, &input[n]);

    EXPECT_LT (maxDifference (output, expected), referenceTolerance);
    // The network does something, so a kernel that just copied would fail above.
    EXPECT_GT (maxDifference (expected, input), 0.01f);
}

TEST_P (RtLstmBehaviour, NoSamplesWritesNothingAndKeepsTheStateButTakesTheNewCondition)
{
    // INT_MIN catches code that negates the count or subtracts from it before checking its sign,
    // as either would overflow.
    for (const int numSamples : {0, -1, INT_MIN})
    {
        SCOPED_TRACE (numSamples);

        auto plain = makeLoadedLstm (1, 41, GetParam());
        auto conditioned = makeLoadedLstm (2, 42, GetParam());

        // Some state to keep.
        auto warmUp = noise (32, 43);
        plain->process (warmUp.data(), warmUp.data(), 32);
        conditioned->process (warmUp.data(), 0.3f, warmUp.data(), 32);

        // Snapshots are taken after the warm-up, so the comparison below is against a state that
        // has already moved.
        const auto plainState = std::make_unique<PlainLstmNetwork> (plain->plainNetwork);
        const auto conditionedState = std::make_unique<ConditionedLstmNetwork> (conditioned->conditionedNetwork);

        const std::vector<float> input (8, 0.5f);
        // 123 is a marker: a single written sample would replace it.
        std::vector<float> output (8, 123.0f);

        plain->process (input.data(), output.data(), numSamples);
        conditioned->process (input.data(), 0.7f, output.data(), numSamples);

        EXPECT_EQ (output, std::vector<float> (8, 123.0f));
        EXPECT_TRUE (sameState (plain->plainNetwork, *plainState));
        EXPECT_TRUE (sameState (conditioned->conditionedNetwork, *conditionedState));
        // The warm-up left 0.3, so 0.7 can only come from the empty call.
        EXPECT_EQ (conditioned->previousCondition, 0.7f);
    }
}

// Only the plain path can promise this. A condition ramp spans one call, so going from 0 to 1 over
// four samples gives 0.25, 0.5, 0.75, 1, while two calls of two samples would give 0.5, 1, 1, 1.
TEST_P (RtLstmBehaviour, SplittingABlockDoesNotChangeThePlainOutput)
{
    const auto input = noise (256, 51);
    auto whole = makeLoadedLstm (1, 52, GetParam());
    std::vector<float> expected (input.size());
    whole->process (input.data(), expected.data(), 256);

    // The second calls get 255, 156 and 1 samples, so both very short and uneven blocks are
    // covered.
    for (const int split : {1, 100, 255})
    {
        SCOPED_TRACE (split);
        auto parts = makeLoadedLstm (1, 52, GetParam());
        std::vector<float> output (input.size());
        parts->process (input.data(), output.data(), split);
        parts->process (input.data() + split, output.data() + split, 256 - split);
        EXPECT_EQ (output, expected);
    }
}

TEST_P (RtLstmBehaviour, InPlaceEqualsOutOfPlace)
{
    const auto input = noise (128, 61);

    for (const int inputSize : {1, 2})
    {
        SCOPED_TRACE (inputSize);
        auto outOfPlace = makeLoadedLstm (inputSize, 62, GetParam());
        auto inPlace = makeLoadedLstm (inputSize, 62, GetParam());

        std::vector<float> expected (input.size());
        // The in-place run overwrites its samples, so it works on a copy and leaves input intact
        // for the other instance.
        auto buffer = input;

        // Two blocks, so the second one runs from state left by the first, with a ramp.
        for (const int block : {0, 1})
        {
            const auto offset = static_cast<size_t> (64 * block);
            // The first block ramps from 0 to 0.4 and the second from 0.4 to 0.9.
            const float condition = block == 0 ? 0.4f : 0.9f;

            if (inputSize == 1)
            {
                outOfPlace->process (input.data() + offset, expected.data() + offset, 64);
                inPlace->process (buffer.data() + offset, buffer.data() + offset, 64);
            }
            else
            {
                outOfPlace->process (input.data() + offset, condition, expected.data() + offset, 64);
                inPlace->process (buffer.data() + offset, condition, buffer.data() + offset, 64);
            }
        }

        EXPECT_EQ (buffer, expected);
    }
}

TEST_P (RtLstmBehaviour, ConditionRampsOverTheBlockThenHolds)
{
    auto lstm = makeLoadedLstm (2, 71, GetParam());
    const auto start = std::make_unique<ConditionedLstmNetwork> (lstm->conditionedNetwork);
    // The ramp starts from the previous condition, so the expected values below hold only if that
    // is 0.
    ASSERT_EQ (lstm->previousCondition, 0.0f);

    const std::vector<float> x = {0.3f, -0.2f, 0.6f, 0.1f, -0.4f};
    std::vector<float> y (x.size());

    // Four samples from 0 to 1 move in steps of 0.25, with the first step already applied to the
    // first sample and the target reached on the last.
    lstm->process (x.data(), 1.0f, y.data(), 4);
    EXPECT_TRUE (lstm->conditionRamping);
    EXPECT_EQ (lstm->previousCondition, 1.0f);

    // The condition is unchanged, so this fifth sample runs at a constant 1.0.
    lstm->process (x.data() + 4, 1.0f, y.data() + 4, 1);
    EXPECT_FALSE (lstm->conditionRamping);

    const auto expected = referenceConditioned (*start, x, {0.25f, 0.5f, 0.75f, 1.0f, 1.0f});
    EXPECT_LT (maxDifference (y, expected), referenceTolerance);

    // The condition matters enough that an unramped or off-by-one ramp would be caught.
    EXPECT_GT (maxDifference (expected, referenceConditioned (*start, x, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f})), 100 * referenceTolerance);
    // This sequence is the ramp started one sample late, at 0 instead of 0.25. It must differ from
    // the right one by more than 0.002, a hundred times the tolerance.
    EXPECT_GT (maxDifference (expected, referenceConditioned (*start, x, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})), 100 * referenceTolerance);
}

TEST_P (RtLstmBehaviour, NanConditionCountsAsAChange)
{
    auto lstm = makeLoadedLstm (2, 81, GetParam());
    std::vector<float> block (4, 0.1f);

    // The first call ramps from 0 to 0.5 and the second holds there, so ramping is known to be off
    // before NaN arrives.
    lstm->process (block.data(), 0.5f, block.data(), 4);
    lstm->process (block.data(), 0.5f, block.data(), 4);
    ASSERT_FALSE (lstm->conditionRamping);

    lstm->process (block.data(), std::nanf (""), block.data(), 4);
    EXPECT_TRUE (lstm->conditionRamping);
    // EXPECT_EQ cannot be used here, since NaN never equals itself.
    EXPECT_TRUE (std::isnan (lstm->previousCondition));

    // NaN again is still "different" from the NaN before it.
    lstm->process (block.data(), std::nanf (""), block.data(), 4);
    EXPECT_TRUE (lstm->conditionRamping);
}

TEST_P (RtLstmBehaviour, ResetMakesAUsedInstanceMatchAFreshOne)
{
    // An amplitude of 2, against the default 0.8, drives the used instance harder before it is
    // reset.
    const auto warmUp = noise (300, 91, 2.0f);
    const auto input = noise (100, 92);

    for (const int inputSize : {1, 2})
    {
        SCOPED_TRACE (inputSize);
        auto used = makeLoadedLstm (inputSize, 93, GetParam());
        auto fresh = makeLoadedLstm (inputSize, 93, GetParam());
        std::vector<float> scratch (warmUp.size()), usedOut (input.size()), freshOut (input.size());

        if (inputSize == 1)
            used->process (warmUp.data(), scratch.data(), static_cast<int> (warmUp.size()));
        else
            used->process (warmUp.data(), 0.6f, scratch.data(), static_cast<int> (warmUp.size()));

        used->reset();

        // reset leaves the conditioning alone, so give the fresh instance the same history.
        EXPECT_EQ (used->previousCondition, inputSize == 1 ? 0.0f : 0.6f);
        // Left at 0, the fresh instance would ramp up to 0.6 over its block while the used one
        // held 0.6 throughout, and the outputs would differ for a reason unrelated to reset.
        fresh->previousCondition = used->previousCondition;

        if (inputSize == 1)
        {
            used->process (input.data(), usedOut.data(), 100);
            fresh->process (input.data(), freshOut.data(), 100);
        }
        else
        {
            used->process (input.data(), 0.6f, usedOut.data(), 100);
            fresh->process (input.data(), 0.6f, freshOut.data(), 100);
        }

        // Weights, kernels and input are the same, so any state that survived the reset would show
        // up as an inexact match.
        EXPECT_EQ (usedOut, freshOut);
    }
}

// Only sets this CPU can run become parameters, so an unsupported one yields no test at all rather
// than a failure.
INSTANTIATE_TEST_SUITE_P (Kernels, RtLstmBehaviour, ::testing::ValuesIn (availableInstructionSets()),
    [] (const ::testing::TestParamInfo<LstmInstructionSet>& info)
    { return std::string (parameterName (info.param)); });

} // namespace tavo
