// Preset files under the documents folder: the default preset written on first construction,
// saving over files, the preset name and modified flag, and who hears of them.

#include "PresetTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
using tavo::testing::contentOf;
using tavo::testing::junk;
using tavo::testing::presetModifiedId;
using tavo::testing::presetNameId;
using tavo::testing::Presets;
using tavo::testing::ProcessorFixture;
using tavo::testing::saveState;
using tavo::testing::treeIn;

TEST_F (Presets, FirstConstructionCreatesTheFolderAndADefaultPresetOfTheDefaults)
{
    ASSERT_FALSE (presetFolder().exists());

    ProcessorFixture f;
    auto& manager = *f.processor->presetManager;
    EXPECT_EQ (manager.presetFolder, presetFolder());
    EXPECT_EQ (manager.presetExtension, ".rcp");
    EXPECT_TRUE (manager.presetFiles.isEmpty());

    ASSERT_TRUE (presetFolder().isDirectory());
    ASSERT_TRUE (defaultPreset().existsAsFile());
    expectDefaultName (f);

    // Nothing has changed since, so the file is exactly what the host would get now.
    EXPECT_EQ (contentOf (defaultPreset()), saveState (*f.processor));

    const auto tree = treeIn (defaultPreset());
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "TAVO");
    EXPECT_EQ (tree[presetNameId].toString(), "Default");
    EXPECT_FALSE ((bool) tree[presetModifiedId]);

    for (auto* parameter : f.processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (ranged->getParameterID());
        const auto child = tree.getChildWithProperty ("id", ranged->getParameterID());
        ASSERT_TRUE (child.hasProperty ("value"));
        EXPECT_FLOAT_EQ ((float) child["value"], ranged->convertFrom0to1 (ranged->getDefaultValue()));
    }
}

TEST_F (Presets, AnExistingDefaultPresetIsNeverRewrittenNorLoaded)
{
    juce::MemoryBlock usersOwn;
    {
        // The user saved their own sound over the default preset in an earlier session.
        ProcessorFixture earlier;
        earlier.set ("driveKnob", 1.2f);
        earlier.set ("OVDButton", 1.0f);
        earlier.processor->presetManager->savePresetInternal (nullptr, defaultPreset());
        usersOwn = contentOf (defaultPreset());
    }

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        {"the user's own preset", usersOwn},
        {"bytes that are no preset", junk (37)},
        {"an empty file", juce::MemoryBlock()},
    };

    for (const auto& [name, content] : cases)
    {
        SCOPED_TRACE (name);
        // (replaceWithData deletes the file when given no bytes.)
        ASSERT_TRUE (defaultPreset().deleteFile() && defaultPreset().create());
        ASSERT_TRUE (defaultPreset().appendData (content.getData(), content.getSize()));
        ASSERT_EQ (contentOf (defaultPreset()), content);

        // A later run of the host, then a second instance beside the first.
        ProcessorFixture first;
        ProcessorFixture second;

        EXPECT_EQ (contentOf (defaultPreset()), content);
        for (const auto* f : {&first, &second})
        {
            expectDefaultName (*f);
            // Construction starts from the defaults; it does not apply the file.
            EXPECT_FLOAT_EQ (f->get ("driveKnob"), 0.01f);
            EXPECT_FLOAT_EQ (f->get ("OVDButton"), 0.0f);
        }
    }
}

TEST_F (Presets, ConstructionThatCannotWriteTheDefaultPresetGoesOnQuietly)
{
    struct Case
    {
        const char* name;
        std::function<void()> obstruct;
        juce::File obstacle;
    };

    const Case cases[] = {
        {"a folder named Default.rcp",
            [this]
            { ASSERT_TRUE (defaultPreset().getChildFile ("inside.txt").create()); },
            defaultPreset()},
        {"a file where the preset folder belongs",
            [this]
            { ASSERT_TRUE (presetFolder().create()); },
            presetFolder()},
        {"a file where the documents folder belongs",
            [this]
            { ASSERT_TRUE (documents().create()); },
            documents()},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        documents().deleteRecursively();
        c.obstruct();
        const auto wasDirectory = c.obstacle.isDirectory();

        ProcessorFixture f;
        expectDefaultName (f);

        // The obstacle is left as it was and nothing else appears.
        EXPECT_EQ (c.obstacle.isDirectory(), wasDirectory);
        if (wasDirectory)
        {
            EXPECT_EQ (c.obstacle.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
            EXPECT_TRUE (c.obstacle.getChildFile ("inside.txt").existsAsFile());
        }
        else
        {
            EXPECT_EQ (c.obstacle.getSize(), 0);
        }
        removeFactoryBank();
        EXPECT_EQ (presetFolder().findChildFiles (juce::File::findFiles, true, "*.rcp").size(), 0);
    }
}

TEST_F (Presets, SavedFileHoldsExactlyTheStateBlobWhateverWasThereBefore)
{
    ProcessorFixture f;
    auto& manager = *f.processor->presetManager;
    const auto target = presetFolder().getChildFile ("Mine.rcp");

    const std::pair<const char*, std::optional<juce::MemoryBlock>> previousContents[] = {
        {"no file", std::nullopt},
        {"a much longer file", junk (100000)},
        {"a shorter file", junk (3)},
        {"an earlier save of the same preset", juce::MemoryBlock() /* filled below */},
    };

    float drive = 0.1f;
    for (const auto& [name, previous] : previousContents)
    {
        SCOPED_TRACE (name);
        target.deleteFile();
        if (previous && previous->getSize() > 0)
            ASSERT_TRUE (target.replaceWithData (previous->getData(), previous->getSize()));
        else if (previous)
            manager.savePresetInternal (nullptr, target); // the earlier save

        drive += 0.2f;
        f.set ("driveKnob", drive); // set just before the save, no message loop in between
        manager.savePresetInternal (nullptr, target);

        const auto content = contentOf (target);
        EXPECT_EQ (content, saveState (*f.processor));
        const auto tree = juce::ValueTree::readFromData (content.getData(), content.getSize());
        EXPECT_FLOAT_EQ ((float) tree.getChildWithProperty ("id", "driveKnob")["value"], f.get ("driveKnob"));
    }
}

TEST_F (Presets, SaveNamesThePresetAfterTheFileAndClearsTheFlag)
{
    struct Case
    {
        const char* path; // below the preset folder
        const char* name;
        bool canBeWritten;
    };
    const Case cases[] = {
        {"Mine.rcp", "Mine", true},
        {"With Spaces.rcp", "With Spaces", true},
        {"v1.2 Final.rcp", "v1.2 Final", true},
        {"Guitars/Crunch/Tight.rcp", "Tight", true},
        {"Missing Folder/Lost.rcp", "Lost", false},
    };

    ProcessorFixture f;
    ASSERT_TRUE (presetFolder().getChildFile ("Guitars/Crunch").createDirectory());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        markModified (f, "Before");
        const auto file = presetFolder().getChildFile (c.path);

        f.processor->presetManager->savePresetInternal (nullptr, file);

        // A save that could not write its file is no save: name and flag stay as they were.
        const auto& root = f.processor->treeState->state;
        EXPECT_EQ (root[presetNameId].toString(), c.canBeWritten ? c.name : "Before");
        EXPECT_EQ ((bool) root[presetModifiedId], !c.canBeWritten);

        ASSERT_EQ (file.existsAsFile(), c.canBeWritten);
        if (c.canBeWritten)
        {
            // The file records its own name and a clear flag.
            const auto tree = treeIn (file);
            EXPECT_EQ (tree[presetNameId].toString(), c.name);
            EXPECT_FALSE ((bool) tree[presetModifiedId]);
        }
    }
}

// Records changes of the two preset properties on the root of the state tree.
struct PropertyRecorder : juce::ValueTree::Listener
{
    explicit PropertyRecorder (juce::ValueTree& root)
        : root (root)
    {
        root.addListener (this);
    }
    ~PropertyRecorder() override { root.removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (tree == root && (property == presetNameId || property == presetModifiedId))
            heard.push_back (property);
    }

    juce::ValueTree& root;
    std::vector<juce::Identifier> heard;
};

TEST_F (Presets, TheExcludedListenerHearsNeitherChangeWhileOthersHearBoth)
{
    ProcessorFixture f;
    auto& root = f.processor->treeState->state;
    PropertyRecorder presetBox (root), other (root);
    const std::vector<juce::Identifier> both{presetNameId, presetModifiedId};

    markModified (f, "Before");
    presetBox.heard.clear();
    other.heard.clear();

    f.set ("driveKnob", 0.9f); // the save's own write-back of values must not confuse this
    f.processor->presetManager->savePresetInternal (&presetBox, presetFolder().getChildFile ("Quiet.rcp"));
    EXPECT_TRUE (presetBox.heard.empty());
    EXPECT_EQ (other.heard, both);
    EXPECT_EQ (root[presetNameId].toString(), "Quiet");

    // Without an excluded listener everybody hears.
    markModified (f, "Before");
    presetBox.heard.clear();
    other.heard.clear();
    f.processor->presetManager->savePresetInternal (nullptr, presetFolder().getChildFile ("Loud.rcp"));
    EXPECT_EQ (presetBox.heard, both);
    EXPECT_EQ (other.heard, both);
}

TEST_F (Presets, AFileRenamedOnDiskStillLoadsUnderItsOldName)
{
    ProcessorFixture f;
    f.set ("driveKnob", 0.75f);
    f.set ("HPSButton", 1.0f);
    const auto original = presetFolder().getChildFile ("Original.rcp");
    f.processor->presetManager->savePresetInternal (nullptr, original);

    const auto renamed = presetFolder().getChildFile ("Renamed.rcp");
    ASSERT_TRUE (original.moveFileTo (renamed));

    f.set ("driveKnob", 1.2f);
    f.set ("HPSButton", 0.0f);
    markModified (f, "Something Else");

    // Loading a preset is handing its bytes to the state restore, as the preset box does.
    const auto content = contentOf (renamed);
    f.processor->setStateInformation (content.getData(), (int) content.getSize());

    const auto& root = f.processor->treeState->state;
    EXPECT_EQ (root[presetNameId].toString(), "Original");
    EXPECT_FALSE ((bool) root[presetModifiedId]);
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 0.75f);
    EXPECT_FLOAT_EQ (f.get ("HPSButton"), 1.0f);
}

} // namespace
