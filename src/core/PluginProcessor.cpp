#include "PluginProcessor.h"

#include "StateBlob.h"
#include "editor/PluginEditor.h"
#include "presets/ProcessorPresetManager.h"

RuzirirarAudioProcessor::RuzirirarAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    tavo::loadModelBanks (modelBankLeft, modelBankRight);

    treeState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, juce::Identifier ("TAVO"), generateLayout());

    const auto presetFolder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                  .getChildFile ("Velmoreth/Presets/TAVO/");
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *treeState, presetFolder, ".rcp");

    auto& p = parameterValue;
    auto& d = parameterDefault;
    const auto lookUp = [this] (const char* id, std::atomic<float>*& value, float& defaultValue)
    {
        value = treeState->getRawParameterValue (id);
        if (auto* parameter = treeState->getParameter (id))
            defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
    };
    lookUp ("outtrimKnob", p.outtrimKnob, d.outtrimKnob);
    lookUp ("intrimKnob", p.intrimKnob, d.intrimKnob);
    lookUp ("drymixKnob", p.drymixKnob, d.drymixKnob);
    lookUp ("driveKnob", p.driveKnob, d.driveKnob);
    lookUp ("outPKnob", p.outPKnob, d.outPKnob);
    lookUp ("lpKnob", p.lpKnob, d.lpKnob);
    lookUp ("hpKnob", p.hpKnob, d.hpKnob);
    lookUp ("powerButton", p.powerButton, d.powerButton);
    lookUp ("ultraButton", p.ultraButton, d.ultraButton);
    lookUp ("AGButton", p.AGButton, d.AGButton);
    lookUp ("CLButton", p.CLButton, d.CLButton);
    lookUp ("OVDButton", p.OVDButton, d.OVDButton);
    lookUp ("HPSButton", p.HPSButton, d.HPSButton);
}

RuzirirarAudioProcessor::~RuzirirarAudioProcessor() = default;

const juce::String RuzirirarAudioProcessor::getName() const
{
    return "TAVO";
}
double RuzirirarAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool RuzirirarAudioProcessor::acceptsMidi() const
{
    return false;
}
bool RuzirirarAudioProcessor::producesMidi() const
{
    return false;
}
bool RuzirirarAudioProcessor::isMidiEffect() const
{
    return false;
}
bool RuzirirarAudioProcessor::hasEditor() const
{
    return true;
}

juce::AudioProcessorEditor* RuzirirarAudioProcessor::createEditor()
{
    return new RuzirirarAudioProcessorEditor (*this);
}

int RuzirirarAudioProcessor::getNumPrograms()
{
    return 1;
}
int RuzirirarAudioProcessor::getCurrentProgram()
{
    return 0;
}
void RuzirirarAudioProcessor::setCurrentProgram (int) {}
const juce::String RuzirirarAudioProcessor::getProgramName (int)
{
    return {};
}
void RuzirirarAudioProcessor::changeProgramName (int, const juce::String&) {}

void RuzirirarAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState() first writes the parameters' newest values into the tree (the parameter
    // state otherwise does that on a timer), so a host that saves right after automating
    // gets what it set. Only what the plug-in uses is written, and never a NaN a host set.
    const auto state = tavo::knownStateOf (treeState->copyState(), tavo::parameterIdsOf (*this));
    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void RuzirirarAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Bytes the framework's reader cannot take safely, or that hold no state of ours (another
    // root type, no parameter of ours, a tree cut short), are ignored like any unreadable
    // state. Of the rest only what the plug-in uses is kept; a stored value that is not a
    // finite number counts as absent, so its default applies.
    const auto known = tavo::knownStateOf (tavo::readStateTree (data, (size_t) sizeInBytes), tavo::parameterIdsOf (*this));
    if (known.isValid())
    {
        treeState->replaceState (known);
        restoreUserVoicings();
    }
}

bool RuzirirarAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RuzirirarAudioProcessor();
}
