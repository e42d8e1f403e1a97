// The thirteen parameters as a host sees them: order, IDs, names, ranges, defaults, labels,
// texts, and how host values land on the grid.

#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using tavo::testing::ProcessorFixture;

struct Expected
{
    const char* id;
    const char* name;
    bool isSwitch;
    float minimum, maximum, interval, defaultValue;
};

// Host order. Knobs first, then switches with ultra before power.
const Expected table[] = {
    {"intrimKnob", "Input Adj", false, -12.0f, 12.0f, 0.1f, 0.0f},
    {"outtrimKnob", "Output Adj", false, -12.0f, 12.0f, 0.1f, 0.0f},
    {"drymixKnob", "Dry Mix", false, 0.0f, 100.0f, 0.001f, 100.0f},
    {"driveKnob", "Compress", false, 0.01f, 1.5f, 0.0001f, 0.01f},
    {"outPKnob", "Output", false, -10.0f, 10.0f, 0.0001f, 0.0f},
    {"lpKnob", "Low Pass Filter", false, 8000.0f, 20000.0f, 0.1f, 20000.0f},
    {"hpKnob", "High Pass Filter", false, 20.0f, 110.0f, 0.1f, 20.0f},
    {"ultraButton", "Ultra Mode", true, 0.0f, 1.0f, 1.0f, 0.0f},
    {"powerButton", "Power Switch", true, 0.0f, 1.0f, 1.0f, 1.0f},
    {"AGButton", "AUTOGAIN", true, 0.0f, 1.0f, 1.0f, 1.0f},
    {"CLButton", "Comp / Limit", true, 0.0f, 1.0f, 1.0f, 0.0f},
    {"OVDButton", "Overdrive", true, 0.0f, 1.0f, 1.0f, 0.0f},
    {"HPSButton", "SideChain", true, 0.0f, 1.0f, 1.0f, 0.0f},
};

TEST (Parameters, ThirteenInHostOrderWithTheirNamesRangesDefaultsAndLabels)
{
    ProcessorFixture f;
    const auto& parameters = f.processor->getParameters();
    ASSERT_EQ (parameters.size(), (int) std::size (table));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& e = table[i];
        SCOPED_TRACE (e.id);

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), e.id);
        EXPECT_EQ (ranged->getVersionHint(), 0);
        EXPECT_EQ (ranged->getName (1024), e.name);
        EXPECT_EQ (ranged->getLabel(), e.id) << "the label is the ID itself";
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (ranged->getParameterIndex(), i);

        if (e.isSwitch)
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
        }
        else
        {
            auto* knob = dynamic_cast<juce::AudioParameterFloat*> (ranged);
            ASSERT_NE (knob, nullptr);
            const auto& range = knob->getNormalisableRange();
            EXPECT_FLOAT_EQ (range.start, e.minimum);
            EXPECT_FLOAT_EQ (range.end, e.maximum);
            EXPECT_FLOAT_EQ (range.interval, e.interval);
            EXPECT_FLOAT_EQ (range.skew, 1.0f);
            EXPECT_FALSE (range.symmetricSkew);
        }

        // The default as the host sees it and as the chain reads it.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), e.defaultValue);
        EXPECT_FLOAT_EQ (f.get (e.id), e.defaultValue);
    }

    // A flat layout: no groups the host would show as folders.
    EXPECT_TRUE (f.processor->getParameterTree().getSubgroups (false).isEmpty());
}

struct TextCase
{
    const char* id;
    float value;
    const char* text;
};

TEST (Parameters, HostTextShowsTheDecimalPlacesOfTheInterval)
{
    // One place for 0.1, three for 0.001, four for 0.0001; whole numbers keep their places.
    const TextCase cases[] = {
        {"intrimKnob", -3.3f, "-3.3"},
        {"intrimKnob", 12.0f, "12.0"},
        {"outtrimKnob", 0.0f, "0.0"},
        {"drymixKnob", 12.345f, "12.345"},
        {"drymixKnob", 100.0f, "100.000"},
        {"driveKnob", 0.0123f, "0.0123"},
        {"driveKnob", 1.5f, "1.5000"},
        {"outPKnob", -9.8765f, "-9.8765"},
        {"lpKnob", 12345.6f, "12345.6"},
        {"hpKnob", 20.0f, "20.0"},
        {"hpKnob", 63.7f, "63.7"},
    };

    ProcessorFixture f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        auto& p = f.parameter (c.id);
        const auto normalised = p.convertTo0to1 (c.value);

        EXPECT_EQ (p.getText (normalised, 0), c.text);
        // Text typed into the host reads back as the same value.
        EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (c.text)), c.value, 1.0e-3f * std::abs (c.value) + 1.0e-6f);

        f.set (c.id, c.value);
        EXPECT_EQ (p.getCurrentValueAsText(), c.text);
    }

    // A host that asks for a short text gets the start of it.
    auto& dryMix = f.parameter ("drymixKnob");
    EXPECT_EQ (dryMix.getText (dryMix.convertTo0to1 (12.345f), 4), "12.3");
}

TEST (Parameters, SwitchesUseTheFrameworkOnOffTexts)
{
    ProcessorFixture f;
    for (const auto& e : table)
    {
        if (!e.isSwitch)
            continue;

        SCOPED_TRACE (e.id);
        auto& p = f.parameter (e.id);
        EXPECT_EQ (p.getText (1.0f, 0), "On");
        EXPECT_EQ (p.getText (0.0f, 0), "Off");
    }
}

TEST (Parameters, DriveExtremesFromTheHost)
{
    ProcessorFixture f;
    auto& drive = f.parameter ("driveKnob");

    drive.setValueNotifyingHost (1.0f);
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 1.5f);

    drive.setValueNotifyingHost (0.0f);
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 0.01f);

    // Out-of-range host values are clamped, not extrapolated.
    drive.setValueNotifyingHost (1.5f);
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 1.5f);
    drive.setValueNotifyingHost (-0.5f);
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 0.01f);
}

struct SnapCase
{
    const char* id;
    float requested; // in the parameter's own units, between two steps
    float snapped;
};

TEST (Parameters, HostValuesBetweenStepsSnapToTheNearestStep)
{
    const SnapCase cases[] = {
        {"intrimKnob", 3.33f, 3.3f},
        {"intrimKnob", 3.36f, 3.4f},
        {"outtrimKnob", -11.96f, -12.0f},
        {"drymixKnob", 12.3456f, 12.346f},
        {"drymixKnob", 99.9994f, 99.999f},
        {"driveKnob", 0.73456f, 0.7346f},
        {"driveKnob", 0.01004f, 0.01f},
        {"outPKnob", 2.34567f, 2.3457f},
        {"lpKnob", 12345.66f, 12345.7f},
        {"lpKnob", 8000.04f, 8000.0f},
        {"hpKnob", 50.04f, 50.0f},
        {"hpKnob", 109.97f, 110.0f},
        {"ultraButton", 0.7f, 1.0f},
        {"CLButton", 0.3f, 0.0f},
    };

    ProcessorFixture f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.requested, 5));
        auto& p = f.parameter (c.id);
        const auto& range = p.getNormalisableRange();

        // The host sends a plain linear position, not one that went through the range first.
        const auto normalised = (c.requested - range.start) / (range.end - range.start);
        p.setValueNotifyingHost (normalised);

        const auto tolerance = range.interval * 0.01f;
        EXPECT_NEAR (f.get (c.id), c.snapped, tolerance);
        EXPECT_NEAR (p.convertFrom0to1 (p.getValue()), c.snapped, tolerance);
    }
}

} // namespace
