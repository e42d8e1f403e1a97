#include "ProcessorPresetManager.h"

#include "FactoryPresets.h"
#include "core/PluginProcessor.h"

#include <cerrno>
#include <cstdio>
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

// Puts `bytes` in place of `target` in one rename, so that at every moment the target is either
// its old content or the complete new one. The new bytes go to a hidden file beside the target
// first (same folder, hence the same file system); its name does not end in the preset
// extension, so a preset list never shows it. On any failure it is removed and the target is
// untouched.
bool replaceFileAtomically (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto folder = target.getParentDirectory();
    juce::File temporary;
    int fd = -1;

    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        temporary = folder.getChildFile ("." + target.getFileName() + "~" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }

    if (fd < 0)
        return false;

    // fsync before the rename: otherwise a crash soon after could leave the new name on
    // content that never reached the disk.
    auto ok = writeAll (fd, bytes) && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    ok = ok && std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

    if (!ok)
        ::unlink (temporary.getFullPathName().toRawUTF8());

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

    letOwnerWrite (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));

    if (presetFolder.getFullPathName().isEmpty() || !presetFolder.exists())
        presetFolder.createDirectory();

    treeState.state.setProperty (currentPresetId, "Default", nullptr);
    treeState.state.setProperty (presetModifiedId, false, nullptr);

    const auto defaultPreset = presetFolder.getChildFile ("Default" + presetExtension);
    if (!defaultPreset.existsAsFile())
        savePresetInternal (nullptr, defaultPreset);

    tavo::writeFactoryPresetsIfMissing (*this);
}

ProcessorPresetManager::~ProcessorPresetManager() = default;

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

    juce::MemoryBlock blob;
    {
        juce::MemoryOutputStream stream (blob, false);
        snapshot.writeToStream (stream);
    }

    if (blob.isEmpty() || !replaceFileAtomically (file, blob))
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

