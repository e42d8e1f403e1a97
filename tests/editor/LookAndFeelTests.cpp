// The tooltip's placement and the preset menu's item drawing.

#include "EditorTestSupport.h"

using namespace tavo::testing;

TEST (TooltipLook, TipsSitBelowLeftOfThePointerSizedForTheirText)
{
    CustomLookAndFeelTT look;
    const juce::Point<int> mouse (400, 300);
    const juce::Rectangle<int> parent (0, 0, 100, 100); // not used: tips may reach past it

    const auto shortTip = look.getTooltipBounds ("Ultra Mode", mouse, parent);
    const int textWidth = (int) std::ceil (juce::Font (30.0f).getStringWidthFloat ("Ultra Mode"));
    ASSERT_LT (textWidth, 255);
    EXPECT_EQ (shortTip, juce::Rectangle<int> (350, 350, textWidth + 20, 50));

    const juce::String longText ("A tip long enough to need several lines when it wraps at the tooltip's own width, "
                                 "and long enough again to reach the height limit of the box it is drawn into.");
    const auto longTip = look.getTooltipBounds (longText, mouse, parent);
    EXPECT_EQ (longTip.getPosition(), juce::Point<int> (350, 350));
    EXPECT_EQ (longTip.getWidth(), 275);
    EXPECT_GT (longTip.getHeight(), 50);
    EXPECT_LE (longTip.getHeight(), 200);
}

TEST (PresetLook, OnlyActiveHighlightedItemsGetTheHighlightFill)
{
    PresetLookAndFeel look;
    const juce::Colour highlight (0xff312e33);
    auto drawItem = [&look] (bool active, bool highlighted)
    {
        juce::Image image (juce::Image::ARGB, 300, 40, true);
        juce::Graphics g (image);
        look.drawPopupMenuItem (g, {0, 0, 300, 40}, false, active, highlighted, false, false, "Default", {}, nullptr, nullptr);
        return image;
    };
    auto pixel = [] (const juce::Image& image)
    { return image.getPixelAt (290, 20); }; // right of the text

    EXPECT_EQ (pixel (drawItem (true, true)), highlight);
    EXPECT_EQ (pixel (drawItem (false, true)).getAlpha(), 0) << "inactive: no fill";
    EXPECT_EQ (pixel (drawItem (true, false)).getAlpha(), 0);

    // Inactive items are not dimmed: the same text pixels as an active one.
    EXPECT_EQ (maxPixelDifference (drawItem (false, false), drawItem (true, false)), 0);
    EXPECT_EQ (maxPixelDifference (drawItem (false, true), drawItem (true, false)), 0);

    // The menu background ignores the colour set for the menu window.
    juce::Image background (juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g (background);
        look.drawPopupMenuBackground (g, 20, 20);
    }
    EXPECT_EQ (background.getPixelAt (10, 10), juce::Colour (0xff454049));
    EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff3e4042));
    EXPECT_EQ (look.findColour (juce::ComboBox::backgroundColourId).getAlpha(), 0);
}

TEST (PresetLook, BoxAndMenuUseTheEmbeddedFont)
{
    PresetLookAndFeel look;
    juce::ComboBox box;
    const auto font = look.getComboBoxFont (box);
    EXPECT_FLOAT_EQ (font.getHeight(), 46.0f);
    EXPECT_EQ (font.getTypefaceName(), PresetLookAndFeel::presetTypeface()->getName());
    EXPECT_NE (font.getTypefaceName(), juce::Font().getTypefaceName());
}

TEST (PresetLook, MenuOpensUnderTheBoxAsWideAsItAtTheWindowsScale)
{
    for (double ratio : {0.4, 1.0, 0.2})
    {
        SCOPED_TRACE (ratio);
        EditorFixture f;
        f.folders.storeRatio (ratio);
        auto& editor = f.open();
        editor.setTopLeftPosition (300, 200); // where the host put the window on the screen
        auto& box = editor.presetBox;
        juce::Label label;
        const auto options = editor.presetLookAndFeel.getOptionsForComboBoxPopupMenu (box, label);

        // The framework puts the menu against the target's rectangle on the screen (below it
        // when there is room) and draws it at the target's scale.
        const float r = (float) editor.getWidth() / 2822.0f;
        const auto boxOnScreen = (juce::Rectangle<float> (964.0f, 4.0f, 510.0f, 120.0f) * r + juce::Point<float> (300.0f, 200.0f));
        EXPECT_EQ (options.getTargetComponent(), &box);
        // (the whole pixels that cover the box)
        const auto target = options.getTargetScreenArea();
        EXPECT_EQ (target, boxOnScreen.getSmallestIntegerContainer());
        const float scale = juce::Component::getApproximateScaleFactorForComponent (&box);
        EXPECT_NEAR (scale, r, 1e-4);
        EXPECT_TRUE (editor.presetLookAndFeel.shouldPopupMenuScaleWithTargetComponent (options));

        // On the screen: as wide as the box, items and letters scaled with the window.
        EXPECT_NEAR (options.getMinimumWidth() * scale, boxOnScreen.getWidth(), 1.0);
        EXPECT_EQ (options.getMaximumNumColumns(), 1);
        EXPECT_NEAR (options.getStandardItemHeight() * scale, 64.0f * r, 0.5f);
        EXPECT_FLOAT_EQ (editor.presetLookAndFeel.getPopupMenuFont().getHeight(), 46.0f);
    }
}
