// The eight shipped voicing networks: their files follow the model format, they load into both
// banks identically, and the two channels of one slot run independently.

#include "neural/ModelBank.h"
#include "support/NetworkChecks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Both banks are filled by one call, as a pair, and live on the heap, so a Banks object itself is
// just two pointers.
struct Banks
{
    std::unique_ptr<tavo::ModelBank> left = std::make_unique<tavo::ModelBank>();
    std::unique_ptr<tavo::ModelBank> right = std::make_unique<tavo::ModelBank>();
    // The member initialisers run before this body, so both pointers are valid when the loader
    // gets them.
    Banks() { tavo::loadModelBanks (*left, *right); }
};

// Loads once, on the first call, and shares the result between tests. The const covers the
// pointers and not the banks behind them, so a test that processes audio must copy a slot first,
// as those below do.
const Banks& banks()
{
    static const Banks instance;
    return instance;
}

using tavo::support::allZero;
using tavo::support::sameWeights;

// A sine whose level switches every 4500 samples between full amplitude and a tenth of it: with
// 0.9, samples 0 to 4499 peak near 0.9 and the next 4500 near 0.09. That takes a network through
// loud and quiet stretches in one run.
std::vector<float> testSignal (int length, float amplitude)
{
    std::vector<float> x ((size_t) length);
    for (int n = 0; n < length; ++n)
        x[(size_t) n] = amplitude * std::sin (0.0654f * (float) n) * (n % 9000 < 4500 ? 1.0f : 0.1f);
    return x;
}
} // namespace

TEST (EmbeddedModels, FilesHaveTheModelFormat)
{
    // Slots count from 1, so entry 0 is a filler that keeps the index equal to the slot.
    const std::vector<std::string> expectedNames { "", "modelBase.json", "modelHPS.json", "modelCL.json", "modelCLHPS.json",
                                                   "modelOVD.json", "modelOVDHPS.json", "modelOVDCL.json", "modelOVDCLHPS.json" };

    for (int slot = 1; slot <= tavo::numVoicingSlots; ++slot)
    {
        SCOPED_TRACE (slot);
        const auto file = tavo::getEmbeddedModelFile (slot);
        EXPECT_EQ (file.name, expectedNames[(size_t) slot]);

        const auto json = nlohmann::json::parse (file.data, file.data + file.size);
        const auto& md = json.at ("model_data");
        EXPECT_EQ (md.at ("model"), "SimpleRNN");
        EXPECT_EQ (md.at ("input_size"), 1);
        EXPECT_EQ (md.at ("skip"), 1);
        EXPECT_EQ (md.at ("output_size"), 1);
        EXPECT_EQ (md.at ("unit_type"), "LSTM");
        EXPECT_EQ (md.at ("num_layers"), 1);
        EXPECT_EQ (md.at ("hidden_size"), 40);
        EXPECT_EQ (md.at ("bias_fl"), true);

        const auto& sd = json.at ("state_dict");
        EXPECT_EQ (sd.size(), 6u);
        const auto& ih = sd.at ("rec.weight_ih_l0");
        const auto& hh = sd.at ("rec.weight_hh_l0");
        // These two are fatal because the loop below indexes 160 rows without a check. The 160 is
        // four gate blocks of 40 hidden units each.
        ASSERT_EQ (ih.size(), 160u);
        ASSERT_EQ (hh.size(), 160u);
        for (size_t r = 0; r < 160; ++r)
        {
            EXPECT_EQ (ih[r].size(), 1u);
            EXPECT_EQ (hh[r].size(), 40u);
        }
        EXPECT_EQ (sd.at ("rec.bias_ih_l0").size(), 160u);
        EXPECT_EQ (sd.at ("rec.bias_hh_l0").size(), 160u);
        ASSERT_EQ (sd.at ("lin.weight").size(), 1u);
        EXPECT_EQ (sd.at ("lin.weight")[0].size(), 40u);
        EXPECT_EQ (sd.at ("lin.bias").size(), 1u);
    }

    // The numbers on either side of the valid range 1 to 8 give null data.
    EXPECT_EQ (tavo::getEmbeddedModelFile (0).data, nullptr);
    EXPECT_EQ (tavo::getEmbeddedModelFile (9).data, nullptr);
}

TEST (EmbeddedModels, LoadAsPlainNetworksEqualInBothBanks)
{
    for (int slot = 1; slot <= tavo::numVoicingSlots; ++slot)
    {
        SCOPED_TRACE (slot);
        const auto& l = (*banks().left)[(size_t) slot];
        const auto& r = (*banks().right)[(size_t) slot];

        EXPECT_EQ (l.inputSize, 1);
        EXPECT_EQ (r.inputSize, 1);
        EXPECT_TRUE (allZero (l.conditionedNetwork));
        EXPECT_TRUE (allZero (r.conditionedNetwork));
        EXPECT_FALSE (allZero (l.plainNetwork));
        // Both banks must get the same weights, or the two channels would sound different.
        EXPECT_TRUE (sameWeights (l.plainNetwork, r.plainNetwork));

        for (float w : l.plainNetwork.gateWeights)
            ASSERT_TRUE (std::isfinite (w));
    }

    // Every slot holds its own network.
    for (int a = 1; a <= tavo::numVoicingSlots; ++a)
        for (int b = a + 1; b <= tavo::numVoicingSlots; ++b)
            EXPECT_FALSE (sameWeights ((*banks().left)[(size_t) a].plainNetwork, (*banks().left)[(size_t) b].plainNetwork)) << a << " " << b;
}

TEST (EmbeddedModels, ChannelsOfOneSlotRunIndependently)
{
    // Copies, so this test's processing leaves the shared banks at rest.
    auto left = std::make_unique<tavo::RT_LSTM> ((*banks().left)[1]);
    auto right = std::make_unique<tavo::RT_LSTM> ((*banks().right)[1]);
    // `right` and `fresh` start from the same slot; the one difference is that `left` has run
    // before `right`.
    auto fresh = std::make_unique<tavo::RT_LSTM> ((*banks().right)[1]);

    const auto loud = testSignal (20000, 0.9f);
    const auto quiet = testSignal (20000, 0.05f);
    std::vector<float> scratch (loud.size()), outRight (quiet.size()), outFresh (quiet.size());

    // The loud run comes first, so any state shared between instances would already be disturbed
    // when `right` starts.
    left->process (loud.data(), scratch.data(), (int) loud.size());
    right->process (quiet.data(), outRight.data(), (int) quiet.size());
    fresh->process (quiet.data(), outFresh.data(), (int) quiet.size());

    // Exact equality: the same code on the same input and state leaves no rounding to allow for.
    EXPECT_EQ (outRight, outFresh);
}

TEST (EmbeddedModels, VoicingsStayBoundedAndFinite)
{
    // Full-scale material plus the largest drive gain: every voicing stays finite and bounded.
    const auto x = testSignal (48000, 1.5f);
    std::vector<float> y (x.size());

    for (int slot = 1; slot <= tavo::numVoicingSlots; ++slot)
    {
        SCOPED_TRACE (slot);
        auto net = std::make_unique<tavo::RT_LSTM> ((*banks().left)[(size_t) slot]);
        // Starts each voicing from cleared state, so the peak does not depend on what the bank's
        // copy held.
        net->reset();
        net->process (x.data(), y.data(), (int) x.size());

        float peak = 0.0f;
        for (float v : y)
        {
            ASSERT_TRUE (std::isfinite (v));
            peak = std::max (peak, std::abs (v));
        }
        EXPECT_LT (peak, 4.0f);
        // The lower limit catches a silent network, which would pass the finite and upper checks
        // with a peak of 0.
        EXPECT_GT (peak, 0.01f);
    }
}
