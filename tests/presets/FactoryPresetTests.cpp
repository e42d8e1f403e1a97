// The factory bank: written into "Factory" under the preset folder by the first construction,
// listed by the box as a sub-menu, never written over a user's files, without effect on any
// other state, and each preset plays the demo programme finitely at the level README.md gives.

#include "PresetTestSupport.h"

#include "presets/FactoryPresets.h"
#include "presets/PresetBox.h"
#include "support/BufferChecks.h"

#include "ProgrammeMaterial.h"

#include <cmath>
#include <map>

using namespace tavo::testing;

namespace
{
juce::File factoryFolderIn (const juce::File& presetFolder)
{
    return presetFolder.getChildFile (tavo::factoryFolderName);
}

juce::StringArray namesOfFilesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

// RMS in dBFS of both channels of the demo programme (48 kHz, 8 s, as tavo-render plays it)
// through a processor in the given state, in blocks of 512; finite checked on the way.
double demoLevelWith (const juce::MemoryBlock& state, bool& finite)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    const auto demo = tavo::voicings::makeDemoSignal (sampleRate, 8.0);

    ProcessorFixture f;
    f.processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (f.prepare (sampleRate, blockSize));

    juce::AudioBuffer<float> block (2, blockSize);
    double sum = 0.0;
    finite = true;
    for (size_t start = 0; start < demo.size(); start += blockSize)
    {
        const auto n = (int) std::min<size_t> (blockSize, demo.size() - start);
        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, demo.data() + start, n);
        f.process (block);
        finite = finite && allFinite (block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                sum += (double) block.getSample (ch, i) * block.getSample (ch, i);
    }
    return 10.0 * std::log10 (sum / (2.0 * (double) demo.size()));
}
} // namespace

TEST_F (Presets, FirstConstructionWritesTheBankIntoFactoryAndChangesNoOtherState)
{
    // Without the bank first: what the processor and Default.rcp are when nothing is written.
    ASSERT_TRUE (factoryFolderIn (presetFolder()).getChildFile ("keep").create());
    juce::MemoryBlock stateWithoutBank, defaultWithoutBank;
    {
        ProcessorFixture f;
        stateWithoutBank = saveState (*f.processor);
        defaultWithoutBank = contentOf (defaultPreset());
    }
    EXPECT_EQ (namesOfFilesIn (factoryFolderIn (presetFolder())), juce::StringArray ("keep"));
    ASSERT_TRUE (presetFolder().deleteRecursively());

    ProcessorFixture f;
    EXPECT_EQ (saveState (*f.processor), stateWithoutBank) << "writing the bank changed the processor's state";
    EXPECT_EQ (contentOf (defaultPreset()), defaultWithoutBank) << "writing the bank changed Default.rcp";

    const auto& bank = tavo::factoryPresets();
    EXPECT_GE (bank.size(), 12u);
    EXPECT_LE (bank.size(), 20u);
    juce::StringArray expected;
    for (const auto& preset : bank)
        expected.add (juce::String (preset.name) + ".rcp");
    EXPECT_EQ (namesOfFilesIn (factoryFolderIn (presetFolder())), expected);
    // Nothing half-written is left beside it (the box lists hidden entries too).
    EXPECT_EQ (namesOfFilesIn (presetFolder()), juce::StringArray ("Default.rcp", "Factory"));
    EXPECT_EQ (presetFolder().findChildFiles (juce::File::findFilesAndDirectories, false, ".*").size(), 0);

    // Each file: its own name, a clear flag, the bank's values, every other value the default.
    const auto defaults = treeIn (defaultPreset());
    for (const auto& preset : bank)
    {
        SCOPED_TRACE (preset.name);
        const auto tree = treeIn (factoryFolderIn (presetFolder()).getChildFile (juce::String (preset.name) + ".rcp"));
        ASSERT_TRUE (tree.hasType ("TAVO"));
        EXPECT_EQ (tree[presetNameId].toString(), preset.name);
        EXPECT_FALSE ((bool) tree[presetModifiedId]);
        ASSERT_EQ (tree.getNumChildren(), defaults.getNumChildren());
        std::map<juce::String, float> settings;
        for (const auto& [id, value] : preset.settings)
            settings[id] = value;
        for (const auto& parameter : defaults)
        {
            const auto id = parameter["id"].toString();
            const auto expectedValue = settings.count (id) != 0 ? settings[id] : (float) parameter["value"];
            EXPECT_FLOAT_EQ ((float) tree.getChildWithProperty ("id", id)["value"], expectedValue) << id;
            if (settings.count (id) != 0)
                EXPECT_NE (settings[id], (float) parameter["value"]) << id << " is set to its default";
        }
    }
}

TEST_F (Presets, FactoryIsWrittenOnlyWhenMissingAndNeverOverTheUsersFiles)
{
    {
        ProcessorFixture f;
    }
    const auto folder = factoryFolderIn (presetFolder());
    const auto changed = folder.getChildFile ("Drum Bus.rcp");
    const auto deleted = folder.getChildFile ("Warm Tape.rcp");
    ASSERT_TRUE (changed.replaceWithText ("the user's own"));
    ASSERT_TRUE (deleted.deleteFile());
    const auto count = namesOfFilesIn (folder).size();
    {
        ProcessorFixture f;
    }
    EXPECT_EQ (changed.loadFileAsString(), "the user's own");
    EXPECT_FALSE (deleted.exists()) << "a deleted factory preset came back while its folder was there";
    EXPECT_EQ (namesOfFilesIn (folder).size(), count);

    // The whole folder gone: the whole bank comes back, and a staging folder left by a run
    // that was cut off goes.
    ASSERT_TRUE (folder.deleteRecursively());
    const auto stale = presetFolder().getChildFile (".Factory~dead");
    ASSERT_TRUE (stale.getChildFile ("Half.rcp").create());
    {
        ProcessorFixture f;
    }
    EXPECT_EQ (namesOfFilesIn (folder).size(), (int) tavo::factoryPresets().size());
    EXPECT_TRUE (deleted.existsAsFile());
    EXPECT_FALSE (stale.exists());

    // A file of that name is the user's too.
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));
    {
        ProcessorFixture f;
    }
    EXPECT_EQ (folder.loadFileAsString(), "not a folder");
    EXPECT_EQ (namesOfFilesIn (presetFolder()), juce::StringArray ("Default.rcp", "Factory"));
}

TEST_F (Presets, TheBoxListsTheBankUnderFactoryInItsOwnOrder)
{
    ProcessorFixture f;
    PresetBox box (*f.processor->presetManager);

    // The sub-menu first, then Default; the bank in the box's order, which is the bank's.
    auto* root = box.getRootMenu();
    juce::PopupMenu::MenuItemIterator items (*root);
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().text, "Factory");
    ASSERT_NE (items.getItem().subMenu, nullptr);
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().text, "Default");
    EXPECT_FALSE (items.next());

    const auto& bank = tavo::factoryPresets();
    const auto& files = box.presetManager.presetFiles;
    ASSERT_EQ (files.size(), (int) bank.size() + 1);
    for (size_t i = 0; i < bank.size(); ++i)
    {
        EXPECT_EQ (box.getItemText ((int) i), bank[i].name);
        EXPECT_EQ (files[(int) i], factoryFolderIn (presetFolder()).getChildFile (juce::String (bank[i].name) + ".rcp"));
    }
    EXPECT_EQ (files.getLast(), defaultPreset());
}

// Each preset, loaded from its file as the box loads it, at the level README.md lists for the
// demo programme (tavo-render without an input, same blocks and rate). Measured when the bank
// was designed: -21.7 dBFS for each but those listed here.
class FactoryPresetLevel : public Presets, public ::testing::WithParamInterface<size_t>
{
};

TEST_P (FactoryPresetLevel, PlaysTheDemoProgrammeFinitelyAtTheListedLevel)
{
    const std::map<juce::String, double> measured = {{"Drum Bus", -21.8}, {"Parallel Crush", -21.6}, {"Piano and Keys", -21.6}, {"Snare Smack", -21.8}};
    const juce::String name (tavo::factoryPresets()[GetParam()].name);
    const auto listed = measured.count (name) != 0 ? measured.at (name) : -21.7;

    {
        ProcessorFixture f;
    }
    const auto state = contentOf (factoryFolderIn (presetFolder()).getChildFile (name + ".rcp"));
    ASSERT_GT (state.getSize(), 0u);
    bool finite = false;
    const auto level = demoLevelWith (state, finite);
    EXPECT_TRUE (finite);
    EXPECT_NEAR (level, listed, 1.0);
    std::cout << name << ": " << juce::String (level, 2) << " dBFS (listed " << listed << ")\n";
}

INSTANTIATE_TEST_SUITE_P (Bank, FactoryPresetLevel, ::testing::Range<size_t> (0, tavo::factoryPresets().size()),
    [] (const ::testing::TestParamInfo<size_t>& info)
    {
        const juce::String name (tavo::factoryPresets()[info.param].name);
        return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").toStdString();
    });
