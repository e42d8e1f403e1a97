#include "PresetBox.h"

#include "core/PluginProcessor.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace
{
// The folder's canonical path with every link resolved; empty when it cannot be resolved (a
// link loop, a path too long), in which case the folder is not listed.
std::string realPathOf (const juce::File& folder)
{
    std::string path;
    if (char* resolved = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr))
    {
        path = resolved;
        std::free (resolved);
    }
    return path;
}
} // namespace

PresetBox::PresetBox (ProcessorPresetManager& manager)
    : juce::ComboBox (juce::String())
    , presetManager (manager)
    , presetFolder (manager.presetFolder)
    , presetExtension (manager.presetExtension)
{
    setTextWhenNothingSelected ("No Preset Selected");
    setTextWhenNoChoicesAvailable ("No Presets In Directory");
    onChange = [this]
    { loadSelectedPreset(); };
    showMessage = [] (const juce::String& title, const juce::String& message)
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message); };

    updateValueRefs();
    presetManager.treeState.state.addListener (this);
    refreshMenu();
}

PresetBox::~PresetBox()
{
    presetManager.treeState.state.removeListener (this);
}

void PresetBox::updateValueRefs()
{
    auto& state = presetManager.treeState.state;
    currentPresetValue.referTo (state.getPropertyAsValue (presetManager.currentPresetId, nullptr, true));
    presetModifiedValue.referTo (state.getPropertyAsValue (presetManager.presetModifiedId, nullptr, true));
}

void PresetBox::refreshMenu()
{
    presetManager.presetFiles.clear();

    // Queues a change when something was shown; the selection handler then loads whatever the
    // rebuilt box selects (after Save: the preset just written).
    clear (juce::sendNotificationAsync);

    listedFolders.clear();
    if (auto root = realPathOf (presetFolder); !root.empty())
    {
        listedFolders.insert (std::move (root));
        populateMenu (*getRootMenu(), presetFolder);
    }
    listedFolders.clear();
    nextItemId = 1;

    const auto name = currentPresetValue.toString();
    setText (name, juce::dontSendNotification);

    // With no matching item the name stays in front of the marker, so the user still sees which
    // preset the changes started from.
    if ((bool) presetModifiedValue.getValue())
    {
        const auto index = getSelectedItemIndex();
        setText ((index >= 0 ? getItemText (index) : name) + "*", juce::dontSendNotification);
    }
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder)
{
    // Each preset with its sort key: the full path upper-cased, as UTF-8. Comparing the bytes
    // of two such keys orders them as comparing the paths character by character after
    // upper-casing would, at a fraction of the cost for a folder of thousands of files.
    std::vector<std::pair<std::string, juce::File>> presets;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();

        if (ProcessorPresetManager::isStaleSaveLeftover (file, presetExtension))
        {
            file.deleteFile(); // what an interrupted save left behind
            continue;
        }

        if (file.getFileName().endsWithIgnoreCase (presetExtension))
        {
            presets.emplace_back (file.getFullPathName().toUpperCase().toStdString(), file);
        }
        else if (entry.isDirectory())
        {
            auto realPath = realPathOf (file);
            if (realPath.empty() || !listedFolders.insert (std::move (realPath)).second)
                continue;

            juce::PopupMenu subMenu;
            populateMenu (subMenu, file);
            menu.addSubMenu (file.getFileNameWithoutExtension(), std::move (subMenu), true);
        }
    }

    // Equal keys keep their listing order.
    std::stable_sort (presets.begin(), presets.end(), [] (const auto& a, const auto& b)
        { return a.first < b.first; });

    for (const auto& preset : presets)
    {
        menu.addItem (nextItemId++, preset.second.getFileNameWithoutExtension(), true, false);
        presetManager.presetFiles.add (preset.second);
    }
}

void PresetBox::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (isLoadingPreset)
        return;

    if (property == presetManager.currentPresetId || property == presetManager.presetModifiedId)
        return;

    auto& state = presetManager.treeState.state;
    if (!(bool) state[presetManager.presetModifiedId])
        state.setProperty (presetManager.presetModifiedId, true, nullptr);
}

void PresetBox::valueTreeRedirected (juce::ValueTree&)
{
    // The state tree was replaced (a host restoring its state): the two values must follow.
    updateValueRefs();
}

void PresetBox::loadSelectedPreset()
{
    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);

    const auto index = getSelectedItemIndex();
    if (index < 0)
        return;

    const auto& files = presetManager.presetFiles;
    const auto file = juce::isPositiveAndBelow (index, files.size()) ? files.getReference (index) : juce::File();

    if (file.getFullPathName().isNotEmpty() && file.exists())
    {
        applyPresetFile (file);
        return;
    }

    // The file has vanished since the menu was built: let the user find it. The box may be
    // gone by the time the dialog closes.
    const ProcessorPresetManager::FileRequest request{"Choose preset...", presetFolder, "*" + presetExtension, false};
    presetManager.askForFile (request, [box = juce::Component::SafePointer<PresetBox> (this)] (const juce::File& chosen)
        {
            if (box != nullptr && chosen.getFullPathName().isNotEmpty())
                box->applyPresetFile (chosen); });
}

void PresetBox::applyPresetFile (const juce::File& file)
{
    // Whatever the restore writes into the tree is the preset's own state, not a change to it.
    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);

    juce::MemoryBlock bytes;
    if (!tavo::readStateFile (file, bytes))
        return;

    presetManager.processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
    updateValueRefs();
}

void PresetBox::savePreset()
{
    // The dialog answers later; the menu is rebuilt once the new file is in place, and the
    // change that rebuild queues loads it back from disk.
    presetManager.savePresetInternal (this, {}, [box = juce::Component::SafePointer<PresetBox> (this)] (bool saved, const juce::File& file)
        {
            if (box != nullptr && saved && file.existsAsFile())
                box->refreshMenu(); });
}

void PresetBox::deletePreset()
{
    const auto index = getSelectedItemIndex();
    const auto& files = presetManager.presetFiles;
    const auto file = juce::isPositiveAndBelow (index, files.size()) ? files.getReference (index) : juce::File();

    if (!file.existsAsFile())
        return;

    file.deleteFile();
    presetModifiedValue = false;
    currentPresetValue = juce::String();
    refreshMenu();
    setSelectedId (0, juce::sendNotificationSync);
}

void PresetBox::selectPreviousPreset()
{
    const auto index = getSelectedItemIndex();
    const auto target = index > 0 ? index - 1 : getNumItems() - 1;
    setSelectedId (getItemId (target), juce::sendNotificationAsync);
}

void PresetBox::selectNextPreset()
{
    const auto count = getNumItems();
    const auto target = count > 0 ? (getSelectedItemIndex() + 1) % count : -1;
    setSelectedId (getItemId (target), juce::sendNotificationAsync);
}

//==============================================================================
namespace
{
// Runs a voicing item's action after the menu has closed and reports no result, so the box's
// selection and text stay the preset's.
struct VoicingItemCallback : juce::PopupMenu::CustomCallback
{
    explicit VoicingItemCallback (std::function<void()> a)
        : action (std::move (a))
    {
    }
    bool menuItemTriggered() override
    {
        if (action)
            juce::MessageManager::callAsync (action);
        return false;
    }
    std::function<void()> action;
};
} // namespace

void PresetBox::addVoicingItems (juce::PopupMenu& menu)
{
    auto& processor = presetManager.processor;
    const auto slot = processor.currentVoicingSlot();
    const auto* voicing = processor.getUserVoicing (slot);
    const auto safe = juce::Component::SafePointer<PresetBox> (this);
    const auto item = [&menu] (int id, const juce::String& text, bool ticked, std::function<void()> action)
    {
        juce::PopupMenu::Item i (text);
        i.itemID = id;
        i.isTicked = ticked;
        i.customCallback = new VoicingItemCallback (std::move (action));
        menu.addItem (std::move (i));
    };

    menu.addSeparator();
    item (loadVoicingItemId, "Load voicing file...", false, [safe]
        { if (safe != nullptr) safe->chooseVoicingFile(); });
    if (voicing != nullptr)
    {
        auto name = voicing->fileName;
        const auto rate = processor.hostSampleRate.load();
        if (voicing->isCapture() && rate > 0.0 && !tavo::chooseCapturePlayback (voicing->sampleRate, rate).exact)
            name << " (recorded at " << juce::roundToInt (voicing->sampleRate) << " Hz, plays at "
                 << juce::roundToInt (tavo::chooseCapturePlayback (voicing->sampleRate, rate).rate) << " Hz)";
        item (voicingNameItemId, name, true, {});
    }
    item (builtInVoicingItemId, "Built-in voicing", voicing == nullptr, [safe]
        { if (safe != nullptr) safe->useBuiltInVoicing(); });
}

juce::PopupMenu PresetBox::getMenuToShow()
{
    auto menu = *getRootMenu();
    if (menu.getNumItems() == 0)
        menu.addItem (juce::PopupMenu::Item (getTextWhenNoChoicesAvailable()).setEnabled (false));
    const auto selected = getSelectedId();
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (auto& item = it.getItem(); item.itemID != 0)
            item.isTicked = item.itemID == selected;
    addVoicingItems (menu);
    return menu;
}

void PresetBox::showPopup()
{
    // Shown here, not by juce::ComboBox::showPopup, which would tick every item by the selected
    // ID and so take the voicing items' ticks away. The voicing items are in the menu only while
    // it is shown, made for the switches' setting of that moment; the box's own items, their IDs
    // and the arrows' steps stay the presets'. Options and look as the combo box's own menu.
    auto menu = getMenuToShow();
    auto& look = getLookAndFeel();
    menu.setLookAndFeel (&look);
    menu.showMenuAsync (look.getOptionsForComboBoxPopupMenu (*this, textLabel()),
        juce::ModalCallbackFunction::forComponent (menuClosed, this));
}

void PresetBox::menuClosed (int result, PresetBox* box)
{
    if (box == nullptr)
        return;
    box->hidePopup(); // the box's menu is no longer active
    // A voicing item has run its own action and never becomes the selection.
    if (result != 0 && result != loadVoicingItemId && result != voicingNameItemId && result != builtInVoicingItemId)
        box->setSelectedId (result);
}

juce::Label& PresetBox::textLabel()
{
    // The combo box's own text label, its only Label child.
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    jassertfalse;
    return fallbackLabel;
}

void PresetBox::loadVoicingFile (const juce::File& file)
{
    const auto outcome = presetManager.processor.loadUserVoicing (file, presetManager.processor.currentVoicingSlot());
    if (!outcome.loaded)
    {
        showMessage ("Voicing file not loaded", outcome.message + " The voicing stays as it was.");
        return;
    }

    presetModifiedValue = true;
    if (outcome.message.isNotEmpty())
        showMessage ("Voicing loaded", outcome.message);
}

void PresetBox::chooseVoicingFile()
{
    const ProcessorPresetManager::FileRequest request{"Load voicing file...",
        lastVoicingFolder.isDirectory() ? lastVoicingFolder : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
        "*.json", false};
    presetManager.askForFile (request, [box = juce::Component::SafePointer<PresetBox> (this)] (const juce::File& chosen)
        {
            if (box == nullptr || chosen.getFullPathName().isEmpty())
                return;
            box->lastVoicingFolder = chosen.getParentDirectory();
            box->loadVoicingFile (chosen); });
}

void PresetBox::useBuiltInVoicing()
{
    auto& processor = presetManager.processor;
    const auto slot = processor.currentVoicingSlot();
    if (processor.getUserVoicing (slot) == nullptr)
        return;

    processor.clearUserVoicing (slot);
    presetModifiedValue = true;
}
