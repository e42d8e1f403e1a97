#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class RuzirirarAudioProcessor;

/**
    Preset files: a folder under the user's documents, files "<name>.rcp" holding exactly the
    processor's state blob, and the two root properties of the state tree that name the current
    preset and say whether it has been changed since.

    Message thread only. Everything here touches the file system and allocates.
*/
class ProcessorPresetManager
{
public:
    // Creates the folder when missing, sets the two properties to "Default" / false and writes
    // "Default.rcp" when no such regular file exists.
    ProcessorPresetManager (RuzirirarAudioProcessor& processor,
        juce::AudioProcessorValueTreeState& treeState,
        juce::File presetFolder,
        juce::String presetExtension);
    ~ProcessorPresetManager();

    // Writes the current state to `file`. With an empty path the native save dialog asks for
    // the file first (asynchronously; the write follows the user's choice). Listeners of the
    // state tree except `listenerToExclude` hear of the two property changes.
    void savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file);

    RuzirirarAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& treeState;
    const juce::Identifier presetModifiedId{"Preset_Has_Been_Modified"};
    const juce::Identifier currentPresetId{"Current_Selected_Preset"};
    juce::Array<juce::File> presetFiles;
    juce::File presetFolder;
    juce::String presetExtension;

private:
    void writePreset (juce::ValueTree::Listener* listenerToExclude, const juce::File& file);

    std::unique_ptr<juce::FileChooser> chooser;
};
