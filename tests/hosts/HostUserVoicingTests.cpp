// A user voicing through the built bundles: a preset that holds one (written by tavo-render
// from a model file that is then deleted) plays in each hosted format as the renderer plays it,
// the host gets the same state back, and a state without a voicing is the plain state again.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace tavo::hosts;

namespace
{
// The plug-in's own state travels inside each host format's state: VST3 hosts keep it (with
// the framework's private data after it) as the component state, LV2 hosts as a base64 string
// in their Turtle. These find it there and put another in its place, as a host that stored a
// preset's state would.
juce::MemoryBlock pluginStateIn (Format format, const juce::MemoryBlock& hosted)
{
    juce::MemoryBlock state;
    if (format == Format::vst3)
    {
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize()))
            if (auto* component = xml->getChildByName ("IComponent"))
                state.fromBase64Encoding (component->getAllSubText());
        // <state> 0 (int64) <private data> <its size (int64)> "JUCEPrivateData"
        const juce::String marker ("JUCEPrivateData");
        const auto size = state.getSize(), markerSize = (size_t) marker.length();
        if (size > markerSize + 16 && juce::String ((const char*) state.getData() + size - markerSize, markerSize) == marker)
        {
            juce::int64 privateSize = 0;
            std::memcpy (&privateSize, (const char*) state.getData() + size - markerSize - 8, 8);
            state.setSize (size - markerSize - 8 - (size_t) privateSize - 8);
        }
        return state;
    }

    const juce::String text (static_cast<const char*> (hosted.getData()), hosted.getSize());
    for (int start = text.indexOfChar ('"'); start >= 0; start = text.indexOfChar (start + 1, '"'))
    {
        const auto end = text.indexOfChar (start + 1, '"');
        if (end < 0)
            break;
        juce::MemoryBlock decoded;
        if (decoded.fromBase64Encoding (text.substring (start + 1, end)) && decoded.getSize() > 4 && std::memcmp (decoded.getData(), "TAVO", 5) == 0)
            return decoded;
        start = end;
    }
    return state;
}

juce::MemoryBlock withPluginState (Format format, const juce::MemoryBlock& hosted, const juce::MemoryBlock& state)
{
    if (format == Format::vst3)
    {
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")->addTextElement (state.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (xml, result);
        return result;
    }

    const auto old = pluginStateIn (format, hosted).toBase64Encoding();
    auto text = juce::String (static_cast<const char*> (hosted.getData()), hosted.getSize());
    EXPECT_TRUE (text.contains (old));
    text = text.replace (old, state.toBase64Encoding());
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

class HostedUserVoicing : public testing::TestWithParam<Format>
{
};

TEST_P (HostedUserVoicing, APresetWithAVoicingPlaysAsTheRendererAndComesBackFromTheHost)
{
    const auto format = GetParam();
    const auto folder = scratchFolder ("user-voicing-" + toString (format));
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    // A capture recorded at 96 kHz: at 48 kHz it runs 2x oversampled, without the voicing's colour.
    const auto capture = folder.getChildFile ("capture.json");
    const auto model = juce::File (TAVO_MODELS_DIR "/modelCL.json").loadFileAsString();
    ASSERT_TRUE (model.contains ("\"bias_fl\": true"));
    ASSERT_TRUE (capture.replaceWithText (model.replace ("\"bias_fl\": true", "\"bias_fl\": true, \"sample_rate\": 96000")));

    const auto input = makeTestSignal (2, rate, 2.0, 11);
    const auto inputFile = folder.getChildFile ("in.wav");
    ASSERT_TRUE (writeFloatWav (inputFile, input, rate));
    const auto render = [&] (const juce::String& name, bool withVoicing)
    {
        juce::StringArray arguments{inputFile.getFullPathName(), folder.getChildFile (name + ".wav").getFullPathName(), "--block",
            juce::String (blockSize), "--set", "driveKnob=1", "--set", "AGButton=0", "--save-preset", folder.getChildFile (name + ".rcp").getFullPathName()};
        if (withVoicing)
            arguments.addArray ({"--voicing", capture.getFullPathName()});
        juce::String log;
        EXPECT_EQ (runRenderer (arguments, log), 0) << log;
        juce::AudioBuffer<float> rendered;
        double renderedRate = 0.0;
        EXPECT_TRUE (readWav (folder.getChildFile (name + ".wav"), rendered, renderedRate));
        return rendered;
    };
    const auto rendered = render ("user", true);
    const auto plain = render ("plain", false);
    ASSERT_TRUE (capture.deleteFile()); // the preset carries the weights

    juce::MemoryBlock userState, plainState;
    ASSERT_TRUE (folder.getChildFile ("user.rcp").loadFileAsData (userState));
    ASSERT_TRUE (folder.getChildFile ("plain.rcp").loadFileAsData (plainState));
    ASSERT_GT (userState.getSize(), plainState.getSize() + 20000);

    auto plugin = loadPlugin (format, rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    ASSERT_GT (pluginStateIn (format, hostState).getSize(), 100u);
    const auto userHostState = withPluginState (format, hostState, userState);
    plugin->setStateInformation (userHostState.getData(), (int) userHostState.getSize());
    const auto hosted = processInBlocks (*plugin, input, rate, blockSize);
    ASSERT_TRUE (allFinite (hosted));

    const auto difference = maxAbsDifference (rendered, hosted);
    std::cout << toString (format) << ": max |renderer - host| with a user voicing = " << difference
              << ", the voicing's effect = " << maxAbsDifference (rendered, plain) << "\n";
    // As with a voicing switch set by the state: the LV2 wrapper prepares before any state
    // arrives, so the user voicing takes over through a switch sequence in the first blocks and
    // its network starts later than the renderer's (AUTOGAIN is off, so the estimate cannot
    // carry the difference on). A second later the two networks' states have converged to
    // about -100 dB; VST3 is bit for bit the renderer's.
    const auto half = input.getNumSamples() / 2;
    const auto secondHalf = [half] (const juce::AudioBuffer<float>& b)
    { return juce::AudioBuffer<float> (const_cast<float* const*> (b.getArrayOfReadPointers()), b.getNumChannels(), half, b.getNumSamples() - half); };
    const auto settled = maxAbsDifference (secondHalf (rendered), secondHalf (hosted));
    std::cout << "  second half: " << settled << "\n";
    if (format == Format::lv2)
        EXPECT_LE (settled, 1.0e-4);
    else
        EXPECT_LE (difference, 1.0e-6);
    EXPECT_GT (maxAbsDifference (rendered, plain), 1.0e-2);

    juce::MemoryBlock back;
    plugin->getStateInformation (back);
    EXPECT_EQ (pluginStateIn (format, back), userState);

    const auto plainHostState = withPluginState (format, back, plainState);
    plugin->setStateInformation (plainHostState.getData(), (int) plainHostState.getSize());
    plugin->getStateInformation (back);
    EXPECT_EQ (pluginStateIn (format, back), plainState);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedUserVoicing, testing::Values (Format::vst3, Format::lv2),
    [] (const testing::TestParamInfo<Format>& info)
    { return toString (info.param); });
} // namespace
