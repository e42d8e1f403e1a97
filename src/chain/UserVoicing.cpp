/*
 * Turns a model file, or the copy of one kept in saved state, into a voicing with equal left and
 * right networks, or into a message saying why it was refused. A file passes from
 * readUserVoicingFile() to parseUserVoicing(), a state child through fromStateChild(), and both
 * paths end in finish(), which checks the weights and encodes the blob that toStateChild() stores.
 * Apart from loading, chooseCapturePlayback() picks the oversampling that brings the host closest
 * to a capture's rate, and describeCapturePlayback() tells the user when that is not close enough.
 */
#include "UserVoicing.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

#include <sys/stat.h>

namespace tavo
{
const juce::Identifier userVoicingType{"UserVoicing"};

namespace
{
    using Json = nlohmann::json;

    const juce::Identifier slotId{"slot"}, fileId{"file"}, sampleRateId{"sampleRate"}, weightsId{"weights"};

    // Trained voicing networks keep their weights within a few units. Far larger ones are no
    // voicing, and products of such weights with a loud input would leave the float range
    // inside the network, where they would turn into NaN for good.
    constexpr float maximumWeight = 1000.0f;

    // The weights in the state: the input count (1 or 2) as a little-endian 32-bit integer,
    // then the fused gate matrix column by column and the dense layer with its bias, as
    // little-endian 32-bit floats (the network's own layout, see LstmNetwork.h).
    template <int N>
    constexpr std::size_t encodedSize() noexcept
    {
        // Four bytes for the input count and four per float, the last being the dense layer's
        // bias. decode() accepts only this exact size, so changing the hidden size makes earlier
        // saved voicings unreadable.
        return 4 + 4 * (sizeof (LstmNetwork<N>::gateWeights) / sizeof (float) + (std::size_t) lstmHiddenSize + 1);
    }

    // nlohmann's messages start with "[json.exception.type_error.302] "; the user needs the rest.
    juce::String jsonReason (const std::exception& error)
    {
        const juce::String what (error.what());
        return what.startsWithChar ('[') ? what.fromFirstOccurrenceOf ("] ", false, false) : what;
    }

    // Returns an empty string when the weights pass, otherwise a sentence fragment that finish()
    // completes with its prefix and full stop.
    template <int N>
    juce::String checkWeights (const LstmNetwork<N>& network)
    {
        float largest = 0.0f;
        const auto check = [&largest] (const float* values, std::size_t count)
        {
            for (std::size_t i = 0; i < count; ++i)
            {
                // Tested before the maximum is taken, because a NaN compares false and would slip
                // through std::max unnoticed.
                if (!std::isfinite (values[i]))
                    return false;
                largest = std::max (largest, std::abs (values[i]));
            }
            return true;
        };
        if (!check (network.gateWeights, sizeof (network.gateWeights) / sizeof (float)) || !check (network.dense, lstmHiddenSize + 1))
            return "its weights are not all finite numbers";
        if (largest > maximumWeight)
            return "it has a weight of " + juce::String (largest, 1) + "; a trained voicing keeps every weight within " + juce::String (maximumWeight, 0);
        return {};
    }

    juce::String checkNetwork (const RT_LSTM& network)
    {
        // Any size but 1 is taken as the conditioned network, so callers must have settled on 1 or
        // 2 inputs beforehand.
        return network.inputSize == 1 ? checkWeights (network.plainNetwork) : checkWeights (network.conditionedNetwork);
    }

    template <int N>
    void encode (const LstmNetwork<N>& network, juce::MemoryBlock& out)
    {
        // Starts from the beginning of the block, which is trimmed to the bytes written when the
        // stream is destroyed on return.
        juce::MemoryOutputStream stream (out, false);
        stream.writeInt (N);
        for (auto v : network.gateWeights)
            stream.writeFloat (v);
        for (auto v : network.dense)
            stream.writeFloat (v);
    }

    template <int N>
    bool decode (const juce::MemoryBlock& in, LstmNetwork<N>& network)
    {
        // Checked before reading, since a stream that runs out hands back zeros, which would pass
        // for weights.
        if (in.getSize() != encodedSize<N>())
            return false;
        juce::MemoryInputStream stream (in, false);
        // Skips the input count; the caller has already used it to choose N.
        stream.readInt();
        for (auto& v : network.gateWeights)
            v = stream.readFloat();
        for (auto& v : network.dense)
            v = stream.readFloat();
        return true;
    }

    // Finishes a voicing whose left network is loaded: checks it and copies it to the right.
    UserVoicingResult finish (std::unique_ptr<UserVoicing> voicing, const juce::String& prefix)
    {
        if (const auto problem = checkNetwork (voicing->left); problem.isNotEmpty())
            return {nullptr, prefix + problem + "."};

        voicing->right = voicing->left;
        // The blob is written from the loaded network and not kept from the source, so voicings
        // from a file and from saved state have the same form, and differences in JSON layout
        // disappear.
        voicing->weights.reset();
        if (voicing->left.inputSize == 1)
            encode (voicing->left.plainNetwork, voicing->weights);
        else
            encode (voicing->left.conditionedNetwork, voicing->weights);
        return {std::move (voicing), {}};
    }

    juce::String describeNumber (const Json& value)
    {
        return juce::String (value.dump());
    }

    bool isUsableCaptureRate (double rate) noexcept
    {
        // Both limits are themselves accepted.
        return std::isfinite (rate) && rate >= minimumCaptureRate && rate <= maximumCaptureRate;
    }

    juce::String describeRate (double rate)
    {
        return juce::String (juce::roundToInt (rate)) + " Hz";
    }
} // namespace

bool UserVoicing::sameAs (const UserVoicing& other) const noexcept
{
    // Comparing the encoded weights stands in for comparing the networks, since finish() derives
    // one from the other. The file name counts too, so the same weights under another name are a
    // different voicing.
    return fileName == other.fileName && sampleRate == other.sampleRate && weights == other.weights;
}

UserVoicingResult readUserVoicingFile (const juce::File& file)
{
    const auto prefix = "Cannot load " + file.getFileName() + ": ";

    // A pipe or a device could block the message thread for good; a folder yields nothing.
    struct stat info;
    // stat() follows symbolic links, so a link to a regular file is accepted and judged by its
    // target's size.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {nullptr, prefix + "the file does not exist."};
    if (!S_ISREG (info.st_mode))
        return {nullptr, prefix + "it is not a regular file."};
    if (info.st_size == 0)
        return {nullptr, prefix + "the file is empty."};
    if ((std::uint64_t) info.st_size > maximumVoicingFileSize)
        return {nullptr, prefix + "it is larger than " + juce::String ((int) (maximumVoicingFileSize >> 20)) + " MB; a voicing file is about 160 KB."};

    juce::FileInputStream stream (file);
    if (!stream.openedOk())
        return {nullptr, prefix + "the file cannot be read (" + stream.getStatus().getErrorMessage() + ")."};

    // Never more than the limit, even from a file that grows meanwhile.
    juce::MemoryBlock text;
    // Asks for one byte beyond the limit so that a file which has grown is noticed and refused,
    // not cut off silently. The temporary output stream ends with this statement, which gives the
    // block its final size before it is used.
    const auto numRead = juce::MemoryOutputStream (text, false).writeFromInputStream (stream, (juce::int64) maximumVoicingFileSize + 1);
    if (numRead <= 0 || (std::uint64_t) numRead > maximumVoicingFileSize)
        return {nullptr, prefix + "the file cannot be read whole."};

    // Only the name goes on, without its folder, so the saved state does not carry the user's
    // path.
    return parseUserVoicing (text.getData(), text.getSize(), file.getFileName());
}

UserVoicingResult parseUserVoicing (const void* data, std::size_t size, const juce::String& fileName)
{
    const auto prefix = "Cannot load " + fileName + ": ";
    const auto* text = static_cast<const char*> (data);

    Json root;
    try
    {
        // The range has an explicit end, so the text needs no terminating zero. The remaining
        // arguments mean no callback, exceptions on bad input, and no comments allowed in the
        // JSON.
        root = Json::parse (text, text + size, nullptr, true, false);
    }
    catch (const Json::exception& error)
    {
        return {nullptr, prefix + "it is not a model file (" + jsonReason (error) + ")."};
    }

    // The object tests guard the lookups that follow, which lie outside the try blocks: operator[]
    // with a key throws on a string or a number, and on this non-const root it would insert a
    // missing key.
    if (!root.is_object() || !root.contains ("model_data") || !root["model_data"].is_object() || !root.contains ("state_dict"))
        return {nullptr, prefix + "it is not a model file (it needs \"model_data\" and \"state_dict\")."};

    const auto& modelData = root["model_data"];
    const auto misfit = prefix + "its network does not fit TAVO, whose networks are one LSTM layer of 40 units with 1 or 2 inputs and 1 output: ";

    // The loader reads only input_size; the other fields, when present, must describe the
    // network it builds.
    const auto isInteger = [] (const Json& v, long long expected)
    { return v.is_number_integer() && v.get<long long>() == expected; };
    // Through a const reference, operator[] on a missing key is undefined, so each lookup is
    // preceded by contains().
    if (modelData.contains ("unit_type") && modelData["unit_type"] != "LSTM")
        return {nullptr, misfit + "its unit_type is " + describeNumber (modelData["unit_type"]) + "."};
    // The number must be stored as an integer: 1 passes, while 1.0 and "1" are refused. Testing
    // the type first also keeps get() from throwing.
    if (modelData.contains ("num_layers") && !isInteger (modelData["num_layers"], 1))
        return {nullptr, misfit + "it has " + describeNumber (modelData["num_layers"]) + " layers."};
    if (modelData.contains ("hidden_size") && !isInteger (modelData["hidden_size"], lstmHiddenSize))
        return {nullptr, misfit + "it has " + describeNumber (modelData["hidden_size"]) + " hidden units."};
    if (modelData.contains ("output_size") && !isInteger (modelData["output_size"], 1))
        return {nullptr, misfit + "it has " + describeNumber (modelData["output_size"]) + " outputs."};
    // Unlike the fields above, this one is required, as it decides which of the two networks is
    // loaded and later checked and encoded.
    if (!modelData.contains ("input_size") || !(isInteger (modelData["input_size"], 1) || isInteger (modelData["input_size"], 2)))
        return {nullptr, misfit + "its input_size is " + (modelData.contains ("input_size") ? describeNumber (modelData["input_size"]) : juce::String ("missing")) + "."};

    auto voicing = std::make_unique<UserVoicing>();
    voicing->fileName = fileName;

    // The rate is optional; without it the voicing keeps the default of UserVoicing.
    if (modelData.contains ("sample_rate"))
    {
        const auto& rate = modelData["sample_rate"];
        if (!rate.is_number() || !isUsableCaptureRate (rate.get<double>()))
            return {nullptr, prefix + "its sample_rate is " + describeNumber (rate) + "; it must be a number of Hz from " + juce::String (minimumCaptureRate, 0) + " to " + juce::String (maximumCaptureRate, 0) + "."};
        voicing->sampleRate = rate.get<double>();
    }

    try
    {
        // Wrong matrix shapes or types surface here as JSON exceptions, and are reported as a
        // network that does not fit.
        voicing->left.load_json (text, size);
    }
    catch (const Json::exception& error)
    {
        return {nullptr, misfit + jsonReason (error) + "."};
    }

    return finish (std::move (voicing), prefix);
}

juce::ValueTree toStateChild (const UserVoicing& voicing, int slot)
{
    juce::ValueTree child (userVoicingType);
    child.setProperty (slotId, slot, nullptr);
    child.setProperty (fileId, voicing.fileName, nullptr);
    // Left out when there is no capture rate; fromStateChild() takes the missing property to mean
    // just that.
    if (voicing.isCapture())
        child.setProperty (sampleRateId, voicing.sampleRate, nullptr);
    child.setProperty (weightsId, voicing.weights, nullptr);
    return child;
}

UserVoicingResult fromStateChild (const juce::ValueTree& child, int& slot)
{
    // Stays 0 on every refusal and is set only after the last check, so a caller never sees a slot
    // number without a voicing.
    slot = 0;
    const auto refused = [] (const juce::String& why)
    { return UserVoicingResult{nullptr, "a voicing stored in this state was left out: " + why + "."}; };

    if (!child.hasType (userVoicingType))
        return refused ("not a voicing");

    const auto& slotValue = child[slotId];
    // Compared in 64 bits before narrowing: 4294967297 would turn into slot 1 as an int. A slot
    // stored as text is refused by the type test.
    if (!(slotValue.isInt() || slotValue.isInt64()) || (juce::int64) slotValue < 1 || (juce::int64) slotValue > numVoicingSlots)
        return refused ("its slot is not 1 to 8");

    const auto& name = child[fileId];
    if (!name.isString() || name.toString().isEmpty() || name.toString().length() > 255)
        return refused ("its file name is missing or too long");

    auto voicing = std::make_unique<UserVoicing>();
    voicing->fileName = name.toString();

    if (const auto* rate = child.getPropertyPointer (sampleRateId))
    {
        if (!(rate->isDouble() || rate->isInt() || rate->isInt64()) || !isUsableCaptureRate ((double) *rate))
            return refused ("its sample rate is unusable");
        voicing->sampleRate = (double) *rate;
    }

    const auto* weights = child[weightsId].getBinaryData();
    // A property that is missing or not binary gives a null pointer. Four bytes are the least from
    // which the input count can be read.
    if (weights == nullptr || weights->getSize() < 4)
        return refused ("it holds no weights");

    const auto inputs = (int) juce::ByteOrder::littleEndianInt (weights->getData());
    auto& network = voicing->left;
    network.inputSize = inputs;
    // The count must agree with the size: a blob that claims one input but has the length of a
    // two-input network fails in decode(), and any other count is refused without decoding.
    const auto decoded = inputs == 1 ? decode (*weights, network.plainNetwork) : inputs == 2 && decode (*weights, network.conditionedNetwork);
    if (!decoded)
        return refused ("its weights have the wrong size");

    // Stored weights pass the same finite and magnitude checks as those from a file. The empty
    // prefix leaves the bare reason, whose full stop is trimmed below because refused() adds its
    // own.
    auto result = finish (std::move (voicing), {});
    if (result.voicing == nullptr)
        return refused (result.error.trimCharactersAtEnd ("."));

    slot = (int) slotValue;
    return result;
}

CapturePlayback chooseCapturePlayback (double captureRate, double hostRate) noexcept
{
    // Written as negations so that NaN is caught along with zero and negative rates. The answer is
    // then 1x and marked exact, as there is no rate to miss.
    if (!(captureRate > 0.0) || !(hostRate > 0.0))
        return {1, hostRate, true};

    CapturePlayback best{1, hostRate, false};
    // The logarithm measures the ratio, so half the capture rate and twice it are equally far off.
    // A 48 kHz host with a 96 kHz capture starts at 0.69 and reaches 0 at factor 2.
    auto bestDistance = std::abs (std::log (hostRate / captureRate));
    for (int factor : {2, 4})
    {
        const auto distance = std::abs (std::log (hostRate * factor / captureRate));
        // Strictly less, so a tie keeps the lower factor and its smaller processing load.
        if (distance < bestDistance)
        {
            best = {factor, hostRate * factor, false};
            bestDistance = distance;
        }
    }
    // A tolerance of 0.01 %, or 4.8 Hz at 48 kHz, absorbs small deviations in a stated rate.
    best.exact = std::abs (best.rate - captureRate) <= 1.0e-4 * captureRate;
    return best;
}

juce::String describeCapturePlayback (const UserVoicing& voicing, double hostRate)
{
    // An empty string means there is nothing to tell the user: no capture, no known host rate yet,
    // or a rate that is met.
    if (!voicing.isCapture() || !(hostRate > 0.0))
        return {};

    const auto playback = chooseCapturePlayback (voicing.sampleRate, hostRate);
    if (playback.exact)
        return {};

    // For example, a 48 kHz capture in a 44.1 kHz session stays at 1x, and 44100 / 48000 - 1 =
    // -0.081 is reported as 8 %.
    const auto percent = juce::roundToInt (100.0 * std::abs (playback.rate / voicing.sampleRate - 1.0));
    return voicing.fileName + " was recorded at " + describeRate (voicing.sampleRate) + ", a rate this session (" + describeRate (hostRate) + ") cannot run it at: no oversampling (1x, 2x or 4x) reaches it. TAVO runs it at " + describeRate (playback.rate) + (playback.factor > 1 ? " (" + juce::String (playback.factor) + "x)" : juce::String()) + ", so its tone and timing are off by about " + juce::String (percent) + " % against the device. Record at " + describeRate (hostRate) + " or " + describeRate (2 * hostRate) + " for sessions at this rate.";
}

} // namespace tavo
