#include "ProcessorPresetManager.h"

#include "FactoryPresets.h"
#include "core/Lv2BuildStep.h"
#include "core/PluginProcessor.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Writes all of `bytes` to `fd`, however the system splits the write.
bool writeAll (int fd, const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    auto remaining = bytes.getSize();

    while (remaining > 0)
    {
        const auto written = ::write (fd, data, remaining);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;

        data += written;
        remaining -= (size_t) written;
    }

    return true;
}

// The file a path names once every symbolic link on the way is followed (a link's target
// relative to the link's folder), so that saving over a link writes its target, which stays a
// link's target. The path itself when it is no link; empty when the links go round in a loop.
juce::File resolvedTarget (const juce::File& file)
{
    auto path = file;
    for (int hop = 0; hop < 40; ++hop)
    {
        struct stat info;
        if (::lstat (path.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISLNK (info.st_mode))
            return path;

        char target[4096];
        const auto length = ::readlink (path.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
        if (length <= 0)
            return {};
        target[length] = 0;
        path = path.getParentDirectory().getChildFile (juce::String::fromUTF8 (target, (int) length));
    }
    return {};
}

// Makes the rename itself durable: a folder's entries reach the disk only when the folder is
// synced.
void syncFolder (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

// Puts `bytes` in place of `target` in one rename, so that at every moment the target is either
// its old content or the complete new one. The new bytes go to a hidden file beside the target
// first (same folder, hence the same file system), named as savingFileName says, with the mode
// of the file it replaces. On any failure it is removed and the target is untouched.
bool replaceFileAtomically (const juce::File& file, const juce::MemoryBlock& bytes, const juce::String& extension)
{
    const auto target = resolvedTarget (file);
    if (target.getFullPathName().isEmpty())
        return false;

    const auto folder = target.getParentDirectory();
    ProcessorPresetManager::removeStaleSaveLeftovers (folder, extension);

    struct stat replaced;
    const auto keepMode = ::stat (target.getFullPathName().toRawUTF8(), &replaced) == 0 && S_ISREG (replaced.st_mode);

    juce::File temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        temporary = folder.getChildFile (ProcessorPresetManager::savingFileName (target.getFileName(), extension, juce::Random::getSystemRandom().nextInt()));
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }

    if (fd < 0)
        return false;

    // fsync before the rename: otherwise a crash soon after could leave the new name on
    // content that never reached the disk.
    auto ok = (!keepMode || ::fchmod (fd, replaced.st_mode & 07777) == 0) && writeAll (fd, bytes) && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    ok = ok && std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

    if (!ok)
        ::unlink (temporary.getFullPathName().toRawUTF8());
    else
        syncFolder (folder);

    return ok;
}

bool endsWithExtension (const juce::File& file, const juce::String& extension)
{
    return file.getFileName().endsWithIgnoreCase (extension);
}
} // namespace

ProcessorPresetManager::ProcessorPresetManager (RuzirirarAudioProcessor& processorToUse,
    juce::AudioProcessorValueTreeState& treeStateToUse,
    juce::File folder,
    juce::String extension)
    : processor (processorToUse)
    , treeState (treeStateToUse)
    , presetFolder (std::move (folder))
    , presetExtension (std::move (extension))
{
    fileDialog = [this] (const FileRequest& request, std::function<void (const juce::File&)> onChosen)
    { showNativeDialog (request, std::move (onChosen)); };

    treeState.state.setProperty (currentPresetId, "Default", nullptr);
    treeState.state.setProperty (presetModifiedId, false, nullptr);

    // The build's LV2 step only describes the bundle: it writes nothing into the builder's
    // documents folder.
    if (tavo::runsInLv2BuildStep())
        return;

    letOwnerWrite (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));

    if (presetFolder.getFullPathName().isEmpty() || !presetFolder.exists())
        presetFolder.createDirectory();

    const auto defaultPreset = presetFolder.getChildFile ("Default" + presetExtension);
    if (!defaultPreset.existsAsFile())
        savePresetInternal (nullptr, defaultPreset);

    tavo::writeFactoryPresetsIfMissing (*this);
}

ProcessorPresetManager::~ProcessorPresetManager() = default;

juce::String ProcessorPresetManager::savingFileName (const juce::String& fileName, const juce::String& extension, int tag)
{
    // Within the file system's 255 bytes for a name, however long the preset's own name is:
    // the start of the name is kept, cut at a character boundary, with the extension after it.
    constexpr size_t maximumNameBytes = 255;
    const auto suffix = "~" + juce::String::toHexString (tag);
    auto stem = fileName.endsWithIgnoreCase (extension) ? fileName.dropLastCharacters (extension.length()) : fileName;
    const auto ending = fileName.substring (stem.length());
    while (stem.isNotEmpty() && 1 + stem.getNumBytesAsUTF8() + ending.getNumBytesAsUTF8() + suffix.getNumBytesAsUTF8() > maximumNameBytes)
        stem = stem.dropLastCharacters (1);
    return "." + stem + ending + suffix;
}

bool ProcessorPresetManager::isStaleSaveLeftover (const juce::File& file, const juce::String& extension)
{
    // ".<name><extension>~<1 to 8 hex digits>", as savingFileName makes them.
    const auto name = file.getFileName();
    const auto tilde = name.lastIndexOfChar ('~');
    const auto tag = name.substring (tilde + 1);
    if (!name.startsWithChar ('.') || tilde < 1 + extension.length() || tag.isEmpty() || tag.length() > 8 || !tag.containsOnly ("0123456789abcdef") || !name.substring (0, tilde).endsWithIgnoreCase (extension))
        return false;

    // A regular file (never a link or anything else) that no save has written to for a minute:
    // a save in progress writes its file within milliseconds.
    struct stat info;
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG (info.st_mode))
        return false;
    return std::difftime (std::time (nullptr), info.st_mtime) > 60.0;
}

void ProcessorPresetManager::removeStaleSaveLeftovers (const juce::File& folder, const juce::String& extension)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*~*", juce::File::findFiles))
        if (isStaleSaveLeftover (entry.getFile(), extension))
            entry.getFile().deleteFile();
}

void ProcessorPresetManager::letOwnerWrite (const juce::File& folder)
{
    // Only the owner's bit: the framework's read-only switch would open the folder to group and
    // others as well. chmod fails harmlessly for a folder that belongs to someone else.
    const auto path = folder.getFullPathName();
    struct stat info;
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || !S_ISDIR (info.st_mode))
        return;

    if ((info.st_mode & S_IWUSR) == 0)
        ::chmod (path.toRawUTF8(), (info.st_mode & 07777) | S_IWUSR);
}

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude,
    juce::File file,
    std::function<void (bool, const juce::File&)> onDone)
{
    if (file.getFullPathName().isNotEmpty())
    {
        const auto saved = writePreset (listenerToExclude, file);
        if (onDone)
            onDone (saved, file);
        return;
    }

    const FileRequest request{"Choose output file location...",
        presetFolder.getNonexistentChildFile ("New Preset", presetExtension, true),
        "*" + presetExtension,
        true};

    // The listener pointer is only compared, never called, so it may have gone by the time the
    // user answers. A dismissed dialog leaves the preset name and flag as they were.
    askForFile (request, [this, listenerToExclude, onDone = std::move (onDone)] (const juce::File& chosen)
        {
            if (chosen.getFullPathName().isEmpty())
            {
                if (onDone)
                    onDone (false, {});
                return;
            }

            // A name typed without the extension would otherwise be saved as a file the preset
            // box never lists.
            const auto target = endsWithExtension (chosen, presetExtension) ? chosen
                                                                            : chosen.getSiblingFile (chosen.getFileName() + presetExtension);
            const auto saved = writePreset (listenerToExclude, target);
            if (onDone)
                onDone (saved, target); });
}

void ProcessorPresetManager::askForFile (const FileRequest& request, std::function<void (const juce::File&)> onChosen)
{
    if (fileDialog)
        fileDialog (request, std::move (onChosen));
    else
        onChosen ({});
}

void ProcessorPresetManager::showNativeDialog (const FileRequest& request, std::function<void (const juce::File&)> onChosen)
{
    chooser = std::make_unique<juce::FileChooser> (request.title, request.initialFile, request.filePattern, true);

    const auto flags = request.forSaving
                           ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting
                           : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    chooser->launchAsync (flags, [onChosen = std::move (onChosen)] (const juce::FileChooser& fc)
        { onChosen (fc.getResult()); });
}

bool ProcessorPresetManager::writePreset (juce::ValueTree::Listener* listenerToExclude, const juce::File& file)
{
    // copyState() writes the parameters' newest values into the tree first, so the preset holds
    // what the user hears. Any listener that reacts to that write-back (the preset box raising
    // the modified flag) does so now, before the flag is cleared below.
    auto snapshot = treeState.copyState();

    // The file records its own name and a clear flag. They are set on the copy, so the blob is
    // the one the host would get after the save while the live tree only changes once the file
    // is safely in place.
    const auto name = file.getFileNameWithoutExtension();
    snapshot.setProperty (currentPresetId, name, nullptr);
    snapshot.setProperty (presetModifiedId, false, nullptr);

    // Only what a state keeps, as the host gets it: never a NaN a host set.
    juce::MemoryBlock blob;
    {
        juce::MemoryOutputStream stream (blob, false);
        tavo::knownStateOf (snapshot, tavo::parameterIdsOf (processor)).writeToStream (stream);
    }

    if (blob.isEmpty() || !replaceFileAtomically (file, blob, presetExtension))
        return false;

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

    return true;
}
