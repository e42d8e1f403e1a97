// The model file as the trainer writes it: every field the plug-in's files carry, weights that
// read back bit for bit, and a network that the plug-in's own loader runs as the trainer does.

#include "chain/UserVoicing.h"
#include "trainer/LstmTrainerCore.h"
#include "trainer/ModelFile.h"

#include "neural/RT_LSTM.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

namespace
{
using namespace tavo::training;

// Random weights plus the values that stress a decimal round trip: subnormals, the extremes of
// the float range, negative zero and numbers that need all nine digits.
ModelWeights awkwardWeights()
{
    std::mt19937 random (42);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    ModelWeights weights;
    for (auto* array : { &weights.weightIh, &weights.weightHh, &weights.biasIh, &weights.biasHh, &weights.linWeight })
        for (auto& w : *array)
            w = unit (random) * std::pow (10.0f, 4.0f * unit (random));

    const float specials[] = { std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
        -0.0f, 0.1f, 16777217.0f, 1.00000012f, 3.40282e38f, 1.17549435e-38f, 7.0e-45f };
    for (size_t i = 0; i < std::size (specials); ++i)
        weights.weightHh[i * 397] = specials[i];
    weights.linBias = -1.23456791e-5f;
    return weights;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

TEST (ModelFile, HoldsEveryFieldWithTheExpectedShapes)
{
    const auto file = nlohmann::json::parse (toModelJson (awkwardWeights()));

    const auto& data = file.at ("model_data");
    EXPECT_EQ (data.at ("model"), "SimpleRNN");
    EXPECT_EQ (data.at ("input_size"), 1);
    EXPECT_EQ (data.at ("skip"), 1);
    EXPECT_EQ (data.at ("output_size"), 1);
    EXPECT_EQ (data.at ("unit_type"), "LSTM");
    EXPECT_EQ (data.at ("num_layers"), 1);
    EXPECT_EQ (data.at ("hidden_size"), 40);
    EXPECT_EQ (data.at ("bias_fl"), true);

    const auto& state = file.at ("state_dict");
    const struct
    {
        const char* key;
        size_t rows, columns; // columns 0: a flat array
    } shapes[] = { { "rec.weight_ih_l0", 160, 1 }, { "rec.weight_hh_l0", 160, 40 }, { "rec.bias_ih_l0", 160, 0 },
        { "rec.bias_hh_l0", 160, 0 }, { "lin.weight", 1, 40 }, { "lin.bias", 1, 0 } };
    EXPECT_EQ (state.size(), std::size (shapes));
    for (const auto& shape : shapes)
    {
        const auto& array = state.at (shape.key);
        ASSERT_EQ (array.size(), shape.rows) << shape.key;
        for (const auto& row : array)
        {
            if (shape.columns == 0)
                EXPECT_TRUE (row.is_number()) << shape.key;
            else
                EXPECT_EQ (row.size(), shape.columns) << shape.key;
        }
    }
}

TEST (ModelFile, WeightsReadBackBitForBit)
{
    const auto weights = awkwardWeights();
    const auto back = fromModelJson (toModelJson (weights));

    EXPECT_EQ (back.inputSize, 1);
    EXPECT_TRUE (sameBits (back.weightIh, weights.weightIh));
    EXPECT_TRUE (sameBits (back.weightHh, weights.weightHh));
    EXPECT_TRUE (sameBits (back.biasIh, weights.biasIh));
    EXPECT_TRUE (sameBits (back.biasHh, weights.biasHh));
    EXPECT_TRUE (sameBits (back.linWeight, weights.linWeight));
    EXPECT_EQ (std::memcmp (&back.linBias, &weights.linBias, sizeof (float)), 0);
}

TEST (ModelFile, RejectsWhatCannotBeAModel)
{
    auto nonFinite = awkwardWeights();
    nonFinite.weightHh[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW (toModelJson (nonFinite), std::invalid_argument);

    auto misshapen = awkwardWeights();
    misshapen.biasHh.pop_back();
    EXPECT_THROW (toModelJson (misshapen), std::invalid_argument);

    const auto good = nlohmann::json::parse (toModelJson (awkwardWeights()));
    const auto without = [&] (const char* object, const char* key) {
        auto file = good;
        file.at (object).erase (key);
        return file.dump();
    };
    auto shortRow = good;
    shortRow["state_dict"]["rec.weight_hh_l0"][17].erase (0);
    auto textEntry = good;
    textEntry["state_dict"]["lin.weight"][0][3] = "0.5";

    for (const auto& text : { std::string ("{\"model_data\": "), without ("state_dict", "rec.bias_hh_l0"), without ("model_data", "input_size"),
             shortRow.dump(), textEntry.dump() })
        EXPECT_THROW (fromModelJson (text), std::runtime_error) << text.substr (0, 80);
}

// The plug-in's loader reorders the gate blocks and sums the two bias arrays; the result must
// be the network the trainer evaluated.
TEST (ModelFile, PluginLoaderRunsTheNetworkTheTrainerRuns)
{
    auto parameters = core::initialParameters (21);
    for (int i = 0; i < core::gateParameterCount; ++i) // livelier than the initialisation
        parameters[static_cast<size_t> (i)] *= 2.0f;
    auto weights = core::weightsFromParameters (parameters);
    for (int r = 0; r < gateRows; ++r) // split the bias over both arrays, as a PyTorch file would
    {
        weights.biasHh[static_cast<size_t> (r)] = 0.25f * static_cast<float> (r % 7) - 0.75f;
        weights.biasIh[static_cast<size_t> (r)] -= weights.biasHh[static_cast<size_t> (r)];
    }

    std::vector<float> input (4000);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = 0.7f * std::sin (0.013f * static_cast<float> (n)) * (n < 2000 ? 1.0f : 0.05f);

    const auto expected = run (weights, input);

    const auto text = toModelJson (weights);
    auto network = std::make_unique<tavo::RT_LSTM>();
    network->load_json (text.data(), text.size());
    ASSERT_EQ (network->inputSize, 1);
    std::vector<float> output (input.size());
    network->process (input.data(), output.data(), static_cast<int> (input.size()));

    double largestEffect = 0.0, worst = 0.0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        largestEffect = std::max (largestEffect, static_cast<double> (std::abs (expected[n] - input[n])));
        worst = std::max (worst, static_cast<double> (std::abs (output[n] - expected[n])));
    }
    EXPECT_GT (largestEffect, 0.05); // the network does something audible
    EXPECT_LT (worst, 1.0e-4);
}

// The rate of the recordings goes into the file for the plug-in, which plays such a file as a
// capture of a device; a network trained for the chain's own voicings names none.
TEST (ModelFile, CarriesTheRateOfTheRecordingsOnlyWhenThereIsOne)
{
    auto weights = awkwardWeights();
    EXPECT_FALSE (nlohmann::json::parse (toModelJson (weights))["model_data"].contains ("sample_rate"));

    weights.sampleRate = 88200.0;
    const auto text = toModelJson (weights);
    EXPECT_EQ (nlohmann::json::parse (text)["model_data"]["sample_rate"], 88200);
    EXPECT_EQ (fromModelJson (text).sampleRate, 88200.0);

    // (The awkward weights include the float maximum, which the plug-in refuses.)
    ModelWeights plain;
    plain.sampleRate = 88200.0;
    const auto plainText = toModelJson (plain);
    const auto voicing = tavo::parseUserVoicing (plainText.data(), plainText.size(), "capture.json");
    ASSERT_NE (voicing.voicing, nullptr) << voicing.error;
    EXPECT_EQ (voicing.voicing->sampleRate, 88200.0);
}

} // namespace
