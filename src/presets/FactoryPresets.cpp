#include "FactoryPresets.h"

#include "ProcessorPresetManager.h"

namespace tavo
{
// Designed on the built-in demo programme (tavo-render without an input): each plays it at the
// dry programme's level (-21.7 dBFS RMS, within 0.3 dB), so that stepping through the bank, or
// bypassing, compares the sound and not the loudness. README.md lists what each does and the
// figures measured.
const std::vector<FactoryPreset>& factoryPresets()
{
    static const std::vector<FactoryPreset> bank{
        {"Acoustic Guitar", {{"driveKnob", 0.6f}, {"HPSButton", 1.0f}, {"hpKnob", 90.0f}, {"outPKnob", -5.3f}}},
        {"Bass Control", {{"driveKnob", 0.9f}, {"lpKnob", 12000.0f}, {"outPKnob", -5.1f}}},
        {"Brickwall Limiter", {{"driveKnob", 1.4f}, {"CLButton", 1.0f}, {"outPKnob", -1.6f}}},
        {"Drum Bus", {{"driveKnob", 1.0f}, {"CLButton", 1.0f}, {"HPSButton", 1.0f}, {"drymixKnob", 70.0f}, {"hpKnob", 30.0f}, {"outPKnob", -3.2f}}},
        {"Gentle Glue", {{"driveKnob", 0.9f}, {"HPSButton", 1.0f}, {"outPKnob", -6.5f}}},
        {"Hot Overdrive", {{"driveKnob", 1.2f}, {"OVDButton", 1.0f}, {"outPKnob", 3.1f}}},
        {"Lo-Fi Crunch", {{"driveKnob", 1.5f}, {"OVDButton", 1.0f}, {"CLButton", 1.0f}, {"HPSButton", 1.0f}, {"lpKnob", 8000.0f}, {"hpKnob", 110.0f}, {"outPKnob", 3.7f}}},
        {"Mix Bus Limiter", {{"driveKnob", 1.2f}, {"CLButton", 1.0f}, {"HPSButton", 1.0f}, {"outPKnob", -4.0f}}},
        {"Overdrive Colour", {{"driveKnob", 0.6f}, {"OVDButton", 1.0f}, {"outPKnob", 0.8f}}},
        {"Parallel Crush", {{"driveKnob", 1.5f}, {"OVDButton", 1.0f}, {"CLButton", 1.0f}, {"drymixKnob", 40.0f}, {"outPKnob", 5.6f}}},
        {"Piano and Keys", {{"driveKnob", 0.4f}, {"drymixKnob", 80.0f}, {"outPKnob", -6.8f}}},
        {"Snare Smack", {{"driveKnob", 1.2f}, {"CLButton", 1.0f}, {"drymixKnob", 60.0f}, {"hpKnob", 60.0f}, {"outPKnob", 0.2f}}},
        {"Subtle Polish", {{"driveKnob", 0.2f}, {"outPKnob", -8.2f}}},
        {"Vocal Leveller", {{"driveKnob", 0.8f}, {"hpKnob", 80.0f}, {"outPKnob", -4.5f}}},
        {"Warm Tape", {{"driveKnob", 0.4f}, {"OVDButton", 1.0f}, {"HPSButton", 1.0f}, {"lpKnob", 14000.0f}, {"outPKnob", -1.0f}}},
    };
    return bank;
}

juce::ValueTree makeFactoryPresetState (const juce::ValueTree& defaults, const FactoryPreset& preset,
    const juce::Identifier& currentPresetId, const juce::Identifier& presetModifiedId)
{
    auto state = defaults.createCopy();
    state.setProperty (currentPresetId, juce::String (preset.name), nullptr);
    state.setProperty (presetModifiedId, false, nullptr);

    for (const auto& [id, value] : preset.settings)
    {
        auto parameter = state.getChildWithProperty ("id", juce::String (id));
        jassert (parameter.isValid()); // every id of the bank is a parameter of the layout
        parameter.setProperty ("value", value, nullptr);
    }
    return state;
}

bool writeFactoryPresetsIfMissing (ProcessorPresetManager& manager)
{
    const auto folder = manager.presetFolder.getChildFile (factoryFolderName);
    if (folder.exists() || !manager.presetFolder.isDirectory())
        return false;

    // A staging folder left by a run that was cut off would be listed by the box (it lists
    // hidden entries): this run's replaces it.
    const auto stagingPrefix = juce::String (".") + factoryFolderName + "~";
    for (const auto& stale : manager.presetFolder.findChildFiles (juce::File::findDirectories, false, stagingPrefix + "*"))
        stale.deleteRecursively();

    const auto staging = manager.presetFolder.getChildFile (stagingPrefix + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
    if (!staging.createDirectory())
        return false;

    const auto defaults = manager.treeState.copyState();
    for (const auto& preset : factoryPresets())
    {
        juce::MemoryBlock blob;
        {
            juce::MemoryOutputStream stream (blob, false);
            makeFactoryPresetState (defaults, preset, manager.currentPresetId, manager.presetModifiedId).writeToStream (stream);
        }
        if (!staging.getChildFile (preset.name + manager.presetExtension).replaceWithData (blob.getData(), blob.getSize()))
        {
            staging.deleteRecursively();
            return false;
        }
    }

    // Another instance may have put the folder in place meanwhile: its copy stays.
    if (folder.exists() || !staging.moveFileTo (folder))
    {
        staging.deleteRecursively();
        return false;
    }
    return true;
}
} // namespace tavo
