// The user voicing in the editor: the items after the presets in the preset box's menu, the
// file dialog they open (answered here as the user would), a .json dropped on the window, and
// the message a refused file leaves.

#include "EditorTestSupport.h"

#include "presets/PresetTestSupport.h"
#include "support/VoicingFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
using namespace tavo::testing;

// The scripted file dialog of the preset tests, and the messages the box shows.
struct Dialogs : ScriptedDialog
{
    explicit Dialogs (PresetBox& box)
        : ScriptedDialog (box.presetManager)
    {
        box.showMessage = [this] (const juce::String& title, const juce::String& message)
        { messages.push_back (title + ": " + message); };
    }
    std::vector<juce::String> messages;
};

// The items of the menu as it opens, as (ID, text, ticked), separators as ID 0 with text "-".
std::vector<std::tuple<int, juce::String, bool>> rootItems (PresetBox& box)
{
    std::vector<std::tuple<int, juce::String, bool>> items;
    const auto menu = box.getMenuToShow();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.emplace_back (item.itemID, item.isSeparator ? juce::String ("-") : item.text, item.isTicked);
    }
    return items;
}

// Chooses a menu item as the open menu does on a click: its callback, then the message loop.
void choose (PresetBox& box, int itemId)
{
    const auto menu = box.getMenuToShow(); // what opening the box shows
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID == itemId)
        {
            ASSERT_NE (it.getItem().customCallback, nullptr);
            EXPECT_FALSE (it.getItem().customCallback->menuItemTriggered()); // never the box's selection
            deliverPendingMessages();
            return;
        }
    FAIL() << "no item " << itemId;
}

TEST (VoicingMenu, ItemsFollowThePresetsAndLoadThroughTheDialog)
{
    VoicingFiles files;
    EditorFixture f;
    auto& editor = f.open();
    auto& box = editor.presetBox;
    Dialogs dialogs (box);
    box.presetModifiedValue = false;

    // The presets keep their items and IDs (sub-folders as sub-menus); the voicing items follow.
    const auto presetFiles = box.presetManager.presetFiles.size();
    ASSERT_GE (presetFiles, 1);
    std::vector<std::tuple<int, juce::String, bool>> presetItems;
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
        presetItems.emplace_back (it.getItem().itemID, it.getItem().text, it.getItem().isTicked);
    const auto presets = (int) presetItems.size();
    ASSERT_GE (presets, 1);
    auto items = rootItems (box);
    ASSERT_EQ (items.size(), (size_t) presets + 3);
    for (int i = 0; i < presets; ++i)
        EXPECT_EQ (std::get<0> (items[(size_t) i]), std::get<0> (presetItems[(size_t) i]));
    EXPECT_EQ (items[(size_t) presets], std::make_tuple (0, juce::String ("-"), false));
    EXPECT_EQ (items[(size_t) presets + 1], std::make_tuple (PresetBox::loadVoicingItemId, juce::String ("Load voicing file..."), false));
    EXPECT_EQ (items[(size_t) presets + 2], std::make_tuple (PresetBox::builtInVoicingItemId, juce::String ("Built-in voicing"), true));
    const auto shownBefore = box.getText();
    const auto selectedBefore = box.getSelectedId();
    // The box's own items are the presets alone.
    EXPECT_EQ (box.getNumItems(), presetFiles);

    // "Load voicing file...": the dialog asks for a model file; the choice loads it into the
    // slot of the switches (Comp / Limit on: slot 3).
    f.set ("CLButton", 1.0f);
    choose (box, PresetBox::loadVoicingItemId);
    ASSERT_EQ (dialogs.requests.size(), 1u);
    EXPECT_EQ (dialogs.requests[0].title, "Load voicing file...");
    EXPECT_EQ (dialogs.requests[0].filePattern, "*.json");
    EXPECT_FALSE (dialogs.requests[0].forSaving);
    dialogs.answer (files.random ("myVoicing.json", 21, 96000.0));
    ASSERT_NE (f.processor->getUserVoicing (3), nullptr);
    EXPECT_EQ (f.processor->getUserVoicing (3)->fileName, "myVoicing.json");
    EXPECT_EQ (f.processor->getUserVoicing (1), nullptr);
    EXPECT_TRUE ((bool) box.presetModifiedValue.getValue());
    EXPECT_TRUE (dialogs.messages.empty()); // no rate to warn about before preparation
    EXPECT_EQ (box.getText(), shownBefore);
    EXPECT_EQ (box.getSelectedId(), selectedBefore);

    items = rootItems (box);
    ASSERT_EQ (items.size(), (size_t) presets + 4);
    EXPECT_EQ (items[(size_t) presets + 2], std::make_tuple (PresetBox::voicingNameItemId, juce::String ("myVoicing.json"), true));
    EXPECT_EQ (items[(size_t) presets + 3], std::make_tuple (PresetBox::builtInVoicingItemId, juce::String ("Built-in voicing"), false));

    // Another setting of the switches has its own (built-in) voicing.
    f.set ("CLButton", 0.0f);
    EXPECT_EQ (rootItems (box).size(), (size_t) presets + 3);
    f.set ("CLButton", 1.0f);

    // A refused file says why; the voicing stays.
    choose (box, PresetBox::loadVoicingItemId);
    dialogs.answer (files.write ("notes.json", "{\"notes\": []}"));
    ASSERT_EQ (dialogs.messages.size(), 1u);
    EXPECT_EQ (dialogs.messages[0], "Voicing file not loaded: Cannot load notes.json: it is not a model file (it needs \"model_data\" and "
                                    "\"state_dict\"). The voicing stays as it was.");
    EXPECT_EQ (f.processor->getUserVoicing (3)->fileName, "myVoicing.json");

    // A dismissed dialog changes nothing.
    choose (box, PresetBox::loadVoicingItemId);
    dialogs.answer ({});
    EXPECT_EQ (f.processor->getUserVoicing (3)->fileName, "myVoicing.json");

    // At 48 kHz a 44.1 kHz capture plays at the nearest rate: the menu and a message say so.
    f.prepare (48000.0, 256);
    choose (box, PresetBox::loadVoicingItemId);
    dialogs.answer (files.random ("amp.json", 21, 44100.0));
    ASSERT_EQ (dialogs.messages.size(), 2u);
    EXPECT_TRUE (dialogs.messages[1].startsWith ("Voicing loaded: amp.json was recorded at 44100 Hz")) << dialogs.messages[1];
    EXPECT_EQ (std::get<1> (rootItems (box)[(size_t) presets + 2]), "amp.json (recorded at 44100 Hz, plays at 48000 Hz)");

    // "Built-in voicing" brings the built-in network back.
    choose (box, PresetBox::builtInVoicingItemId);
    EXPECT_EQ (f.processor->getUserVoicing (3), nullptr);
    EXPECT_EQ (box.getNumItems(), presetFiles);
}

TEST (VoicingMenu, AJsonDroppedOnTheWindowLoadsAndAnyOtherDropIsRefused)
{
    VoicingFiles files;
    EditorFixture f;
    auto& editor = f.open();
    Dialogs dialogs (editor.presetBox);
    const auto good = files.random ("drop.json", 21, 96000.0);

    EXPECT_TRUE (editor.isInterestedInFileDrag ({good.getFullPathName()}));
    EXPECT_TRUE (editor.isInterestedInFileDrag ({files.folder.getChildFile ("LOUD.JSON").getFullPathName()}));
    EXPECT_FALSE (editor.isInterestedInFileDrag ({files.folder.getChildFile ("take.wav").getFullPathName()}));
    EXPECT_FALSE (editor.isInterestedInFileDrag ({good.getFullPathName(), good.getFullPathName()}));

    f.set ("OVDButton", 1.0f);
    editor.filesDropped ({good.getFullPathName()}, 10, 10);
    ASSERT_NE (f.processor->getUserVoicing (5), nullptr);
    EXPECT_EQ (f.processor->getUserVoicing (5)->fileName, "drop.json");

    // A refused drop: its message, and the state exactly as it was.
    const auto before = saveState (*f.processor);
    editor.filesDropped ({files.write ("broken.json", "{").getFullPathName()}, 10, 10);
    ASSERT_EQ (dialogs.messages.size(), 1u);
    EXPECT_TRUE (dialogs.messages[0].startsWith ("Voicing file not loaded: Cannot load broken.json: it is not a model file (parse error")) << dialogs.messages[0];
    EXPECT_EQ (saveState (*f.processor), before);
}
} // namespace

namespace
{
// The preset look that opens the box's menu inside a component of the test's (no window, no
// display needed) and records the items the open menu draws, with their ticks.
struct RecordingMenuLook : PresetLookAndFeel
{
    juce::Component host;
    std::vector<std::pair<juce::String, bool>> drawn;

    RecordingMenuLook() { host.setBounds (0, 0, 4000, 3000); }

    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override { return &host; }

    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
        bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
        const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour) override
    {
        if (!isSeparator)
            drawn.emplace_back (text, isTicked);
        PresetLookAndFeel::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text, shortcutKeyText, icon, textColour);
    }

    // Paints every open menu window as the screen would show it.
    void paintOpenMenus()
    {
        drawn.clear();
        for (auto* window : host.getChildren())
            window->createComponentSnapshot (window->getLocalBounds());
    }
};

// The menu places itself on a display; without a window system there is none, so one like a
// usual screen stands in.
void provideADisplay()
{
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    if (!displays.displays.isEmpty())
        return;
    juce::Displays::Display screen;
    screen.totalArea = screen.userArea = {0, 0, 1920, 1080};
    screen.scale = 1.0;
    screen.dpi = 96.0;
    screen.isMain = true;
    displays.displays.add (screen);
}
} // namespace

TEST (VoicingMenu, TheOpenMenuTicksTheSelectedPresetAndTheVoicingInUse)
{
    VoicingFiles files;
    EditorFixture f;
    auto& editor = f.open();
    auto& box = editor.presetBox;
    Dialogs dialogs (box);
    provideADisplay();
    RecordingMenuLook look;
    box.setLookAndFeel (&look);
    // A preset at the menu's top level (the factory presets sit in folders) chosen.
    const auto top = box.presetManager.presetFolder.getChildFile ("Top" + box.presetExtension);
    ASSERT_TRUE (top.replaceWithText ("x"));
    box.refreshMenu();
    std::map<juce::String, int> topLevel; // text -> ID (0: a folder)
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
        topLevel[it.getItem().text] = it.getItem().subMenu != nullptr ? 0 : it.getItem().itemID;
    ASSERT_GT (topLevel["Top"], 0);
    ASSERT_GE (topLevel.size(), 2u);
    box.setSelectedId (topLevel["Top"], juce::dontSendNotification);

    // Opened as a click opens it; the items as the open menu draws them.
    const auto openAndRead = [&]
    {
        const auto now = juce::Time::getCurrentTime();
        box.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f}, {}, 0.0f, 0.0f, 0.0f,
            0.0f, 0.0f, &box, &box, now, {5.0f, 5.0f}, now, 1, false));
        deliverPendingMessages();
        EXPECT_TRUE (box.isPopupActive());
        look.paintOpenMenus();
        std::map<juce::String, bool> ticks (look.drawn.begin(), look.drawn.end());
        juce::PopupMenu::dismissAllActiveMenus();
        deliverPendingMessages();
        EXPECT_FALSE (box.isPopupActive()) << "closed without a choice";
        return ticks;
    };

    auto ticks = openAndRead();
    ASSERT_EQ (ticks.size(), topLevel.size() + 2) << "the top level's items and two voicing items";
    for (const auto& [text, id] : topLevel)
        EXPECT_EQ (ticks.at (text), text == "Top") << text;
    EXPECT_TRUE (ticks["Built-in voicing"]);
    EXPECT_FALSE (ticks["Load voicing file..."]);

    // A loaded file: its name ticked, the built-in network not.
    choose (box, PresetBox::loadVoicingItemId);
    ASSERT_EQ (dialogs.requests.size(), 1u);
    dialogs.answer (files.random ("ticked.json", 5, 48000.0));
    ticks = openAndRead();
    EXPECT_TRUE (ticks["ticked.json"]);
    EXPECT_FALSE (ticks["Built-in voicing"]);
    EXPECT_TRUE (ticks["Top"]) << "the selected preset stays ticked";
    box.setLookAndFeel (&editor.presetLookAndFeel);
}
