// Saving presets when things go wrong, and the save dialog: a failed save never damages the
// preset it was meant to replace and is not reported as done; a name typed without the
// extension still becomes a preset; the documents folder's permissions are repaired for its
// owner only. The permission cases run as an unprivileged user, since root passes every check.

#include "FolderSyncRecorder.h"
#include "PresetTestSupport.h"
#include "presets/PresetBox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
using tavo::testing::becomeRootAgain;
using tavo::testing::contentOf;
using tavo::testing::expectAsNobody;
using tavo::testing::finishChild;
using tavo::testing::junk;
using tavo::testing::nobody;
using tavo::testing::presetModifiedId;
using tavo::testing::presetNameId;
using tavo::testing::Presets;
using tavo::testing::ProcessorFixture;
using tavo::testing::saveState;
using tavo::testing::ScriptedDialog;
using tavo::testing::treeIn;

mode_t modeOf (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

void setOwner (const juce::File& file, uid_t owner)
{
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), owner, owner), 0) << file.getFullPathName();
}

void setMode (const juce::File& file, mode_t mode)
{
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0) << file.getFullPathName();
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

// What savePresetInternal reported, once it has.
struct SaveOutcome
{
    std::function<void (bool, const juce::File&)> callback()
    {
        return [this] (bool saved, const juce::File& file)
        {
            ++calls;
            wasSaved = saved;
            target = file;
        };
    }

    int calls = 0;
    bool wasSaved = false;
    juce::File target;
};

TEST_F (Presets, DocumentsFolderRepairAddsOnlyTheOwnersWriteBit)
{
    struct Case
    {
        mode_t before;
        uid_t owner;
        mode_t after;
    };
    const Case cases[] = {
        {0555, nobody, 0755},
        {0500, nobody, 0700},
        {0550, nobody, 0750},
        {0575, nobody, 0775},
        {0755, nobody, 0755}, // the owner may write already: left alone
        {0555, 0, 0555},      // someone else's folder: not ours to change, and nothing breaks
    };

    setOwner (home, nobody);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << std::oct << "mode 0" << c.before << ", owner " << std::dec << c.owner);
        documents().deleteRecursively();
        ASSERT_TRUE (documents().createDirectory());
        setOwner (documents(), c.owner);
        setMode (documents(), c.before);

        // The processor's construction does the repair, as the user it runs for.
        expectAsNobody ([&]
            {
                {
                    ProcessorFixture f;
                }
                const auto mode = modeOf (documents());
                becomeRootAgain();
                home.deleteRecursively();
                finishChild (mode == c.after, "mode is now 0" + std::to_string ((mode >> 6) & 7) + std::to_string ((mode >> 3) & 7) + std::to_string (mode & 7)); });
    }
}

TEST_F (Presets, SavingIntoAReadOnlyFolderKeepsTheOldPresetAndReportsNothingSaved)
{
    // The folder may not be written, the preset in it may: replacing it in place is the only
    // way, and a failed delete followed by an appending write would corrupt it.
    const auto old = junk (611);
    ASSERT_TRUE (presetFolder().createDirectory());
    ASSERT_TRUE (presetFolder().getChildFile ("A.rcp").replaceWithData (old.getData(), old.getSize()));
    for (auto folder = presetFolder(); folder != home; folder = folder.getParentDirectory())
        setOwner (folder, nobody);
    setOwner (home, nobody);
    setOwner (presetFolder().getChildFile ("A.rcp"), nobody);
    setMode (presetFolder(), 0555);

    expectAsNobody ([&]
        {
            const auto target = presetFolder().getChildFile ("A.rcp");
            std::string problems;
            {
                ProcessorFixture f;
                f.set ("driveKnob", 1.1f);
                markModified (f, "Before");

                SaveOutcome outcome;
                f.processor->presetManager->savePresetInternal (nullptr, target, outcome.callback());

                const auto& root = f.processor->treeState->state;
                if (outcome.calls != 1 || outcome.wasSaved)
                    problems += "the save was reported as done; ";
                if (contentOf (target) != old)
                    problems += "A.rcp now holds " + std::to_string (target.getSize()) + " bytes; ";
                if (root[presetNameId].toString() != "Before" || !(bool) root[presetModifiedId])
                    problems += "the name or flag changed; ";
                if (namesIn (presetFolder()) != juce::StringArray ("A.rcp"))
                    problems += "files in the folder: " + namesIn (presetFolder()).joinIntoString (" ").toStdString();
            }
            becomeRootAgain();
            setMode (presetFolder(), 0755);
            home.deleteRecursively();
            finishChild (problems.empty(), problems); });
}

// A tmpfs of a few pages mounted at a folder for one test.
struct SmallDisk
{
    SmallDisk (const juce::File& folderToUse, const char* size)
        : folder (folderToUse)
    {
        const auto options = std::string ("size=") + size;
        mounted = folder.createDirectory() && ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted)
            error = std::strerror (errno);
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    // Writes a file until the disk refuses more.
    void fill() const
    {
        const auto path = folder.getChildFile ("filler").getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE (fd, 0);
        const std::string page (4096, 'f');
        while (::write (fd, page.data(), page.size()) > 0)
        {
        }
        ::close (fd);
    }

    unsigned long freeBlocks() const
    {
        struct statvfs info;
        return ::statvfs (folder.getFullPathName().toRawUTF8(), &info) == 0 ? info.f_bfree : 0;
    }

    juce::File folder;
    bool mounted = false;
    std::string error;
};

TEST_F (Presets, AFullDiskKeepsTheOldPresetAndReportsNothingSaved)
{
    ProcessorFixture f;
    auto& manager = *f.processor->presetManager;
    const SmallDisk disk (presetFolder().getChildFile ("Full"), "16k");
    if (!disk.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error << ")";

    const auto target = disk.folder.getChildFile ("A.rcp");
    manager.savePresetInternal (nullptr, target);
    const auto old = contentOf (target);
    ASSERT_GT (old.getSize(), 0u);
    disk.fill();
    ASSERT_EQ (disk.freeBlocks(), 0u);

    // A state larger than one page (trees may carry children no parameter owns), so that even
    // the page freed by deleting the old file first would not hold it.
    auto state = f.processor->treeState->copyState();
    juce::ValueTree notes ("NOTES");
    notes.setProperty ("text", juce::String::repeatedString ("a long note ", 600), nullptr);
    state.appendChild (notes, nullptr);
    juce::MemoryOutputStream stream;
    state.writeToStream (stream);
    f.processor->setStateInformation (stream.getData(), (int) stream.getDataSize());
    f.set ("driveKnob", 1.3f);
    markModified (f, "Before");

    SaveOutcome outcome;
    manager.savePresetInternal (nullptr, target, outcome.callback());

    EXPECT_EQ (outcome.calls, 1);
    EXPECT_FALSE (outcome.wasSaved);
    EXPECT_EQ (contentOf (target), old);
    EXPECT_EQ (namesIn (disk.folder), juce::StringArray ("A.rcp", "filler"));
    EXPECT_EQ (f.processor->treeState->state[presetNameId].toString(), "Before");
    EXPECT_TRUE ((bool) f.processor->treeState->state[presetModifiedId]);
}

TEST_F (Presets, SavingOverSomethingThatIsNoFileFailsAndLeavesItAlone)
{
    ProcessorFixture f;
    removeFactoryBank();
    auto& manager = *f.processor->presetManager;

    struct Case
    {
        const char* name;
        juce::File target;
    };
    const Case cases[] = {
        {"a folder named like a preset", presetFolder().getChildFile ("Bank.rcp")},
        {"a path below a file", defaultPreset().getChildFile ("Inner.rcp")},
        {"a missing folder", presetFolder().getChildFile ("Nowhere/Lost.rcp")},
    };
    ASSERT_TRUE (presetFolder().getChildFile ("Bank.rcp/Pad.rcp").create());
    const auto defaultContent = contentOf (defaultPreset());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        markModified (f, "Before");
        SaveOutcome outcome;
        manager.savePresetInternal (nullptr, c.target, outcome.callback());

        EXPECT_EQ (outcome.calls, 1);
        EXPECT_FALSE (outcome.wasSaved);
        EXPECT_EQ (f.processor->treeState->state[presetNameId].toString(), "Before");
        EXPECT_TRUE ((bool) f.processor->treeState->state[presetModifiedId]);
    }

    EXPECT_TRUE (presetFolder().getChildFile ("Bank.rcp/Pad.rcp").existsAsFile());
    EXPECT_EQ (contentOf (defaultPreset()), defaultContent);
    EXPECT_EQ (namesIn (presetFolder()), juce::StringArray ("Bank.rcp", "Default.rcp"));
}

// Sets a file's modification time `seconds` into the past.
void age (const juce::File& file, int seconds)
{
    timeval times[2];
    ::gettimeofday (&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ (::utimes (file.getFullPathName().toRawUTF8(), times), 0);
}

// What a save killed before its rename leaves beside the target (its hidden file, named as every
// save names it) is removed once it is a minute old, when a save goes into that folder or the
// box lists it; a save in progress (a fresh one) and every other file stay.
TEST_F (Presets, WhatInterruptedSavesLeaveIsRemovedOnceStale)
{
    ProcessorFixture f;
    auto& manager = *f.processor->presetManager;
    const auto leftover = [] (const juce::File& folder, const char* name, int tag)
    { return folder.getChildFile (ProcessorPresetManager::savingFileName (name, ".rcp", tag)); };

    const auto sub = presetFolder().getChildFile ("Bank");
    const juce::File stale[] = {leftover (presetFolder(), "Lead.rcp", 0x1a2b3c4d), leftover (presetFolder(), "Default.rcp", -7),
        leftover (presetFolder(), "Pad.RCP", 0xff)};
    const auto staleBelow = leftover (sub, "Deep.rcp", 0x42);
    const juce::File kept[] = {leftover (presetFolder(), "Fresh.rcp", 0x77), presetFolder().getChildFile (".notes~1"),
        presetFolder().getChildFile (".Lead.rcp~xyz"), presetFolder().getChildFile ("Lead.rcp~1a"),
        presetFolder().getChildFile (".Lead.txt~1a")};
    for (const auto& file : stale)
        ASSERT_TRUE (file.replaceWithData ("x", 1));
    ASSERT_TRUE (staleBelow.getParentDirectory().createDirectory() && staleBelow.replaceWithData ("x", 1));
    for (const auto& file : kept)
        ASSERT_TRUE (file.replaceWithData ("x", 1));
    for (const auto& file : stale)
        age (file, 120);
    age (staleBelow, 120);
    for (size_t i = 1; i < std::size (kept); ++i)
        age (kept[i], 120);
    age (kept[0], 20);

    // A stale file's own link is no file of ours to delete.
    const auto link = leftover (presetFolder(), "Link.rcp", 0x99);
    ASSERT_EQ (::symlink ("Default.rcp", link.getFullPathName().toRawUTF8()), 0);

    SaveOutcome outcome;
    manager.savePresetInternal (nullptr, presetFolder().getChildFile ("Lead.rcp"), outcome.callback());
    ASSERT_TRUE (outcome.wasSaved);
    for (const auto& file : stale)
        EXPECT_FALSE (file.exists()) << file.getFileName();
    EXPECT_TRUE (staleBelow.exists()) << "only the folder saved into";
    for (const auto& file : kept)
        EXPECT_TRUE (file.exists()) << file.getFileName();
    EXPECT_TRUE (link.isSymbolicLink());

    PresetBox box (manager);
    EXPECT_FALSE (staleBelow.exists()) << "listed";
    for (const auto& file : kept)
        EXPECT_TRUE (file.exists()) << file.getFileName();
}

// Saving over what is already there: a name as long as the file system allows saves (the hidden
// file's name is cut to fit), the replaced file keeps its mode, a link keeps pointing at the
// file that now holds the new state, a NaN a host set never reaches the file, and the folder is
// synced after the rename.
TEST_F (Presets, SavingKeepsWhatTheReplacedFileWas)
{
    ProcessorFixture f;
    auto& manager = *f.processor->presetManager;
    const auto save = [&] (const juce::File& target)
    {
        SaveOutcome outcome;
        manager.savePresetInternal (nullptr, target, outcome.callback());
        EXPECT_EQ (outcome.calls, 1);
        return outcome.wasSaved;
    };
    const auto leftovers = [] (const juce::File& folder)
    {
        int count = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
            count += entry.getFile().getFileName().containsChar ('~') ? 1 : 0;
        return count;
    };

    // Names of 246 to 255 bytes, one of them ending in a character of several bytes.
    for (const int length : {246, 250, 254, 255})
    {
        SCOPED_TRACE (length);
        const auto target = presetFolder().getChildFile (juce::String::repeatedString ("n", length - 4) + ".rcp");
        EXPECT_TRUE (save (target));
        EXPECT_EQ (contentOf (target), saveState (*f.processor));
    }
    const auto wide = presetFolder().getChildFile (juce::String::repeatedString ("n", 248) + juce::String::fromUTF8 ("\xe9\x9f\xb3") + ".rcp");
    ASSERT_EQ (wide.getFileName().getNumBytesAsUTF8(), 255u);
    EXPECT_TRUE (save (wide));
    EXPECT_EQ (contentOf (wide), saveState (*f.processor));
    EXPECT_EQ (leftovers (presetFolder()), 0);

    // The mode of the file replaced.
    for (const mode_t mode : {0600, 0640, 0444})
    {
        SCOPED_TRACE (mode);
        const auto target = presetFolder().getChildFile ("Private.rcp");
        ASSERT_TRUE (target.replaceWithData ("old", 3));
        setMode (target, mode);
        ASSERT_TRUE (save (target));
        EXPECT_EQ (modeOf (target), mode);
        EXPECT_EQ (contentOf (target), saveState (*f.processor));
    }

    // A link, relative or absolute, to a preset elsewhere; and a link whose target is missing.
    const auto elsewhere = home.getChildFile ("Elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto real = elsewhere.getChildFile ("Real.rcp");
    struct Link
    {
        const char* name;
        juce::String target;
    };
    for (const auto& l : {Link{"Relative.rcp", "../../../../Elsewhere/Real.rcp"}, Link{"Absolute.rcp", real.getFullPathName()},
             Link{"Missing.rcp", elsewhere.getChildFile ("New.rcp").getFullPathName()}})
    {
        SCOPED_TRACE (l.name);
        ASSERT_TRUE (real.replaceWithData ("old", 3));
        setMode (real, 0600);
        const auto link = presetFolder().getChildFile (l.name);
        ASSERT_EQ (::symlink (l.target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        f.set ("driveKnob", 0.3f + 0.1f * (float) (link.getFileName().length() % 7));
        ASSERT_TRUE (save (link));
        EXPECT_TRUE (link.isSymbolicLink());
        const auto written = link.getLinkedTarget();
        EXPECT_EQ (contentOf (written), saveState (*f.processor));
        EXPECT_EQ (treeIn (written)[presetNameId].toString(), link.getFileNameWithoutExtension());
        if (written == real)
            EXPECT_EQ (modeOf (real), 0600u);
        EXPECT_EQ (leftovers (elsewhere) + leftovers (presetFolder()), 0);
    }
    EXPECT_TRUE (elsewhere.getChildFile ("New.rcp").existsAsFile());

    // A NaN the host set: the file holds no value for it (so its default loads), as the host's
    // own blob does.
    f.parameter ("outPKnob").setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    const auto withNaN = presetFolder().getChildFile ("Host NaN.rcp");
    ASSERT_TRUE (save (withNaN));
    const auto tree = treeIn (withNaN);
    ASSERT_TRUE (tree.getChildWithProperty ("id", "driveKnob").hasProperty ("value"));
    EXPECT_FALSE (tree.getChildWithProperty ("id", "outPKnob").hasProperty ("value"));
    for (const auto& child : tree)
        if (child.hasProperty ("value"))
            EXPECT_TRUE (std::isfinite ((double) child["value"])) << child["id"].toString();
    EXPECT_EQ (contentOf (withNaN), saveState (*f.processor));

    // The folder's entry of the renamed file is synced too.
    const auto syncsBefore = tavo::testing::folderSyncCount();
    ASSERT_TRUE (save (presetFolder().getChildFile ("Synced.rcp")));
    EXPECT_GT (tavo::testing::folderSyncCount(), syncsBefore);
}

TEST_F (Presets, TheSaveDialogProposesAFreeNameAndItsAnswerDecidesTheFile)
{
    ProcessorFixture f;
    auto& manager = *f.processor->presetManager;
    ScriptedDialog dialog (manager);
    ASSERT_TRUE (presetFolder().getChildFile ("New Preset.rcp").create());
    ASSERT_TRUE (presetFolder().getChildFile ("New Preset(2).rcp").create());

    struct Case
    {
        const char* typed; // below the preset folder; empty: dismissed
        const char* savedAs;
    };
    const Case cases[] = {
        {"Typed Without Extension", "Typed Without Extension.rcp"},
        {"Dotted v1.2", "Dotted v1.2.rcp"},
        {"Upper.RCP", "Upper.RCP"},
        {"Plain.rcp", "Plain.rcp"},
        {"Gr\xc3\xb6\xc3\x9f"
         "e \xce\xa9",
            "Gr\xc3\xb6\xc3\x9f"
            "e \xce\xa9.rcp"},
        {"", ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        markModified (f, "Before");
        const auto filesBefore = namesIn (presetFolder());

        SaveOutcome outcome;
        manager.savePresetInternal (nullptr, {}, outcome.callback());

        // Nothing happens before the user answers.
        ASSERT_EQ (dialog.requests.size(), 1u);
        EXPECT_EQ (outcome.calls, 0);
        const auto request = dialog.requests.front();
        dialog.requests.clear();
        EXPECT_EQ (request.title, "Choose output file location...");
        EXPECT_EQ (request.initialFile, presetFolder().getChildFile ("New Preset(3).rcp"));
        EXPECT_EQ (request.filePattern, "*.rcp");
        EXPECT_TRUE (request.forSaving);

        const auto typed = juce::String::fromUTF8 (c.typed);
        dialog.answer (typed.isEmpty() ? juce::File() : presetFolder().getChildFile (typed));
        ASSERT_EQ (outcome.calls, 1);
        const auto& root = f.processor->treeState->state;

        if (typed.isEmpty())
        {
            // Dismissed: no file, and the name and flag stay as they were.
            EXPECT_FALSE (outcome.wasSaved);
            EXPECT_EQ (namesIn (presetFolder()), filesBefore);
            EXPECT_EQ (root[presetNameId].toString(), "Before");
            EXPECT_TRUE ((bool) root[presetModifiedId]);
            continue;
        }

        const auto expected = presetFolder().getChildFile (juce::String::fromUTF8 (c.savedAs));
        EXPECT_TRUE (outcome.wasSaved);
        EXPECT_EQ (outcome.target, expected);
        ASSERT_TRUE (expected.existsAsFile());
        EXPECT_EQ (contentOf (expected), saveState (*f.processor));
        EXPECT_EQ (root[presetNameId].toString(), expected.getFileNameWithoutExtension());
        EXPECT_FALSE ((bool) root[presetModifiedId]);
        EXPECT_EQ (treeIn (expected)[presetNameId].toString(), expected.getFileNameWithoutExtension());
    }
}

} // namespace
