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

    The menu the box opens shows, after the presets, the user voicing of the voicing switches'
    current setting: "Load voicing file..." (a file dialog), the loaded file's name (ticked) and
    "Built-in voicing" (ticked when no file is loaded; choosing it brings the built-in network
    back). They are added only while the menu is shown and never become the box's selection:
    the box's items, their IDs and the arrows' steps are the presets' alone.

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

    // The user voicing of the current switch setting: from a file (a refused file leaves
    // everything as it was and says why through showMessage), through the dialog, or back to
    // the built-in network. A change marks the preset as modified.
    void loadVoicingFile (const juce::File& file);
    void chooseVoicingFile();
    void useBuiltInVoicing();

    // The menu as it opens: the presets (the selected one ticked), then the voicing items for
    // the switches' setting (ticked as they say).
    juce::PopupMenu getMenuToShow();

    // Tells the user something about a voicing file: an asynchronous alert unless replaced
    // (tests read the text).
    std::function<void (const juce::String& title, const juce::String& message)> showMessage;

    static constexpr int loadVoicingItemId = 0x40000001, voicingNameItemId = 0x40000002, builtInVoicingItemId = 0x40000003;

    void showPopup() override;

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
    static void menuClosed (int result, PresetBox*);
    juce::Label& textLabel();
    juce::Label fallbackLabel;

    void loadSelectedPreset();
    void addVoicingItems (juce::PopupMenu& menu);
    void applyPresetFile (const juce::File& file);

    // Real paths of the folders listed during the current rebuild: a symbolic link that leads
    // back to one of them is not followed again, so link loops cannot recurse without end.
    std::set<std::string> listedFolders;

    // Where the last voicing file came from: the dialog starts there next time.
    juce::File lastVoicingFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};
