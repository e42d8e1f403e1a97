/*
 * Builds the set of host-visible parameters, seven stepped ranges and six on/off switches. The
 * processor's constructor hands the result to its state tree, then finds each live value and
 * default by the same ID strings. Saved state is also filtered by these IDs, so a renamed one
 * loses its stored value and its lookup.
 */
#include "PluginProcessor.h"

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// Every label is the parameter's own ID, and the framework's default text conversions apply
// (decimal places from the interval).
void addKnob (Layout& layout, const char* id, const char* name, float minimum, float maximum, float interval, float defaultValue)
{
    // Values snap to steps counted from the minimum: with -12 and 0.1, 3.14 becomes 3.1.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{id},
        name,
        juce::NormalisableRange<float> (minimum, maximum, interval),
        defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (id)));
}

// The state tree exposes a switch as a float too, so a true default reads back as 1.0.
void addSwitch (Layout& layout, const char* id, const char* name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{id},
        name,
        defaultValue,
        juce::AudioParameterBoolAttributes().withLabel (id)));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout RuzirirarAudioProcessor::generateLayout()
{
    Layout layout;
    addKnob (layout, "intrimKnob", "Input Adj", -12.0f, 12.0f, 0.1f, 0.0f);
    addKnob (layout, "outtrimKnob", "Output Adj", -12.0f, 12.0f, 0.1f, 0.0f);
    addKnob (layout, "drymixKnob", "Dry Mix", 0.0f, 100.0f, 0.001f, 100.0f);
    addKnob (layout, "driveKnob", "Compress", 0.01f, 1.5f, 0.0001f, 0.01f);
    addKnob (layout, "outPKnob", "Output", -10.0f, 10.0f, 0.0001f, 0.0f);
    // Both filter knobs default to the outer end of their range, leaving the widest band.
    addKnob (layout, "lpKnob", "Low Pass Filter", 8000.0f, 20000.0f, 0.1f, 20000.0f);
    addKnob (layout, "hpKnob", "High Pass Filter", 20.0f, 110.0f, 0.1f, 20.0f);
    addSwitch (layout, "ultraButton", "Ultra Mode", false);
    addSwitch (layout, "powerButton", "Power Switch", true);
    addSwitch (layout, "AGButton", "AUTOGAIN", true);
    addSwitch (layout, "CLButton", "Comp / Limit", false);
    addSwitch (layout, "OVDButton", "Overdrive", false);
    addSwitch (layout, "HPSButton", "SideChain", false);
    return layout;
}
