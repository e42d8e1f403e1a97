/*
 * Sizes and paints tooltips, and supplies the fonts, placement and painting of the preset box's
 * menu. For a tooltip, getTooltipBounds measures the text and drawTooltip fills a box of the size
 * it is given. A menu item is laid out by cutting pieces off one rectangle, so the order of the
 * cuts decides where the icon, arrow and text land.
 */
#include "PanelLookAndFeels.h"

#include "BinaryData.h"

#include <cmath>

juce::Rectangle<int> CustomLookAndFeelTT::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
    juce::Rectangle<int>)
{
    const juce::Font font (30.0f, juce::Font::plain);
    const int textWidth = (int) std::ceil (font.getStringWidthFloat (tipText));

    int width, height;
    // Text narrower than 255 stays on one line: a width of 100 gives a box of 120 by 50. Wider
    // text is wrapped at 255 in a box 275 wide.
    if (textWidth < 255)
    {
        width = textWidth + 20;
        height = (int) (font.getHeight() + 20.0f);
    }
    else
    {
        juce::AttributedString text;
        text.setWordWrap (juce::AttributedString::byWord);
        text.append (tipText, font, juce::Colours::white);

        juce::TextLayout layout;
        // The huge height leaves the layout unbounded downwards, so getHeight gives the full
        // height of the wrapped text.
        layout.createLayout (text, 255.0f, 10000000.0f);
        width = 275;
        // The cap applies before the padding, so a wrapped tip's box is at most 200 high.
        height = juce::jmin ((int) layout.getHeight(), 180) + 20;
    }
    // The parent area is not used: the tip may reach past it.
    return {screenPos.x - 50, screenPos.y + 50, width, height};
}

void CustomLookAndFeelTT::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (juce::Colour (0xe6000000));
    g.setColour (juce::Colour (0x4cffffff));
    g.drawRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), 5.0f, 1.0f);

    // Drawn larger than measured: a long tip is squeezed or cut.
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (40.0f, juce::Font::plain));
    g.drawFittedText (text, 5, 2, width - 10, height - 4, juce::Justification::centredLeft, 1);
}

PresetLookAndFeel::PresetLookAndFeel()
{
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff3e4042));
}

PresetLookAndFeel::~PresetLookAndFeel() = default;

juce::Typeface::Ptr PresetLookAndFeel::presetTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::preset_font_ttf, (size_t) BinaryData::preset_font_ttfSize);
}

void PresetLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The colour set for PopupMenu::backgroundColourId only tells the menu window it is opaque.
    g.setColour (juce::Colour (0xff454049));
    g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), menuCornerRadius);
}

void PresetLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
    bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
    const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour*)
{
    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        // Centres the one-unit line: an item 9 high loses 4 rows here, the line takes the next and
        // 4 remain below.
        r.removeFromTop (juce::roundToInt ((float) juce::jmax (area.getHeight(), 0) * 0.5f - 0.5f));
        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x4c));
        g.fillRoundedRectangle (r.removeFromTop (1).toFloat(), menuCornerRadius);
        return;
    }

    auto r = area.reduced (1);
    // An inactive item under the pointer gets no highlight and keeps the plain text colour.
    if (isHighlighted && isActive)
    {
        g.setColour (juce::Colour (0xff312e33));
        g.fillRoundedRectangle (r.toFloat(), menuCornerRadius);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        // Inactive items are not dimmed.
        g.setColour (juce::Colours::white);
    }

    // The side margin is a twentieth of the item's width, at most 5: an item 60 wide gets 3.
    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    const auto font = getPopupMenuFont();
    g.setFont (font);

    // This column is cut off even when there is neither icon nor tick, so the texts of items
    // without an icon start at the same place. The jmin here and in the later cuts keeps a very
    // narrow item from being asked for more width than it has left.
    auto iconArea = r.removeFromLeft (juce::jmin (23, r.getWidth()));
    // An icon takes precedence: a ticked item that has one shows no tick.
    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea.toFloat(), juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (juce::jmin (9, r.getWidth()));
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0).toFloat(), true));
    }

    if (hasSubMenu)
    {
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        // Cutting the arrow's space off before the text is drawn keeps the text from running under
        // it.
        const auto x = (float) r.removeFromRight (juce::jmin (r.getWidth(), (int) arrowH)).getX();
        const auto halfH = (float) (r.getY() + r.getHeight() / 2);

        juce::Path path;
        path.startNewSubPath (x, halfH - arrowH * 0.5f);
        path.lineTo (x + arrowH * 0.6f, halfH);
        path.lineTo (x, halfH + arrowH * 0.5f);
        // The colour is still the one chosen for the text above, so the arrow follows the
        // highlight too.
        g.strokePath (path, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (juce::jmin (3, r.getWidth()));
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        // A copy, so the smaller height and narrower scale apply to the shortcut text alone.
        auto f2 = font;
        f2.setHeight (f2.getHeight() * 0.75f);
        f2.setHorizontalScale (0.95f);
        g.setFont (f2);
        g.drawText (shortcutKeyText, r.toFloat(), juce::Justification::centredLeft, true);
    }
}

juce::Font PresetLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    // Keep this height equal to menuFontHeight, or the menu's text will no longer match the box's.
    return juce::Font (presetTypeface()).withHeight (46.0f);
}

juce::PopupMenu::Options PresetLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label&)
{
    // Under the box and as wide as it: the box is the target, so the framework places the menu
    // against its rectangle on the screen and draws it at the box's scale (the editor's), in
    // the box's own units: its width, and items as tall as the box's text.
    return juce::PopupMenu::Options()
        .withTargetComponent (&box)
        .withMinimumWidth (box.getWidth())
        .withMaximumNumColumns (1)
        .withStandardItemHeight (menuItemHeight);
}

juce::Font PresetLookAndFeel::getPopupMenuFont()
{
    return juce::Font (presetTypeface()).withHeight (menuFontHeight);
}
