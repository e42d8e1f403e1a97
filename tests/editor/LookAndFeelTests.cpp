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
