// The offline renderer and a real host must produce the same audio: tavo-render is run on a
// generated file, the same file goes through each hosted bundle with the same settings and
// block size, and the two results are compared sample by sample.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace tavo::hosts;

namespace
{
struct RenderCase
{
    const char* name;
    double sampleRate;
    int blockSize;
    int numChannels;
    std::vector<std::pair<const char*, float>> settings;
};

const RenderCase renderCases[] = {
    {"Defaults48k", 48000.0, 512, 2, {}},
    {"OverdriveMix48k", 48000.0, 256, 2, {{"driveKnob", 0.8f}, {"OVDButton", 1.0f}, {"drymixKnob", 70.0f}, {"lpKnob", 12000.0f}}},
    {"UltraCompSideChain44k", 44100.0, 333, 2, {{"ultraButton", 1.0f}, {"CLButton", 1.0f}, {"HPSButton", 1.0f}, {"driveKnob", 1.2f}, {"AGButton", 0.0f}}},
    {"DriveTone48k", 48000.0, 128, 2, {{"driveKnob", 0.9f}, {"drymixKnob", 50.0f}, {"lpKnob", 10000.0f}, {"hpKnob", 80.0f}, {"AGButton", 0.0f}}},
    {"Trims96k", 96000.0, 1024, 2, {{"intrimKnob", 6.0f}, {"outtrimKnob", -4.5f}, {"outPKnob", 3.0f}, {"hpKnob", 90.0f}, {"driveKnob", 0.5f}}},
};

void PrintTo (const RenderCase& renderCase, std::ostream* os)
{
    *os << renderCase.name;
}

using Param = std::tuple<Format, RenderCase>;

class RendererMatchesHost : public testing::TestWithParam<Param>
{
};

TEST_P (RendererMatchesHost, SampleForSample)
{
    const auto& [format, renderCase] = GetParam();
    const auto folder = scratchFolder (juce::String ("match-") + renderCase.name + "-" + toString (format));
    const auto inputFile = folder.getChildFile ("in.wav");
    const auto outputFile = folder.getChildFile ("out.wav");

    const auto input = makeTestSignal (renderCase.numChannels, renderCase.sampleRate, 2.0, 7);
    ASSERT_TRUE (writeFloatWav (inputFile, input, renderCase.sampleRate));

    juce::StringArray arguments{inputFile.getFullPathName(), outputFile.getFullPathName(), "--block", juce::String (renderCase.blockSize)};
    for (const auto& [id, value] : renderCase.settings)
        arguments.addArray ({"--set", juce::String (id) + "=" + juce::String (value)});
    juce::String log;
    ASSERT_EQ (runRenderer (arguments, log), 0) << log;

    juce::AudioBuffer<float> rendered;
    double renderedRate = 0.0;
    ASSERT_TRUE (readWav (outputFile, rendered, renderedRate));
    ASSERT_EQ (renderedRate, renderCase.sampleRate);
    ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());

    auto plugin = loadPlugin (format, renderCase.sampleRate, renderCase.blockSize);
    ASSERT_NE (plugin, nullptr);

    // Set as the renderer sets them: before preparation. The LV2 host hands parameter changes
    // over only with a block, and its prepareToPlay makes a new plug-in instance from the
    // current state, so for LV2 the settings travel as state, taken from a donor instance.
    if (format == Format::vst3)
    {
        for (const auto& [id, value] : renderCase.settings)
            setParameter (*plugin, id, value);
        pumpMessages (20);
    }
    else if (!renderCase.settings.empty())
    {
        auto donor = loadPlugin (format, renderCase.sampleRate, renderCase.blockSize);
        ASSERT_NE (donor, nullptr);
        donor->prepareToPlay (renderCase.sampleRate, renderCase.blockSize);
        for (const auto& [id, value] : renderCase.settings)
            setParameter (*donor, id, value);
        processSilence (*donor, renderCase.blockSize);
        juce::MemoryBlock state;
        donor->getStateInformation (state);
        donor->releaseResources();
        plugin->setStateInformation (state.getData(), (int) state.getSize());
    }

    const auto hosted = processInBlocks (*plugin, input, renderCase.sampleRate, renderCase.blockSize);

    ASSERT_TRUE (allFinite (hosted));
    for (const auto& [id, value] : renderCase.settings)
        EXPECT_NEAR (getParameter (*plugin, id), value, 1.0e-3f * (expectedParameter (id).maximum - expectedParameter (id).minimum)) << id;

    const auto difference = maxAbsDifference (rendered, hosted);
    std::cout << toString (format) << " " << renderCase.name << ": max |renderer - host| = " << difference
              << " (output RMS " << rms (hosted, 0, hosted.getNumSamples()) << ")\n";
    RecordProperty ("max_difference", std::to_string (difference));
    // JUCE's LV2 wrapper prepares the processor when it is instantiated, before any state or
    // parameter can reach it, so a voicing other than the default one is chosen only at the
    // first block and the fifteen-block switch sequence runs from the default network: a
    // slightly different history (about -65 dB here), not a different sound. Everything else,
    // and every VST3 case, is bit for bit what the renderer produces.
    const auto voicingAfterPreparation = format == Format::lv2 && std::any_of (renderCase.settings.begin(), renderCase.settings.end(), [] (const auto& s)
                                                                      { return juce::StringArray{"CLButton", "OVDButton", "HPSButton"}.contains (s.first) && s.second != 0.0f; });
    EXPECT_LE (difference, voicingAfterPreparation ? 1.0e-3 : 1.0e-6);
    // The comparison means something only if the plug-in did something.
    EXPECT_GT (maxAbsDifference (input, hosted), 1.0e-3);
}

INSTANTIATE_TEST_SUITE_P (Cases, RendererMatchesHost,
    testing::Combine (testing::Values (Format::vst3, Format::lv2), testing::ValuesIn (renderCases)),
    [] (const testing::TestParamInfo<Param>& info)
    {
        return toString (std::get<0> (info.param)) + "_" + std::get<1> (info.param).name;
    });
} // namespace
