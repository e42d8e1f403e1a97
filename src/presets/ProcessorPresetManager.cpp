#include "ProcessorPresetManager.h"

#include "core/PluginProcessor.h"

ProcessorPresetManager::ProcessorPresetManager (RuzirirarAudioProcessor& processorToUse,
    juce::AudioProcessorValueTreeState& treeStateToUse,
    juce::File folder,
    juce::String extension)
    : processor (processorToUse)
    , treeState (treeStateToUse)
    , presetFolder (std::move (folder))
    , presetExtension (std::move (extension))
{
    // The documents folder must be writable by its owner for presets to be saved; no other
    // permission bit is touched.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (documents.isDirectory() && !documents.hasWriteAccess())
        documents.setReadOnly (false, false);

    if (presetFolder.getFullPathName().isEmpty() || !presetFolder.exists())
        presetFolder.createDirectory();

    treeState.state.setProperty (currentPresetId, "Default", nullptr);
    treeState.state.setProperty (presetModifiedId, false, nullptr);

    const auto defaultPreset = presetFolder.getChildFile ("Default" + presetExtension);
    if (!defaultPreset.existsAsFile())
        savePresetInternal (nullptr, defaultPreset);
}

ProcessorPresetManager::~ProcessorPresetManager() = default;

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file)
{
    if (file.getFullPathName().isNotEmpty())
    {
        writePreset (listenerToExclude, file);
        return;
    }

    const auto proposal = presetFolder.getNonexistentChildFile ("New Preset", presetExtension, true);
    chooser = std::make_unique<juce::FileChooser> ("Choose output file location...", proposal, "*" + presetExtension, true);

    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting;

    // The listener pointer is only compared, never called, so it may have gone by the time the
    // user answers. A dismissed dialog leaves the preset name and flag as they were.
    chooser->launchAsync (flags, [this, listenerToExclude] (const juce::FileChooser& fc)
        {
        const auto chosen = fc.getResult();
        if (chosen.getFullPathName().isNotEmpty())
            writePreset (listenerToExclude, chosen); });
}

void ProcessorPresetManager::writePreset (juce::ValueTree::Listener* listenerToExclude, const juce::File& file)
{
    if (file.existsAsFile())
        file.deleteFile();

    const auto name = file.getFileNameWithoutExtension();
    auto& state = treeState.state;
    if (listenerToExclude != nullptr)
    {
        state.setPropertyExcludingListener (listenerToExclude, currentPresetId, name, nullptr);
        state.setPropertyExcludingListener (listenerToExclude, presetModifiedId, false, nullptr);
    }
    else
    {
        state.setProperty (currentPresetId, name, nullptr);
        state.setProperty (presetModifiedId, false, nullptr);
    }

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    juce::FileOutputStream stream (file, 16384);
    if (stream.openedOk() && blob.getSize() > 0)
        stream.write (blob.getData(), blob.getSize());
}
