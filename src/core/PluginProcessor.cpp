#include "PluginProcessor.h"

#include "editor/EditorImages.h"
#include "editor/PluginEditor.h"
#include "presets/ProcessorPresetManager.h"

RuzirirarAudioProcessor::RuzirirarAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // In a plug-in host the editor's large images decode in the background while the models
    // load, so the first window opens without waiting for them. Tools and tests that make a
    // processor without a wrapper never open a window: they skip it.
    if (wrapperType != wrapperType_Undefined)
        tavo::ArtworkPreloader::getInstance().retain();

    tavo::loadModelBanks (modelBankLeft, modelBankRight);

    treeState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, juce::Identifier ("TAVO"), generateLayout());

    const auto presetFolder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                  .getChildFile ("Velmoreth/Presets/TAVO/");
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *treeState, presetFolder, ".rcp");

    auto& p = parameterValue;
    p.outtrimKnob = treeState->getRawParameterValue ("outtrimKnob");
    p.intrimKnob = treeState->getRawParameterValue ("intrimKnob");
    p.drymixKnob = treeState->getRawParameterValue ("drymixKnob");
    p.driveKnob = treeState->getRawParameterValue ("driveKnob");
    p.outPKnob = treeState->getRawParameterValue ("outPKnob");
    p.lpKnob = treeState->getRawParameterValue ("lpKnob");
    p.hpKnob = treeState->getRawParameterValue ("hpKnob");
    p.powerButton = treeState->getRawParameterValue ("powerButton");
    p.ultraButton = treeState->getRawParameterValue ("ultraButton");
    p.AGButton = treeState->getRawParameterValue ("AGButton");
    p.CLButton = treeState->getRawParameterValue ("CLButton");
    p.OVDButton = treeState->getRawParameterValue ("OVDButton");
    p.HPSButton = treeState->getRawParameterValue ("HPSButton");
}

RuzirirarAudioProcessor::~RuzirirarAudioProcessor()
{
    if (wrapperType != wrapperType_Undefined)
        tavo::ArtworkPreloader::getInstance().release();
}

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
    // gets what it set. The bytes are those of the live tree at this moment.
    const auto state = treeState->copyState();
    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void RuzirirarAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto tree = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
    if (tree.isValid())
        treeState->replaceState (tree);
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
