// What a host sees of the built bundles: the parameters, the latency report and the saved
// state, through JUCE's VST3 and LV2 hosting.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>

using namespace tavo::hosts;

namespace
{
class HostedTavo : public testing::TestWithParam<Format>
{
};

std::string formatName (const testing::TestParamInfo<Format>& info)
{
    return toString (info.param);
}

// The value in the parameter's own units of a host-normalised value.
float denormalise (const ParameterInfo& info, float normalised)
{
    return info.minimum + normalised * (info.maximum - info.minimum);
}

TEST_P (HostedTavo, ShowsTheThirteenParametersWithTheirNamesDefaultsAndText)
{
    auto plugin = loadPlugin (GetParam(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "TAVO");
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    const auto parameters = ownParameters (*plugin);
    ASSERT_EQ (parameters.size(), 13);

    // The VST3 host keeps the plug-in's order; the LV2 host lists parameters by URI.
    if (GetParam() == Format::vst3)
    {
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ (parameters[i]->getName (1024), juce::String (expectedParameters()[(size_t) i].name)) << "position " << i;
    }

    for (const auto& info : expectedParameters())
    {
        SCOPED_TRACE (info.id);
        auto* parameter = findParameter (*plugin, info.id);
        ASSERT_NE (parameter, nullptr) << "the host does not show \"" << info.name << "\"";

        EXPECT_NEAR (denormalise (info, parameter->getDefaultValue()), info.defaultValue, 1.0e-4f * (info.maximum - info.minimum));
        EXPECT_NEAR (denormalise (info, parameter->getValue()), info.defaultValue, 1.0e-4f * (info.maximum - info.minimum));
        EXPECT_EQ (parameter->getNumSteps() == 2, info.isSwitch);

        const auto text = parameter->getText (parameter->getDefaultValue(), 1024);
        if (GetParam() == Format::vst3)
        {
            // The plug-in's own text and label (the label is the parameter ID).
            EXPECT_EQ (text, juce::String (info.defaultText));
            EXPECT_EQ (parameter->getLabel(), juce::String (info.id));
        }
        else if (info.isSwitch)
        {
            EXPECT_EQ (text, juce::String (info.defaultText));
        }
        else
        {
            // LV2 has no text conversion: the host prints the number itself.
            EXPECT_NEAR (text.getFloatValue(), info.defaultValue, 1.0e-3f);
        }
    }

    // The ends of the drive range, set from the host.
    auto* drive = findParameter (*plugin, "driveKnob");
    ASSERT_NE (drive, nullptr);
    const auto expectedTop = GetParam() == Format::vst3 ? "1.5000" : "1.5";
    EXPECT_EQ (drive->getText (1.0f, 1024), expectedTop);
    drive->setValueNotifyingHost (1.0f);
    EXPECT_NEAR (getParameter (*plugin, "driveKnob"), 1.5f, 1.0e-4f);
    drive->setValueNotifyingHost (0.0f);
    EXPECT_NEAR (getParameter (*plugin, "driveKnob"), 0.01f, 1.0e-4f);
}

// The latency the renderer reports for the processor at this rate. Each format's case renders
// into a folder of its own: ctest runs them side by side.
int rendererLatency (double sampleRate, Format format)
{
    const auto folder = scratchFolder ("latency-" + juce::String ((int) sampleRate) + "-" + toString (format));
    const auto input = folder.getChildFile ("in.wav");
    EXPECT_TRUE (writeFloatWav (input, makeTestSignal (2, sampleRate, 0.05), sampleRate));

    juce::String log;
    const auto exitCode = runRenderer ({input.getFullPathName(), folder.getChildFile ("out.wav").getFullPathName()}, log);
    EXPECT_EQ (exitCode, 0) << log;
    const auto line = log.fromFirstOccurrenceOf ("latency:", false, false).trimStart();
    return line.containsAnyOf ("0123456789") ? line.getIntValue() : -1;
}

TEST_P (HostedTavo, ReportsTheProcessorsLatency)
{
    for (const auto sampleRate : {44100.0, 96000.0})
    {
        SCOPED_TRACE (sampleRate);
        const auto expected = rendererLatency (sampleRate, GetParam());
        ASSERT_GE (expected, 0) << "the renderer printed no latency";

        auto plugin = loadPlugin (GetParam(), sampleRate, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (sampleRate, 512);

        // VST3 reports it through the message loop after preparation, LV2 with the first block.
        if (GetParam() == Format::lv2)
            processSilence (*plugin, 512);
        const auto latency = waitForLatency (*plugin);
        EXPECT_EQ (latency, expected);
        std::cout << toString (GetParam()) << " latency at " << sampleRate << " Hz: " << latency << " samples\n";
        RecordProperty ("latency_" + std::to_string ((int) sampleRate), latency);
        plugin->releaseResources();
    }
}

const std::map<juce::String, float> savedSettings{
    {"driveKnob", 0.8f},
    {"drymixKnob", 70.0f},
    {"lpKnob", 12000.0f},
    {"hpKnob", 60.0f},
    {"intrimKnob", -3.0f},
    {"OVDButton", 1.0f},
    {"ultraButton", 1.0f},
    {"AGButton", 0.0f},
};

const std::map<juce::String, float> otherSettings{
    {"driveKnob", 0.2f},
    {"drymixKnob", 10.0f},
    {"lpKnob", 9000.0f},
    {"hpKnob", 100.0f},
    {"intrimKnob", 6.0f},
    {"OVDButton", 0.0f},
    {"ultraButton", 0.0f},
    {"AGButton", 1.0f},
};

void apply (juce::AudioPluginInstance& plugin, const std::map<juce::String, float>& settings)
{
    for (const auto& [id, value] : settings)
        setParameter (plugin, id, value);
}

void expectSettings (juce::AudioPluginInstance& plugin, const std::map<juce::String, float>& settings)
{
    for (const auto& [id, value] : settings)
    {
        const auto& info = expectedParameter (id);
        EXPECT_NEAR (getParameter (plugin, id), value, 1.0e-3f * (info.maximum - info.minimum)) << id;
    }
}

// Lets the plug-in and host exchange what they owe each other: LV2 carries parameter changes
// both ways in blocks, VST3 notifies through the message loop.
void settle (juce::AudioPluginInstance& plugin)
{
    processSilence (plugin, 512);
    pumpMessages (50);
    processSilence (plugin, 512);
    pumpMessages (50);
}

TEST_P (HostedTavo, RestoresItsSavedStateInTheSameAndInANewInstance)
{
    auto plugin = loadPlugin (GetParam(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    apply (*plugin, savedSettings);
    settle (*plugin);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    apply (*plugin, otherSettings);
    settle (*plugin);
    expectSettings (*plugin, otherSettings);

    plugin->setStateInformation (state.getData(), (int) state.getSize());
    settle (*plugin);
    expectSettings (*plugin, savedSettings);
    plugin->releaseResources();

    // A project reopened: a fresh instance gets the blob before it is prepared.
    auto reopened = loadPlugin (GetParam(), 48000.0, 512);
    ASSERT_NE (reopened, nullptr);
    reopened->setStateInformation (state.getData(), (int) state.getSize());
    reopened->prepareToPlay (48000.0, 512);
    settle (*reopened);
    expectSettings (*reopened, savedSettings);
    reopened->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedTavo, testing::Values (Format::vst3, Format::lv2), formatName);
} // namespace
