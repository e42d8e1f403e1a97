/*
 * Checks vectorised kernels against scalar reference formulas on two levels: the activation
 * functions alone over a wide sweep of inputs, then whole networks sample by sample. Both fixtures
 * fetch the kernel table for the instruction set given as parameter and skip the test when there
 * is none, so the test bodies use the table without a check. The comparisons with the scalar step
 * build two networks from one seed and feed both the same samples in the same order, because each
 * step changes the recurrent state that the next one reads. Fused rounding needs a tolerance;
 * results from paths that should agree bit for bit are compared exactly.
 */
#include "support/LstmReference.h"
#include "support/RandomNetwork.h"

#include "neural/LstmKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tavo
{
namespace
{
    // Both suites run over this list. A set the machine lacks is still instantiated and shows up
    // as skipped, so a missing kernel stays visible in the test report.
    const LstmInstructionSet allInstructionSets[] = { LstmInstructionSet::baseline, LstmInstructionSet::avx2, LstmInstructionSet::avx512 };

    // The returned text becomes the last part of the test's name, where GoogleTest wants letters
    // and digits and no duplicates. A new instruction set therefore needs its own case here: two
    // of them falling through to "Unknown" would clash.
    std::string instructionSetName (const testing::TestParamInfo<LstmInstructionSet>& info)
    {
        switch (info.param)
        {
            case LstmInstructionSet::baseline: return "Baseline";
            case LstmInstructionSet::avx2: return "Avx2";
            case LstmInstructionSet::avx512: return "Avx512";
        }
        return "Unknown";
    }

    // Distance in units in the last place, across zero and through the subnormals.
    std::int64_t ulpDistance (float a, float b)
    {
        // Puts floats on one integer line in numeric order. Float bits are sign and magnitude, so
        // a negative value's magnitude is negated: the smallest subnormal maps to 1, its negative
        // to -1, which makes them 2 apart, and both zeros map to 0.
        auto ordered = [] (float x)
        {
            std::int32_t bits;
            std::memcpy (&bits, &x, sizeof bits);
            // The result is 64 bits wide because two values of opposite sign can lie further apart
            // than a 32-bit integer holds: -infinity to +infinity is twice 0x7f800000. NaN has no
            // place in this order, so callers must deal with it first.
            return bits < 0 ? -static_cast<std::int64_t> (bits & 0x7fffffff) : static_cast<std::int64_t> (bits);
        };
        const auto d = ordered (a) - ordered (b);
        return d < 0 ? -d : d;
    }

    // Gathers hand-picked edge values, then about 34,000 log-spaced ones, then steps of 0.005 from
    // -110 to 110, and finally the negatives of them all. There is no NaN among them; that has its
    // own test.
    std::vector<float> activationInputs()
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float denormMin = std::numeric_limits<float>::denorm_min();
        std::vector<float> values { 0.0f, -0.0f, inf, -inf, denormMin, 1.0e-40f, std::numeric_limits<float>::min(),
                                    104.0f, 88.7f, 88.723f, 88.7228394f, 7.9f, 7.90531111f, 7.9053117f, 0.0004f, 0.00039999f, 0.00040001f,
                                    103.999f, 104.0001f, 89.0f, 87.0f, 0.5f, 1.0f, 2.0f, 1.0e10f, std::numeric_limits<float>::max() };

        // Dense log-spaced sweep from 1e-8 to 200.
        for (float x = 1.0e-8f; x < 200.0f; x *= 1.0007f)
            values.push_back (x);

        // Uniform sweep across both thresholds of each function.
        for (int n = -22000; n <= 22000; ++n)
            values.push_back (static_cast<float> (n) * 0.005f);

        // The size is taken before the loop because push_back grows the vector; testing against
        // values.size() would never end.
        const auto positives = values.size();
        for (size_t n = 0; n < positives; ++n)
            values.push_back (-values[n]);

        return values;
    }

    // The parameter picks the kernel table; the limits for a match are given by each test, as the
    // two functions round differently.
    class ActivationTest : public testing::TestWithParam<LstmInstructionSet>
    {
    protected:
        void SetUp() override
        {
            table = getLstmKernels (GetParam());
            // A skip in SetUp keeps the test body from running, so the bodies never see a null
            // table.
            if (table == nullptr)
                GTEST_SKIP() << "this CPU or build has no kernel for this instruction set";
        }

        // Checks one activation against its scalar transcription; odd counts and offsets
        // exercise the tails and unaligned access.
        template <typename Reference>
        void compare (void (*function) (const float*, float*, int) noexcept, Reference reference, const char* name, std::int64_t maxUlp)
        {
            const auto inputs = activationInputs();
            std::vector<float> outputs (inputs.size() + 3);

            for (int offset : { 0, 1, 3 })
            {
                // The count shrinks by the offset so that the call ends exactly at the last input.
                // A shift of one float moves the start by 4 bytes, so offsets 0 and 1 cannot both
                // be aligned to a vector, and the remainder left for the tail changes as well.
                const int count = static_cast<int> (inputs.size()) - offset;
                function (inputs.data() + offset, outputs.data() + offset, count);

                int failures = 0;
                // Stops after ten failures for each offset; a broken kernel would otherwise report
                // tens of thousands of inputs.
                for (int n = 0; n < count && failures < 10; ++n)
                {
                    const float x = inputs[static_cast<size_t> (n + offset)];
                    const float expected = reference (x);
                    const float actual = outputs[static_cast<size_t> (n + offset)];

                    // NaN is handled apart because ulpDistance would take its bits for an ordinary
                    // number. A NaN result where a number is expected still fails below: its bits
                    // lie millions of steps from those of 1.0.
                    if (std::isnan (x) || std::isnan (expected))
                    {
                        if (! std::isnan (actual))
                        {
                            ADD_FAILURE() << name << "(" << x << ") = " << actual << ", expected NaN";
                            ++failures;
                        }
                    }
                    else if (ulpDistance (actual, expected) > maxUlp)
                    {
                        ADD_FAILURE() << name << "(" << x << ") = " << actual << ", reference " << expected
                                      << " (" << ulpDistance (actual, expected) << " ulp)";
                        ++failures;
                    }
                }
            }
        }

        const LstmKernelTable* table = nullptr;
    };

    // Fused and unfused multiply-adds round differently: sigmoid differs by up to 2 ulp, tanh by
    // up to 5 for |v| above about 5, where the rounding of numerator and denominator adds up.
    // A wrong coefficient or range reduction is off by far more; the tanh clamp, whose misplacement
    // moves results by only a few ulp, has its own exact test below.
    TEST_P (ActivationTest, SigmoidMatchesScalarFormulas)
    {
        // The limit of 4 is twice the difference noted above, which leaves room for rounding but
        // not for a wrong formula.
        compare (table->sigmoid, [] (float a) { return reference::sigmoid (a); }, "sigmoid", 4);
    }

    TEST_P (ActivationTest, TanhMatchesScalarFormulas)
    {
        compare (table->tanh, [] (float v) { return reference::tanh (v); }, "tanh", 8);
    }

    TEST_P (ActivationTest, NanInGivesNanOut)
    {
        // The ordinary value sits between NaNs to show that a NaN in one lane does not spill into
        // its neighbours. A clamp built from min and max can silently replace NaN by a bound,
        // depending on operand order, which is what the other elements detect.
        const float nans[] = { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(), 0.5f, std::numeric_limits<float>::quiet_NaN() };
        float out[4];

        // The scalar transcription the other tests trust must propagate NaN as well.
        EXPECT_TRUE (std::isnan (reference::sigmoid (nans[0])) && std::isnan (reference::tanh (nans[0])));

        table->sigmoid (nans, out, 4);
        EXPECT_TRUE (std::isnan (out[0]) && std::isnan (out[1]) && std::isnan (out[3]));
        EXPECT_FLOAT_EQ (out[2], reference::sigmoid (0.5f));

        table->tanh (nans, out, 4);
        EXPECT_TRUE (std::isnan (out[0]) && std::isnan (out[1]) && std::isnan (out[3]));
        EXPECT_FLOAT_EQ (out[2], reference::tanh (0.5f));
    }

    TEST_P (ActivationTest, SaturationClampAndSmallValuesAreExact)
    {
        std::vector<float> large;
        // nextafter makes each input strictly greater than 104, so the exact test starts just past
        // the threshold; 104 itself is covered by the tolerance test.
        for (float a = 104.0f; a < 1.0e38f; a *= 1.01f)
            large.push_back (std::nextafter (a, std::numeric_limits<float>::infinity()));
        large.push_back (std::numeric_limits<float>::infinity());

        std::vector<float> out (large.size());
        table->sigmoid (large.data(), out.data(), static_cast<int> (large.size()));
        for (size_t n = 0; n < large.size(); ++n)
            ASSERT_EQ (out[n], 1.0f) << "sigmoid(" << large[n] << ")";

        std::vector<float> small;
        // For the smallest subnormals, v * 1.003 rounds back to v and the loop would hang, so
        // nextafter forces at least one step. Multiplication takes over once v is about 167 times
        // the smallest subnormal, where 0.3 percent exceeds half a step.
        for (float v = std::numeric_limits<float>::denorm_min(); v < 0.0004f; v = std::max (v * 1.003f, std::nextafter (v, 1.0f)))
        {
            small.push_back (v);
            small.push_back (-v);
        }
        // The growing steps need not land on the last float below 0.0004, so that boundary is
        // added by hand, with both signs.
        small.push_back (std::nextafter (0.0004f, 0.0f));
        small.push_back (-std::nextafter (0.0004f, 0.0f));
        small.push_back (0.0f);
        small.push_back (-0.0f);

        out.resize (small.size());
        table->tanh (small.data(), out.data(), static_cast<int> (small.size()));
        for (size_t n = 0; n < small.size(); ++n)
        {
            ASSERT_EQ (out[n], small[n]) << "tanh(" << small[n] << ")";
            // -0.0f equals 0.0f in the comparison above, so a lost sign on zero shows only here.
            ASSERT_EQ (std::signbit (out[n]), std::signbit (small[n])) << "tanh(" << small[n] << ")";
        }
    }

    TEST_P (ActivationTest, TanhIsFlatBeyondItsClamp)
    {
        // Beyond +-7.90531111 the argument is clamped, so every larger input gives exactly the
        // clamp's value; a kernel clamping anywhere else (Eigen's FMA builds use 7.99881172)
        // does not.
        const float clamp = 7.90531111f;
        std::vector<float> beyond;
        for (float v = clamp; v < 1.0e30f; v = std::max (v * 1.0005f, std::nextafter (v, 1.0e30f)))
        {
            // The order matters: positive values take the even places and negative ones the odd,
            // so out[0] and out[1] below are the results at plus and minus the clamp itself.
            beyond.push_back (v);
            beyond.push_back (-v);
        }
        beyond.push_back (std::numeric_limits<float>::infinity());
        beyond.push_back (-std::numeric_limits<float>::infinity());

        std::vector<float> out (beyond.size());
        table->tanh (beyond.data(), out.data(), static_cast<int> (beyond.size()));
        for (size_t n = 0; n < beyond.size(); ++n)
            ASSERT_EQ (out[n], beyond[n] > 0.0f ? out[0] : out[1]) << "tanh(" << beyond[n] << ")";
        // Exact, since the function is odd: the negative plateau must mirror the positive one
        // without a rounding difference.
        EXPECT_EQ (out[1], -out[0]);
    }

    INSTANTIATE_TEST_SUITE_P (AllPaths, ActivationTest, testing::ValuesIn (allInstructionSets), instructionSetName);

    //==============================================================================
    // Whole networks against the scalar step.

    using tavo::support::makeRandomNetwork;

    // The same seed gives the same signal within a run, but kernel and reference are still fed
    // from one vector. Sample 0 is already a click, as 0 % 997 is 0: the sine is 0 there, so the
    // signal starts near 4.
    std::vector<float> testSignal (int numSamples, unsigned seed)
    {
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, 0.05f);
        std::vector<float> signal (static_cast<size_t> (numSamples));
        for (int n = 0; n < numSamples; ++n)
        {
            // A slow sine reaching well into saturation, plus noise and a few hard clicks.
            const float sine = 1.5f * std::sin (0.0123f * static_cast<float> (n)) * std::sin (0.00071f * static_cast<float> (n));
            signal[static_cast<size_t> (n)] = sine + noise (random) + (n % 997 == 0 ? 4.0f : 0.0f);
        }
        return signal;
    }

    // FMA paths differ from the scalar transcription by rounding only; through the recurrence
    // that stays far below this bound (2.4e-7 seen, an ulp of outputs near 2), while a wrong
    // row, column, constant or ramp value exceeds it at once.
    constexpr float networkTolerance = 2.0e-6f;

    // Pass the kernel's network as `a`: the checks on z look at that one alone. z holds N inputs,
    // then the hidden values, then the constant for the bias, and the kernel must leave it
    // consistent for its next call.
    template <int N>
    void expectSameState (const LstmNetwork<N>& a, const LstmNetwork<N>& b, float tolerance)
    {
        for (int k = 0; k < lstmHiddenSize; ++k)
        {
            EXPECT_NEAR (a.h[k], b.h[k], tolerance) << "h[" << k << "]";
            EXPECT_NEAR (a.c[k], b.c[k], tolerance) << "c[" << k << "]";
            EXPECT_EQ (a.z[N + k], a.h[k]) << "hidden part of z must equal h";
        }
        // The bias weights are multiplied by this element, so a kernel that stores past the hidden
        // part of z would spoil all later samples.
        EXPECT_EQ (a.z[LstmNetwork<N>::biasColumn], 1.0f);
    }

    // Holds just the table; each test builds its own networks, so no recurrent state passes from
    // one test to another.
    class NetworkTest : public testing::TestWithParam<LstmInstructionSet>
    {
    protected:
        void SetUp() override
        {
            table = getLstmKernels (GetParam());
            if (table == nullptr)
                GTEST_SKIP() << "this CPU or build has no kernel for this instruction set";
        }

        const LstmKernelTable* table = nullptr;
    };

    TEST_P (NetworkTest, PlainNetworkMatchesScalarStep)
    {
        constexpr int numSamples = 6000;
        // Equal seeds give equal weights, but there must be two objects, since kernel and
        // reference each advance their own h and c.
        auto kernelNet = makeRandomNetwork<1> (11);
        auto referenceNet = makeRandomNetwork<1> (11);
        const auto input = testSignal (numSamples, 5);

        // Blocks of uneven sizes; the second half runs in place.
        std::vector<float> output (input);
        // The listed blocks add up to 1 + 7 + 64 + 512 + 2416 = 3000 samples, half of the signal.
        // State must carry over from one call to the next for the result to match an unbroken
        // reference run.
        int start = 0;
        for (int blockSize : { 1, 7, 64, 512, 2416 })
        {
            table->processPlain (*kernelNet, input.data() + start, output.data() + start, blockSize);
            start += blockSize;
        }
        // From sample 3000 on, `output` still holds the copy of the input it was built from,
        // because the calls so far wrote only up to `start`. That makes it a valid source and
        // destination here.
        table->processPlain (*kernelNet, output.data() + start, output.data() + start, numSamples - start);

        float largestError = 0.0f;
        for (int n = 0; n < numSamples; ++n)
        {
            const float x = input[static_cast<size_t> (n)];
            // Advances the reference by one sample, so it must be called exactly once for each n
            // and in order.
            const float expected = reference::step (*referenceNet, &x);
            largestError = std::max (largestError, std::abs (output[static_cast<size_t> (n)] - expected));
            ASSERT_NEAR (output[static_cast<size_t> (n)], expected, networkTolerance) << "sample " << n;
        }

        expectSameState (*kernelNet, *referenceNet, networkTolerance);
        EXPECT_NEAR (kernelNet->output, referenceNet->output, networkTolerance);
        RecordProperty ("largestError", testing::PrintToString (largestError));
    }

    TEST_P (NetworkTest, ConditionedNetworkMatchesScalarStepWithRamp)
    {
        auto kernelNet = makeRandomNetwork<2> (23);
        auto referenceNet = makeRandomNetwork<2> (23);
        const auto input = testSignal (5000, 9);

        struct Block
        {
            int size;
            float condition;
        };
        // Ramps up and down, a held value, a single-sample ramp and a jump past 1.
        const Block blocks[] = { { 480, 0.8f }, { 480, 0.8f }, { 333, 0.1f }, { 1, 0.6f }, { 1706, 2.5f }, { 2000, -0.4f } };

        // The first ramp starts from 0. The block sizes add up to the 5000 samples of the signal.
        float previous = 0.0f;
        int start = 0;
        for (const auto& block : blocks)
        {
            LstmConditionRamp ramp;
            // Exact comparison is meant: the second block repeats 0.8, so it is not a ramp and the
            // kernel must use `value`.
            ramp.ramping = block.condition != previous;
            ramp.start = previous;
            // The first block gives 0.8 / 480, about 0.00167 a sample; the single-sample block
            // gives the whole jump, 0.6 - 0.1 = 0.5.
            ramp.step = ramp.ramping ? (block.condition - previous) / static_cast<float> (block.size) : 0.0f;
            ramp.value = block.condition;

            std::vector<float> output (static_cast<size_t> (block.size));
            table->processConditioned (*kernelNet, input.data() + start, ramp, output.data(), block.size);

            for (int n = 0; n < block.size; ++n)
            {
                // The factor is n + 1, so the first sample has already moved by one step and the
                // last reaches the target, up to rounding. It is a product, not a running sum; a
                // kernel that accumulated the step would round differently and miss the exact
                // check after the loop.
                const float inputs[2] = { input[static_cast<size_t> (start + n)],
                                          ramp.ramping ? ramp.start + static_cast<float> (n + 1) * ramp.step : ramp.value };
                const float expected = reference::step (*referenceNet, inputs);
                ASSERT_NEAR (output[static_cast<size_t> (n)], expected, networkTolerance) << "sample " << start + n;
            }
            // The conditioning value is computed identically on every path.
            EXPECT_EQ (kernelNet->z[1], referenceNet->z[1]) << "conditioning value at the end of the block at " << start;

            start += block.size;
            // The next ramp starts from the exact target, so the rounding at the end of one ramp
            // is not carried into the next.
            previous = block.condition;
        }

        expectSameState (*kernelNet, *referenceNet, networkTolerance);
    }

    TEST_P (NetworkTest, PairEqualsTwoSeparateCalls)
    {
        // Different seeds for weights and signals make swapped channels visible. The pair runs in
        // three blocks (1 + 1000 + 2000 = 3001) and the single calls in one, so this also demands
        // that block boundaries leave no trace in the result.
        constexpr int numSamples = 3001;
        auto pairA = makeRandomNetwork<1> (31);
        auto pairB = makeRandomNetwork<1> (32);
        auto singleA = makeRandomNetwork<1> (31);
        auto singleB = makeRandomNetwork<1> (32);
        const auto inputA = testSignal (numSamples, 1);
        const auto inputB = testSignal (numSamples, 2);

        std::vector<float> pairOutA (numSamples), pairOutB (inputB), singleOutA (numSamples), singleOutB (numSamples);
        int start = 0;
        for (int blockSize : { 1, 1000, 2000 })
        {
            // Channel B runs in place.
            table->processPlainPair (*pairA, *pairB, inputA.data() + start, pairOutA.data() + start,
                pairOutB.data() + start, pairOutB.data() + start, blockSize);
            start += blockSize;
        }
        table->processPlain (*singleA, inputA.data(), singleOutA.data(), numSamples);
        table->processPlain (*singleB, inputB.data(), singleOutB.data(), numSamples);

        for (int n = 0; n < numSamples; ++n)
        {
            // No tolerance here, as both sides use the same instruction set: pairing may
            // interleave the work but not change its rounding.
            ASSERT_EQ (pairOutA[static_cast<size_t> (n)], singleOutA[static_cast<size_t> (n)]) << "channel A, sample " << n;
            ASSERT_EQ (pairOutB[static_cast<size_t> (n)], singleOutB[static_cast<size_t> (n)]) << "channel B, sample " << n;
        }
        EXPECT_EQ (std::memcmp (pairA->c, singleA->c, sizeof singleA->c), 0);
        EXPECT_EQ (std::memcmp (pairB->c, singleB->c, sizeof singleB->c), 0);
    }

    TEST_P (NetworkTest, ZeroWeightsPassTheInputThrough)
    {
        // sigma(0) = 0.5 and tanh(0) = 0 keep h at 0, so y is the dense bias: 0 here.
        auto plain = std::make_unique<PlainLstmNetwork>();
        // make_unique value-initialises both networks, so no weights need to be set.
        auto conditioned = std::make_unique<ConditionedLstmNetwork>();
        const auto input = testSignal (700, 3);
        std::vector<float> output (input.size());

        table->processPlain (*plain, input.data(), output.data(), static_cast<int> (input.size()));
        // The network adds its input to y, and adding 0 changes nothing, so the vectors must be
        // equal exactly.
        EXPECT_EQ (output, input);

        LstmConditionRamp ramp;
        ramp.ramping = true;
        // The conditioning value moves on every sample, but its weights are 0, so it must not
        // reach the output.
        ramp.step = 0.01f;
        table->processConditioned (*conditioned, input.data(), ramp, output.data(), static_cast<int> (input.size()));
        EXPECT_EQ (output, input);
    }

    INSTANTIATE_TEST_SUITE_P (AllPaths, NetworkTest, testing::ValuesIn (allInstructionSets), instructionSetName);

    //==============================================================================

    TEST (KernelSelection, EveryPathThisCpuSupportsIsBuiltAndTheBestIsChosen)
    {
        // The baseline table is required on every machine; the others may be null.
        const auto* baseline = getLstmKernels (LstmInstructionSet::baseline);
        ASSERT_NE (baseline, nullptr);
        EXPECT_EQ (baseline->instructionSet, LstmInstructionSet::baseline);

#if defined(__x86_64__)
        __builtin_cpu_init();
        const bool hasAvx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        const bool hasAvx512 = hasAvx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                               && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512bw");

        const auto* avx2 = getLstmKernels (LstmInstructionSet::avx2);
        const auto* avx512 = getLstmKernels (LstmInstructionSet::avx512);
        // Works both ways: it fails when a capable CPU gets no table, and when a table is offered
        // to a CPU that lacks the instructions and would trap on them.
        EXPECT_EQ (avx2 != nullptr, hasAvx2);
        EXPECT_EQ (avx512 != nullptr, hasAvx512);
        if (avx2 != nullptr)
            EXPECT_EQ (avx2->instructionSet, LstmInstructionSet::avx2);
        if (avx512 != nullptr)
            EXPECT_EQ (avx512->instructionSet, LstmInstructionSet::avx512);

        // The best table is a wide one whenever the CPU has one.
        if (hasAvx2)
            EXPECT_NE (getBestLstmKernels().instructionSet, LstmInstructionSet::baseline);
#endif
        // Repeated calls must return the same table object, not an equal copy.
        EXPECT_EQ (&getBestLstmKernels(), &getBestLstmKernels());
    }

} // namespace
} // namespace tavo
