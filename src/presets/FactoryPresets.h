#pragma once

// The factory presets: a bank shipped inside the plug-in and written, once, as preset files into
// the sub-folder "Factory" of the preset folder, where the preset box lists them like any other
// sub-folder. The folder is written only when it is missing, so a user's change to one of its
// files stays, and a factory preset the user deleted comes back only with the whole folder.
//
// Message thread only; everything here allocates and touches the file system.

#include <juce_data_structures/juce_data_structures.h>

#include <utility>
#include <vector>

class ProcessorPresetManager;

namespace tavo
{
struct FactoryPreset
{
    const char* name; // the file's name without the extension, and the preset's name inside it
    // Parameter values in their own units; every other parameter keeps its default.
    std::vector<std::pair<const char*, float>> settings;
};

// The bank, in the order the preset box lists it (by name).
const std::vector<FactoryPreset>& factoryPresets();

// The name of the sub-folder of the preset folder that holds them.
constexpr const char* factoryFolderName = "Factory";

// `defaults` (the state tree of a freshly constructed processor) with the preset's values and
// its own name and a clear modified flag on the root: the tree its file holds.
juce::ValueTree makeFactoryPresetState (const juce::ValueTree& defaults, const FactoryPreset& preset,
    const juce::Identifier& currentPresetId, const juce::Identifier& presetModifiedId);

// Writes the bank into <preset folder>/Factory when no file or folder of that name exists. The
// files are written into a hidden folder beside it first, which is renamed into place when all
// are complete: a failure leaves no Factory folder (and the next construction tries again).
// Returns true when it wrote the folder.
bool writeFactoryPresetsIfMissing (ProcessorPresetManager& manager);
} // namespace tavo
