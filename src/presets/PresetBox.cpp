#include "PresetBox.h"

PresetBox::PresetBox (ProcessorPresetManager& manager)
    : juce::ComboBox (juce::String())
    , presetManager (manager)
    , presetFolder (manager.presetFolder)
    , presetExtension (manager.presetExtension)
{
    setTextWhenNothingSelected ("No Preset Selected");
    setTextWhenNoChoicesAvailable ("No Presets In Directory");
}

PresetBox::~PresetBox() = default;

void PresetBox::updateValueRefs() {}
void PresetBox::refreshMenu() {}
void PresetBox::populateMenu (juce::PopupMenu&, const juce::File&) {}
void PresetBox::savePreset() {}
void PresetBox::deletePreset() {}
void PresetBox::selectPreviousPreset() {}
void PresetBox::selectNextPreset() {}
void PresetBox::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) {}
void PresetBox::valueTreeRedirected (juce::ValueTree&) {}
void PresetBox::loadSelectedPreset() {}
