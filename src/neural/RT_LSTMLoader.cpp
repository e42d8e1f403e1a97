// Model file loader: PyTorch-style state dictionary ("rec." LSTM layer, "lin." dense layer) into
// the fixed-size fused network. Runs on the message thread only; allocates and throws.
//
// Errors are nlohmann::json's own exception types, so callers need to catch only one family:
//   parse_error   text that is not exactly one JSON value (trailing bytes and comments rejected)
//   out_of_range  a key the loader reads is missing
//   type_error    a value of the wrong JSON type, or an array of the wrong shape for the
//                 fixed-size network (the message names the key and the shape it must have)
//
// Every array is checked in full (shape and element types) before any of its values is written,
// and the arrays are read in file-column order: ih, hh, the two biases, lin.weight, lin.bias. So
// an error leaves the network with the columns of the arrays before the bad one filled and
// nothing of the bad one written. Nothing outside the weights (h, c, z, scratch, conditioning
// members, the other network) is ever touched.

#include "RT_LSTM.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <limits>
#include <string>

namespace tavo
{
namespace
{
    using Json = nlohmann::json;

    // File row blocks are input, forget, candidate, output; the network wants forget, input,
    // output, candidate so the three logistic gates are contiguous.
    constexpr int fileRowForMatrixRow (int matrixRow) noexcept
    {
        constexpr int fileBlockForMatrixBlock[4] = {1, 0, 3, 2};
        return fileBlockForMatrixBlock[matrixRow / lstmHiddenSize] * lstmHiddenSize + matrixRow % lstmHiddenSize;
    }

    static_assert (fileRowForMatrixRow (0) == 40 && fileRowForMatrixRow (40) == 0 && fileRowForMatrixRow (80) == 120 && fileRowForMatrixRow (120) == 80 && fileRowForMatrixRow (159) == 119);

    [[noreturn]] void throwTypeError (const std::string& what, const Json& context)
    {
        throw Json::type_error::create (302, what, &context);
    }

    const Json& member (const Json& object, const char* key, const char* path)
    {
        if (!object.is_object())
            throwTypeError (std::string (path) + " must be an object, but is " + object.type_name(), object);

        const auto found = object.find (key);
        if (found == object.end())
            throw Json::out_of_range::create (403, std::string ("key '") + key + "' not found in " + path, &object);

        return *found;
    }

    bool isNumberOrBool (const Json& value) noexcept
    {
        return value.is_number() || value.is_boolean();
    }

    // Round to nearest like an IEEE conversion, but spelled out beyond the float range, where a
    // plain cast is undefined: from FLT_MAX plus half an ulp on, the nearest float is infinity.
    float doubleToFloat (double v) noexcept
    {
        constexpr double overflow = 0x1.ffffffp127;
        if (v >= overflow)
            return std::numeric_limits<float>::infinity();
        if (v <= -overflow)
            return -std::numeric_limits<float>::infinity();
        return static_cast<float> (v);
    }

    // Numbers become 32-bit floats (doubles round to nearest, huge ones become infinity, as an
    // IEEE conversion does); booleans are 0 or 1. The caller has checked isNumberOrBool.
    float toFloat (const Json& value) noexcept
    {
        switch (value.type())
        {
            case Json::value_t::boolean:
                return value.get_ref<const Json::boolean_t&>() ? 1.0f : 0.0f;
            case Json::value_t::number_integer:
                return static_cast<float> (value.get_ref<const Json::number_integer_t&>());
            case Json::value_t::number_unsigned:
                return static_cast<float> (value.get_ref<const Json::number_unsigned_t&>());
            case Json::value_t::number_float:
                return doubleToFloat (value.get_ref<const Json::number_float_t&>());
            default:
                return 0.0f;
        }
    }

    std::string shapeError (const std::string& key, const std::string& expected, const std::string& found)
    {
        return "state_dict/" + key + " must be " + expected + ", but " + found;
    }

    // An array of exactly `count` numbers (or at least `count` when `atLeast`).
    void checkVector (const Json& value, const std::string& key, size_t count, bool atLeast, const std::string& expected)
    {
        if (!value.is_array())
            throwTypeError (shapeError (key, expected, std::string ("is ") + value.type_name()), value);

        if (atLeast ? value.size() < count : value.size() != count)
            throwTypeError (shapeError (key, expected, "has " + std::to_string (value.size()) + " elements"), value);

        for (size_t i = 0; i < count; ++i)
            if (!isNumberOrBool (value[i]))
                throwTypeError (shapeError (key, expected, "element " + std::to_string (i) + " is " + value[i].type_name()), value[i]);
    }

    // An array of `rows` (at least `rows` when `atLeast`) arrays of exactly `columns` numbers;
    // only the first `rows` rows are checked, as only they are read.
    void checkMatrix (const Json& value, const std::string& key, size_t rows, size_t columns, bool atLeast)
    {
        const auto expected = std::string (atLeast ? "an array of at least " : "an array of ") + std::to_string (rows) + " arrays of " + std::to_string (columns) + " numbers";

        if (!value.is_array())
            throwTypeError (shapeError (key, expected, std::string ("is ") + value.type_name()), value);

        if (atLeast ? value.size() < rows : value.size() != rows)
            throwTypeError (shapeError (key, expected, "has " + std::to_string (value.size()) + " rows"), value);

        for (size_t r = 0; r < rows; ++r)
        {
            const auto& row = value[r];
            const auto where = "row " + std::to_string (r);

            if (!row.is_array())
                throwTypeError (shapeError (key, expected, where + " is " + row.type_name()), row);

            if (row.size() != columns)
                throwTypeError (shapeError (key, expected, where + " has " + std::to_string (row.size()) + " elements"), row);

            for (size_t j = 0; j < columns; ++j)
                if (!isNumberOrBool (row[j]))
                    throwTypeError (shapeError (key, expected, where + " element " + std::to_string (j) + " is " + row[j].type_name()), row[j]);
        }
    }

    // The file's [160][width] matrix, transposed: file column j becomes matrix column
    // firstColumn + j, with the gate blocks reordered.
    template <int N>
    void readGateColumns (LstmNetwork<N>& network, const Json& stateDict, const char* key, int firstColumn, int width)
    {
        const auto& value = member (stateDict, key, "state_dict");
        checkMatrix (value, key, lstmGateRows, static_cast<size_t> (width), false);

        for (int j = 0; j < width; ++j)
        {
            float* column = network.column (firstColumn + j);

            for (int r = 0; r < lstmGateRows; ++r)
                column[r] = toFloat (value[static_cast<size_t> (fileRowForMatrixRow (r))][static_cast<size_t> (j)]);
        }
    }

    template <int N>
    void fillNetwork (LstmNetwork<N>& network, const Json& root)
    {
        const auto& stateDict = member (root, "state_dict", "the model file");
        if (!stateDict.is_object())
            throwTypeError (std::string ("state_dict must be an object, but is ") + stateDict.type_name(), stateDict);

        readGateColumns (network, stateDict, "rec.weight_ih_l0", 0, N);
        readGateColumns (network, stateDict, "rec.weight_hh_l0", N, lstmHiddenSize);

        {
            const auto vectorShape = "an array of " + std::to_string (lstmGateRows) + " numbers";
            const auto& biasIh = member (stateDict, "rec.bias_ih_l0", "state_dict");
            checkVector (biasIh, "rec.bias_ih_l0", lstmGateRows, false, vectorShape);
            const auto& biasHh = member (stateDict, "rec.bias_hh_l0", "state_dict");
            checkVector (biasHh, "rec.bias_hh_l0", lstmGateRows, false, vectorShape);

            float* bias = network.column (LstmNetwork<N>::biasColumn);

            for (int r = 0; r < lstmGateRows; ++r)
            {
                const auto fileRow = static_cast<size_t> (fileRowForMatrixRow (r));
                bias[r] = toFloat (biasIh[fileRow]) + toFloat (biasHh[fileRow]);
            }
        }

        // Only the first output row and its bias exist in this network; further rows are ignored.
        const auto& linWeight = member (stateDict, "lin.weight", "state_dict");
        checkMatrix (linWeight, "lin.weight", 1, lstmHiddenSize, true);

        for (int k = 0; k < lstmHiddenSize; ++k)
            network.dense[k] = toFloat (linWeight[0][static_cast<size_t> (k)]);

        const auto& linBias = member (stateDict, "lin.bias", "state_dict");
        checkVector (linBias, "lin.bias", 1, true, "an array of at least 1 number");
        network.dense[lstmHiddenSize] = toFloat (linBias[0]);
    }

    // Integers are used as they are, floats truncated toward zero, booleans are 0 or 1. Values
    // beyond the int range (huge unsigned or 64-bit integers, huge floats) saturate to INT_MIN or
    // INT_MAX rather than wrap: they are stored like any other unusable size and load nothing.
    int toInputSize (const Json& value)
    {
        switch (value.type())
        {
            case Json::value_t::boolean:
                return value.get_ref<const Json::boolean_t&>() ? 1 : 0;

            case Json::value_t::number_unsigned:
            {
                const auto v = value.get_ref<const Json::number_unsigned_t&>();
                return v > static_cast<Json::number_unsigned_t> (INT_MAX) ? INT_MAX : static_cast<int> (v);
            }

            case Json::value_t::number_integer:
            {
                const auto v = value.get_ref<const Json::number_integer_t&>();
                return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int> (v));
            }

            case Json::value_t::number_float:
            {
                // The parser rejects NaN and infinity; a NaN built some other way counts as 0.
                const auto v = value.get_ref<const Json::number_float_t&>();
                if (v != v)
                    return 0;
                if (v >= 2147483648.0)
                    return INT_MAX;
                if (v <= -2147483649.0)
                    return INT_MIN;
                return static_cast<int> (v); // truncates toward zero, in range here
            }

            default:
                throwTypeError (std::string ("model_data/input_size must be a number or a boolean, but is ") + value.type_name(), value);
        }
    }

} // namespace

void RT_LSTM::load_json (const juce::MemoryBlock& block)
{
    load_json (static_cast<const char*> (block.getData()), block.getSize());
}

void RT_LSTM::load_json (const char* text, size_t size)
{
    // Strict: one value and nothing but white space after it; comments are errors.
    const char* begin = size > 0 ? text : "";
    const auto root = Json::parse (begin, begin + size, nullptr, true, false);

    // Checked step by step so a missing or misplaced level gives a message about the key rather
    // than the JSON pointer's generic one (a pointer into an array would even report a
    // parse_error for the token "input_size").
    const auto& modelData = member (root, "model_data", "the model file");
    member (modelData, "input_size", "model_data");

    inputSize = toInputSize (root.at (Json::json_pointer ("/model_data/input_size")));

    if (inputSize == 1)
        fillNetwork (plainNetwork, root);
    else if (inputSize == 2)
        fillNetwork (conditionedNetwork, root);
}

} // namespace tavo
