// The preset box: its menu mirrors the preset folder, choosing an item loads the file through
// the state restore, the buttons save, delete and step through the presets, and the modified
// flag follows changes of the state tree. Queued selection changes arrive through the message
// loop, which the tests run explicitly; the file dialogs are answered by a scripted user.

#include "PresetTestSupport.h"
#include "presets/PresetBox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unistd.h>

namespace
{
using tavo::testing::contentOf;
using tavo::testing::dispatchPendingMessages;
using tavo::testing::presetModifiedId;
using tavo::testing::presetNameId;
using tavo::testing::Presets;
using tavo::testing::ProcessorFixture;
using tavo::testing::saveState;
using tavo::testing::ScriptedDialog;
using tavo::testing::treeIn;

// "[Sub: item#id ...] item#id ..." for a menu and its sub-menus.
std::string describe (const juce::PopupMenu& menu)
{
    std::string text;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (!text.empty())
            text += " ";
        if (item.subMenu != nullptr)
            text += "[" + item.text.toStdString() + ":" + (item.subMenu->getNumItems() > 0 ? " " : "") + describe (*item.subMenu) + "]";
        else
            text += item.text.toStdString() + "#" + std::to_string (item.itemID);
    }
    return text;
}

std::vector<juce::File> filesOf (const PresetBox& box)
{
    const auto& files = box.presetManager.presetFiles;
    return {files.begin(), files.end()};
}

// A preset file as the box would have saved it, holding `drive` for the drive knob or, when
// given, `storedDrive` as it stands (a value the parameter cannot take). The live state keeps
// its name and flag.
juce::File writePreset (ProcessorFixture& f, const juce::File& file, float drive, std::optional<float> storedDrive = {})
{
    f.set ("driveKnob", drive);
    auto state = f.processor->treeState->copyState();
    state.setProperty (presetNameId, file.getFileNameWithoutExtension(), nullptr);
    state.setProperty (presetModifiedId, false, nullptr);
    if (storedDrive)
        state.getChildWithProperty ("id", "driveKnob").setProperty ("value", *storedDrive, nullptr);

    juce::MemoryOutputStream stream;
    state.writeToStream (stream);
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithData (stream.getData(), stream.getDataSize()));
    return file;
}

int indexOf (const PresetBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
            return i;
    return -1;
}

// Picks an item as the user would in the open menu, and lets the queued change arrive.
void choose (PresetBox& box, const juce::String& text)
{
    const auto index = indexOf (box, text);
    ASSERT_GE (index, 0) << text;
    box.setSelectedItemIndex (index, juce::sendNotificationAsync);
    dispatchPendingMessages();
}

juce::String nameOf (const ProcessorFixture& f)
{
    return f.processor->treeState->state[presetNameId].toString();
}

bool flagOf (const ProcessorFixture& f)
{
    return (bool) f.processor->treeState->state[presetModifiedId];
}

// The parameter store writes changed values into the tree on a timer; this does it now.
void writeBackParameters (const ProcessorFixture& f)
{
    f.processor->treeState->copyState();
}

TEST_F (Presets, BoxMenuHoldsSubMenusFirstThenPresetsSortedByUpperCasedPath)
{
    ProcessorFixture f;
    removeFactoryBank();
    ASSERT_TRUE (defaultPreset().deleteFile());
    for (const auto* name : {"b.rcp", "A.rcp", "_x.rcp", "1.rcp", "Live.2/Pad.rcp"})
        ASSERT_TRUE (presetFolder().getChildFile (name).create());

    PresetBox box (*f.processor->presetManager);
    EXPECT_EQ (describe (*box.getRootMenu()), "[Live: Pad#1] 1#2 A#3 b#4 _x#5");
    const std::vector<juce::File> expected{presetFolder().getChildFile ("Live.2/Pad.rcp"),
        presetFolder().getChildFile ("1.rcp"),
        presetFolder().getChildFile ("A.rcp"),
        presetFolder().getChildFile ("b.rcp"),
        presetFolder().getChildFile ("_x.rcp")};
    EXPECT_EQ (filesOf (box), expected);

    // Box indices count through the sub-menus in the same order.
    ASSERT_EQ (box.getNumItems(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), expected[(size_t) i].getFileNameWithoutExtension());
    }

    // "Default" is no item now: shown as plain text, nothing selected.
    EXPECT_EQ (box.getText(), "Default");
    EXPECT_EQ (box.getSelectedItemIndex(), -1);

    // Every rebuild starts again from ID 1 and lists the folder as it is now.
    ASSERT_TRUE (presetFolder().getChildFile ("A.rcp").deleteFile());
    box.refreshMenu();
    EXPECT_EQ (describe (*box.getRootMenu()), "[Live: Pad#1] 1#2 b#3 _x#4");
    EXPECT_EQ (box.presetManager.presetFiles.size(), 4);
}

TEST_F (Presets, BoxListsHiddenPresetsAndFoldersNamedLikePresetsButNoOtherFiles)
{
    ProcessorFixture f;
    removeFactoryBank();
    ASSERT_TRUE (defaultPreset().deleteFile());
    for (const auto* name : {"b.rcp", ".old.rcp", "notes.txt", "Bank.rcp/Inner.rcp"})
        ASSERT_TRUE (presetFolder().getChildFile (name).create());
    ASSERT_TRUE (presetFolder().getChildFile ("Empty").createDirectory());

    ScriptedDialog dialog (*f.processor->presetManager);
    PresetBox box (*f.processor->presetManager);
    EXPECT_EQ (describe (*box.getRootMenu()), "[Empty:] .old#1 b#2 Bank#3");

    // The folder Bank.rcp is a preset that loads nothing, and it exists, so no dialog asks.
    const auto before = saveState (*f.processor);
    choose (box, "Bank");
    EXPECT_EQ (saveState (*f.processor), before);
    EXPECT_TRUE (dialog.requests.empty());
    EXPECT_EQ (box.getText(), "Bank");
}

TEST_F (Presets, ChoosingAnItemLoadsItsFileAndChangesDuringTheLoadAreNotModifications)
{
    ProcessorFixture f;
    const auto soft = writePreset (f, presetFolder().getChildFile ("Soft.rcp"), 0.3f);
    // A stored value beyond the parameter's range is clamped while the preset loads, and the
    // clamped value written back into the tree; that is the preset's own state, not a change.
    writePreset (f, presetFolder().getChildFile ("Sub/Hard.rcp"), 1.1f, 1000.0f);
    f.set ("driveKnob", 0.01f);

    PresetBox box (*f.processor->presetManager);
    ASSERT_EQ (box.getText(), "Default");

    choose (box, "Hard");
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 1.5f);
    EXPECT_FLOAT_EQ ((float) f.processor->treeState->state.getChildWithProperty ("id", "driveKnob")["value"], 1.5f);
    EXPECT_EQ (nameOf (f), "Hard");
    EXPECT_FALSE (flagOf (f));
    EXPECT_FALSE (box.isLoadingPreset);

    choose (box, "Soft");
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 0.3f);
    EXPECT_EQ (saveState (*f.processor), contentOf (soft));

    // Outside a load, a change of any other property raises the flag.
    f.set ("driveKnob", 0.5f);
    writeBackParameters (f);
    EXPECT_TRUE (flagOf (f));
}

TEST_F (Presets, FilesThatHoldNoUsablePresetLeaveTheStateAlone)
{
    ProcessorFixture f;
    auto& manager = *f.processor->presetManager;

    // A valid preset followed by padding: the reader would take the tree and ignore the rest,
    // so only the size limit keeps a huge file from being read.
    const auto padded = [&f] (const juce::File& file, juce::int64 size)
    {
        writePreset (f, file, 1.2f);
        EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) size), 0);
    };

    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        bool loads;
    };
    const auto limit = ProcessorPresetManager::maximumPresetFileSize;
    const Case cases[] = {
        {"Zeros.rcp", [] (const juce::File& file)
            { ASSERT_TRUE (file.replaceWithData (juce::MemoryBlock (64, true).getData(), 64)); },
            false},
        {"Empty.rcp", [] (const juce::File& file)
            { ASSERT_TRUE (file.create()); },
            false},
        {"Folder.rcp", [] (const juce::File& file)
            { ASSERT_TRUE (file.getChildFile ("Inside.rcp").create()); },
            false},
        {"Pipe.rcp", [] (const juce::File& file)
            { ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0); },
            false},
        {"Huge.rcp", [&] (const juce::File& file)
            { padded (file, 100 << 20); },
            false},
        {"OverTheLimit.rcp", [&] (const juce::File& file)
            { padded (file, limit + 1); },
            false},
        {"AtTheLimit.rcp", [&] (const juce::File& file)
            { padded (file, limit); },
            true},
    };
    for (const auto& c : cases)
        c.make (presetFolder().getChildFile (c.name));
    f.set ("driveKnob", 0.01f);

    ScriptedDialog dialog (manager);
    PresetBox box (manager);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        f.set ("driveKnob", 0.01f);
        Presets::markModified (f, "Before");
        const auto before = saveState (*f.processor);

        choose (box, presetFolder().getChildFile (c.name).getFileNameWithoutExtension());
        EXPECT_TRUE (dialog.requests.empty());
        if (c.loads)
        {
            EXPECT_FLOAT_EQ (f.get ("driveKnob"), 1.2f);
            continue;
        }
        EXPECT_EQ (saveState (*f.processor), before);
        EXPECT_FLOAT_EQ (f.get ("driveKnob"), 0.01f);
    }
}

TEST_F (Presets, AVanishedPresetIsLookedForThroughTheOpenDialog)
{
    ProcessorFixture f;
    auto& manager = *f.processor->presetManager;
    const auto gone = writePreset (f, presetFolder().getChildFile ("Gone.rcp"), 0.4f);
    const auto outside = writePreset (f, home.getChildFile ("Elsewhere/Outside.rcp"), 0.9f, 1000.0f);
    f.set ("driveKnob", 0.01f);

    ScriptedDialog dialog (manager);
    PresetBox box (manager);
    ASSERT_TRUE (gone.deleteFile());
    const auto before = saveState (*f.processor);

    choose (box, "Gone");
    ASSERT_EQ (dialog.requests.size(), 1u);
    EXPECT_EQ (dialog.requests[0].title, "Choose preset...");
    EXPECT_EQ (dialog.requests[0].initialFile, presetFolder());
    EXPECT_EQ (dialog.requests[0].filePattern, "*.rcp");
    EXPECT_FALSE (dialog.requests[0].forSaving);
    EXPECT_FALSE (box.isLoadingPreset);

    // Dismissed: nothing is loaded.
    dialog.answer ({});
    EXPECT_EQ (saveState (*f.processor), before);

    // Chosen, some time after the selection handler returned: the file is loaded, and what the
    // load writes into the tree is not counted as a change.
    choose (box, "Default");
    choose (box, "Gone");
    ASSERT_EQ (dialog.pending.size(), 1u);
    dispatchPendingMessages();
    dialog.answer (outside);
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 1.5f);
    EXPECT_EQ (nameOf (f), "Outside");
    EXPECT_FALSE (flagOf (f));
    EXPECT_FALSE (box.isLoadingPreset);

    // A box closed while its dialog is open is not called back.
    writePreset (f, gone, 0.4f);
    auto closing = std::make_unique<PresetBox> (manager);
    ASSERT_TRUE (gone.deleteFile());
    choose (*closing, "Gone");
    ASSERT_EQ (dialog.pending.size(), 1u);
    const auto beforeClose = saveState (*f.processor);
    closing.reset();
    dialog.answer (outside);
    EXPECT_EQ (saveState (*f.processor), beforeClose);
}

TEST_F (Presets, PreviousAndNextWrapAroundAndDoNothingInAnEmptyFolder)
{
    ProcessorFixture f;
    removeFactoryBank();
    ASSERT_TRUE (defaultPreset().deleteFile());
    writePreset (f, presetFolder().getChildFile ("A.rcp"), 0.2f);
    writePreset (f, presetFolder().getChildFile ("B.rcp"), 0.5f);
    writePreset (f, presetFolder().getChildFile ("C.rcp"), 0.8f);

    PresetBox box (*f.processor->presetManager);
    ASSERT_EQ (box.getSelectedItemIndex(), -1); // "Default" is no item

    struct Step
    {
        void (PresetBox::*press)();
        const char* shows;
        float drive;
    };
    const Step steps[] = {
        {&PresetBox::selectNextPreset, "A", 0.2f}, // from no selection: the first
        {&PresetBox::selectNextPreset, "B", 0.5f},
        {&PresetBox::selectNextPreset, "C", 0.8f},
        {&PresetBox::selectNextPreset, "A", 0.2f},     // the last wraps to the first
        {&PresetBox::selectPreviousPreset, "C", 0.8f}, // the first wraps to the last
        {&PresetBox::selectPreviousPreset, "B", 0.5f},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.shows);
        (box.*step.press)();
        dispatchPendingMessages();
        EXPECT_EQ (box.getText(), step.shows);
        EXPECT_FLOAT_EQ (f.get ("driveKnob"), step.drive);
        EXPECT_EQ (nameOf (f), step.shows);
    }

    // From no selection Previous goes to the last item.
    box.setSelectedId (0, juce::dontSendNotification);
    box.selectPreviousPreset();
    dispatchPendingMessages();
    EXPECT_EQ (box.getText(), "C");

    // An empty folder: no item to go to, nothing loaded, nothing deleted.
    for (const auto* name : {"A.rcp", "B.rcp", "C.rcp"})
        ASSERT_TRUE (presetFolder().getChildFile (name).deleteFile());
    box.refreshMenu();
    const auto before = saveState (*f.processor);
    for (auto press : {&PresetBox::selectNextPreset, &PresetBox::selectPreviousPreset, &PresetBox::deletePreset})
    {
        (box.*press)();
        dispatchPendingMessages();
        EXPECT_EQ (box.getSelectedItemIndex(), -1);
        EXPECT_EQ (saveState (*f.processor), before);
    }
}

TEST_F (Presets, DeleteRemovesTheSelectedPresetOnlyWhenOneIsSelected)
{
    ProcessorFixture f;
    removeFactoryBank();
    writePreset (f, presetFolder().getChildFile ("A.rcp"), 0.2f);
    const auto b = writePreset (f, presetFolder().getChildFile ("B.rcp"), 0.5f);

    PresetBox box (*f.processor->presetManager);
    choose (box, "B");
    box.deletePreset();
    dispatchPendingMessages();

    EXPECT_FALSE (b.exists());
    EXPECT_EQ (nameOf (f), "");
    EXPECT_FALSE (flagOf (f));
    EXPECT_EQ (describe (*box.getRootMenu()), "A#1 Default#2");
    EXPECT_EQ (box.getText(), ""); // drawn as "No Preset Selected"
    EXPECT_EQ (box.getSelectedItemIndex(), -1);
    EXPECT_EQ (box.getTextWhenNothingSelected(), "No Preset Selected");
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 0.5f); // the sound stays

    // With the marker shown no item is selected: Delete does nothing, and choosing the shown
    // preset again reloads it from disk.
    choose (box, "A");
    f.set ("driveKnob", 1.0f);
    writeBackParameters (f);
    box.refreshMenu();
    ASSERT_EQ (box.getText(), "A*");
    box.deletePreset();
    EXPECT_TRUE (presetFolder().getChildFile ("A.rcp").existsAsFile());
    EXPECT_EQ (nameOf (f), "A");
    EXPECT_TRUE (flagOf (f));

    choose (box, "A");
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 0.2f);
    EXPECT_FALSE (flagOf (f));
}

TEST_F (Presets, TheMarkerAppearsAtTheNextRefresh)
{
    ProcessorFixture f;
    removeFactoryBank();
    PresetBox box (*f.processor->presetManager);
    EXPECT_EQ (describe (*box.getRootMenu()), "Default#1");
    EXPECT_EQ (box.getText(), "Default");
    EXPECT_EQ (box.getSelectedItemIndex(), 0);

    // The flag follows the tree at once; the box shows it only when rebuilt.
    f.set ("driveKnob", 0.9f);
    writeBackParameters (f);
    EXPECT_TRUE (flagOf (f));
    EXPECT_EQ (box.getText(), "Default");
    box.refreshMenu();
    EXPECT_EQ (box.getText(), "Default*");
    EXPECT_EQ (box.getSelectedItemIndex(), -1);

    // A name that is no item stays in front of the marker.
    struct Case
    {
        const char* name;
        bool modified;
        const char* shows;
    };
    const Case cases[] = {
        {"Elsewhere", false, "Elsewhere"},
        {"Elsewhere", true, "Elsewhere*"},
        {"default", false, "default"}, // letter case counts
        {"", true, "*"},
        {"Default", false, "Default"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shows);
        f.processor->treeState->state.setProperty (presetNameId, c.name, nullptr);
        f.processor->treeState->state.setProperty (presetModifiedId, c.modified, nullptr);
        box.refreshMenu();
        EXPECT_EQ (box.getText(), c.shows);
        EXPECT_EQ (box.getSelectedItemIndex(), juce::String (c.shows) == "Default" ? 0 : -1);
    }
}

TEST_F (Presets, AStateRestoredWhileTheBoxIsOpenIsTheOneItsButtonsChange)
{
    ProcessorFixture f;
    const auto a = writePreset (f, presetFolder().getChildFile ("A.rcp"), 0.2f);
    f.set ("driveKnob", 0.7f);
    markModified (f, "Restored");
    f.processor->treeState->state.setProperty (presetModifiedId, false, nullptr);
    const auto hostBlob = saveState (*f.processor);

    PresetBox box (*f.processor->presetManager);
    choose (box, "A");
    ASSERT_EQ (nameOf (f), "A");

    f.processor->setStateInformation (hostBlob.getData(), (int) hostBlob.getSize());
    EXPECT_EQ (nameOf (f), "Restored");
    EXPECT_FALSE (flagOf (f));      // a restore is no modification
    EXPECT_EQ (box.getText(), "A"); // shown until the next rebuild

    // The box watches the new tree...
    f.set ("driveKnob", 1.0f);
    writeBackParameters (f);
    EXPECT_TRUE (flagOf (f));

    // ...and its values are bound to it: Delete clears the restored tree's name and flag.
    box.deletePreset();
    EXPECT_FALSE (a.exists());
    EXPECT_EQ (nameOf (f), "");
    EXPECT_FALSE (flagOf (f));
}

TEST_F (Presets, SaveShowsAndReloadsTheNewPresetOnceItIsWritten)
{
    ProcessorFixture f;
    removeFactoryBank();
    auto& manager = *f.processor->presetManager;
    ScriptedDialog dialog (manager);
    PresetBox box (manager);

    // Set just before the save, not yet written into the tree.
    f.set ("driveKnob", 0.7f);
    box.savePreset();
    ASSERT_EQ (dialog.pending.size(), 1u);
    EXPECT_EQ (box.getText(), "Default");

    dialog.answer (presetFolder().getChildFile ("Mine"));
    const auto mine = presetFolder().getChildFile ("Mine.rcp");
    ASSERT_TRUE (mine.existsAsFile());
    EXPECT_EQ (describe (*box.getRootMenu()), "Default#1 Mine#2");
    EXPECT_EQ (box.getText(), "Mine");
    EXPECT_EQ (box.getSelectedItemIndex(), 1);

    // The values written back for the save are part of it: neither the tree nor the file
    // calls the new preset modified.
    EXPECT_EQ (nameOf (f), "Mine");
    EXPECT_FALSE (flagOf (f));
    const auto saved = treeIn (mine);
    EXPECT_FALSE ((bool) saved[presetModifiedId]);
    EXPECT_FLOAT_EQ ((float) saved.getChildWithProperty ("id", "driveKnob")["value"], 0.7f);
    EXPECT_EQ (contentOf (mine), saveState (*f.processor));

    // The change the rebuild queued loads the new preset back from disk.
    f.set ("driveKnob", 1.0f);
    dispatchPendingMessages();
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 0.7f);
    EXPECT_FALSE (flagOf (f));

    // A dismissed dialog and a save that fails change nothing, in the box or the state.
    f.set ("driveKnob", 0.3f);
    writeBackParameters (f);
    for (const auto& answer : {juce::File(), presetFolder().getChildFile ("Missing/Lost")})
    {
        SCOPED_TRACE (answer.getFullPathName());
        box.savePreset();
        dialog.answer (answer);
        dispatchPendingMessages();
        EXPECT_EQ (box.getText(), "Mine");
        EXPECT_EQ (nameOf (f), "Mine");
        EXPECT_TRUE (flagOf (f));
        EXPECT_EQ (box.getNumItems(), 2);
    }
}

TEST_F (Presets, BoxSurvivesHostilePresetFolders)
{
    const auto nonAscii = juce::String::fromUTF8 ("Gr\xc3\xb6\xc3\x9f"
                                                  "e \xce\xa9");

    {
        SCOPED_TRACE ("the documents path is a file");
        ASSERT_TRUE (documents().create());
        ProcessorFixture f;
        ScriptedDialog dialog (*f.processor->presetManager);
        PresetBox box (*f.processor->presetManager);
        EXPECT_EQ (box.getNumItems(), 0);
        EXPECT_EQ (box.getText(), "Default");
        box.selectNextPreset();
        box.savePreset();
        dialog.answer (presetFolder().getChildFile ("Nope"));
        dispatchPendingMessages();
        EXPECT_EQ (box.getNumItems(), 0);
        EXPECT_EQ (nameOf (f), "Default");
        ASSERT_TRUE (documents().deleteFile());
    }
    {
        SCOPED_TRACE ("the preset folder is a link to itself");
        ASSERT_TRUE (presetFolder().getParentDirectory().createDirectory());
        ASSERT_TRUE (presetFolder().createSymbolicLink (presetFolder(), false));
        ProcessorFixture f;
        PresetBox box (*f.processor->presetManager);
        EXPECT_EQ (box.getNumItems(), 0);
        ASSERT_TRUE (presetFolder().deleteFile());
    }
    {
        SCOPED_TRACE ("links that lead back into folders being listed");
        ProcessorFixture f;
        removeFactoryBank();
        const auto pad = writePreset (f, presetFolder().getChildFile ("Live/Pad.rcp"), 0.6f);
        writePreset (f, home.getChildFile ("Elsewhere/X.rcp"), 0.6f);
        const auto odd = writePreset (f, presetFolder().getChildFile (nonAscii + ".rcp"), 0.8f);
        // (target.createSymbolicLink (link))
        ASSERT_TRUE (presetFolder().createSymbolicLink (presetFolder().getChildFile ("Loop"), false));
        ASSERT_TRUE (presetFolder().createSymbolicLink (presetFolder().getChildFile ("Live/Back"), false));
        ASSERT_TRUE (presetFolder().getChildFile ("Live").createSymbolicLink (presetFolder().getChildFile ("Live/Self"), false));
        ASSERT_TRUE (home.getChildFile ("Elsewhere").createSymbolicLink (presetFolder().getChildFile ("Ext"), false));
        ASSERT_TRUE (presetFolder().createSymbolicLink (home.getChildFile ("Elsewhere/Up"), false));

        PresetBox box (*f.processor->presetManager);
        auto listed = filesOf (box);
        std::sort (listed.begin(), listed.end());
        std::vector<juce::File> expected{defaultPreset(), pad, presetFolder().getChildFile ("Ext/X.rcp"), odd};
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (listed, expected);
        EXPECT_EQ (box.getNumItems(), 4);

        // A name beyond ASCII is listed as it is and loads.
        choose (box, nonAscii);
        EXPECT_FLOAT_EQ (f.get ("driveKnob"), 0.8f);
        EXPECT_EQ (nameOf (f), nonAscii);
    }
}

} // namespace
