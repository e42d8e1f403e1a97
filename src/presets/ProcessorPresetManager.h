#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/StateBlob.h"

#include <functional>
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
    // Our blobs are well under a kilobyte; a file far larger than that is no preset and is
    // refused before a single byte of it is read (tavo::readStateFile).
    static constexpr juce::int64 maximumPresetFileSize = (juce::int64) tavo::maximumStateBlobSize;

    // What a file dialog asks the user.
    struct FileRequest
    {
        juce::String title;
        juce::File initialFile; // the proposed file, or the folder to start in
        juce::String filePattern;
        bool forSaving = false;
    };

    // Shows a dialog for `request` and later calls `onChosen` with the user's choice, or with an
    // empty file when the dialog was dismissed.
    using FileDialog = std::function<void (const FileRequest& request, std::function<void (const juce::File& chosen)> onChosen)>;

    // Creates the folder when missing, sets the two properties to "Default" / false and writes
    // "Default.rcp" when no such regular file exists.
    ProcessorPresetManager (RuzirirarAudioProcessor& processor,
        juce::AudioProcessorValueTreeState& treeState,
        juce::File presetFolder,
        juce::String presetExtension);
    ~ProcessorPresetManager();

    // Writes the current state to `file`. With an empty path the save dialog asks for the file
    // first (asynchronously; the write follows the user's choice, and a name typed without the
    // extension gets it). The file is replaced in one step: a failed save leaves the old file,
    // the preset name and the flag as they were. Listeners of the state tree except
    // `listenerToExclude` hear of the two property changes. `onDone` learns whether the state
    // was saved and to which file; a dismissed dialog reports false and changes nothing.
    void savePresetInternal (juce::ValueTree::Listener* listenerToExclude,
        juce::File file,
        std::function<void (bool saved, const juce::File& file)> onDone = {});

    // Shows a dialog through `fileDialog`.
    void askForFile (const FileRequest& request, std::function<void (const juce::File& chosen)> onChosen);

    // Adds the owner's write permission to `folder` when it is missing; no other bit changes.
    static void letOwnerWrite (const juce::File& folder);

    // The hidden file a save of `fileName` writes first (then renames over the preset): a dot,
    // the name (its start only where the whole would exceed 255 bytes), "~" and `tag` in hex.
    static juce::String savingFileName (const juce::String& fileName, const juce::String& extension, int tag);

    // True for such a file that an interrupted save left behind: a regular file of that pattern
    // not written for more than a minute (so never the file of a save in progress).
    static bool isStaleSaveLeftover (const juce::File& file, const juce::String& extension);

    // Deletes those in `folder` (not below it). Called before every save into a folder; the
    // preset box calls isStaleSaveLeftover for each folder it lists.
    static void removeStaleSaveLeftovers (const juce::File& folder, const juce::String& extension);

    RuzirirarAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& treeState;
    const juce::Identifier presetModifiedId{"Preset_Has_Been_Modified"};
    const juce::Identifier currentPresetId{"Current_Selected_Preset"};
    juce::Array<juce::File> presetFiles;
    juce::File presetFolder;
    juce::String presetExtension;

    // The platform's file chooser unless replaced (tests play the user through it).
    FileDialog fileDialog;

private:
    bool writePreset (juce::ValueTree::Listener* listenerToExclude, const juce::File& file);
    void showNativeDialog (const FileRequest& request, std::function<void (const juce::File&)> onChosen);

    std::unique_ptr<juce::FileChooser> chooser;
};
