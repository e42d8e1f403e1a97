#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Tooltips: white text on a dark, translucent box placed below and left of the pointer. */
class CustomLookAndFeelTT : public juce::LookAndFeel_V2
{
public:
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
        juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
};

/**
    The preset box and its menu, lettered in the embedded preset font. The box draws no fill
    and no outline: only its text and arrow show over the panel's dark well. The menu opens
    under the box, as wide as the box and scaled with the window.
*/
class PresetLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetLookAndFeel();
    ~PresetLookAndFeel() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
        bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
        const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    juce::Font getPopupMenuFont() override;

    // The typeface of the embedded preset font, made from the embedded data on every call.
    static juce::Typeface::Ptr presetTypeface();

    float menuCornerRadius = 0.0f;

    // The menu is drawn at the box's scale: its items and font in the panel's design units,
    // the font as tall as the box's own text.
    static constexpr int menuItemHeight = 64;
    static constexpr float menuFontHeight = 46.0f;
};
