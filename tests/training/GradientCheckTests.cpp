// The analytic gradient of one chunk of truncated back-propagation against central finite
// differences, in double precision. The chunk checked is the middle one of three, so it starts
// from a carried, non-zero state and is cut off before the next chunk begins.

#include "trainer/LstmTrainerCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace tavo::training;
using namespace tavo::training::core;

struct LossCase
{
    const char* name;
    float preEmphasis;
    float dcWeight;
    bool levelWeighting;
    int warmUp;
    float envelopeWeight = 0.0f;
    float spectralWeight = 0.0f;
    int chunk = 16;
    int parameterStride = 1; // every parameter, or every n-th of them for long chunks
};

void PrintTo (const LossCase& lossCase, std::ostream* os)
{
    *os << lossCase.name;
}

class GradientCheck : public ::testing::TestWithParam<LossCase>
{
};

Sequence makeSequence (int length, int warmUp)
{
    Sequence sequence;
    sequence.warmUp = warmUp;
    for (int n = 0; n < length; ++n)
    {
        // A loud burst, then a quiet tail, so the level weights vary by orders of magnitude.
        const double envelope = n < length / 2 ? 0.8 : 0.02;
        const double x = envelope * std::sin (0.37 * n) + 0.3 * envelope * std::sin (1.9 * n + 0.5);
        sequence.input.push_back (static_cast<float> (x));
        sequence.target.push_back (static_cast<float> (0.6 * std::tanh (2.0 * x) + 0.05 * x * x + 0.01));
    }
    return sequence;
}

TEST_P (GradientCheck, MatchesCentralDifferencesForEveryParameter)
{
    const auto& lossCase = GetParam();
    const int chunk = lossCase.chunk;
    const int length = 3 * chunk;

    LossSettings settings;
    settings.sampleRate = 1000.0; // a 5 ms level window is then 5 samples
    settings.preEmphasis = lossCase.preEmphasis;
    settings.dcWeight = lossCase.dcWeight;
    settings.levelWeighting = lossCase.levelWeighting;
    settings.envelopeWeight = lossCase.envelopeWeight;
    settings.envelopeWindowSeconds = 0.005f; // 5 samples: windows straddle the chunk boundaries
    settings.spectralWeight = lossCase.spectralWeight;
    settings.spectralFrame = 8; // three whole frames in the chunk checked
    const auto sequence = prepareSequence<double> (makeSequence (length, lossCase.warmUp), settings);

    // Larger weights than the initialisation, so that the gates leave their linear region.
    const auto initial = initialParameters (7);
    std::vector<double> parameters (initial.begin(), initial.end());
    for (int i = 0; i < gateParameterCount; ++i)
        parameters[static_cast<size_t> (i)] *= 2.5;

    RecurrentState<double> state;
    ChunkGradient<double> workspace (chunk);
    std::vector<double> gradient (parameterCount);
    workspace.compute (parameters.data(), sequence, 0, chunk, state, gradient.data());

    const auto carried = state;
    double carriedMagnitude = 0.0;
    for (int k = 0; k < hiddenSize; ++k)
        carriedMagnitude += std::abs (carried.h[static_cast<size_t> (k)]) + std::abs (carried.c[static_cast<size_t> (k)]);
    ASSERT_GT (carriedMagnitude, 0.1);
    ASSERT_NE (carried.previousResidual, 0.0);

    const double loss = workspace.compute (parameters.data(), sequence, chunk, chunk, state, gradient.data());
    ASSERT_GT (loss, 0.0);

    const auto chunkLoss = [&] (const std::vector<double>& p) {
        auto s = carried;
        return evaluateChunk (p.data(), sequence, chunk, chunk, s).loss;
    };
    EXPECT_NEAR (chunkLoss (parameters), loss, 1.0e-12 * loss);

    // Round-off of the differences is about 1e-16 * loss / step; entries far below the largest
    // one are compared against a floor above that noise.
    double largest = 0.0;
    for (double g : gradient)
        largest = std::max (largest, std::abs (g));
    ASSERT_GT (largest, 1.0e-3 * loss);

    constexpr double step = 1.0e-4;
    double worst = 0.0;
    int worstIndex = -1;
    for (int i = 0; i < parameterCount; i += lossCase.parameterStride)
    {
        auto p = parameters;
        p[static_cast<size_t> (i)] += step;
        const double up = chunkLoss (p);
        p[static_cast<size_t> (i)] -= 2 * step;
        const double down = chunkLoss (p);
        const double numeric = (up - down) / (2 * step);
        const double analytic = gradient[static_cast<size_t> (i)];
        const double error = std::abs (numeric - analytic) / (1.0e-6 * largest + std::abs (numeric) + std::abs (analytic));
        if (error > worst)
        {
            worst = error;
            worstIndex = i;
        }
    }
    EXPECT_LT (worst, 1.0e-5) << "parameter " << worstIndex << ": analytic " << gradient[static_cast<size_t> (worstIndex)];
}

INSTANTIATE_TEST_SUITE_P (LossTerms, GradientCheck,
    ::testing::Values (LossCase { "PlainEsr", 0.0f, 0.0f, false, 0 },
        LossCase { "PreEmphasis", 0.85f, 0.0f, false, 0 },
        LossCase { "DcTerm", 0.0f, 0.5f, false, 0 },
        LossCase { "LevelWeightedWithWarmUp", 0.85f, 0.5f, true, 20 },
        LossCase { "GainEnvelope", 0.0f, 0.0f, false, 0, 0.5f },
        LossCase { "LogSpectralDistance", 0.0f, 0.0f, false, 0, 0.0f, 0.01f },
        LossCase { "AllTermsWithWarmUp", 0.85f, 0.5f, true, 22, 0.5f, 0.01f },
        // Longer than one block of the weight-gradient products: every block must count once.
        LossCase { "ChunkOfSeveralBlocks", 0.85f, 0.5f, true, 0, 0.5f, 0.0f, 600, 11 }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
