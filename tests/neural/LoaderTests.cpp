/*
 * Tests how a JSON model becomes the weight matrix of a plain (one input) or conditioned (two
 * inputs) network, and what is left behind when loading fails. Model files are generated, edited
 * as JSON or as text, and loaded into an RT_LSTM; the result is compared cell by cell with the
 * JSON or part by part with networks loaded before. The central rule is the order of writing:
 * input columns, hidden columns, bias column, dense weights, dense bias. An error must leave the
 * parts before it written and the rest unchanged. The input size decides which network is filled,
 * and the recurrent state is never touched.
 */
#include "neural/RT_LSTM.h"
#include "support/ModelText.h"
#include "support/NetworkChecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace tavo
{
namespace
{
    using Json = nlohmann::json;
    using testing::makePositionalModelJson;
    using testing::makeRandomModelJson;
    using testing::toBlock;

    // Matrix row blocks (forget, input, output, candidate) and the file row block each comes
    // from (file order: input, forget, candidate, output).
    constexpr int fileBlockOf[4] = {1, 0, 3, 2};

    // Maps a matrix row (0 to 159) to its row in the file: the block of 40 is swapped, the place
    // within it stays. Row 85 is in block 2 at place 5, block 2 comes from file block 3, so the
    // result is 3 * 40 + 5 = 125.
    int fileRow (int matrixRow)
    {
        return fileBlockOf[matrixRow / 40] * 40 + matrixRow % 40;
    }

    // For numbers and booleans; on a string or null, get<float> throws a type_error, which would
    // end the calling test.
    float fileValue (const Json& j)
    {
        return j.is_boolean() ? (j.get<bool>() ? 1.0f : 0.0f) : j.get<float>();
    }

    // Which parts of a network a load wrote, in the order they are read.
    enum class Filled
    {
        // The order of these values carries meaning: expectFilledUpTo compares them with >=, so a
        // new part belongs at its place in the reading order.
        nothing,
        inputColumns,  // rec.weight_ih_l0
        hiddenColumns, // + rec.weight_hh_l0
        // The two bias arrays form one stage because they are summed into one column: when the
        // second is bad, the first leaves no mark either.
        biasColumn,    // + both biases
        denseWeights,  // + lin.weight
        everything     // + lin.bias
    };

    // Compares `count` adjacent columns in one go, which relies on each column being lstmGateRows
    // floats with no gap before the next. It compares bytes, so 0.0 and -0.0 count as different.
    template <int N>
    bool sameColumns (const LstmNetwork<N>& a, const LstmNetwork<N>& b, int first, int count)
    {
        return std::memcmp (a.column (first), b.column (first), sizeof (float) * lstmGateRows * static_cast<size_t> (count)) == 0;
    }

    // Checks that each part of `net` equals either `before` (not written) or `after` (written),
    // as `filled` says.
    template <int N>
    void expectFilledUpTo (const LstmNetwork<N>& net, const LstmNetwork<N>& before, const LstmNetwork<N>& after, Filled filled)
    {
        // With Filled::hiddenColumns, for example, the input and hidden columns must be written
        // and the bias column, dense weights and dense bias unchanged.
        const auto expected = [&] (Filled part)
        { return filled >= part ? "written" : "unchanged"; };
        // `after` is tested first, so the two reference networks must differ in each part; where
        // they agreed, an untouched part would read as written. "garbled" means a part that
        // matches neither, such as an array abandoned halfway.
        const auto actual = [&] (bool equalsAfter, bool equalsBefore)
        { return equalsAfter ? "written" : (equalsBefore ? "unchanged" : "garbled"); };

        // The expected side is a std::string so that the texts are compared; two const char
        // pointers would be compared by address.
        EXPECT_EQ (actual (sameColumns (net, after, 0, N), sameColumns (net, before, 0, N)), std::string (expected (Filled::inputColumns))) << "input columns";
        EXPECT_EQ (actual (sameColumns (net, after, N, 40), sameColumns (net, before, N, 40)), std::string (expected (Filled::hiddenColumns))) << "hidden columns";
        EXPECT_EQ (actual (sameColumns (net, after, N + 40, 1), sameColumns (net, before, N + 40, 1)), std::string (expected (Filled::biasColumn))) << "bias column";
        EXPECT_EQ (actual (std::memcmp (net.dense, after.dense, sizeof (float) * 40) == 0, std::memcmp (net.dense, before.dense, sizeof (float) * 40) == 0),
            std::string (expected (Filled::denseWeights)))
            << "dense weights";
        EXPECT_EQ (actual (net.dense[40] == after.dense[40], net.dense[40] == before.dense[40]), std::string (expected (Filled::everything))) << "dense bias";
    }

    // Every matrix cell against the file entry it must come from.
    template <int N>
    void expectNetworkMatchesFile (const LstmNetwork<N>& net, const Json& model)
    {
        // The model is const, so operator[] cannot add a missing key; this works only for a model
        // that has all six arrays.
        const auto& s = model["state_dict"];
        // Counts the mismatches and asserts once, since a wrong row order would otherwise give
        // thousands of failures: a plain network has 160 * 42 + 41 = 6761 cells.
        int mismatches = 0;

        for (int r = 0; r < 160; ++r)
        {
            const auto f = static_cast<size_t> (fileRow (r));

            for (int j = 0; j < N; ++j)
                mismatches += net.column (j)[r] != fileValue (s["rec.weight_ih_l0"][f][static_cast<size_t> (j)]);

            for (int k = 0; k < 40; ++k)
                mismatches += net.column (N + k)[r] != fileValue (s["rec.weight_hh_l0"][f][static_cast<size_t> (k)]);

            // Each bias is converted to float before the sum. Adding them as doubles and rounding
            // once could give another last bit, and the comparison is exact.
            mismatches += net.column (N + 40)[r] != fileValue (s["rec.bias_ih_l0"][f]) + fileValue (s["rec.bias_hh_l0"][f]);
        }

        for (int k = 0; k < 40; ++k)
            mismatches += net.dense[k] != fileValue (s["lin.weight"][0][static_cast<size_t> (k)]);

        // The dense array keeps the bias as its 41st element, behind the 40 weights.
        mismatches += net.dense[40] != fileValue (s["lin.bias"][0]);
        EXPECT_EQ (mismatches, 0);
    }

    using tavo::support::allZero;
    using tavo::support::sameWeights;

    // Loads into a new instance, whose networks start at zero. An exception from the loader passes
    // through and fails the test, so this is for valid models.
    std::unique_ptr<RT_LSTM> loaded (const Json& model)
    {
        auto lstm = std::make_unique<RT_LSTM>();
        lstm->load_json (toBlock (model));
        return lstm;
    }

} // namespace

TEST (RtLstmLoader, PlainModelFillsEveryCellFromItsFileRowAndLeavesConditionedNetworkZero)
{
    // In this model a value tells which array, row and column it belongs to, so a cell taken from
    // the wrong place shows up as a wrong number.
    auto model = makePositionalModelJson (1);
    // Booleans inside arrays count as 0 and 1.
    model["state_dict"]["rec.weight_hh_l0"][5][3] = true;
    // File row 45 is place 5 of file block 1, which becomes matrix row 5; the spot check on column
    // 41 below relies on this.
    model["state_dict"]["rec.bias_ih_l0"][45] = false;
    model["state_dict"]["lin.weight"][0][7] = true;

    const auto lstm = loaded (model);

    EXPECT_EQ (lstm->inputSize, 1);
    expectNetworkMatchesFile (lstm->plainNetwork, model);
    EXPECT_TRUE (allZero (lstm->conditionedNetwork));

    // Spot checks with the block order written out: matrix row 0 is the forget gate (file row
    // 40), row 40 the input gate (file row 0), row 80 the output gate (file row 120), row 120 the
    // candidate (file row 80). The bias column sums both bias arrays.
    EXPECT_EQ (lstm->plainNetwork.column (0)[0], testing::positionalValue (0, 40, 0));
    EXPECT_EQ (lstm->plainNetwork.column (0)[40], testing::positionalValue (0, 0, 0));
    EXPECT_EQ (lstm->plainNetwork.column (0)[80], testing::positionalValue (0, 120, 0));
    EXPECT_EQ (lstm->plainNetwork.column (0)[120], testing::positionalValue (0, 80, 0));
    // Hidden column k sits at 1 + k, behind the single input column.
    EXPECT_EQ (lstm->plainNetwork.column (1 + 3)[45], 1.0f); // file hh row 5 -> matrix row 45
    // The false set above counts as 0, so only the second bias array is left in the sum.
    EXPECT_EQ (lstm->plainNetwork.column (41)[5], 0.0f + testing::positionalValue (3, 45, 0));
    EXPECT_EQ (lstm->plainNetwork.column (41)[0], testing::positionalValue (2, 40, 0) + testing::positionalValue (3, 40, 0));
    EXPECT_EQ (lstm->plainNetwork.dense[7], 1.0f);
}

TEST (RtLstmLoader, ConditionedModelFillsOnlyTheConditionedNetworkWithTwoInputColumns)
{
    const auto model = makePositionalModelJson (2);
    const auto lstm = loaded (model);

    EXPECT_EQ (lstm->inputSize, 2);
    expectNetworkMatchesFile (lstm->conditionedNetwork, model);
    // The plain network of a new instance is zero, so a stray write by the two-input load would
    // show.
    EXPECT_TRUE (allZero (lstm->plainNetwork));

    // Column 1 is the second input, column 2 the first hidden value, column 42 the bias.
    EXPECT_EQ (lstm->conditionedNetwork.column (1)[40], testing::positionalValue (0, 0, 1));
    EXPECT_EQ (lstm->conditionedNetwork.column (2)[40], testing::positionalValue (1, 0, 0));
    EXPECT_EQ (lstm->conditionedNetwork.column (42)[40], testing::positionalValue (2, 0, 0) + testing::positionalValue (3, 0, 0));
}

TEST (RtLstmLoader, LoadingLeavesRecurrentStateAndConditioningAlone)
{
    auto lstm = std::make_unique<RT_LSTM>();
    // Arbitrary values, different from anything a reset would leave, so that clearing or
    // recomputing them during a load is noticed.
    lstm->previousCondition = 0.25f;
    lstm->conditionStep = -3.0f;
    lstm->conditionRamping = true;
    for (int k = 0; k < 40; ++k)
    {
        lstm->plainNetwork.h[k] = lstm->conditionedNetwork.h[k] = 0.5f + static_cast<float> (k);
        lstm->plainNetwork.c[k] = lstm->conditionedNetwork.c[k] = -0.5f - static_cast<float> (k);
    }
    // Copies taken before loading; afterwards h, c and z must match them byte for byte although
    // the weights have changed.
    const auto plainBefore = std::make_unique<PlainLstmNetwork> (lstm->plainNetwork);
    const auto conditionedBefore = std::make_unique<ConditionedLstmNetwork> (lstm->conditionedNetwork);

    lstm->load_json (toBlock (makeRandomModelJson (1, 1)));
    // A load of each kind, as each one fills a different network.
    lstm->load_json (toBlock (makeRandomModelJson (2, 2)));

    EXPECT_EQ (lstm->previousCondition, 0.25f);
    EXPECT_EQ (lstm->conditionStep, -3.0f);
    EXPECT_TRUE (lstm->conditionRamping);
    EXPECT_EQ (std::memcmp (lstm->plainNetwork.h, plainBefore->h, sizeof plainBefore->h), 0);
    EXPECT_EQ (std::memcmp (lstm->plainNetwork.c, plainBefore->c, sizeof plainBefore->c), 0);
    EXPECT_EQ (std::memcmp (lstm->plainNetwork.z, plainBefore->z, sizeof plainBefore->z), 0);
    EXPECT_EQ (std::memcmp (lstm->conditionedNetwork.h, conditionedBefore->h, sizeof conditionedBefore->h), 0);
    EXPECT_EQ (std::memcmp (lstm->conditionedNetwork.c, conditionedBefore->c, sizeof conditionedBefore->c), 0);
    EXPECT_EQ (std::memcmp (lstm->conditionedNetwork.z, conditionedBefore->z, sizeof conditionedBefore->z), 0);
}

// input_size is converted (integers as they are, floats truncated toward zero, booleans 0/1,
// out-of-range values saturated) and stored; only 1 and 2 load a network.
TEST (RtLstmLoader, InputSizeConversionAndWhichNetworkIsFilled)
{
    struct Case
    {
        const char* text; // the input_size as it appears in the file
        int expectedInputSize;
    };

    const Case cases[] = {
        {"1", 1},
        {"2", 2},
        {"0", 0},
        {"3", 3},
        {"-1", -1},
        {"1.99", 1},
        {"2.7", 2},
        {"-0.5", 0},
        {"-2.9", -2},
        {"1e0", 1},
        {"true", 1},
        {"false", 0},
        {"4294967297", INT_MAX}, // would wrap to 1 if narrowed
        {"18446744073709551615", INT_MAX},
        {"-9223372036854775808", INT_MIN},
        {"1e300", INT_MAX},
        {"-1e300", INT_MIN},
        {"2147483647.9", INT_MAX},
    };

    // Start from an instance whose two networks both hold weights, so "unchanged" is visible.
    auto base = std::make_unique<RT_LSTM>();
    // Two loads fill both networks, because each load leaves the other network alone.
    base->load_json (toBlock (makeRandomModelJson (1, 11)));
    base->load_json (toBlock (makeRandomModelJson (2, 12)));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);

        // The arrays must fit the size the loader will arrive at, not the text: "2.7" becomes 2
        // and needs rows of two. For sizes that load nothing, the shape does not matter and one
        // input is used.
        const int fileInputs = c.expectedInputSize == 2 ? 2 : 1;
        auto model = makeRandomModelJson (fileInputs, 13);
        auto text = model.dump();
        // Matches the compact output of dump(), which puts no space after the colon. The number is
        // replaced as text because forms such as 1e0 or 2147483647.9 should reach the parser as
        // spelled here.
        const std::string marker = "\"input_size\":" + std::to_string (fileInputs);
        const auto at = text.find (marker);
        ASSERT_NE (at, std::string::npos);
        text.replace (at, marker.size(), std::string ("\"input_size\":") + c.text);

        // Each case starts from a new copy of `base`, so that an earlier case cannot hide or fake
        // a change.
        auto lstm = std::make_unique<RT_LSTM> (*base);
        lstm->load_json (text.data(), text.size());

        EXPECT_EQ (lstm->inputSize, c.expectedInputSize);
        // The weights stay as they were unless this network was the one selected: "3" must leave
        // both alone, "1.99" must change the plain one and "2.7" the conditioned one.
        EXPECT_EQ (sameWeights (lstm->plainNetwork, base->plainNetwork), c.expectedInputSize != 1);
        EXPECT_EQ (sameWeights (lstm->conditionedNetwork, base->conditionedNetwork), c.expectedInputSize != 2);
    }

    // A size the network cannot take needs nothing else in the file.
    auto lstm = std::make_unique<RT_LSTM> (*base);
    // There is no state_dict here, so the loader must judge the size before it looks for the
    // arrays.
    const std::string bare = R"({"model_data":{"input_size":0}})";
    EXPECT_NO_THROW (lstm->load_json (bare.data(), bare.size()));
    EXPECT_EQ (lstm->inputSize, 0);
    EXPECT_TRUE (sameWeights (lstm->plainNetwork, base->plainNetwork));
    EXPECT_TRUE (sameWeights (lstm->conditionedNetwork, base->conditionedNetwork));
}

TEST (RtLstmLoader, TextIsBoundedBySizeAndMayEndInWhiteSpace)
{
    const auto model = makePositionalModelJson (1);
    const auto text = model.dump() + " \n\t\r ";

    // Bytes after the given size are not part of the file.
    const auto padded = text + "}garbage";
    auto lstm = std::make_unique<RT_LSTM>();
    // The length is that of `text`, so the garbage starts right behind the end; reading one byte
    // too far would make the text invalid.
    lstm->load_json (padded.data(), text.size());
    expectNetworkMatchesFile (lstm->plainNetwork, model);

    // A block of exactly the text, no terminating zero.
    juce::MemoryBlock block (text.data(), text.size());
    auto fromBlock = std::make_unique<RT_LSTM>();
    fromBlock->load_json (block);
    // Loading from a block and from pointer and size must give the same weights.
    EXPECT_TRUE (sameWeights (fromBlock->plainNetwork, lstm->plainNetwork));
}

namespace
{
    enum class Error
    {
        // One value for each nlohmann exception class the loader is expected to throw;
        // runErrorCase translates the caught type back to it.
        parse,
        type,
        outOfRange
    };

    struct ErrorCase
    {
        const char* name;
        // Picks the network under test, and with it the instantiation of runErrorCase, as well as
        // the shape of the model before editing.
        int inputSize;
        // Either edit may be left empty and is then skipped. Text that is not valid JSON can only
        // be made by editText, since a Json object always dumps to valid text.
        std::function<void (Json&)> editModel;             // applied to the model's JSON
        std::function<std::string (std::string)> editText; // then to its text
        Error expected;
        // The last part fully written before the error, which follows from where the bad array
        // stands in the reading order.
        Filled filled;
        // A piece of the exception's message, usually the key at fault; an empty text matches any
        // message.
        const char* messageHas;
    };

    // The model is not const here, so operator[] adds a missing key as null; use it on models that
    // have a state_dict.
    Json& sd (Json& m)
    {
        return m["state_dict"];
    }

    const std::vector<ErrorCase>& errorCases()
    {
        using F = Filled;
        // Two rules give the `filled` column. Text errors and a bad input_size are found before
        // any weight is read, so nothing is written. A bad array is rejected as a whole, even when
        // the fault is in its last cell: a string at [159][39] of weight_hh leaves the input
        // columns written and the hidden ones unchanged.
        static const std::vector<ErrorCase> cases = {
            // Text that is not exactly one JSON value.
            {"truncated", 1, {}, [] (std::string t)
                { return t.substr (0, t.size() / 2); },
                Error::parse, F::nothing, ""},
            {"empty", 1, {}, [] (std::string)
                { return std::string(); },
                Error::parse, F::nothing, ""},
            {"trailing garbage", 1, {}, [] (std::string t)
                { return t + " x"; },
                Error::parse, F::nothing, ""},
            {"second value", 1, {}, [] (std::string t)
                { return t + "{}"; },
                Error::parse, F::nothing, ""},
            {"comment before", 1, {}, [] (std::string t)
                { return "/* model */ " + t; },
                Error::parse, F::nothing, ""},
            {"comment after", 1, {}, [] (std::string t)
                { return t + " // end"; },
                Error::parse, F::nothing, ""},
            {"number overflow", 1, {}, [] (std::string t)
                { return t.replace (t.find ("[[") + 2, 0, "1e400,"); },
                Error::outOfRange, F::nothing, ""},

            // Where input_size should be.
            {"root is an array", 1, [] (Json& m)
                { m = Json::array ({m}); },
                {}, Error::type, F::nothing, "must be an object"},
            {"no model_data", 1, [] (Json& m)
                { m.erase ("model_data"); },
                {}, Error::outOfRange, F::nothing, "model_data"},
            {"model_data is an array", 1, [] (Json& m)
                { m["model_data"] = Json::array ({1}); },
                {}, Error::type, F::nothing, "model_data"},
            {"no input_size", 1, [] (Json& m)
                { m["model_data"].erase ("input_size"); },
                {}, Error::outOfRange, F::nothing, "input_size"},
            {"input_size string", 1, [] (Json& m)
                { m["model_data"]["input_size"] = "1"; },
                {}, Error::type, F::nothing, "input_size"},
            {"input_size null", 1, [] (Json& m)
                { m["model_data"]["input_size"] = nullptr; },
                {}, Error::type, F::nothing, "input_size"},
            {"input_size array", 1, [] (Json& m)
                { m["model_data"]["input_size"] = Json::array ({1}); },
                {}, Error::type, F::nothing, "input_size"},

            // Missing keys, in reading order: each leaves the earlier columns filled.
            {"no state_dict", 1, [] (Json& m)
                { m.erase ("state_dict"); },
                {}, Error::outOfRange, F::nothing, "state_dict"},
            {"state_dict is an array", 1, [] (Json& m)
                { m["state_dict"] = Json::array(); },
                {}, Error::type, F::nothing, "state_dict"},
            {"no weight_ih", 1, [] (Json& m)
                { sd (m).erase ("rec.weight_ih_l0"); },
                {}, Error::outOfRange, F::nothing, "rec.weight_ih_l0"},
            {"no weight_hh", 1, [] (Json& m)
                { sd (m).erase ("rec.weight_hh_l0"); },
                {}, Error::outOfRange, F::inputColumns, "rec.weight_hh_l0"},
            {"no bias_ih", 1, [] (Json& m)
                { sd (m).erase ("rec.bias_ih_l0"); },
                {}, Error::outOfRange, F::hiddenColumns, "rec.bias_ih_l0"},
            {"no bias_hh", 1, [] (Json& m)
                { sd (m).erase ("rec.bias_hh_l0"); },
                {}, Error::outOfRange, F::hiddenColumns, "rec.bias_hh_l0"},
            {"no lin.weight", 2, [] (Json& m)
                { sd (m).erase ("lin.weight"); },
                {}, Error::outOfRange, F::biasColumn, "lin.weight"},
            {"no lin.bias", 2, [] (Json& m)
                { sd (m).erase ("lin.bias"); },
                {}, Error::outOfRange, F::denseWeights, "lin.bias"},

            // Wrong element or value types: nothing of the bad array is written.
            {"weight_ih not an array", 1, [] (Json& m)
                { sd (m)["rec.weight_ih_l0"] = 1.0; },
                {}, Error::type, F::nothing, "rec.weight_ih_l0"},
            {"weight_ih row not an array", 1, [] (Json& m)
                { sd (m)["rec.weight_ih_l0"][3] = 1.0; },
                {}, Error::type, F::nothing, "rec.weight_ih_l0"},
            {"string in weight_hh's last cell", 1, [] (Json& m)
                { sd (m)["rec.weight_hh_l0"][159][39] = "0.5"; },
                {}, Error::type, F::inputColumns, "rec.weight_hh_l0"},
            {"null in bias_hh", 2, [] (Json& m)
                { sd (m)["rec.bias_hh_l0"][159] = nullptr; },
                {}, Error::type, F::hiddenColumns, "rec.bias_hh_l0"},
            {"object in lin.weight", 1, [] (Json& m)
                { sd (m)["lin.weight"][0][39] = Json::object(); },
                {}, Error::type, F::biasColumn, "lin.weight"},
            {"lin.bias a number", 1, [] (Json& m)
                { sd (m)["lin.bias"] = 0.5; },
                {}, Error::type, F::denseWeights, "lin.bias"},

            // Shapes the fixed-size network cannot take.
            {"weight_ih 159 rows", 1, [] (Json& m)
                { sd (m)["rec.weight_ih_l0"].erase (159); },
                {}, Error::type, F::nothing, "160 arrays of 1 numbers"},
            {"weight_ih 161 rows", 1, [] (Json& m)
                { sd (m)["rec.weight_ih_l0"].push_back (Json::array ({0.0})); },
                {}, Error::type, F::nothing, "rec.weight_ih_l0"},
            {"weight_ih row of 2 for 1 input", 1, [] (Json& m)
                { sd (m)["rec.weight_ih_l0"][80].push_back (0.0); },
                {}, Error::type, F::nothing, "rec.weight_ih_l0"},
            {"weight_ih row of 1 for 2 inputs", 2, [] (Json& m)
                { sd (m)["rec.weight_ih_l0"][0].erase (1); },
                {}, Error::type, F::nothing, "160 arrays of 2 numbers"},
            {"weight_hh row of 39", 1, [] (Json& m)
                { sd (m)["rec.weight_hh_l0"][159].erase (39); },
                {}, Error::type, F::inputColumns, "160 arrays of 40 numbers"},
            {"weight_hh row of 41", 2, [] (Json& m)
                { sd (m)["rec.weight_hh_l0"][0].push_back (0.0); },
                {}, Error::type, F::inputColumns, "rec.weight_hh_l0"},
            {"bias_ih 159", 1, [] (Json& m)
                { sd (m)["rec.bias_ih_l0"].erase (0); },
                {}, Error::type, F::hiddenColumns, "160 numbers"},
            {"bias_hh 161", 1, [] (Json& m)
                { sd (m)["rec.bias_hh_l0"].push_back (0.0); },
                {}, Error::type, F::hiddenColumns, "rec.bias_hh_l0"},
            {"lin.weight no rows", 1, [] (Json& m)
                { sd (m)["lin.weight"] = Json::array(); },
                {}, Error::type, F::biasColumn, "at least 1 arrays of 40"},
            {"lin.weight row of 39", 1, [] (Json& m)
                { sd (m)["lin.weight"][0].erase (0); },
                {}, Error::type, F::biasColumn, "lin.weight"},
            {"lin.bias empty", 1, [] (Json& m)
                { sd (m)["lin.bias"] = Json::array(); },
                {}, Error::type, F::denseWeights, "at least 1 number"},
        };
        return cases;
    }

    template <int N>
    void runErrorCase (const ErrorCase& c)
    {
        // The choice needs `if constexpr` because the two networks have different types and just
        // one return matches LstmNetwork<N>. The unary plus turns the lambda into a plain function
        // pointer.
        auto* network = +[] (RT_LSTM& l) -> LstmNetwork<N>&
        {
            if constexpr (N == 1)
                return l.plainNetwork;
            else
                return l.conditionedNetwork;
        };

        // Seeds 21 and 22 give `before` and `after` different weights in all parts, which
        // expectFilledUpTo needs to tell written from unchanged.
        auto before = std::make_unique<RT_LSTM>();
        before->load_json (toBlock (makeRandomModelJson (N, 21)));

        const auto good = makeRandomModelJson (N, 22);
        auto after = std::make_unique<RT_LSTM>();
        after->load_json (toBlock (good));

        // The edits work on a copy of `good`, and `after` was loaded from the unedited model, so
        // it shows what each part would hold had the load got that far.
        auto model = good;
        // Calling an empty std::function throws std::bad_function_call, hence the checks here and
        // for the text.
        if (c.editModel)
            c.editModel (model);
        auto text = model.dump();
        if (c.editText)
            text = c.editText (text);

        // Starts from loaded weights, not zeros, so an array that a failed load has cleared is
        // noticed too.
        auto lstm = std::make_unique<RT_LSTM> (*before);
        std::string message;
        // Its initial value equals Error::parse and means nothing until `threw` has been checked.
        Error thrown{};
        bool threw = true;

        try
        {
            lstm->load_json (toBlock (text));
            // Reached only when load_json returns. An exception of another type is not caught here
            // and fails the test through GoogleTest.
            threw = false;
        }
        catch (const Json::parse_error& e)
        {
            thrown = Error::parse;
            message = e.what();
        }
        catch (const Json::type_error& e)
        {
            thrown = Error::type;
            message = e.what();
        }
        catch (const Json::out_of_range& e)
        {
            thrown = Error::outOfRange;
            message = e.what();
        }

        // Fatal, because after a load that succeeded the checks below would compare leftovers.
        ASSERT_TRUE (threw);
        // The casts let GoogleTest print the values as numbers, as the enum has no printer of its
        // own.
        EXPECT_EQ (static_cast<int> (thrown), static_cast<int> (c.expected)) << message;
        EXPECT_THAT (message, ::testing::HasSubstr (c.messageHas));
        // Checked after the exception has been handled: a failed load must leave the object in
        // this exact state, not merely report the error.
        expectFilledUpTo (network (*lstm), network (*before), network (*after), c.filled);
    }

} // namespace

TEST (RtLstmLoader, ErrorsThrowJsonExceptionsAfterFillingOnlyTheEarlierArrays)
{
    for (const auto& c : errorCases())
    {
        SCOPED_TRACE (c.name);
        // The number of inputs is a template argument, so the run-time value has to be turned into
        // one of two calls. Any size other than 1 is run as 2.
        if (c.inputSize == 1)
            runErrorCase<1> (c);
        else
            runErrorCase<2> (c);
    }
}

TEST (RtLstmLoader, NumbersBeyondTheFloatRangeRoundToInfinity)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float largest = std::numeric_limits<float>::max();

    auto model = makePositionalModelJson (1);
    // One row of the file becomes one row of the matrix, so entry k of this array is read back
    // from column 1 + k at row 0.
    auto& hh = sd (model)["rec.weight_hh_l0"][40]; // file row 40 -> matrix row 0
    hh[0] = 1.0e300;
    hh[1] = -1.0e300;
    hh[2] = 3.4028235e38;    // rounds to the largest float
    hh[3] = 3.4028235677e38; // just below FLT_MAX + half an ulp: still the largest float
    hh[4] = 3.40282357e38;   // beyond it: infinity
    // An unsigned 64-bit integer, which JSON keeps apart from floating-point numbers; as a float
    // it rounds up to 2 to the power of 64.
    hh[5] = 18446744073709551615u;

    const auto lstm = loaded (model);
    const auto hidden = [&] (int k)
    { return lstm->plainNetwork.column (1 + k)[0]; };

    EXPECT_EQ (hidden (0), infinity);
    EXPECT_EQ (hidden (1), -infinity);
    EXPECT_EQ (hidden (2), largest);
    EXPECT_EQ (hidden (3), largest);
    EXPECT_EQ (hidden (4), infinity);
    EXPECT_EQ (hidden (5), 18446744073709551615.0f);
}

TEST (RtLstmLoader, ExtraRowsOfTheDenseLayerAndOtherModelDataFieldsAreIgnored)
{
    auto model = makePositionalModelJson (1);
    sd (model)["lin.weight"].push_back (sd (model)["lin.weight"][0]);
    // A string in the first row would be a type error, so a successful load proves that the second
    // row is not even checked. The extra bias below works the same way.
    sd (model)["lin.weight"][1][0] = "not read";
    sd (model)["lin.bias"].push_back ("not read");
    // Model data that contradicts the network or has the wrong type must not matter: of these
    // fields the loader uses input_size alone.
    model["model_data"]["hidden_size"] = 64;
    model["model_data"]["unit_type"] = nullptr;
    model["model_data"].erase ("skip");

    const auto lstm = loaded (model);
    // The comparison reads row 0 of lin.weight and entry 0 of lin.bias, so the additions above do
    // not disturb it.
    expectNetworkMatchesFile (lstm->plainNetwork, model);
}

} // namespace tavo
