#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "presets/ProcessorPresetManager.h"

#include <set>
#include <string>

/**
    The editor's drop-down list of presets: one item per preset file of the preset folder, one
    sub-menu per sub-folder. Choosing an item loads that file into the processor; the box shows
    the current preset's name, with "*" appended when the state has changed since it was loaded
    or saved, and keeps "Preset_Has_Been_Modified" up to date while it exists.

    The editor's four preset buttons call savePreset, deletePreset, selectPreviousPreset and
    selectNextPreset.

    Message thread only. Building the menu lists the folder and allocates.
*/
class PresetBox : public juce::ComboBox,
                  public juce::ValueTree::Listener
{
public:
    explicit PresetBox (ProcessorPresetManager& presetManager);
    ~PresetBox() override;

    // Re-binds currentPresetValue and presetModifiedValue to the processor's current state tree.
    void updateValueRefs();

    // Rebuilds the menu from the folder and sets the shown text and the "*" marker.
    void refreshMenu();

    // Adds one folder's sub-folders (as sub-menus) and presets (sorted) to `menu`.
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder);

    // The four preset buttons of the editor.
    void savePreset();
    void deletePreset();
    void selectPreviousPreset();
    void selectNextPreset();

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    ProcessorPresetManager& presetManager;
    bool isLoadingPreset = false;
    int nextItemId = 1;
    juce::File presetFolder;
    juce::String presetExtension;
    juce::Value presetModifiedValue;
    juce::Value currentPresetValue;

private:
    void loadSelectedPreset();
    void applyPresetFile (const juce::File& file);

    // Real paths of the folders listed during the current rebuild: a symbolic link that leads
    // back to one of them is not followed again, so link loops cannot recurse without end.
    std::set<std::string> listedFolders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};
