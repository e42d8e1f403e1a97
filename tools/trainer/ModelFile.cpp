/*
 * Turns the network's weights into JSON text and back. Writing builds the text by hand through
 * small append helpers that check each array's length and refuse non-finite values; reading parses
 * the text into a document first, then pulls each entry out through helpers that check type and
 * shape before copying. Matrices are nested rows in the text and flat row-major arrays in memory.
 * Errors in the weights being written raise std::invalid_argument, errors in text being read
 * std::runtime_error, and both messages name the entry at fault.
 */
#include "ModelFile.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace tavo::training
{
namespace
{
    // Nine significant digits identify every float uniquely, and the decimal lies far enough
    // inside the float's rounding interval that a reader parsing it as a double first still
    // lands on the same float. to_chars ignores the C locale, unlike printf.
    void appendFloat (std::string& text, float value, const char* what)
    {
        // JSON has no token for NaN or infinity, so to_chars output such as "nan" or "inf" would
        // make the whole text unparseable.
        if (! std::isfinite (value))
            throw std::invalid_argument (std::string ("model file: ") + what + " holds a value that is not finite");

        // "-0" would be read back as the integer 0; keep the sign.
        if (value == 0.0f && std::signbit (value))
        {
            text += "-0.0";
            return;
        }

        // Nine digits need at most 15 characters, as in -1.17549435e-38 (sign, nine digits, point,
        // four for the exponent), so the conversion always fits and its error code needs no check.
        char buffer[32];
        const auto result = std::to_chars (buffer, buffer + sizeof buffer, value, std::chars_format::general, 9);
        // to_chars writes no terminating zero; result.ptr marks the end of the number.
        text.append (buffer, result.ptr);
    }

    // Reads count values straight from the pointer with no bounds check, so callers must have
    // compared the array's size first, as appendMatrix and appendArray do.
    void appendVector (std::string& text, const float* values, int count, const char* what)
    {
        text += '[';
        for (int i = 0; i < count; ++i)
        {
            if (i > 0)
                text += ", ";
            appendFloat (text, values[i], what);
        }
        text += ']';
    }

    // [rows][columns] from a row-major array, one row per line.
    void appendMatrix (std::string& text, const std::vector<float>& values, int rows, int columns, const char* what)
    {
        // The product is formed in size_t. This check is what keeps the row pointers below inside
        // the array.
        if (values.size() != static_cast<size_t> (rows) * static_cast<size_t> (columns))
            throw std::invalid_argument (std::string ("model file: ") + what + " has " + std::to_string (values.size())
                                         + " values, expected " + std::to_string (rows) + " x " + std::to_string (columns));
        text += "[\n";
        for (int r = 0; r < rows; ++r)
        {
            text += "      ";
            appendVector (text, values.data() + static_cast<size_t> (r) * static_cast<size_t> (columns), columns, what);
            // JSON allows no trailing comma, so the last row gets only the line break.
            text += r + 1 < rows ? ",\n" : "\n";
        }
        text += "    ]";
    }

    void appendArray (std::string& text, const std::vector<float>& values, int expected, const char* what)
    {
        if (values.size() != static_cast<size_t> (expected))
            throw std::invalid_argument (std::string ("model file: ") + what + " has " + std::to_string (values.size())
                                         + " values, expected " + std::to_string (expected));
        appendVector (text, values.data(), expected, what);
    }

    using Json = nlohmann::json;

    // The returned reference points into the parsed document, so it is valid only while that
    // document lives. where is text for the error message, not a path that is looked up.
    const Json& require (const Json& object, const char* key, const char* where)
    {
        if (! object.is_object())
            throw std::runtime_error (std::string ("model file: ") + where + " is not an object");
        const auto found = object.find (key);
        if (found == object.end())
            throw std::runtime_error (std::string ("model file: ") + where + " has no \"" + key + "\"");
        return *found;
    }

    // Integers count as numbers too, so a weight written as 0 or 1 without a decimal point is
    // accepted; null, strings and booleans are not.
    float readNumber (const Json& value, const char* key)
    {
        if (! value.is_number())
            throw std::runtime_error (std::string ("model file: ") + key + " holds something that is not a number");
        return value.get<float>();
    }

    std::vector<float> readArray (const Json& value, size_t expected, const char* key)
    {
        // The type test matters besides the size: the JSON library reports size 1 for a bare
        // number, so without it a plain 0.5 would pass the size check where an array of one is
        // expected.
        if (! value.is_array() || value.size() != expected)
            throw std::runtime_error (std::string ("model file: ") + key + " must be an array of " + std::to_string (expected) + " numbers");
        std::vector<float> result;
        result.reserve (expected);
        for (const auto& element : value)
            result.push_back (readNumber (element, key));
        return result;
    }

    // Flattens the rows so that element [r][c] lands at r * columns + c, the layout appendMatrix
    // writes from. Each row's length is checked by readArray, so ragged rows are rejected even
    // when the total count would match.
    std::vector<float> readMatrix (const Json& value, size_t rows, size_t columns, const char* key)
    {
        if (! value.is_array() || value.size() != rows)
            throw std::runtime_error (std::string ("model file: ") + key + " must be an array of " + std::to_string (rows) + " rows");
        std::vector<float> result;
        result.reserve (rows * columns);
        for (const auto& row : value)
        {
            const auto values = readArray (row, columns, key);
            result.insert (result.end(), values.begin(), values.end());
        }
        return result;
    }
} // namespace

std::string toModelJson (const ModelWeights& weights)
{
    if (weights.inputSize < 1)
        throw std::invalid_argument ("model file: input size must be at least 1");

    std::string text;
    // Only a size hint: 160 rows of 43 values (one input weight, 40 hidden weights, two biases) at
    // 16 characters each, plus 1024 for the rest. A larger input size just makes the string grow.
    text.reserve (static_cast<size_t> (gateRows) * (hiddenSize + 3) * 16 + 1024);

    text += "{\n  \"model_data\": {\n";
    text += "    \"model\": \"SimpleRNN\",\n";
    text += "    \"input_size\": " + std::to_string (weights.inputSize) + ",\n";
    text += "    \"skip\": 1,\n";
    text += "    \"output_size\": 1,\n";
    text += "    \"unit_type\": \"LSTM\",\n";
    text += "    \"num_layers\": 1,\n";
    text += "    \"hidden_size\": " + std::to_string (hiddenSize) + ",\n";
    text += "    \"bias_fl\": true";
    // Zero, negative and NaN rates all fail this comparison and leave the key out; infinity passes
    // it and is caught by the test inside.
    if (weights.sampleRate > 0.0)
    {
        if (! std::isfinite (weights.sampleRate))
            throw std::invalid_argument ("model file: the sample rate is not finite");
        char rate[32];
        // Without a precision argument to_chars gives the shortest text that reads back as the
        // same double: 96000.0 becomes 96000, an integer in JSON, which the reader accepts as a
        // number.
        const auto result = std::to_chars (rate, rate + sizeof rate, weights.sampleRate);
        text += ",\n    \"sample_rate\": ";
        text.append (rate, result.ptr);
    }
    text += "\n";
    text += "  },\n  \"state_dict\": {\n";

    text += "    \"rec.weight_ih_l0\": ";
    appendMatrix (text, weights.weightIh, gateRows, weights.inputSize, "rec.weight_ih_l0");
    text += ",\n    \"rec.weight_hh_l0\": ";
    appendMatrix (text, weights.weightHh, gateRows, hiddenSize, "rec.weight_hh_l0");
    text += ",\n    \"rec.bias_ih_l0\": ";
    appendArray (text, weights.biasIh, gateRows, "rec.bias_ih_l0");
    text += ",\n    \"rec.bias_hh_l0\": ";
    appendArray (text, weights.biasHh, gateRows, "rec.bias_hh_l0");
    // The extra brackets around the array make this a matrix of one row and 40 columns, the shape
    // fromModelJson expects. The bias below is likewise an array of one.
    text += ",\n    \"lin.weight\": [";
    appendArray (text, weights.linWeight, hiddenSize, "lin.weight");
    text += "],\n    \"lin.bias\": [";
    appendFloat (text, weights.linBias, "lin.bias");
    text += "]\n  }\n}\n";
    return text;
}

ModelWeights fromModelJson (const std::string& text)
{
    Json root;
    try
    {
        root = Json::parse (text);
    }
    catch (const Json::parse_error& error)
    {
        // Converts the library's exception so that callers meet the same type for malformed text
        // as for a missing or misshapen entry.
        throw std::runtime_error (std::string ("model file: not valid JSON: ") + error.what());
    }

    const auto& modelData = require (root, "model_data", "the file");
    const auto& inputSizeValue = require (modelData, "input_size", "\"model_data\"");
    // The type test comes first because get would convert a fraction such as 1.5 silently. The
    // range is checked as long long, before the value is narrowed to int and used as the column
    // count of the input matrix.
    if (! inputSizeValue.is_number_integer() || inputSizeValue.get<long long>() < 1 || inputSizeValue.get<long long>() > 16)
        throw std::runtime_error ("model file: \"input_size\" must be a small positive integer");

    const auto& hiddenSizeValue = require (modelData, "hidden_size", "\"model_data\"");
    // The size is a compile-time constant, so a file for any other size is refused here rather
    // than at the first matrix.
    if (! hiddenSizeValue.is_number_integer() || hiddenSizeValue.get<long long>() != hiddenSize)
        throw std::runtime_error ("model file: \"hidden_size\" must be " + std::to_string (hiddenSize));

    ModelWeights weights;
    weights.inputSize = inputSizeValue.get<int>();
    // An optional key: when it is missing, sampleRate keeps the value ModelWeights starts with.
    // modelData is known to be an object by now, since require has already looked keys up in it.
    if (const auto rate = modelData.find ("sample_rate"); rate != modelData.end())
    {
        if (! rate->is_number() || ! (rate->get<double>() > 0.0))
            throw std::runtime_error ("model file: \"sample_rate\" must be a positive number");
        weights.sampleRate = rate->get<double>();
    }

    const auto& stateDict = require (root, "state_dict", "the file");
    const auto inputs = static_cast<size_t> (weights.inputSize);
    // The gate rows are copied in the order the file has them; the reordering to the trainer's
    // parameter rows is no part of this step.
    weights.weightIh = readMatrix (require (stateDict, "rec.weight_ih_l0", "\"state_dict\""), gateRows, inputs, "rec.weight_ih_l0");
    weights.weightHh = readMatrix (require (stateDict, "rec.weight_hh_l0", "\"state_dict\""), gateRows, hiddenSize, "rec.weight_hh_l0");
    weights.biasIh = readArray (require (stateDict, "rec.bias_ih_l0", "\"state_dict\""), gateRows, "rec.bias_ih_l0");
    weights.biasHh = readArray (require (stateDict, "rec.bias_hh_l0", "\"state_dict\""), gateRows, "rec.bias_hh_l0");
    weights.linWeight = readMatrix (require (stateDict, "lin.weight", "\"state_dict\""), 1, hiddenSize, "lin.weight");
    // Indexing [0] relies on readArray having thrown unless there is exactly one element.
    weights.linBias = readArray (require (stateDict, "lin.bias", "\"state_dict\""), 1, "lin.bias")[0];
    return weights;
}

} // namespace tavo::training
